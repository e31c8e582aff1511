#include "libs/system/system_details.h"

#include "libs/runtime/debug_text.h"

#include <gtest/gtest.h>

#include "libs/system/scrambled_texts.h"

namespace vexa::system {
namespace {

TEST(SystemDetails, ProductNameBecomesWindows11OnLaterBuilds) {
  struct Case {
    std::string_view product;
    std::string_view build;
    std::string_view want;
  };
  const Case cases[] = {
      {"Windows 10 Pro", "22631", "Windows 11 Pro"},
      {"Windows 10 Pro", "22000", "Windows 10 Pro"},
      {"Windows 10 Pro", "19045", "Windows 10 Pro"},
      {"Windows 10 Pro", "", "Windows 10 Pro"},
      {"Windows 10 Pro", "abc", "Windows 10 Pro"},
      {"Windows 10 Pro", "-22631", "Windows 10 Pro"},
      {"Windows 10 Pro", "4294967296", "Windows 10 Pro"},
      {"Windows 10 Pro", "+22631", "Windows 11 Pro"},
      {"Windows 10", "22631", "Windows 10"},
      {"Windows 10 Home / Windows 10 Pro", "22631", "Windows 11 Home / Windows 11 Pro"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_product_name(std::string(c.product), c.build), c.want) << c.build;
}

TEST(SystemDetails, MicrocodeIsTheFirstNonZeroByte) {
  EXPECT_EQ(microcode_from_update_revision({0, 0, 0, 0, 0x2B, 0x01, 0, 0}), "0x2B");
  EXPECT_EQ(microcode_from_update_revision({0x0A, 0x12, 0x20, 0x0A, 0, 0, 0, 0}), "0x0A");
  EXPECT_EQ(microcode_from_update_revision(std::vector<std::uint8_t>(8, 0)), std::nullopt);
  EXPECT_EQ(microcode_from_update_revision({}), std::nullopt);
}

TEST(SystemDetails, EventBoundIsThirtyDaysBackInUtc) {
  const auto now =
      std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{12} + std::chrono::milliseconds{250};
  EXPECT_EQ(event_time_bound(now), "20240401120000.000000+000");
}

TEST(SystemDetails, ErrorDebugTexts) {
  SystemDetailsError sections{SystemDetailsError::Kind::Sections,
                              {},
                              {{WmiQueryKind::Drivers, WmiError::call({0x80041010})},
                               {WmiQueryKind::Crashes, WmiError::row("missing field `EventCode`")}}};
  EXPECT_EQ(debug::debug_string(sections),
            "Sections([SectionFailure { section: Drivers, status: Call(HRESULT(0x80041010)) }, "
            "SectionFailure { section: Crashes, status: Row(\"missing field `EventCode`\") }])");
  EXPECT_EQ(debug::debug_string(SystemDetailsError{SystemDetailsError::Kind::Send, {}, {}}), "Send");
}

TEST(ScrambledTexts, UnscrambleWalksTheTableFromEntryTwo) {
  constexpr auto two = scramble(kInventoryScrambleKey, "ab");
  EXPECT_EQ(two.bytes[0], 'a' ^ kInventoryScrambleKey.first);
  EXPECT_EQ(two.bytes[1], 'b' ^ kInventoryScrambleKey.table[2]);
  EXPECT_EQ(scramble_table_index(31), 62u);
  EXPECT_EQ(scramble_table_index(32), 1u);
  EXPECT_EQ(scramble_table_index(63), 63u);
  EXPECT_EQ(scramble_table_index(64), 0u);
  EXPECT_EQ(scramble_table_index(65), 2u);
  EXPECT_EQ(unscramble_str(scrambled::kBiosKey), "HARDWARE\\DESCRIPTION\\System\\BIOS");
  EXPECT_EQ(unscramble_str(scrambled::kMemoryQuery).size(), 130u);
  EXPECT_EQ(unscramble_str(scrambled::kDriversQuery).size(), 85u);
  EXPECT_EQ(unscramble_str(scrambled::kCpuQuery).size(), 98u);
}

}  // namespace
}  // namespace vexa::system
