#include "common/recording/recording_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/recording/recording_summary.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"

namespace vexa::recording {
namespace {

using diagnostics::IoErrorKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// A finished recording of pid 7, started 1, stopped 2, summary floats [0.0, 1e7], created at
// 1,700,000,000, and its file, field by field.
ipc::Recording small_recording() {
  ipc::Recording r;
  r.started = 1;
  r.stopped = 2;
  r.finished = true;
  r.process_filter = ipc::filter::Pid{7};
  r.summary_floats = {0.0f, 1e7f};
  r.timestamp = 1'700'000'000;
  return r;
}

Bytes small_recording_file() {
  Bytes b;
  auto put = [&](std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); };
  auto zeros = [&](std::size_t n) { b.insert(b.end(), n, 0); };
  put({1, 1, 0, 0, 0, 0, 0, 0, 0});                                   // started: Some(1)
  put({1, 2, 0, 0, 0, 0, 0, 0, 0});                                   // stopped: Some(2)
  put({0});                                                           // duration: None
  put({1});                                                           // finished
  put({0, 0, 0, 0, 7, 0, 0, 0});                                      // process_filter: Pid (u32 index 0), 7
  zeros(9 * 8);                                                       // cpu_start .. displayed_time: nine empty lists
  put({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x96, 0x18, 0x4B});  // summary_floats [0.0, 1e7]
  zeros(8 + 8 + 8);                           // click_to_photon_latency, hardware_sample_times, hardware_samples
  zeros(4);                                   // avg_ms_cpu_frame
  zeros(8);                                   // average_cpu_fps
  zeros(4 * 4);                               // avg_ms_gpu_time .. display_fps
  put({0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0});  // timestamp 1,700,000,000
  put({0});                                   // details_only
  zeros(8);                                   // away_ranges
  return b;
}

// A recording of `frames` frames that passes every check of a save made now.
ipc::Recording recording_with_frames(std::size_t frames) {
  ipc::Recording r = small_recording();
  const std::uint64_t now = qpc_now().counter;
  r.started = now - 1000;
  r.stopped = now - 10;
  for (std::size_t i = 0; i < frames; ++i) {
    r.cpu_start.push_back(*r.started + i);
    for (auto* list : {&r.cpu_busy, &r.cpu_wait, &r.gpu_latency, &r.gpu_busy, &r.video_busy, &r.gpu_wait,
                       &r.display_latency, &r.displayed_time, &r.click_to_photon_latency, &r.average_cpu_fps})
      list->push_back(static_cast<float>(i + 1));
  }
  r.hardware_sample_times = {*r.started + 5};
  r.hardware_samples = {ipc::HardwareSample{.cpu_load = 12.5f, .ram_load = 40.0f}};
  return r;
}

class RecordingFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(files_.create_directories(folder_)); }

  void put_file(std::string_view name, const Bytes& bytes) { ASSERT_TRUE(files_.write_file(folder_ / name, bytes)); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const auto entries = files_.list_directory(folder_);
    for (const auto& e : entries.value()) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  platform::host::testing::TempRoot root_;
  platform::host::HostFileSystem files_{root_.path()};
  const platform::WinPath folder_{"C:\\Users\\player\\AppData\\Local\\VexaDigital\\FrameMonitor"};
};

TEST_F(RecordingFileTest, SmallRecordingIsWrittenByteForByteAndLoadsBack) {
  const Bytes want = small_recording_file();
  ASSERT_EQ(want.size(), 185u);
  EXPECT_EQ(encode_recording_file(small_recording()), want);

  put_file(kId, want);
  auto loaded = load_recording_file(files_, folder_, kId, false);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, small_recording());
}

TEST_F(RecordingFileTest, AnyAcceptedIdFormOpensTheCanonicalFile) {
  put_file(kId, small_recording_file());
  for (std::string_view id : {"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}", "urn:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
                              " 6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b "}) {
    SCOPED_TRACE(id);
    auto loaded = load_recording_file(files_, folder_, id, false);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, small_recording());
  }
}

