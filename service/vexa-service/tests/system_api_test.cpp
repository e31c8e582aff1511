// The service's one CPU information: read once for every user and every thread, a failed read
// logged once and kept as the default.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/system_monitor/windows/system_api.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::system_monitor {
namespace {

TEST(HostCpuInfo, ConcurrentFirstUsersShareOneRead) {
  std::atomic<int> reads{0};
  HostCpuInfo info([&] {
    ++reads;
    // Keeps the first read running for a while, which makes it likely that the other threads call
    // get() in the meantime.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    system::CpuInfo value;
    value.logical_processor_names = {"P-Core 0", "P-Core 1"};
    return std::expected<system::CpuInfo, system::CpuTopologyError>(std::move(value));
  });
  // Asking computed() before the first get() yields null and must not start a read.
  EXPECT_EQ(info.computed(), nullptr);
  std::vector<std::thread> users;
  // Sized before the threads start, so each writes its own slot and nothing is reallocated under
  // them.
  std::vector<const system::CpuInfo*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) users.emplace_back([&, i] { seen[i] = &info.get(); });
  for (auto& user : users) user.join();
  EXPECT_EQ(reads, 1);
  // The same address for everyone: get() hands out the one kept value, not a copy.
  for (const auto* value : seen) EXPECT_EQ(value, &info.get());
  ASSERT_NE(info.computed(), nullptr);
  EXPECT_EQ(info.computed()->logical_processor_names.size(), 2u);
}

TEST(HostCpuInfo, AFailedReadIsLoggedOnceAndKeptAsTheDefault) {
  TempFolder folder;
  const auto path = folder.path() / "service.log";
  log::init(log::Config{.file = path});
  int reads = 0;
  HostCpuInfo info([&] {
    ++reads;
    return std::expected<system::CpuInfo, system::CpuTopologyError>(
        std::unexpected(system::CpuTopologyError::unrepresentable_affinity(192)));
  });
  EXPECT_TRUE(info.get().logical_processor_names.empty());
  // The second call must take the kept default instead of trying the read again, as the count of 1
  // shows.
  EXPECT_TRUE(info.get().logical_processor_names.empty());
  EXPECT_EQ(reads, 1);
  // A failed read still counts as done, so computed() returns the default and not null.
  EXPECT_NE(info.computed(), nullptr);
  (void)log::flush_sync();
  // The log is flushed and shut down before the file is read, so the expected line is already
  // there.
  log::shutdown();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("ERROR [vexa_service::system_monitor::windows::system_api] failed to query host CPU "
                            "topology: UnrepresentableAffinity { span: 192 }"),
            std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace vexa::service::system_monitor
