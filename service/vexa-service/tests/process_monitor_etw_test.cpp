// Kernel-process event decoding, the event callbacks and the session runner over a scripted
// event-tracing facility.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "libs/platform/utf16.h"
#include "libs/platform/win_error.h"
#include "service/vexa-service/src/process_monitor/windows/etw.h"
#include "tests/support/channel_wait.h"

namespace vexa::service::process_monitor {
namespace {

void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n) {
  if (b.size() < at + static_cast<std::size_t>(n)) b.resize(at + static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A start event: SID with `sub_authorities` entries, then the UTF-16 image and its terminator.
std::vector<std::uint8_t> start_event(std::string_view image, std::uint8_t sub_authorities = 1, bool terminate = true) {
  std::vector<std::uint8_t> b(56 + 4 * sub_authorities, 0);
  put(b, 0, 4242, 4);
  put(b, 4, 0x1122334455667788ull, 8);
  put(b, 12, 133'000'000'000'000'000ull, 8);
  put(b, 20, 17, 4);
  put(b, 24, 99, 8);
  b[48] = 1;
  b[49] = sub_authorities;
  auto units = platform::utf8_to_utf16le(image);
  b.insert(b.end(), units.begin(), units.end());
  if (terminate) b.insert(b.end(), {0, 0});
  return b;
}

std::vector<std::uint8_t> stop_event(std::string_view image, bool terminate = true) {
  std::vector<std::uint8_t> b(84, 0);
  put(b, 0, 4242, 4);
  put(b, 4, 5, 8);
  put(b, 12, 7, 8);
  b.insert(b.end(), image.begin(), image.end());
  if (terminate) b.push_back(0);
  return b;
}

TEST(ProcessEventDecoding, DecodesStartAndStopLayouts) {
  auto start = decode_process_event(1, 3, start_event("\\Device\\HarddiskVolume3\\Games\\Foo.exe"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->kind, ProcessEventKind::Start);
  EXPECT_EQ(start->pid, 4242u);
  EXPECT_EQ(start->sequence_number, 0x1122334455667788ull);
  EXPECT_EQ(start->creation_time, 133'000'000'000'000'000ull);
  EXPECT_EQ(start->parent, (ProcessRef{99, 0, 17}));
  EXPECT_EQ(start->image_name, "Foo.exe");
  EXPECT_TRUE(decode_process_event(1, 4, start_event("a.exe")));
  EXPECT_TRUE(decode_process_event(1, 3, start_event("a.exe", 15)));

  auto stop = decode_process_event(2, 2, stop_event("C:\\x\\bar.exe"));
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->kind, ProcessEventKind::Stop);
  EXPECT_EQ(stop->image_name, "bar.exe");
  EXPECT_FALSE(stop->parent);
}

TEST(ProcessEventDecoding, RefusesMalformedEvents) {
  using K = ProcessEventDecodeError::Kind;
  auto bad_revision = start_event("a.exe");
  bad_revision[48] = 2;
  struct Case {
    std::string_view name;
    std::uint16_t id;
    std::uint8_t version;
    std::vector<std::uint8_t> bytes;
    std::string want;
  };
  const Case cases[] = {
      {"old start schema", 1, 2, start_event("a.exe"), "unsupported process event schema: id 1, version 2"},
      {"old stop schema", 2, 1, stop_event("a.exe"), "unsupported process event schema: id 2, version 1"},
      {"empty", 1, 3, {}, "truncated process event"},
      {"cut in the parent", 1, 3, std::vector<std::uint8_t>(28, 0), "truncated process event"},
      {"sixteen sub-authorities", 1, 3, start_event("a.exe", 16), "invalid process event SID"},
      {"revision 2", 1, 3, bad_revision, "invalid process event SID"},
      {"ends after the SID", 1, 3, start_event("", 1, false), "missing process image terminator"},
      {"no terminator", 1, 3, start_event("a.exe", 1, false), "missing process image terminator"},
      {"stop of 84 bytes", 2, 2, std::vector<std::uint8_t>(84, 0), "missing process image terminator"},
      {"stop cut short", 2, 2, std::vector<std::uint8_t>(60, 0), "truncated process event"},
      {"name ends in a backslash", 1, 3, start_event("C:\\dir\\"), "empty process image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_process_event(c.id, c.version, c.bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
  }
  EXPECT_EQ(decode_process_event(1, 3, start_event("C:\\dir\\")).error().kind, K::EmptyImage);
}

TEST(SessionProperties, MatchTheDocumentedBlock) {
  const auto block = build_session_properties();
  ASSERT_EQ(block.size(), 632u);
  auto at = [&](std::size_t offset) { return platform::read_le_u32(block, offset); };
  EXPECT_EQ(at(0), 632u);
  EXPECT_EQ(at(40), 1u);
  EXPECT_EQ(at(44), 0x20000u);
  EXPECT_EQ(at(48), 64u);
  EXPECT_EQ(at(52), 4u);
  EXPECT_EQ(at(56), 64u);
  EXPECT_EQ(at(64), 0x110u);
  EXPECT_EQ(at(68), 10u);
  EXPECT_EQ(at(116), 120u);
  const auto fallback = build_session_properties(true);
  EXPECT_EQ(platform::read_le_u32(fallback, 64), 0x100u);
  EXPECT_EQ(platform::read_le_u32(fallback, 68), 1u);
}

struct CallbackFixture {
  std::pair<runtime::Sender<ProcessNotification>, runtime::Receiver<ProcessNotification>> channel =
      runtime::make_channel<ProcessNotification>(2);
  std::shared_ptr<EtwSessionShared> shared = std::make_shared<EtwSessionShared>();
  EtwCallbackContext context{channel.first, shared};
  std::vector<std::uint8_t> payload = start_event("game.exe");

  void deliver(std::uint16_t id = 1, std::uint8_t version = 3) {
    platform::EventRecord r;
    r.provider_id = platform::kKernelProcessProvider;
    r.id = id;
    r.version = version;
    r.user_data = payload;
    r.user_context = &context;
    process_etw_event_callback(&r);
  }
};

TEST(EtwCallbacks, AFullChannelWakesTheRunnerOncePerEpisode) {
  CallbackFixture f;
  for (int i = 0; i < 100; ++i) f.deliver();
  EXPECT_TRUE(f.shared->events_seen);
  EXPECT_TRUE(f.shared->overflowed);
  EXPECT_TRUE(f.shared->permit);
  f.shared->permit = false;
  f.deliver();
  EXPECT_FALSE(f.shared->permit);  // still the same overflow episode
  f.shared->overflowed = false;
  f.deliver();
  EXPECT_TRUE(f.shared->permit);
  EXPECT_FALSE(f.shared->fault);
}

TEST(EtwCallbacks, UndecodableEventsAreCountedAndOtherEventsIgnored) {
  CallbackFixture f;
  f.deliver(1, 2);
  f.deliver(2, 1);
  f.deliver(3, 3);  // another event id: ignored silently
  EXPECT_EQ(f.shared->undecodable_events, 2u);
  EXPECT_EQ(f.channel.second.size(), 0u);
  f.channel.second.close();
  f.deliver();
  ASSERT_TRUE(f.shared->fault);
  EXPECT_EQ(f.shared->fault->text(), "ETW notification receiver closed");
  EXPECT_TRUE(f.shared->stop_requested);
  platform::TraceLogFile log_file;
  log_file.context = &f.context;
  EXPECT_EQ(process_etw_buffer_callback(&log_file), 0u);
}

TEST(EtwCallbacks, LostEventsEndTheRun) {
  CallbackFixture f;
  platform::TraceLogFile log_file;
  log_file.context = &f.context;
  EXPECT_EQ(process_etw_buffer_callback(&log_file), 1u);
  log_file.events_lost = 1;
  EXPECT_EQ(process_etw_buffer_callback(&log_file), 0u);
  EXPECT_EQ(f.shared->fault->text(), "ETW lost 1 events and 0 buffers");
}

// A scripted event-tracing facility: sessions by name, one consumer that delivers `events`.
class ScriptedTracing final : public platform::EventTracing {
 public:
  std::vector<std::uint32_t> start_results;  // consumed one per start_trace call; then 0
  std::uint32_t stop_result = 0;
  std::uint32_t open_error = 0;
  std::uint32_t lost_on_stop = 0;
  std::vector<std::vector<std::uint8_t>> events;
  std::atomic<int> starts{0}, stops_by_name{0};
  std::atomic<bool> stopped{false};

  std::uint32_t start_trace(std::uint64_t& session, std::u16string_view, std::span<std::uint8_t>) override {
    const std::uint32_t r =
        static_cast<std::size_t>(starts) < start_results.size() ? start_results[static_cast<std::size_t>(starts)] : 0;
    ++starts;
    if (r == 0) session = 5;
    return r;
  }
  std::uint32_t control_trace(std::uint64_t session, std::u16string_view, std::span<std::uint8_t> props,
                              std::uint32_t code) override {
    if (session == 0) {
      ++stops_by_name;
      return 0;
    }
    if (code == platform::kEventTraceControlStop) {
      platform::write_le_u32(props, platform::trace_properties::kEventsLost, lost_on_stop);
      set([&] { stopped = true; });
      return stop_result;
    }
    return 0;
  }
  std::uint32_t enable_trace_ex2(std::uint64_t, const platform::Guid&, std::uint32_t, std::uint8_t, std::uint64_t,
                                 std::uint64_t, std::uint32_t) override {
    return 0;
  }
  std::uint64_t open_trace(platform::TraceLogFile& log_file, std::uint32_t& last_error) override {
    if (open_error != 0) {
      last_error = open_error;
      return platform::kInvalidProcessTraceHandle;
    }
    log_file_ = &log_file;
    return 9;
  }
  std::uint32_t process_trace(std::uint64_t) override {
    for (const auto& e : events) {
      platform::EventRecord r;
      r.provider_id = platform::kKernelProcessProvider;
      r.id = 1;
      r.version = 3;
      r.user_data = e;
      r.user_context = log_file_->context;
      log_file_->event_record_callback(&r);
    }
    // One buffer delivered; then the consumer waits, as a real one does, until its session is
    // stopped or its trace closed.
    if (log_file_->buffer_callback(log_file_) == 0) return platform::win::kCancelled;
    std::unique_lock lock(mu_);
    consuming_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped || closed_; });
    return 0;
  }
  std::uint32_t close_trace(std::uint64_t) override {
    set([&] { closed_ = true; });
    return 0;
  }

  // Waits until the consumer runs or the session's caller has returned (`returned` is set by the
  // test once it has); true when the consumer runs.
  bool wait_until_consuming_or(const std::atomic<bool>& returned) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return consuming_ || returned; });
    return consuming_;
  }
  template <typename F>
  void set(F change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    changed_.notify_all();
  }

 private:
  platform::TraceLogFile* log_file_ = nullptr;
  std::mutex mu_;
  std::condition_variable changed_;
  bool consuming_ = false;  // guarded by mu_
  bool closed_ = false;     // guarded by mu_
};

const std::u16string kName = platform::utf8_to_utf16(kProcessSessionName);
const EtwDurations kFast{std::chrono::milliseconds(5), std::chrono::milliseconds(1)};

TEST(EtwSession, DeliversEventsUntilShutdown) {
  ScriptedTracing tracing;
  tracing.events = {start_event("C:\\Games\\quake3.exe")};
  auto [tx, rx] = runtime::make_channel<ProcessNotification>(8);
  runtime::CancellationToken token;
  auto shared = std::make_shared<EtwSessionShared>();
  std::optional<EtwError> outcome;
  std::thread runner([&] { outcome = start_process_etw_session(tracing, tx, token, shared, kName, kFast); });
  std::optional<ProcessNotification> got = recv_within(rx, std::chrono::seconds(2));
  token.cancel();
  runner.join();
  EXPECT_FALSE(outcome) << outcome->text();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<ProcessEvent>(*got).image_name, "quake3.exe");
  EXPECT_TRUE(shared->events_seen);
  EXPECT_TRUE(tracing.stopped);
}

