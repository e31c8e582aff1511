#include "notifier/state.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "notifier/tests/log_capture.h"
#include "notifier/tests/notifier_fixture.h"

namespace vexa::notifier {
namespace {

using testing::bytes_of;
using testing::snooze_bytes;

constexpr std::uint64_t kNow = 1'700'000'000;

TEST(SnoozeFile, EncodesTimestampThenCooldownLittleEndian) {
  struct Case {
    SnoozeState state;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {{0, 1}, bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
      {{0x0102030405060708, 86400},
       bytes_of({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x80, 0x51, 0x01, 0, 0, 0, 0, 0})},
      {{1'700'000'000, 259200}, bytes_of({0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0, 0x80, 0xF4, 0x03, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.timestamp);
    const auto encoded = encode_snooze_state(c.state);
    EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), c.bytes);
    EXPECT_EQ(decode_snooze_state(c.bytes), c.state);
  }
}

TEST(SnoozeFile, DecodingNamesTheFieldThatWasCutShort) {
  struct Case {
    std::size_t size;
    std::expected<SnoozeState, SnoozeField> want;
  };
  const Case cases[] = {
      {0, std::unexpected(SnoozeField::Timestamp)},
      {7, std::unexpected(SnoozeField::Timestamp)},
      {8, std::unexpected(SnoozeField::Cooldown)},
      {15, std::unexpected(SnoozeField::Cooldown)},
      {16, SnoozeState{0x0706050403020100, 0x0F0E0D0C0B0A0908}},
      {20, SnoozeState{0x0706050403020100, 0x0F0E0D0C0B0A0908}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(decode_snooze_state(bytes), c.want);
  }
}

TEST(SnoozeFile, CooldownEndsWhenElapsedTimeReachesIt) {
  struct Case {
    std::string_view name;
    std::optional<SnoozeState> state;
    bool want;
  };
  const Case cases[] = {
      {"no_state", std::nullopt, false},
      {"elapsed_equals_cooldown", SnoozeState{kNow - 86400, 86400}, false},
      {"one_second_left", SnoozeState{kNow - 86399, 86400}, true},
      {"just_started", SnoozeState{kNow, 86400}, true},
      {"start_ahead_of_now", SnoozeState{kNow + 100, 1}, true},
      {"long_over", SnoozeState{0, 2592000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(in_cooldown(c.state, kNow), c.want);
  }
}

TEST(SilenceFile, OnlyAFirstByteOfOneSilences) {
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> contents;
    bool want;
  };
  const Case cases[] = {
      {"byte_one", bytes_of({1}), true},
      {"byte_one_then_more", bytes_of({1, 0, 7}), true},
      {"digit_one", bytes_of({'1'}), false},
      {"zero", bytes_of({0, 1}), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(silence_flag_from(c.contents), c.want);
  }
}

class SnoozeStateFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.files().create_directories(root_.state_folder()).has_value()); }

  testing::NotifierRoot root_;
};

TEST_F(SnoozeStateFiles, MissingFileIsNoCooldownAndIsNotCreated) {
  testing::LogCapture log(root_.root() / "test.log");
  EXPECT_EQ(read_snooze_state(root_.files(), root_.state_folder(), kNow), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(root_.host_file("snooze.u")));
  EXPECT_EQ(log.text(), "");
}

TEST_F(SnoozeStateFiles, ReadingRepairsDamagedFiles) {
  const std::string path = root_.state_folder().join("snooze.u").text();
  struct Case {
    std::string_view name;
    std::string contents;
    SnoozeState want;
    std::string file_after;  // empty: unchanged
    std::string log;         // the part of the log line after the level
  };
  const std::string valid = snooze_bytes(kNow - 10, 86400);
  const Case cases[] = {
      {"valid", valid, {kNow - 10, 86400}, "", ""},
      {"extra_bytes_ignored", valid + "abcd", {kNow - 10, 86400}, "", ""},
      {"longest_cooldown", snooze_bytes(kNow, 2592000), {kNow, 2592000}, "", ""},
      {"skew_at_limit", snooze_bytes(kNow + 300, 600), {kNow + 300, 600}, "", ""},
      {"empty",
       "",
       {kNow, 86400},
       snooze_bytes(kNow, 86400),
       "ERROR [vexa_update_check::state] failed to read snooze timestamp from " + path +
           ": failed to fill whole buffer, resetting"},
      {"fifteen_bytes",
       valid.substr(0, 15),
       {kNow, 86400},
       snooze_bytes(kNow, 86400),
       "ERROR [vexa_update_check::state] failed to read snooze cooldown from " + path +
           ": failed to fill whole buffer, resetting"},
      {"cooldown_zero",
       snooze_bytes(kNow - 10, 0),
       {kNow, 86400},
       snooze_bytes(kNow, 86400),
       "WARN [vexa_update_check::state] invalid cooldown 0s in snooze file " + path + ", resetting"},
      {"cooldown_over_30_days",
       snooze_bytes(kNow - 10, 2592001),
       {kNow, 86400},
       snooze_bytes(kNow, 86400),
       "WARN [vexa_update_check::state] invalid cooldown 2592001s in snooze file " + path + ", resetting"},
      {"start_too_far_ahead",
       snooze_bytes(kNow + 301, 600),
       {kNow, 600},
       snooze_bytes(kNow, 600),
       "WARN [vexa_update_check::state] snooze timestamp 1700000301 is in the future relative to now "
       "1700000000, clamping"},
      {"start_at_end_of_range",
       snooze_bytes(UINT64_MAX, 600),
       {kNow, 600},
       snooze_bytes(kNow, 600),
       "WARN [vexa_update_check::state] snooze timestamp 18446744073709551615 is in the future relative to "
       "now 1700000000, clamping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_host_file(root_.host_file("snooze.u"), c.contents);
    testing::LogCapture log(root_.root() / "test.log");

    EXPECT_EQ(read_snooze_state(root_.files(), root_.state_folder(), kNow), c.want);
    EXPECT_EQ(root_.snooze(), c.file_after.empty() ? c.contents : c.file_after);
    const std::string text = log.text();
    if (c.log.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find("] " + c.log + "\n"), std::string::npos) << text;
    }
  }
}

TEST_F(SnoozeStateFiles, UnreadableFileIsLoggedResetAndCountsAsCooldown) {
  testing::write_host_file(root_.host_file("snooze.u"), snooze_bytes(kNow - 10, 5));
  platform::host::FaultTable(root_.root()).set("file", "read", platform::win::kAccessDenied, 1);
  testing::LogCapture log(root_.root() / "test.log");

  EXPECT_EQ(read_snooze_state(root_.files(), root_.state_folder(), kNow), (SnoozeState{kNow, 86400}));
  EXPECT_EQ(root_.snooze(), snooze_bytes(kNow, 86400));
  EXPECT_NE(log.text().find("ERROR [vexa_update_check::state] failed to open snooze file " +
                            root_.state_folder().join("snooze.u").text() + ": Access is denied. (os error 5)\n"),
            std::string::npos);
}

TEST_F(SnoozeStateFiles, FailedResetIsLoggedAndStillGivesAFreshCooldown) {
  testing::write_host_file(root_.host_file("snooze.u"), "");
  platform::host::FaultTable(root_.root()).set("file", "replace", platform::win::kAccessDenied);
  testing::LogCapture log(root_.root() / "test.log");

  EXPECT_EQ(read_snooze_state(root_.files(), root_.state_folder(), kNow), (SnoozeState{kNow, 86400}));
  EXPECT_EQ(root_.snooze(), "");
  EXPECT_NE(log.text().find("ERROR [vexa_update_check::state] failed to reset snooze file " +
                            root_.state_folder().join("snooze.u").text() + ": Access is denied. (os error 5)\n"),
            std::string::npos);
}

TEST_F(SnoozeStateFiles, WriteRefusesCooldownsOutOfRangeWithoutTouchingFiles) {
  for (const std::uint64_t cooldown : {std::uint64_t{0}, std::uint64_t{2592001}}) {
    SCOPED_TRACE(cooldown);
    auto written = write_snooze_state(root_.files(), root_.state_folder(), SnoozeState{kNow, cooldown});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, StateErrorKind::InvalidInput);
    EXPECT_EQ(written.error().text, "invalid cooldown: " + std::to_string(cooldown));
    EXPECT_TRUE(std::filesystem::is_empty(root_.state_host()));
  }
}

std::vector<std::string> file_names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SnoozeStateFiles, WriteReplacesTheFileWholeAndAFailedWriteKeepsTheOld) {
  ASSERT_TRUE(write_snooze_state(root_.files(), root_.state_folder(), SnoozeState{kNow, 86400}).has_value());
  EXPECT_EQ(root_.snooze(), snooze_bytes(kNow, 86400));
  EXPECT_EQ(file_names_in(root_.state_host()), std::vector<std::string>{"snooze.u"});

  platform::host::FaultTable(root_.root()).set("file", "replace", platform::win::kDiskFull, 1);
  auto failed = write_snooze_state(root_.files(), root_.state_folder(), SnoozeState{kNow + 9, 259200});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StateErrorKind::Io);
  EXPECT_EQ(failed.error().text, "There is not enough space on the disk. (os error 112)");
  EXPECT_EQ(root_.snooze(), snooze_bytes(kNow, 86400));
}

