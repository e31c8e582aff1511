/*
 * Builds endpoint addresses, fetches and reads the manifest, fetches the package, and offers these
 * steps to pages as plug-in commands. A check that finds an update stores its UpdateInfo under a
 * numeric rid; download looks that rid up, verifies the bytes and parks them in the Updater;
 * install passes the parked bytes on, so the calls must come in that order. Two mutexes guard the
 * shared state: the plug-in's covers the rid table, the Updater's covers the parked package and
 * its file name. Errors travel back as text and become rejections.
 */
#include "libs/shell/plugins/updater.h"

#include <map>
#include <thread>

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "libs/shell/plugins/command_plugin.h"
#include "libs/shell/plugins/minisign.h"
#include "libs/shell/plugins/store_sync.h"

namespace vexa::shell {
namespace {

constexpr std::string_view kTarget = "VEXA::shell::updater";
constexpr std::string_view kNoKey = "updater has no public key configured";

// Replaces both spellings of a placeholder throughout the text. Case is folded where the pattern
// has a capital letter, so "%7b%7btarget%7d%7d" matches, while "{{TARGET}}" does not match the
// name "target".
void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
  const std::string plain = "{{" + std::string(name) + "}}";
  const std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
  for (const std::string* form : {&plain, &encoded}) {
    for (std::size_t at = 0;;) {
      // Percent-encoding is case-insensitive: match "%7b" as well.
      std::size_t found = std::string::npos;
      for (std::size_t i = at; i + form->size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < form->size() && same; ++k) {
          char a = text[i + k], b = (*form)[k];
          if (a >= 'a' && a <= 'z' && b >= 'A' && b <= 'Z') a = static_cast<char>(a - 'a' + 'A');
          same = a == b;
        }
        if (same) {
          found = i;
          break;
        }
      }
      if (found == std::string::npos) break;
      text.replace(found, form->size(), value);
      // Searching resumes behind the inserted value, so a value that itself contains the pattern
      // cannot make this loop run for ever.
      at = found + value.size();
    }
  }
}

// Takes the last path segment without query or fragment and turns unlisted characters into
// underscores: "pkg/App%201.exe?x=1" gives "App_201.exe". A path without a slash is used whole,
// since npos + 1 is 0.
std::string file_name_of(const std::string& url, const std::string& version) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::string clean;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    clean.push_back(ok ? c : '_');
  }
  // An address ending in a slash leaves an empty name, and the leading-dot test covers "." and
  // ".." as well as hidden names; these get a generated name.
  if (clean.empty() || clean.front() == '.') clean = "VEXA_" + version + "_update.exe";
  return clean;
}

}  // namespace

Updater::Updater(UpdaterOptions options, std::shared_ptr<platform::UpdateInstaller> installer)
    : options_(std::move(options)), installer_(std::move(installer)) {}

std::vector<std::string> Updater::endpoint_urls() const {
  std::vector<std::string> out;
  for (std::string url : options_.settings.endpoints) {
    replace_placeholder(url, "target", http::escape_path_segment(options_.target));
    replace_placeholder(url, "arch", http::escape_path_segment(options_.arch));
    replace_placeholder(url, "current_version", http::escape_path_segment(options_.current_version));
    out.push_back(std::move(url));
  }
  return out;
}

// A transport failure or a status other than 200 and 204 moves on to the next endpoint; a 200
// whose content is unusable ends the check with an error.
std::expected<std::optional<UpdateInfo>, std::string> Updater::check(const std::vector<http::Header>& headers,
                                                                     bool allow_downgrades) {
  if (!has_key()) return std::unexpected(std::string(kNoKey));
  // Returned as it stands when the endpoint list is empty; otherwise the latest failure replaces
  // it.
  std::string last_error = "no update endpoint configured";
  for (const auto& url : endpoint_urls()) {
    http::Request request;
    request.url = url;
    request.headers = headers;
    request.headers.push_back({"Accept", "application/json"});
    request.total_timeout = options_.timeout;
    request.max_response_bytes = 1024 * 1024;
    auto response = client_.send(request);
    if (!response) {
      last_error = fmt::format("update check failed: {}", response.error().text);
      continue;
    }
    // An empty optional is success without an offer, distinct from the error side.
    if (response->status == 204) return std::optional<UpdateInfo>{};
    if (response->status != 200) {
      last_error = fmt::format("update check failed: the server answered {}", response->status);
      continue;
    }
    auto manifest = json::parse(response->body);
    if (!manifest || !manifest->is_object())
      return std::unexpected(std::string("update check failed: the answer is not a manifest"));
    UpdateInfo info;
    info.current_version = options_.current_version;
    info.version = manifest->value("version", "");
    // A tag such as "v1.4.0" is compared and reported as "1.4.0".
    if (info.version.starts_with("v")) info.version.erase(0, 1);
    info.body = manifest->value("notes", "");
    info.date = manifest->value("pub_date", "");
    // Points into the manifest, either at its root for the flat form or at the entry keyed like
    // "windows-x86_64". A platforms object without that entry is an error, with no fallback to the
    // root.
    const json::Value* platform = &*manifest;
    if (auto p = manifest->find("platforms"); p != manifest->end() && p->is_object()) {
      auto mine = p->find(options_.target + "-" + options_.arch);
      if (mine == p->end() || !mine->is_object())
        return std::unexpected(
            fmt::format("update check failed: no package for {}-{}", options_.target, options_.arch));
      platform = &*mine;
    }
    info.url = platform->value("url", "");
    info.signature = platform->value("signature", "");
    if (info.version.empty() || info.url.empty() || info.signature.empty())
      return std::unexpected(std::string("update check failed: the manifest lacks its version, url or signature"));
    const int order = compare_versions(info.version, options_.current_version);
    // With 1.4.0 running, 1.4.0 is no offer, 1.5.0 is one, and 1.3.0 is one when downgrades are
    // allowed.
    if (order == 0 || (order < 0 && !allow_downgrades)) return std::optional<UpdateInfo>{};
    return std::optional<UpdateInfo>(std::move(info));
  }
  return std::unexpected(last_error);
}

