/*
 * Checks that file operations on Windows paths, carried out in a Linux directory tree, give the
 * results and error numbers of Windows. C: lies under a temporary root, while Z: shows the Linux
 * root and refuses writes. The tests drive one HostFileSystem through its path calls and through
 * the file and folder handles it gives out, then check the outcome through the same object or on
 * the host side with std::filesystem. Failures that a disk won't produce on demand are put into a
 * FaultTable on the same root. Replacements follow a fixed order: write to a temporary, flush it
 * to disk, then move it over the target.
 */
#include "libs/platform/host/host_file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/token_table.h"

namespace vexa::platform::host {
namespace {

// files_ is built from root_'s path, so root_ must be declared before it. data_ is just a path: a
// test has to create that folder before it writes there. Its parent C:\\ProgramData is there from
// the start, since create_directory makes a single level and some tests write straight into the
// parent.
class HostFileSystemTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  HostFileSystem files_{root_.path()};
  const WinPath data_{"C:\\ProgramData\\VEXA"};
};

// Turns success into 0, so a table row can compare one number whether the call worked or failed,
// and error() is read only when there is one.
std::uint32_t code_of(const WinResult<void>& result) { return result ? 0 : result.error().code; }

TEST_F(HostFileSystemTest, WritesReadsAndReplacesWholeFiles) {
  ASSERT_TRUE(files_.create_directory(data_));
  const WinPath file = data_ / "settings.json";
  ASSERT_TRUE(files_.write_text(file, "first"));
  EXPECT_EQ(files_.read_text(file).value(), "first");
  ASSERT_TRUE(files_.replace_text(file, "second"));
  EXPECT_EQ(files_.read_text(file).value(), "second");
  // Appends to what replace left: 6 bytes of "second" plus 1 make the size of 7 checked below.
  ASSERT_TRUE(files_.append_file(file, std::vector<std::uint8_t>{'!'}));
  EXPECT_EQ(files_.read_text(file).value(), "second!");
  auto entries = files_.list_directory(data_);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u) << "the temporary file of replace must be gone";
  EXPECT_EQ((*entries)[0].name, "settings.json");
  EXPECT_EQ((*entries)[0].size, 7u);
  // Case-insensitive like Windows.
  EXPECT_EQ(files_.read_text(WinPath("c:\\programdata\\vexa\\SETTINGS.JSON")).value(), "second!");
}

TEST_F(HostFileSystemTest, ReportsWindowsErrorNumbers) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "f", "x"));
  ASSERT_TRUE(files_.create_directory(data_ / "full"));
  ASSERT_TRUE(files_.write_text(data_ / "full\\g", "y"));
  struct Case {
    std::string_view name;
    std::uint32_t got;
    std::uint32_t want;
  };
  // The calls run while this array is being filled, from top to bottom, before the loop compares
  // anything. They share one folder, so no row may change what a later row relies on; that holds
  // because every row is expected to fail. Note the two kinds of missing: for a read, a missing
  // last name gives kFileNotFound and a missing folder on the way gives kPathNotFound, while
  // listing a missing folder gives kPathNotFound even when only the last name is missing.
  const Case cases[] = {
      {"read missing file", files_.read_file(data_ / "none").error().code, win::kFileNotFound},
      {"read in missing folder", files_.read_file(data_ / "no\\f").error().code, win::kPathNotFound},
      {"read a folder", files_.read_file(data_).error().code, win::kAccessDenied},
      {"write in missing folder", code_of(files_.write_text(data_ / "no\\f", "x")), win::kPathNotFound},
      {"write on Z:", code_of(files_.write_text(WinPath("Z:\\tmp\\vexa-never"), "x")), win::kAccessDenied},
      {"replace on Z:", code_of(files_.replace_text(WinPath("Z:\\tmp\\vexa-never"), "x")), win::kAccessDenied},
      {"mkdir on Z:", code_of(files_.create_directory(WinPath("Z:\\tmp\\vexa-never"))), win::kAccessDenied},
      {"create existing folder", code_of(files_.create_directory(data_)), win::kAlreadyExists},
      {"create folder without parent", code_of(files_.create_directory(data_ / "a\\b")), win::kPathNotFound},
      {"remove missing file", code_of(files_.remove_file(data_ / "none")), win::kFileNotFound},
      {"remove folder as file", code_of(files_.remove_file(data_ / "full")), win::kAccessDenied},
      {"remove non-empty folder", code_of(files_.remove_directory(data_ / "full")), win::kDirNotEmpty},
      {"remove file as folder", code_of(files_.remove_directory(data_ / "f")), win::kDirectory},
      {"rename onto existing", code_of(files_.rename(data_ / "f", data_ / "full\\g", false)), win::kAlreadyExists},
      {"rename missing", code_of(files_.rename(data_ / "none", data_ / "x", false)), win::kFileNotFound},
      {"list missing folder", files_.list_directory(data_ / "none").error().code, win::kPathNotFound},
      {"list a file", files_.list_directory(data_ / "f").error().code, win::kDirectory},
      {"metadata missing", files_.metadata(data_ / "none").error().code, win::kFileNotFound},
      {"UNC path", files_.read_file(WinPath("\\\\srv\\share\\f")).error().code, win::kBadNetPath},
      {"unknown drive", files_.read_file(WinPath("Q:\\f")).error().code, win::kPathNotFound},
  };
  for (const auto& c : cases) {
    // Puts the row's name into the failure message, as the line number is the same for all rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST_F(HostFileSystemTest, RenameWithReplaceMovesOverTheTarget) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "a", "new"));
  ASSERT_TRUE(files_.write_text(data_ / "b", "old"));
  // The last argument allows replacing. With false, a taken target name gives kAlreadyExists, as
  // the error table above expects.
  ASSERT_TRUE(files_.rename(data_ / "a", data_ / "b", true));
  EXPECT_FALSE(files_.exists(data_ / "a"));
  EXPECT_EQ(files_.read_text(data_ / "b").value(), "new");
}

