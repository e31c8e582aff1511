/*
 * Drives the option store, its database file and the split-tunnel bookkeeping against real files
 * in temporary folders. In the fixture tests, writes through the store functions change the tree
 * and send an `option_changed` payload through the shell, so a test checks the stored bytes and
 * the announced JSON separately. Inserting into the tree directly skips both the announcement and
 * the store's refusals, which is how tests seed their starting states. The tests at the end need
 * no shell: they open database files themselves or use an edit registry on its own.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <random>

#include "libs/platform/host/accounts.h"
#include "src/app/app.h"
#include "src/options/option_database.h"
#include "src/options/option_store.h"
#include "src/options/split_tunnel_edits.h"
#include "src/options/tests/app_shell_support.h"
#include "src/options/update_channel.h"
#include "src/setup/cleanups.h"
#include "src/state/shared_state.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file shows up as a failed comparison and not as an exception.
std::string e2e_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path temp_folder(const char* prefix) {
  // The random suffix keeps runs that share the system's temporary folder apart.
  auto path =
      std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(path);
  return path;
}

// A headless shell on a temporary installed root with the option database, collecting every
// `option_changed` payload.
class OptionStoreTest : public ::testing::Test {
 protected:
  // The listener goes in last but before any test body runs, so no write made by a test can be
  // missed. A failed assertion here skips the test body, yet TearDown still runs, possibly with a
  // null shell.
  void SetUp() override {
    root_ = temp_folder("vexa-options-test");
    shell_ = testing::make_app_shell(root_, "test-worker", 2);
    ASSERT_TRUE(shell_);
    db_ = testing::manage_option_database(*shell_, root_);
    ASSERT_TRUE(db_);
    shell_->listen("option_changed", [this](std::string_view, const std::string& payload) {
      std::lock_guard lock(mu_);
      announced_.push_back(payload);
      cv_.notify_all();
    });
  }
  void TearDown() override {
    // The shell must go first. Its listener uses `mu_`, `cv_` and `announced_`, which are declared
    // after `shell_` and would otherwise be destroyed before it.
    shell_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // The announcements so far, after waiting for `count` of them (the UI thread delivers them).
  std::vector<std::string> announced(std::size_t count) {
    std::unique_lock lock(mu_);
    // A timeout is not reported here: after five seconds the caller gets whatever has arrived, and
    // its comparison shows what is missing.
    cv_.wait_for(lock, 5s, [&] { return announced_.size() >= count; });
    return announced_;
  }
  // Nullopt means the key is absent, while a failed read throws from `value()`.
  std::optional<std::string> stored(std::string_view key) { return db_->tree.get(key).value(); }

  std::filesystem::path root_;
  std::unique_ptr<shell::Shell> shell_;
  std::shared_ptr<OptionDatabase> db_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> announced_;
};

TEST_F(OptionStoreTest, EachFormStoresItsBytesAndAnnouncesItsValue) {
  ASSERT_TRUE(store_option_flag(*shell_, *db_, "a", true).has_value());
  // -1 and 4294967295 end up as the same four 0xFF bytes, so the stored form does not tell signed
  // from unsigned. Only the announcement, made from the typed value, keeps them apart.
  ASSERT_TRUE(store_option_signed(*shell_, *db_, "b", -1).has_value());
  ASSERT_TRUE(store_option_unsigned(*shell_, *db_, "c", 4294967295u).has_value());
  // Text that parses as JSON is announced as that JSON, here an array, while `stable` and the
  // empty text are announced as strings.
  ASSERT_TRUE(store_option_text(*shell_, *db_, "d", R"(["x","y"])").has_value());
  ASSERT_TRUE(store_option_text(*shell_, *db_, "e", "stable").has_value());
  ASSERT_TRUE(store_option_text(*shell_, *db_, "f", "").has_value());
  // Deleting a key that was never stored succeeds and still announces null.
  ASSERT_TRUE(delete_option(*shell_, *db_, "never").has_value());
  EXPECT_EQ(stored("a"), std::string("\x01", 1));
  EXPECT_EQ(stored("b"), std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(stored("c"), std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(announced(7),
            (std::vector<std::string>{R"({"key":"a","value":true})", R"({"key":"b","value":-1})",
                                      R"({"key":"c","value":4294967295})", R"({"key":"d","value":["x","y"]})",
                                      R"({"key":"e","value":"stable"})", R"({"key":"f","value":""})",
                                      R"({"key":"never","value":null})"}));
}

// Integers are stored low byte first: 1 is 01 00 00 00, whose last byte is 0, so it reads as
// false, while 16777216 is 00 00 00 01 and reads as true. An empty value is false, but an absent
// key is nullopt, so callers can tell the two apart.
TEST_F(OptionStoreTest, FlagsReadTheLastByte) {
  ASSERT_TRUE(store_option_unsigned(*shell_, *db_, "one", 1).has_value());
  ASSERT_TRUE(store_option_unsigned(*shell_, *db_, "big", 16777216).has_value());
  ASSERT_TRUE(store_option_text(*shell_, *db_, "empty", "").has_value());
  EXPECT_EQ(get_option_flag(db_->tree, "one"), false);
  EXPECT_EQ(get_option_flag(db_->tree, "big"), true);
  EXPECT_EQ(get_option_flag(db_->tree, "empty"), false);
  EXPECT_EQ(get_option_flag(db_->tree, "absent"), std::nullopt);
  EXPECT_EQ(get_option_signed(db_->tree, "big"), 16777216);
}

TEST_F(OptionStoreTest, OverlayItemsIsRefusedByEveryWriteAndAnnouncesNothing) {
  ASSERT_TRUE(db_->tree.insert("overlayItems", "[1]").has_value());
  EXPECT_EQ(store_option_flag(*shell_, *db_, "overlayItems", true), std::unexpected(std::string(kOverlayItemsRefusal)));
  EXPECT_EQ(store_option_text(*shell_, *db_, "overlayItems", "[]"), std::unexpected(std::string(kOverlayItemsRefusal)));
  EXPECT_EQ(delete_option(*shell_, *db_, "overlayItems"), std::unexpected(std::string(kOverlayItemsRefusal)));
  EXPECT_EQ(stored("overlayItems"), "[1]");
  // Silence cannot be waited for, so a permitted write follows the refused ones. Announcements
  // arrive in order, so one from a refused write would stand before the marker.
  ASSERT_TRUE(store_option_flag(*shell_, *db_, "marker", true).has_value());
  EXPECT_EQ(announced(1), (std::vector<std::string>{R"({"key":"marker","value":true})"}));
}

TEST_F(OptionStoreTest, TrayKeysRefreshTheMainTray) {
  auto [tx, rx] = runtime::make_watch<bool>(false);
  shell_->manage(std::make_shared<MainTrayRefreshSender>(MainTrayRefreshSender{tx}));
  ASSERT_TRUE(store_option_flag(*shell_, *db_, "streamerMode", true).has_value());
  // Checked without waiting: the refresh must be signalled by the time the store call returns. The
  // channel's initial false does not count as a change.
  EXPECT_TRUE(rx.has_changed());
}

TEST_F(OptionStoreTest, CompareAndSwapReplacesOnlyTheExpectedValue) {
  ASSERT_TRUE(db_->tree.insert("k", "old").has_value());
  // A mismatch is an ordinary result and not an error: the call succeeds, `swapped` is false and
  // `current` carries the value that was found.
  auto conflict = compare_and_swap_option(*db_, "k", std::string_view("other"), std::string_view("new"));
  ASSERT_TRUE(conflict.has_value());
  EXPECT_FALSE(conflict->swapped);
  EXPECT_EQ(conflict->current, "old");
  auto swapped = compare_and_swap_option(*db_, "k", std::string_view("old"), std::string_view("new"));
  ASSERT_TRUE(swapped.has_value());
  EXPECT_TRUE(swapped->swapped);
  EXPECT_EQ(stored("k"), "new");
}

TEST_F(OptionStoreTest, PublicationWritesTheChannelOnceAndOnlyWhenItChanged) {
  auto& app = services(*shell_);
  const auto file =
      root_ / "drives/C/Users" / platform::host::linux_user_name() / "AppData/Local/VexaDigital/selected_branch";
  // Nothing is stored under `selectedBranch` yet, so the default, `stable`, is what gets
  // published.
  publish_selected_branch(*app.platform.known_folders, *app.platform.files, *db_);
  EXPECT_EQ(e2e_read(file), "stable");
  const auto first = std::filesystem::last_write_time(file);
  publish_selected_branch(*app.platform.known_folders, *app.platform.files, *db_);
  // An unchanged modification time shows that the second call did not rewrite the file, which
  // equal contents alone would not prove.
  EXPECT_EQ(std::filesystem::last_write_time(file), first);
  ASSERT_TRUE(db_->tree.insert("selectedBranch", "nightly").has_value());
  // A leftover temporary file does not disturb the next publication.
  { std::ofstream(file.parent_path() / ".tmpAAAAAA") << "junk"; }
  publish_selected_branch(*app.platform.known_folders, *app.platform.files, *db_);
  EXPECT_EQ(e2e_read(file), "nightly");
  // The byte 0xFF never occurs in valid UTF-8, and the reader falls back to `stable` for it.
  ASSERT_TRUE(db_->tree.insert("selectedBranch", std::string("\xFF", 1)).has_value());
  EXPECT_EQ(read_selected_branch(db_->tree), "stable");
}

// A set flag turns an absent or `stable` branch into `nightly`, but an explicit `beta` wins over
// it. A zero or empty flag leaves the branch alone, and the flag is gone afterwards in every case.
TEST_F(OptionStoreTest, LegacyChannelFlagFoldsIntoTheBranchOnce) {
  struct Case {
    std::optional<std::string> nightly;
    std::optional<std::string> branch;
    std::optional<std::string> want_branch;
  };
  // The explicit length matters for the zero byte: built from the literal alone, that string would
  // be empty and repeat the separate empty-flag case.
  const Case cases[] = {
      {std::string("\x01", 1), std::nullopt, "nightly"}, {std::string("\x01", 1), "stable", "nightly"},
      {std::string("\x01", 1), "beta", "beta"},          {std::string("\x00", 1), std::nullopt, std::nullopt},
      {std::string(), std::nullopt, std::nullopt},       {std::nullopt, "stable", "stable"},
  };
  // The cases share one database, so both keys are cleared before each.
  for (const auto& c : cases) {
    (void)db_->tree.remove("nightlyUpdates");
    (void)db_->tree.remove("selectedBranch");
    if (c.nightly) {
      ASSERT_TRUE(db_->tree.insert("nightlyUpdates", *c.nightly).has_value());
    }
    if (c.branch) {
      ASSERT_TRUE(db_->tree.insert("selectedBranch", *c.branch).has_value());
    }
    migrate_legacy_update_channel(*db_);
    EXPECT_EQ(stored("nightlyUpdates"), std::nullopt);
    EXPECT_EQ(stored("selectedBranch"), c.want_branch);
  }
}

// `overlay_fps_1` and the latency key with a trailing 0xFF go because only their beginnings are
// compared. `overlay_fp` stays because it is one byte short of `overlay_fps`.
TEST_F(OptionStoreTest, LegacyOverlayMappingsGoByBytePrefix) {
  for (const char* key :
       {"overlay_fps", "overlay_fps_1", "overlay_latency\xFF", "overlayFontColor", "overlayItems", "overlay_fp"})
    ASSERT_TRUE(db_->tree.insert(key, "v").has_value());
  purge_legacy_overlay_mappings(*db_);
  auto left = db_->tree.scan_prefix("overlay").value();
  std::vector<std::string> keys;
  for (auto& e : left) keys.push_back(e.key);
  // The scan returns keys in byte order, where `F` sorts before `I` and both before the
  // underscore.
  EXPECT_EQ(keys, (std::vector<std::string>{"overlayFontColor", "overlayItems", "overlay_fp"}));
}

TEST(OptionDatabase, CorruptFileIsMovedAsideOtherFailuresAreRetriedThenReported) {
  const auto folder = temp_folder("vexa-optiondb-test");
  const auto corrupt = folder / "vexa.db";
  { std::ofstream(corrupt, std::ios::binary) << std::string(4096, 'x'); }
  int sleeps = 0;
  OptionDatabaseOpenOptions options;
  // Replaces the real wait, so the retries take no time and can be counted.
  options.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, kOptionDatabaseRetryDelay);
    ++sleeps;
  };
  // A fixed clock makes the name of the moved file predictable, since the suffix is the time in
  // seconds.
  options.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
  auto opened = open_option_database(corrupt, options);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(std::filesystem::exists(folder / "vexa.db.corrupt-1700000000"));
  // Corruption is handled at once, without spending a retry.
  EXPECT_EQ(sleeps, 0);

  // A folder in the database's place is moved aside with what it holds, and a fresh database opens.
  const auto second = folder / "second";
  std::filesystem::create_directories(second / "vexa.db" / "inside");
  { std::ofstream(second / "vexa.db" / "inside" / "kept") << "kept"; }
  auto reopened = open_option_database(second / "vexa.db", options);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(second / "vexa.db"));
  EXPECT_TRUE(std::filesystem::exists(second / "vexa.db.corrupt-1700000000" / "inside" / "kept"));
  EXPECT_EQ(sleeps, 0);

  // A path whose parent is a file never opens: four attempts, three waits, the file untouched.
  { std::ofstream(folder / "plain") << "keep"; }
  auto failed = open_option_database(folder / "plain" / "vexa.db", options);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("failed to open option database at ")) << failed.error();
  // The counter is never reset, so these three waits all belong to the last open.
  EXPECT_EQ(sleeps, 3);
  std::filesystem::remove_all(folder);
}

// The setup keeps its own copy of the opened database and hands another to the shared state; the
// setup's publication and the commands' must take one lock, and the commands' notes must reach the
// edits the VPN records. Another opened database has its own.
TEST(OptionDatabase, CopiesShareTheSplitTunnelEditsAndThePublicationLock) {
  TempFolder folder("vexa-optiondb-test");
  auto opened = open_option_database(folder / "vexa.db");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const OptionDatabase copy = *opened;
  // The copy is const, but the edits are reached through a pointer both copies share, so the note
  // shows up in the original.
  copy.split_tunnel_edits->note_option_change("splitTunnelMode");
  EXPECT_EQ(opened->split_tunnel_edits->generation(), 1u);
  EXPECT_EQ(copy.branch_publication, opened->branch_publication);
  auto other = open_option_database(folder / "other.db");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(other->split_tunnel_edits->generation(), 0u);
  EXPECT_NE(other->branch_publication, opened->branch_publication);
}

TEST(SplitTunnelEdits, GenerationFollowsTheFiveKeysAndEditsAreTakenOnce) {
  SplitTunnelEditRegistry registry;
  registry.note_option_change("splitTunnelMode");
  // Key names are matched with case, so this spelling and `trayIcon` leave the generation at 1.
  registry.note_option_change("SplitTunnelMode");
  registry.note_option_change("trayIcon");
  EXPECT_EQ(registry.generation(), 1u);
  registry.add(7, ipc::SplitTunnelConfig{});
  registry.add(8, ipc::SplitTunnelConfig{});
  // Both edits were added at generation 1, and this raises the registry to 2. Edit 8 keeps the 1
  // it was recorded with, so comparing the two numbers reveals that an option changed after the
  // edit was added.
  registry.note_option_change("splitTunnelApps");
  registry.forget(7);
  // Forgetting an id twice, or one never added, does nothing and leaves edit 8 in place.
  registry.forget(7);
  registry.forget(99);
  auto taken = registry.take(8);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->generation, 1u);
  EXPECT_NE(taken->generation, registry.generation());
  EXPECT_TRUE(registry.take_all().empty());
}

}  // namespace
}  // namespace vexa::app
