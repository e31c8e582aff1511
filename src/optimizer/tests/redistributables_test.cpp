// The redistributables: the catalogue as listed and selected, the debug test catalogue, the
// compound install command, the digest check with its read-shared hold, and the downloads
// against a loopback server (failures end the run before anything is installed).

#include "src/optimizer/redistributables.h"

#include <gtest/gtest.h>

#include "libs/platform/host/host_file_streams.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/local_set.h"
#include "tests/fakes/fake_http_server.h"

namespace vexa::app::optimizer {
namespace {

namespace host = platform::host;
using platform::WinPath;

// SHA-256 of "installer one\n".
constexpr std::string_view kOneBody = "installer one\n";

// Hashes the text by writing it to C:\digest.bin under the test root and running sha256_hex over a
// read-shared stream. Each call overwrites that file and leaves it behind, which the replacement
// test below relies on as the source of its rename. The reader closes on return, so a second call
// can write again. A failed hash yields an empty string.
std::string sha256_of(std::string_view text, host::testing::TempRoot& root) {
  auto files = host::make_file_system(root.path());
  const WinPath path("C:\\digest.bin");
  EXPECT_TRUE(files->write_text(path, text).has_value());
  auto reader = host::make_file_streams(root.path())->open_read_shared(path);
  EXPECT_TRUE(reader.has_value());
  auto hex = sha256_hex(**reader);
  return hex ? *hex : "";
}

TEST(RedistributablesCatalogue, ListsFifteenRowsInOrderWithoutTheirDigests) {
  const auto listed = redistributables_json(builtin_redistributables());
  ASSERT_EQ(listed.size(), 15u);
  // Comparing dumped text rather than parsed values also fixes the member order id, label, url and
  // the compact form without spaces.
  EXPECT_EQ(listed[0].dump().substr(0, 60), R"({"id":"vc2005_x86","label":"VC++ 2005 x86","url":"https://do)");
  EXPECT_EQ(listed[14]["id"], "dotnet_desktop_runtime_9_0_11_x64");
  EXPECT_EQ(listed[14]["filename"], "windowsdesktop-runtime-9.0.11-win-x64.exe");
  for (const auto& row : listed) {
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    // The vector comparison is exact in content and order, so a digest member added to the listing
    // would fail here, as would a renamed or reordered key.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "url", "filename", "silent_args", "installable"}));
    EXPECT_TRUE(row["url"].get<std::string>().starts_with("https://"));
    // No vendor digest is recorded yet: nothing built in is offered for an install that could only fail.
    EXPECT_EQ(row["installable"], false);
  }
}

TEST(RedistributablesCatalogue, SelectionKeepsItsOrderAndRefusesEmptyUnknownOrUninstallable) {
  auto all = builtin_redistributables();
  // Built-in rows lack a digest and would be refused, so every copy gets a well-formed one of 64
  // lowercase hex digits. The value is never compared with a file here.
  for (auto& row : all) row.expected_sha256_hex = std::string(64, 'a');
  const std::vector<std::string> ids = {"vc14_x64", "vc2005_x86"};
  auto picked = select_redistributables(all, ids);
  ASSERT_TRUE(picked.has_value());
  // The result follows the order of the ids asked for, not that of the catalogue, where vc2005_x86
  // is row 0 and would come first.
  EXPECT_EQ((*picked)[0].id, "vc14_x64");
  EXPECT_EQ((*picked)[1].silent_args, "/Q");
  // The refusal's text; a selection accepted where it must be refused reads as such.
  const auto refusal = [](const auto& selected) { return selected ? std::string("<accepted>") : selected.error(); };
  EXPECT_EQ(refusal(select_redistributables(all, {})), "no redistributables selected");
  // One known id does not rescue the selection: a single unknown one refuses the whole request
  // instead of being skipped.
  const std::vector<std::string> unknown = {"vc14_x64", "vc2099"};
  EXPECT_EQ(refusal(select_redistributables(all, unknown)), "unknown redistributable id");
  // The same ids fail against the untouched catalogue, and the message names the first id of the
  // request, vc14_x64, not the first row of the catalogue.
  EXPECT_EQ(refusal(select_redistributables(builtin_redistributables(), ids)),
            "redistributable id=vc14_x64 cannot be installed: its SHA-256 digest is not known");
}

TEST(RedistributablesCatalogue, DebugBuildsTakeAddressAndDigestFromTheTestCatalogue) {
  host::testing::TempRoot root;
  auto files = host::make_file_system(root.path());
  ASSERT_TRUE(files->create_directories(WinPath("C:\\ProgramData\\VEXA")).has_value());
  ASSERT_TRUE(files
                  ->write_text(WinPath(kTestCatalogPath),
                               R"({"vc2010_x64": {"url": "https://127.0.0.1:1/a.exe", "sha256": "ab"}})")
                  .has_value());
  // The test catalogue is an overlay keyed by id: it changes the address and digest of the row it
  // names and leaves the neighbouring row 4 as built in. The two-character digest is taken over as
  // it stands, since its shape is not judged at this stage.
  const auto debug = redistributables_catalogue(*files, true);
  EXPECT_EQ(debug[5].url, "https://127.0.0.1:1/a.exe");
  EXPECT_EQ(debug[5].expected_sha256_hex, "ab");
  EXPECT_EQ(debug[4], builtin_redistributables()[4]);
  // The file is still on disk, so this shows that the flag alone decides whether it has an effect.
  EXPECT_EQ(redistributables_catalogue(*files, false), builtin_redistributables());
  // Valid JSON of the wrong shape, an array where an object keyed by id is expected, falls back to
  // the built-in rows instead of failing.
  ASSERT_TRUE(files->write_text(WinPath(kTestCatalogPath), "[1, 2]").has_value());
  EXPECT_EQ(redistributables_catalogue(*files, true), builtin_redistributables());
}

TEST(InstallCommand, EachInstallerIsQuotedWithItsSwitchesAndTheFirstFailureEndsThePrompt) {
  const std::vector<InstallPart> parts = {
      {WinPath("C:\\T\\.tmpAb12Cd\\vc_redist.x64.exe"), "/install /quiet /norestart"},
      {WinPath("C:\\T\\.tmpXy34Zw\\dxwebsetup.exe"), "/Q"}};
  // With /v:on, !errorlevel! is read when each step runs; %errorlevel% would be filled in once,
  // when cmd parses the whole line. Exit codes 0 and 3010 (success, restart required) let the
  // chain go on. A code such as 1603 passes both neq tests, so the prompt exits with 1603 and the
  // second installer does not start. The outermost quotes are the pair cmd strips after /c, which
  // keeps the inner quotes around the paths.
  EXPECT_EQ(*install_command_arguments(parts),
            "/v:on /c \"\"C:\\T\\.tmpAb12Cd\\vc_redist.x64.exe\" /install /quiet /norestart & if !errorlevel! neq 0 "
            "if !errorlevel! neq 3010 exit !errorlevel! & \"C:\\T\\.tmpXy34Zw\\dxwebsetup.exe\" /Q & if !errorlevel! "
            "neq 0 if !errorlevel! neq 3010 exit !errorlevel!\"");
  // Quoting does not protect these characters: cmd expands %TEMP% inside quotes, /v:on makes !
  // special as well, and a quote in the path would end the quoting early. Such paths are refused,
  // not escaped.
  for (const char* bad : {"C:\\Users\\a%TEMP%b\\x.exe", "C:\\Users\\bang!\\x.exe", "C:\\x\"y\\x.exe"}) {
    const std::vector<InstallPart> one = {{WinPath(bad), "/Q"}};
    EXPECT_FALSE(install_command_arguments(one).has_value()) << bad;
  }
}

TEST(VerifyInstaller, MatchingFileStaysHeldAgainstReplacementUntilReleased) {
  host::testing::TempRoot root;
  auto files = host::make_file_system(root.path());
  auto streams = host::make_file_streams(root.path());
  const WinPath path("C:\\installer.exe");
  ASSERT_TRUE(files->write_text(path, kOneBody).has_value());
  // Building the digest here also creates C:\digest.bin, the file that the rename below tries to
  // put in the installer's place.
  RedistributableEntry entry{"vc14_x64", "VC", "https://x", "installer.exe", "/Q", sha256_of(kOneBody, root)};
  auto held = verify_installer(*streams, entry, path);
  ASSERT_TRUE(held.has_value()) << held.error();
  // Overwriting, deleting and renaming over the file are the three ways to change what the path
  // leads to after the check. The hold returned by verify_installer must block each of them, so
  // that the bytes that were hashed are still the bytes at that path when it is launched.
  EXPECT_EQ(files->write_text(path, "swapped").error().code, platform::win::kSharingViolation);
  EXPECT_EQ(files->remove_file(path).error().code, platform::win::kSharingViolation);
  EXPECT_EQ(files->rename(WinPath("C:\\digest.bin"), path, true).error().code, platform::win::kSharingViolation);
  // This resets the pointer inside the expected value, which closes the hold; the write that
  // failed above then succeeds on the same path.
  held->reset();
  EXPECT_TRUE(files->write_text(path, "now free").has_value());
}

TEST(VerifyInstaller, MismatchAndMisconfiguredDigestsAreRefusedWithTheirTexts) {
  host::testing::TempRoot root;
  auto files = host::make_file_system(root.path());
  auto streams = host::make_file_streams(root.path());
  const WinPath path("C:\\installer.exe");
  ASSERT_TRUE(files->write_text(path, "tampered").has_value());
  // sha256_of works on its own file, so the tampered installer stays as written.
  const std::string expected = sha256_of(kOneBody, root);
  RedistributableEntry entry{"vc14_x64", "VC", "https://x", "installer.exe", "/Q", expected};
  EXPECT_EQ(verify_installer(*streams, entry, path).error(),
            "integrity verification failed for redistributable id=vc14_x64: SHA-256 mismatch (expected " + expected +
                ", actual " + sha256_of("tampered", root) + ")");
  // Right length and valid hex, but uppercase: the digest is reported as misconfigured rather than
  // as a mismatch, which separates a bad catalogue entry from a bad download.
  entry.expected_sha256_hex = std::string(64, 'A');
  EXPECT_EQ(verify_installer(*streams, entry, path).error(),
            "integrity check misconfigured for redistributable id=vc14_x64: expected_sha256_hex must be 64 lowercase "
            "hex characters");
  entry.expected_sha256_hex = expected;
  // Just the start is compared, because the text after the path comes from the failed open.
  EXPECT_TRUE(verify_installer(*streams, entry, WinPath("C:\\missing.exe"))
                  .error()
                  .starts_with("integrity check: open failed id=vc14_x64 path=C:\\missing.exe: "));
}

// A shell that must never be asked to run anything.
class NoShell final : public platform::ShellSettings {
 public:
  // Counts calls to shell_execute_process, so a test can tell a run that ended before the install
  // from one that reached it.
  int starts = 0;
  platform::WinResult<bool> window_animations() override { return true; }
  platform::WinResult<void> set_window_animations(bool) override { return {}; }
  platform::WinResult<bool> window_arranging() override { return true; }
  platform::WinResult<void> set_window_arranging(bool) override { return {}; }
  std::uint32_t app_bar_state() override { return 0; }
  void set_app_bar_state(std::uint32_t) override {}
  std::optional<FeatureQuery> query_feature_configuration(std::uint32_t) override { return std::nullopt; }
  void broadcast_setting_change(std::string_view, std::chrono::milliseconds) override {}
  void notify_association_changed() override {}
  platform::WinResult<void> shell_execute(std::string_view, std::string_view) override { return {}; }
  platform::WinResult<std::unique_ptr<platform::ProcessHandle>> shell_execute_process(std::string_view, const WinPath&,
                                                                                      std::string_view,
                                                                                      std::int32_t) override {
    ++starts;
    // Answers as if the user had declined the elevation prompt, so no process is started and the
    // install step takes its failure path.
    return std::unexpected(platform::WinError{platform::win::kCancelled});
  }
};

class RedistributableDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto files = host::make_file_system(root_.path());
    ASSERT_TRUE(files->create_directories(temp_).has_value());
    installer_.runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"redist-test", 1, {}});
    installer_.http = std::make_shared<const http::Client>();
    installer_.files = std::move(files);
    installer_.streams = host::make_file_streams(root_.path());
    installer_.shell = shell_;
    installer_.temp_folder = temp_;
    // Unlisted targets such as /gone.exe fall through to the 404 answer. The empty 200 answer is
    // separate because it is a successful transfer that must still be refused.
    server_.set_handler([this](const http::testing::RecordedRequest& r) {
      if (r.target == "/one.exe") return http::testing::FakeResponse{200, {}, std::string(kOneBody)};
      if (r.target == "/empty.exe") return http::testing::FakeResponse{200, {}, ""};
      // The connection closes after half the declared body.
      if (r.target == "/cut.exe")
        return http::testing::FakeResponse{200, {{"Content-Length", "64"}}, std::string(32, 'x')};
      return http::testing::FakeResponse{404, {}, "not here"};
    });
  }
  // Without a digest the entry expects that of kOneBody, which makes /one.exe verify. Targets that
  // fail while downloading do not get as far as needing a right digest.
  RedistributableEntry entry(std::string id, std::string target, std::string digest = {}) {
    return {std::move(id),
            "Label " + target,
            server_.base_url() + target,
            "setup.exe",
            "/Q",
            digest.empty() ? sha256_of(kOneBody, root_) : std::move(digest)};
  }
  // Runs the installation to its end on the calling thread and folds the outcome into one string:
  // "task failed" when block_on itself yields no result, otherwise "ok" or the run's error.
  // Details and progress add up in the fixture, so a test that runs several times sees their sum.
  std::string run(std::vector<RedistributableEntry> entries) {
    RedistributableRunSink sink;
    sink.details = [this](std::string_view t) {
      details_.emplace_back(t);
      return true;
    };
    sink.stage = [](ipc::ActionStage) { return true; };
    sink.progress = [this](float delta) {
      progress_ += delta;
      return true;
    };
    runtime::LocalSet set;
    auto done = set.block_on(run_install_redistributables(installer_, std::move(entries), sink));
    if (!done) return "task failed";
    return *done ? "ok" : done->error();
  }
  // A listing that fails counts as not empty, so a missing temp folder cannot pass for a cleaned
  // one.
  bool temp_is_empty() {
    auto listed = installer_.files->list_directory(temp_);
    return listed && listed->empty();
  }

