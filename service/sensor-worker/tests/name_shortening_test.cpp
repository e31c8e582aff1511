/*
 * Checks, mostly with tables of inputs and expected results, the text functions that turn hardware
 * names into short display names. Names that don't fit a known pattern give an absent result in
 * the CPU and GPU functions, while the motherboard, disk and adapter functions return text in
 * every case. The last tests cover the numbering of repeated names and the word similarity used to
 * match adapters.
 */
#include "service/sensor-worker/src/live/name_shortening.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexa::sensor_worker {
namespace {

struct ShortCase {
  std::string_view input;
  // Absent means that the function must find no short name, which is different from an empty one.
  std::optional<std::string_view> want;
};

void expect_cases(const std::function<std::optional<std::string>(std::string_view)>& fn,
                  std::initializer_list<ShortCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto got = fn(c.input);
    if (c.want) {
      // Protects the dereference on the next line. A fatal failure returns from this helper only,
      // so the remaining cases are skipped but the calling test goes on.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
}

// The marker must be followed by some text, and "Intel(R) Core(TM)" doesn't contain it in the
// plain form. Text before the marker is dropped; text after it is kept as it stands, even a
// trailing "(ES)".
TEST(NameShortening, IntelNamesKeepEverythingAfterTheMarker) {
  expect_cases(shorten_intel_cpu_name, {
                                           {"Intel Core i5-12400 (ES)", "i5-12400 (ES)"},
                                           {"Intel(R) Core(TM) i5-12400", std::nullopt},
                                           {"Intel Core ", std::nullopt},
                                           {"12th Gen Intel Core i9-12900K", "i9-12900K"},
                                       });
}

// The tier digit must directly follow "Ryzen", so "PRO" and "Threadripper" names are refused, and
// so is a three-digit model. A suffix split as "5800X 3D" is joined, and "7950XTX" is cut to the
// longest known suffix, "XT".
TEST(NameShortening, AmdNamesTakeTierModelAndSuffix) {
  expect_cases(shorten_amd_name, {
                                     {"AMD Ryzen 7 5800X3D 8-Core Processor", "Ryzen 7 5800X3D"},
                                     {"AMD Ryzen 5 5600X 6-Core Processor", "Ryzen 5 5600X"},
                                     {"AMD Ryzen 9 7940HS", "Ryzen 9 7940HS"},
                                     {"AMD Ryzen 7 5800X 3D", "Ryzen 7 5800X3D"},
                                     {"AMD Ryzen 5 3600", "Ryzen 5 3600"},
                                     {"AMD Ryzen 7 PRO 4750G", std::nullopt},
                                     {"AMD Ryzen Threadripper 3970X", std::nullopt},
                                     {"AMD Ryzen 5 360", std::nullopt},
                                     {"AMD Ryzen 9 7950XTX", "Ryzen 9 7950XT"},
                                 });
}

// Variants are matched as prefixes and not as whole words, so "Titan" gives "Ti". An unknown
// variant such as "GRE" is dropped and the model kept, while "RTX A4000" fails because no digits
// follow the series.
TEST(NameShortening, GpuNamesTakeTheModelAndItsVariant) {
  expect_cases(shorten_gpu_name, {
                                     {"GeForce RTX 4070 Ti SUPER", "RTX 4070 Ti SUPER"},
                                     {"GeForce RTX 4080 SUPER", "RTX 4080 SUPER"},
                                     {"GeForce GTX 1660 Ti", "GTX 1660 Ti"},
                                     {"GeForce RTX 3060 Laptop GPU", "RTX 3060"},
                                     {"GeForce RTX 4090 Titan", "RTX 4090 Ti"},
                                     {"RTX A4000", std::nullopt},
                                     {"AMD Radeon RX 7900 XTX", "Radeon RX 7900 XTX"},
                                     {"AMD Radeon RX 6800 XT", "Radeon RX 6800 XT"},
                                     {"Radeon RX 580 Series", "Radeon RX 580"},
                                     {"Radeon RX 7900 GRE", "Radeon RX 7900"},
                                     {"Radeon RX ", std::nullopt},
                                     {"Radeon RX 5700 X", "Radeon RX 5700 X"},
                                 });
}

TEST(NameShortening, MotherboardNameEndsBeforeTheFirstParenthesis) {
  EXPECT_EQ(shorten_motherboard_name("Board Z790 (chipset)"), "Board Z790");
  EXPECT_EQ(shorten_motherboard_name("Board Z790"), "Board Z790");
  // Nothing comes before the parenthesis, so the result is an empty string. Without a parenthesis,
  // as below, the name is returned unchanged with its outer spaces.
  EXPECT_EQ(shorten_motherboard_name("(x) Board"), "");
  EXPECT_EQ(shorten_motherboard_name(" Board "), " Board ");
}

TEST(NameShortening, DisplayBases) {
  EXPECT_EQ(disk_display_base("Vendor SSD 980 PRO 1TB"), "Vendor 980 PRO 1TB");
  // "SSD" at the very end stays, unlike one with more text after it. Among the adapter names
  // below, a repeated "Network: " prefix is removed completely.
  EXPECT_EQ(disk_display_base("Vendor SSD"), "Vendor SSD");
  EXPECT_EQ(adapter_display_base("Network: Network: LAN"), "LAN");
  EXPECT_EQ(adapter_display_base("LAN adapter"), "LAN adapter");
  EXPECT_EQ(adapter_display_base("Network: "), "");
}

// Each call adds the name it hands out to the list, so the next call sees it as taken.
TEST(NameShortening, UniqueDisplayNamesCountUp) {
  std::vector<std::string> given;
  EXPECT_EQ(unique_display_name("GPU", given), "GPU");
  EXPECT_EQ(unique_display_name("GPU", given), "GPU-1");
  EXPECT_EQ(unique_display_name("GPU", given), "GPU-2");
  EXPECT_EQ(given, (std::vector<std::string>{"GPU", "GPU-1", "GPU-2"}));

  std::vector<std::string> with_digit{"X1"};
  // When the taken name already ends in a digit, counting goes on from it: "X1" becomes "X1-2",
  // not "X1-1".
  EXPECT_EQ(unique_display_name("X1", with_digit), "X1-2");
}

TEST(NameShortening, AdapterSimilarityCountsSharedWords) {
  // Two words are shared, "ethernet" and "controller", out of four in the longer name: 2 / 4 =
  // 0.5.
  EXPECT_DOUBLE_EQ(adapter_name_similarity("Intel Ethernet Controller", "intel(r) ethernet controller i225-v"), 0.5);
  EXPECT_DOUBLE_EQ(adapter_name_similarity("", "anything"), 0.0);
  EXPECT_DOUBLE_EQ(adapter_name_similarity(" \t ", "anything"), 0.0);
  // Repeated words count once and case is ignored, also for letters outside ASCII as in the last
  // line. A name without words scores 0, so there is no division by zero.
  EXPECT_DOUBLE_EQ(adapter_name_similarity("LAN LAN lan", "lan"), 1.0);
  EXPECT_DOUBLE_EQ(adapter_name_similarity("ÄRGER Netz", "ärger netz"), 1.0);
}

TEST(NameShortening, MotherboardNameLosesTrailingUnicodeSpaceButNotAnOverlongForm) {
  EXPECT_EQ(shorten_motherboard_name("B650 GAMING\u3000\u00A0 (AM5)"), "B650 GAMING");
  // 0xC0 0xA0 would spell a space in an overlong form: it is malformed, so it stays.
  EXPECT_EQ(shorten_motherboard_name("B650\xC0\xA0(AM5)"), "B650\xC0\xA0");
}

}  // namespace
}  // namespace vexa::sensor_worker