// Copies the characters without a terminating zero, so "next" becomes exactly 4 bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Sorts the names so that comparisons don't depend on the order in which the folder lists them.
// The listing is kept in a local because the loop refers into it; looping over the value of a
// temporary result could leave that reference dangling.
std::vector<std::string> names_in(HostFileSystem& files, const WinPath& folder) {
  std::vector<std::string> names;
  const auto entries = files.list_directory(folder);
  for (const auto& entry : entries.value()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(HostFileSystemTest, ReplaceThroughANamedTemporaryTakesOverALeftoverOne) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "state.u", "old"));
  // Left by an earlier writer that was cut short, longer than what comes now.
  ASSERT_TRUE(files_.write_text(data_ / "state.tmp", "partial leftover"));
  ASSERT_TRUE(files_.replace_text(data_ / "state.u", "new"));  // the default keeps its own name
  // The leftover is still there, which shows that replace_text wrote through some other name and
  // cleaned that one up.
  EXPECT_EQ(names_in(files_, data_), (std::vector<std::string>{"state.tmp", "state.u"}));

  // Here the caller names the temporary, and the leftover under that name is reused. It held 16
  // bytes and the new content has 4, so reading back exactly "next" shows that the old bytes were
  // cut off and not just overwritten at the front. The move then takes state.tmp out of the
  // folder.
  ASSERT_TRUE(files_.replace_file(data_ / "state.u", bytes_of("next"), "state.tmp"));
  EXPECT_EQ(files_.read_text(data_ / "state.u").value(), "next");
  EXPECT_EQ(names_in(files_, data_), (std::vector<std::string>{"state.u"}));

  // Names match without regard to case, as on Windows.
  ASSERT_TRUE(files_.write_text(data_ / "state.tmp", "partial leftover"));
  // Without case-insensitive matching the host would get a second file named STATE.TMP, and
  // state.tmp would remain in the listing below.
  ASSERT_TRUE(files_.replace_file(data_ / "state.u", bytes_of("x"), "STATE.TMP"));
  EXPECT_EQ(files_.read_text(data_ / "state.u").value(), "x");
  EXPECT_EQ(names_in(files_, data_), (std::vector<std::string>{"state.u"}));
}

// Whether the write or the rename is refused, the target must keep its old content and the folder
// must hold nothing else. The rows share one folder, so each relies on the one before having
// cleaned up its temporary.
TEST_F(HostFileSystemTest, FailedReplaceKeepsTheTargetAndRemovesItsTemporary) {
  ASSERT_TRUE(files_.create_directory(data_));
  const FaultTable faults(root_.path());
  struct Case {
    std::string_view name;
    std::string_view fault_op;
    std::uint32_t code;
    std::string_view temp_name;
    bool leftover;  // a temporary of an earlier run lies there first
  };
  const Case cases[] = {
      {"write refused, fresh temporary", "replace_write", win::kDiskFull, "", false},
      {"rename refused, fresh temporary", "replace_rename", win::kAccessDenied, "", false},
      {"write refused, named temporary", "replace_write", win::kDiskFull, "state.tmp", false},
      {"rename refused, named temporary", "replace_rename", win::kAccessDenied, "state.tmp", false},
      {"write refused over a leftover", "replace_write", win::kDiskFull, "state.tmp", true},
      {"rename refused over a leftover", "replace_rename", win::kSharingViolation, "state.tmp", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(files_.write_text(data_ / "state.u", "old"));
    if (c.leftover) {
      ASSERT_TRUE(files_.write_text(data_ / "state.tmp", "partial"));
    }
    // Set after the files are prepared and with a count of 1, so the fault hits this row's replace
    // and is used up before the next row starts.
    faults.set("file", c.fault_op, c.code, 1);
    EXPECT_EQ(code_of(files_.replace_file(data_ / "state.u", bytes_of("n"), c.temp_name)), c.code);
    EXPECT_EQ(files_.read_text(data_ / "state.u").value(), "old");
    // In the leftover rows this also means that the earlier run's file is gone: once the replace
    // has taken the name over, its cleanup covers that file too.
    EXPECT_EQ(names_in(files_, data_), (std::vector<std::string>{"state.u"}));
  }
}

TEST_F(HostFileSystemTest, ReplaceRefusesTemporaryNamesOutsideTheFolderOrOfTheTarget) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "state.u", "old"));
  // The temporary has to be a plain name in the target's own folder. The list tries the two dot
  // names, both kinds of separator and a drive prefix. The last entry is the target itself in
  // other case, which would make the source and the destination of the move one file.
  for (const std::string_view temp_name : {"..", ".", "sub\\state.tmp", "../state.tmp", "C:state.tmp", "STATE.U"}) {
    SCOPED_TRACE(temp_name);
    EXPECT_EQ(code_of(files_.replace_file(data_ / "state.u", bytes_of("n"), temp_name)), win::kInvalidParameter);
  }
  EXPECT_EQ(files_.read_text(data_ / "state.u").value(), "old");
  // The names are refused before anything is written, so no stray file appears.
  EXPECT_EQ(names_in(files_, data_), (std::vector<std::string>{"state.u"}));
}

