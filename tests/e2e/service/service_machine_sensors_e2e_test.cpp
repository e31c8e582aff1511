// vexa_service.exe and its real sensor worker on a plain root (no sensor file): what the desktop
// program receives is this computer. Four threads of the test keep up to four processors busy (as
// many as the test may run on), and the CPU load the desktop receives follows /proc/stat; the disks
// and network adapters are there.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/platform/host/live_counters.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "libs/system/telemetry.h"
#include "tests/e2e/support/desktop_on_pipe.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
using platform_windows::testing::TestClient;

// How many processors this process may run on: under `taskset` or a container's CPU set that is
// fewer than the machine has, and busy threads can fill no more than these.
int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

// Busy and total jiffies of the whole machine.
std::pair<std::uint64_t, std::uint64_t> proc_stat_times() {
  std::ifstream stat("/proc/stat");
  std::string name;
  stat >> name;
  std::vector<std::uint64_t> v;
  for (int i = 0; i < 8; ++i) {
    std::uint64_t n = 0;
    stat >> n;
    v.push_back(n);
  }
  std::uint64_t total = 0;
  for (auto n : v) total += n;
  const std::uint64_t idle = v[3] + v[4];
  return {total - idle, total};
}

class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The machine's busy and total jiffies every 20 ms while it lives, each with the wall-clock time it
// was read at, so that the load of any span of the test can be looked up afterwards.
class LoadTimeline {
 public:
  using Time = std::chrono::system_clock::time_point;

  LoadTimeline() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      do {
        const auto [busy, total] = proc_stat_times();
        samples_.push_back({std::chrono::system_clock::now(), busy, total});
        read_.notify_all();
      } while (!stopped_.wait_for(lock, 20ms, [this] { return stop_; }));
    });
  }
  ~LoadTimeline() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }

  // The lowest and highest load of a span that starts in [`first_start`, `last_start`], ends in
  // [`first_end`, `last_end`] and lasts at least `shortest`. Each bound is widened to the sample
  // read just outside it, as the machine's counters were read between two of this timeline's
  // samples; waits for the first sample after `last_end`.
  std::pair<double, double> load_range(Time first_start, Time last_start, Time first_end, Time last_end,
                                       std::chrono::milliseconds shortest) {
    std::unique_lock lock(mutex_);
    read_.wait(lock, [&] { return samples_.back().at > last_end; });
    const auto index_before = [&](Time t) {
      std::size_t i = 0;
      while (i + 1 < samples_.size() && samples_[i + 1].at <= t) ++i;
      return i;
    };
    const auto index_after = [&](Time t) {
      std::size_t i = 0;
      while (i + 1 < samples_.size() && samples_[i].at < t) ++i;
      return i;
    };
    double low = 100.0;
    double high = 0.0;
    for (std::size_t from = index_before(first_start); from <= index_after(last_start); ++from) {
      for (std::size_t to = index_before(first_end); to <= index_after(last_end); ++to) {
        const auto& start = samples_[from];
        const auto& end = samples_[to];
        if (to == from || end.at - start.at < shortest || end.total <= start.total) continue;
        const double load =
            100.0 * static_cast<double>(end.busy - start.busy) / static_cast<double>(end.total - start.total);
        low = std::min(low, load);
        high = std::max(high, load);
      }
    }
    return {low, high};
  }

 private:
  struct Sample {
    Time at;
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::condition_variable read_;
  bool stop_ = false;
  std::vector<Sample> samples_;
  std::thread thread_;
};

class ServiceMachineSensorsEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void TearDown() override { rt_.shutdown(); }

  // The whole record of the next telemetry (or snapshot) message, as the desktop merges it.
  std::optional<system::System> next_system(TestClient& client, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      auto frame = client.read_frame(std::max(left, 1ms));
      if (!frame) return std::nullopt;
      auto message = ipc::decode_server_message(*frame);
      if (!message) continue;
      const auto* update = std::get_if<ipc::server::SystemUpdate>(&*message);
      if (update == nullptr) continue;
      return system::merge_system_state(merge_cache_, update->system);
    }
    return std::nullopt;
  }

  // The next update that carries a new reading of the worker, told apart by the time of its newest
  // sample. Updates also carry no reading at all (the system details are sent as they are found,
  // also while the worker has yet to take its first sample) or the last reading again (a detail
  // found since).
  std::optional<system::System> next_reading(TestClient& client, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      auto s = next_system(client, std::max(left, 1ms));
      if (!s) return std::nullopt;
      if (s->history_timestamps_ms.empty() || s->history_timestamps_ms.front() == last_sample_) continue;
      last_sample_ = s->history_timestamps_ms.front();
      return s;
    }
    return std::nullopt;
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "machine-e2e", .worker_threads = 2}};
  system::SystemMergeCache merge_cache_;
  std::uint64_t last_sample_ = 0;
};

