#include "src/frame_monitor/commands.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/json/reader.h"
#include "src/contract/process_records.h"

namespace vexa::app::frame_monitor {
namespace {

// `create_recording` reads its filter with the contract's reader.
TEST(FrameMonitorCommands, FiltersAreOneMemberObjects) {
  using contract::read_process_filter;
  EXPECT_EQ(read_process_filter(json::parse(R"({"Pid":4242})").value()).value(),
            ipc::ProcessFilter(ipc::filter::Pid{4242}));
  EXPECT_EQ(read_process_filter(json::parse(R"({"Name":"C:\\Games\\Quake3.EXE"})").value()).value(),
            ipc::ProcessFilter(ipc::filter::Name{"C:\\Games\\Quake3.EXE"}));
  for (const char* refused : {R"({})", R"({"Pid":1,"Name":"a"})", R"({"Pid":-1})", R"({"Pid":4294967296})",
                              R"({"Pid":"1"})", R"({"Name":3})", R"({"Exe":"a"})", R"(["Pid",1])", R"("Pid")"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(read_process_filter(json::parse(refused).value()).has_value());
  }
}

TEST(FrameMonitorCommands, SecondsBecomeCounterTicksWithSaturation) {
  EXPECT_EQ(seconds_to_ticks(30.0f, 10'000'000), 300'000'000u);
  EXPECT_EQ(seconds_to_ticks(0.0f, 10'000'000), 0u);
  EXPECT_EQ(seconds_to_ticks(-2.0f, 10'000'000), 0u);
  EXPECT_EQ(seconds_to_ticks(std::numeric_limits<float>::quiet_NaN(), 10'000'000), 0u);
  EXPECT_EQ(seconds_to_ticks(3e30f, 10'000'000), std::numeric_limits<std::uint64_t>::max());
}

TEST(FrameMonitorCommands, TitlesAreTrimmedAndRefusedForControlCharactersOrLength) {
  const std::string two_hundred(200, 'x');
  EXPECT_EQ(check_recording_title("  " + two_hundred + "\t ").value(), two_hundred);
  EXPECT_EQ(check_recording_title("").value(), "");
  EXPECT_EQ(check_recording_title("Ünïcode ✓").value(), "Ünïcode ✓");
  for (const std::string& refused :
       {two_hundred + "y", std::string("two\twords"), std::string("next\xC2\x85line"), std::string("del\x7F")}) {
    EXPECT_EQ(check_recording_title(refused).error(), "invalid_title");
  }
}

TEST(FrameMonitorCommands, TheBundledIconIsAWebpDataUrl) {
  const std::string icon = bundled_minecraft_icon();
  ASSERT_TRUE(icon.starts_with("data:image/webp;base64,UklGR"));  // "RIFF"
  EXPECT_EQ((icon.size() - std::string_view("data:image/webp;base64,").size()) % 4, 0u);
}

}  // namespace
}  // namespace vexa::app::frame_monitor