TEST_F(SnoozeStateFiles, WriteTakesOverASnoozeTmpLeftByAnInterruptedWrite) {
  testing::write_host_file(root_.host_file("snooze.u"), snooze_bytes(kNow - 50, 86400));
  // Longer than the 16 bytes that follow, so a write that did not truncate would show.
  testing::write_host_file(root_.host_file("snooze.tmp"), "partial write of an earlier run");
  EXPECT_EQ(read_snooze_state(root_.files(), root_.state_folder(), kNow), (SnoozeState{kNow - 50, 86400}))
      << "reads ignore the leftover";

  ASSERT_TRUE(write_snooze_state(root_.files(), root_.state_folder(), SnoozeState{kNow + 5, 259200}).has_value());
  EXPECT_EQ(root_.snooze(), snooze_bytes(kNow + 5, 259200));
  EXPECT_EQ(file_names_in(root_.state_host()), std::vector<std::string>{"snooze.u"});
}

TEST_F(SnoozeStateFiles, WriteCutShortLeavesSnoozeUAsItWasAndNoSnoozeTmp) {
  const platform::host::FaultTable faults(root_.root());
  struct Case {
    std::string_view name;
    std::string_view fault_op;
    std::uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {"write refused", "replace_write", platform::win::kDiskFull,
       "There is not enough space on the disk. (os error 112)"},
      {"rename refused", "replace_rename", platform::win::kAccessDenied, "Access is denied. (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_host_file(root_.host_file("snooze.u"), snooze_bytes(kNow - 50, 86400));
    testing::write_host_file(root_.host_file("snooze.tmp"), "partial write of an earlier run");
    faults.set("file", c.fault_op, c.code, 1);

    auto failed = write_snooze_state(root_.files(), root_.state_folder(), SnoozeState{kNow, 259200});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, StateErrorKind::Io);
    EXPECT_EQ(failed.error().text, c.text);
    EXPECT_EQ(root_.snooze(), snooze_bytes(kNow - 50, 86400));
    EXPECT_EQ(file_names_in(root_.state_host()), std::vector<std::string>{"snooze.u"});
  }
}

TEST_F(SnoozeStateFiles, SilenceFlagReadsOnlyTheFirstByteAndMissingIsNotSilenced) {
  EXPECT_FALSE(read_silence_flag(root_.files(), root_.state_folder()));
  testing::write_host_file(root_.host_file("silence.u"), std::string(1, '\x01'));
  EXPECT_TRUE(read_silence_flag(root_.files(), root_.state_folder()));
  testing::write_host_file(root_.host_file("silence.u"), "1");
  EXPECT_FALSE(read_silence_flag(root_.files(), root_.state_folder()));
}

}  // namespace
}  // namespace vexa::notifier
