// The service's reading of its stored snapshot `lastSystem`: at most 1 MiB, exactly one `System`,
// no trailing byte; anything else is "no stored snapshot".

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/record.h"
#include "libs/system/system_codec.h"
#include "libs/system/tests/record_generator.h"

namespace vexa::system {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const System& s) {
  Bytes out;
  out.reserve(system_encoded_size(s));
  encode_system(s, out);
  return out;
}

// A System whose encoding is exactly `target` bytes but whose decode charges well under the
// budget: timestamps of 2^32 and above take 9 bytes and charge 8, and one slot text pads the rest.
System system_of_size(std::size_t target) {
  System s;
  for (std::uint64_t i = 0; i < 116'000; ++i) s.history_timestamps_ms.push_back((1ull << 40) + i);
  s.motherboard.slots = {""};
  const std::size_t base = encode(s).size();
  const std::size_t pad = target - base - 2;  // the slot's length grows from 1 to 3 bytes
  EXPECT_GE(pad, 251u);
  EXPECT_LE(pad, 65535u);
  s.motherboard.slots[0].assign(pad, 's');
  EXPECT_EQ(encode(s).size(), target);
  return s;
}

TEST(StoredSystem, DecodesAStoredSnapshot) {
  testing::RecordGenerator gen(11);
  const System s = gen.make<System>();
  auto got = decode_stored_system(encode(s));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, s);
}

TEST(StoredSystem, RefusesWhatIsNotExactlyOneSystem) {
  const Bytes good = encode(System{});
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes cut = good;
  cut.pop_back();
  Bytes bad_tag = good;
  bad_tag[0] = 7;
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}}, {"one trailing byte", trailing}, {"cut short", cut}, {"bad option tag", bad_tag}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(decode_stored_system(bytes).has_value());
  }
}

TEST(StoredSystem, ExactlyOneMebibyteIsDecodedOneByteMoreIsNot) {
  const System at_limit = system_of_size(kStoredSystemLimitBytes);
  auto got = decode_stored_system(encode(at_limit));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, at_limit);

  // One byte longer, and still within the decode budget: refused by its size alone.
  const Bytes over = encode(system_of_size(kStoredSystemLimitBytes + 1));
  codec::Decoder d(over, codec::ChargeSchedule::service());
  ASSERT_TRUE(decode_system_record(d).has_value());
  EXPECT_FALSE(decode_stored_system(over).has_value());
}

}  // namespace
}  // namespace vexa::system
