#pragma once
// Start with Windows for the current user: the value `entry_name` under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run holding the quoted program path (and the
// launch arguments, when any). The "autostart" plug-in's commands are enable, disable and
// is_enabled; the back-end reaches the same object as managed state (`state<Autostart>()`).

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Autostart {
 public:
  Autostart(std::shared_ptr<platform::Registry> registry, platform::WinPath executable, std::string entry_name,
            std::vector<std::string> arguments = {});
  std::expected<void, std::string> enable();
  std::expected<void, std::string> disable();
  // True when the entry exists (whatever program it names, as the system would start it).
  [[nodiscard]] std::expected<bool, std::string> is_enabled();
  // The value's text: "\"C:\\...\\VEXA.exe\"" and the arguments.
  [[nodiscard]] std::string command_line() const;

 private:
  std::shared_ptr<platform::Registry> registry_;
  platform::WinPath executable_;
  std::string entry_name_;
  std::vector<std::string> arguments_;
};

// Registers `autostart` as managed state when added.
[[nodiscard]] std::unique_ptr<Plugin> make_autostart_plugin(std::shared_ptr<Autostart> autostart);

}  // namespace vexa::shell
