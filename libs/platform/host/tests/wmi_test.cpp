#include "libs/platform/host/wmi.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/machine_seed.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/wmi_wql.h"
#include "tests/support/temp_folder.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// An ofstream does not create directories, so the parent comes first. The temporary stream closes
// at the end of the statement, so the file is complete before a seeding function reads it.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Each row tests another part of the first query's condition. Row a meets all of it, b has a
// listed identifier but is a month too early, and c is late enough but has identifier 7. Only a
// gives a ProductName; in the others the declared property has no value.
WmiClassData reliability_class() {
  return {"Win32_ReliabilityRecords",
          {{"EventIdentifier", cim::kUInt32},
           {"Message", cim::kString},
           {"ProductName", cim::kString},
           {"TimeGenerated", cim::kDateTime}},
          {Json{{"EventIdentifier", 1000},
                {"Message", "a"},
                {"ProductName", "game.exe"},
                {"TimeGenerated", "20240410120000.000000+000"}},
           Json{{"EventIdentifier", 1001}, {"Message", "b"}, {"TimeGenerated", "20240301120000.000000+000"}},
           Json{{"EventIdentifier", 7}, {"Message", "c"}, {"TimeGenerated", "20240420120000.000000+000"}},
           // 13:00 at +120 is 11:00 UTC: before the bound below.
           Json{{"EventIdentifier", 1002}, {"Message", "d"}, {"TimeGenerated", "20240401130000.000000+120"}}}};
}

// Runs a query and collects its rows. It uses EXPECT because the fatal ASSERT macros need a
// function that returns void. A refused query is recorded as a failure and gives an empty list, so
// callers that expect no rows still learn of the error.
std::vector<WmiObject> run(WmiLocator& wmi, std::string_view query) {
  auto services = wmi.connect_server("ROOT\\CIMV2");
  EXPECT_TRUE(services.has_value());
  auto rows = (*services)->exec_query("WQL", query, wbem::kFlagForwardOnly | wbem::kFlagReturnImmediately);
  EXPECT_TRUE(rows.has_value()) << query;
  std::vector<WmiObject> out;
  if (!rows) return out;
  for (;;) {
    auto next = (*rows)->next();
    EXPECT_TRUE(next.has_value());
    // Two different ends: an error from next(), already recorded above, or a successful call with
    // an empty optional, which marks the end of the rows.
    if (!next || !next->has_value()) break;
    out.push_back(std::move(**next));
  }
  return out;
}

// Gives 0 when the query is accepted, so an unexpected success shows up as a mismatch with the
// wanted code. The namespace is in lower case here and in upper case in run(); both must connect.
HResult query_error(WmiLocator& wmi, std::string_view language, std::string_view query) {
  auto services = wmi.connect_server("root\\cimv2");
  auto rows = (*services)->exec_query(language, query, 0);
  return rows ? HResult{0} : rows.error();
}

TEST(HostWmi, WhereClauseOfTheReliabilityQuerySelectsByIdentifierAndInstant) {
  TempFolder root;
  HostWmi wmi(root.path());
  ASSERT_TRUE(wmi.set_class(kCimv2Namespace, reliability_class()).has_value());
  auto rows = run(wmi,
                  "SELECT EventIdentifier, ProductName, TimeGenerated, Message FROM Win32_ReliabilityRecords WHERE "
                  "(EventIdentifier = '1000' OR EventIdentifier = '1001' OR EventIdentifier = '1002' OR "
                  "EventIdentifier = '1003') AND TimeGenerated >= '20240401120000.000000+000'");
  // The query quotes the identifiers although the property is a uint32, so the comparison has to
  // convert them. The times are compared as instants: as plain text, row d's 13:00 would pass the
  // 12:00 bound.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("Message")->first, Variant::text("a"));
  // Only the selected properties, no system ones.
  EXPECT_EQ(rows[0].non_system_names(),
            (std::vector<std::string>{"EventIdentifier", "ProductName", "TimeGenerated", "Message"}));
  // A name that is neither declared nor selected is an error, unlike a declared property without a
  // value, which reads as null.
  EXPECT_EQ(rows[0].get("SourceName").error(), HResult{wbem::kNotFound});
}

