/*
 * Exercises the cache file writer and the report saving built on it against a host directory that
 * stands in for drive C. Tests write through the platform file system, inject failures by
 * operation name with FaultTable, and then inspect the target's content and the folder listing.
 * The first group drives CacheFileWriter directly; the last tests go through build_debug_artifact
 * and remove_stale_xml_report, whose handling of an old report differs from the writer's.
 */
#include "service/sensor-worker/src/cache_file/cache_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_file_system.h"
#include "service/sensor-worker/src/debug_data/debug_data.h"

namespace vexa::sensor_worker {
namespace {

using platform::WinPath;

// The span does not own its bytes, so the text behind it must outlive the use; string literals do.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Gives each test its own root with an existing product folder. host_folder() and product name the
// same folder, once as a host path and once as a Windows path.
class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's
    // directories.
    root = std::filesystem::temp_directory_path() / ("vexa_cache_file_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same id may have left.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "drives" / "C" / "ProgramData" / "VEXA");
    files = platform::host::make_file_system(root);
  }
  void TearDown() override {
    // Gives the owner full rights back so that the tree can be deleted. This overload throws when
    // the folder is missing, so a test that removes the folder must have it created again before
    // it ends.
    std::filesystem::permissions(host_folder(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::filesystem::remove_all(root);
  }
  std::filesystem::path host_folder() const { return root / "drives" / "C" / "ProgramData" / "VEXA"; }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(host_folder())) out.push_back(e.path().filename());
    // Directory iteration has no defined order; sorting makes the list comparable. Comparing the
    // whole list is also how the tests notice a leftover temporary file.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path root;
  std::unique_ptr<platform::FileSystem> files;
  const WinPath product{"C:\\ProgramData\\VEXA"};
};

TEST_F(CacheFileTest, WritesReplaceTheTargetAndLeaveNoTemporaryFile) {
  CacheFileWriter writer(*files, 4242);
  const WinPath target = product.join("hardware.xml");
  ASSERT_TRUE(writer.write_cache_file(target, bytes_of("first")).has_value());
  ASSERT_TRUE(writer.write_cache_file(target, bytes_of("second")).has_value());
  // An empty span is a valid write and leaves a file of length zero.
  ASSERT_TRUE(writer.write_cache_file(product.join("sensors1.bin"), {}).has_value());
  EXPECT_EQ(*files->read_text(target), "second");
  EXPECT_EQ(*files->read_text(product.join("sensors1.bin")), "");
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"hardware.xml", "sensors1.bin"}));
  // Each of the three writes used up one number, including the one that replaced an existing
  // target.
  EXPECT_EQ(writer.next_counter(), 3u);
}

