/*
 * Checks the night light and power settings on a host platform with a temporary root. The night
 * light tests mostly store a hand-built binary record, run one call, and compare the bytes left in
 * the registry; the varint and time stamp tests work on byte vectors alone. The power tests start
 * from the host's power table, then add a machine policy or replace the table, to show which
 * source wins and when a write is refused.
 */
#include <gtest/gtest.h>

#include "libs/platform/host/host_power_schemes.h"
#include "src/personalize/choice_settings.h"
#include "src/personalize/night_light.h"
#include "src/personalize/power_settings.h"
#include "src/personalize/tests/registry_fixture.h"

namespace vexa::app::personalize {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A state record: 10 header bytes, the counter, the state byte, and the on marker when on.
Bytes state_record(bool on, std::uint8_t counter0 = 0x01) {
  // Fixes the offsets used by the tests: counter at 10 to 17, state byte at 18, marker at 23 and
  // 24. The record is 28 bytes when off and 30 when on, so inserting bytes earlier means updating
  // those indexes.
  Bytes b(10, 0x43);
  Bytes counter = {counter0, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), counter.begin(), counter.end());
  b.push_back(on ? 0x15 : 0x13);
  b.insert(b.end(), {0xCA, 0x14, 0x0E, 0x15});
  if (on) b.insert(b.end(), {0x10, 0x00});
  b.insert(b.end(), {0xCA, 0x00, 0x00, 0x00, 0x00});
  return b;
}

// A settings record: a time stamp, the nested record with a temperature of 6500 K (C8 65).
Bytes settings_record() {
  // The stamp is the varint after 2A 06, and the temperature is the varint after CF 28. C8 65
  // decodes to 0x48 + 0x65 * 128 = 13000, twice the 6500 K, so temperatures are stored doubled.
  return {0x43, 0x42, 0x01, 0x00, 0x0A, 0x02, 0x01, 0x00, 0x2A, 0x06, 0x80, 0x80, 0x80, 0x80, 0x06, 0x2A, 0x2B,
          0x0E, 0x10, 0x43, 0x42, 0x01, 0x00, 0xCF, 0x28, 0xC8, 0x65, 0xCA, 0x32, 0x00, 0x00, 0x00, 0x00};
}

class NightLightTest : public RegistryFixture {
 protected:
  void put(std::string_view key, const Bytes& b) {
    set(Hive::CurrentUser, key, "Data", platform::RegistryValue::binary(b));
  }
  // A missing value comes back as an empty vector, so an absent record and an empty one look the
  // same here.
  Bytes data(std::string_view key) { return get(key, "Data").value_or(platform::RegistryValue{}).bytes; }
};

TEST_F(NightLightTest, VarintsDecodeUpToTenBytes) {
  // The low seven bits come first: 0x60 + 0x12 * 128 = 96 + 2304 = 2400. The second member of the
  // pair is the number of bytes consumed.
  EXPECT_EQ(decode_blob_varint(Bytes{0xE0, 0x12}), (std::pair<std::uint64_t, std::size_t>{2400, 2}));
  EXPECT_EQ(encode_blob_varint(13000), (Bytes{0xC8, 0x65}));
  EXPECT_FALSE(decode_blob_varint(Bytes{}).has_value());
  // Both bytes have the continuation bit set and nothing follows, so the number never ends and is
  // refused.
  EXPECT_FALSE(decode_blob_varint(Bytes{0x80, 0x80}).has_value());
  // Nine 0xFF bytes supply 63 bits and the final 0x01 supplies bit 63, which gives the largest
  // 64-bit value. With 0x81 as the tenth byte an eleventh would be needed, and that is refused.
  Bytes ten(9, 0xFF);
  ten.push_back(0x01);
  EXPECT_EQ(decode_blob_varint(ten)->first, ~0ull);
  ten.back() = 0x81;
  EXPECT_FALSE(decode_blob_varint(ten).has_value());
}

TEST_F(NightLightTest, StrengthWritesTheTemperatureIntoTheSettingsRecord) {
  put(kNightLightSettingsKey, settings_record());
  // 150 is above the range and is treated as 100. The record then holds E0 12, which is 2400 or
  // 1200 K doubled, and that temperature reads back as strength 100.
  ASSERT_TRUE(set_choice_setting(p_, "display.nightLightStrength", 150, std::nullopt).has_value());
  const Bytes written = data(kNightLightSettingsKey);
  const Bytes temperature = {0xCF, 0x28, 0xE0, 0x12};
  EXPECT_NE(std::search(written.begin(), written.end(), temperature.begin(), temperature.end()), written.end());
  EXPECT_EQ(read_night_light_strength(registry()), 100);
}