TEST(EtwSession, RecoversAStaleSessionAndFallsBackOnRefusedFlush) {
  ScriptedTracing tracing;
  tracing.start_results = {183, 87};
  auto [tx, rx] = runtime::make_channel<ProcessNotification>(8);
  runtime::CancellationToken token;
  std::optional<EtwError> outcome;
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    outcome = start_process_etw_session(tracing, tx, token, std::make_shared<EtwSessionShared>(), kName, kFast);
    tracing.set([&] { returned = true; });
  });
  EXPECT_TRUE(tracing.wait_until_consuming_or(returned));
  token.cancel();
  runner.join();
  EXPECT_FALSE(outcome);
  EXPECT_EQ(tracing.starts, 3);
  EXPECT_EQ(tracing.stops_by_name, 1);
}

TEST(EtwSession, FailuresComeBackAsOneOutcome) {
  auto run = [](ScriptedTracing& tracing, bool cancel_after = true) {
    auto [tx, rx] = runtime::make_channel<ProcessNotification>(8);
    runtime::CancellationToken token;
    std::optional<EtwError> outcome;
    std::atomic<bool> returned{false};
    std::thread runner([&] {
      outcome = start_process_etw_session(tracing, tx, token, std::make_shared<EtwSessionShared>(), kName, kFast);
      tracing.set([&] { returned = true; });
    });
    (void)tracing.wait_until_consuming_or(returned);
    if (cancel_after) token.cancel();
    runner.join();
    return outcome;
  };
  ScriptedTracing refused;
  refused.start_results = {5};
  EXPECT_EQ(run(refused)->text(), "ETW StartTraceW failed: Access is denied. (0x80070005)");
  ScriptedTracing unopened;
  unopened.open_error = 4201;
  auto opened = run(unopened);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->operation, "OpenTraceW");
  EXPECT_TRUE(unopened.stopped);
  ScriptedTracing lossy;
  lossy.lost_on_stop = 1;
  EXPECT_EQ(run(lossy)->text(), "ETW lost 1 events and 0 buffers");
  EXPECT_EQ(start_process_etw_session(lossy, runtime::make_channel<ProcessNotification>(1).first,
                                      runtime::CancellationToken{}, std::make_shared<EtwSessionShared>(),
                                      std::u16string(256, u'x'), kFast)
                ->text(),
            "invalid ETW session name");
  runtime::CancellationToken cancelled;
  cancelled.cancel();
  ScriptedTracing untouched;
  EXPECT_FALSE(start_process_etw_session(untouched, runtime::make_channel<ProcessNotification>(1).first, cancelled,
                                         std::make_shared<EtwSessionShared>(), kName, kFast));
  EXPECT_EQ(untouched.starts, 0);
}

TEST(NotificationWorker, BacksOffAfterFailures) {
  const NotificationBackoff b;
  const std::int64_t want[] = {100, 100, 200, 400, 800, 1600, 3200, 5000, 5000};
  for (std::uint32_t n = 0; n < 9; ++n) EXPECT_EQ(notification_backoff_delay(n, b).count(), want[n]) << n;
  EXPECT_EQ(notification_backoff_delay(0xFFFFFFFFu, b).count(), 5000);
}

}  // namespace
}  // namespace vexa::service::process_monitor
