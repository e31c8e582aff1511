/*
 * Registers URL schemes in the current user's registry classes and picks this start's links out of
 * the argument list. The plug-in's handlers read the page's arguments and call one shared
 * DeepLink, whose error texts become the rejections. The open command ties the registry half
 * together: register_scheme writes the text that open_command builds, and is_registered compares
 * against that same text. Finding links needs no registry access, as it works on the schemes and
 * arguments given at construction.
 */
#include "libs/shell/plugins/deep_link.h"

#include "libs/shell/plugins/command_plugin.h"

namespace vexa::shell {
namespace {

std::string registry_error(std::string_view what, platform::WinError e) {
  return fmt::format("{}: {}", what, platform::windows_error_text(e));
}

// Folds ASCII letters only, whatever the locale; bytes of other characters pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

class DeepLinkPlugin final : public CommandPlugin {
 public:
  // The handlers capture `link_` because the parameter has already been moved from when the body
  // runs. Each holds its own shared reference and so does not depend on the plug-in object.
  explicit DeepLinkPlugin(std::shared_ptr<DeepLink> link) : CommandPlugin("deep-link"), link_(std::move(link)) {
    command("register", [l = link_](Invocation inv) {
      auto scheme = arg<std::string>(inv, "protocol");
      if (reject_on_error(inv, scheme)) return;
      auto r = l->register_scheme(*scheme);
      if (!r) return inv.reject(r.error());
      inv.resolve_null();
    });
    command("unregister", [l = link_](Invocation inv) {
      auto scheme = arg<std::string>(inv, "protocol");
      if (reject_on_error(inv, scheme)) return;
      auto r = l->unregister_scheme(*scheme);
      if (!r) return inv.reject(r.error());
      inv.resolve_null();
    });
    command("is_registered", [l = link_](Invocation inv) {
      auto scheme = arg<std::string>(inv, "protocol");
      if (reject_on_error(inv, scheme)) return;
      auto r = l->is_registered(*scheme);
      if (!r) return inv.reject(r.error());
      inv.resolve(json::Value(*r));
    });
    command("get_current", [l = link_](Invocation inv) {
      auto links = l->current();
      // No links is answered as null, not as an empty list.
      if (links.empty()) return inv.resolve_null();
      json::Value out = json::Value::array();
      for (auto& link : links) out.push_back(link);
      inv.resolve(out);
    });
  }
  void attach(Shell& shell) override { shell.manage<DeepLink>(link_); }

 private:
  std::shared_ptr<DeepLink> link_;
};

}  // namespace

// The name becomes part of a registry path. A backslash is not among the accepted characters, so a
// name cannot lead into a deeper key. "web+app" passes, "1app" fails on its first character, and a
// name of 65 characters fails on its length.
bool valid_url_scheme(std::string_view scheme) {
  if (scheme.empty() || scheme.size() > 64) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme.front())) return false;
  for (char c : scheme)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

DeepLink::DeepLink(std::shared_ptr<platform::Registry> registry, platform::WinPath executable,
                   std::vector<std::string> schemes, std::vector<std::string> arguments)
    : registry_(std::move(registry)),
      executable_(std::move(executable)),
      schemes_(std::move(schemes)),
      arguments_(std::move(arguments)) {}

std::string DeepLink::open_command() const { return "\"" + executable_.text() + "\" \"%1\""; }

std::expected<void, std::string> DeepLink::register_scheme(std::string_view scheme) {
  if (!valid_url_scheme(scheme)) return std::unexpected(fmt::format("invalid URL scheme `{}`", scheme));
  auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  const std::string base = fmt::format("Software\\Classes\\{}", scheme);
  auto key = registry_->create_key(hkcu, base, platform::reg::kKeyAllAccess);
  if (!key) return std::unexpected(registry_error("failed to create the scheme key", key.error()));
  if (auto r = registry_->set_value(key->key, "", platform::RegistryValue::string(fmt::format("URL:{}", scheme))); !r)
    return std::unexpected(registry_error("failed to write the scheme description", r.error()));
  // Windows takes a class key for a URL scheme by the presence of this value.
  if (auto r = registry_->set_value(key->key, "URL Protocol", platform::RegistryValue::string("")); !r)
    return std::unexpected(registry_error("failed to write \"URL Protocol\"", r.error()));
  auto command = registry_->create_key(key->key, "shell\\open\\command", platform::reg::kKeyAllAccess);
  if (!command) return std::unexpected(registry_error("failed to create the open command key", command.error()));
  // Written last, since is_registered reads this value alone: on a first registration it can
  // answer true only after the steps before have succeeded.
  if (auto r = registry_->set_value(command->key, "", platform::RegistryValue::string(open_command())); !r)
    return std::unexpected(registry_error("failed to write the open command", r.error()));
  return {};
}

std::expected<void, std::string> DeepLink::unregister_scheme(std::string_view scheme) {
  if (!valid_url_scheme(scheme)) return std::unexpected(fmt::format("invalid URL scheme `{}`", scheme));
  auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  auto r = registry_->delete_tree(hkcu, fmt::format("Software\\Classes\\{}", scheme));
  // A scheme that is not there counts as removed, so a repeated call succeeds too.
  if (!r && r.error().code != platform::win::kFileNotFound)
    return std::unexpected(registry_error("failed to remove the scheme", r.error()));
  return {};
}

std::expected<bool, std::string> DeepLink::is_registered(std::string_view scheme) {
  if (!valid_url_scheme(scheme)) return std::unexpected(fmt::format("invalid URL scheme `{}`", scheme));
  auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  auto key = registry_->open_key(hkcu, fmt::format("Software\\Classes\\{}\\shell\\open\\command", scheme),
                                 platform::reg::kKeyQueryValue);
  if (!key) {
    // A missing key is an answer, not an error; other failures to open it are passed on.
    if (key.error().code == platform::win::kFileNotFound) return false;
    return std::unexpected(registry_error("failed to open the scheme key", key.error()));
  }
  auto text = platform::read_registry_text(*registry_, *key, "");
  if (!text) {
    const auto code = text.error().code;
    if (code == platform::win::kFileNotFound || code == platform::win::kBadFileType) return false;
    return std::unexpected(registry_error("failed to read the open command", text.error()));
  }
  // An exact text comparison: the command of another program, or of this one at another path,
  // gives false.
  return *text == open_command();
}

std::vector<std::string> DeepLink::links_in(const std::vector<std::string>& arguments) const {
  std::vector<std::string> out;
  for (const auto& a : arguments) {
    const auto colon = a.find(':');
    if (colon == std::string::npos) continue;
    const std::string scheme = lower(std::string_view(a).substr(0, colon));
    for (const auto& s : schemes_)
      if (lower(s) == scheme) {
        out.push_back(a);
        // One match is enough; without the break a scheme configured twice would return the link
        // twice.
        break;
      }
  }
  return out;
}

std::unique_ptr<Plugin> make_deep_link_plugin(std::shared_ptr<DeepLink> deep_link) {
  return std::make_unique<DeepLinkPlugin>(std::move(deep_link));
}

}  // namespace vexa::shell