  // Members are destroyed in reverse order, so the installer goes before the server it downloads
  // from, and the root folder goes last.
  host::testing::TempRoot root_;
  const WinPath temp_{"C:\\Users\\me\\AppData\\Local\\Temp"};
  std::shared_ptr<NoShell> shell_ = std::make_shared<NoShell>();
  http::testing::FakeHttpServer server_;
  RedistributableInstaller installer_;
  std::vector<std::string> details_;
  double progress_ = 0;
};

TEST_F(RedistributableDownloads, FailuresEndTheRunBeforeAnythingRunsAndLeaveNoFolders) {
  struct Case {
    std::vector<RedistributableEntry> entries;
    std::string expected_prefix;
  };
  const std::string bad_digest(64, 'f');
  // In the first case one download succeeds before the second gets a 404, so cleanup has to cover
  // finished downloads too. The last case uses a well-formed but wrong digest to reach the
  // mismatch check. Prefixes are compared because random folder names, read errors or the actual
  // digest follow.
  const std::vector<Case> cases = {
      {{entry("vc2005_x86", "/one.exe"), entry("vc2008_x64", "/gone.exe")},
       "download failed id=vc2008_x64 url=" + server_.base_url() + "/gone.exe: HTTP 404"},
      {{entry("vc2010_x86", "/empty.exe")},
       "downloaded file empty id=vc2010_x86 path=C:\\Users\\me\\AppData\\Local\\Temp\\.tmp"},
      {{entry("vc2010_x64", "/cut.exe")}, "download read failed id=vc2010_x64: "},
      {{entry("vc2012_x86", "/one.exe", bad_digest)},
       "integrity verification failed for redistributable id=vc2012_x86: SHA-256 mismatch (expected " + bad_digest},
  };
  for (const auto& c : cases) {
    const std::string got = run(c.entries);
    EXPECT_TRUE(got.starts_with(c.expected_prefix)) << got;
    EXPECT_TRUE(temp_is_empty());
  }
  // The counter spans all four runs, including the one whose file arrived whole but failed its
  // digest check.
  EXPECT_EQ(shell_->starts, 0);
}

