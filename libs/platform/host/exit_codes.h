#pragma once
// Windows exit codes are 32 bits; a Linux process passes only the low 8 to its parent. A host
// program that ends with a larger code (shutdown.exe's 1116) leaves the whole code in
// "<root>/exit_codes/<pid>" and exits with its low byte; the parent's handle takes the file when
// it reaps the child (the pid cannot be reused before that) and reports the whole code.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vexa::platform::host {

// Writes the code's file when the code does not fit a byte, then exits with its low byte.
[[noreturn]] void exit_with_code(const std::filesystem::path& root, std::uint32_t code);

// The code `pid` left, removing its file; nullopt when it left none or one whose low byte is not
// `status` (a file of an earlier process of that pid).
[[nodiscard]] std::optional<std::uint32_t> take_exit_code(const std::filesystem::path& root, std::uint32_t pid,
                                                          int status);

}  // namespace vexa::platform::host
