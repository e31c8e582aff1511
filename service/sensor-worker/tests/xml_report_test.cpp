/*
 * Tests the hardware report path in stages: parsing XML bytes into a HardwareReport tree, reading
 * numbers and lists out of description text, copying the tree's values onto matching records of a
 * system::System, and the task that fetches, caches and maps a report. Fixture files supply whole
 * reports, while parse_text feeds small inline ones. The mapping and task tests share
 * system_for_report, whose names and serials have to agree with the good fixture. Task tests run
 * against a temporary host root and save inline, so the cache file can be read as soon as
 * initialize_xml_report returns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_known_folders.h"
#include "libs/platform/host/machine.h"
#include "service/sensor-worker/src/xml_report/hardware_report.h"
#include "service/sensor-worker/src/xml_report/report_mapping.h"
#include "service/sensor-worker/src/xml_report/report_values.h"
#include "service/sensor-worker/src/xml_report/xml_report_task.h"
#include "service/sensor-worker/tests/fake_vendor.h"

namespace vexa::sensor_worker {
namespace {

// Reads in binary mode so the bytes arrive unchanged, which GoodReportIsCachedAndMapped needs when
// it compares the cached file with the fixture. A file that can't be opened records a failure but
// doesn't stop the test, because gtest's ASSERT macros work only in functions returning void; the
// caller goes on with an empty vector.
std::vector<std::uint8_t> fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  // istreambuf_iterator copies raw characters; istream_iterator would skip white space and so
  // alter the bytes.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Passes a pointer and length over the text's own bytes, so the text has to outlive the call, as
// the string literals used here do.
HardwareReport parse_text(std::string_view text) {
  return parse_xml_report({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Reduces a node to its labels in document order, so a test can compare which properties landed on
// it without spelling out their descriptions. Subnodes are not visited.
std::vector<std::string> entries(const ReportNode& node) {
  std::vector<std::string> out;
  for (const auto& p : node.properties) out.push_back(p.Entry);
  return out;
}

TEST(HardwareReport, GoodReportBuildsTheTree) {
  const auto report = parse_xml_report(fixture("hardware_report_good.xml"));
  EXPECT_EQ(report.scan_time, "2024-05-01 12:00:00");
  EXPECT_EQ(report.root.name, "DESKTOP-TEST");
  EXPECT_EQ(entries(report.root), std::vector<std::string>{"Computer Name:"});
  EXPECT_EQ(report.cpu.name, "Central Processor(s)");
  // ASSERT rather than EXPECT, because the next line indexes the first subnode and would read past
  // the end of an empty vector.
  ASSERT_EQ(report.cpu.subnodes.size(), 1u);
  const auto& processor = report.cpu.subnodes[0];
  EXPECT_EQ(processor.name, "AMD Ryzen 7 5800X3D");
  EXPECT_EQ(processor.properties.size(), 6u);
  EXPECT_EQ(processor.properties[5].PropertyType, "clock");
  // PropertyType is optional: the first property carries none, the sixth has "clock".
  EXPECT_FALSE(processor.properties[0].PropertyType.has_value());
  ASSERT_EQ(processor.subnodes.size(), 1u);
  EXPECT_EQ(processor.subnodes[0].name, "Cache");
  // The description arrives with a plain ampersand, whereas NodeName content stays undecoded, as
  // EdgeCases shows.
  EXPECT_EQ(report.mobo.properties[4].Description, "Example & Sons");
  EXPECT_EQ(report.video.subnodes[0].properties.back().Description, "Supported");
  ASSERT_EQ(report.drives.subnodes.size(), 1u);
  EXPECT_EQ(report.drives.subnodes[0].subnodes.size(), 2u);
  EXPECT_EQ(report.network.subnodes[0].name, "Intel Ethernet Controller I225-V");
  // A section the report gives nothing for equals a default ReportNode; there is no separate mark
  // for "absent".
  EXPECT_EQ(report.memory, ReportNode{});
  EXPECT_EQ(report.ports, ReportNode{});
}

// The expected values come from parsing the good fixture, so the CPU and MOBO sections must stay
// identical in both files: an edit to one needs the same edit in the other. Sections after the cut
// come back default, without partial content.
TEST(HardwareReport, TruncatedReportKeepsTheSectionsClosedBeforeTheCut) {
  const auto good = parse_xml_report(fixture("hardware_report_good.xml"));
  const auto report = parse_xml_report(fixture("hardware_report_truncated.xml"));
  EXPECT_EQ(report.cpu, good.cpu);
  EXPECT_EQ(report.mobo, good.mobo);
  EXPECT_EQ(report.video, ReportNode{});
  EXPECT_EQ(report.drives, ReportNode{});
  EXPECT_EQ(report.network, ReportNode{});
}

// Compares with the good fixture as well, but here the damage is contained: cpu comes back
// default, while the other four sections compared equal those of the good report. After a
// truncation, by contrast, everything past the cut is lost.
TEST(HardwareReport, BrokenNestingLosesOnlyTheMisfiledSection) {
  const auto good = parse_xml_report(fixture("hardware_report_good.xml"));
  const auto report = parse_xml_report(fixture("hardware_report_broken.xml"));
  EXPECT_EQ(report.cpu, ReportNode{});
  EXPECT_EQ(report.mobo, good.mobo);
  EXPECT_EQ(report.video, good.video);
  EXPECT_EQ(report.drives, good.drives);
  EXPECT_EQ(report.network, good.network);
}

TEST(HardwareReport, EdgeCases) {
  // Empty input and a lone UTF-8 byte order mark are not errors; both give a default report.
  EXPECT_EQ(parse_text(""), HardwareReport{});
  EXPECT_EQ(parse_text("\xEF\xBB\xBF"), HardwareReport{});

  // A Property without Description is dropped; an extra child element is ignored.
  auto r = parse_text(
      "<CPU><NodeName>c</NodeName><Property><Entry>a</Entry></Property>"
      "<Property><Entry>\n  b &amp; c </Entry><Description>d</Description><Extra>x</Extra></Property>"
      "<Property><Entry>e</Entry><Description>1</Description><Description>2</Description></Property>"
      "<Property><Entry>&bogus;</Entry><Description>d</Description></Property>"
      "<Property/></CPU>");
  // One of the five Property elements survives. "a" has no Description, "e" has two, &bogus; is no
  // known entity, and the last element is empty. The survivor's Entry is trimmed and decoded, so a
  // line break, spaces and "b &amp; c" become "b & c".
  ASSERT_EQ(r.cpu.properties.size(), 1u);
  EXPECT_EQ(r.cpu.properties[0].Entry, "b & c");

  // NodeName content is kept as written; self-closing NodeName opens nothing.
  r = parse_text("<SubNodes><MOBO><NodeName> A &amp; B </NodeName><NodeName/></MOBO></SubNodes>");
  EXPECT_EQ(r.mobo.name, " A &amp; B ");

  // Two CPU sections: the later wins; lower case is no section.
  r = parse_text("<CPU><NodeName>one</NodeName></CPU><CPU><NodeName>two</NodeName></CPU><cpu></cpu>");
  EXPECT_EQ(r.cpu.name, "two");

  // Before SubNodes a second NodeName renames the root.
  r = parse_text("<X><NodeName>first</NodeName><NodeName>second</NodeName><SubNodes></SubNodes></X>");
  EXPECT_EQ(r.root.name, "second");

  // A SubNode end tag with an empty stack has no effect.
  r = parse_text("<SubNode></SubNode><NETWORK><NodeName>n</NodeName></NETWORK>");
  EXPECT_EQ(r.network.name, "n");

  // A SubNode without its own NodeName: properties go to the enclosing node, whose end is closed.
  r = parse_text(
      "<SubNodes><VIDEO><NodeName>V</NodeName><SubNode><NodeName>G</NodeName>"
      "<SubNode><Property><Entry>p</Entry><Description>q</Description></Property></SubNode>"
      "</SubNode></VIDEO></SubNodes>");
  // The unnamed SubNode opens no node, yet its end tag still closes one. It moves G into V, then
  // G's own end tag moves V under the section, so VIDEO ends up nameless with V one level lower
  // than in a well-formed report, and "p" sits on G.
  EXPECT_EQ(r.video.name, "");
  ASSERT_EQ(r.video.subnodes.size(), 1u);
  EXPECT_EQ(r.video.subnodes[0].name, "V");
  ASSERT_EQ(r.video.subnodes[0].subnodes.size(), 1u);
  EXPECT_EQ(entries(r.video.subnodes[0].subnodes[0]), std::vector<std::string>{"p"});

  // A Property whose end tag is missing ends the parse there.
  r = parse_text("<MOBO><NodeName>m</NodeName></MOBO><CPU><Property><Entry>a</Entry>");
  EXPECT_EQ(r.mobo.name, "m");
  EXPECT_EQ(r.cpu, ReportNode{});

  // Content that is not UTF-8 drops only that element.
  r = parse_text(
      "<MOBO><NodeName>\xFF</NodeName><Property><Entry>a</Entry><Description>b</Description></Property></MOBO>");
  EXPECT_EQ(r.mobo.name, "");
  EXPECT_EQ(r.mobo.properties.size(), 1u);
}

TEST(ReportValues, LeadingNumbers) {
  // A named static string, because Case holds only a string_view and a temporary would leave it
  // dangling. The value is 1e60, far above float's maximum of about 3.4e38, so the expected result
  // is infinity and not an empty optional.
  static const std::string kHuge = "1" + std::string(60, '0');
  struct Case {
    std::string_view text;
    std::optional<float> want;
  };
  // Everything before the first digit is skipped, a sign or dot included, so "-5" and ".5" both
  // give 5. After that a comma ends the number ("1,234" gives 1), but a second dot or a hyphen
  // spoils it: "1.2.3" and "5-3" give nothing.
  const Case cases[] = {{"3.5 GHz", 3.5f},     {"65 W", 65.0f},
                        {"1,234", 1.0f},       {"-5", 5.0f},
                        {".5", 5.0f},          {"1.2.3", std::nullopt},
                        {"5-3", std::nullopt}, {"no digits", std::nullopt},
                        {"v4.0", 4.0f},        {"°C 90", 90.0f},
                        {"7.", 7.0f},          {kHuge, std::numeric_limits<float>::infinity()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_leading_number(c.text), c.want);
  }
}

// split_trimmed keeps empty pieces, even a trailing one: " a , ,b," has three commas and gives
// four pieces. parse_u32_list is all or nothing: one bad or empty piece makes the whole list
// nullopt.
TEST(ReportValues, ListsAndPieces) {
  EXPECT_EQ(split_trimmed(""), std::vector<std::string>{""});
  // The parentheses around the vector keep the preprocessor from splitting the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(split_trimmed(" a , ,b,"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(parse_u32_list(" 0, 2 ,+1 "), (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_EQ(parse_u32_list("0,x"), std::nullopt);
  EXPECT_EQ(parse_u32_list(""), std::nullopt);
  EXPECT_EQ(parse_u32_list("1,,2"), std::nullopt);
  // 4294967296 is 2^32, one past the largest uint32 value; it is rejected, not wrapped to 0.
  EXPECT_EQ(parse_u32_list("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u32_list("-1"), std::nullopt);
}

// Builds records that the good fixture describes. The two disks share a true_name, so only their
// serial numbers tell them apart. A name or serial changed on one side alone breaks the match and
// leaves the details unset.
system::System system_for_report() {
  system::System s;
  system::Gpu gpu;
  gpu.true_name = "NVIDIA GeForce RTX 4080 SUPER";
  s.gpus.push_back(gpu);
  system::Storage a;
  a.true_name = "Vendor 980 PRO 1TB";
  a.serial_number = "SERIAL-A";
  system::Storage b = a;
  // The serial carries surrounding spaces, and GoodReportFillsTheStaticDetails still expects this
  // disk to be matched and to get its 77 hours.
  b.serial_number = " SERIAL-B ";
  s.disks = {a, b};
  system::NetworkAdapter adapter;
  adapter.true_name = "Intel Ethernet Controller I225-V";
  s.network_adapters.push_back(adapter);
  return s;
}

TEST(ReportMapping, GoodReportFillsTheStaticDetails) {
  auto s = system_for_report();
  map_hardware_report(s, parse_xml_report(fixture("hardware_report_good.xml")));
  EXPECT_EQ(s.cpu.thermal_design_power, 105.0f);
  EXPECT_EQ(s.cpu.thermal_throttle_limit, 90.0f);
  EXPECT_EQ(s.cpu.package_power_tracking, (system::OptionalF32Pair{142.0f, 88.5f}));
  EXPECT_EQ(s.cpu.electrical_design_current, (system::OptionalF32Pair{}));
  EXPECT_EQ(s.cpu.core_performance_order, (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_EQ(s.cpu.boost_max_frequency, 4550.0f);
  EXPECT_FALSE(s.cpu.minimum_frequency.has_value()) << "deeper subnodes are not read";
  EXPECT_EQ(s.motherboard.chipset, "AMD X570");
  // Empty strings hold their place in the list, the way split_trimmed keeps empty pieces.
  EXPECT_EQ(s.motherboard.slots, (std::vector<std::string>{"PCI Express x16", "", "M.2", ""}));
  EXPECT_EQ(s.motherboard.usb_version, 3.2f);
  EXPECT_EQ(s.motherboard.bios_manufacturer, "Example & Sons");
  EXPECT_EQ(s.gpus[0].gpu_type, "AD103");
  EXPECT_EQ(s.gpus[0].number_of_unified_shaders, 10240.0f);
  EXPECT_TRUE(s.gpus[0].resizable_bar_support);
  EXPECT_EQ(s.disks[0].power_on_hours, 1234.0f);
  EXPECT_EQ(s.disks[0].device_health, 98.0f);
  EXPECT_EQ(s.disks[1].power_on_hours, 77.0f);
  EXPECT_EQ(s.network_adapters[0].maximum_link_speed, 2500.0f);
  // The version stays text; as a number it would be lost, since parse_leading_number gives nothing
  // for text with several dots.
  EXPECT_EQ(s.network_adapters[0].driver_version, "2.1.4.3");
}

// A name has to identify one record and one report node before anything is copied. Here a second
// GPU repeats the first one's name, and the disks lose the serials that told them apart, so
// neither record of either pair is filled.
TEST(ReportMapping, AmbiguousRecordsAreLeftAlone) {
  const auto report = parse_xml_report(fixture("hardware_report_good.xml"));
  auto s = system_for_report();
  s.gpus.push_back(s.gpus[0]);
  for (auto& d : s.disks) d.serial_number.reset();
  map_hardware_report(s, report);
  EXPECT_FALSE(s.gpus[0].gpu_type.has_value());
  EXPECT_FALSE(s.gpus[1].gpu_type.has_value());
  EXPECT_FALSE(s.disks[0].power_on_hours.has_value());
  EXPECT_FALSE(s.disks[1].power_on_hours.has_value());

  // One GPU record and two report nodes of its name: not updated.
  auto twice = parse_text(
      "<SubNodes><VIDEO><NodeName>v</NodeName><SubNode><NodeName>G</NodeName><Property><Entry>GPU Type</Entry>"
      "<Description>a</Description></Property></SubNode><SubNode><NodeName>G</NodeName></SubNode></VIDEO>"
      "</SubNodes>");
  // Confirms the setup: the parser must keep both nodes named "G", or the name would not be
  // ambiguous below.
  ASSERT_EQ(twice.video.subnodes.size(), 2u);
  std::vector<system::Gpu> gpus(1);
  gpus[0].true_name = "G";
  map_report_gpus(gpus, twice);
  EXPECT_FALSE(gpus[0].gpu_type.has_value());
}

TEST(ReportMapping, LaterLabelsWinAndTextWithoutDigitsClears) {
  auto report = parse_text(
      "<SubNodes><CPU><NodeName>c</NodeName><SubNode><NodeName>p</NodeName>"
      "<Property><Entry>CPU Thermal Trip Limit</Entry><Description>100</Description></Property>"
      "<Property><Entry>CPU Thermal Trip Limit</Entry><Description>n/a</Description></Property>"
      "<Property><Entry>Resizable BAR (ReBAR) Support</Entry><Description>Supported</Description></Property>"
      "</SubNode></CPU></SubNodes>");
  system::Cpu cpu;
  // Starting from a value tells a cleared field from one that was never written. The mapping meets
  // 100 first, then "n/a", which has no digits and parses to nothing, and that empty result
  // replaces the 100.
  cpu.thermal_trip_limit = 1.0f;
  map_report_cpu(cpu, report);
  EXPECT_FALSE(cpu.thermal_trip_limit.has_value());

  std::vector<system::Gpu> gpus(1);
  gpus[0].true_name = "G";
  map_report_gpus(gpus,
                  parse_text("<SubNodes><VIDEO><NodeName>v</NodeName><SubNode><NodeName>G</NodeName><Property><Entry>"
                             "Resizable BAR (ReBAR) Support</Entry><Description>supported</Description>"
                             "</Property></SubNode></VIDEO></SubNodes>"));
  // The comparison is case-sensitive: "Supported" in the good fixture gives true, "supported" does
  // not.
  EXPECT_FALSE(gpus[0].resizable_bar_support);
  EXPECT_EQ(gpus[0].bios_version, std::nullopt);
}

// The report task against a host root.
class XmlReportTaskTest : public ::testing::Test {
 protected:
  // The directory name joins process id and test name, so tests running in parallel processes
  // don't share a root. remove_all clears what an earlier run with the same id may have left
  // behind.
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("vexa_xml_task_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    ASSERT_TRUE(platform::host::prepare_host_root(root).has_value());
    files = platform::host::make_file_system(root);
    folders = platform::host::make_known_folders(root);
    product = *folders->get(platform::KnownFolder::ProgramData);
    // Only composes the path. A test that needs the directory beforehand creates it itself; in the
    // others it has to come into being through the save.
    product = product.join("VEXA");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Runs the save inside start(), so the file is written before initialize_xml_report returns, and
  // records the job so a test can check whether a save was started. Both pointers are borrowed and
  // have no default: set them before passing the runner on.
  struct InlineSaves final : SaveRunner {
    platform::FileSystem* files;
    CacheFileWriter* writer;
    std::vector<SaveJob> started;
    void start(SaveJob job) override {
      // Save before the push_back, which moves the job's content away.
      save_debug_data(*files, *writer, job);
      started.push_back(std::move(job));
    }
  };

  std::filesystem::path root;
  std::unique_ptr<platform::FileSystem> files;
  std::unique_ptr<platform::KnownFolders> folders;
  platform::WinPath product;
};

TEST_F(XmlReportTaskTest, GoodReportIsCachedAndMapped) {
  CacheFileWriter writer(*files, 4242);
  InlineSaves saves;
  saves.files = files.get();
  saves.writer = &writer;
  testing::FakeVendor vendor;
  const auto bytes = fixture("hardware_report_good.xml");
  vendor.report.assign(bytes.begin(), bytes.end());
  vendor.report.append(3, '\0');
  auto s = system_for_report();
  ASSERT_TRUE(initialize_xml_report(s, vendor, {*files, *folders, saves}).has_value());
  EXPECT_EQ(s.cpu.thermal_design_power, 105.0f);
  auto cached = files->read_file(product.join("hardware.xml"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached, bytes) << "trailing zero bytes are stripped";
}

// Each case plants an old report and makes one vendor step go wrong, then expects the exact error
// text and the old file gone, so a report from an earlier run can't pass for a current one.
TEST_F(XmlReportTaskTest, FailedFetchRemovesTheStaleReport) {
  CacheFileWriter writer(*files, 1);
  InlineSaves saves;
  saves.files = files.get();
  saves.writer = &writer;
  // No save has run yet, so the directory must exist before write_text can plant the old file.
  ASSERT_TRUE(files->create_directories(product).has_value());
  struct Case {
    std::string_view name;
    std::int32_t length_status, fill_status;
    std::optional<std::int32_t> reported, filled;
    std::string_view text;
  };
  // A nonzero status of either sign is an error, and a length must lie between 1 and 67108864 (64
  // * 1024 * 1024). The last two rows take the first value above that limit and the largest int32.
  const Case cases[] = {
      {"length status", -1, 0, std::nullopt, std::nullopt, "Status(-1)"},
      {"zero length", 0, 0, 0, std::nullopt, "InvalidReportLength(0)"},
      {"negative length", 0, 0, -7, std::nullopt, "InvalidReportLength(-7)"},
      {"fill status", 0, 5, std::nullopt, std::nullopt, "Status(5)"},
      {"fill longer than asked", 0, 0, std::nullopt, 999, "InvalidReportLength(999)"},
      {"fill of nothing", 0, 0, std::nullopt, 0, "InvalidReportLength(0)"},
      {"just over 64 MiB", 0, 0, 67108865, std::nullopt,
       "report of 67108865 bytes exceeds the limit of 67108864 bytes"},
      {"2 GiB", 0, 0, 2147483647, std::nullopt, "report of 2147483647 bytes exceeds the limit of 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Planted anew for each case, because the case before removed it; planted once, the exists
    // check would prove nothing from the second case on.
    ASSERT_TRUE(files->write_text(product.join("hardware.xml"), "old").has_value());
    testing::FakeVendor vendor;
    // These are 11 bytes, so a fill length of 999 claims more than was asked for.
    vendor.report = "<CPU></CPU>";
    vendor.length_status = c.length_status;
    vendor.fill_status = c.fill_status;
    vendor.reported_length = c.reported;
    vendor.filled_length = c.filled;
    system::System s;
    const auto outcome = initialize_xml_report(s, vendor, {*files, *folders, saves});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.text);
    EXPECT_FALSE(files->exists(product.join("hardware.xml")));
  }
  // One runner serves the whole loop, so this check covers all the cases.
  EXPECT_TRUE(saves.started.empty());
}

// A buffer of 16 zero bytes differs from a reported length of 0: the fetch succeeds, stripping
// leaves nothing, and an empty file is cached. The empty report then leaves the System equal to a
// default one.
TEST_F(XmlReportTaskTest, ReportOfZerosIsCachedEmptyAndMapsNothing) {
  CacheFileWriter writer(*files, 1);
  InlineSaves saves;
  saves.files = files.get();
  saves.writer = &writer;
  testing::FakeVendor vendor;
  vendor.report = std::string(16, '\0');
  system::System s;
  ASSERT_TRUE(initialize_xml_report(s, vendor, {*files, *folders, saves}).has_value());
  auto cached = files->read_file(product.join("hardware.xml"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->empty());
  EXPECT_EQ(s, system::System{});
}

TEST_F(XmlReportTaskTest, WithoutProgramDataTheDetailsAreStillMapped) {
  // Set after SetUp has already resolved ProgramData, so it affects only lookups made from here
  // on. Without the folder there is no place for the cache file: no save is started, but the call
  // still succeeds.
  platform::host::FaultTable(root).set("known_folder", "get", platform::win::kFileNotFound, std::nullopt,
                                       "ProgramData");
  CacheFileWriter writer(*files, 1);
  InlineSaves saves;
  saves.files = files.get();
  saves.writer = &writer;
  testing::FakeVendor vendor;
  const auto bytes = fixture("hardware_report_good.xml");
  vendor.report.assign(bytes.begin(), bytes.end());
  auto s = system_for_report();
  ASSERT_TRUE(initialize_xml_report(s, vendor, {*files, *folders, saves}).has_value());
  EXPECT_TRUE(saves.started.empty());
  EXPECT_EQ(s.gpus[0].gpu_type, "AD103");
}

}  // namespace
}  // namespace vexa::sensor_worker