TEST(HostWmi, ValuesArriveInTheVariantTypesWindowsUses) {
  TempFolder root;
  HostWmi wmi(root.path());
  WmiClassData data{"Test_Types",
                    {{"U32", cim::kUInt32},
                     {"U64", cim::kUInt64},
                     {"U16", cim::kUInt16},
                     {"Flag", cim::kBoolean},
                     {"When", cim::kDateTime},
                     {"Missing", cim::kString},
                     {"Names", cim::kString | cim::kFlagArray}},
                    {Json{{"U32", 4000000000u},
                          {"U64", 18446744073709551615ull},
                          {"U16", 65535},
                          {"Flag", true},
                          {"When", "20240501081530.500000+120"},
                          {"Names", {"a", "b"}}}}};
  ASSERT_TRUE(wmi.set_class(kCimv2Namespace, data).has_value());
  // Keywords and the class name are in lower case on purpose: neither may depend on case.
  auto rows = run(wmi, "select * from test_types");
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  // A uint32 arrives as a signed 32-bit variant with the same bits: 4000000000 - 4294967296 =
  // -294967296. The CIM type in the second half of the pair still says unsigned, so a caller can
  // convert it back.
  EXPECT_EQ(row.get("U32")->first, Variant::signed_int(vt::kI4, static_cast<std::int32_t>(4000000000u)));
  EXPECT_EQ(row.get("U32")->second, cim::kUInt32);
  // 64-bit integers travel as decimal text. This is the largest value, which a signed or
  // floating-point step on the way would spoil.
  EXPECT_EQ(row.get("U64")->first, Variant::text("18446744073709551615"));
  // 65535 does not fit in a signed 16-bit integer, so a uint16 is widened to 32 bits and stays
  // positive.
  EXPECT_EQ(row.get("U16")->first, Variant::signed_int(vt::kI4, 65535));
  EXPECT_EQ(row.get("Flag")->first, Variant::boolean(true));
  EXPECT_EQ(row.get("When")->first, Variant::text("20240501081530.500000+120"));
  // Declared but given no value in the row, so it is null and not an error. The lower-case name
  // shows that property lookup ignores case.
  EXPECT_EQ(row.get("missing")->first, Variant::null());
  EXPECT_EQ(row.get("Names")->first, Variant::array(vt::kBstr, {Variant::text("a"), Variant::text("b")}));
}

TEST(HostWmi, QueryErrorsCarryTheWmiHresults) {
  TempFolder root;
  HostWmi wmi(root.path());
  ASSERT_TRUE(wmi.set_class(kCimv2Namespace, reliability_class()).has_value());
  struct Case {
    std::string_view language;
    std::string_view query;
    std::uint32_t want;
  };
  // An unknown class has its own code, while an unknown property counts as an invalid query, in
  // the select list as well as in the condition. The next three are syntax errors: no FROM, an
  // open string and an open parenthesis. The last query is valid, so only its language name can be
  // the cause.
  const Case cases[] = {
      {"WQL", "SELECT Name FROM Win32_NoSuchClass", wbem::kInvalidClass},
      {"WQL", "SELECT Nope FROM Win32_ReliabilityRecords", wbem::kInvalidQuery},
      {"WQL", "SELECT Message FROM Win32_ReliabilityRecords WHERE Nope = 1", wbem::kInvalidQuery},
      {"WQL", "SELECT Message Win32_ReliabilityRecords", wbem::kInvalidQuery},
      {"WQL", "SELECT Message FROM Win32_ReliabilityRecords WHERE Message = 'open", wbem::kInvalidQuery},
      {"WQL", "SELECT Message FROM Win32_ReliabilityRecords WHERE (Message = 'a'", wbem::kInvalidQuery},
      {"SQL", "SELECT Message FROM Win32_ReliabilityRecords", wbem::kInvalidQueryType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_error(wmi, c.language, c.query), HResult{c.want});
  }
  // Only the CIMV2 namespace has been given a class in this root, so connecting to another one
  // fails before there is any query.
  auto other = wmi.connect_server("ROOT\\WMI");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), HResult{wbem::kInvalidNamespace});
}