TEST_F(ServiceMachineSensorsEndToEnd, TheDesktopReceivesThisComputersLoadDisksAndAdapters) {
  ASSERT_NO_FATAL_FAILURE(install("vexa-machine-e2e"));
  ASSERT_NO_FATAL_FAILURE(start());
  BusyLoops busy(4);
  LoadTimeline timeline;
  auto platform = host::make_platform(root());
  auto desktop = e2e::connected_desktop(*platform.pipes, rt_.executor());
  ASSERT_NE(desktop, nullptr) << service_log();

  // Let two readings pass so that the worker's samples cover the busy time only: the first may
  // have been taken before the busy threads started.
  std::optional<system::System> live;
  for (int i = 0; i < 2; ++i) {
    live = next_reading(*desktop);
    ASSERT_TRUE(live) << service_log();
  }
  std::map<std::string, std::uint64_t> before_received_bytes_by_name;
  for (const auto& itf : host::linux_interfaces("/sys")) before_received_bytes_by_name[itf.name] = itf.received_bytes;
  // Each reading carries the machine's load between two of the worker's samples, the one stamped
  // with the reading's newest time and the one before, each taken after its stamp; the newer one
  // before the reading arrived. The worker stamps its next sample a poll period after it has sent
  // the last one, so the span lasts at least that long.
  constexpr auto kWorkerPoll = 1000ms;
  double received = 0.0;
  constexpr int kReadings = 3;
  for (int i = 0; i < kReadings; ++i) {
    live = next_reading(*desktop);
    ASSERT_TRUE(live) << service_log();
    const auto arrived = std::chrono::system_clock::now();
    ASSERT_GE(live->history_timestamps_ms.size(), 2u);
    const auto stamped = [&](std::size_t k) {
      return LoadTimeline::Time{std::chrono::milliseconds{live->history_timestamps_ms[k]}};
    };
    const auto newest = stamped(0);
    const auto previous = stamped(1);
    const auto [low, high] = timeline.load_range(previous, newest - kWorkerPoll, newest, arrived, kWorkerPoll);
    const auto message = [&] {
      std::ostringstream text;
      text << "the machine's load was " << low << " to " << high << " over the samples stamped "
           << (newest - previous) / 1ms << " ms apart, the reading arriving " << (arrived - newest) / 1ms
           << " ms after the newest";
      return text.str();
    };
    EXPECT_GE(live->cpu.current_load, low - 10.0) << message();
    EXPECT_LE(live->cpu.current_load, high + 10.0) << message();
    received += live->cpu.current_load;
  }
  received /= kReadings;
  // The load is the whole machine's; the busy threads fill at most the processors they may use. One
  // of those is allowed to be shared with the service, the worker and this test's own threads.
  const int busy_processors = std::min(4, usable_processors());
  EXPECT_GT(received, 100.0 * (busy_processors - 1) / std::thread::hardware_concurrency())
      << busy_processors << " busy processors of " << std::thread::hardware_concurrency();

  EXPECT_FALSE(live->cpu.cores.empty());
  EXPECT_GT(live->ram.used, 0.0);
  ASSERT_FALSE(live->disks.empty());
  bool capacity = false;
  for (const auto& disk : live->disks) capacity |= disk.capacity.has_value() && *disk.capacity > 0;
  EXPECT_TRUE(capacity) << "the disk that holds the root has its capacity";
  EXPECT_FALSE(live->network_adapters.empty());
  // Each adapter of this computer by its name, with its own counters and, while it is up, a link
  // speed: a connected adapter never reads "disconnected".
  for (const auto& itf : host::network_adapters(host::linux_interfaces("/sys"))) {
    SCOPED_TRACE(itf.name);
    const auto adapter = std::find_if(live->network_adapters.begin(), live->network_adapters.end(),
                                      [&](const auto& a) { return a.name == itf.name; });
    std::string names;
    for (const auto& a : live->network_adapters) names += " '" + a.name.value_or("") + "'";
    ASSERT_NE(adapter, live->network_adapters.end()) << "adapters:" << names;
    // In MB of 2^20 bytes, between the counter before the record and the counter now.
    EXPECT_GE(adapter->downloaded, static_cast<double>(before_received_bytes_by_name[itf.name]) / 1048576.0);
    EXPECT_LE(adapter->downloaded, static_cast<double>(itf.received_bytes) / 1048576.0);
    EXPECT_EQ(adapter->link_speed.has_value(), itf.connected);
  }

  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));
}

}  // namespace
}  // namespace vexa::service
