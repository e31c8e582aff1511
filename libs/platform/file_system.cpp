#include "libs/platform/file_system.h"

namespace vexa::platform {
namespace {
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

WinResult<std::string> FileSystem::read_text(const WinPath& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

WinResult<void> FileSystem::write_text(const WinPath& path, std::string_view text) {
  return write_file(path, as_bytes(text));
}

WinResult<void> FileSystem::replace_text(const WinPath& path, std::string_view text) {
  return replace_file(path, as_bytes(text));
}

}  // namespace vexa::platform
