#include "libs/system/wmi_queries.h"

#include <gtest/gtest.h>

#include <map>

#include <fmt/core.h>

#include "libs/runtime/debug_text.h"

namespace vexa::system {
namespace {

using platform::Variant;
using platform::WmiObject;
using platform::WmiProperty;
namespace cim = platform::cim;
namespace vt = platform::vt;

// Answers every query on class X with the rows stored for X.
class FakeServices final : public platform::WmiServices {
 public:
  std::map<std::string, std::vector<WmiObject>> rows_by_class;

  platform::HResultOr<std::unique_ptr<platform::WmiEnumerator>> exec_query(std::string_view, std::string_view query,
                                                                           std::uint32_t) override {
    last_query = std::string(query);
    const auto from = query.find(" FROM ");
    std::string cls(query.substr(from + 6, query.find(' ', from + 6) - from - 6));
    auto it = rows_by_class.find(cls);
    if (it == rows_by_class.end()) return std::unexpected(platform::HResult{platform::wbem::kInvalidClass});
    class Enumerator final : public platform::WmiEnumerator {
     public:
      explicit Enumerator(std::vector<WmiObject> rows) : rows_(std::move(rows)) {}
      platform::HResultOr<std::optional<WmiObject>> next(std::int32_t) override {
        if (next_ >= rows_.size()) return std::optional<WmiObject>{};
        return std::optional<WmiObject>{rows_[next_++]};
      }

     private:
      std::vector<WmiObject> rows_;
      std::size_t next_ = 0;
    };
    return std::make_unique<Enumerator>(it->second);
  }
  std::string last_query;
};

WmiProperty prop(std::string name, Variant value, platform::CimType type) {
  return {std::move(name), std::move(value), type, {}};
}

WmiObject crash(std::uint32_t code, std::string time, std::optional<std::string> message = "m") {
  return WmiObject("Win32_NTLogEvent",
                   {prop("EventCode", Variant::signed_int(vt::kI4, code), cim::kUInt16),
                    prop("Message", message ? Variant::text(*message) : Variant::null(), cim::kString),
                    prop("TimeGenerated", Variant::text(std::move(time)), cim::kDateTime)});
}

std::string day_time(int day, int hour = 0) { return fmt::format("202404{:02}{:02}0000.000000+000", day, hour); }

TEST(WmiQueries, CrashesKeepTheNewest32NewestFirst) {
  FakeServices wmi;
  auto& rows = wmi.rows_by_class["Win32_NTLogEvent"];
  rows.push_back(crash(41, "not a date"));
  for (int i = 0; i < 40; ++i) rows.push_back(crash(i % 2 == 0 ? 41 : 6008, day_time(1 + i / 24, i % 24)));
  auto update = query_system_events(wmi, "20240301000000.000000+000", WmiQueryKind::Crashes);
  ASSERT_TRUE(update.has_value()) << debug::debug_string(update.error());
  const auto& events = std::get<details_update::Crashes>(*update).events;
  ASSERT_EQ(events.size(), 32u);
  EXPECT_EQ(events.front().time_generated, day_time(2, 15));  // i = 39
  EXPECT_EQ(events.back().time_generated, day_time(1, 8));    // i = 8: the undated row and i < 8 are gone
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_GE(*parse_event_time(events[i - 1].time_generated), *parse_event_time(events[i].time_generated));
  EXPECT_NE(wmi.last_query.find("TimeGenerated >= '20240301000000.000000+000'"), std::string::npos);
}

TEST(WmiQueries, CrashRowsThatDoNotReadFailTheKind) {
  FakeServices wmi;
  // An EventCode beyond u16 (as a CIM_UINT32 provider would report it).
  WmiObject wide("E", {prop("EventCode", Variant::signed_int(vt::kI4, 70000), cim::kUInt32),
                       prop("TimeGenerated", Variant::text(day_time(1)), cim::kDateTime)});
  wmi.rows_by_class["Win32_NTLogEvent"] = {wide};
  auto update = query_system_events(wmi, "x", WmiQueryKind::Crashes);
  ASSERT_FALSE(update.has_value());
  EXPECT_EQ(update.error().kind, WmiError::Kind::Row);

  wmi.rows_by_class["Win32_NTLogEvent"] = {crash(41, day_time(1), std::nullopt)};
  update = query_system_events(wmi, "x", WmiQueryKind::Crashes);
  ASSERT_TRUE(update.has_value());
  EXPECT_FALSE(std::get<details_update::Crashes>(*update).events[0].message.has_value());
}

TEST(WmiQueries, ReliabilityKeepsEightPerProductAndCutsTexts) {
  FakeServices wmi;
  auto& rows = wmi.rows_by_class["Win32_ReliabilityRecords"];
  for (int i = 0; i < 60; ++i)
    rows.push_back(
        WmiObject("R", {prop("EventIdentifier", Variant::signed_int(vt::kI4, 1000), cim::kUInt32),
                        prop("Message", Variant::text(std::string(i == 59 ? 2000 : 5, 'x')), cim::kString),
                        prop("SourceName", Variant::null(), cim::kString),
                        prop("ProductName", Variant::text("game.exe"), cim::kString),
                        prop("TimeGenerated", Variant::text(day_time(1 + i / 24, i % 24)), cim::kDateTime)}));
  auto update = query_system_events(wmi, "x", WmiQueryKind::Reliability);
  ASSERT_TRUE(update.has_value()) << debug::debug_string(update.error());
  const auto& events = std::get<details_update::Reliability>(*update).events.at("game.exe");
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].time_generated, day_time(3, 11));  // i = 59
  EXPECT_EQ(events[7].time_generated, day_time(3, 4));   // i = 52
  EXPECT_LE(events[0].message.size(), 1024u);
  EXPECT_TRUE(events[0].message.ends_with("\xE2\x80\xA6"));
  EXPECT_FALSE(events[0].source_name.has_value());
}

