#pragma once
// A fake update server: answers "/<target>/<arch>/<current_version>" with a manifest of one
// release (or 204 when told there is none) and serves the release's package, signed with a key
// made for the test. Requests are recorded (FakeHttpServer::requests).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/minisign_signer.h"

namespace vexa::fakes {

struct Release {
  std::string version = "1.3.0";
  std::string notes = "Faster boosts";
  std::string pub_date = "2026-12-01T00:00:00Z";
  std::vector<std::uint8_t> package = std::vector<std::uint8_t>(4096, 0x5a);
  std::string file_name = "VEXA_1.3.0_x64-setup.exe";
  // The package served differs from the one signed (a tampered download).
  bool tamper = false;
};

class UpdateServer {
 public:
  explicit UpdateServer(std::optional<http::testing::TlsFiles> tls = std::nullopt);
  // Signs with `signer` (a key kept between runs) instead of a fresh one.
  UpdateServer(std::optional<http::testing::TlsFiles> tls, MinisignSigner signer);
  // The template for the updater's settings: "<base>/{{target}}/{{arch}}/{{current_version}}".
  [[nodiscard]] std::string endpoint_template() const;
  [[nodiscard]] const MinisignSigner& signer() const { return signer_; }
  // nullopt: 204 (no update).
  void publish(std::optional<Release> release);
  [[nodiscard]] std::vector<http::testing::RecordedRequest> requests() const { return server_.requests(); }
  // Called with every request as it arrives, before it is answered (on the server's thread).
  void on_request(std::function<void(const http::testing::RecordedRequest&)> observer);

 private:
  http::testing::FakeHttpServer server_;
  MinisignSigner signer_;
  std::shared_ptr<std::function<void(const http::testing::RecordedRequest&)>> observer_ =
      std::make_shared<std::function<void(const http::testing::RecordedRequest&)>>();
};

}  // namespace vexa::fakes
