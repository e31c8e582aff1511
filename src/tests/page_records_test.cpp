/*
 * Pins the exact JSON text, error text and limits of the contract's record readers, writers and
 * checks. The JSON cases mostly go through a round trip: text is parsed, read into a record and
 * written back, so one expected string covers both directions, and a refused input shows up as a
 * string starting with "error: ". Records built in memory are written directly and compared as
 * text, which also pins key order and how unset members appear. Folder lists and font axis tables
 * are instead built as values or raw bytes by small helpers and handed to the function under test.
 */
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "src/contract/context_menu_records.h"
#include "src/contract/disk_usage_records.h"
#include "src/contract/font_weight_axis.h"
#include "src/contract/personalize_records.h"
#include "src/contract/support_chat_records.h"
#include "src/tests/contract_cases.h"

namespace vexa::app::contract {
namespace {

using testing::Case;
using testing::expect_cases;
using testing::read_and_write;
using testing::written;

// Binds the reader and writer so that the case table can treat the whole round trip as one
// function from text to text.
std::string action(std::string_view text) {
  return read_and_write<ipc::ContextMenuAction>(text, read_context_menu_action, write_context_menu_action);
}

// The canonical output is always the object form with the tag first, whatever form the input took.
// That is why reordered keys, the array form and a unit variant spelled as a map with a null value
// can share one expected string.
TEST(ContextMenuAction, ReadsTheTagAnywhereAndRefusesWhatThePartsRefuse) {
  // In a raw string the doubled backslashes reach the JSON parser unchanged, where each pair is an
  // escape for a single backslash; writing the value back doubles them again.
  constexpr std::string_view kDelete = R"({"type":"delete","scope":"user","target_path":"*\\shell\\x"})";
  // The array form takes the tag from element 0 and counts the rest, so ["delete","user"] fails
  // with length 1 against 2, not 2 against 3. Members that belong to another action, such as a
  // label on a delete, are ignored. An integer tag is refused for the action itself but accepted
  // for an entry's kind, where 1 selects submenu and 2 is past the last index. Variant names are
  // matched case-sensitively.
  expect_cases(
      action,
      {
          {R"({"scope":"user","target_path":"*\\shell\\x","type":"delete"})", kDelete},
          {R"({"type":"delete","scope":{"user":null},"target_path":"*\\shell\\x","label":"l","enabled":true})",
           kDelete},
          {R"(["delete","user","*\\shell\\x"])", kDelete},
          {R"({"type":"set_preset_hidden","preset":{"share":{}},"hidden":true,"client_id":7})",
           R"({"type":"set_preset_hidden","preset":"share","hidden":true})"},
          {R"({"type":"create_entry","scope":"machine","target_path":"p","entry":{"label":"L","kind":{"children":[],"type":1}}})",
           R"({"type":"create_entry","scope":"machine","target_path":"p","entry":{"label":"L","icon":null,"kind":{"type":"submenu","children":[]}}})"},
          {R"({"Type":"delete","scope":"user","target_path":"p"})", "error: missing field `type`"},
          {R"(["delete","user"])",
           "error: invalid length 1, expected struct variant ContextMenuAction::Delete with 2 elements"},
          {R"([])", "error: missing field `type`"},
          {R"({"type":"set_preset_hidden","preset":7,"hidden":true})",
           "error: invalid type: integer `7`, expected string or map"},
          {R"({"type":"set_preset_hidden","preset":"Share","hidden":true})", "error: unknown variant `Share`"},
          {R"({"type":1,"scope":"user","target_path":"p","label":"l"})",
           "error: invalid type: integer `1`, expected variant identifier"},
          {R"({"type":"Rename","scope":"user","target_path":"p","label":"l"})", "error: unknown variant `Rename`"},
          {R"({"type":"rename","scope":"user","target_path":"p"})", "error: missing field `label`"},
          {R"({"type":"delete","scope":"Machine","target_path":"p"})", "error: unknown variant `Machine`"},
          {R"({"type":"set_enabled","scope":"user","target_path":"p","enabled":"true"})",
           "error: invalid type: string \"true\", expected a boolean"},
          {R"({"type":"create_entry","scope":"user","target_path":"p","entry":{"kind":{"type":"command","command":"c"}}})",
           "error: missing field `label`"},
          {R"({"type":"create_entry","scope":"user","target_path":"p","entry":{"label":"L","kind":{"type":"command"}}})",
           "error: missing field `command`"},
          {R"({"type":"create_entry","scope":"user","target_path":"p","entry":{"label":"L","kind":{"type":2}}})",
           "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
          {R"({"type":"create_entry","scope":"user","target_path":"p","entry":["L",null]})",
           "error: invalid length 2, expected struct ContextMenuEntryDefinition with 3 elements"},
          {R"("delete")", "error: invalid type: string \"delete\", expected internally tagged enum ContextMenuAction"},
      });
}

// A definition whose submenus nest `depth` deep, built in memory (the JSON text parser stops
// nesting at 128 levels, before this limit can be reached from text).
json::Value nested_definition(std::size_t depth) {
  // The innermost value is a command, not a submenu, so a depth of 0 gives a plain command and the
  // leaf adds nothing to the nesting count.
  json::Value definition = {{"label", "leaf"}, {"kind", {{"type", "command"}, {"command", "c"}}}};
  // Works from the inside out: each pass wraps what exists so far in one more submenu, so the last
  // one built is the outermost.
  for (std::size_t i = 0; i < depth; ++i) {
    json::Value children = json::Value::array();
    // Moving hands over the tree built so far instead of copying it at every level; definition
    // gets a new value on the next line before it is read again.
    children.push_back(std::move(definition));
    definition = {{"label", "menu"}, {"kind", {{"type", "submenu"}, {"children", std::move(children)}}}};
  }
  return definition;
}

TEST(ContextMenuEntryDefinition, ReadsSixtyFourNestedSubmenusAndRefusesSixtyFive) {
  // Checks both sides of the limit. 64 submenus around a command are accepted, and one more must
  // fail with an error that reports the depth reached.
  EXPECT_TRUE(read_context_menu_entry_definition(nested_definition(64)).has_value());
  auto deeper = read_context_menu_entry_definition(nested_definition(65));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().text, "invalid value: 65 nested submenus, expected at most 64");
}

TEST(ContextMenuSnapshot, WritesEntriesFlatAndRecursive) {
  // Scope is set on the child but not on the menu, so the expected text also pins machine as the
  // default scope.
  ContextMenuEntry child;
  child.id = "c";
  child.scope = ipc::ContextMenuScope::User;
  child.kind = ContextMenuCommand{"run.exe", true};
  ContextMenuEntry menu;
  menu.id = "m";
  menu.icon = "i.ico";
  menu.capabilities.add_child = true;
  // The outer braces build the submenu and the inner ones its list of children, which holds a copy
  // of child; later changes to child would not reach the menu.
  menu.kind = ContextMenuSubmenu{{child}};
  // Here kind is a plain string with its members beside it at entry level, unlike an entry
  // definition, where kind is a nested object with its own type tag. An unset icon is written as
  // null, not left out.
  EXPECT_EQ(written(menu, write_context_menu_entry),
            R"({"id":"m","scope":"machine","name":"","reg_path":"","icon":"i.ico","extended":false,"disabled":false,)"
            R"("capabilities":{"rename":false,"edit_command":false,"toggle":false,"delete":false,"add_child":true},)"
            R"("kind":"submenu","children":[{"id":"c","scope":"user","name":"","reg_path":"","icon":null,)"
            R"("extended":false,"disabled":false,"capabilities":{"rename":false,"edit_command":false,"toggle":false,)"
            R"("delete":false,"add_child":false},"kind":"command","command":"run.exe","delegate_execute":true}]})");
}

TEST(DiskUsageRecords, ReadOptionalMembersAndNameWhatIsMissing) {
  const auto folder = [](std::string_view t) {
    return read_and_write<FolderEntry>(t, read_folder_entry, write_folder_entry);
  };
  // The numbers sit on the type limits: 18446744073709551615 is the largest u64 and must survive
  // unchanged, while 4294967296 is one more than a u32 parent can hold. In an object, parent,
  // label and previousBytes may be absent and come back as null, but the array form has to supply
  // all 6 elements.
  expect_cases(folder,
               {
                   {R"({"name":"a","totalBytes":2,"ownBytes":1,"x":{"y":[]}})",
                    R"({"parent":null,"name":"a","totalBytes":2,"ownBytes":1,"label":null,"previousBytes":null})"},
                   {R"([0,"a",18446744073709551615,0,{"games":null},null])",
                    R"({"parent":0,"name":"a","totalBytes":18446744073709551615,"ownBytes":0,"label":"games",)"
                    R"("previousBytes":null})"},
                   {R"({"name":"a","totalBytes":2})", "error: missing field `ownBytes`"},
                   {R"({"parent":4294967296,"name":"a","totalBytes":2,"ownBytes":1})",
                    "error: invalid value: integer `4294967296`, expected u32"},
                   {R"({"name":"a","totalBytes":-1,"ownBytes":1})", "error: invalid value: integer `-1`, expected u64"},
                   {R"(["a"])", "error: invalid length 1, expected struct FolderEntry with 6 elements"},
               });
  // A category may be given as a bare string or as a map from its name to null; both lead to the
  // same enumerator.
  EXPECT_EQ(read_disk_usage_category(json::parse(R"({"games":null})").value()).value(), DiskUsageCategory::Games);
  // The accepted spelling starts in lower case, as in the next check; the capitalised form is
  // refused.
  EXPECT_FALSE(read_disk_usage_category(json::Value("ShaderCache")).has_value());
  EXPECT_EQ(read_and_write<CategoryTotal>(R"({"category":"shaderCache","bytes":0})", read_category_total,
                                          write_category_total),
            R"({"category":"shaderCache","bytes":0})");
  // Compares two round trips with each other, not with a fixed text: an explicit null category
  // must give the same result as leaving it out.
  EXPECT_EQ(read_and_write<FileEntry>(R"({"path":"p","bytes":1,"category":null})", read_file_entry, write_file_entry),
            read_and_write<FileEntry>(R"({"path":"p","bytes":1})", read_file_entry, write_file_entry));
}

TEST(DiskUsageScan, WritesEveryKeyWithNoPreviousScanAsNull) {
  // Beyond id and root nothing is set, so the expected text pins the defaults too: version is 1,
  // counts are 0, lists are empty arrays and the two optional members are null.
  DiskUsageScan scan;
  scan.id = "i";
  scan.root = "C:\\";
  EXPECT_EQ(written(scan, write_disk_usage_scan),
            R"({"version":1,"id":"i","root":"C:\\","volumeSerial":0,"scannedAtMs":0,"volumeTotalBytes":0,)"
            R"("volumeUsedBytes":0,"countedBytes":0,"unreadableCount":0,"folders":[],"largestFiles":[],)"
            R"("categories":[],"previousScanAtMs":null,"volumeFreeBytes":null})");
  // The members are filled by position, so the distinct values 1, 2, 3 and 42 make a swapped pair
  // visible in the output.
  EXPECT_EQ(written(DiskUsageProgress{"C:\\", 1, 2, 3, 42}, write_disk_usage_progress),
            R"({"root":"C:\\","files":1,"folders":2,"bytes":3,"percent":42})");
}

// The array form gives the scan's 13 members in declaration order; the free space is kept by
// name only, so it reads as unknown there.
TEST(DiskUsageScan, ReadsTheObjectAndTheThirteenMemberArray) {
  const auto scan = [](std::string_view t) {
    return read_and_write<DiskUsageScan>(t, read_disk_usage_scan, write_disk_usage_scan);
  };
  // Holds the first 12 members without brackets, so that the arrays below can differ in what
  // follows them. The folder and the category are themselves in array form.
  const std::string members = R"(1,"i","C:\\",7,5,100,60,50,2,[[null,"C:\\",50,1,null,null]],[],[["temp",50]])";
  // Expected object form of the same 12 members, left open after a trailing comma; the variants
  // below add the last members and the closing brace.
  const std::string object =
      R"({"version":1,"id":"i","root":"C:\\","volumeSerial":7,"scannedAtMs":5,)"
      R"("volumeTotalBytes":100,"volumeUsedBytes":60,"countedBytes":50,"unreadableCount":2,)"
      R"("folders":[{"parent":null,"name":"C:\\","totalBytes":50,"ownBytes":1,"label":null,)"
      R"("previousBytes":null}],"largestFiles":[],"categories":[{"category":"temp","bytes":50}],)";
  // The final 4 or null is the previous scan time, the 13th element. Leaving it out gives 12
  // elements, and appending 30 as free space gives 14.
  const std::string array = "[" + members + ",4]", array_no_previous = "[" + members + ",null]",
                    twelve = "[" + members + "]", fourteen = "[" + members + ",4,30]";
  const std::string with_free = object + R"("previousScanAtMs":4,"volumeFreeBytes":30})",
                    without_free = object + R"("previousScanAtMs":4})",
                    free_unknown = object + R"("previousScanAtMs":4,"volumeFreeBytes":null})",
                    nothing_known = object + R"("previousScanAtMs":null,"volumeFreeBytes":null})";
  // An array is written back as an object with volumeFreeBytes null, the same text as for an
  // object that omits that key. Neither other length is tolerated: in the array an unknown
  // previous scan must be an explicit null, and free space cannot be added as a 14th element.
  expect_cases(scan, {
                         {array, free_unknown},
                         {array_no_previous, nothing_known},
                         {with_free, with_free},
                         {without_free, free_unknown},
                         {twelve, "error: invalid length 12, expected struct DiskUsageScan with 13 elements"},
                         {fourteen, "error: invalid length 14, expected struct DiskUsageScan with 13 elements"},
                         {"[]", "error: invalid length 0, expected struct DiskUsageScan with 13 elements"},
                     });
}

TEST(FolderTree, RefusesWhatIsNotATreeUnderTheRoot) {
  // The root is the entry without a parent, and it has to come first in the list.
  const FolderEntry root{std::nullopt, "C:", 0, 0, std::nullopt, std::nullopt};
  const auto child = [](std::uint32_t parent, std::string name) {
    return FolderEntry{parent, std::move(name), 0, 0, std::nullopt, std::nullopt};
  };
  // A parent is an index into the same list and must be smaller than the entry's own index. Here b
  // at index 2 sits under a at index 1, and c at index 3 goes back to the root, so siblings need
  // not be adjacent.
  EXPECT_TRUE(check_folder_tree({root, child(0, "a"), child(1, "b"), child(0, "c")}).has_value());
  // An empty list passes, with no root required.
  EXPECT_TRUE(check_folder_tree({}).has_value());
  // The root entry is named by the whole root path, separator included.
  const FolderEntry drive_root{std::nullopt, "C:\\", 0, 0, std::nullopt, std::nullopt};
  EXPECT_TRUE(check_folder_tree({drive_root, child(0, "a")}).has_value());
  struct Bad {
    std::string_view name;
    std::vector<FolderEntry> folders;
    std::string_view error;
  };
  // Each message carries the index of the offending entry, so the bad entry's position in the list
  // matters: c is at index 3 and names 5, which is beyond the four entries. An entry 0 with a
  // parent gets the root message, even though parent 0 would also be the entry itself.
  const Bad cases[] = {
      {"parent after the entry",
       {root, child(0, "a"), child(0, "b"), child(5, "c")},
       "folder entry 3 names entry 5 as its parent"},
      {"parent is the entry itself", {root, child(1, "a")}, "folder entry 1 names entry 1 as its parent"},
      {"root with a parent", {child(0, "C:")}, "the root folder entry has a parent"},
      {"second root", {root, root}, "folder entry 1 has no parent"},
      {"dot dot", {root, child(0, "..")}, "folder entry 1 has an invalid name"},
      {"slash", {root, child(0, "a/b")}, "folder entry 1 has an invalid name"},
      {"backslash", {root, child(0, "a\\b")}, "folder entry 1 has an invalid name"},
      {"empty", {root, child(0, "")}, "folder entry 1 has an invalid name"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, since the assertions below are the same lines for
    // every case.
    SCOPED_TRACE(c.name);
    auto got = check_folder_tree(c.folders);
    // Reading the error needs a failed result, so this has to stop the test instead of carrying
    // on; the cases after a wrongly accepted one are then not run.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(NatterMessage, ReadsDefaultsRefusesNullForThemAndWritesEveryKey) {
  const auto message = [](std::string_view t) {
    return read_and_write<NatterMessage>(t, read_natter_message, write_natter_message);
  };
  // Absent and null differ for members with a plain default: a missing message_type becomes 0, but
  // an explicit null is an error, and the same holds for is_private and attachments. Ids are
  // signed, so -1 is valid, while 9223372036854775808 is one past the i64 maximum. A fraction is
  // refused, not truncated.
  expect_cases(
      message,
      {
          {R"({"id":-1,"conversation_id":2,"extra":{"a":[1]}})",
           R"({"id":-1,"conversation_id":2,"content":null,"message_type":0,"created_at":null,"sender":null,)"
           R"("is_private":false,"attachments":[],"echo_id":null,"detected_language":null,)"
           R"("conversation_status":null})"},
          {R"({"id":1,"conversation_id":2,"is_private":null})", "error: invalid type: null, expected a boolean"},
          {R"({"id":1,"conversation_id":2,"message_type":null})", "error: invalid type: null, expected i64"},
          {R"({"id":1,"conversation_id":2,"attachments":null})", "error: invalid type: null, expected a sequence"},
          {R"({"id":9223372036854775808,"conversation_id":2})",
           "error: invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"id":1})", "error: missing field `conversation_id`"},
          {R"({"id":1,"conversation_id":2,"sender":{"id":3}})", "error: missing field `sender_type`"},
          {R"({"id":1,"conversation_id":2,"attachments":[{"name":"a"}]})", "error: missing field `id`"},
          {R"({"id":1,"conversation_id":2,"message_type":1.5})",
           "error: invalid type: floating point `1.5`, expected i64"},
          {R"([1,2])", "error: invalid length 2, expected struct NatterMessage with 11 elements"},
      });
  // For an optional member such as file_size, null and absence must give the same result, in
  // contrast to the defaulted members above.
  EXPECT_EQ(
      read_and_write<NatterAttachment>(R"({"id":1,"file_size":null})", read_natter_attachment, write_natter_attachment),
      read_and_write<NatterAttachment>(R"({"id":1})", read_natter_attachment, write_natter_attachment));
}

TEST(PersonalizeRecords, WriteOnlyTheAskedSectionsAndNullTimeOuts) {
  WindowsCustomizeSections only_taskbar;
  // A section counts as asked for once its optional holds a value, even a default one.
  only_taskbar.taskbar = TaskbarSettings{};
  const std::string taskbar = written(only_taskbar, write_windows_customize_sections);
  auto parsed = json::parse(taskbar).value();
  // Unset sections must be missing from the object altogether, not written as null, hence the
  // check on the exact number of keys.
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_TRUE(parsed.contains("taskbar"));

  WindowsCustomizeSections monitors;
  // This one section produces two top-level keys: the list itself and monitorsError, which is
  // written as null when there is no error.
  monitors.monitors = Monitors{{}, std::nullopt};
  monitors.privacy = PrivacySettings{true, false};
  EXPECT_EQ(written(monitors, write_windows_customize_sections),
            R"({"monitors":[],"monitorsError":null,"privacy":{"locationServices":true,"recall":false}})");

  // Within a power plan the rule is the opposite of that for sections: an unset time-out keeps its
  // key and is written as null. Having a battery does not fill in the battery time-outs.
  PowerSettings plan;
  plan.plan_id = "p";
  plan.has_battery = true;
  plan.managed = {"sleepPluggedIn"};
  plan.sleep_plugged_in = 900;
  EXPECT_EQ(written(plan, write_power_settings),
            R"({"planId":"p","planName":"","planReadable":false,"sleepSupported":false,"hibernateSupported":false,)"
            R"("hasBattery":true,"managed":["sleepPluggedIn"],"screenOffPluggedIn":null,"screenOffBattery":null,)"
            R"("sleepPluggedIn":900,"sleepBattery":null,"hibernatePluggedIn":null,"hibernateBattery":null})");
}

TEST(WindowsCustomizeSection, ReadsTheThirteenNamesExactly) {
  EXPECT_EQ(read_windows_customize_section(json::Value("lockScreen")).value(), WindowsCustomizeSection::LockScreen);
  EXPECT_EQ(read_windows_customize_section(json::parse(R"({"monitors":null})").value()).value(),
            WindowsCustomizeSection::Monitors);
  // The 28 characters end at the first letter after the comma, so the test fixes the refused name
  // but not the list of accepted names that may follow.
  EXPECT_EQ(read_windows_customize_section(json::Value("Taskbar")).error().text.substr(0, 28),
            "unknown variant `Taskbar`, e");
  EXPECT_FALSE(read_windows_customize_section(json::Value("lockscreen")).has_value());
  // In the map form the value beside the name has to be null; a payload such as 1 is refused.
  EXPECT_EQ(read_windows_customize_section(json::parse(R"({"start":1})").value()).error().text,
            "invalid type: integer `1`, expected unit variant");
}

// An `fvar` table (header, then 20-byte axis records) with the given axes.
struct Axis {
  std::array<char, 4> tag;
  // Given as ordinary numbers and stored in the table as signed 16.16 fixed point, so values must
  // stay below 32768.
  double minimum, default_value, maximum;
  std::uint16_t name_id;
};
// Builds a 16-byte header giving the records' offset (16), the axis count and the record size
// (20), with no named instances. Only the low byte of the count is filled in, which limits the
// helper to 255 axes.
std::vector<std::uint8_t> fvar_table(const std::vector<Axis>& axes, std::size_t cut = 0) {
  std::vector<std::uint8_t> out = {0, 1,  0, 0, 0, 16, 0, 2, 0, static_cast<std::uint8_t>(axes.size()),
                                   0, 20, 0, 0, 0, 0};
  // OpenType tables are big-endian, so the high byte goes first regardless of the host's byte
  // order.
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  const auto fixed = [&](double v) {
    // Scales to 16.16: 100 becomes 6553600, or 0x00640000, written as the bytes 00 64 00 00. The
    // step through a signed integer keeps negative values defined, since converting a negative
    // double straight to unsigned is not.
    const auto raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536));
    u16(static_cast<std::uint16_t>(raw >> 16));
    u16(static_cast<std::uint16_t>(raw));
  };
  for (const auto& axis : axes) {
    out.insert(out.end(), axis.tag.begin(), axis.tag.end());
    fixed(axis.minimum);
    fixed(axis.default_value);
    fixed(axis.maximum);
    // The axis flags, left at zero. With the 4-byte tag, three 4-byte values and the name id they
    // complete the 20 bytes promised in the header.
    u16(0);
    u16(axis.name_id);
  }
  // Drops bytes from the end but leaves the header's count alone, so the table claims more than it
  // holds. The cut must not exceed the table size, or the unsigned subtraction wraps.
  out.resize(out.size() - cut);
  return out;
}

TEST(FindWeightAxis, FindsTheFirstWeightAxisFromTheCursor) {
  // The width axis at index 0 must be skipped. The second axis has its minimum above its default
  // and the third its default above its maximum, so both weight axes need their range adjusted.
  const auto bytes = fvar_table({{{'w', 'd', 't', 'h'}, 75, 100, 125, 256},
                                 {{'w', 'g', 'h', 't'}, 400, 100, 900, 257},
                                 {{'w', 'g', 'h', 't'}, 100, 950, 900, 258}});
  auto table = font_axis_table(bytes);
  ASSERT_TRUE(table.has_value());
  std::size_t cursor = 0;
  // A default below the minimum is the minimum given.
  EXPECT_EQ(find_weight_axis(*table, cursor), (WeightAxis{100, 100, 900, 257}));
  // The match was at index 1, and the cursor now points just past it, so the next call continues
  // from there instead of finding the same axis again.
  EXPECT_EQ(cursor, 2u);
  // A default above the maximum raises the maximum: 100, 950, 900 is reported as 100, 950, 950.
  EXPECT_EQ(find_weight_axis(*table, cursor), (WeightAxis{100, 950, 950, 258}));
  EXPECT_EQ(find_weight_axis(*table, cursor), std::nullopt);
  // After the last record the cursor rests at the axis count, 3.
  EXPECT_EQ(cursor, 3u);

  const auto width_only = fvar_table({{{'w', 'd', 't', 'h'}, 75, 100, 125, 256}});
  cursor = 0;
  EXPECT_EQ(find_weight_axis(font_axis_table(width_only).value(), cursor), std::nullopt);

  // A record cut short ends the walk.
  const auto cut = fvar_table({{{'w', 'g', 'h', 't'}, 100, 400, 900, 257}}, 1);
  cursor = 0;
  // One byte is gone from a 36-byte table. The header is still whole, so opening the table
  // succeeds and the shortage only shows when the record is read.
  EXPECT_EQ(find_weight_axis(font_axis_table(cut).value(), cursor), std::nullopt);
  // 15 bytes are one short of the header, so the table is refused before there is an axis to look
  // at.
  EXPECT_FALSE(font_axis_table(std::vector<std::uint8_t>(15, 0)).has_value());
}

}  // namespace
}  // namespace vexa::app::contract
