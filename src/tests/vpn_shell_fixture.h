#pragma once
// A headless shell for the VPN areas' tests: the installed host root, the platform and runtime,
// the option database, the service queue (8 places, its receiving end kept here) and the VPN
// area's context over them with the VPN state and the poller coordinator (no account, no
// public-IP lookups). Records the payloads of the events it is told to listen to.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "src/options/option_store.h"
#include "src/options/tests/app_shell_support.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"
#include "src/vpn/pollers.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {

class VpnShellTest : public ::testing::Test {
 protected:
  explicit VpnShellTest(std::vector<std::string> events) : events_to_record_(std::move(events)) {}

  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("vexa-vpn-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    shell_ = testing::make_app_shell(root_, "vpn-test", 1);
    ASSERT_TRUE(shell_);
    db_ = testing::manage_option_database(*shell_, root_);
    ASSERT_TRUE(db_);
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(8);
    service_rx_.emplace(std::move(rx));
    auto requests = std::make_shared<ServiceRequestSender>(
        ServiceRequestSender{std::move(tx), std::make_shared<pipe_handler::ServiceRequests>()});
    shell_->manage(requests);
    vpn_ = std::make_shared<vpn::VpnContext>(vpn::VpnContext{.shell = *shell_,
                                                             .app = shell_->state<AppServices>(),
                                                             .options = db_,
                                                             .service_requests = requests,
                                                             .state = std::make_shared<vpn::VpnStateSlot>(),
                                                             .pollers = std::make_shared<VpnPollingCoordinator>()});
    // The pipe client's VPN answers read the state from the shell, as the setup leaves it.
    shell_->manage(vpn_->state);
    shell_->manage(vpn_);
    for (const auto& event : events_to_record_)
      shell_->listen(event, [this](std::string_view name, const std::string& payload) {
        std::lock_guard lock(mu_);
        events_.emplace_back(std::string(name), payload);
        cv_.notify_all();
      });
  }
  void TearDown() override {
    vpn_.reset();
    shell_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void set_state(const std::function<void(vpn::VpnState&)>& change) {
    auto slot = shell_->state<vpn::VpnStateSlot>();
    std::lock_guard lock(slot->mu);
    change(slot->state);
  }
  vpn::VpnState state() { return vpn::read_vpn_state(*vpn_->state); }
  // Returns once the UI thread has delivered every event emitted before the call (events reach the
  // listeners through the UI thread, in the order they were emitted).
  void deliver_emitted_events() {
    std::promise<void> delivered;
    ASSERT_TRUE(shell_->run_on_ui([&delivered] { delivered.set_value(); }));
    delivered.get_future().wait();
  }
  // The payloads of `event` once `count` of them arrived (the UI thread delivers them; 5 s at most).
  std::vector<std::string> payloads(std::string_view event, std::size_t count) {
    std::unique_lock lock(mu_);
    auto matching = [&] {
      std::vector<std::string> out;
      for (const auto& [name, payload] : events_)
        if (name == event) out.push_back(payload);
      return out;
    };
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return matching().size() >= count; });
    return matching();
  }

  std::vector<std::string> events_to_record_;
  std::filesystem::path root_;
  std::unique_ptr<shell::Shell> shell_;
  std::shared_ptr<OptionDatabase> db_;
  std::shared_ptr<vpn::VpnContext> vpn_;
  std::optional<runtime::Receiver<ipc::ClientMessage>> service_rx_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace vexa::app
