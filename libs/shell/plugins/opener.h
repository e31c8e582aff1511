#pragma once
// Opening links in the user's own programs, limited to the context's URL scope (allow patterns
// such as "https://*", minus deny patterns): a URL outside it is refused with "Not allowed to open
// url " + the URL and never reaches the system; one the system could not show is refused with
// "failed to open url " + the URL + ": " + the system's error text. The "opener" plug-in's
// commands: open_url {url} (answered once the system has shown the URL or failed to) and
// reveal_item_in_dir {path}. Windows hand links that would leave the program's own pages to
// `open_url` as well; the back-end reaches the object as managed state.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "libs/platform/url_launcher.h"
#include "libs/shell/context.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

class Opener {
 public:
  Opener(std::shared_ptr<platform::UrlLauncher> launcher, UrlScope scope);
  std::expected<void, std::string> open_url(std::string_view url);
  std::expected<void, std::string> reveal(std::string_view windows_path);
  [[nodiscard]] const UrlScope& scope() const { return scope_; }

 private:
  std::shared_ptr<platform::UrlLauncher> launcher_;
  UrlScope scope_;
};

[[nodiscard]] std::unique_ptr<Plugin> make_opener_plugin(std::shared_ptr<Opener> opener);

}  // namespace vexa::shell
