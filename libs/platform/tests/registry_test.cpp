/*
 * Checks how registry values are turned into stored bytes and read back as text, numbers and
 * string lists. Encoders are compared with buffers spelled out byte by byte through bytes(), so an
 * error shared by an encoder and its decoder cannot hide; the list test then feeds one into the
 * other. Decoding failures are told apart by code: kBadFileType for a stored type that does not
 * fit the request, kInvalidData for a fitting type with the wrong length.
 */
#include "libs/platform/registry.h"

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

// Takes ints so that characters and values above 127, such as 0xE9, can stand in one list without
// casts; each is narrowed to a byte on copying.
std::vector<std::uint8_t> bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

TEST(RegistryValue, StringsAreUtf16WithTerminator) {
  EXPECT_EQ(RegistryValue::string("Ab").bytes, bytes({'A', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(RegistryValue::string("é").bytes, bytes({0xE9, 0, 0, 0}));
  // U+1F600 is a surrogate pair.
  EXPECT_EQ(RegistryValue::string("\xF0\x9F\x98\x80").bytes, bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  const std::string items[] = {"a", "b"};
  // Each item carries its own NUL and one more NUL ends the list: five UTF-16 units, ten bytes.
  EXPECT_EQ(RegistryValue::multi_string(items).bytes, bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(RegistryValue::dword(7).bytes, bytes({7, 0, 0, 0}));
  EXPECT_EQ(RegistryValue::qword(0x0102030405060708).bytes, bytes({8, 7, 6, 5, 4, 3, 2, 1}));
}

// A missing terminator is accepted, half a unit at the end is dropped, and a lone surrogate
// becomes U+FFFD while the text after it survives.
TEST(RegistryValue, TextDecodingFollowsStoredType) {
  struct Case {
    std::string_view name;
    RegistryValue value;
    WinResult<std::string> want;
  };
  const Case cases[] = {
      {"sz", RegistryValue::string("C:\\Games"), std::string("C:\\Games")},
      {"expand_sz_not_expanded", RegistryValue::string("%TEMP%", reg::kExpandSz), std::string("%TEMP%")},
      {"multi_sz_lines", RegistryValue{reg::kMultiSz, bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})}, std::string("a\nb")},
      {"odd_trailing_byte_ignored", RegistryValue{reg::kSz, bytes({'x', 0, 'y'})}, std::string("x")},
      {"unpaired_surrogate", RegistryValue{reg::kSz, bytes({0x3D, 0xD8, 'z', 0})}, std::string("\xEF\xBF\xBDz")},
      {"dword_is_not_text", RegistryValue::dword(1), std::unexpected(WinError{win::kBadFileType})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry_value_as_text(c.value), c.want);
  }
}

TEST(RegistryValue, DwordDecodingChecksTypeAndLength) {
  EXPECT_EQ(registry_value_as_dword(RegistryValue::dword(0x12345678)), 0x12345678u);
  // Same number, opposite byte order: the stored type alone decides how the four bytes are read.
  EXPECT_EQ(registry_value_as_dword(RegistryValue{reg::kDwordBigEndian, bytes({0x12, 0x34, 0x56, 0x78})}), 0x12345678u);
  EXPECT_EQ(registry_value_as_dword(RegistryValue{reg::kDword, bytes({1, 0, 0})}).error().code, win::kInvalidData);
  EXPECT_EQ(registry_value_as_dword(RegistryValue::string("1")).error().code, win::kBadFileType);
  EXPECT_EQ(registry_value_as_qword(RegistryValue::qword(1ull << 40)), 1ull << 40);
}

TEST(RegistryValue, MultiStringRoundTrips) {
  // The empty middle item puts two NULs in a row inside the data, so a decoder that stopped at the
  // first empty string would lose "three".
  const std::vector<std::string> items = {"one", "", "three"};
  EXPECT_EQ(registry_value_as_strings(RegistryValue::multi_string(items)), items);
  EXPECT_EQ(registry_value_as_strings(RegistryValue{reg::kMultiSz, {}}), std::vector<std::string>{});
}

}  // namespace
}  // namespace vexa::platform