TEST_F(RecordingFileTest, RefusedFilesGiveTheirKindAndMessage) {
  Bytes trailing = small_recording_file();
  trailing.push_back(0);
  Bytes bad_filter = small_recording_file();
  bad_filter[20] = 2;  // ProcessFilter index 2
  Bytes reversed = small_recording_file();
  reversed[1] = 3;  // started 3 > stopped 2
  Bytes mismatched = small_recording_file();
  mismatched[28] = 1;  // one cpu_start entry and nothing else
  mismatched.insert(mismatched.begin() + 36, 8, 0);
  struct Case {
    std::string_view name;
    Bytes file;
    std::string_view id;
    IoErrorKind kind;
    std::string_view text;  // empty: any codec text
  };
  const Case cases[] = {
      {"one byte too many", trailing, kId, IoErrorKind::InvalidData, "recording file contains trailing bytes"},
      {"empty file", {}, kId, IoErrorKind::InvalidData, ""},
      {"unknown process filter", bad_filter, kId, IoErrorKind::InvalidData, ""},
      {"started after stopped", reversed, kId, IoErrorKind::InvalidData, "invalid recording timestamps"},
      {"lists of different lengths", mismatched, kId, IoErrorKind::InvalidData,
       "recording frame metrics have mismatched lengths"},
      {"id that names a path", small_recording_file(), "..\\6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
       IoErrorKind::InvalidInput, "invalid recording id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(kId, c.file);
    auto loaded = load_recording_file(files_, folder_, c.id, false);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(loaded.error().text(), c.text);
    } else {
      EXPECT_NE(loaded.error().text(), "recording file exceeds size limit");
      EXPECT_NE(loaded.error().text(), "recording file contains trailing bytes");
    }
  }
}

TEST_F(RecordingFileTest, SizeLimitIsCheckedBeforeDecoding) {
  const auto host = files_.native_path(folder_ / kId).value();
  for (std::uint64_t size : {kMaxRecordingFileBytes, kMaxRecordingFileBytes + 1}) {
    SCOPED_TRACE(size);
    { std::ofstream(host, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(host, size);  // zeros: an empty recording followed by zeros
    auto loaded = load_recording_file(files_, folder_, kId, false);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), size > kMaxRecordingFileBytes ? "recording file exceeds size limit"
                                                                   : "recording file contains trailing bytes");
  }
}

TEST_F(RecordingFileTest, MissingFileStaysNotFound) {
  auto loaded = load_recording_file(files_, folder_, kId, false);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(loaded.error().os_code, platform::win::kFileNotFound);
}

TEST_F(RecordingFileTest, LoadedRecordingIsFullUnlessDetailsAreAskedFor) {
  ipc::Recording stored = recording_with_frames(3);
  stored.details_only = true;
  stored.cpu_wait.clear();  // written before cpu_wait existed
  stored.away_ranges = {{*stored.started, *stored.started + 1}};
  put_file(kId, encode_recording_file(stored));

  auto full = load_recording_file(files_, folder_, kId, false);
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_FALSE(full->details_only);
  EXPECT_EQ(full->cpu_wait, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(full->cpu_start, stored.cpu_start);

  auto details = load_recording_file(files_, folder_, kId, true);
  ASSERT_TRUE(details) << details.error().text();
  EXPECT_EQ(*details, make_details_only(*full));
  EXPECT_TRUE(details->cpu_start.empty());
  EXPECT_TRUE(details->hardware_samples.empty());
  EXPECT_EQ(details->away_ranges, stored.away_ranges);
  EXPECT_EQ(details->timestamp, stored.timestamp);
}

TEST_F(RecordingFileTest, SaveWritesTheCanonicalFileAndLeavesNoTemporary) {
  const ipc::Recording r = recording_with_frames(5);
  ASSERT_TRUE(files_.remove_directory(folder_));  // the save creates it
  ASSERT_TRUE(save_recording_file(files_, r, folder_,
                                  {RecordingSaveMode::Kind::Save, "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}"}));
  EXPECT_EQ(names(), std::vector<std::string>{std::string(kId)});
  EXPECT_EQ(files_.read_file(folder_ / kId).value(), encode_recording_file(r));
  auto loaded = load_recording_file(files_, folder_, kId, false);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->cpu_busy, r.cpu_busy);
  EXPECT_EQ(loaded->hardware_samples, r.hardware_samples);
}