TEST(WmiQueries, UptimeIsRfc3339InItsOwnOffset) {
  struct Case {
    std::string_view cim;
    std::string_view want;
  };
  const Case cases[] = {
      {"20240501081530.500000+120", "2024-05-01T08:15:30.500+02:00"},
      {"20240501081530.000000+000", "2024-05-01T08:15:30+00:00"},
      {"20240501081530.000123-300", "2024-05-01T08:15:30.000123-05:00"},
  };
  for (const auto& c : cases) {
    FakeServices wmi;
    wmi.rows_by_class["Win32_OperatingSystem"] = {
        WmiObject("OS", {prop("LastBootUpTime", Variant::text(std::string(c.cim)), cim::kDateTime)})};
    auto update = query_system_events(wmi, "x", WmiQueryKind::Uptime);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(std::get<details_update::Uptime>(*update).boot_time, std::optional<std::string>(c.want));
  }
  FakeServices none;
  none.rows_by_class["Win32_OperatingSystem"] = {};
  auto empty = query_system_events(none, "x", WmiQueryKind::Uptime);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(std::get<details_update::Uptime>(*empty).boot_time.has_value());

  none.rows_by_class["Win32_OperatingSystem"] = {
      WmiObject("OS", {prop("LastBootUpTime", Variant::null(), cim::kDateTime)})};
  EXPECT_FALSE(query_system_events(none, "x", WmiQueryKind::Uptime).has_value());
  EXPECT_FALSE(cim_datetime_to_rfc3339("20241301000000.000000+000").has_value());
  EXPECT_FALSE(cim_datetime_to_rfc3339("20240501081530.500000+1440").has_value());
}

PropertyRow memory_row(std::uint32_t type, std::uint32_t speed, std::uint32_t configured,
                       std::optional<std::uint32_t> position, std::optional<std::uint32_t> depth = std::nullopt,
                       std::optional<std::string> label = std::nullopt) {
  PropertyRow row{
      {"SMBIOSMemoryType", WmiValue{type}}, {"Speed", WmiValue{speed}}, {"ConfiguredClockSpeed", WmiValue{configured}}};
  if (position) row["InterleavePosition"] = WmiValue{*position};
  if (depth) row["InterleaveDataDepth"] = WmiValue{*depth};
  if (label) row["BankLabel"] = WmiValue{*label};
  return row;
}

