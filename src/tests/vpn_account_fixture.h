/*
 * Builds a VPN context whose account, echo services, options and service queue are all under the
 * test's control, and gives tests the means to run commands and see their effects. A test calls a
 * command through the real dispatcher with call(), then looks at the fakes' request lists, the
 * queued service messages, the recorded events, the VPN state or the log. The context shares its
 * objects with the shell and the auth fixture, so a change made through one is seen by the others.
 * SetUp must therefore run in its given order, from the base fixture to the fakes, the context and
 * the event listeners.
 */
#pragma once
// The VPN area against the fakes: a signed-in account (identity provider), the account API and the
// three IP echo services on loopback HTTPS, the option database, the service queue (8 places, its
// receiving end kept here), the VPN area's context over them (its objects, scripted ICMP echoes)
// and a log file at DEBUG. The events `server_list_updated` and `vpn_ip_updated` are recorded.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "libs/json/reader.h"
#include "libs/platform/host/host_icmp_echo.h"
#include "libs/runtime/log.h"
#include "src/options/tests/app_shell_support.h"
#include "src/router/default_dispatcher.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"
#include "src/tests/auth_support.h"
#include "src/vpn/commands.h"
#include "src/vpn/public_ip.h"
#include "src/vpn/server_list.h"
#include "src/vpn/vpn_context.h"
#include "tests/fakes/account_api.h"
#include "tests/fakes/ip_echo.h"

