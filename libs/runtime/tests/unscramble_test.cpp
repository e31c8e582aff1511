#include "libs/runtime/unscramble.h"

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/runtime/panic.h"

namespace vexa {
namespace {

// A key whose table entry i is i, so a scrambled zero byte shows the entry it was combined with.
constexpr ScrambleKey identity_table_key() {
  ScrambleKey key{.first = 0xA5};
  for (std::size_t i = 0; i < key.table.size(); ++i) key.table[i] = static_cast<std::uint8_t>(i);
  return key;
}

constexpr ScrambleKey kKeyA = make_scramble_key(0x5eed'0001);
constexpr ScrambleKey kKeyB = make_scramble_key(0x5eed'0002);

TEST(Unscramble, TableWalkRunsEvenThenOddIndexesWithPeriod64) {
  constexpr auto key = identity_table_key();
  std::vector<std::uint8_t> bytes(130, 0);
  scramble_in_place(key, bytes);
  EXPECT_EQ(bytes[0], 0xA5);  // first byte: the first-byte key only
  std::vector<std::uint8_t> want;
  for (int i = 2; i <= 62; i += 2) want.push_back(static_cast<std::uint8_t>(i));
  for (int i = 1; i <= 63; i += 2) want.push_back(static_cast<std::uint8_t>(i));
  want.push_back(0);
  for (std::size_t position = 1; position < bytes.size(); ++position) {
    SCOPED_TRACE(position);
    EXPECT_EQ(bytes[position], want[(position - 1) % 64]);
  }
  // The edge positions named for the routine: 1 -> 2, 31 -> 62, 32 -> 1, 33 -> 3, 64 -> 0, 65 -> 2.
  EXPECT_EQ(scramble_table_index(1), 2u);
  EXPECT_EQ(scramble_table_index(31), 62u);
  EXPECT_EQ(scramble_table_index(32), 1u);
  EXPECT_EQ(scramble_table_index(33), 3u);
  EXPECT_EQ(scramble_table_index(63), 63u);
  EXPECT_EQ(scramble_table_index(64), 0u);
  EXPECT_EQ(scramble_table_index(65), 2u);
}

TEST(Unscramble, CompileTimeScrambledTextsRoundTrip) {
  static constexpr auto kOne = scramble(kKeyA, "V");
  static constexpr auto kFolder = scramble(kKeyA, "VexaDigital");
  static constexpr auto kUrl = scramble(kKeyA, "https://account-api.vexa.invalid/v1/init_vpn_connection");
  static constexpr auto kUtf8 = scramble(kKeyA, "caf\xc3\xa9 \xf0\x9f\x8e\xae");
  static_assert(kOne.bytes.size() == 1);
  static_assert(kFolder.bytes.size() == 11);
  EXPECT_EQ(unscramble_str(kKeyA, kOne), "V");
  EXPECT_EQ(unscramble_str(kKeyA, kFolder), "VexaDigital");
  EXPECT_EQ(unscramble_str(kKeyA, kUrl), "https://account-api.vexa.invalid/v1/init_vpn_connection");
  EXPECT_EQ(unscramble_str(kKeyA, kUtf8), "caf\xc3\xa9 \xf0\x9f\x8e\xae");
  // The stored form is not the text.
  EXPECT_NE(std::string(kFolder.bytes.begin(), kFolder.bytes.end()), "VexaDigital");
}

TEST(Unscramble, RoundTripsEveryLengthAroundTheTablePeriod) {
  for (std::size_t length : {1u, 2u, 31u, 32u, 33u, 34u, 63u, 64u, 65u, 66u, 130u}) {
    SCOPED_TRACE(length);
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + (i * 7) % 90);
    for (const auto& key : {kKeyA, kKeyB}) {
      std::vector<std::uint8_t> stored(text.begin(), text.end());
      scramble_in_place(key, stored);
      EXPECT_EQ(unscramble_str(key, stored), text);
    }
  }
}

TEST(Unscramble, EachUserHasItsOwnKey) {
  static constexpr auto kStored = scramble(kKeyA, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  EXPECT_EQ(unscramble_str(kKeyA, kStored), "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  EXPECT_NE(scramble(kKeyA, "same text").bytes, scramble(kKeyB, "same text").bytes);
  EXPECT_EQ(make_scramble_key(7).table, make_scramble_key(7).table);
}

TEST(Unscramble, TextThatIsNotUtf8AfterwardsIsAPanic) {
  const std::vector<std::uint8_t> stored{static_cast<std::uint8_t>(0xFF ^ kKeyA.first)};
  EXPECT_THROW((void)unscramble_str(kKeyA, stored), Panic);
}

TEST(Unscramble, EmptyStoredTextIsEmpty) { EXPECT_EQ(unscramble_str(kKeyA, std::span<const std::uint8_t>{}), ""); }

}  // namespace
}  // namespace vexa
