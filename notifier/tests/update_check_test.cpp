/*
 * Checks the update check inside the test process, first its pure helpers (version argument,
 * branch name, URL, toast text, cooldown length) with tables of inputs, then whole runs through a
 * fixture. The fixture fills an UpdateCheckContext with file and toast facilities in a temporary
 * root, the address of a local server, a settable clock and a sleep that returns without sleeping.
 * That sleep stands for the toast wait: it moves the clock forward and calls a hook in which a
 * test can act as the user. Results are read from the exit code, the stored snooze bytes, the
 * recorded requests, the toast list and the captured log.
 */
#include "notifier/update_check.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "libs/http/tests/fake_http_server.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/toast.h"
#include "notifier/tests/log_capture.h"
#include "notifier/tests/notifier_fixture.h"

namespace vexa::notifier {
namespace {

using http::testing::FakeHttpServer;
using http::testing::FakeResponse;
using platform::ToastDismissalReason;
using platform::host::ToastCenter;
using testing::snooze_bytes;
using namespace std::chrono_literals;

// Start time of the simulated runs. The dismissal time differs from it by 7 seconds, so the
// timestamp in a snooze file tells whether the reminder or the dismissal wrote it last.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kDismissedAt = kNow + 7;

TEST(UpdateCheckArguments, TakesTheValueAfterTheFirstExactVersionOption) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::optional<std::string> want;
  };
  // The value is taken as it stands, even when it looks like an option. The first exact match
  // decides alone: in "empty_value" its empty value gives no result, and the later "3" is not
  // looked at.
  const Case cases[] = {
      {"plain", {"--version", "1.2.3"}, "1.2.3"},
      {"among_others", {"--quiet", "x", "--version", "2.0", "--other"}, "2.0"},
      {"given_twice", {"--version", "1.0", "--version", "2.0"}, "1.0"},
      {"value_looks_like_option", {"--version", "--version"}, "--version"},
      {"last_argument", {"--x", "--version"}, std::nullopt},
      {"empty_value", {"--version", "", "--version", "3"}, std::nullopt},
      {"joined_with_equals", {"--version=1.2.3"}, std::nullopt},
      {"other_case", {"--Version", "1.2.3"}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_version_argument(c.args), c.want);
  }
}

TEST(UpdateCheckBranch, AcceptsOnlyATrimmedSafeNameAndElseSaysStable) {
  struct Case {
    std::string_view name;
    std::optional<std::string> contents;
    std::string_view want;
  };
  // Trimming covers Unicode spaces, while an unsuitable character inside rejects the whole name.
  // The literal with the leading space bytes is split because a hex escape would otherwise swallow
  // the letters "be" as further digits. The NUL case passes its length, as the string would end at
  // "beta" without it.
  const Case cases[] = {
      {"blank_beta_cr_lf", " beta\r\n", "beta"},
      {"case_kept", "Beta-1.2_x", "Beta-1.2_x"},
      {"unicode_spaces_trimmed",
       "\xc2\xa0"
       "beta\xe2\x80\x83\t",
       "beta"},
      {"inner_blank", "be ta", "stable"},
      {"slash", "beta/x", "stable"},
      {"accented_letter", "b\xc3\xa9ta", "stable"},
      {"header_injection", "beta\r\nx-evil: 1", "stable"},
      {"only_white_space", " \t\r\n", "stable"},
      {"empty", "", "stable"},
      {"not_utf8", "beta\xff", "stable"},
      {"nul", std::string("beta\0", 5), "stable"},
      {"unreadable", std::nullopt, "stable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional stands for a file that could not be read, an empty span for a file without
    // contents; both lead to the default branch.
    std::optional<std::span<const std::uint8_t>> bytes;
    if (c.contents) bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.contents->data()), c.contents->size());
    EXPECT_EQ(update_branch_from(bytes), c.want);
  }
}

