/*
 * Pins the byte format of the stopped-services list and the rules for the names in it. Format 3 is
 * a format byte and an entry count, then per entry the name's length and bytes, startup type,
 * restore flag, phase and per-user flag. Most values are built by hand, so encoder and decoder are
 * held to fixed bytes and not just to each other. The decoder gives back either the complete list
 * or nothing.
 */
#include "service/vexa-service/src/background_control/stopped_services_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::service::background_control {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends one entry to prefix, so calls nest: the inner result is the prefix of the next entry.
// The length goes into a single byte, which suits only short names like those used here.
Bytes with_name(Bytes prefix, std::string_view name, Bytes suffix) {
  prefix.push_back(static_cast<std::uint8_t>(name.size()));
  prefix.insert(prefix.end(), name.begin(), name.end());
  prefix.insert(prefix.end(), suffix.begin(), suffix.end());
  return prefix;
}

TEST(StoppedServicesLedger, EmptyListIsTheFormatByteAndACountOfZero) {
  EXPECT_EQ(encode_stopped_services_ledger({}), (Bytes{3, 0}));
  EXPECT_EQ(decode_stopped_services_ledger(Bytes{3, 0}).value(), std::vector<StoppedService>{});
}

TEST(StoppedServicesLedger, EncodesEntriesByteForByteAndReadsThemBack) {
  const std::vector<StoppedService> entries = {
      {"SysMain", kStartupAutoDelayed, true, StopPhase::Verified, false},
      {"CDPUserSvc_4a1b", kStartupManual, false, StopPhase::Restoring, true},
  };
  // After {3, 2}, SysMain ends in 2, 1, 1, 0: delayed start, restore, Verified, not per-user.
  const Bytes want = with_name(with_name({3, 2}, "SysMain", {2, 1, 1, 0}), "CDPUserSvc_4a1b", {1, 0, 2, 1});
  EXPECT_EQ(encode_stopped_services_ledger(entries), want);
  EXPECT_EQ(decode_stopped_services_ledger(want).value(), entries);
}

// Format 2 entries end after the phase, so the decoder works the per-user flag out from the name:
// a suffix is needed after the underscore, and "*" does not count as one.
TEST(StoppedServicesLedger, FormatTwoDerivesThePerUserFlagFromTheName) {
  struct Case {
    std::string_view name;
    bool per_user;
  };
  for (const auto& c : {Case{"OneSyncSvc_1f2e3d", true}, Case{"OneSyncSvc_", false}, Case{"OneSyncSvc_*", false},
                        Case{"Spooler", false}}) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_stopped_services_ledger(with_name({2, 1}, c.name, {0, 1, 0}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->at(0).per_user, c.per_user);
  }
}