TEST(HostWmi, InjectedFaultsHitOneClassAndOneOperation) {
  TempFolder root;
  HostWmi wmi(root.path());
  ASSERT_TRUE(wmi.set_class(kCimv2Namespace, reliability_class()).has_value());
  // This class is not defined in the root. The query below must still return the injected code, so
  // the fault has to be looked up before the class.
  ASSERT_TRUE(wmi.add_fault({"ExecQuery", "Win32_NTLogEvent", 0x80041033}).has_value());
  // The number after the code is how many calls succeed first: with 2, the first two next() calls
  // give rows and the third fails.
  ASSERT_TRUE(wmi.add_fault({"Next", "Win32_ReliabilityRecords", wbem::kTransportFailure, 2}).has_value());
  // The last field narrows the fault to one property. Message in the same row stays readable.
  ASSERT_TRUE(wmi.add_fault({"Get", "Win32_ReliabilityRecords", wbem::kTypeMismatch, 0, "ProductName"}).has_value());

  EXPECT_EQ(query_error(wmi, "WQL", "SELECT Message FROM Win32_NTLogEvent"), HResult{0x80041033});

  auto services = wmi.connect_server("ROOT\\CIMV2");
  auto rows = (*services)->exec_query("WQL", "SELECT Message, ProductName FROM Win32_ReliabilityRecords", 0);
  ASSERT_TRUE(rows.has_value());
  auto first = (*rows)->next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_TRUE((*first)->get("Message").has_value());
  EXPECT_EQ((*first)->get("ProductName").error(), HResult{wbem::kTypeMismatch});
  // Uses up the second permitted call. The class has four rows, so the failure after it cannot be
  // mistaken for the end of the data.
  ASSERT_TRUE((*rows)->next().has_value());
  EXPECT_EQ((*rows)->next().error(), HResult{wbem::kTransportFailure});

  // Added only now, because the queries above need a connection. Connecting involves no class, so
  // the fault names \"*\".
  ASSERT_TRUE(wmi.add_fault({"ConnectServer", "*", wbem::kAccessDenied}).has_value());
  EXPECT_EQ(wmi.connect_server("ROOT\\CIMV2").error(), HResult{wbem::kAccessDenied});
  // Clearing works on the same locator at once; no new HostWmi is needed.
  ASSERT_TRUE(wmi.clear_faults().has_value());
  EXPECT_TRUE(wmi.connect_server("ROOT\\CIMV2").has_value());
}

TEST(Wql, ParsesNotIsNullAndNumbers) {
  // AND binds tighter than OR, so this reads as (NOT A IS NULL AND B <> 3) OR C <= -2.5, with the
  // OR at the root and the comparison of C as its right child.
  auto q = parse_wql("SELECT * FROM X WHERE NOT A IS NULL AND B != 3 OR C <= -2.5");
  ASSERT_TRUE(q.has_value());
  // An empty property list is how the parser reports SELECT *.
  EXPECT_TRUE(q->properties.empty());
  ASSERT_TRUE(q->where);
  EXPECT_EQ(q->where->kind, WqlCondition::Kind::Or);
  EXPECT_EQ(q->where->left->kind, WqlCondition::Kind::And);
  // Both spellings of \"not equal\" end up as <>, so code that evaluates a condition has one
  // operator to handle.
  EXPECT_EQ(q->where->left->right->op, "<>");
  EXPECT_EQ(std::get<double>(q->where->right->literal), -2.5);
}

