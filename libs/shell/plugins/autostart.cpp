#include "libs/shell/plugins/autostart.h"

#include "libs/shell/plugins/command_plugin.h"

namespace vexa::shell {
namespace {

std::string registry_error(std::string_view what, platform::WinError e) {
  return fmt::format("{}: {}", what, platform::windows_error_text(e));
}

// A command-line argument quoted the way the C runtime splits it.
std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

class AutostartPlugin final : public CommandPlugin {
 public:
  explicit AutostartPlugin(std::shared_ptr<Autostart> autostart)
      : CommandPlugin("autostart"), autostart_(std::move(autostart)) {
    command("enable", [a = autostart_](Invocation inv) {
      auto r = a->enable();
      if (!r) return inv.reject(r.error());
      inv.resolve_null();
    });
    command("disable", [a = autostart_](Invocation inv) {
      auto r = a->disable();
      if (!r) return inv.reject(r.error());
      inv.resolve_null();
    });
    command("is_enabled", [a = autostart_](Invocation inv) {
      auto r = a->is_enabled();
      if (!r) return inv.reject(r.error());
      inv.resolve(json::Value(*r));
    });
  }
  void attach(Shell& shell) override { shell.manage<Autostart>(autostart_); }

 private:
  std::shared_ptr<Autostart> autostart_;
};

}  // namespace

Autostart::Autostart(std::shared_ptr<platform::Registry> registry, platform::WinPath executable, std::string entry_name,
                     std::vector<std::string> arguments)
    : registry_(std::move(registry)),
      executable_(std::move(executable)),
      entry_name_(std::move(entry_name)),
      arguments_(std::move(arguments)) {}

std::string Autostart::command_line() const {
  std::string out = "\"";
  out.append(executable_.text()).append("\"");
  for (const auto& a : arguments_) out.append(" ").append(quote_argument(a));
  return out;
}

std::expected<void, std::string> Autostart::enable() {
  auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  auto key = registry_->create_key(hkcu, kRunKey, platform::reg::kKeySetValue);
  if (!key) return std::unexpected(registry_error("failed to open the Run key", key.error()));
  auto set = registry_->set_value(key->key, entry_name_, platform::RegistryValue::string(command_line()));
  if (!set) return std::unexpected(registry_error("failed to write the Run entry", set.error()));
  return {};
}

std::expected<void, std::string> Autostart::disable() {
  auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  auto key = registry_->open_key(hkcu, kRunKey, platform::reg::kKeySetValue);
  if (!key) {
    if (key.error().code == platform::win::kFileNotFound) return {};
    return std::unexpected(registry_error("failed to open the Run key", key.error()));
  }
  auto removed = registry_->delete_value(*key, entry_name_);
  if (!removed && removed.error().code != platform::win::kFileNotFound)
    return std::unexpected(registry_error("failed to remove the Run entry", removed.error()));
  return {};
}

std::expected<bool, std::string> Autostart::is_enabled() {
  auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  auto key = registry_->open_key(hkcu, kRunKey, platform::reg::kKeyQueryValue);
  if (!key) {
    if (key.error().code == platform::win::kFileNotFound) return false;
    return std::unexpected(registry_error("failed to open the Run key", key.error()));
  }
  auto value = registry_->query_value(*key, entry_name_);
  if (!value) {
    if (value.error().code == platform::win::kFileNotFound) return false;
    return std::unexpected(registry_error("failed to read the Run entry", value.error()));
  }
  return true;
}

std::unique_ptr<Plugin> make_autostart_plugin(std::shared_ptr<Autostart> autostart) {
  return std::make_unique<AutostartPlugin>(std::move(autostart));
}

}  // namespace vexa::shell