TEST(WmiQueries, MemoryChannelsAndOverclockFlag) {
  struct Case {
    std::string_view name;
    std::vector<PropertyRow> rows;
    details_update::Memory want;
  };
  const Case cases[] = {
      {"two interleaved ddr4 at 3200",
       {memory_row(26, 3200, 3200, 1), memory_row(26, 3200, 3200, 2)},
       {"DDR4", 2, 3200, 3200, true}},
      {"jedec ddr4", {memory_row(26, 2133, 2133, 1)}, {"DDR4", 1, 2133, 2133, false}},
      {"depth over modules falls back to labels",
       {memory_row(26, 2133, 2133, std::nullopt, 2)},
       {"DDR4", 1, 2133, 2133, false}},
      {"depths all zero",
       {memory_row(34, 4800, 4800, 1, 0), memory_row(34, 4800, 4800, 2, 0), memory_row(34, 4800, 4800, 3, 0),
        memory_row(34, 4800, 4800, 4, 0)},
       {"DDR5", 1, 4800, 4800, false}},
      {"three bank labels",
       {memory_row(0, 0, 0, std::nullopt, std::nullopt, "BANK 0"),
        memory_row(0, 0, 0, std::nullopt, std::nullopt, "BANK 1"),
        memory_row(0, 0, 0, std::nullopt, std::nullopt, "BANK 2"),
        memory_row(0, 0, 0, std::nullopt, std::nullopt, "BANK 2")},
       {"Unknown", 3, 0, 0, false}},
      {"configured at base but rated higher", {memory_row(26, 3200, 2133, 1)}, {"DDR4", 1, 3200, 2133, true}},
      {"depth 16 and no labels",
       {memory_row(26, 2133, 2133, 1, 16), memory_row(26, 2133, 2133, 2, 16)},
       {"DDR4", 1, 2133, 2133, false}},
      {"five distinct labels on six modules",
       {memory_row(24, 800, 800, std::nullopt, std::nullopt, "BANK 0"),
        memory_row(24, 800, 800, std::nullopt, std::nullopt, "BANK 1"),
        memory_row(24, 800, 800, std::nullopt, std::nullopt, "BANK 2"),
        memory_row(24, 800, 800, std::nullopt, std::nullopt, "BANK 3"),
        memory_row(24, 800, 800, std::nullopt, std::nullopt, "BANK 4"),
        memory_row(24, 800, 800, std::nullopt, std::nullopt, "BANK 4")},
       {"DDR3", 1, 800, 800, false}},
      {"no rows", {}, {"", 1, 0, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(memory_from_rows(c.rows), c.want);
  }
}

TEST(WmiQueries, DriversAreKeyedByTheirNameWithDatesAsDays) {
  auto driver = [](std::optional<Variant> friendly, std::optional<std::string> device, std::string version,
                   std::string date) {
    std::vector<WmiProperty> props;
    if (friendly) props.push_back(prop("FriendlyName", *friendly, cim::kString));
    if (device) props.push_back(prop("DeviceName", Variant::text(*device), cim::kString));
    props.push_back(prop("DriverVersion", Variant::text(std::move(version)), cim::kString));
    props.push_back(prop("DriverDate", Variant::text(std::move(date)), cim::kString));
    return WmiObject("Win32_PnPSignedDriver", std::move(props));
  };
  FakeServices wmi;
  wmi.rows_by_class["Win32_PnPSignedDriver"] = {
      driver(Variant::text("Audio"), "HD Audio Device", "1.0", "20230615000000.******+000"),
      driver(Variant::null(), "Storage Controller", "2.0", "2023061"),
      driver(std::nullopt, std::nullopt, "3.0", "20240101000000.******+000"),              // no name: skipped
      driver(Variant::signed_int(vt::kI4, 5), "Odd", "4.0", "20240101000000.******+000"),  // name not text: skipped
      driver(Variant::text("Audio"), "Other", "1.1", "20240102000000.******+000"),         // later row of a name wins
  };
  auto update = query_system_events(wmi, "", WmiQueryKind::Drivers);
  ASSERT_TRUE(update.has_value()) << debug::debug_string(update.error());
  const auto& drivers = std::get<details_update::Drivers>(*update).drivers;
  EXPECT_EQ(drivers, (std::unordered_map<std::string, Driver>{{"Audio", Driver{"1.1", "2024-01-02"}},
                                                              {"Storage Controller", Driver{"2.0", "2023061"}}}));
}

TEST(WmiQueries, ProcessorPropertiesTakeTheLastRowAndIgnoreOtherKinds) {
  FakeServices wmi;
  wmi.rows_by_class["Win32_Processor"] = {
      WmiObject("Win32_Processor", {prop("MaxClockSpeed", Variant::signed_int(vt::kI4, 3000), cim::kUInt32),
                                    prop("L2CacheSize", Variant::signed_int(vt::kI4, 1024), cim::kUInt32),
                                    prop("L3CacheSize", Variant::signed_int(vt::kI4, 32768), cim::kUInt32),
                                    prop("VirtualizationFirmwareEnabled", Variant::boolean(true), cim::kBoolean)}),
      WmiObject("Win32_Processor", {prop("MaxClockSpeed", Variant::signed_int(vt::kI4, 4200), cim::kUInt32),
                                    prop("L3CacheSize", Variant::null(), cim::kUInt32)}),
  };
  auto update = query_system_events(wmi, "", WmiQueryKind::Cpu);
  ASSERT_TRUE(update.has_value()) << debug::debug_string(update.error());
  EXPECT_EQ(std::get<details_update::Cpu>(*update), (details_update::Cpu{4200, 1024, 32768, true}));

  FakeServices none;
  auto empty = query_system_events(none, "", WmiQueryKind::Cpu);
  ASSERT_FALSE(empty.has_value());  // no such class: the call's error
  EXPECT_EQ(empty.error(), WmiError::call({platform::wbem::kInvalidClass}));
}

TEST(WmiValues, BankLabelsEventTimesAndAlignment) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> labels[] = {{"BANK 0", "BANK0"},
                                                                                      {" bank 2 ", "BANK2"},
                                                                                      {"Bank01", "BANK01"},
                                                                                      {"P0 CHANNEL A", "CHANNELA"},
                                                                                      {"ChannelB-DIMM1", "CHANNELB"},
                                                                                      {"CHANNEL 3", "CHANNEL3"},
                                                                                      {"CHANNEL I", std::nullopt},
                                                                                      {"CHANNEL-A", std::nullopt},
                                                                                      {"BANK A CHANNEL B", "CHANNELB"},
                                                                                      {"NODE 1", std::nullopt},
                                                                                      {"   ", std::nullopt},
                                                                                      {std::nullopt, std::nullopt},
                                                                                      {"BANKX BANK 1", std::nullopt},
                                                                                      {"\xE2\x80\x83"
                                                                                       "BANK 7\xC2\xA0",
                                                                                       "BANK7"}};
  for (const auto& [label, want] : labels) EXPECT_EQ(parse_memory_bank_label(label), want) << label.value_or("<none>");

  EXPECT_EQ(parse_event_time("20240501081530.500000+120"), parse_event_time("20240501061530.500000+000"));
  EXPECT_EQ(parse_event_time("19700101000000.000000+000"), 0);
  EXPECT_FALSE(parse_event_time("20240501081530.500000+60").has_value());
  EXPECT_FALSE(parse_event_time("20230615000000.******+000").has_value());
  EXPECT_EQ(*parse_event_time("20240101000060.000000+000") - *parse_event_time("20240101000059.000000+000"), 1'000'000);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(2024, 1, 1), 19723);

  auto aligned = align_to_cim_type(WmiValue{std::int32_t{-1}}, cim::kUInt32);
  ASSERT_TRUE(aligned.has_value());
  EXPECT_EQ(*aligned, WmiValue{std::uint32_t{0xFFFFFFFF}});
  EXPECT_EQ(*align_to_cim_type(WmiValue{std::string("18446744073709551615")}, cim::kUInt64),
            WmiValue{std::uint64_t{18446744073709551615ull}});
  EXPECT_FALSE(align_to_cim_type(WmiValue{std::string("abc")}, cim::kUInt64).has_value());
  EXPECT_FALSE(align_to_cim_type(WmiValue{true}, cim::kUInt32).has_value());
  EXPECT_EQ(*align_to_cim_type(WmiValue{WmiNull{}}, cim::kUInt32), WmiValue{WmiNull{}});
  EXPECT_FALSE(value_from_variant(Variant::signed_int(vt::kBool, 0x1234)).has_value());
  EXPECT_FALSE(value_from_variant(Variant{vt::kDate, 1.0}).has_value());

  EXPECT_EQ(cut_text(std::string(128, 'a'), 128).size(), 128u);
  EXPECT_EQ(cut_text(std::string(129, 'a'), 128), std::string(125, 'a') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace vexa::system
