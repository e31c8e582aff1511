// Real-time process sessions on this machine: a renamed program's start and stop reach the
// consumer as Kernel-Process records; sessions by name across programs.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/utf16.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> properties() {
  std::vector<std::uint8_t> block(632, 0);
  write_le_u32(block, trace_properties::kWnodeBufferSize, 632);
  write_le_u32(block, trace_properties::kBufferSize, 64);
  write_le_u32(block, trace_properties::kMinimumBuffers, 4);
  write_le_u32(block, trace_properties::kMaximumBuffers, 64);
  write_le_u32(block, trace_properties::kLogFileMode, kEventTraceRealTimeMode | kEventTraceUseMsFlushTimer);
  write_le_u32(block, trace_properties::kFlushTimer, 10);
  write_le_u32(block, trace_properties::kLoggerNameOffset, 120);
  return block;
}

struct Seen {
  std::mutex mu;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> records;
};

void on_event(const EventRecord* record) {
  auto* seen = static_cast<Seen*>(record->user_context);
  std::lock_guard lock(seen->mu);
  seen->records.emplace_back(record->id, std::vector<std::uint8_t>(record->user_data.begin(), record->user_data.end()));
}
std::uint32_t on_buffer(TraceLogFile*) { return 1; }

const std::u16string kName = u"VEXAService-ProcessNotifications";

TEST(HostEventTracing, ARenamedProgramsStartAndStopReachTheConsumer) {
  testing::TempRoot root;
  HostProcesses processes{root.path()};
  HostEventTracing tracing{root.path(), 10ms};
  asio::io_context io;

  auto block = properties();
  std::uint64_t session = 0;
  ASSERT_EQ(tracing.start_trace(session, kName, block), 0u);
  ASSERT_EQ(tracing.enable_trace_ex2(session, kKernelProcessProvider, kEventControlCodeEnableProvider,
                                     kTraceLevelVerbose, kWineventKeywordProcess, 0, 0),
            0u);
  Seen seen;
  TraceLogFile log_file;
  log_file.logger_name = kName;
  log_file.process_trace_mode = kProcessTraceModeEventRecord | kProcessTraceModeRealTime;
  log_file.event_record_callback = &on_event;
  log_file.buffer_callback = &on_buffer;
  log_file.context = &seen;
  std::uint32_t error = 0;
  const std::uint64_t trace = tracing.open_trace(log_file, error);
  ASSERT_NE(trace, kInvalidProcessTraceHandle) << error;
  std::atomic<std::uint32_t> processed{99};
  std::thread consumer([&] { processed = tracing.process_trace(trace); });

  std::filesystem::create_directories(root.drive_c() / "Games");
  std::filesystem::copy_file("/bin/sleep", root.drive_c() / "Games" / "mygame.exe");
  auto game = processes.spawn(io.get_executor(), {.image = WinPath("C:\\Games\\mygame.exe"), .arguments = {"30"}});
  ASSERT_TRUE(game);
  const std::uint32_t pid = (*game)->pid();
  auto find = [&](std::uint16_t id) -> std::optional<std::vector<std::uint8_t>> {
    std::lock_guard lock(seen.mu);
    for (const auto& [event_id, data] : seen.records)
      if (event_id == id && read_le_u32(data, 0) == pid) return data;
    return std::nullopt;
  };
  for (int i = 0; i < 300 && !find(1); ++i) std::this_thread::sleep_for(10ms);
  auto start = find(1);
  ASSERT_TRUE(start);
  std::uint64_t created = 0;
  for (int i = 0; i < 8; ++i) created |= std::uint64_t{(*start)[12 + static_cast<std::size_t>(i)]} << (8 * i);
  EXPECT_EQ(created, (*game)->creation_time().value());
  EXPECT_EQ(read_le_u32(*start, 20), static_cast<std::uint32_t>(::getpid()));
  const auto image = utf16le_to_utf8(std::span<const std::uint8_t>(*start).subspan(60, start->size() - 62));
  EXPECT_EQ(image, "C:\\Games\\mygame.exe");

  ASSERT_TRUE((*game)->terminate(1));
  ASSERT_TRUE((*game)->wait(5s).value());
  (void)(*game)->exit_code();  // reaped: no zombie left
  for (int i = 0; i < 300 && !find(2); ++i) std::this_thread::sleep_for(10ms);
  auto stop = find(2);
  ASSERT_TRUE(stop);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stop->data() + 84)), "mygame.exe");

  // A second session of that name exists already; stopping it by name from another program
  // ends this one and its consumer.
  std::uint64_t second = 0;
  EXPECT_EQ(tracing.start_trace(second, kName, block), win::kAlreadyExists);
  HostEventTracing elsewhere{root.path(), 10ms};
  EXPECT_EQ(elsewhere.control_trace(0, kName, block, kEventTraceControlStop), 0u);
  consumer.join();
  EXPECT_EQ(processed.load(), 0u);
  EXPECT_EQ(tracing.control_trace(session, kName, block, kEventTraceControlQuery), kErrorWmiInstanceNotFound);
  EXPECT_EQ(tracing.close_trace(trace), 0u);
  EXPECT_EQ(elsewhere.control_trace(0, kName, block, kEventTraceControlStop), kErrorWmiInstanceNotFound);
}

TEST(HostEventTracing, ClosingTheTraceEndsProcessing) {
  testing::TempRoot root;
  HostEventTracing tracing{root.path(), 10ms};
  auto block = properties();
  std::uint64_t session = 0;
  ASSERT_EQ(tracing.start_trace(session, kName, block), 0u);
  TraceLogFile log_file;
  log_file.logger_name = kName;
  log_file.process_trace_mode = kProcessTraceModeEventRecord | kProcessTraceModeRealTime;
  log_file.buffer_callback = &on_buffer;
  std::uint32_t error = 0;
  const std::uint64_t trace = tracing.open_trace(log_file, error);
  ASSERT_NE(trace, kInvalidProcessTraceHandle);
  std::atomic<std::uint32_t> processed{99};
  std::thread consumer([&] { processed = tracing.process_trace(trace); });
  std::this_thread::sleep_for(30ms);
  const std::uint32_t closed = tracing.close_trace(trace);
  EXPECT_TRUE(closed == 0 || closed == kErrorCtxClosePending);
  consumer.join();
  EXPECT_EQ(processed.load(), win::kCancelled);
  EXPECT_EQ(tracing.control_trace(session, kName, block, kEventTraceControlStop), 0u);
  TraceLogFile missing;
  missing.logger_name = u"nobody";
  missing.process_trace_mode = kProcessTraceModeRealTime;
  EXPECT_EQ(tracing.open_trace(missing, error), kInvalidProcessTraceHandle);
  EXPECT_EQ(error, kErrorWmiInstanceNotFound);
}

}  // namespace
}  // namespace vexa::platform::host