namespace vexa::app::vpn {

// What a command's responder got: the success flag and the rendered JSON text, which for a failure
// is the rendered error.
struct Answer {
  bool ok = false;
  std::string json;
};

class VpnAccountTest : public testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the code below would go on with a half-built shell.
    if (HasFatalFailure()) return;
    api_ = std::make_unique<fakes::AccountApi>(tls_);
    auth_->account_api.config.base_url = api_->base_url();
    echo_ = std::make_unique<fakes::IpEchoServices>(tls_);
    ::setenv("VEXA_IP_ECHO_URLS", echo_->urls().c_str(), 1);
    db_ = testing::manage_option_database(*shell_, root_);
    ASSERT_TRUE(db_);
    auth_->options = db_;
    // The receiver is kept in service_rx_ for queued() to read. Nothing else drains the queue, so
    // a test that sends more than 8 messages must call queued() in between.
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(8);
    service_rx_.emplace(std::move(rx));
    auto requests = std::make_shared<ServiceRequestSender>(
        ServiceRequestSender{std::move(tx), std::make_shared<pipe_handler::ServiceRequests>()});
    shell_->manage(requests);
    // The state<...>() calls fetch objects that have to be managed by the shell already, so this
    // comes after the base SetUp and the option database.
    vpn_ = std::make_shared<VpnContext>(VpnContext{
        .shell = *shell_,
        .app = shell_->state<AppServices>(),
        .options = db_,
        .service_requests = requests,
        .auth_lock = shell_->state<auth::AuthSessionLock>(),
        .auth_state = shell_->state<auth::SharedAuthState>(),
        .auth_generation = shell_->state<auth::AuthSessionGeneration>(),
        .account = auth_,
        .icmp = platform::host::make_host_icmp_echo(root_),
        .state = std::make_shared<VpnStateSlot>(),
        .pollers = std::make_shared<VpnPollingCoordinator>(),
        .server_list = std::make_shared<ServerListCache>(),
        .server_list_load = std::make_shared<VpnServerListLoadState>(),
        .ping_run = std::make_shared<VpnPingRunState>(),
        .public_ip = std::make_shared<PublicIpLookupSlot>(),
        .public_ip_durations = PublicIpDurations{std::chrono::milliseconds{2000}, std::chrono::milliseconds{1}},
        .auto_connect_durations = {}});
    // The sign-out reads the ping run's bookkeeping from the shell, as the setup leaves it.
    shell_->manage(vpn_->state);
    // The shell, auth_ and the context all hold this same object; a separate one in any of them
    // would hide a running ping from the sign-out.
    shell_->manage(vpn_->ping_run);
    auth_->vpn_ping = vpn_->ping_run;
    shell_->manage(vpn_);
    for (const char* event : {"server_list_updated", "vpn_ip_updated"})
      shell_->listen(event, [this, event](std::string_view, const std::string& payload) {
        // The listener can run on a thread other than the test's, so the recorded events are
        // guarded by mu_ and a waiting test is woken through cv_.
        std::lock_guard lock(mu_);
        events_[event].push_back(payload);
        cv_.notify_all();
      });
    log_path_ = root_ / "vpn-test.log";
    log::init(log::Config{.file = log_path_, .max_level = log::Level::Debug});
  }
  // The connected flag, the log and the environment variable are not members of the fixture and
  // would carry over into the next test, so they are reset here before the fakes and the context
  // go.
  void TearDown() override {
    service_connected_flag().store(false);
    log::shutdown();
    ::unsetenv("VEXA_IP_ECHO_URLS");
    echo_.reset();
    api_.reset();
    vpn_.reset();
    AuthFixture::TearDown();
  }

  Answer call(std::string_view command, json::Value args = json::Value::object()) {
    // Shared with the responder, so an answer that comes after the wait below has given up still
    // finds a live promise.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    shell::Invocation inv;
    inv.command = std::string(command);
    inv.args = std::move(args);
    inv.window_label = "main";
    inv.shell = shell_.get();
    inv.responder = shell::Responder([answered](bool ok, std::string rendered) {
      answered->set_value(Answer{ok, std::move(rendered)});
    });
    EXPECT_TRUE(vpn_command_dispatcher(std::move(inv)));
    // The placeholder is not JSON, so a timeout cannot be mistaken for a real answer.
    if (future.wait_for(std::chrono::seconds{30}) != std::future_status::ready) return Answer{false, "<no answer>"};
    return future.get();
  }
  // Runs the change with the slot's mutex held, so the change must not call set_state again. No
  // event is emitted for it.
  void set_state(const std::function<void(VpnState&)>& change) {
    const auto& slot = vpn_->state;
    std::lock_guard lock(slot->mu);
    change(slot->state);
  }
  // The loads of these tests start no background ping run: the VPN counts as changing.
  void hold_pings() {
    set_state([](VpnState& s) { s.changing = true; });
  }
  void release_pings() {
    set_state([](VpnState& s) { s.changing = false; });
  }
  std::string list_path() const { return api_->paths().get_server_list_path; }
  std::size_t list_requests() const { return api_->requests_to(list_path()).size(); }
  std::string log_text() {
    // Lines may still be waiting to be written; without the flush the file could lack the latest
    // ones.
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // On text that does not parse, the test is marked as failed and goes on with a default value.
  json::Value parsed(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
  }

  VpnState state_now() { return read_vpn_state(*vpn_->state); }
  // Copies the token out under the shared lock; no value means that nobody is signed in.
  std::optional<std::string> installed_token() {
    auto shared = shell_->state<auth::SharedAuthState>();
    std::shared_lock lock(shared->mu);
    if (!shared->state) return std::nullopt;
    return shared->state->access_token;
  }
  // Empties the queue without waiting. Messages of other kinds are taken out too and dropped, so a
  // second call shows just what was sent since the first.
  std::vector<ipc::VpnRequest> queued() {
    std::vector<ipc::VpnRequest> out;
    while (auto got = service_rx_->try_recv())
      if (auto* vpn = std::get_if<ipc::client::Vpn>(&*got)) out.push_back(vpn->request);
    return out;
  }

  std::unique_ptr<fakes::AccountApi> api_;
  std::optional<runtime::Receiver<ipc::ClientMessage>> service_rx_;
  std::unique_ptr<fakes::IpEchoServices> echo_;
  std::shared_ptr<OptionDatabase> db_;
  std::shared_ptr<VpnContext> vpn_;
  std::filesystem::path log_path_;
};

}  // namespace vexa::app::vpn