TEST_F(HostFileSystemTest, NamedTemporaryThatIsAFolderRefusesTheReplace) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "state.u", "old"));
  ASSERT_TRUE(files_.create_directory(data_ / "state.tmp"));
  // A leftover file is taken over, but a folder under that name is not: the call fails and leaves
  // the target alone.
  EXPECT_EQ(code_of(files_.replace_file(data_ / "state.u", bytes_of("n"), "state.tmp")), win::kAccessDenied);
  EXPECT_EQ(files_.read_text(data_ / "state.u").value(), "old");
  EXPECT_EQ(code_of(files_.replace_file(data_ / "none\\state.u", bytes_of("n"), "state.tmp")), win::kPathNotFound);
}

TEST_F(HostFileSystemTest, BoundedReadStopsAtItsBoundAndKeepsNotFoundApart) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "r", "12345"));
  struct Case {
    std::string_view name;
    std::uint64_t bound;
    std::string_view want;  // bytes read; the size at open is always 5
  };
  // A file larger than the bound is not an error and is not cut short either. With a bound of 4
  // and a file of 5 bytes, the call succeeds with no bytes and size_at_open 5. Comparing that size
  // with the bound is how a caller tells a file that is too large from an empty one.
  const Case cases[] = {
      {"bound above the size", 9, "12345"},
      {"bound equal to the size", 5, "12345"},
      {"bound below the size reads nothing", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = files_.read_file_bounded(data_ / "r", c.bound);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size_at_open, 5u);
    EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), c.want);
  }
  // A missing file stays an error of its own and can't be mistaken for a result without bytes.
  EXPECT_EQ(files_.read_file_bounded(data_ / "none", 9).error().code, win::kFileNotFound);
  EXPECT_EQ(files_.read_file_bounded(data_ / "no\\r", 9).error().code, win::kPathNotFound);
  EXPECT_EQ(files_.read_file_bounded(data_, 9).error().code, win::kAccessDenied);
}

TEST_F(HostFileSystemTest, ReplacementWritesThroughItsBufferAndMovesOverTheTarget) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "rec", "old"));
  // The buffer of 4 bytes is smaller than the first write of 10, and the second write adds 2 more.
  // The 12 bytes must still arrive complete and in order, whatever way they are split up on the
  // way to the file.
  auto file = files_.create_replacement(data_ / "rec", "rec.1.tmp", 4);
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->write(bytes_of("0123456789")));
  ASSERT_TRUE((*file)->write(bytes_of("ab")));
  EXPECT_EQ(files_.read_text(data_ / "rec").value(), "old") << "the target changes only at the move";
  // Flushing comes before the move, so that the target's name never leads to content that is still
  // partly in the buffer. Until the move, the bytes are found under the temporary's name.
  ASSERT_TRUE((*file)->flush_to_disk());
  EXPECT_EQ(files_.read_text(data_ / "rec.1.tmp").value(), "0123456789ab");
  ASSERT_TRUE((*file)->replace_target());
  // Drops the handle after the move. Its cleanup must not touch the file that now bears the
  // target's name, which the two checks below confirm.
  file->reset();
  EXPECT_EQ(files_.read_text(data_ / "rec").value(), "0123456789ab");
  EXPECT_EQ(names_in(files_, data_), (std::vector<std::string>{"rec"}));
}

TEST_F(HostFileSystemTest, ReplacementThatFailsOrIsDroppedLeavesTheTargetAndNoTemporary) {
  ASSERT_TRUE(files_.create_directory(data_));
  const FaultTable faults(root_.path());
  struct Case {
    std::string_view name;
    std::string_view fault_op;  // empty: the replacement is dropped before its move
    std::uint32_t code;
  };
  const Case cases[] = {
      {"write refused", "replace_write", win::kDiskFull},
      {"move refused", "replace_rename", win::kAccessDenied},
      {"dropped unmoved", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(files_.write_text(data_ / "rec", "old"));
    if (!c.fault_op.empty()) faults.set("file", c.fault_op, c.code, 1);
    {
      // The handle lives in this inner block so that it is gone before the folder is checked.
      // Dropping it is what removes a temporary that was not moved; without the block the listing
      // below would still show rec.tmp.
      auto file = files_.create_replacement(data_ / "rec", "rec.tmp", 1000);
      ASSERT_TRUE(file);
      // Succeeds even in the row where writing is refused: 3 bytes fit into the buffer of 1000, so
      // the refusal comes out at the flush.
      ASSERT_TRUE((*file)->write(bytes_of("new")));
      std::uint32_t got = code_of((*file)->flush_to_disk());
      // The move is tried only after a clean flush, and not at all in the dropped row, where got
      // stays 0 and matches that row's code.
      if (got == 0 && !c.fault_op.empty()) got = code_of((*file)->replace_target());
      EXPECT_EQ(got, c.code);
    }
    EXPECT_EQ(files_.read_text(data_ / "rec").value(), "old");
    EXPECT_EQ(names_in(files_, data_), (std::vector<std::string>{"rec"}));
  }
  // The rules for the temporary's name are those of replace_file, down to refusing the target's
  // own name in other case.
  for (const std::string_view temp_name : {"..", "sub\\rec.tmp", "REC"}) {
    SCOPED_TRACE(temp_name);
    EXPECT_EQ(files_.create_replacement(data_ / "rec", temp_name, 1000).error().code, win::kInvalidParameter);
  }
  EXPECT_EQ(files_.create_replacement(data_ / "none\\rec", "rec.tmp", 1000).error().code, win::kPathNotFound);
}

TEST_F(HostFileSystemTest, CreateDirectoriesAndRemoveAll) {
  const WinPath deep = data_ / "a\\b\\c";
  // Makes all missing levels, including data_ itself, which this test didn't create beforehand.
  ASSERT_TRUE(files_.create_directories(deep));
  ASSERT_TRUE(files_.create_directories(deep)) << "existing folders are success";
  ASSERT_TRUE(files_.write_text(deep / "f", "x"));
  ASSERT_TRUE(files_.remove_all(data_ / "a"));
  EXPECT_FALSE(files_.exists(data_ / "a"));
  // Unlike creating folders that exist, removing a tree that is already gone is reported as an
  // error.
  EXPECT_EQ(code_of(files_.remove_all(data_ / "a")), win::kFileNotFound);
}

TEST_F(HostFileSystemTest, ReadsTheLinuxTreeThroughZ) {
  // Names the host's own /etc, so this test depends on the machine it runs on and not on the
  // temporary root.
  auto meta = files_.metadata(WinPath("Z:\\etc"));
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_directory);
  EXPECT_TRUE(meta->read_only);
  EXPECT_TRUE(files_.exists(WinPath("Z:\\bin\\sh")));
}