TEST_F(RedistributableDownloads, DownloadsReportTheirShareThenTheDeclinedInstallFails) {
  const std::string got = run({entry("vc2005_x86", "/one.exe"), entry("vc2005_x64", "/one.exe")});
  EXPECT_EQ(got, "install failed: The operation was canceled by the user. (os error 1223)");
  // Two installers lead to one start, because they are joined into a single command behind a
  // single prompt.
  EXPECT_EQ(shell_->starts, 1);
  // The two downloads together account for 80 points of progress, and the declined install adds
  // nothing to them. The tolerance absorbs rounding in the summed float deltas.
  EXPECT_NEAR(progress_, 80.0, 0.01);
  EXPECT_EQ(details_, (std::vector<std::string>{"Downloading Label /one.exe...", "Downloading Label /one.exe...",
                                                "Installing: Label /one.exe, Label /one.exe"}));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(RedistributableDownloads, RunPastItsLimitTimesOutAndRemovesItsFolders) {
  // Replaces the handler from SetUp with one that answers after 3000 ms, far beyond the 100 ms
  // limit set below. The body does not match the default digest either, so a run that ignored its
  // limit would end with an integrity error instead of the expected timeout text.
  server_.set_handler([](const http::testing::RecordedRequest&) {
    return http::testing::FakeResponse{200, {}, "slow", std::chrono::milliseconds(3000)};
  });
  installer_.durations.run_limit = std::chrono::milliseconds(100);
  EXPECT_EQ(run({entry("vc14_x64", "/slow.exe")}), "redistributables install timed out (100ms)");
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace vexa::app::optimizer
