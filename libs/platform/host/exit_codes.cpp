/*
 * Carries a 32-bit exit code past the 8-bit process status: the ending process writes it as
 * decimal text under its own pid, and a later call elsewhere reads, deletes and checks that file.
 */
#include "libs/platform/host/exit_codes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace vexa::platform::host {
namespace {

std::filesystem::path code_file(const std::filesystem::path& root, std::uint32_t pid) {
  return root / "exit_codes" / std::to_string(pid);
}

}  // namespace

void exit_with_code(const std::filesystem::path& root, std::uint32_t code) {
  if (code > 0xFF) {
    std::error_code ec;
    std::filesystem::create_directories(root / "exit_codes", ec);
    // The temporary stream closes at the end of this statement, so the text is written before the
    // exit.
    std::ofstream(code_file(root, static_cast<std::uint32_t>(::getpid())), std::ios::trunc) << code;
  }
  std::fflush(nullptr);
  std::exit(static_cast<int>(code & 0xFF));
}

std::optional<std::uint32_t> take_exit_code(const std::filesystem::path& root, std::uint32_t pid, int status) {
  const auto file = code_file(root, pid);
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::uint64_t code = 0;
  const bool read = static_cast<bool>(in >> code);
  in.close();
  std::error_code ec;
  std::filesystem::remove(file, ec);
  // 1116 is 0x45C, so it is accepted only with status 92 (0x5C). A rejected file has already been
  // removed.
  if (!read || code > UINT32_MAX || static_cast<int>(code & 0xFF) != status) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

}  // namespace vexa::platform::host
