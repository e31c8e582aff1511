#include "libs/shell/plugins/opener.h"

#include <thread>

#include "libs/shell/plugins/command_plugin.h"

namespace vexa::shell {
namespace {

class OpenerPlugin final : public CommandPlugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<Opener> opener) : CommandPlugin("opener"), opener_(std::move(opener)) {
    command("open_url", [o = opener_](Invocation inv) {
      auto url = arg<std::string>(inv, "url");
      if (reject_on_error(inv, url)) return;
      // The user's program answers when it has shown the address or could not (a browser that
      // refuses to start takes a moment to say so): off the UI thread, and the page gets the
      // answer, a failure included.
      std::thread([o, inv, url = std::move(*url)] {
        auto r = o->open_url(url);
        if (!r) return inv.reject(r.error());
        inv.resolve_null();
      }).detach();
    });
    command("reveal_item_in_dir", [o = opener_](Invocation inv) {
      auto path = arg<std::string>(inv, "path");
      if (reject_on_error(inv, path)) return;
      auto r = o->reveal(*path);
      if (!r) return inv.reject(r.error());
      inv.resolve_null();
    });
  }
  void attach(Shell& shell) override { shell.manage<Opener>(opener_); }

 private:
  std::shared_ptr<Opener> opener_;
};

}  // namespace

Opener::Opener(std::shared_ptr<platform::UrlLauncher> launcher, UrlScope scope)
    : launcher_(std::move(launcher)), scope_(std::move(scope)) {}

std::expected<void, std::string> Opener::open_url(std::string_view url) {
  // Control characters would let a URL carry a second command line or header.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return std::unexpected(fmt::format("Not allowed to open url {}", url));
  if (!scope_.permits(url)) return std::unexpected(fmt::format("Not allowed to open url {}", url));
  auto r = launcher_->open_url(url);
  if (!r)
    return std::unexpected(fmt::format("failed to open url {}: {}", url, platform::windows_error_text(r.error())));
  return {};
}

std::expected<void, std::string> Opener::reveal(std::string_view windows_path) {
  platform::WinPath path(windows_path);
  if (!path.is_absolute()) return std::unexpected(fmt::format("not an absolute path: {}", windows_path));
  auto r = launcher_->reveal_in_folder(path);
  if (!r)
    return std::unexpected(
        fmt::format("failed to reveal {}: {}", path.text(), platform::windows_error_text(r.error())));
  return {};
}

std::unique_ptr<Plugin> make_opener_plugin(std::shared_ptr<Opener> opener) {
  return std::make_unique<OpenerPlugin>(std::move(opener));
}

}  // namespace vexa::shell
