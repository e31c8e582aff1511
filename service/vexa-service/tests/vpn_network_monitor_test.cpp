/*
 * Runs the network monitor against a simulated host whose state lives in a temporary directory.
 * The tests write network changes and call faults into that root, and the platform objects built
 * from the same root carry them to the monitor. Results are read from outside: signals on the
 * channel, the channel's closed or empty state, the log file, or the value the monitor's body
 * returns. Two tests call the body directly and the others start it on a thread that a guard ends.
 * Faults have to be in place before the call they should break.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/network_monitor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "libs/runtime/log.h"

#include "libs/platform/host/host_events.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/network_change_feed.h"
#include "libs/platform/host/tests/temp_root.h"
#include "tests/support/channel_wait.h"

namespace vexa::service::vpn_service::utilities {
namespace {

using namespace std::chrono_literals;
namespace host = platform::host;

class NetworkMonitorTest : public ::testing::Test {
 protected:
  // Both interfaces are built on `root_`, which is what makes a later change() or fault() visible
  // to the monitor. The debounce is the caller's choice: 300 ms where a burst has to merge, 20 ms
  // elsewhere.
  NetworkMonitorPlatform platform_for(std::chrono::milliseconds debounce) {
    return {.ip_helper = host::make_host_ip_helper(root_.path()),
            .events = host::make_host_events(root_.path()),
            .debounce = debounce};
  }
  void change(host::NetworkChange kind) { host::record_network_change(root_.path(), kind); }
  // The file name picks the host call that fails and the content is its error code: "1450" for
  // "event.create" comes back as error code 1450.
  void fault(const std::string& name, const std::string& line) {
    std::filesystem::create_directories(root_.path() / "faults");
    std::ofstream(root_.path() / "faults" / name) << line;
  }
  // The monitor is armed once its address request is: a fault file cannot tell, so the first
  // change is repeated until a signal comes.
  bool signalled_after(host::NetworkChange kind, const NetworkChangeReceiver& rx) {
    // Gives up after 20 rounds of one second each, so a monitor that never signals fails the test
    // instead of hanging it.
    for (int attempt = 0; attempt < 20; ++attempt) {
      change(kind);
      if (recv_within(rx, 1s)) return true;
    }
    return false;
  }

  // Waits (on a clock, at most 10 s) until the log holds `text`.
  bool logged(const std::filesystem::path& file, std::string_view text) {
    // Nothing is ever sent here: receiving from this channel is just the 20 ms pause between
    // looks. `idle_tx` stays in scope so that the channel remains open.
    auto [idle_tx, idle_rx] = runtime::make_channel<int>(1);
    for (int i = 0; i < 500; ++i) {
      (void)log::flush_sync();
      std::ifstream in(file);
      const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (all.find(text) != std::string::npos) return true;
      (void)recv_within(idle_rx, 20ms);
    }
    return false;
  }

  host::testing::TempRoot root_;
};

TEST_F(NetworkMonitorTest, ABurstOfChangesBecomesOneSignalAndTheExitEventEndsTheThread) {
  auto [tx, rx] = runtime::make_channel<NetworkChangeSignal>(kNetworkChangeCapacity);
  auto started = start_network_monitor(platform_for(300ms), std::move(tx));
  ASSERT_TRUE(started.has_value());
  // Held in an optional so that the test can end the monitor at a chosen point and then look at
  // the channel.
  std::optional<NetworkMonitorGuard> guard(std::move(*started));
  ASSERT_TRUE(signalled_after(host::NetworkChange::Address, rx));

  // Three changes of two kinds arrive well inside the 300 ms debounce, so they count as one burst.
  change(host::NetworkChange::Address);
  change(host::NetworkChange::Interface);
  change(host::NetworkChange::Address);
  EXPECT_TRUE(recv_within(rx, 5s).has_value());
  guard.reset();
  auto after = rx.try_recv();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), runtime::TryRecvError::Closed);  // no second signal, and the sender is gone
}

TEST_F(NetworkMonitorTest, AFullChannelDropsTheSignalAndTheMonitorGoesOn) {
  const auto log_file = root_.path() / "monitor.log";
  // The expected line is written at TRACE, so a higher level would hide it.
  log::init({.file = log_file, .max_level = log::Level::Trace});
  auto [tx, rx] = runtime::make_channel<NetworkChangeSignal>(kNetworkChangeCapacity);
  auto guard = start_network_monitor(platform_for(20ms), tx);
  ASSERT_TRUE(guard.has_value());
  ASSERT_TRUE(signalled_after(host::NetworkChange::Interface, rx));
  // Takes up every slot, which leaves the monitor's next signal no room.
  for (std::size_t i = 0; i < kNetworkChangeCapacity; ++i) ASSERT_TRUE(tx.try_send(NetworkChangeSignal{}));
  { auto released = std::move(tx); }
  change(host::NetworkChange::Interface);
  EXPECT_TRUE(logged(log_file,
                     "TRACE [vexa_service::vpn_service::platform::windows::utilities::network_monitor] "
                     "[NetworkMonitor] channel full, dropping duplicate signal"));
  for (std::size_t i = 0; i < kNetworkChangeCapacity; ++i) ASSERT_TRUE(rx.try_recv().has_value());
  // Empty and not Closed: the test's own sender is gone by now, so the monitor must still hold its
  // copy.
  EXPECT_EQ(rx.try_recv().error(), runtime::TryRecvError::Empty);
  EXPECT_TRUE(signalled_after(host::NetworkChange::Interface, rx));  // still running
  log::shutdown();
}

TEST_F(NetworkMonitorTest, AFailedInterfaceRegistrationLeavesAddressChangesWorking) {
  fault("iphelper.NotifyIpInterfaceChange", "1450");
  auto [tx, rx] = runtime::make_channel<NetworkChangeSignal>(kNetworkChangeCapacity);
  auto guard = start_network_monitor(platform_for(20ms), std::move(tx));
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(signalled_after(host::NetworkChange::Address, rx));
}

TEST_F(NetworkMonitorTest, TheThreadEndsByItselfWhenTheReceiverIsGoneOrTheAddressRequestFails) {
  auto platform = platform_for(20ms);
  // This event is never set in the test, so neither return below can come from an exit request.
  auto exit_event = *platform.events->create_auto_reset_event();
  {
    auto [tx, rx] = runtime::make_channel<NetworkChangeSignal>(kNetworkChangeCapacity);
    { auto released = std::move(rx); }
    // The body returns after its first debounced change finds no receiver; until then a change
    // comes every 100 ms (the body is armed at an unknown moment).
    auto [done_tx, done_rx] = runtime::make_channel<int>(1);
    std::thread changes([&, done = std::move(done_rx)] {
      for (int i = 0; i < 100 && !recv_within(done, 100ms); ++i) change(host::NetworkChange::Address);
    });
    EXPECT_TRUE(run_network_monitor(platform, std::move(tx), exit_event).has_value());
    ASSERT_TRUE(done_tx.try_send(1));
    changes.join();
  }
  // Planted only after the first run, because the file stays in the root and would have ended that
  // run too.
  fault("iphelper.NotifyAddrChange", "8");
  auto [tx, rx] = runtime::make_channel<NetworkChangeSignal>(kNetworkChangeCapacity);
  EXPECT_TRUE(run_network_monitor(platform, std::move(tx), exit_event).has_value());
  EXPECT_EQ(rx.try_recv().error(), runtime::TryRecvError::Closed);
}

TEST_F(NetworkMonitorTest, AnEventThatCannotBeMadeEndsTheBodyWithItsError) {
  auto platform = platform_for(20ms);
  // Made before the fault is planted, since the fault makes event creation fail.
  auto exit_event = *platform.events->create_auto_reset_event();
  fault("event.create", "1450");
  auto [tx, rx] = runtime::make_channel<NetworkChangeSignal>(kNetworkChangeCapacity);
  auto ended = run_network_monitor(platform, std::move(tx), exit_event);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().code, 1450u);
  EXPECT_EQ(rx.try_recv().error(), runtime::TryRecvError::Closed);
  // The starting function hands the same failure to its caller instead of returning a guard.
  EXPECT_FALSE(start_network_monitor(platform, runtime::make_channel<NetworkChangeSignal>(1).first).has_value());
}

}  // namespace
}  // namespace vexa::service::vpn_service::utilities