// A small made-up machine, so that seeding gives the same facts wherever the tests run. `dir` is
// constructed before the constructor body, which writes into it. There is no product UUID, machine
// id or memory information; tests that need more add files before they seed.
struct FakeMachine {
  TempFolder dir;
  fs::path sys() const { return dir.path() / "sys"; }
  fs::path proc() const { return dir.path() / "proc"; }
  fs::path etc() const { return dir.path() / "etc"; }
  FakeMachine() {
    // The btime value is 2024-05-01 06:15:30 UTC, in seconds since 1970.
    write(proc() / "stat", "cpu  1 2 3\nbtime 1714544130\nprocesses 5\n");
    // One logical processor only, so any higher count must come from a posed topology. Tests below
    // rely on the vendor, the model name, the clock of 3400.123 MHz, the svm flag and the
    // microcode number.
    write(proc() / "cpuinfo",
          "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 33\nmodel name\t: Test CPU 8-Core\n"
          "stepping\t: 2\nmicrocode\t: 0xa201016\ncpu MHz\t\t: 3400.123\nflags\t\t: fpu svm sse\n\n");
    write(etc() / "os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    write(sys() / "class/dmi/id/bios_version", "1.2.3\n");
    write(sys() / "class/dmi/id/bios_date", "05/23/2023\n");
    write(sys() / "class/dmi/id/board_name", "B650\n");
  }
  MachineSources sources() const { return {sys(), proc(), etc()}; }
};

TEST(HostWmiSeed, BootTimeOsAndProcessorComeFromTheMachineAndSeedingIsIdempotent) {
  FakeMachine machine;
  TempFolder root;
  ASSERT_TRUE(seed_wmi_from_host(root.path(), machine.sys(), machine.proc(), machine.etc()).has_value());
  HostWmi wmi(root.path());
  auto os = run(wmi, "SELECT LastBootUpTime, Caption FROM Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  EXPECT_EQ(os[0].get("Caption")->first, Variant::text("Debian GNU/Linux 12 (bookworm)"));
  const auto boot = std::get<std::string>(os[0].get("LastBootUpTime")->first.data);
  // Checks the shape and not the digits: 14 for date and time, a point, 6 for the fraction, a sign
  // and 3 for the offset make 25.
  ASSERT_EQ(boot.size(), 25u);

  auto cpu = run(wmi, "SELECT MaxClockSpeed, VirtualizationFirmwareEnabled FROM Win32_Processor");
  ASSERT_EQ(cpu.size(), 1u);
  // The fraction of 3400.123 MHz is dropped, as the property is a whole number.
  EXPECT_EQ(cpu[0].get("MaxClockSpeed")->first, Variant::signed_int(vt::kI4, 3400));
  // Follows from svm among the processor flags, AMD's name for its virtualization support.
  EXPECT_EQ(cpu[0].get("VirtualizationFirmwareEnabled")->first, Variant::boolean(true));
  // The fake machine says nothing about memory. The class must still exist, since run() expects
  // the query to succeed, but it has no instances.
  EXPECT_TRUE(run(wmi, "SELECT BankLabel FROM Win32_PhysicalMemory").empty());

  // A test's own class survives a later seeding.
  WmiClassData mine{"Win32_OperatingSystem",
                    {{"LastBootUpTime", cim::kDateTime}},
                    {Json{{"LastBootUpTime", "20240501081530.500000+120"}}}};
  // Replaces the seeded class. The time differs in form from a seeded one only by its fixed
  // digits, so a second seeding that overwrote it would show below.
  ASSERT_TRUE(wmi.set_class(kCimv2Namespace, mine).has_value());
  ASSERT_TRUE(seed_wmi_from_host(root.path(), machine.sys(), machine.proc(), machine.etc()).has_value());
  auto again = run(wmi, "SELECT LastBootUpTime FROM Win32_OperatingSystem");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].get("LastBootUpTime")->first, Variant::text("20240501081530.500000+120"));
}

// Poses an AMD part of 8 cores with two threads each (16 logical processors) for `root`.
bool pose_eight_core_amd(const fs::path& root) {
  ProcessorTopologyModel posed;
  posed.vendor = vendor_bytes_of("AuthenticAMD");
  // Each core takes the next two bits of the mask: core 0 has 0x3, core 1 has 0xC and core 7 has
  // 0xC000. Together they fill bits 0 to 15 without overlap. The 64-bit constant keeps the shift
  // in the mask's own type.
  for (int c = 0; c < 8; ++c) posed.cores.push_back({{{std::uint64_t{3} << (2 * c), 0}}, true, 0});
  return write_topology_file(root, posed).has_value();
}

TEST(HostWmiSeed, ProcessorCountIsThatOfTheRootsPosedTopology) {
  FakeMachine machine;
  TempFolder root;
  ASSERT_TRUE(pose_eight_core_amd(root.path()));
  ASSERT_TRUE(seed_wmi_from_host(root.path(), machine.sys(), machine.proc(), machine.etc()).has_value());
  HostWmi wmi(root.path());
  auto cpu = run(wmi, "SELECT NumberOfLogicalProcessors FROM Win32_Processor");
  ASSERT_EQ(cpu.size(), 1u);
  // cpuinfo lists a single processor, so 16 can only have come from the topology file.
  EXPECT_EQ(cpu[0].get("NumberOfLogicalProcessors")->first, Variant::signed_int(vt::kI4, 16));
}

