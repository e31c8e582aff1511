/*
 * Feeds the resource reader small PE images built in memory and checks what it lists, what it
 * refuses and with which error code. One constant image with three resources serves the listing
 * and damage tests, which change only copies of it. The last test writes images below the C:
 * folder of a temporary root and reads a version block back through Windows paths, down to a
 * single string.
 */
#include "libs/platform/host/pe_resources.h"

#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/host_file_versions.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/utf16.h"
#include "libs/platform/version_resource.h"
#include "tests/support/icon_files.h"

namespace vexa::platform::host {
namespace {

using vexa::testing::Bytes;
using vexa::testing::pe_file;
using vexa::testing::put_le;
using vexa::testing::Resource;

// Id 7 is given before MAINICON, while a PE directory holds named entries before numbered ones, so
// the listing test can tell directory order from the order given here.
const Bytes kExe = pe_file({
    Resource{std::uint16_t{14}, std::uint16_t{7}, 0x0409, {1, 2}},
    Resource{std::uint16_t{14}, std::u16string(u"MAINICON"), 0x0409, {3}},
    Resource{std::uint16_t{16}, std::uint16_t{1}, 0x0407, {4, 5, 6}},
});

TEST(PeResources, ListsEveryResourceInDirectoryOrderWithItsData) {
  const SpanSource source(kExe);
  auto resources = read_pe_resources(source);
  ASSERT_TRUE(resources.has_value()) << resources.error().code;
  ASSERT_EQ(resources->size(), 3u);
  EXPECT_EQ((*resources)[0].type.id, rt::kGroupIcon);
  EXPECT_EQ((*resources)[0].name.text, u"MAINICON");  // named entries first
  EXPECT_EQ((*resources)[1].name.id, 7);
  EXPECT_EQ((*resources)[2].type.id, rt::kVersion);
  EXPECT_EQ((*resources)[2].language, 0x0407);
  EXPECT_EQ(read_resource_data(source, (*resources)[2], 16).value(), (Bytes{4, 5, 6}));
  // The last argument is the most bytes the caller accepts: three bytes pass under 16, but under 2
  // they are refused rather than cut short.
  EXPECT_EQ(read_resource_data(source, (*resources)[2], 2).error().code, win::kInvalidData);
}

TEST(PeResources, RefusesMalformedImagesWithoutReadingOutside) {
  // Offsets into kExe: the PE header at 0x40, the optional header at 0x58, the section table at
  // 0x148, the resource section at 0x200 (its root directory first).
  struct Case {
    std::string_view name;
    std::function<void(Bytes&)> damage;
    std::uint32_t want;
  };
  // The data directories of a PE32+ optional header start 112 bytes in, and 16 more skip two
  // 8-byte entries to reach the resource one. In a section header, offset 20 holds the file
  // position of the data. A resource directory has its count of numbered entries at 14 and its
  // entries from 16, 8 bytes each. The top bit of an entry's second word marks a subdirectory, so
  // masking with 0x7F turns the type entry into data. 16 + 16 + 16 passes the root header, its two
  // type entries and the next directory's header.
  const Case cases[] = {
      {"not MZ", [](Bytes& b) { b[0] = 'X'; }, win::kBadExeFormat},
      {"PE header past the end", [](Bytes& b) { put_le(b, 0x3C, 0xFFFFFF00u, 4); }, win::kBadExeFormat},
      {"truncated headers", [](Bytes& b) { b.resize(0x100); }, win::kBadExeFormat},
      {"unknown optional magic", [](Bytes& b) { put_le(b, 0x58, 0x1234, 2); }, win::kBadExeFormat},
      {"no resource directory", [](Bytes& b) { put_le(b, 0x58 + 112 + 16, 0, 4); }, 1813},
      {"resources in no section", [](Bytes& b) { put_le(b, 0x58 + 112 + 16, 0x9000, 4); }, win::kInvalidData},
      {"section data past the end", [](Bytes& b) { put_le(b, 0x148 + 20, 0x7FFFFFF0u, 4); }, win::kInvalidData},
      {"entry count past the section", [](Bytes& b) { put_le(b, 0x200 + 14, 0xFFFF, 2); }, win::kInvalidData},
      {"type entry that is data", [](Bytes& b) { b[0x200 + 16 + 7] &= 0x7F; }, win::kInvalidData},
      {"subdirectory past the section", [](Bytes& b) { put_le(b, 0x200 + 16 + 4, 0x80FFFFF0u, 4); }, win::kInvalidData},
      {"name text past the section", [](Bytes& b) { put_le(b, 0x200 + 16 + 16 + 16, 0x80FFFFF0u, 4); },
       win::kInvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = kExe;
    c.damage(bytes);
    auto resources = read_pe_resources(SpanSource(bytes));
    ASSERT_FALSE(resources.has_value());
    EXPECT_EQ(resources.error().code, c.want);
  }
}

TEST(PeResources, DataOutsideTheFileIsRefused) {
  Bytes bytes = kExe;
  auto resources = read_pe_resources(SpanSource(bytes)).value();
  // One of the three data bytes is kept. The listing call itself must then fail, so data ranges
  // are checked before any data is asked for.
  bytes.resize(resources[2].file_offset + 1);  // the version data cut short
  EXPECT_EQ(read_pe_resources(SpanSource(bytes)).error().code, win::kInvalidData);
}

TEST(PeResources, GroupIconListsItsImages) {
  // A group icon stores each width in one byte, where 0 stands for 256; the reader has to turn it
  // back into 256.
  const Bytes group = vexa::testing::group_icon({{256, 256, 32, Bytes(10)}, {16, 16, 8, Bytes(3)}}, 5);
  auto entries = read_group_icon(group).value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].width, 256u);
  EXPECT_EQ(entries[0].icon_id, 5);
  EXPECT_EQ(entries[1].bit_count, 8);
  EXPECT_EQ(entries[1].bytes, 3u);
  // One byte less leaves the second entry incomplete, and the whole group is refused instead of
  // returning the first entry alone.
  EXPECT_FALSE(read_group_icon(Bytes(group.begin(), group.end() - 1)).has_value());
}

TEST(HostFileVersions, GivesTheVersionBlockOfARealFileWhole) {
  testing::TempRoot root;
  const Bytes block = vexa::testing::version_block({{u"ProductName", u"Quake III"}, {u"CompanyName", u"Maker"}});
  const Bytes exe = pe_file({Resource{std::uint16_t{16}, std::uint16_t{1}, 0x0409, block}});
  std::filesystem::create_directories(root.drive_c() / "Games");
  // The stream is a temporary, so the file is closed at the end of this statement, before anything
  // reads it.
  std::ofstream(root.drive_c() / "Games" / "q3.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
  std::ofstream(root.drive_c() / "Games" / "readme.txt") << "no image";
  auto versions = make_file_versions(root.path());

  // The path differs in case from the folder and file on disk, so the lookup has to ignore case.
  const std::u16string path = u"C:\\games\\Q3.exe";
  ASSERT_EQ(versions->get_file_version_info_size(path).value(), block.size());
  Bytes got(block.size());
  // A path that carries its terminating NUL is accepted like one without it.
  ASSERT_TRUE(versions->get_file_version_info(path + u'\0', got).has_value());
  EXPECT_EQ(got, block);
  auto value = ver_query_value(got, u"\\StringFileInfo\\040904b0\\ProductName");
  ASSERT_TRUE(value.has_value());
  // The length counts UTF-16 units with the terminator: 10 for "Quake III", so 10 * 2 - 2 leaves
  // the 18 bytes of text.
  EXPECT_EQ(utf16le_to_utf8(value->data.first(value->length * 2 - 2)), "Quake III");

  EXPECT_EQ(versions->get_file_version_info_size(u"C:\\Games\\none.exe").error().code, win::kFileNotFound);
  EXPECT_EQ(versions->get_file_version_info_size(u"C:\\Games\\readme.txt").error().code, win::kBadExeFormat);
  // This image has a resource but none of the version type, and gives the same 1813 as an image
  // with no resource directory.
  const Bytes bare = pe_file({Resource{std::uint16_t{3}, std::uint16_t{1}, 0, {1}}});
  std::ofstream(root.drive_c() / "Games" / "bare.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(bare.data()), static_cast<std::streamsize>(bare.size()));
  EXPECT_EQ(versions->get_file_version_info_size(u"C:\\Games\\bare.exe").error().code, 1813u);
}

}  // namespace
}  // namespace vexa::platform::host