TEST_F(HostFileSystemTest, MetadataNamesTheOwnerAsSid) {
  ASSERT_TRUE(files_.write_text(WinPath("C:\\ProgramData\\f"), "x"));
  auto meta = files_.metadata(WinPath("C:\\ProgramData\\f"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 1u);
  // A new file belongs to the effective user of the process, so the expected SID is worked out
  // from that uid and not written down as a constant.
  EXPECT_EQ(meta->owner_sid, Accounts(root_.path()).sid_for_uid(::geteuid()));
  // Windows file times count steps of 100 ns from 1601. The number is the start of 1970 on that
  // scale: 11,644,473,600 seconds times 10,000,000. A time left in Unix seconds would fall far
  // below it.
  EXPECT_GT(meta->last_write_time, 116444736000000000ull);
}

// A link is described by what it points to and flagged as a link; one that points nowhere fails
// as a missing file does.
TEST_F(HostFileSystemTest, MetadataOfALinkDescribesItsTarget) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "file", "four"));
  ASSERT_TRUE(files_.create_directory(data_ / "folder"));
  // The links are made on the host side, in the Linux directory that stands behind data_.
  const auto host = files_.native_path(data_).value();
  std::filesystem::create_symlink(host / "file", host / "to_file");
  std::filesystem::create_symlink(host / "folder", host / "to_folder");
  std::filesystem::create_symlink(host / "nowhere", host / "dangling");
  // A link to itself, so following it never reaches a file. The check at the end asks just for a
  // failure and leaves the error number open.
  std::filesystem::create_symlink(host / "loop", host / "loop");
  struct Case {
    const char* name;
    bool directory;
    std::uint64_t size;
    bool link;
  };
  // The sizes show whose data is reported: to_file gives the 4 bytes of its target, not the length
  // of the link's text, and a folder gives 0 whatever size the host stores for it.
  for (const Case c : {Case{"file", false, 4, false}, Case{"folder", true, 0, false}, Case{"to_file", false, 4, true},
                       Case{"to_folder", true, 0, true}}) {
    SCOPED_TRACE(c.name);
    auto meta = files_.metadata(data_ / c.name);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->is_directory, c.directory);
    EXPECT_EQ(meta->size, c.size);
    EXPECT_EQ(meta->is_symbolic_link, c.link);
  }
  EXPECT_EQ(files_.metadata(data_ / "dangling").error().code, win::kFileNotFound);
  EXPECT_FALSE(files_.metadata(data_ / "loop"));
}

// The owner a token table names for the file's uid, as soon as the table is written.
TEST_F(HostFileSystemTest, MetadataOwnerFollowsTheTokenTable) {
  ASSERT_TRUE(files_.write_text(WinPath("C:\\ProgramData\\f"), "x"));
  const std::string before = files_.metadata(WinPath("C:\\ProgramData\\f")).value().owner_sid;
  // Written through a separate object on the same root, after files_ was built and had already
  // answered for this file. The next metadata call must pick it up all the same.
  TokenTable(root_.path()).set_uid(::geteuid(), TokenRecord{.user_sid = "S-1-5-21-7-7-7-1001"});
  EXPECT_EQ(files_.metadata(WinPath("C:\\ProgramData\\f")).value().owner_sid, "S-1-5-21-7-7-7-1001");
  // Makes sure the table changed the answer: had the SID been the same beforehand, the check above
  // would prove nothing.
  EXPECT_NE(before, "S-1-5-21-7-7-7-1001");
}