// Win32_Processor names the posed part: its name where it gives one, else the machine's name
// for the machine's own vendor and the vendor's plain name for another.
TEST(HostWmiSeed, ProcessorNameAndMakerAreThoseOfThePosedPart) {
  struct Case {
    const char* vendor;
    const char* name;
    const char* shown;
  };
  // The first case has the same vendor as the fake cpuinfo, so it may borrow the name found there.
  // The second must not, or an Intel part would carry the AMD machine's name. In the third the
  // posed name wins.
  const Case cases[] = {
      {"AuthenticAMD", "", "Test CPU 8-Core"},
      {"GenuineIntel", "", "Intel(R) Processor"},
      {"GenuineIntel", "12th Gen Intel(R) Core(TM) i7-12700K", "12th Gen Intel(R) Core(TM) i7-12700K"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    FakeMachine machine;
    TempFolder root;
    ProcessorTopologyModel posed;
    posed.vendor = vendor_bytes_of(c.vendor);
    // The mask 0x3 is one core with two threads, enough for a test that looks only at name and
    // maker.
    posed.cores.push_back({{{0x3, 0}}, true, 0});
    ASSERT_TRUE(write_topology_file(root.path(), posed, c.name).has_value());
    ASSERT_TRUE(seed_wmi_from_host(root.path(), machine.sys(), machine.proc(), machine.etc()).has_value());
    HostWmi wmi(root.path());
    auto cpu = run(wmi, "SELECT Name, Manufacturer FROM Win32_Processor");
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu[0].get("Name")->first, Variant::text(c.shown));
    EXPECT_EQ(cpu[0].get("Manufacturer")->first, Variant::text(c.vendor));
  }
}

