#pragma once
// Fingerprint of a message schema for the handshake envelope: the SHA-256 of a canonical text that
// describes the message definitions (their names, variants, fields and wire types), as 64
// lower-case hexadecimal characters. Any change of a schema changes its description and with it
// the fingerprint, so two programs built from different schemas refuse each other at the handshake.

#include <string>
#include <string_view>

namespace vexa::codec {

[[nodiscard]] std::string schema_fingerprint(std::string_view schema_description);

}  // namespace vexa::codec