// A folder handle's deletes honour the faults its last listing could see; one set after a listing
// that found none applies from the next listing on, and to deletes beyond what was listed.
TEST_F(HostFileSystemTest, FolderDeletesMeetTheFaultsTheirListingSaw) {
  ASSERT_TRUE(files_.create_directory(data_));
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(files_.write_text(data_ / name, "x"));
  const FaultTable faults(root_.path());
  auto folder = files_.open_entry(data_);
  ASSERT_TRUE(folder);
  auto& handle = **folder;

  // Without a count the fault stays until it is cleared, and the last argument limits it to the
  // entry "a".
  ASSERT_TRUE(faults.set("file", "delete", win::kSharingViolation, std::nullopt, "a"));
  ASSERT_EQ(handle.list().value().size(), 4u);
  EXPECT_EQ(code_of(handle.delete_child("a")), win::kSharingViolation);
  EXPECT_TRUE(handle.delete_child("b"));
  faults.clear("file", "delete", "a");

  // Of the four names, "a" is left because its delete was refused and "b" is gone. The fault was
  // cleared before this listing, so the listing finds none.
  ASSERT_EQ(handle.list().value().size(), 3u);  // a, c, d
  ASSERT_TRUE(faults.set("file", "delete", win::kSharingViolation, std::nullopt, "c"));
  EXPECT_TRUE(handle.delete_child("c")) << "set after the listing that found no fault";
  EXPECT_TRUE(handle.delete_child("d"));
  EXPECT_TRUE(handle.delete_child("a"));
  // The last listing named three entries and three deletes have followed it. Bringing "c" back
  // allows a fourth, which goes beyond that listing and therefore meets the fault set in the
  // meantime.
  ASSERT_TRUE(files_.write_text(data_ / "c", "x"));
  EXPECT_EQ(code_of(handle.delete_child("c")), win::kSharingViolation) << "beyond the names listed";
  ASSERT_EQ(handle.list().value().size(), 1u);
  EXPECT_EQ(code_of(handle.delete_child("c")), win::kSharingViolation) << "the next listing sees it";
}

TEST_F(HostFileSystemTest, LockFileIsExclusiveUntilReleased) {
  const WinPath lock_path("C:\\ProgramData\\update-check.lock");
  auto first = files_.open_lock_file(lock_path);
  ASSERT_TRUE(first);
  // The second open comes from the same process and must still be refused. A lock that belongs to
  // the process as a whole, such as the classic fcntl record lock, would let it through.
  auto second = files_.open_lock_file(lock_path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, win::kSharingViolation);
  // Drops the handle held in the result, and the lock goes with it; nothing deletes the file or
  // unlocks it explicitly.
  first->reset();
  EXPECT_TRUE(files_.open_lock_file(lock_path));
}

TEST_F(HostFileSystemTest, CreateNewRefusesEveryNameThatIsTaken) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "taken", "someone else's"));
  ASSERT_TRUE(files_.create_directory(data_ / "folder"));
  const auto host = root_.drive_c() / "ProgramData" / "VEXA";
  // Nothing lies behind this link, yet its name is taken. A create that followed it would make
  // "nowhere" instead of failing, which the last check of the test rules out.
  std::filesystem::create_symlink(host / "nowhere", host / "dangling");
  struct Case {
    std::string_view name;
    WinPath path;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"existing file", data_ / "taken", win::kFileExists},
      {"existing folder", data_ / "folder", win::kFileExists},
      {"dangling link (never followed)", data_ / "dangling", win::kFileExists},
      {"missing folder", data_ / "no\\f", win::kPathNotFound},
      {"read-only drive", WinPath("Z:\\tmp\\vexa-never"), win::kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = files_.create_new(c.path);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, c.want);
  }
  EXPECT_EQ(files_.read_text(data_ / "taken").value(), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(host / "nowhere")) << "the link's target must not be created";
}

TEST_F(HostFileSystemTest, CreateNewWritesFlushesAndCloses) {
  ASSERT_TRUE(files_.create_directory(data_));
  auto file = files_.create_new(data_ / "new.tmp");
  ASSERT_TRUE(file);
  EXPECT_EQ(files_.create_new(data_ / "new.tmp").error().code, win::kFileExists) << "the open file holds the name";
  ASSERT_TRUE((*file)->write(bytes_of("complete")));
  ASSERT_TRUE((*file)->flush());
  // Shared for reading: the flushed bytes are in the file while its handle is still open.
  EXPECT_EQ(files_.read_text(data_ / "new.tmp").value(), "complete");
  // Closing ends the handle's use but leaves the object in place, so the write that follows can be
  // answered with an error.
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(code_of((*file)->write(bytes_of("late"))), win::kInvalidHandle) << "closed";
  EXPECT_EQ(files_.read_text(data_ / "new.tmp").value(), "complete");

  const FaultTable faults(root_.path());
  // Set only now, so that the first file's flush could succeed; the count of 1 spends it on the
  // second file.
  faults.set("file", "flush", win::kDiskFull, 1);
  auto second = files_.create_new(data_ / "second.tmp");
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->write(bytes_of("x")));
  EXPECT_EQ(code_of((*second)->flush()), win::kDiskFull) << "a failed flush is reported";
}