// The path is refused before a temporary name is chosen, which is why the counter is still 0.
TEST_F(CacheFileTest, ATargetWithoutFileNameChangesNothing) {
  CacheFileWriter writer(*files, 1);
  const auto result = writer.write_cache_file(WinPath("C:\\"), bytes_of("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, CacheErrorKind::InvalidInput);
  EXPECT_EQ(result.error().text, "cache path has no file name");
  EXPECT_EQ(writer.next_counter(), 0u);
}

TEST_F(CacheFileTest, AnExistingTemporaryNameFailsAndIsLeftAlone) {
  CacheFileWriter writer(*files, 4242);
  // Temporary names are built from target name, writer id and counter, so this occupies the name
  // that the first write of writer 4242 will pick.
  ASSERT_TRUE(files->write_text(product.join("hardware.xml.4242.0.tmp"), "someone else's").has_value());
  const auto result = writer.write_cache_file(product.join("hardware.xml"), bytes_of("new"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os, platform::WinError{platform::win::kFileExists});
  EXPECT_EQ(*files->read_text(product.join("hardware.xml.4242.0.tmp")), "someone else's");
  EXPECT_FALSE(files->exists(product.join("hardware.xml")));
  // The next write takes the next name.
  EXPECT_TRUE(writer.write_cache_file(product.join("hardware.xml"), bytes_of("new")).has_value());
}

TEST_F(CacheFileTest, ALinkAtTheTemporaryNameIsNeverFollowed) {
  // A dangling link is a taken name: writing through it would create a file wherever it points.
  std::filesystem::create_symlink(root / "elsewhere", host_folder() / "hardware.xml.4242.0.tmp");
  CacheFileWriter writer(*files, 4242);
  const auto result = writer.write_cache_file(product.join("hardware.xml"), bytes_of("new"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, CacheErrorKind::AlreadyExists);
  EXPECT_EQ(result.error().os, platform::WinError{platform::win::kFileExists});
  // exists() follows links, so it would see a file created through the link; is_symlink() below
  // looks at the link itself.
  EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
  EXPECT_TRUE(std::filesystem::is_symlink(host_folder() / "hardware.xml.4242.0.tmp")) << "not deleted either";
}

// Each case breaks a different step before the move. The target must keep its old content, because
// new bytes go to the temporary file first, and that file must be gone afterwards.
TEST_F(CacheFileTest, AFailedWriteFlushOrCloseKeepsThePreviousTargetAndNoTemporary) {
  struct Case {
    std::string_view op;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"new_write", platform::win::kDiskFull},
      {"flush", platform::win::kDiskFull},
      {"close", platform::win::kAccessDenied},
  };
  CacheFileWriter writer(*files, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Written anew for each case so that "previous" is a known starting point.
    ASSERT_TRUE(files->write_text(product.join("sensors1.bin"), "previous").has_value());
    platform::host::FaultTable(root).set("file", c.op, c.code, 1);
    const auto result = writer.write_cache_file(product.join("sensors1.bin"), bytes_of("new"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().os, platform::WinError{c.code});
    EXPECT_EQ(*files->read_text(product.join("sensors1.bin")), "previous");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"sensors1.bin"});
  }
}

// Walks the fallback chain one fault deeper per group: a denied rename is retried through a
// handle, and a denied delete of the temporary file likewise. The expected text shows which of the
// errors is reported.
TEST_F(CacheFileTest, ADeniedMoveOrDeleteGoesThroughAHandle) {
  using platform::win::kAccessDenied;
  using platform::win::kDirNotEmpty;
  using platform::win::kSharingViolation;
  struct Fault {
    std::string_view op;
    std::uint32_t code;
  };
  struct Case {
    std::string_view name;
    std::vector<Fault> faults;
    std::optional<std::string> error;  // nothing: the write succeeds
    std::string target_after;
  };
  const std::string denied = platform::os_error_text({kAccessDenied});
  // When both renames fail, the first denial is reported, except that a non-empty folder met by
  // the handle rename replaces it. A failed cleanup is appended to the text, not substituted for
  // it.
  const std::vector<Case> cases = {
      {"denied move, handle rename works", {{"rename", kAccessDenied}}, std::nullopt, "new"},
      {"handle rename meets a folder that is not empty",
       {{"rename", kAccessDenied}, {"rename_handle", kDirNotEmpty}},
       platform::os_error_text({kDirNotEmpty}),
       "previous"},
      {"handle rename fails otherwise: the denial stands",
       {{"rename", kAccessDenied}, {"rename_handle", kSharingViolation}},
       denied,
       "previous"},
      {"denied delete of the temporary file, handle delete works",
       {{"rename", kAccessDenied}, {"rename_handle", kAccessDenied}, {"remove", kAccessDenied}},
       denied,
       "previous"},
      {"denied delete that the handle cannot do either",
       {{"rename", kAccessDenied},
        {"rename_handle", kAccessDenied},
        {"remove", kAccessDenied},
        {"delete_handle", kSharingViolation}},
       denied + "; failed to remove temporary cache file: " + denied,
       "previous"},
  };
  CacheFileWriter writer(*files, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(files->write_text(product.join("hardware.xml"), "previous").has_value());
    // The writer is shared by all cases and its counter moves on, so the number is read before the
    // write to predict the temporary name.
    const std::uint64_t n = writer.next_counter();
    for (const auto& fault : c.faults) platform::host::FaultTable(root).set("file", fault.op, fault.code, 1);
    const auto result = writer.write_cache_file(product.join("hardware.xml"), bytes_of("new"));
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text, *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(*files->read_text(product.join("hardware.xml")), c.target_after);
    // Four faults identify the one case where the handle delete fails too. A new case with four
    // faults would be expected to leave its temporary file behind as well.
    const bool temporary_stays = c.faults.size() == 4;
    std::vector<std::string> expected{"hardware.xml"};
    if (temporary_stays) expected.push_back(fmt::format("hardware.xml.5.{}.tmp", n));
    EXPECT_EQ(folder_entries(), expected);
    // Cleared so that the next case starts with its own faults and no others.
    for (const auto& fault : c.faults) platform::host::FaultTable(root).clear("file", fault.op);
    if (temporary_stays) std::filesystem::remove(host_folder() / fmt::format("hardware.xml.5.{}.tmp", n));
  }
}

// The file is read-only and the plain remove is denied, yet the file must disappear. The call's
// outcome is judged by the folder alone.
TEST_F(CacheFileTest, ADeniedStaleReportIsStillDeleted) {
  ASSERT_TRUE(files->write_text(product.join("hardware.xml"), "stale").has_value());
  std::filesystem::permissions(host_folder() / "hardware.xml", std::filesystem::perms::owner_read);
  platform::host::FaultTable(root).set("file", "remove", platform::win::kAccessDenied, 1);
  remove_stale_xml_report(*files, product);
  EXPECT_FALSE(files->exists(product.join("hardware.xml")));
}

// The writer does not create parent folders. That belongs to the save path, which
// SavesCreateTheProductFolder covers.
TEST_F(CacheFileTest, AMissingFolderFailsWithoutCreatingIt) {
  CacheFileWriter writer(*files, 1);
  const auto result = writer.write_cache_file(WinPath("C:\\ProgramData\\Nope\\hardware.xml"), bytes_of("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, CacheErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(root / "drives" / "C" / "ProgramData" / "Nope"));
}

// Both ways of moving are denied but the delete works, so the error carries the denial alone and
// the old target survives.
TEST_F(CacheFileTest, AFailedMoveRemovesTheTemporaryFile) {
  platform::host::FaultTable faults(root);
  faults.set("file", "rename", platform::win::kAccessDenied, 1);
  faults.set("file", "rename_handle", platform::win::kAccessDenied, 1);
  CacheFileWriter writer(*files, 7);
  ASSERT_TRUE(files->write_text(product.join("hardware.xml"), "previous").has_value());
  const auto result = writer.write_cache_file(product.join("hardware.xml"), bytes_of("new"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, CacheErrorKind::PermissionDenied);
  EXPECT_EQ(result.error().text, platform::os_error_text({platform::win::kAccessDenied}));
  EXPECT_EQ(*files->read_text(product.join("hardware.xml")), "previous");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"hardware.xml"});
}

// The kind stays that of the failed move; the cleanup error only extends the text. The handle
// rename's sharing violation does not appear as the cause, since the denial stands.
TEST_F(CacheFileTest, AFailedMoveWhoseTemporaryFileStaysJoinsBothErrors) {
  platform::host::FaultTable faults(root);
  faults.set("file", "rename", platform::win::kAccessDenied, 1);
  faults.set("file", "rename_handle", platform::win::kSharingViolation, 1);
  // The delete fails with a sharing violation, not a denial, and the file stays although no
  // delete_handle fault is set.
  faults.set("file", "remove", platform::win::kSharingViolation, 1);
  CacheFileWriter writer(*files, 7);
  const auto result = writer.write_cache_file(product.join("hardware.xml"), bytes_of("new"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, CacheErrorKind::PermissionDenied);
  EXPECT_EQ(result.error().text, platform::os_error_text({platform::win::kAccessDenied}) +
                                     "; failed to remove temporary cache file: " +
                                     platform::os_error_text({platform::win::kSharingViolation}));
}

// Runs a job on the calling thread, so its effect is visible as soon as build_debug_artifact
// returns. Both pointers are borrowed and start out unset; assign them before the first save.
struct InlineSaves final : SaveRunner {
  platform::FileSystem* files;
  CacheFileWriter* writer;
  void start(SaveJob job) override { save_debug_data(*files, *writer, job); }
};

TEST_F(CacheFileTest, SavesCreateTheProductFolder) {
  // Undoes part of SetUp, so the save itself has to create the folder.
  std::filesystem::remove_all(host_folder());
  CacheFileWriter writer(*files, 1);
  InlineSaves saves;
  saves.files = files.get();
  saves.writer = &writer;
  const std::string report = "<x/>";
  ASSERT_TRUE(build_debug_artifact(saves, product, HardwareXmlArtifact{bytes_of(report)}).has_value());
  EXPECT_EQ(*files->read_text(product.join("hardware.xml")), report);
}

// Unlike a direct write, which keeps the previous target when the move fails, a failed report save
// also removes the old hardware.xml, so that no outdated report is left.
TEST_F(CacheFileTest, AFailedReportSaveLeavesNoReportBehind) {
  CacheFileWriter writer(*files, 1);
  InlineSaves saves;
  saves.files = files.get();
  saves.writer = &writer;
  ASSERT_TRUE(files->write_text(product.join("hardware.xml"), "stale").has_value());
  platform::host::FaultTable(root).set("file", "rename", platform::win::kAccessDenied, 1);
  platform::host::FaultTable(root).set("file", "rename_handle", platform::win::kAccessDenied, 1);
  // The result is a success although the write fails: it tells that the save was handed over, not
  // that the file was written.
  ASSERT_TRUE(build_debug_artifact(saves, product, HardwareXmlArtifact{bytes_of("new")}).has_value());
  EXPECT_FALSE(files->exists(product.join("hardware.xml")));
}

// The first call must simply return when the folder does not exist; the second shows that the same
// function does delete a report that is there.
TEST_F(CacheFileTest, RemovingAStaleReportOfAMissingFolderIsSilent) {
  remove_stale_xml_report(*files, WinPath("C:\\ProgramData\\Missing"));
  ASSERT_TRUE(files->write_text(product.join("hardware.xml"), "stale").has_value());
  remove_stale_xml_report(*files, product);
  EXPECT_FALSE(files->exists(product.join("hardware.xml")));
}

}  // namespace
}  // namespace vexa::sensor_worker
