/*
 * Serves every request through one handler, which `publish` replaces as a whole: 204 without a
 * release, otherwise the package at its download path and the manifest at any other path. The
 * handler holds its own copies of the release and signature, so changing a release takes another
 * `publish`. The observer is shared by pointer instead, so `on_request` also reaches a handler
 * already installed.
 */
#include "tests/fakes/update_server.h"

#include "libs/json/writer.h"

namespace vexa::fakes {

UpdateServer::UpdateServer(std::optional<http::testing::TlsFiles> tls) : server_(std::move(tls)) {
  publish(std::nullopt);
}

UpdateServer::UpdateServer(std::optional<http::testing::TlsFiles> tls, MinisignSigner signer)
    : server_(std::move(tls)), signer_(signer) {
  publish(std::nullopt);
}

std::string UpdateServer::endpoint_template() const {
  return server_.base_url() + "/{{target}}/{{arch}}/{{current_version}}";
}

void UpdateServer::on_request(std::function<void(const http::testing::RecordedRequest&)> observer) {
  *observer_ = std::move(observer);
}

void UpdateServer::publish(std::optional<Release> release) {
  if (!release) {
    server_.set_handler([observer = observer_](const http::testing::RecordedRequest& r) {
      // Calling an empty std::function throws, and the observer is empty until `on_request` sets
      // it.
      if (*observer) (*observer)(r);
      return http::testing::FakeResponse{204, {}, ""};
    });
    return;
  }
  // Signed once, over the unaltered bytes; tampering happens only when the package is served.
  const std::string signature = signer_.sign_base64(release->package);
  const std::string package_path = "/download/" + release->file_name;
  const std::string base = server_.base_url();
  server_.set_handler([release = *release, signature, package_path, base,
                       observer = observer_](const http::testing::RecordedRequest& r) {
    if (*observer) (*observer)(r);
    if (r.target == package_path) {
      std::string body(release.package.begin(), release.package.end());
      // Flips the lowest bit of the first byte, 0x5a to 0x5b for the default package, so the
      // length stays right while the signature no longer matches.
      if (release.tamper && !body.empty()) body[0] = static_cast<char>(body[0] ^ 1);
      return http::testing::FakeResponse{200, {{"Content-Type", "application/octet-stream"}}, body};
    }
    json::Writer w;
    w.begin_object()
        .key("version")
        .string(release.version)
        .key("notes")
        .string(release.notes)
        .key("pub_date")
        .string(release.pub_date)
        .key("platforms")
        .begin_object()
        .key("windows-x86_64")
        .begin_object()
        .key("signature")
        .string(signature)
        .key("url")
        .string(base + package_path)
        .end_object()
        .end_object()
        .end_object();
    return http::testing::FakeResponse{200, {{"Content-Type", "application/json"}}, w.text()};
  });
}

}  // namespace vexa::fakes