TEST_F(HostFileSystemTest, HandleRenameAndDeleteGoRoundWhatThePathCallsRefuse) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "a", "new"));
  ASSERT_TRUE(files_.write_text(data_ / "b", "old"));
  // Replaces the existing target without being asked to, where the path call needs its flag set to
  // true.
  ASSERT_TRUE(files_.rename_by_handle(data_ / "a", data_ / "b"));
  EXPECT_FALSE(files_.exists(data_ / "a"));
  EXPECT_EQ(files_.read_text(data_ / "b").value(), "new");

  ASSERT_TRUE(files_.create_directory(data_ / "full"));
  ASSERT_TRUE(files_.write_text(data_ / "full\\g", "y"));
  EXPECT_EQ(code_of(files_.rename_by_handle(data_ / "b", data_ / "full")), win::kAccessDenied)
      << "a file over a folder";
  // An empty folder as the source separates the two refusals: a file over a folder gives
  // kAccessDenied, a folder over one that has entries gives kDirNotEmpty.
  ASSERT_TRUE(files_.create_directory(data_ / "other"));
  EXPECT_EQ(code_of(files_.rename_by_handle(data_ / "other", data_ / "full")), win::kDirNotEmpty);
  EXPECT_EQ(code_of(files_.rename_by_handle(data_ / "none", data_ / "b")), win::kFileNotFound);

  // A read-only file goes too.
  const auto host = root_.drive_c() / "ProgramData" / "VEXA" / "b";
  // Sets exactly these bits, so the owner's write permission is gone. The next check confirms that
  // this shows up as read-only; otherwise the delete would not test what it is meant to.
  std::filesystem::permissions(host, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  ASSERT_TRUE(files_.metadata(data_ / "b").value().read_only);
  ASSERT_TRUE(files_.delete_by_handle(data_ / "b"));
  EXPECT_FALSE(files_.exists(data_ / "b"));
  EXPECT_EQ(code_of(files_.delete_by_handle(data_ / "b")), win::kFileNotFound);
  EXPECT_EQ(code_of(files_.delete_by_handle(data_ / "no\\b")), win::kPathNotFound);
  EXPECT_EQ(code_of(files_.delete_by_handle(data_ / "full")), win::kAccessDenied) << "a folder is no file";
}

TEST_F(HostFileSystemTest, InjectedFaultsFailTheOperation) {
  const FaultTable faults(root_.path());
  faults.set("file", "write", win::kDiskFull, 1);
  EXPECT_EQ(code_of(files_.write_text(WinPath("C:\\ProgramData\\f"), "x")), win::kDiskFull);
  EXPECT_TRUE(files_.write_text(WinPath("C:\\ProgramData\\f"), "x")) << "a counted fault is used up";
  // No count this time: the fault hits both reads below and ends only with clear().
  faults.set("file", "read", win::kSharingViolation);
  EXPECT_EQ(files_.read_file(WinPath("C:\\ProgramData\\f")).error().code, win::kSharingViolation);
  EXPECT_EQ(files_.read_file(WinPath("C:\\ProgramData\\f")).error().code, win::kSharingViolation);
  faults.clear("file", "read");
  EXPECT_TRUE(files_.read_file(WinPath("C:\\ProgramData\\f")));
}

// The process's working folder, moved for one test and moved back.
class WorkingFolder {
 public:
  // The old folder is stored before the move, as the initialiser list runs ahead of the body. The
  // working folder belongs to the whole process, so code on other threads sees the change too.
  explicit WorkingFolder(const std::filesystem::path& to) : was_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  // Runs on leaving the scope, also when a failed ASSERT returns early from the test, so later
  // tests start from the folder they expect.
  ~WorkingFolder() { std::filesystem::current_path(was_); }
  // A copy would move the process back a second time, at a moment nobody chose.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path was_;
};

TEST_F(HostFileSystemTest, RelativeFormsAreTakenFromTheCurrentFolder) {
  const WinPath desktop("C:\\Users\\me\\Desktop");
  ASSERT_TRUE(files_.create_directories(desktop));
  ASSERT_TRUE(files_.write_text(desktop / "x.txt", "here"));
  // Outside the drives the working folder is on the read-only Z:, where nothing relative is written.
  EXPECT_EQ(code_of(files_.write_text(WinPath("vexa-never.txt"), "x")), win::kAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "vexa-never.txt"));
  {
    // From here to the end of the block the current folder is C:\\Users\\me.
    const WorkingFolder moved(root_.drive_c() / "Users" / "me");
    // Four ways to C:\\Users\\me\\Desktop\\x.txt: from the current folder, up one level and down
    // again, from the root of the current drive, and from the current folder of C:, since no
    // separator follows the colon.
    for (const std::string_view spelling :
         {"Desktop\\x.txt", "..\\me\\Desktop\\x.txt", "\\Users\\me\\Desktop\\x.txt", "C:Desktop\\x.txt"}) {
      SCOPED_TRACE(spelling);
      EXPECT_EQ(files_.read_text(WinPath(spelling)).value_or("<unread>"), "here");
    }
    ASSERT_TRUE(files_.write_text(WinPath("Desktop\\made.txt"), "made"));
    EXPECT_EQ(files_.read_file(WinPath("")).error().code, win::kPathNotFound) << "an empty path names nothing";
  }
  // Read by its full path after the working folder has been moved back, which shows that the
  // relative write landed on the real Desktop.
  EXPECT_EQ(files_.read_text(desktop / "made.txt").value_or("<unread>"), "made");
}

TEST_F(HostFileSystemTest, ReadLinkReadsTheLinkWithoutFollowingIt) {
  const WinPath desktop("C:\\Users\\me\\Desktop");
  ASSERT_TRUE(files_.create_directories(desktop));
  ASSERT_TRUE(files_.write_text(desktop / "plain.txt", "x"));
  const auto host = root_.drive_c() / "Users" / "me" / "Desktop";
  // Link targets are Linux paths and come back as Windows ones. This one lies under the folder of
  // C:, so it becomes a C: path; missing.db doesn't exist and needn't, as the link is only read.
  std::filesystem::create_symlink(root_.drive_c() / "ProgramData" / "VEXA" / "missing.db", host / "absolute");
  // Taken from the folder the link lies in: from C:\\Users\\me\\Desktop one level up and then into
  // Documents.
  std::filesystem::create_symlink("../Documents/notes.txt", host / "relative");
  // Lies outside C:, so it can only be named through Z:.
  std::filesystem::create_symlink("/usr/bin", host / "linux");
  EXPECT_EQ(files_.read_link(desktop / "absolute").value(), WinPath("C:\\ProgramData\\VEXA\\missing.db"));
  EXPECT_EQ(files_.read_link(desktop / "relative").value(), WinPath("C:\\Users\\me\\Documents\\notes.txt"));
  EXPECT_EQ(files_.read_link(desktop / "linux").value(), WinPath("Z:\\usr\\bin"));
  EXPECT_EQ(files_.read_link(desktop / "plain.txt").error().code, win::kNotAReparsePoint);
  EXPECT_EQ(files_.read_link(desktop / "none").error().code, win::kFileNotFound);
}

