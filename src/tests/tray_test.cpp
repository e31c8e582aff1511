/*
 * Tests the tray from its pure parts up to the running actor. The first tests update a menu's rows
 * from snapshots and check popup placement and status texts directly. The TrayActorTest fixture
 * then builds a headless shell with a stored menu and a counting store, so a test can request
 * refreshes, watch the live-boost row on the UI thread and tell from the read count how many
 * passes ran. Its tests cover merged requests, the single announcement of the first update, and
 * updates that arrive late or for an older menu.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/auth/session.h"
#include "src/options/tests/app_shell_support.h"
#include "src/setup/area_contexts.h"
#include "src/state/shared_state.h"
#include "src/stores/tests/frontend_stores_support.h"
#include "src/tests/startup_support.h"
#include "src/tray/main_tray.h"
#include "src/tray/tray_actor.h"
#include "src/tray/tray_handlers.h"
#include "src/tray/tray_icons.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {
namespace {

using namespace std::chrono_literals;

// The menu's entries as texts, separators as "-".
std::vector<std::string> texts(const std::vector<shell::TrayMenuItem>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.separator ? "-" : e.text);
  return out;
}

// Starts from the initial snapshot, so the VPN reads "Disconnected" and has no address until a
// test sets them. With neither name nor e-mail the account row is expected to read "Signed in".
TraySnapshot signed_in_snapshot(std::optional<std::string> name, std::optional<std::string> email) {
  TraySnapshot s = initial_tray_snapshot();
  s.account_name = std::move(name);
  s.account_email = std::move(email);
  s.signed_in = true;
  s.show_vpn_rows = true;
  return s;
}

TEST(MainTrayRows, EachStepShowsExactlyTheRowsWithSomethingToShowInTableOrder) {
  TraySnapshot with_ip = signed_in_snapshot("Zed", "zed@example.com");
  with_ip.vpn_status_text = "Connected";
  with_ip.vpn_ip_text = "203.0.113.9";
  TraySnapshot disconnected = signed_in_snapshot("Zed", "zed@example.com");
  TraySnapshot streamer = signed_in_snapshot(std::nullopt, std::nullopt);
  TraySnapshot email_only = signed_in_snapshot(std::nullopt, "zed@example.com");
  TraySnapshot boosting = initial_tray_snapshot();
  boosting.live_boost_text = "Active \u2014 2 games";
  struct Step {
    const char* what;
    TraySnapshot next;
    std::vector<std::string> want;
  };
  const std::vector<std::string> signed_out = {"Not signed in", "Zuzi Vizur: Off", "-", "Open VEXA", "Quit VEXA"};
  const std::vector<std::string> full = {"Zed", "zed@example.com", "Zuzi Vizur: Off", "-",        "VPN: Disconnected",
                                         "-",   "Open VEXA",       "Open VPN",        "Quit VEXA"};
  // The steps run in sequence on one menu, so a step's expected rows can depend on the one before.
  // The `disconnected` snapshot lists the name first after a signed-out menu, but after the
  // e-mail-only step it lists the e-mail first, because rows already shown stay where they are.
  const Step steps[] = {
      {"a new menu", initial_tray_snapshot(), signed_out},
      {"sign-in", disconnected, full},
      {"the same snapshot again", disconnected, full},
      {"connected with a known address",
       with_ip,
       {"Zed", "zed@example.com", "Zuzi Vizur: Off", "-", "VPN: Connected", "IP: 203.0.113.9", "-", "Open VEXA",
        "Open VPN", "Quit VEXA"}},
      {"disconnected again", disconnected, full},
      {"streamer mode",
       streamer,
       {"Signed in", "Zuzi Vizur: Off", "-", "VPN: Disconnected", "-", "Open VEXA", "Open VPN", "Quit VEXA"}},
      {"an e-mail only",
       email_only,
       {"zed@example.com", "Zuzi Vizur: Off", "-", "VPN: Disconnected", "-", "Open VEXA", "Open VPN", "Quit VEXA"}},
      {"the name added later goes between the e-mail and live boost",
       disconnected,
       {"zed@example.com", "Zed", "Zuzi Vizur: Off", "-", "VPN: Disconnected", "-", "Open VEXA", "Open VPN",
        "Quit VEXA"}},
      {"sign-out", initial_tray_snapshot(), signed_out},
      {"live boost with two games",
       boosting,
       {"Not signed in", "Zuzi Vizur: Active \u2014 2 games", "-", "Open VEXA", "Quit VEXA"}},
  };
  MainTrayMenu menu = build_main_tray_menu();
  // Before the first update the live-boost row is already in the menu with an empty text; the
  // other optional rows are not.
  EXPECT_EQ(texts(menu.menu->entries()), (std::vector<std::string>{"", "-", "Open VEXA", "Quit VEXA"}));
  // Starts empty because no snapshot has been applied yet. After that it must hold what the menu
  // currently shows, since the update is given both old and new state.
  std::optional<TraySnapshot> previous;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(update_main_tray_rows(menu, previous, step.next).has_value());
    EXPECT_EQ(texts(menu.menu->entries()), step.want);
    previous = step.next;
  }
  // A hidden row keeps its item and its last text.
  EXPECT_EQ(menu.vpn_ip->text, "IP: 203.0.113.9");
}

TEST(MainTrayRows, AMissingAnchorIsABrokenInvariant) {
  MainTrayMenu menu = build_main_tray_menu();
  // Live boost is a row that others are placed next to. Once it is gone there is no position to
  // insert at, and the update is expected to panic instead of returning an error.
  ASSERT_TRUE(menu.menu->remove(menu.live_boost).has_value());
  EXPECT_THROW((void)update_main_tray_rows(menu, std::nullopt, initial_tray_snapshot()), Panic);
}

TEST(TrayPopupPosition, RoundsHalvesAwayFromZeroAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double right, bottom, height, scale;
    PopupPosition want;
  };
  // The left edge is right minus 320 times the scale, and the top is bottom minus height times the
  // scale: 1920 - 320 * 1.5 = 1440. In the fourth case 0.5 becomes 1 and -0.5 becomes -1, where
  // rounding to even would give 0 for both. NaN gives 0, and values beyond 32 bits stop at the
  // limits.
  const Case cases[] = {
      {1920, 1080, kVpnTrayPopupHeight, 1.5, {1440, 300}},
      {1920, 1080, kPipControlsPopupHeight, 1.5, {1440, 510}},
      {1920, 1080, kVpnTrayPopupHeight, 1.0, {1600, 560}},
      {320.5, -0.5, 0, 1.0, {1, -1}},
      {nan, 1080, 380, 1.0, {0, 700}},
      {1e12, -1e12, 0, 1.0, {2147483647, -2147483648}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.right << "," << c.bottom << "," << c.height << "," << c.scale);
    EXPECT_EQ(tray_popup_position(c.right, c.bottom, c.height, c.scale), c.want);
  }
}

TEST(TrayTexts, LiveBoostAndVpnStatus) {
  // Being switched off wins over the game count, so three games still read "Off".
  EXPECT_EQ(live_boost_text(false, 3), "Off");
  EXPECT_EQ(live_boost_text(true, 0), "Idle");
  EXPECT_EQ(live_boost_text(true, 1), "Active \xE2\x80\x94 1 game");
  EXPECT_EQ(live_boost_text(true, 12), "Active \xE2\x80\x94 12 games");
  // Connected wins when both flags are set.
  EXPECT_EQ(vpn_status_text(true, true), "Connected");
  EXPECT_EQ(vpn_status_text(false, true), "Connecting\xE2\x80\xA6");
  EXPECT_EQ(vpn_status_text(false, false), "Disconnected");
}

// The front-end store `live_boost` with `enabled`; every read is counted.
class CountingStores final : public testing::ReadOnlyStores {
 public:
  std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) override {
    std::lock_guard lock(mu_);
    // Counted before the key is checked and under the same lock as the value. The tests treat one
    // read of this store as one tray pass, so a second read within a pass would break their
    // totals.
    if (store == "live_boost") ++reads_;
    changed_.notify_all();
    if (store != "live_boost" || key != "enabled") return std::unexpected(std::string("key not found"));
    return json::Value(enabled_);
  }
  void set_enabled(bool on) {
    std::lock_guard lock(mu_);
    enabled_ = on;
  }
  bool wait_reads(int n) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping, so a read that happened earlier still counts.
    // After 20 seconds this returns false, and the test fails instead of hanging.
    return changed_.wait_for(lock, 20s, [&] { return reads_ >= n; });
  }
  int reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  // Guards both the counter and the flag, which the test thread and the actor use at the same
  // time.
  std::mutex mu_;
  std::condition_variable changed_;
  int reads_ = 0;
  bool enabled_ = false;
};

// A headless shell with what one tray pass reads: nobody signed in, the VPN off, a main menu
// stored under generation 1 (built on its own, not attached to an icon).
class TrayActorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders.
    // Leftovers from an earlier process with the same id are removed first.
    root_ = std::filesystem::temp_directory_path() / ("vexa-tray-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    shell_ = testing::make_app_shell(root_, "tray-test", 1);
    ASSERT_TRUE(shell_);
    runtime_ = services(*shell_).runtime;
    shell_->manage<FrontendStores>(stores_);
    auto auth_state = std::make_shared<auth::SharedAuthState>();
    shell_->manage(auth_state);
    auto menu_state = std::make_shared<MainTrayMenuState>();
    {
      // The record is locked for this block alone and released before the startup phases receive
      // the menu state.
      auto record = menu_state->record.lock();
      menu_ = build_main_tray_menu();
      ASSERT_TRUE(update_main_tray_rows(menu_, std::nullopt, initial_tray_snapshot()).has_value());
      // The stored menu and menu_ share their row items, which is why live_boost_row can read
      // through menu_ what the actor has changed.
      record->menu = menu_;
      // Both numbers are 1, so an update that carries generation 1 matches this menu and one that
      // carries 0 counts as older.
      record->generation = record->menu_generation = 1;
    }
    made_.emplace(testing::run_startup_phases(
        *shell_, {},
        AccountObjects{
            .context = std::make_shared<auth::AuthContext>(auth::AuthContext{.shell = *shell_, .state = auth_state})},
        runtime::make_channel<ipc::ClientMessage>(4).first, [&](StartupObjects& phases) {
          // Hands the test's own token to the startup objects, so cancelling token_ reaches the
          // actor and pending updates.
          phases.router.token = std::make_shared<AppCancellationToken>(AppCancellationToken{token_});
          phases.desktop.tray_menu = menu_state;
        }));
    // Moved out so that a test can pass the receiver on to the actor. It can be handed over once
    // per fixture.
    refresh_rx_.emplace(std::move(made_->desktop.main_tray_refresh));
    made_->setup.stores = stores_;
    made_->setup.vpn_state = std::make_shared<vpn::VpnStateSlot>();
    shell_->manage(made_->setup.vpn_state);
    // Comes last because it is given the shell and made_, which need the stores and the VPN state
    // in place by then.
    context_ = manage_tray_context(*shell_, *made_);
  }
  void TearDown() override {
    // Cancels first, then releases the context and the startup objects before the shell they were
    // built on. The folder goes last, and the error_code overload keeps a failed removal from
    // throwing.
    token_.cancel();
    context_.reset();
    made_.reset();
    shell_.reset();
    runtime_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // The live-boost row's text, read on the UI thread.
  std::string live_boost_row() {
    std::promise<std::string> text;
    auto got = text.get_future();
    // The lambda uses locals by reference, which holds because get() blocks until it has run.
    // Calling this while the UI thread is held would therefore wait until that thread is let go.
    EXPECT_TRUE(shell_->run_on_ui([&] { text.set_value(menu_.live_boost->text); }).has_value());
    return got.get();
  }
  // Polls because nothing signals a changed row. Each try is a round trip through the UI thread,
  // and the deadline is 20 seconds.
  bool wait_row(const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (live_boost_row() == want) return true;
      std::this_thread::yield();
    }
    return false;
  }

  std::filesystem::path root_;
  std::unique_ptr<shell::Shell> shell_;
  std::shared_ptr<const TrayContext> context_;
  std::optional<StartupObjects> made_;
  std::shared_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<CountingStores> stores_ = std::make_shared<CountingStores>();
  runtime::CancellationToken token_;
  MainTrayMenu menu_;
  std::optional<runtime::WatchReceiver<bool>> refresh_rx_;
};

TEST_F(TrayActorTest, TenRequestsDuringOnePassGiveExactlyOneFurtherPass) {
  // The UI thread is held, so the first pass waits for its answer while the requests arrive.
  std::promise<void> release;
  auto released = release.get_future().share();
  // Shared so that the lambda can hold its own copy of the future; it occupies the UI thread until
  // release is set.
  ASSERT_TRUE(shell_->run_on_ui([released] { released.wait(); }).has_value());
  auto actor = runtime_->spawn(run_tray_actor(context_, std::move(*refresh_rx_)));
  // Proves that the first pass has already read "off" before the flag changes. Without this wait
  // the first pass could itself produce "Idle", and the test would no longer show that a further
  // pass ran.
  ASSERT_TRUE(stores_->wait_reads(1));
  stores_->set_enabled(true);
  // Requests travel through a watch channel, which keeps just the latest value, so ten of them
  // leave a single pending change.
  for (int i = 0; i < 10; ++i) request_tray_refresh(*shell_);
  release.set_value();
  ASSERT_TRUE(wait_row("Zuzi Vizur: Idle"));
  // One more request after the merged pass: it gives the third pass and nothing follows it.
  stores_->set_enabled(false);
  request_tray_refresh(*shell_);
  // The row read "Idle" before, so seeing "Off" shows that the third pass was applied and is not a
  // leftover of the first.
  ASSERT_TRUE(wait_row("Zuzi Vizur: Off"));
  token_.cancel();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!actor.is_finished() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(actor.is_finished());
  // First, merged and last pass make 3; a pass for each request would have made 12. The count is
  // taken after the actor has ended, so no later read can be missed.
  EXPECT_EQ(stores_->reads(), 3);
}

TEST_F(TrayActorTest, OnlyTheFirstAnsweredUpdateIsAnnounced) {
  const auto log_file = root_ / "actor.log";
  log::init(log::Config{log_file, log::OpenMode::Truncate, log::Level::Info, {}, false, {}});
  constexpr std::string_view kLine = "[VEXA::tray::windows::actor] tray: first update applied";
  auto lines = [&] {
    // Flushes before reading, so that lines still queued in the logger are counted.
    log::flush_sync();
    std::ifstream in(log_file);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    int n = 0;
    for (auto at = text.find(kLine); at != std::string::npos; at = text.find(kLine, at + 1)) ++n;
    return n;
  };
  // Set before the actor starts, so the first pass moves the row from the "Off" of SetUp to "Idle"
  // and its effect can be seen.
  stores_->set_enabled(true);
  auto actor = runtime_->spawn(run_tray_actor(context_, std::move(*refresh_rx_)));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (lines() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(lines(), 1);
  // The first update was applied before it was announced.
  EXPECT_EQ(live_boost_row(), "Zuzi Vizur: Idle");
  // Alternating the flag makes each pass change the row. Waiting for that change before the next
  // request keeps the two requests from merging into one pass.
  for (bool enabled : {false, true}) {
    stores_->set_enabled(enabled);
    request_tray_refresh(*shell_);
    ASSERT_TRUE(wait_row(enabled ? "Zuzi Vizur: Idle" : "Zuzi Vizur: Off"));
  }
  token_.cancel();
  while (!actor.is_finished() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(actor.is_finished());
  // Three passes ran, so the single log line below is not simply the result of a single pass.
  EXPECT_EQ(stores_->reads(), 3);
  EXPECT_EQ(lines(), 1);
}

TEST_F(TrayActorTest, AnUpdateIsDroppedAfterCancellationAndAnsweredWithoutRowsForAnOlderMenu) {
  TraySnapshot idle = initial_tray_snapshot();
  idle.live_boost_text = "Idle";
  // Applies an update moving the menu of `generation` to "Idle"; the answer, or how the channel ended.
  auto apply = [&](std::uint64_t generation, VpnTrayState held) {
    // The sending end moves into the update. If it is dropped without an answer, the receiver
    // reports the channel as closed.
    auto [tx, rx] = runtime::make_channel<TrayUpdateResult>(1);
    std::promise<void> done;
    auto finished = done.get_future();
    EXPECT_TRUE(shell_
                    ->run_on_ui([&, tx = std::move(tx)]() mutable {
                      apply_tray_update(TrayUpdate{context_, idle, AppliedTrayRows{initial_tray_snapshot(), generation},
                                                   token_, std::move(tx), held});
                      done.set_value();
                    })
                    .has_value());
    // Waiting for the UI work to end lets try_recv tell an answer from a closed channel; earlier
    // it could find the channel merely empty.
    finished.wait();
    return rx.try_recv();
  };
  // Generation 0 does not match the stored 1, so the rows stay as they are. The answer still
  // arrives, with the VPN tray state that was passed in and no applied rows.
  auto older = apply(0, VpnTrayState::SignedOut);
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->vpn_tray, VpnTrayState::SignedOut);
  EXPECT_FALSE(older->applied.has_value());
  EXPECT_EQ(live_boost_row(), "Zuzi Vizur: Off");

  token_.cancel();
  // The generation matches this time, so cancellation alone accounts for the row staying "Off" and
  // for the missing answer.
  auto dropped = apply(1, VpnTrayState::NotApplied);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error(), runtime::TryRecvError::Closed);
  EXPECT_EQ(live_boost_row(), "Zuzi Vizur: Off");
}

}  // namespace
}  // namespace vexa::app