// The registry's processor keys describe the same processor: one key per logical processor of
// the posed 8-core, 16-thread part, each with the machine's processor's name.
TEST(MachineSeed, ProcessorKeysAreThoseOfTheRootsPosedTopology) {
  FakeMachine machine;
  TempFolder root;
  ASSERT_TRUE(pose_eight_core_amd(root.path()));
  // Seeds the root as a whole, so the topology file must already be there.
  ASSERT_TRUE(seed_host_root(root.path(), machine.sources()).has_value());
  auto registry = HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  const auto hklm = RegistryKey::predefined(PredefinedKey::LocalMachine);
  auto list = (*registry)->open_key(hklm, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor", reg::kKeyRead);
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> keys;
  // Keys are numbered without gaps, so the first index that fails is the end of the list.
  for (std::uint32_t i = 0;; ++i) {
    auto name = (*registry)->enum_key(*list, i);
    if (!name) break;
    keys.push_back(*name);
  }
  EXPECT_EQ(keys.size(), 16u);
  // The first and last keys stand for the rest; the count above covers those between.
  for (const char* number : {"0", "15"}) {
    SCOPED_TRACE(number);
    auto key = (*registry)->open_key(*list, number, reg::kKeyRead);
    ASSERT_TRUE(key.has_value());
    // A missing value becomes an empty string, so it fails as an ordinary mismatch instead of
    // throwing.
    EXPECT_EQ(read_registry_text(**registry, *key, "ProcessorNameString").value_or(""), "Test CPU 8-Core");
    EXPECT_EQ(read_registry_text(**registry, *key, "VendorIdentifier").value_or(""), "AuthenticAMD");
  }
  EXPECT_FALSE((*registry)->open_key(*list, "16", reg::kKeyRead).has_value());
}

TEST(HostWmiSeed, ProductUuidComesFromTheFirmwareElseFromTheMachineId) {
  struct Case {
    std::string_view name;
    std::optional<std::string> product_uuid;
    std::optional<std::string> machine_id;
    std::optional<std::string> want;
  };
  // Firmware wins when its value is a UUID; it is put in upper case and loses its newline.
  // Otherwise the 32 digits of the machine id are split 8-4-4-4-12, so
  // 0123456789abcdef0123456789abcdef becomes 01234567-89AB-CDEF-0123-456789ABCDEF. A firmware
  // value that is not a UUID counts as absent, and the machine id works with or without a final
  // newline.
  const Case cases[] = {
      {"firmware", "4c4c4544-0042-3510-8052-b4c04f4b4c32\n", "0123456789abcdef0123456789abcdef\n",
       "4C4C4544-0042-3510-8052-B4C04F4B4C32"},
      {"machine id", std::nullopt, "0123456789abcdef0123456789abcdef\n", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"unreadable firmware value", "garbage", "0123456789abcdef0123456789abcdef",
       "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine machine;
    // Written only when the case has a value, so \"absent\" means that there is no file, not an
    // empty one.
    if (c.product_uuid) write(machine.sys() / "class/dmi/id/product_uuid", *c.product_uuid);
    if (c.machine_id) write(machine.etc() / "machine-id", *c.machine_id);
    TempFolder root;
    ASSERT_TRUE(seed_wmi_from_host(root.path(), machine.sys(), machine.proc(), machine.etc()).has_value());
    HostWmi wmi(root.path());
    auto rows = run(wmi, "SELECT UUID FROM Win32_ComputerSystemProduct");
    // With neither source the class answers with no rows, rather than with a row whose UUID is
    // null or made up.
    if (!c.want) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("UUID")->first, Variant::text(*c.want));
  }
}

TEST(HostWmiSeed, CimDateTimeWritesTheOffsetInMinutes) {
  // The time given is UTC and the offset is added to it: 06:15:30 plus 120 minutes is 08:15:30.
  // The last argument is the fraction in microseconds.
  EXPECT_EQ(cim_datetime(1714544130, 120, 500000), "20240501081530.500000+120");
  // A negative offset can move the date back: midnight on 1 January 1970 less 300 minutes is 19:00
  // on 31 December 1969. Without a third argument the fraction is zero.
  EXPECT_EQ(cim_datetime(0, -300), "19691231190000.000000-300");
}

TEST(MachineSeed, MachineWithoutFirmwareTablesStillHasTheBiosKey) {
  FakeMachine machine;
  // Removes the firmware files that the FakeMachine constructor has just written.
  fs::remove_all(machine.sys() / "class" / "dmi");
  TempFolder root;
  auto registry = HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  ASSERT_TRUE(seed_registry_from_host(**registry, machine.sources()).has_value());
  const auto hklm = RegistryKey::predefined(PredefinedKey::LocalMachine);
  auto bios = (*registry)->open_key(hklm, "HARDWARE\\DESCRIPTION\\System\\BIOS", reg::kKeyRead);
  ASSERT_TRUE(bios.has_value());
  auto version = (*registry)->query_value(*bios, "BIOSVersion");
  // The key is there but the value is not: an unknown version is reported as not found, never
  // stored as an empty string.
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().code, win::kFileNotFound);
}