TEST_F(HostFileSystemTest, FileIdentityTellsSecondNamesAndNeverWaitsOnAFifo) {
  ASSERT_TRUE(files_.create_directory(data_));
  ASSERT_TRUE(files_.write_text(data_ / "a", "x"));
  ASSERT_TRUE(files_.write_text(data_ / "b", "x"));
  const auto host = root_.drive_c() / "ProgramData" / "VEXA";
  // A second name for the same file, so both must give equal identities. File "b" has the same
  // content as "a" but is another file and must get another index.
  std::filesystem::create_hard_link(host / "a", host / "second-name");
  ASSERT_EQ(::mkfifo((host / "fifo").c_str(), 0600), 0);
  const auto a = files_.file_identity(data_ / "a").value();
  EXPECT_EQ(files_.file_identity(data_ / "second-name").value(), a);
  EXPECT_NE(files_.file_identity(data_ / "b").value().file_index, a.file_index);
  // A FIFO with no writer: opening it to read must not wait for one.
  EXPECT_TRUE(files_.file_identity(data_ / "fifo").has_value());
}

// A folder opened to work in is the folder its path led to when it was opened: a replacement
// made through it is written and moved there even after that path became a link elsewhere.
TEST_F(HostFileSystemTest, AReplacementThroughAFolderHandleLandsInTheFolderThatWasOpened) {
  const WinPath out("C:\\Users\\me\\Desktop\\out");
  ASSERT_TRUE(files_.create_directories(out));
  ASSERT_TRUE(files_.create_directories(data_));
  ASSERT_TRUE(files_.write_text(data_ / "service.db", "the service's database"));
  const auto desktop = root_.drive_c() / "Users" / "me" / "Desktop";
  // Opened before the path is redirected; from here on the handle, not the path, decides which
  // folder is meant.
  auto folder = files_.open_folder(out);
  ASSERT_TRUE(folder) << folder.error().code;
  const auto opened_identity = (*folder)->identity().value();
  EXPECT_EQ((*folder)->final_path().value(), WinPath("\\\\?\\C:\\Users\\me\\Desktop\\out"));

  // Another program moves the folder away and puts a link to the service's folder in its place.
  std::filesystem::rename(desktop / "out", desktop / "out.moved");
  // The old path now leads into data_, which already holds a service.db. A replacement that looked
  // the path up again would overwrite that file.
  std::filesystem::create_directory_symlink(root_.drive_c() / "ProgramData" / "VEXA", desktop / "out");
  EXPECT_EQ((*folder)->final_path().value(), WinPath("\\\\?\\C:\\Users\\me\\Desktop\\out.moved"))
      << "the handle names where its folder lies now";
  EXPECT_EQ((*folder)->identity().value(), opened_identity);

  // Plain names within the opened folder, for the target and for its temporary. The 5 bytes
  // written below don't fit into the buffer of 4.
  auto file = (*folder)->create_replacement("service.db", "service.db.1.tmp", 4);
  ASSERT_TRUE(file) << file.error().code;
  ASSERT_TRUE((*file)->write(std::vector<std::uint8_t>{'n', 'e', 'w', '!', '!'}));
  ASSERT_TRUE((*file)->flush_to_disk());
  ASSERT_TRUE((*file)->replace_target());
  EXPECT_EQ(files_.read_text(data_ / "service.db").value_or(""), "the service's database");
  EXPECT_EQ(files_.read_text(WinPath("C:\\Users\\me\\Desktop\\out.moved\\service.db")).value_or(""), "new!!");
  std::vector<std::string> left;
  // Lists the moved folder on the host side: the temporary is gone and the new file is the sole
  // entry.
  for (const auto& e : std::filesystem::directory_iterator(desktop / "out.moved")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"service.db"});
}

// A link at the name is replaced itself; what it points to keeps its contents.
TEST_F(HostFileSystemTest, AReplacementThroughAFolderHandleReplacesALinkItself) {
  const WinPath desktop("C:\\Users\\me\\Desktop");
  ASSERT_TRUE(files_.create_directories(desktop));
  ASSERT_TRUE(files_.create_directories(data_));
  ASSERT_TRUE(files_.write_text(data_ / "service.db", "kept"));
  const auto host = root_.drive_c() / "Users" / "me" / "Desktop";
  std::filesystem::create_symlink(root_.drive_c() / "ProgramData" / "VEXA" / "service.db", host / "link.db");
  auto folder = files_.open_folder(desktop);
  ASSERT_TRUE(folder);
  // Opens the link itself and not its target: the attributes flag it as a link, and its target can
  // be read through the handle.
  auto link = (*folder)->open_child("link.db");
  ASSERT_TRUE(link);
  EXPECT_TRUE((*link)->attributes().value().reparse_point);
  EXPECT_EQ((*link)->read_link().value(), WinPath("C:\\ProgramData\\VEXA\\service.db"));
  auto file = (*folder)->create_replacement("link.db", "link.db.tmp", 16);
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->write(std::vector<std::uint8_t>{'x'}));
  ASSERT_TRUE((*file)->flush_to_disk());
  // The move puts the new file in the place of the link. Writing through the link would have
  // changed service.db in data_, which must still read "kept".
  ASSERT_TRUE((*file)->replace_target());
  EXPECT_FALSE(std::filesystem::is_symlink(host / "link.db"));
  EXPECT_EQ(files_.read_text(desktop / "link.db").value_or(""), "x");
  EXPECT_EQ(files_.read_text(data_ / "service.db").value_or(""), "kept");
}

