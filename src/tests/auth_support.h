#pragma once
// The account area on a headless shell: a temporary installed root, the program's services, a
// fake identity provider on loopback HTTPS (trusted through SSL_CERT_FILE) and `auth_init`
// pointed at it, on a manual clock whose wall time starts at the real time (the provider signs
// with the real time). The area's context is registered as the setup registers it; a test that
// adds another area's object the account area reaches hands it to `auth_` as well. Events to the
// windows are collected.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/host_credentials.h"
#include "libs/platform/host/install.h"
#include "libs/platform/host/machine.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/auth/auth_init.h"
#include "src/auth/sign_in.h"
#include "src/context/app_context.h"
#include "src/main/second_start.h"
#include "src/tests/startup_support.h"
#include "tests/fakes/identity_provider.h"

namespace vexa::app::testing {

// Runs `body` on the program's runtime and waits for its value.
template <class T>
T await_on(runtime::Runtime& rt, asio::awaitable<T> body) {
  std::promise<T> promise;
  auto future = promise.get_future();
  (void)rt.spawn([](asio::awaitable<T> b, std::promise<T>& p) -> asio::awaitable<void> {
    p.set_value(co_await std::move(b));
  }(std::move(body), promise));
  return future.get();
}
inline void await_on(runtime::Runtime& rt, asio::awaitable<void> body) {
  std::promise<void> promise;
  auto future = promise.get_future();
  (void)rt.spawn([](asio::awaitable<void> b, std::promise<void>& p) -> asio::awaitable<void> {
    co_await std::move(b);
    p.set_value();
  }(std::move(body), promise));
  future.get();
}

class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("vexa-auth-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    ASSERT_TRUE(platform::host::install_product({root_, {}, {}}).has_value());
    tls_ = http::testing::make_self_signed_certificate(root_);
    ::setenv("SSL_CERT_FILE", tls_.certificate_pem.c_str(), 1);
    provider_ = std::make_unique<fakes::IdentityProvider>(tls_, provider_config());
    auto created = shell::Shell::create(generate_context({}), shell::make_headless_backend({root_, false}));
    ASSERT_TRUE(created.has_value());
    shell_ = std::move(*created);
    auto app = std::make_shared<AppServices>();
    app->platform = platform::host::make_platform(root_);
    app->runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"auth-test", 2, {}});
    shell_->manage(app);
    clock_ = std::make_shared<runtime::ManualClock>(std::chrono::system_clock::now());
    // Tokens are issued and their expiry judged by one clock, whatever the machine's speed.
    provider_->set_wall_clock([clock = clock_] { return clock->wall_now(); });
    auto started = auth_init(*shell_, app, AuthInitOptions{config(), clock_});
    ASSERT_TRUE(started.has_value()) << started.error();
    account_ = started->account;
    auth_ = std::move(started->account.context);
    // The session's objects, where the tests read them.
    manage_account_objects(*shell_, account_);
    receivers_.emplace(std::move(started->receivers));
    shell_->manage(auth_);
    for (const char* event : {"auth_state_change", "error_event"}) {
      shell_->listen(event, [this, event](std::string_view, const std::string& payload) {
        std::lock_guard lock(mu_);
        events_[event].push_back(payload);
        cv_.notify_all();
      });
    }
  }
  void TearDown() override {
    if (shell_) services(*shell_).runtime->shutdown();
    auth_.reset();
    account_ = {};
    shell_.reset();
    provider_.reset();
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  fakes::ProviderConfig provider_config() const {
    return fakes::ProviderConfig{"client-under-test", "https://api.test.invalid", "vexa://auth/callback", "test-key"};
  }
  auth::AuthConfig config() const {
    auth::AuthConfig c;
    c.base_url = provider_->base_url();
    c.audience = "https://api.test.invalid";
    c.client_id = "client-under-test";
    c.redirect_uri = "vexa://auth/callback";
    c.signing_key_id = "test-key";
    return c;
  }

  // A code sign-in through the provider, committed like a redirect's; waits for its announcement.
  void sign_in() {
    const std::size_t announced = events_now("auth_state_change").size();
    const std::string location = provider_->follow_authorize(auth::get_auth_url(*auth_));
    auto url = parse_redirect_url(location);
    ASSERT_TRUE(url && url->code && url->state);
    auto pending = auth::take_pending_sign_in(*auth_, *url->state);
    ASSERT_TRUE(pending.has_value());
    auto done = run(auth::run_token_exchange(*auth_, auth::CodeLogin{*url->code, *pending}));
    ASSERT_TRUE(done.has_value()) << done.error().debug_text();
    events("auth_state_change", announced + 1);
  }

  template <class T>
  T run(asio::awaitable<T> body) {
    return await_on(*services(*shell_).runtime, std::move(body));
  }
  void run(asio::awaitable<void> body) { await_on(*services(*shell_).runtime, std::move(body)); }

  // The payloads of `event` after waiting for `count` of them.
  std::vector<std::string> events(const std::string& event, std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds{60}, [&] { return events_[event].size() >= count; });
    return events_[event];
  }
  std::vector<std::string> events_now(const std::string& event) {
    std::lock_guard lock(mu_);
    return events_[event];
  }

  std::vector<platform::host::StoredCredentialRow> rows() {
    auto listed = platform::host::list_stored_credentials(root_);
    EXPECT_TRUE(listed.has_value());
    return listed ? *listed : std::vector<platform::host::StoredCredentialRow>{};
  }
  bool has_row(std::string_view target) {
    for (const auto& r : rows())
      if (r.target_name == target) return true;
    return false;
  }
  std::size_t requests_to(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : provider_->requests())
      if (r.method == method && r.target.substr(0, r.target.find('?')) == path) ++n;
    return n;
  }

  std::filesystem::path root_;
  http::testing::TlsFiles tls_;
  std::unique_ptr<fakes::IdentityProvider> provider_;
  std::unique_ptr<shell::Shell> shell_;
  std::shared_ptr<runtime::ManualClock> clock_;
  std::shared_ptr<auth::AuthContext> auth_;
  // What the account area's start made beside the context (`auth_`, the same as its context).
  AccountObjects account_;
  std::optional<AuthBackgroundReceivers> receivers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<std::string>> events_;
};

}  // namespace vexa::app::testing
