#pragma once
// The ranges a split-tunnel route must never cover: IPv4 0.0.0.0/8, 127.0.0.0/8, 224.0.0.0/4 and
// 240.0.0.0/4; IPv6 ::, ::1, ::ffff:0:0/96 and ff00::/8 (and the whole space, /0). A network is
// judged by its network address (host bits cleared) and the range its prefix spans. Pure; any thread.

#include "common/ipc/vpn.h"

namespace vexa::optimizer {

[[nodiscard]] bool overlaps_reserved_ranges(const ipc::IpNetwork& network);

}  // namespace vexa::optimizer
