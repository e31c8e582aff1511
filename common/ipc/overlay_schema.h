#pragma once
// The overlay pipe's handshake: the fingerprints of its two directions and each program's
// envelope. The desktop program is the primary side: desktop → overlay carries `OverlayMessage`
// (its fingerprint is generated from the message definitions, as the service pipe's are), overlay
// → desktop carries only raw frames, 4 bytes (a little-endian i32: -1 heartbeat, else a hotkey id)
// or the 16-byte report of a hotkey registration, described by a fixed text. Both programs compute the same values; the
// package texts differ
// ("1.2.3" for the desktop program, kOverlayPackageVersion for the overlay program) and are never
// compared.

#include <string>
#include <string_view>

#include "libs/codec/handshake.h"

namespace vexa::ipc {

inline constexpr std::string_view kOverlayPackageVersion = "0.10.0";
// What the overlay program's frames are, in the grammar of schema.h.
inline constexpr std::string_view kOverlayFrameSchemaDescription =
    "OverlayFrame{id:i32le}|HotkeyReport{id:i32le,modifiers:u32le,virtual_key:u32le,error:u32le}";

[[nodiscard]] const std::string& overlay_message_schema_description();
// 64 lower-case hexadecimal characters each.
[[nodiscard]] const std::string& overlay_message_schema_fingerprint();
[[nodiscard]] const std::string& overlay_frame_schema_fingerprint();

// The desktop program's envelope ("1.2.3") and the overlay program's ("0.10.0").
[[nodiscard]] codec::HandshakeEnvelope desktop_overlay_handshake_envelope();
[[nodiscard]] codec::HandshakeEnvelope overlay_program_handshake_envelope();

}  // namespace vexa::ipc
