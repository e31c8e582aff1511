#pragma once
// The account end-to-end tests' common ground: an installed root, a test certificate trusted
// through SSL_CERT_FILE, the fake identity provider, and the real VEXA.exe started against it
// with the test bridge (windows are driven through `DesktopRoot::window`).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/desktop/desktop_program.h"
#include "tests/fakes/identity_provider.h"

namespace vexa::e2e {

inline constexpr auto kSetupDone = "[VEXA::setup] setup: done";
inline constexpr auto kClientId = "e2e-client";
inline constexpr auto kAudience = "https://api.e2e.invalid";
inline constexpr auto kKeyId = "e2e-key";

class AccountDesktop : public ::testing::Test {
 protected:
  explicit AccountDesktop(std::string root_name) : root_name_(std::move(root_name)) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install(root_name_));
    tls_ = http::testing::make_self_signed_certificate(root_.root());
    provider_ = std::make_unique<fakes::IdentityProvider>(
        tls_, fakes::ProviderConfig{kClientId, kAudience, "vexa://auth/callback", kKeyId});
  }

  // The program's environment; a test adds the addresses of its other fakes.
  virtual std::vector<std::string> env() const {
    return {"VEXA_TEST_BRIDGE=1",
            "SSL_CERT_FILE=" + tls_.certificate_pem.string(),
            "VEXA_AUTH_URL=" + provider_->base_url(),
            std::string("VEXA_AUTH_CLIENT_ID=") + kClientId,
            std::string("VEXA_AUTH_AUDIENCE=") + kAudience,
            std::string("VEXA_AUTH_KEY_ID=") + kKeyId};
  }

  // Starts VEXA.exe and waits for the end of its set-up and for the tray actor's first update,
  // after which the actor leaves `vpn_tray` pages open until the sign-in state or the `vpnTray`
  // option changes.
  std::unique_ptr<DesktopProcess> start() {
    std::error_code ec;
    std::filesystem::remove(root_.root() / "desktop" / "bridge.json", ec);
    const auto before = root_.count_in_log(kSetupDone);
    auto program = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{}, -1, env());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (root_.count_in_log(kSetupDone) == before && program->running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    if (root_.count_in_log(kSetupDone) == before && !program->running()) {
      ADD_FAILURE() << "VEXA.exe ended during its set-up with exit code " << program->exit_code().value_or(-1)
                    << "; its standard error:\n"
                    << program->error_output() << "\nits log:\n"
                    << root_.log();
      return program;
    }
    EXPECT_GT(root_.count_in_log(kSetupDone), before) << root_.log();
    EXPECT_TRUE(root_.wait_for_bridge()) << root_.log();
    EXPECT_TRUE(root_.wait_tray_first_update()) << root_.log();
    return program;
  }

  // A second start handing `args` over; it ends at once.
  void second_start(const std::vector<std::string>& args) {
    DesktopProcess second(root_.root(), args, -1, env());
    EXPECT_EQ(second.wait(), 0);
  }

  static std::optional<json::Value> next(shell::BridgeClient& w, const std::string& event,
                                         std::chrono::milliseconds limit = std::chrono::seconds{20}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto got = w.next_event(std::chrono::milliseconds{100});
      if (got && got->event == event) return got->payload;
    }
    return std::nullopt;
  }

  // Signs in through the provider with a second start; the profile `main` (listening to
  // auth_state_change) was sent.
  json::Value sign_in(shell::BridgeClient& main) {
    auto url = main.invoke("get_auth_url", json::Value::object());
    EXPECT_TRUE(url.has_value());
    const std::string location = provider_->follow_authorize(url->get<std::string>());
    second_start({location});
    auto profile = next(main, "auth_state_change");
    EXPECT_TRUE(profile.has_value()) << root_.log();
    return profile.value_or(json::Value());
  }

  std::string root_name_;
  DesktopRoot root_;
  http::testing::TlsFiles tls_;
  std::unique_ptr<fakes::IdentityProvider> provider_;
};

}  // namespace vexa::e2e
