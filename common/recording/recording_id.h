#pragma once
// The recording id rule shared by the desktop program and the service's frame monitor: a recording
// file is named by its id, so the id must be a UUID and can never name a path. Checks in order:
// trimmed of white space (Unicode), not empty, at most 64 bytes, no NUL, "..", '/' or '\', then a
// UUID in one of its text forms (32 hex digits, 8-4-4-4-12, that form in braces, or after
// "urn:uuid:" in any case). The result is the canonical 36-character lower-case hyphenated text.

#include <expected>
#include <string>
#include <string_view>

namespace vexa::recording {

inline constexpr std::size_t kMaxRecordingIdBytes = 64;

[[nodiscard]] std::expected<std::string, std::string> validate_recording_id(std::string_view id);

// A random (version 4) UUID in its 36-character lower-case hyphenated form.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace vexa::recording