TEST(UpdateCheckUrl, KeepsTheVersionOneEscapedPathSegment) {
  struct Case {
    std::string_view base;
    std::string_view version;
    std::string_view want;
  };
  // Slashes at the end of the base are dropped, so no double slash appears. A slash or question
  // mark in the version is escaped and cannot start a new segment or a query. A version of only
  // ".." has its dots escaped too, since URL handling would otherwise resolve it as the parent
  // folder.
  const Case cases[] = {
      {"https://u.invalid", "1.2.3", "https://u.invalid/windows/x86_64/1.2.3"},
      {"https://u.invalid/", "1.2.3", "https://u.invalid/windows/x86_64/1.2.3"},
      {"http://127.0.0.1:8080/base", "2.0-beta.1", "http://127.0.0.1:8080/base/windows/x86_64/2.0-beta.1"},
      {"https://u.invalid", "../../admin?x=1", "https://u.invalid/windows/x86_64/..%2F..%2Fadmin%3Fx%3D1"},
      {"https://u.invalid", "..", "https://u.invalid/windows/x86_64/%2E%2E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(update_check_url(c.base, c.version), c.want);
  }
}

TEST(UpdateToast, DocumentIsTheFixedToastOf247Characters) {
  // The fixed length catches an edit anywhere in the document that changes its size, including the
  // part the prefix check does not reach.
  EXPECT_EQ(kToastDocument.size(), 247u);
  EXPECT_TRUE(kToastDocument.starts_with(
      R"(<toast activationType="protocol" launch="vexa://update-available" duration="long"><visual>)"));
}

TEST(UpdateToast, OnlyAUserDismissalEarnsTheLongCooldown) {
  // 259200 seconds are three days and 86400 are one. A missing reason is treated like a timeout.
  EXPECT_EQ(dismissal_cooldown(ToastDismissalReason::UserCanceled), 259200u);
  EXPECT_EQ(dismissal_cooldown(ToastDismissalReason::ApplicationHidden), 86400u);
  EXPECT_EQ(dismissal_cooldown(ToastDismissalReason::TimedOut), 86400u);
  EXPECT_EQ(dismissal_cooldown(std::nullopt), 86400u);
}

// The whole run in this process: host facilities in a temporary root, a local update server,
// an injected clock, and a toast wait during which the test acts as the user.
class UpdateCheckRun : public ::testing::Test {
 protected:
  // The callbacks capture `this` and work on the fixture's own members, so the context must not be
  // used beyond the fixture's lifetime.
  UpdateCheckRun() : log_(root_.root() / "captured.log") {
    context_.files = root_.platform().files;
    context_.known_folders = root_.platform().known_folders;
    context_.toasts = platform::host::make_toast_notifier(root_.root(), 1ms);
    context_.update_base_url = server_.base_url();
    context_.durations.connect_timeout = 2s;
    context_.durations.total_timeout = 5s;
    context_.clock = [this]() -> std::optional<std::uint64_t> { return clock_.load(); };
    // Returns without sleeping. The clock moves before the hook runs, so a dismissal made in the
    // hook is stamped with kDismissedAt and not with kNow.
    context_.sleep = [this](std::chrono::milliseconds wait) {
      waited_ = wait;
      clock_ = kDismissedAt;
      if (during_wait_) during_wait_();
    };
    // Only notes the folder and opens no log there; messages are read through the LogCapture
    // instead.
    context_.start_log = [this](platform::FileSystem&, const platform::WinPath& folder) { log_folder_ = folder; };
  }

  // Each call uses the same context, so settings a test has changed, and the clock that a toast
  // wait has moved, carry over to its next run.
  int run(std::vector<std::string> args = {"--version", "1.2.3"}) { return run_update_check(args, context_); }

  std::string log_text() { return log_.text(); }

  // During the toast wait: the toast on screen is `action`ed and the handler has run.
  void act_on_toast_during_wait(std::function<void(ToastCenter&, std::int64_t id)> action) {
    // Only stores the hook; it runs later, from the replaced sleep, while run_update_check is
    // waiting. The fatal checks inside leave just the hook, and the run then carries on.
    during_wait_ = [this, action = std::move(action)] {
      ToastCenter center(root_.root());
      auto toasts = center.list();
      ASSERT_TRUE(toasts.has_value());
      ASSERT_EQ(toasts->size(), 1u);
      action(center, toasts->front().id);
      // Both loops are bounded at 5000 rounds, so a handler that never runs shows up as a failed
      // expectation in the test and not as a hang. The second one waits only for a dismissed
      // toast, until the snooze file no longer holds the reminder's bytes.
      for (int i = 0; i < 5000 && !center.list()->front().delivered; ++i) std::this_thread::sleep_for(1ms);
      // The handler writes after it has claimed the event; give it its moment.
      for (int i = 0; i < 5000 && root_.snooze() == snooze_bytes(kNow, 86400) &&
                      center.list()->front().state == platform::host::ToastState::Dismissed;
           ++i)
        std::this_thread::sleep_for(1ms);
    };
  }

  // Declared first because log_ takes its path from it during construction; it is also destroyed
  // last, after the members that use its folder.
  testing::NotifierRoot root_;
  FakeHttpServer server_;
  testing::LogCapture log_;
  UpdateCheckContext context_;
  // Read by the dismissal handler on the toast's thread.
  std::atomic<std::uint64_t> clock_ = kNow;
  // Stays empty when a run ends without reaching the toast wait.
  std::optional<std::chrono::milliseconds> waited_;
  // Stays empty when a run ends before it starts its log.
  std::optional<platform::WinPath> log_folder_;
  std::function<void()> during_wait_;
};

TEST_F(UpdateCheckRun, NoNewerVersionEndsWithZeroAndTouchesNothing) {
  server_.respond(FakeResponse{.status = 204});
  EXPECT_EQ(run(), kExitOk);

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/windows/x86_64/1.2.3");
  EXPECT_EQ(seen[0].header("User-Agent"), "VEXA-Updater/0.2.0");
  EXPECT_EQ(seen[0].header("x-branch"), "stable");
  EXPECT_EQ(root_.snooze(), std::nullopt);
  EXPECT_TRUE(ToastCenter(root_.root()).list()->empty());
  EXPECT_EQ(log_folder_, root_.state_folder());
  // The file itself remains after the run; it is the hold on it that keeps a second run out, not
  // its existence.
  EXPECT_TRUE(std::filesystem::exists(root_.host_file("update-check.lock")));
  EXPECT_EQ(log_text(), "");
}

TEST_F(UpdateCheckRun, GatesComeInOrderLockSilenceCooldownVersion) {
  struct Case {
    std::string_view name;
    std::optional<std::string> silence;
    std::optional<std::string> snooze;
    std::vector<std::string> args;
    int want;
    std::string_view log;
  };
  // Several rows meet the conditions of more than one gate, so the exit code shows which is asked
  // first: a silenced run in cooldown reports silence, and a run in cooldown without a version
  // reports the cooldown. The digit "1" is byte 0x31, not the byte 1 that silences. In
  // "empty_version" exactly 86400 of 86400 seconds have passed, which counts as over, so the run
  // gets as far as the version check.
  const Case cases[] = {
      {"silenced_without_version", std::string(1, '\x01'), std::nullopt, {}, kExitSilenced, ""},
      {"silenced_in_cooldown",
       std::string(1, '\x01'),
       snooze_bytes(kNow, 86400),
       {"--version", "1"},
       kExitSilenced,
       ""},
      {"digit_one_does_not_silence", "1", snooze_bytes(kNow - 5, 86400), {}, kExitCooldown, ""},
      {"cooldown_without_version", std::nullopt, snooze_bytes(kNow - 5, 86400), {}, kExitCooldown, ""},
      {"damaged_snooze_is_a_fresh_cooldown",
       std::nullopt,
       "",
       {"--version", "1"},
       kExitCooldown,
       "failed to read snooze timestamp"},
      {"no_version",
       std::nullopt,
       std::nullopt,
       {"--version="},
       kExitFailed,
       "ERROR [vexa_update_check] --version argument is required\n"},
      {"empty_version",
       std::nullopt,
       snooze_bytes(kNow - 86400, 86400),
       {"--version", ""},
       kExitFailed,
       "ERROR [vexa_update_check] --version argument is required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the files of the previous row, whose silence flag or snooze would otherwise decide
    // this one.
    std::filesystem::remove_all(root_.state_host());
    if (c.silence) testing::write_host_file(root_.host_file("silence.u"), *c.silence);
    if (c.snooze) testing::write_host_file(root_.host_file("snooze.u"), *c.snooze);
    testing::LogCapture log(root_.root() / "gates.log");
    EXPECT_EQ(run(c.args), c.want);
    const std::string text = log.text();
    // The silence and cooldown exits log a line at info level, yet empty text is expected for
    // them: the capture shows only more severe messages.
    if (c.log.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
  }
  // The server is shared by all rows, so this covers each of them: no gate lets a request out.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheckRun, UnexpectedStatusIsLoggedAndLeavesTheCooldownAlone) {
  server_.respond(FakeResponse{.status = 500});
  // Just expired at kNow, so the run reaches the server. Unchanged bytes afterwards show that a
  // failed check neither renews nor clears the cooldown.
  testing::write_host_file(root_.host_file("snooze.u"), snooze_bytes(kNow - 86400, 86400));
  EXPECT_EQ(run(), kExitFailed);
  EXPECT_EQ(root_.snooze(), snooze_bytes(kNow - 86400, 86400));
  EXPECT_NE(log_text().find("] ERROR [vexa_update_check] update check failed: unexpected HTTP status code: 500\n"),
            std::string::npos);
}

TEST_F(UpdateCheckRun, UnreachableServerIsLoggedAsAFailedCheck) {
  {
    // The inner scope destroys this server before the run, leaving an address at which nothing
    // answers.
    FakeHttpServer closed;
    context_.update_base_url = closed.base_url();
  }
  EXPECT_EQ(run(), kExitFailed);
  EXPECT_NE(log_text().find("] ERROR [vexa_update_check] update check failed: "), std::string::npos);
  EXPECT_EQ(root_.snooze(), std::nullopt);
}

TEST_F(UpdateCheckRun, SlowServerEndsAtTheTimeout) {
  server_.respond(FakeResponse{.status = 200, .delay = 5s});
  // Far below the server's 5 second delay, so the total limit is what ends the request. The 200
  // that would have come must not lead to a reminder.
  context_.durations.total_timeout = 100ms;
  EXPECT_EQ(run(), kExitFailed);
  EXPECT_NE(log_text().find("update check failed: "), std::string::npos);
  EXPECT_EQ(root_.snooze(), std::nullopt);
}

TEST_F(UpdateCheckRun, VersionAndBranchReachTheServerOnlyInTheirSafeForms) {
  server_.respond(FakeResponse{.status = 204});
  testing::write_host_file(root_.host_file("selected_branch"), "beta\r\nx-evil: 1");
  EXPECT_EQ(run({"--version", "../1.2.3?x"}), kExitOk);
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The slash and the question mark are escaped, but the leading dots stay: they are only part of
  // the segment and do not form a parent folder by themselves.
  EXPECT_EQ(seen[0].target, "/windows/x86_64/..%2F1.2.3%3Fx");
  EXPECT_EQ(seen[0].header("x-branch"), "stable");
  EXPECT_EQ(seen[0].header("x-evil"), std::nullopt);
}

TEST_F(UpdateCheckRun, NewerVersionStoresTheReminderAndShowsTheToast) {
  server_.respond(FakeResponse{.status = 200});
  testing::write_host_file(root_.host_file("selected_branch"), " beta\r\n");
  std::optional<std::string> snooze_during_wait;
  // Reads the file from within the toast wait, which shows that the reminder is already stored by
  // then.
  during_wait_ = [&] { snooze_during_wait = root_.snooze(); };

  EXPECT_EQ(run(), kExitOk);
  EXPECT_EQ(server_.requests().at(0).header("x-branch"), "beta");
  EXPECT_EQ(snooze_during_wait, snooze_bytes(kNow, 86400));
  // The fixture does not set the toast wait, so this is the context's default.
  EXPECT_EQ(waited_, 25s);
  auto toasts = ToastCenter(root_.root()).list();
  ASSERT_EQ(toasts->size(), 1u);
  EXPECT_EQ(toasts->front().app_id, "com.vexa-digital-llc.vexa");
  EXPECT_EQ(toasts->front().tag, "update-available");
  EXPECT_EQ(toasts->front().group, "vexa-updater");
  EXPECT_EQ(toasts->front().xml, kToastDocument);
  EXPECT_EQ(log_text(), "");
}

TEST_F(UpdateCheckRun, OnlyTheStatusOfTheAnswerCounts) {
  // A newer version announced with a large body still shows the toast; the body is never read.
  server_.respond(FakeResponse{
      .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = std::string(256 * 1024, 'x')});
  EXPECT_EQ(run(), kExitOk);
  EXPECT_EQ(root_.snooze(), snooze_bytes(kNow, 86400));
  EXPECT_EQ(ToastCenter(root_.root()).list()->size(), 1u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(UpdateCheckRun, DismissalDuringTheWaitStoresItsCooldown) {
  struct Case {
    std::string_view name;
    std::optional<ToastDismissalReason> reason;
    std::string want;
  };
  // The timestamps are all kDismissedAt, so a row passes only if the dismissal handler has
  // overwritten the reminder, even where the cooldown length is the same one day.
  const Case cases[] = {
      {"user_closed_it", ToastDismissalReason::UserCanceled, snooze_bytes(kDismissedAt, 259200)},
      {"timed_out", ToastDismissalReason::TimedOut, snooze_bytes(kDismissedAt, 86400)},
      {"application_hidden", ToastDismissalReason::ApplicationHidden, snooze_bytes(kDismissedAt, 86400)},
      {"no_reason", std::nullopt, snooze_bytes(kDismissedAt, 86400)},
  };
  server_.respond(FakeResponse{.status = 200});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.state_host());
    // The hook insists on exactly one toast, so the one from the previous row has to go.
    std::filesystem::remove(root_.root() / "toasts.db");
    // The previous run's wait left the clock at kDismissedAt.
    clock_ = kNow;
    act_on_toast_during_wait(
        [&](ToastCenter& center, std::int64_t id) { ASSERT_EQ(center.dismiss(id, c.reason), true); });
    EXPECT_EQ(run(), kExitOk);
    EXPECT_EQ(root_.snooze(), c.want);
  }
}

TEST_F(UpdateCheckRun, ClickKeepsTheReminderCooldown) {
  server_.respond(FakeResponse{.status = 200});
  // A click is not a dismissal, so nothing overwrites the reminder stored at kNow.
  act_on_toast_during_wait([](ToastCenter& center, std::int64_t id) { ASSERT_EQ(center.activate(id), true); });
  EXPECT_EQ(run(), kExitOk);
  EXPECT_EQ(root_.snooze(), snooze_bytes(kNow, 86400));
}

TEST_F(UpdateCheckRun, RefusedToastIsLoggedAndStillEndsWithZero) {
  server_.respond(FakeResponse{.status = 200});
  ASSERT_TRUE(ToastCenter(root_.root()).refuse_app("com.vexa-digital-llc.vexa").has_value());
  EXPECT_EQ(run(), kExitOk);
  // No wait follows a toast that was not shown. The reminder was written before the attempt and
  // stays, so the next try comes only after the cooldown.
  EXPECT_EQ(waited_, std::nullopt);
  EXPECT_EQ(root_.snooze(), snooze_bytes(kNow, 86400));
  EXPECT_NE(log_text().find("] ERROR [vexa_update_check] failed to toast Element not found. (0x80070490)\n"),
            std::string::npos);
}

TEST_F(UpdateCheckRun, FailedReminderWriteShowsNoToast) {
  server_.respond(FakeResponse{.status = 200});
  // Makes the replacing of a file fail, which the snooze write depends on. The run must stop
  // there, since a toast without a stored cooldown would return on each run.
  platform::host::FaultTable(root_.root()).set("file", "replace", platform::win::kDiskFull);
  EXPECT_EQ(run(), kExitFailed);
  EXPECT_TRUE(ToastCenter(root_.root()).list()->empty());
  EXPECT_NE(log_text().find("] ERROR [vexa_update_check] failed to persist reminder cooldown: "), std::string::npos);
}

TEST_F(UpdateCheckRun, AnotherHolderOfTheLockEndsTheRunSilently) {
  ASSERT_TRUE(root_.files().create_directories(root_.state_folder()).has_value());
  auto held = root_.files().open_lock_file(root_.state_folder().join("update-check.lock"));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(run(), kExitOk);
  EXPECT_TRUE(server_.requests().empty());
  // The lock is taken before the log is started, so a run that loses it never gets to the log.
  EXPECT_EQ(log_folder_, std::nullopt);
}

TEST_F(UpdateCheckRun, WithoutLocalAppDataTheTemporaryFolderHoldsTheState) {
  server_.respond(FakeResponse{.status = 204});
  // The fault applies to this one folder, so the lookup of the temporary folder that follows still
  // succeeds.
  platform::host::FaultTable(root_.root())
      .set("known_folder", "get", platform::win::kFileNotFound, std::nullopt, "LocalAppData");
  EXPECT_EQ(run(), kExitOk);
  auto temp = root_.platform().known_folders->get(platform::KnownFolder::Temp);
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(log_folder_, temp->join("VexaDigital"));
}

}  // namespace
}  // namespace vexa::notifier