TEST(MachineSeed, RegistryHasTheKeysEveryWindowsInstallationHas) {
  FakeMachine machine;
  TempFolder root;
  auto registry = HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  ASSERT_TRUE(seed_registry_from_host(**registry, machine.sources()).has_value());
  const auto hklm = RegistryKey::predefined(PredefinedKey::LocalMachine);
  // Only the presence of the keys matters here. They come from no file of the fake machine, so
  // seeding has to create them by itself.
  for (auto path : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CommandStore\\shell", "SOFTWARE\\Classes"})
    EXPECT_TRUE((*registry)->open_key(hklm, path, reg::kKeyRead).has_value()) << path;
  EXPECT_TRUE((*registry)
                  ->open_key(RegistryKey::predefined(PredefinedKey::CurrentUser), "Software\\Classes", reg::kKeyRead)
                  .has_value());
}

// A new Windows profile has Peek at the desktop off; a user's own choice is kept.
TEST(MachineSeed, TheUsersPeekAtTheDesktopIsOffUnlessTheUserChoseIt) {
  FakeMachine machine;
  const auto hkcu = RegistryKey::predefined(PredefinedKey::CurrentUser);
  constexpr std::string_view kAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
  // With nothing chosen, seeding stores 1, which turns Peek off. The user's choice is 0, the
  // opposite of that default, so overwriting it would be noticed.
  for (const auto& [chosen, expected] :
       std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>>{{std::nullopt, 1u}, {0u, 0u}}) {
    TempFolder root;
    auto registry = HostRegistry::open(root.path());
    ASSERT_TRUE(registry.has_value());
    // The choice has to be in the registry before seeding, which then finds the value and leaves
    // it alone.
    if (chosen) {
      auto key = (*registry)->create_key(hkcu, kAdvanced, reg::kKeyAllAccess);
      ASSERT_TRUE(key.has_value());
      ASSERT_TRUE((*registry)->set_value(key->key, "DisablePreviewDesktop", RegistryValue::dword(*chosen)).has_value());
    }
    ASSERT_TRUE(seed_registry_from_host(**registry, machine.sources()).has_value());
    auto key = (*registry)->open_key(hkcu, kAdvanced, reg::kKeyRead);
    ASSERT_TRUE(key.has_value());
    auto value = (*registry)->query_value(*key, "DisablePreviewDesktop");
    ASSERT_TRUE(value.has_value());
    auto dword = registry_value_as_dword(*value);
    ASSERT_TRUE(dword.has_value());
    EXPECT_EQ(*dword, expected) << (chosen ? "chosen" : "fresh");
  }
}

TEST(MachineSeed, RegistryGetsOsBiosAndProcessorFactsWithoutOverwriting) {
  FakeMachine machine;
  TempFolder root;
  auto registry = HostRegistry::open(root.path());
  ASSERT_TRUE(registry.has_value());
  const auto hklm = RegistryKey::predefined(PredefinedKey::LocalMachine);
  {
    auto bios = (*registry)->create_key(hklm, "HARDWARE\\DESCRIPTION\\System\\BIOS", reg::kKeyAllAccess);
    ASSERT_TRUE(bios.has_value());
    // Differs from the firmware's 1.2.3, so the check below can tell a kept value from a seeded
    // one.
    ASSERT_TRUE((*registry)->set_value(bios->key, "BIOSVersion", RegistryValue::string("mine")).has_value());
  }
  ASSERT_TRUE(seed_registry_from_host(**registry, machine.sources()).has_value());
  // The second run finds every value in place and must still succeed and change nothing.
  ASSERT_TRUE(seed_registry_from_host(**registry, machine.sources()).has_value());

  // Each step that can fail gives its own marker text, so a failed comparison shows whether the
  // key, the value or its type was at fault.
  auto text = [&](std::string_view path, std::string_view name) -> std::string {
    auto key = (*registry)->open_key(hklm, path, reg::kKeyRead);
    if (!key) return "<no key>";
    auto value = (*registry)->query_value(*key, name);
    if (!value) return "<no value>";
    auto t = registry_value_as_text(*value);
    return t ? *t : "<not text>";
  };
  EXPECT_EQ(text("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName"), "Debian GNU/Linux 12 (bookworm)");
  // None of the fake machine's files holds this number; seeding supplies it itself.
  EXPECT_EQ(text("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber"), "22631");
  EXPECT_EQ(text("HARDWARE\\DESCRIPTION\\System\\BIOS", "BIOSVersion"), "mine");
  // The key already existed, with one value in it. Seeding must still add the values that are
  // missing, so it has to decide value by value and not key by key.
  EXPECT_EQ(text("HARDWARE\\DESCRIPTION\\System\\BIOS", "BIOSReleaseDate"), "05/23/2023");
  EXPECT_EQ(text("HARDWARE\\DESCRIPTION\\System\\BIOS", "BaseBoardProduct"), "B650");
  EXPECT_EQ(text("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString"), "Test CPU 8-Core");
  EXPECT_NE(text("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName", "ComputerName"), "<no key>");

  auto cpu0 = (*registry)->open_key(hklm, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", reg::kKeyRead);
  ASSERT_TRUE(cpu0.has_value());
  auto revision = (*registry)->query_value(*cpu0, "Update Revision");
  ASSERT_TRUE(revision.has_value());
  EXPECT_EQ(revision->type, reg::kBinary);
  // The microcode number 0xa201016 sits in the upper four of eight bytes, lowest byte first: 16 10
  // 20 0A. The lower four are zero.
  EXPECT_EQ(revision->bytes, (std::vector<std::uint8_t>{0, 0, 0, 0, 0x16, 0x10, 0x20, 0x0A}));
}

}  // namespace
}  // namespace vexa::platform::host

