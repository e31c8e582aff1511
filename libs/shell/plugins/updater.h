#pragma once
// The updater: asks the update server whether a newer version exists, downloads it, checks its
// minisign signature against the configured public key, and hands only a verified package to the
// platform's installer.
//
// - No configured key: no check and no download ("updater has no public key configured").
// - Endpoints are the context's templates; "{{target}}", "{{arch}}" and "{{current_version}}"
//   (also written percent-encoded, "%7B%7Btarget%7D%7D") become the target ("windows"), the
//   architecture ("x86_64") and the current version, each as one escaped path segment. The first
//   endpoint that answers decides.
// - Answer: 204 = no update; 200 with a manifest, either {"version","notes","pub_date",
//   "platforms":{"<target>-<arch>":{"url","signature"}}} or flat {"version","notes","pub_date",
//   "url","signature"}; an update is offered only when its version is newer than the current one,
//   or, when the caller allows downgrades, when it differs from it.
// - The signature is checked when the download ends; a package that fails it is dropped. The
//   installer only ever receives the package that passed.
//
// The "updater" plug-in's commands: check {headers?, allowDowngrades?} -> null or {rid, currentVersion,
// version, date, body}; download {rid} and install {rid}. Network work runs on a thread of its
// own. The back-end reaches the Updater as managed state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/http/http_client.h"
#include "libs/platform/update_installer.h"
#include "libs/shell/context.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;
};

struct UpdaterOptions {
  UpdaterSettings settings;
  std::string current_version;
  std::string target = "windows";
  std::string arch = "x86_64";
  std::chrono::milliseconds timeout{30000};
};

class Updater {
 public:
  Updater(UpdaterOptions options, std::shared_ptr<platform::UpdateInstaller> installer);

  // The endpoint addresses with the placeholders filled in.
  [[nodiscard]] std::vector<std::string> endpoint_urls() const;
  std::expected<std::optional<UpdateInfo>, std::string> check(const std::vector<http::Header>& headers = {},
                                                              bool allow_downgrades = false);
  // Downloads and verifies; the verified package is kept for `install`. Returns its size.
  std::expected<std::size_t, std::string> download(const UpdateInfo& update);
  std::expected<void, std::string> install();
  [[nodiscard]] bool has_key() const { return !options_.settings.public_key.empty(); }

 private:
  UpdaterOptions options_;
  std::shared_ptr<platform::UpdateInstaller> installer_;
  http::Client client_;
  std::mutex mutex_;
  std::optional<std::vector<std::uint8_t>> verified_;
  std::string verified_name_;
};

[[nodiscard]] std::unique_ptr<Plugin> make_updater_plugin(std::shared_ptr<Updater> updater);

}  // namespace vexa::shell