TEST_F(NightLightTest, StrengthWithoutAnyUsableRecordIsUnavailable) {
  // This record has a time stamp but no temperature field to replace, so the call must fail and
  // leave the stored bytes as they were.
  put(kNightLightSettingsKey, Bytes{0x2A, 0x06, 0x01, 0x00});
  auto r = set_choice_setting(p_, "display.nightLightStrength", 10, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(customize_error_code(r.error()), "night_light_unavailable");
  EXPECT_EQ(data(kNightLightSettingsKey), (Bytes{0x2A, 0x06, 0x01, 0x00}));
}

TEST_F(NightLightTest, SwitchingBumpsTheCounterAndMovesTheMarker) {
  // Starting at 0xFF forces a carry: byte 10 wraps to 0x00 and byte 11 becomes 0x01, which shows
  // that the counter is little-endian.
  put(kNightLightStateKey, state_record(false, 0xFF));
  ASSERT_TRUE(set_night_light(registry(), true, 1000).has_value());
  Bytes on = data(kNightLightStateKey);
  EXPECT_EQ(on[10], 0x00);
  EXPECT_EQ(on[11], 0x01);
  EXPECT_EQ(on[18], 0x15);
  EXPECT_EQ(on[23], 0x10);
  EXPECT_TRUE(read_night_light_on(registry()));

  const Bytes before = data(kNightLightStateKey);
  ASSERT_TRUE(set_night_light(registry(), true, 1000).has_value());
  EXPECT_EQ(data(kNightLightStateKey), before);  // already on: written back unchanged

  ASSERT_TRUE(set_night_light(registry(), false, 1000).has_value());
  // Switching off takes the two marker bytes out again, so the record shrinks from 30 bytes to 28.
  EXPECT_EQ(data(kNightLightStateKey).size(), before.size() - 2);
  EXPECT_FALSE(read_night_light_on(registry()));
}

TEST_F(NightLightTest, UnusableStateRecordsWriteNothing) {
  auto r = set_night_light(registry(), true, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(customize_error_code(r.error()), "night_light_unavailable");
  // The state byte says off, but the record ends at index 22, just before the place where the on
  // marker goes, so it is refused and kept unchanged.
  Bytes short_off(23, 0);
  short_off[18] = 0x13;
  put(kNightLightStateKey, short_off);
  EXPECT_FALSE(set_night_light(registry(), true, 0).has_value());
  EXPECT_EQ(data(kNightLightStateKey), short_off);
}

TEST_F(NightLightTest, TimestampMovesPastTheLaterOfOldAndNow) {
  const Bytes record = {0x2A, 0x06, 0x0A};  // 10
  // The new stamp is the later of the two times plus 2: 10 beats 5 and gives 12 (0C), while 200
  // beats 10 and gives 202 (CA 01).
  EXPECT_EQ(*refresh_blob_timestamp(record, 5), (Bytes{0x2A, 0x06, 0x0C}));
  EXPECT_EQ(*refresh_blob_timestamp(record, 200), (Bytes{0x2A, 0x06, 0xCA, 0x01}));
}

class PowerTest : public RegistryFixture {
 protected:
  static constexpr std::string_view kSleepPolicy =
      "SOFTWARE\\Policies\\Microsoft\\Power\\PowerSettings\\29F6C1DB-86DA-48C5-9FDB-F2B67B1F44DA";
};

// The policy value is a big-endian DWORD, so 00 00 02 58 reads as 600. It replaces the plan's
// battery timeout and puts that setting in the managed list; the plugged-in timeout still comes
// from the plan, and the defaults ignore the policy.
TEST_F(PowerTest, StatusReadsTheActivePlanAndThePolicyManagedTimeouts) {
  set(Hive::LocalMachine, kSleepPolicy, "DCSettingIndex",
      platform::RegistryValue{platform::reg::kDwordBigEndian, {0x00, 0x00, 0x02, 0x58}});
  const auto power = read_power_settings(p_);
  EXPECT_TRUE(power.plan_readable);
  EXPECT_EQ(power.plan_id, platform::host::kBalancedScheme);
  EXPECT_EQ(power.plan_name, "Balanced");
  EXPECT_EQ(power.managed, (std::vector<std::string>{"power.sleepBattery"}));
  EXPECT_EQ(power.sleep_battery, 600u);
  EXPECT_EQ(power.sleep_plugged_in, 1800u);
  EXPECT_EQ(read_power_defaults(p_).sleep_battery, 900u);
}

TEST_F(PowerTest, NoActivePlanGivesTheEmptyRecord) {
  // Replaces the host's table with one that has no active scheme. Naming a plan in the write does
  // not help then, because there is no active plan to match it against.
  ASSERT_TRUE(platform::host::write_power_table(root_.path(), R"({"active": null, "schemes": {}})"));
  const auto power = read_power_settings(p_);
  EXPECT_FALSE(power.plan_readable);
  EXPECT_EQ(power.plan_id, "");
  EXPECT_FALSE(power.sleep_battery.has_value());
  auto r = set_choice_setting(p_, "power.sleepBattery", 60, "381b4222-f694-41f0-9685-ff5bb260df2e");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(customize_error_message(r.error()), "no active power plan");
}

TEST_F(PowerTest, TimeoutWritesCheckThePlanAndThePolicy) {
  // The caller must name the plan it believes is active. A missing id and the id of another scheme
  // are both refused as a changed plan.
  EXPECT_EQ(customize_error_code(set_choice_setting(p_, "power.sleepPluggedIn", 60, std::nullopt).error()),
            "power_plan_changed");
  EXPECT_EQ(customize_error_code(
                set_choice_setting(p_, "power.sleepPluggedIn", 60, "a1841308-3541-4fab-bc81-f71556f20b4a").error()),
            "power_plan_changed");
  // The same id in upper case is accepted, so plan ids are compared without regard to case.
  ASSERT_TRUE(set_choice_setting(p_, "power.sleepPluggedIn", 60, "381B4222-F694-41F0-9685-FF5BB260DF2E").has_value());
  EXPECT_EQ(read_power_settings(p_).sleep_plugged_in, 60u);
  // A negative timeout is refused even with the right plan, and is reported as an unknown setting
  // instead of being clamped.
  EXPECT_EQ(
      customize_error_code(
          set_choice_setting(p_, "power.sleepPluggedIn", -5, std::string(platform::host::kBalancedScheme)).error()),
      "unknown_setting");
  // With the machine policy in place the user's battery timeout can't be written, although the
  // plan id matches.
  set_dword(kSleepPolicy, "DCSettingIndex", 600, Hive::LocalMachine);
  EXPECT_EQ(customize_error_code(
                set_choice_setting(p_, "power.sleepBattery", 60, std::string(platform::host::kBalancedScheme)).error()),
            "policy_still_applies");
}

}  // namespace
}  // namespace vexa::app::personalize