std::expected<std::size_t, std::string> Updater::download(const UpdateInfo& update) {
  if (!has_key()) return std::unexpected(std::string(kNoKey));
  http::Request request;
  request.url = update.url;
  request.total_timeout = std::chrono::milliseconds(10 * 60 * 1000);
  request.max_response_bytes = 1024u * 1024 * 1024;
  request.follow_redirects = true;
  auto response = client_.send(request);
  if (!response) return std::unexpected(fmt::format("update download failed: {}", response.error().text));
  if (response->status != 200)
    return std::unexpected(fmt::format("update download failed: the server answered {}", response->status));
  std::vector<std::uint8_t> package(response->body.begin(), response->body.end());
  // The check comes before any member changes, so a refused package leaves an earlier verified one
  // in place.
  if (auto ok = verify_minisign(options_.settings.public_key, update.signature, package); !ok) {
    log::warn(kTarget, "update {} refused: {}", update.version, ok.error());
    return std::unexpected(fmt::format("update signature check failed: {}", ok.error()));
  }
  // Taken after the slow network work, and held so that name and bytes change together for
  // install.
  std::lock_guard lock(mutex_);
  verified_name_ = file_name_of(update.url, update.version);
  verified_ = std::move(package);
  return verified_->size();
}

// Holds the lock across the installer call, so a finishing download cannot swap the package under
// it. A failed install keeps the package for another attempt; success clears it, so installing
// again needs a new download.
std::expected<void, std::string> Updater::install() {
  std::lock_guard lock(mutex_);
  if (!verified_) return std::unexpected(std::string("no verified update has been downloaded"));
  auto r = installer_->install(*verified_, verified_name_);
  if (!r) return std::unexpected(fmt::format("update install failed: {}", platform::windows_error_text(r.error())));
  log::info(kTarget, "update package {} handed to the installer", verified_name_);
  verified_.reset();
  return {};
}

namespace {

class UpdaterPlugin final : public CommandPlugin {
 public:
  explicit UpdaterPlugin(std::shared_ptr<Updater> updater) : CommandPlugin("updater"), updater_(std::move(updater)) {
    // The commands capture the shared Updater and State rather than the plug-in, so their detached
    // threads can finish after the plug-in is gone.
    auto state = state_;
    command("check", [u = updater_, state](Invocation inv) {
      auto headers = optional_arg<std::map<std::string, std::string>>(inv, "headers");
      if (reject_on_error(inv, headers)) return;
      auto allow_downgrades = optional_arg<bool>(inv, "allowDowngrades");
      if (reject_on_error(inv, allow_downgrades)) return;
      std::vector<http::Header> list;
      for (const auto& [k, v] : headers->value_or(std::map<std::string, std::string>{})) {
        // A bad header name or value rejects the whole call before the thread starts.
        if (!http::is_header_safe(k) || !http::is_header_safe(v)) return inv.reject("invalid header in update check");
        list.push_back({k, v});
      }
      std::thread([u, state, inv, list = std::move(list), downgrades = allow_downgrades->value_or(false)] {
        auto r = u->check(list, downgrades);
        if (!r) return inv.reject(r.error());
        if (!*r) return inv.resolve_null();
        std::uint64_t rid;
        {
          // The lock covers taking the number and storing the offer, so parallel checks get
          // different rids.
          std::lock_guard lock(state->mutex);
          rid = state->next_rid++;
          state->updates.emplace(rid, **r);
        }
        json::Value out = json::Value::object();
        out["rid"] = rid;
        out["currentVersion"] = (*r)->current_version;
        out["version"] = (*r)->version;
        // A missing date reaches the page as null instead of an empty string.
        out["date"] = (*r)->date.empty() ? json::Value(nullptr) : json::Value((*r)->date);
        out["body"] = (*r)->body;
        inv.resolve(out);
      }).detach();
    });
    command("download", [u = updater_, state](Invocation inv) {
      auto rid = arg<std::uint64_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      std::optional<UpdateInfo> info;
      {
        // Copied out under the lock, since the download runs long after the lock is released.
        std::lock_guard lock(state->mutex);
        if (auto it = state->updates.find(*rid); it != state->updates.end()) info = it->second;
      }
      if (!info) return inv.reject("unknown update");
      std::thread([u, inv, info = *info] {
        auto r = u->download(info);
        if (!r) return inv.reject(r.error());
        json::Value out = json::Value::object();
        out["contentLength"] = *r;
        inv.resolve(out);
      }).detach();
    });
    // Runs on the invoking thread, without a thread of its own as the other two commands have.
    command("install", [u = updater_, state](Invocation inv) {
      auto rid = arg<std::uint64_t>(inv, "rid");
      if (reject_on_error(inv, rid)) return;
      {
        std::lock_guard lock(state->mutex);
        if (!state->updates.contains(*rid)) return inv.reject("unknown update");
      }
      auto r = u->install();
      if (!r) return inv.reject(r.error());
      inv.resolve_null();
    });
  }
  void attach(Shell& shell) override { shell.manage<Updater>(updater_); }

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t next_rid = 1;
    std::map<std::uint64_t, UpdateInfo> updates;
  };
  std::shared_ptr<Updater> updater_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(std::shared_ptr<Updater> updater) {
  return std::make_unique<UpdaterPlugin>(std::move(updater));
}

}  // namespace vexa::shell
