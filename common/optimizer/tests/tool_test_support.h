#pragma once
// What the tests of the optimizer's tool runs share: a root whose processes find the host's
// stand-ins in C:\Windows\<folder>, and the log lines a test wrote.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "libs/platform/system_environment.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer::tool_tests {

// Points VEXA_HOST_ROOT at `root` (the stand-ins read it) and logs every level to <root>/test.log.
inline void use_root_for_tools(const std::filesystem::path& root) {
  ::setenv("VEXA_HOST_ROOT", root.c_str(), 1);
  log::init({.file = root / "test.log", .max_level = log::Level::Debug});
}

// Links the built stand-ins into <drive C>\Windows\<folder>.
inline void place_tools(const std::filesystem::path& drive_c, std::initializer_list<std::string_view> tools,
                        std::string_view folder = "System32") {
  const std::filesystem::path target = drive_c / "Windows" / folder;
  std::filesystem::create_directories(target);
  for (const auto tool : tools)
    std::filesystem::create_symlink(std::filesystem::path(VEXA_BIN_DIR) / tool, target / tool);
}

// An environment that has only SystemRoot (or nothing).
class FakeEnvironment final : public platform::SystemEnvironment {
 public:
  explicit FakeEnvironment(std::optional<std::string> system_root) : system_root_(std::move(system_root)) {}
  std::uint32_t expand_environment_strings(std::u16string_view, std::span<char16_t>) override { return 0; }
  std::optional<std::string> variable(std::string_view name) override {
    return name == "SystemRoot" ? system_root_ : std::nullopt;
  }
  std::uint32_t ansi_code_page() override { return 65001; }
  platform::WinResult<std::string> decode_text(std::string_view, std::span<const std::uint8_t>) override {
    return std::unexpected(platform::WinError{platform::win::kInvalidParameter});
  }

 private:
  std::optional<std::string> system_root_;
};

// Stops the logger (so every line is written) and returns the log.
inline std::string logged_text(const std::filesystem::path& root) {
  log::shutdown();
  std::ifstream in(root / "test.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vexa::optimizer::tool_tests
