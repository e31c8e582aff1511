/*
 * Checks on fixed inputs how the contract's values cross into text and back. One group parses and
 * prints 128-bit masks in hexadecimal, another compares whole JSON outputs character by character,
 * so key order and explicit nulls count as part of the format. The last one reads a nested
 * catalogue and looks at what absent keys turn into. Each test stands alone and builds its own
 * writer, whose text is moved out once at the end.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "src/contract/core_director_records.h"
#include "src/contract/cpu_profiles.h"

namespace vexa::app::contract {
namespace {

// Complementing a zero of the full width sets all 128 bits, for which C++ has no plain integer
// literal.
constexpr codec::u128 kAllOnes = ~codec::u128{0};

TEST(HexMask, ParsesOnlyPlainHexadecimalThatFits128BitsAndIsNotZero) {
  struct Case {
    std::string_view text;
    std::optional<codec::u128> want;
  };
  // Both strings have 33 digits, so length alone cannot decide. A leading zero adds no bits and
  // the value still fits, while 1 followed by 32 zeros is 2^128, one more than `kAllOnes`. They
  // are named variables because the table holds only views of them.
  const std::string all_f_with_leading_zero = "0" + std::string(32, 'F');
  const std::string one_digit_too_many = "1" + std::string(32, '0');
  const Case cases[] = {
      {"AAA0", 0xAAA0},
      {"aaa0", 0xAAA0},
      {"+18F8", 0x18F8},
      {all_f_with_leading_zero, kAllOnes},
      {one_digit_too_many, std::nullopt},
      {"0x5550", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"5g", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hex_mask(c.text), c.want);
  }
}

TEST(HexMask, IsWrittenInLowerCaseWithoutLeadingZeros) {
  EXPECT_EQ(mask_hex_text(0x5550), "5550");
  EXPECT_EQ(mask_hex_text(0xAAA0), "aaa0");
  EXPECT_EQ(mask_hex_text(0), "0");
  EXPECT_EQ(mask_hex_text(kAllOnes), std::string(32, 'f'));
  // Bit 100 opens hex digit 25 counted from zero, so the text has 26 digits: a 1, 24 zeros and the
  // 1 of bit 0.
  EXPECT_EQ(mask_hex_text((codec::u128{1} << 100) | 1), "1" + std::string(24, '0') + "1");
}

TEST(RecommendedMasks, CountsTheThreadsOfAll128Bits) {
  json::Writer w;
  // 0xAAA0 has three digits A with two bits each, hence 6 threads. The second mask fails the count
  // if only the low 64 bits are looked at.
  write_recommended_masks(w, {{MaskKind::CpuSet, 0xAAA0, std::nullopt, "six", true},
                              {MaskKind::Affinity, kAllOnes, "all", std::nullopt, false}});
  EXPECT_EQ(std::move(w).take(),
            R"({"masks":[{"maskKind":"cpu_set","mask":"aaa0","label":null,"description":"six","isDefault":true,)"
            R"("threadCount":6},{"maskKind":"affinity","mask":"ffffffffffffffffffffffffffffffff","label":"all",)"
            R"("description":null,"isDefault":false,"threadCount":128}]})");
}

TEST(GameBoostStatus, AGameWithoutProfileOrWarningWritesEveryKeyNull) {
  GameBoostStatus game;
  game.game_id = "game.exe";
  game.game_name = "Game";
  json::Writer w;
  write_core_director_update(w, {game});
  EXPECT_EQ(std::move(w).take(),
            R"({"games":[{"gameId":"game.exe","gameName":"Game","isBoosted":false,"appliedProfileId":null,)"
            R"("profileSource":null,"maskKind":null,"mask":null,"warning":null,"warningMessageId":null,)"
            R"("warningInterpolationValues":null,"warningSeverity":null,"warningKind":null,"childProcesses":[]}]})");
  json::Writer empty;
  write_core_director_update(empty, {});
  EXPECT_EQ(std::move(empty).take(), R"({"games":[]})");
}

TEST(GameBoostStatus, InterpolationValuesKeepTheirOrder) {
  GameBoostStatus game;
  // "z" stands before "a" so that a writer sorting its keys would fail here.
  game.warning_interpolation_values = std::vector<std::pair<std::string, std::string>>{{"z", "1"}, {"a", "2"}};
  json::Writer w;
  write_game_boost_status(w, game);
  EXPECT_NE(std::move(w).take().find(R"("warningInterpolationValues":{"z":"1","a":"2"})"), std::string::npos);
}

TEST(GameProfile, ReadsTheCataloguesNestingAndItsDefaults) {
  // The unknown key "later" must not make the read fail, and the second option is an empty object
  // to show the defaults.
  auto text = json::parse(R"({"version":1,"profiles":{"blackdesert64":{"id":"vexa-recommended",
      "display_name":"VEXA Recommended","later":[1],"rules":[{"mask_kind":"cpu_set",
      "match":{"manufacturer":"amd","cores_min":8,"cores_max":8,"threads_min":16,"threads_max":16},
      "options":[{"label":"Default","strategies":[{"hex":"5550"}],"description":"d"},{}]}]}}})");
  ASSERT_TRUE(text.has_value());
  auto catalog = read_recommended_profile_catalog(*text);
  ASSERT_TRUE(catalog.has_value()) << catalog.error().text;
  ASSERT_EQ(catalog->profiles.size(), 1u);
  const auto& rule = catalog->profiles.at("blackdesert64").rules.at(0);
  EXPECT_EQ(rule.match.cores_min, 8u);
  EXPECT_EQ(rule.match.cpu_name_contains, std::nullopt);
  ASSERT_EQ(rule.options.size(), 2u);
  EXPECT_EQ(rule.options[0].strategies, std::vector<Strategy>{HexStrategy{"5550"}});
  EXPECT_EQ(rule.options[1], MaskOption{});
}

}  // namespace
}  // namespace vexa::app::contract