TEST(StoppedServicesLedger, RefusesMalformedValuesWhole) {
  struct Case {
    std::string_view name;
    Bytes bytes;
  };
  // A good first entry does not save a bad second one. The last row claims 40000 entries (251,
  // then 0x9C40 low byte first) but holds one.
  const Case cases[] = {
      {"empty", {}},
      {"unknown_format", {4, 0}},
      {"restore_flag_2", with_name({3, 1}, "a", {0, 2, 0, 0})},
      {"phase_3", with_name({3, 1}, "a", {0, 1, 3, 0})},
      {"per_user_2", with_name({3, 1}, "a", {0, 1, 0, 2})},
      {"trailing_byte", with_name({3, 1}, "a", {0, 1, 0, 0, 0})},
      {"truncated", with_name({3, 2}, "a", {0, 1, 0, 0})},
      {"backslash_in_second_name", with_name(with_name({3, 2}, "ok", {0, 1, 0, 0}), "a\\b", {0, 1, 0, 0})},
      {"blank_name", with_name({3, 1}, "   ", {0, 1, 0, 0})},
      {"not_utf8", with_name({3, 1}, "\xC3", {0, 1, 0, 0})},
      {"count_40000_in_a_short_value", {3, 251, 0x40, 0x9C, 1, 'a', 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_stopped_services_ledger(c.bytes));
  }
}

TEST(StoppedServicesLedger, StartupTypeIsNotCheckedByTheDecoder) {
  EXPECT_EQ(decode_stopped_services_ledger(with_name({3, 1}, "a", {7, 1, 0, 0})).value().at(0).startup_type, 7);
}

TEST(StoppedServicesLedger, AcceptsAWellFormedValueOfExactlyOneMebibyte) {
  // Names of up to 256 three-byte characters (768 bytes, 256 UTF-16 units) fill the value; two
  // shorter names bring it to exactly 1 MiB.
  const auto entry_size = [](std::size_t name_bytes) { return codec::varint_size(name_bytes) + name_bytes + 4; };
  const auto euros = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\xE2\x82\xAC";
    return s;
  };
  std::vector<StoppedService> entries;
  std::size_t body = 0;
  // The 4 covers the format byte and a three-byte count. The margin of 200 keeps room for two more
  // entries: 1352 names at 775 bytes each (3 + 768 + 4) leave 772 bytes.
  while (kStoppedServicesLedgerLimitBytes - 4 - body > entry_size(768) + 200) {
    entries.push_back({euros(256), 1, true, StopPhase::Pending, false});
    body += entry_size(768);
  }
  bool filled = false;
  // k moves the size in steps of three and m in single bytes, so an exact fit can be found: 168
  // three-byte characters (511 bytes) and 254 letters (261 bytes) make 772.
  for (std::size_t k = 1; k <= 256 && !filled; ++k) {
    for (std::size_t m = 1; m <= 256 && !filled; ++m) {
      const std::size_t total = 1 + codec::varint_size(entries.size() + 2) + body + entry_size(3 * k) + entry_size(m);
      if (total != kStoppedServicesLedgerLimitBytes) continue;
      entries.push_back({euros(k), 1, true, StopPhase::Pending, false});
      entries.push_back({std::string(m, 'x'), 1, true, StopPhase::Pending, false});
      filled = true;
    }
  }
  ASSERT_TRUE(filled);
  auto value = encode_stopped_services_ledger(entries);
  ASSERT_EQ(value.size(), kStoppedServicesLedgerLimitBytes);
  EXPECT_EQ(decode_stopped_services_ledger(value).value().size(), entries.size());
  value.push_back(0);
  EXPECT_FALSE(decode_stopped_services_ledger(value));
}

TEST(ServiceNames, ValidityFollowsLengthInUtf16UnitsAndForbiddenCharacters) {
  struct Case {
    // An owning string with its own length, so the name with a NUL inside keeps all three bytes.
    std::string name;
    bool valid;
  };
  // Each of these 129 characters takes two UTF-16 units, 258 in total, which is over the limit of
  // 256.
  std::string astral_129;
  for (int i = 0; i < 129; ++i) astral_129 += "\xF0\x9F\x8E\xAE";
  const Case cases[] = {
      {"Spooler", true},
      {std::string(256, 'a'), true},
      {std::string(257, 'a'), false},
      {astral_129, false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"  ", false},
      {"", false},
      {" padded ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_service_name(c.name), c.valid);
  }
}

TEST(ServiceNames, PerUserServicesAreTheThreePrefixesWithAnInstanceSuffix) {
  EXPECT_TRUE(is_per_user_service("CDPUserSvc_1"));
  EXPECT_TRUE(is_per_user_service("BcastDVRUserService_abc"));
  EXPECT_FALSE(is_per_user_service("BcastDVRUserService_"));
  EXPECT_FALSE(is_per_user_service("CDPUserSvc_*"));
  // The prefix match is case-sensitive.
  EXPECT_FALSE(is_per_user_service("cdpusersvc_1"));
  EXPECT_FALSE(is_per_user_service("CDPUserSvc"));
}

}  // namespace
}  // namespace vexa::service::background_control