namespace vexa::platform::host {
namespace {

TEST(HostWmiMethods, SeededAdaptersAnswerTheirMethodsAndDisableShowsInTheNextQuery) {
  FakeMachine machine;
  // Three interfaces with different fates: lo is left out, eth0 has a carrier and a device entry,
  // and veth1 has the same flags as eth0 but neither of these, so it must not pass for hardware.
  write(machine.sys() / "class/net/lo/flags", "0x9\n");
  write(machine.sys() / "class/net/eth0/flags", "0x1003\n");
  write(machine.sys() / "class/net/eth0/carrier", "1\n");
  fs::create_directories(machine.sys() / "class/net/eth0/device");
  write(machine.sys() / "class/net/veth1/flags", "0x1003\n");
  TempFolder root;
  ASSERT_TRUE(seed_wmi_from_host(root.path(), machine.sys(), machine.proc(), machine.etc()).has_value());
  HostWmi wmi(root.path());
  auto services = wmi.connect_server("ROOT\\StandardCimv2");
  ASSERT_TRUE(services.has_value());
  // The condition on State leaves out a disabled adapter, which is how the effect of Disable
  // becomes visible when the query runs again.
  const std::string_view query =
      "SELECT * FROM MSFT_NetAdapter WHERE ConnectorPresent = 1 AND HardwareInterface = 1 AND State != 3";
  auto first = (*services)->exec_query("WQL", query, 0);
  ASSERT_TRUE(first.has_value());
  auto row = (*first)->next();
  ASSERT_TRUE(row && row->has_value());
  EXPECT_EQ((*row)->get("Name")->first, Variant::text("eth0"));
  // The object path names this one instance by its key, DeviceID. exec_method needs it to know
  // which adapter to act on.
  const auto path = std::get<std::string>((*row)->get("__PATH")->first.data);
  EXPECT_TRUE(path.starts_with("\\\\")) << path;
  EXPECT_NE(path.find("\\ROOT\\StandardCimv2:MSFT_NetAdapter.DeviceID=\"{"), std::string::npos) << path;
  EXPECT_FALSE((*first)->next()->has_value());  // veth1 is virtual, lo is left out

  auto out = (*services)->exec_method(path, "Disable", std::nullopt);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->has_value());
  // Success has two levels: the call itself goes through, and the method then reports its own
  // result, 0, in the output object.
  EXPECT_EQ((*out)->get("ReturnValue")->first, Variant::signed_int(vt::kI4, 0));
  // A new query is needed, as the rows of the first one were read before the change. eth0 was its
  // only match, so now there are none.
  auto second = (*services)->exec_query("WQL", query, 0);
  EXPECT_FALSE((*second)->next()->has_value());

  // Here the bare class name serves as the path, because the method belongs to the class and not
  // to an instance.
  EXPECT_EQ((*services)->exec_method("MSFT_DNSClientCache", "Clear", std::nullopt).has_value(), true);
  EXPECT_EQ((*services)->exec_method("MSFT_DNSClientCache", "Flush", std::nullopt).error(),
            HResult{wbem::kInvalidMethod});
  // The class and the method exist but no adapter has this key, so the error is about the object
  // and not the method.
  EXPECT_EQ((*services)->exec_method("MSFT_NetAdapter.DeviceID=\"{none}\"", "Enable", std::nullopt).error(),
            HResult{wbem::kNotFound});
  // Added after Disable has gone through, because it would have blocked that call as well.
  ASSERT_TRUE(wmi.add_fault({"ExecMethod", "MSFT_NetAdapter", wbem::kAccessDenied}));
  EXPECT_EQ((*services)->exec_method(path, "Enable", std::nullopt).error(), HResult{wbem::kAccessDenied});

  const auto calls = wmi.method_calls();
  // Five methods were called but only Disable and the cache's Clear are logged. The unknown
  // method, the missing instance and the injected fault leave no entry, so the log shows what was
  // carried out, in order.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (WmiMethodCall{"ROOT\\StandardCimv2", "MSFT_NetAdapter", "Disable", path}));
  EXPECT_EQ(calls[1], (WmiMethodCall{"ROOT\\StandardCimv2", "MSFT_DNSClientCache", "Clear", "MSFT_DNSClientCache"}));
}

}  // namespace
}  // namespace vexa::platform::host
