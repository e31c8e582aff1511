#pragma once
// Per-user URL schemes that start the program ("vexa://..."): HKCU\Software\Classes\<scheme>
// with the default value "URL:<scheme>", an empty "URL Protocol" value and the open command
// "\"<exe>\" \"%1\"" under shell\open\command. A link opened while the program runs reaches it
// as the argument list of a second start (single_instance.h).
//
// Scheme names must be a letter followed by letters, digits, "+", "-" or "."; anything else is
// refused before the registry is touched. The "deep-link" plug-in's commands: register,
// unregister, is_registered {protocol} and get_current (the links of this start). The back-end
// reaches the same object as managed state.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

[[nodiscard]] bool valid_url_scheme(std::string_view scheme);

class DeepLink {
 public:
  // `schemes`: the context's configured schemes; `arguments`: this start's argument list.
  DeepLink(std::shared_ptr<platform::Registry> registry, platform::WinPath executable, std::vector<std::string> schemes,
           std::vector<std::string> arguments = {});

  std::expected<void, std::string> register_scheme(std::string_view scheme);
  std::expected<void, std::string> unregister_scheme(std::string_view scheme);
  // True when the scheme's open command starts this program.
  [[nodiscard]] std::expected<bool, std::string> is_registered(std::string_view scheme);
  // The links among `arguments` whose scheme is one of the configured ones.
  [[nodiscard]] std::vector<std::string> links_in(const std::vector<std::string>& arguments) const;
  [[nodiscard]] std::vector<std::string> current() const { return links_in(arguments_); }
  [[nodiscard]] const std::vector<std::string>& schemes() const { return schemes_; }
  [[nodiscard]] std::string open_command() const;

 private:
  std::shared_ptr<platform::Registry> registry_;
  platform::WinPath executable_;
  std::vector<std::string> schemes_;
  std::vector<std::string> arguments_;
};

[[nodiscard]] std::unique_ptr<Plugin> make_deep_link_plugin(std::shared_ptr<DeepLink> deep_link);

}  // namespace vexa::shell