TEST_F(RecordingFileTest, FailedSaveLeavesTheOldFileAndNoTemporary) {
  const Bytes old = small_recording_file();
  const platform::host::FaultTable faults(root_.path());
  struct Case {
    std::string_view name;
    std::string_view fault_op;
    IoErrorKind kind;
    std::string_view text;  // empty: the system's text
  };
  const Case cases[] = {
      {"move refused", "replace_rename", IoErrorKind::Other, "failed to finalize recording write"},
      // A small recording fits the write buffer: its bytes reach the file when the buffer is flushed.
      {"flush refused", "replace_write", IoErrorKind::PermissionDenied, ""},
      {"temporary not created", "replace", IoErrorKind::PermissionDenied, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(kId, old);
    faults.set("file", c.fault_op, platform::win::kAccessDenied, 1);
    auto saved = save_recording_file(files_, recording_with_frames(2), folder_,
                                     {RecordingSaveMode::Kind::Save, std::string(kId)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(saved.error().text(), c.text);
    }
    EXPECT_EQ(files_.read_file(folder_ / kId).value(), old);
    EXPECT_EQ(names(), std::vector<std::string>{std::string(kId)});
  }
}

TEST_F(RecordingFileTest, SaveRefusesBeforeTouchingAnyFile) {
  const QpcReading now = qpc_now();
  ipc::Recording details = make_details_only(recording_with_frames(1));
  ipc::Recording future = recording_with_frames(1);
  future.stopped = now.counter + 1'000'000'000;
  ipc::Recording unstopped = recording_with_frames(0);
  unstopped.stopped.reset();
  ipc::Recording negative = recording_with_frames(1);
  negative.gpu_busy[0] = -1.0f;
  struct Case {
    std::string_view name;
    ipc::Recording recording;
    RecordingSaveMode::Kind kind;
    std::string id;
    IoErrorKind want_kind;
    std::string_view want_text;
  };
  const Case cases[] = {
      {"re-save of a details-only copy", details, RecordingSaveMode::Kind::Resave, std::string(kId),
       IoErrorKind::InvalidData, "cannot rename details-only recording"},
      {"stopped in the future", future, RecordingSaveMode::Kind::Save, std::string(kId), IoErrorKind::InvalidData,
       "invalid recording timestamps"},
      {"no stop", unstopped, RecordingSaveMode::Kind::Resave, std::string(kId), IoErrorKind::InvalidData,
       "invalid recording timestamps"},
      {"negative metric", negative, RecordingSaveMode::Kind::Save, std::string(kId), IoErrorKind::InvalidData,
       "recording frame metrics must be finite and non-negative"},
      {"bad id", recording_with_frames(1), RecordingSaveMode::Kind::Save, "a/b", IoErrorKind::InvalidInput,
       "invalid recording id"},
  };
  ASSERT_TRUE(files_.remove_directory(folder_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_recording_file(files_, c.recording, folder_, {c.kind, c.id});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, c.want_kind);
    EXPECT_EQ(saved.error().text(), c.want_text);
    EXPECT_FALSE(files_.exists(folder_)) << "nothing may be created";
  }
  // The details-only check guards re-saves only.
  EXPECT_TRUE(save_recording_file(files_, details, folder_, {RecordingSaveMode::Kind::Save, std::string(kId)}));
}

TEST_F(RecordingFileTest, RefusedTimestampsAreLoggedWithTheCanonicalId) {
  const auto log_path = root_.path() / "recording.log";
  log::init({.file = log_path});
  ipc::Recording unstopped = recording_with_frames(0);
  unstopped.stopped.reset();
  ASSERT_FALSE(save_recording_file(files_, unstopped, folder_,
                                   {RecordingSaveMode::Kind::Resave, "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}"}));
  Bytes reversed = small_recording_file();
  reversed[1] = 3;
  put_file(kId, reversed);
  ASSERT_FALSE(load_recording_file(files_, folder_, kId, false));
  ASSERT_TRUE(log::flush_sync());
  log::shutdown();
  std::ifstream in(log_path);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find(fmt::format("WARN [common::recording] refusing to re-save recording id={} due to invalid "
                                 "timestamps: recording stopped timestamp missing (started=Some({}), stopped=None)",
                                 kId, *unstopped.started)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(fmt::format("WARN [common::recording] recording id={} failed timestamp validation: recording "
                                 "started timestamp must be < stopped timestamp (started=Some(3), stopped=Some(2))",
                                 kId)),
            std::string::npos)
      << log;
}

TEST(NewRecording, NameFilterIsStoredAsItsProcessKeyAndEverythingElseStartsEmpty) {
  const ipc::Recording r = new_recording(ipc::filter::Name{"\"C:\\Games\\Sample\\Game.EXE\""}, -5, 600);
  EXPECT_EQ(r.process_filter, ipc::ProcessFilter(ipc::filter::Name{"game.exe"}));
  EXPECT_EQ(r.timestamp, -5);
  EXPECT_EQ(r.duration, 600u);
  ipc::Recording want;
  want.process_filter = r.process_filter;
  want.timestamp = -5;
  want.duration = 600;
  EXPECT_EQ(r, want);
  EXPECT_EQ(new_recording(ipc::filter::Pid{9}, 0, std::nullopt).process_filter,
            ipc::ProcessFilter(ipc::filter::Pid{9}));
}

}  // namespace
}  // namespace vexa::recording
