/*
 * Drives the frame presents source through named sessions that belong to the root path, so that
 * several HostFramePresents objects on one root act like separate programs on one machine. A
 * consumer starts a session, records then come in by push calls or as text lines over the
 * session's feed socket, and the consumer takes them out of its queues. A session has to be
 * running before records are pushed, and process_trace returns once that session is stopped.
 */
#include "libs/platform/host/host_frame_presents.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/host/unix_socket_address.h"
#include "libs/platform/process_events.h"
#include "libs/platform/win_error.h"

namespace vexa::platform::host {
namespace {

constexpr std::u16string_view kName = u"VexaFrameMonitor";

// The timing numbers all differ, so two fields swapped on the way through a feed line would show
// up as unequal.
PresentEvent sample_present() {
  PresentEvent p;
  p.process_id = 77;
  p.swap_chain = 0x1234;
  p.timing = {100, 2, 3, 4, 5, 6};
  p.second_timing = {7, 8, 9, 10, 11, 12};
  p.app_sim_start_qpc = 13;
  p.latency_sim_start_qpc = 14;
  p.latency_input_qpc = 15;
  p.input_qpc = 16;
  p.flip_delay = 17;
  p.final_state = kPresentDisplayed;
  p.is_lost = true;
  p.displayed = {{0, 200}, {3, 300}};
  return p;
}

TEST(HostFramePresents, FeedLinesCarryEveryValue) {
  const PresentEvent p = sample_present();
  auto back = parse_feed_line(present_feed_line(p));
  ASSERT_TRUE(back && back->present);
  EXPECT_EQ(back->present->timing, p.timing);
  EXPECT_EQ(back->present->second_timing, p.second_timing);
  EXPECT_EQ(back->present->displayed, p.displayed);
  EXPECT_EQ(back->present->flip_delay, 17u);
  EXPECT_EQ(back->present->latency_input_qpc, 15u);
  EXPECT_TRUE(back->present->is_lost);
  const ProcessEvent e{u"Game.exe", 42, 77, true};
  auto process = parse_feed_line(process_feed_line(e));
  ASSERT_TRUE(process && process->process);
  EXPECT_EQ(*process->process, e);
  // In order: nothing at all, JSON cut short, JSON that is no object, an unknown type, and a known
  // type whose pid is text. Each must give an empty result.
  for (std::string_view bad : {"", "{", "[1]", R"({"type":"other"})", R"({"type":"present","pid":"x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_feed_line(bad));
  }
}

TEST(HostFramePresents, SessionNameInUseGives183UntilStoppedByName) {
  testing::TempRoot root;
  HostFramePresents kit(root.path());
  HostFramePresents other_process(root.path());  // stands for another program on the machine
  auto left_behind = other_process.make_consumer();
  ASSERT_EQ(left_behind->start_session(kName), 0u);
  auto consumer = kit.make_consumer();
  // The name is taken on the root as a whole, not in one object: the session was started through
  // other_process.
  EXPECT_EQ(consumer->start_session(kName), win::kAlreadyExists);
  // The consumer stops a session that it did not start, which frees the name for the start on the
  // next line.
  EXPECT_EQ(consumer->stop_session_by_name(kName), 0u);
  EXPECT_EQ(consumer->start_session(kName), 0u);
  // By now the name is running again for the other consumer. This one must still see its own
  // session as ended and return, not wait on the new one.
  EXPECT_EQ(left_behind->process_trace(), 0u) << "the stopped session's trace ends";
  EXPECT_EQ(consumer->stop_session_by_name(u"NoSuchSession"), kErrorWmiInstanceNotFound);
}

TEST(HostFramePresents, StopByNameFromElsewhereEndsProcessTrace) {
  testing::TempRoot root;
  HostFramePresents kit(root.path());
  auto consumer = kit.make_consumer();
  ASSERT_EQ(consumer->start_session(kName), 0u);
  // process_trace blocks until the stop, hence the thread. It does not matter whether the stop
  // comes before or after the trace begins, since both ways it returns 0.
  std::thread trace([&] { EXPECT_EQ(consumer->process_trace(), 0u); });
  HostFramePresents elsewhere(root.path());
  EXPECT_EQ(elsewhere.make_consumer()->stop_session_by_name(kName), 0u);
  trace.join();
}

TEST(HostFramePresents, RecordsArriveFromTheTestHandleAndTheFeedSocketInOrder) {
  testing::TempRoot root;
  HostFramePresents kit(root.path());
  // Without a session the record is refused and not kept for later, or three presents would arrive
  // below instead of two.
  EXPECT_EQ(kit.push_present(kName, sample_present()), kErrorWmiInstanceNotFound);
  auto consumer = kit.make_consumer();
  ASSERT_EQ(consumer->start_session(kName), 0u);
  ASSERT_EQ(kit.push_present(kName, sample_present()), 0u);
  ASSERT_EQ(kit.push_process_event(kName, ProcessEvent{u"a.exe", 1, 5, true}), 0u);

  UniqueFd holder;
  auto address = unix_socket_address(feed_socket_path(root.path(), kName), holder);
  ASSERT_TRUE(address);
  UniqueFd writer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(writer.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
  PresentEvent second = sample_present();
  second.process_id = 78;
  // The line in the middle is no record. It must be skipped without losing the process event that
  // follows it.
  const std::string lines = present_feed_line(second) + "not a record\n" + process_feed_line({u"b.exe", 2, 6, false});
  // Written in two parts that split a line: the reader joins them.
  ASSERT_EQ(::send(writer.get(), lines.data(), 10, 0), 10);
  ASSERT_EQ(::send(writer.get(), lines.data() + 10, lines.size() - 10, 0), static_cast<ssize_t>(lines.size() - 10));
  // Lets go of the writing end. What was already sent must still arrive.
  writer = UniqueFd();

  std::vector<std::shared_ptr<PresentEvent>> presents;
  std::vector<ProcessEvent> processes;
  // The socket is read in the background, so the test polls until both kinds have two records. The
  // deadline turns a lost record into a failed check instead of an endless loop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((presents.size() < 2 || processes.size() < 2) && std::chrono::steady_clock::now() < give_up) {
    for (auto& p : consumer->take_present_events()) presents.push_back(std::move(p));
    for (auto& e : consumer->take_process_events()) processes.push_back(std::move(e));
    std::this_thread::yield();
  }
  ASSERT_EQ(presents.size(), 2u);
  // 77 was pushed directly before the socket was connected, 78 came over the socket.
  EXPECT_EQ(presents[0]->process_id, 77u);
  EXPECT_EQ(presents[1]->process_id, 78u);
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(processes[1], (ProcessEvent{u"b.exe", 2, 6, false}));
}

TEST(HostFramePresents, RecordsBeyondTheQueueLimitAreCountedLost) {
  testing::TempRoot root;
  HostFramePresents kit(root.path());
  auto consumer = kit.make_consumer();
  ASSERT_EQ(consumer->start_session(kName), 0u);
  // The three pushes beyond the limit also return 0: a full queue shows in the lost count, not in
  // the status.
  for (std::size_t i = 0; i < kFeedQueueLimit + 3; ++i) ASSERT_EQ(kit.push_present(kName, sample_present()), 0u);
  EXPECT_EQ(kit.lost_records(kName), 3u);
  EXPECT_EQ(consumer->take_present_events().size(), kFeedQueueLimit);
  // Taking the events emptied the queue, so there is room for a new record.
  ASSERT_EQ(kit.push_present(kName, sample_present()), 0u);
  EXPECT_EQ(consumer->take_present_events().size(), 1u);
}

TEST(HostFramePresents, InjectedFaultsFailManifestLoadAndSessionStart) {
  testing::TempRoot root;
  HostFramePresents kit(root.path());
  const FaultTable faults(root.path());
  // Arms status 1168 for a single call, so the same manifest loads at the second try.
  faults.set("tdh", "load", 1168, 1);
  const std::uint8_t manifest[] = {1};
  EXPECT_EQ(kit.load_manifest(manifest), 1168u);
  EXPECT_EQ(kit.load_manifest(manifest), 0u);
  // Status 1 for two starts. The third succeeds on the same consumer, so a failed start neither
  // holds the name nor spoils the consumer.
  faults.set("etw", "start", 1, 2);
  auto consumer = kit.make_consumer();
  EXPECT_EQ(consumer->start_session(kName), 1u);
  EXPECT_EQ(consumer->start_session(kName), 1u);
  EXPECT_EQ(consumer->start_session(kName), 0u);
}

}  // namespace
}  // namespace vexa::platform::host