// The names a folder handle is given are taken as a path's last name is, and the entries and
// errors it answers are Windows'.
TEST_F(HostFileSystemTest, AFolderHandleTakesNamesAsWindowsDoes) {
  const WinPath desktop("C:\\Users\\me\\Desktop");
  ASSERT_TRUE(files_.create_directories(desktop / "Reports"));
  ASSERT_TRUE(files_.write_text(desktop / "Run Log.csv", "old"));
  ASSERT_TRUE(files_.write_text(desktop / "plain.txt", "x"));
  const auto host = root_.drive_c() / "Users" / "me" / "Desktop";
  std::filesystem::create_symlink("../Documents/notes.txt", host / "relative");
  auto folder = files_.open_folder(desktop);
  ASSERT_TRUE(folder);
  // Each given name is paired with the entry it stands for. Case is ignored; the short form drops
  // the space, keeps six letters and adds ~1, giving RUNLOG~1.CSV; dots and spaces at the end are
  // cut off, so "new.bin. ." becomes "new.bin". That last entry doesn't exist yet, and the cleaned
  // name comes back without an error.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"run log.CSV", "Run Log.csv"}, {"RUNLOG~1.CSV", "Run Log.csv"}, {"new.bin. .", "new.bin"},
      {"reports", "Reports"},         {"plain.txt", "plain.txt"},
  };
  for (const auto& [name, entry] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ((*folder)->entry_name(name).value_or("<error>"), entry);
  }
  // A separator and a character that Windows forbids in names are told apart by their error
  // numbers.
  EXPECT_EQ((*folder)->entry_name("a\\b").error().code, win::kInvalidParameter);
  EXPECT_EQ((*folder)->entry_name("a?b").error().code, win::kInvalidName);
  EXPECT_EQ((*folder)->open_child("relative").value()->read_link().value(),
            WinPath("C:\\Users\\me\\Documents\\notes.txt"));
  EXPECT_EQ((*folder)->open_child("plain.txt").value()->read_link().error().code, win::kNotAReparsePoint);

  // Names the existing "Run Log.csv" in other case. The host tells the two spellings apart, so the
  // check for RUN LOG.CSV below would find a second file if the given spelling had been used as it
  // stands.
  auto replaced = (*folder)->create_replacement("RUN LOG.CSV", "run.tmp", 16);
  ASSERT_TRUE(replaced);
  ASSERT_TRUE((*replaced)->write(std::vector<std::uint8_t>{'n'}));
  ASSERT_TRUE((*replaced)->flush_to_disk());
  ASSERT_TRUE((*replaced)->replace_target());
  EXPECT_EQ(files_.read_text(desktop / "Run Log.csv").value_or(""), "n") << "one file, as on Windows";
  EXPECT_FALSE(std::filesystem::exists(host / "RUN LOG.CSV"));

  struct Case {
    std::string_view name;
    std::uint32_t got;
    std::uint32_t want;
  };
  // Must exist before the table below is filled, because filling it makes the calls.
  std::filesystem::create_symlink(host / "nowhere", host / "dangling.tmp");
  // Gives 0 for a replacement that was made and drops it on return, so no row leaves one open for
  // the next.
  const auto code = [&](std::string_view name, std::string_view temp) {
    auto made = (*folder)->create_replacement(name, temp, 16);
    return made ? 0u : made.error().code;
  };
  // A temporary name that is already taken is refused here, even when it is only a dangling link,
  // whereas replace_file takes a leftover file over. A missing folder differs as well: opening it
  // gives kFileNotFound, listing it kPathNotFound.
  const Case cases[] = {
      {"a temporary name that is taken", code("x.bin", "plain.txt"), win::kFileExists},
      {"a temporary name that is a dangling link", code("x.bin", "dangling.tmp"), win::kFileExists},
      {"the same entry twice", code("plain.txt", "PLAIN.TXT"), win::kInvalidParameter},
      {"a name with a separator", code("a/b", "x.tmp"), win::kInvalidParameter},
      {"a folder that is a file", files_.open_folder(desktop / "plain.txt").error().code, win::kDirectory},
      {"a missing folder", files_.open_folder(desktop / "none").error().code, win::kFileNotFound},
      {"a folder under a missing one", files_.open_folder(desktop / "none\\deeper").error().code, win::kPathNotFound},
      {"a folder on Z:",
       files_.open_folder(WinPath("Z:\\tmp")).value()->create_replacement("x", "x.tmp", 1).error().code,
       win::kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // The refused calls must leave the entries that held the names as they were: the link is still a
  // link and plain.txt keeps its content.
  EXPECT_TRUE(std::filesystem::is_symlink(host / "dangling.tmp"));
  EXPECT_EQ(files_.read_text(desktop / "plain.txt").value_or(""), "x");
}

}  // namespace
}  // namespace vexa::platform::host
