// The process-mask coordinator end to end: the real vexa_service.exe under the host's service
// control manager, this test (or service_client.exe) as the desktop program, and a copy of
// /bin/sleep running as C:\Games\quake3.exe whose affinity is real and whose CPU sets the host
// keeps in the root. What the game carries is read with `vexa_host.exe cpu-binding`, the ledger
// straight from service.db.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/handshake.h"
#include "libs/platform/cpu_sets.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/token_table.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/store.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/desktop_on_pipe.h"
#include "tests/e2e/support/installed_service.h"
#include "tests/support/every_processor.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
namespace host = vexa::platform::host;
namespace svc = vexa::platform::svc;
using e2e::kBin;
using platform_windows::testing::TestClient;

// Sends mask requests over the service pipe and checks them from three sides: the answer frame,
// the binding the game process carries, and the ledger in the service's database. The fixture
// installs the service but leaves start() to the test, so a test can first prepare permissions or
// a stored ledger. A typical test starts a game, records its unbound binding, connects as the
// desktop, sends a request and reads answers up to the final one. The crash tests then kill the
// service, start it again and poll until the bindings are as expected and the ledger is back to
// "0200", its form with no entries.
constexpr std::string_view kLedgerKey = "processMaskCoordinatorLedgerV1";

// Two lower-case digits a byte with no separator, so frames and ledgers compare as plain text: the
// bytes 2 and 0 give "0200".
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

class ProcessMasksEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-masks-e2e"));
    platform_ = host::make_platform(root());
    std::filesystem::create_directories(root() / "drives" / "C" / "Games");
    std::filesystem::copy_file("/bin/sleep", root() / "drives" / "C" / "Games" / "quake3.exe");
  }
  void TearDown() override {
    // Every game ends here, also when an assertion left the test early. The child handles go
    // before the runtime whose executor they were spawned with is shut down.
    if (game_) (void)game_->terminate(1);
    game_.reset();
    // A game left running would outlive the test and hold its output open.
    for (auto& game : other_games_) (void)game->terminate(1);
    other_games_.clear();
    rt_.shutdown();
  }

  // Null when the spawn fails, so callers must check. The argument makes the program sleep for 120
  // s, after which it exits by itself; a test has to be done with the game before then.
  std::unique_ptr<platform::ChildProcess> spawn_game_process() {
    auto child = testing::start_with_every_processor([&] {
      return platform_.processes->spawn(rt_.executor(),
                                        {.image = platform::WinPath("C:\\Games\\quake3.exe"), .arguments = {"120"}});
    });
    if (!child) return nullptr;
    return std::move(*child);
  }
  // A game besides `game_`, ended with the test.
  platform::ChildProcess* spawn_game() {
    auto child = spawn_game_process();
    if (!child) return nullptr;
    // `other_games_` owns the process. The raw pointer stays valid when the vector grows, because
    // only the owning pointers move, not the objects they point to.
    return other_games_.emplace_back(std::move(child)).get();
  }
  void start_game() {
    game_ = spawn_game_process();
    ASSERT_NE(game_, nullptr);
    // Kept apart from `game_`, so that a request can still name the process after its handle is
    // gone.
    creation_time_ = game_->creation_time().value();
  }

  std::unique_ptr<TestClient> connected_desktop() { return e2e::connected_desktop(*platform_.pipes, rt_.executor()); }

  static void send(TestClient& client, ipc::ClientMessage message) {
    client.send_frame(ipc::encode_client_message_to_vec(message).value());
  }
  // Needs a running `game_`, as the pid and creation time are read from it at the time of the
  // call.
  ipc::ClientMessage set(std::uint64_t op, ipc::MaskKind kind, codec::u128 mask, std::string exe = "quake3") const {
    return set_for(*game_, op, kind, mask, std::move(exe));
  }
  // The request carries pid, creation time and program name together: a pid alone may be used
  // again by a later process, while the pair of pid and creation time tells the two apart.
  static ipc::ClientMessage set_for(platform::ChildProcess& game, std::uint64_t op, ipc::MaskKind kind,
                                    codec::u128 mask, std::string exe = "quake3") {
    return ipc::client::SetGameMaskForIdentity{.operation_id = op,
                                               .pid = game.pid(),
                                               .mask = {kind, mask},
                                               .executable = std::move(exe),
                                               .creation_time = game.creation_time().value()};
  }
  ipc::ClientMessage clear(std::uint64_t op, ipc::MaskKind kind) const {
    return ipc::client::ClearGameMaskForIdentity{.operation_id = op,
                                                 .pid = game_->pid(),
                                                 .kind = kind,
                                                 .executable = "quake3",
                                                 .creation_time = creation_time_,
                                                 .flag = false};
  }

  // The final answer (not `pending`) to operation `op`: its encoded frame in hex and the result.
  struct Answer {
    // The raw bytes are kept beside the decoded result so that tests can pin the exact encoding as
    // well as the meaning.
    std::string frame;
    ipc::MaskOperationResult result;
  };
  // Reads and throws away whatever is not the final answer to `op`: keep-alives, undecodable
  // frames, `pending` results and answers to other operations. An answer skipped this way is lost,
  // so with several requests under way, ask for them in the order in which they are answered.
  static std::optional<Answer> answer_to(TestClient& client, std::uint64_t op, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The limit is checked only between frames. With a 10 s limit, a keep-alive at 9.9 s allows
    // one more read of up to 5 s; on the other hand, 5 s of silence gives up long before a 20 s
    // limit.
    while (std::chrono::steady_clock::now() < until) {
      auto frame = client.read_frame(5s);
      if (!frame) return std::nullopt;
      auto message = ipc::decode_server_message(*frame);
      if (!message) continue;
      if (auto* r = std::get_if<ipc::server::MaskOperationResult>(&*message);
          r != nullptr && r->result.operation_id == op && r->result.status != ipc::MaskOperationStatus::Pending)
        return Answer{hex(*frame), r->result};
    }
    return std::nullopt;
  }

  std::string binding() const { return binding_of(game_->pid()); }
  std::string binding_of(std::uint32_t pid) const {
    // Runs the host tool afresh for each reading and trims the trailing newlines, so the result
    // can be compared with a whole expected line.
    auto out = run(kBin + "/vexa_host.exe cpu-binding " + std::to_string(pid)).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string system_mask() const {
    const auto b = binding();
    // 9 is the length of "system=0x", and the field is the last on the line: "cpu_sets=
    // affinity=0x3 system=0xff" gives "ff".
    return b.substr(b.find("system=0x") + 9);
  }
  // Built from the system mask alone, so it describes a game without CPU sets and with the full
  // affinity whatever the game carries now. It needs a running `game_`, which is why tests store
  // the text early.
  std::string unbound() const {
    return fmt::format("cpu_sets= affinity=0x{} system=0x{}", system_mask(), system_mask());
  }
  bool binding_becomes(const std::string& wanted, std::chrono::milliseconds limit = 5s) const {
    return binding_of_becomes(game_->pid(), wanted, limit);
  }
  // Polls, because a release or a restore happens without an answer to wait for. The whole line
  // must match, so leftover CPU sets fail it just as a wrong affinity does.
  bool binding_of_becomes(std::uint32_t pid, const std::string& wanted, std::chrono::milliseconds limit = 5s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (binding_of(pid) == wanted) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The stored ledger in hex; "" when absent or unreadable.
  std::string ledger() const {
    // The database is opened for this one reading and let go on return, so the test holds no
    // handle on it between polls or while the service starts.
    auto db = store::Database::open(product_folder() / "service.db");
    if (!db) return "";
    auto value = db->default_tree().get(kLedgerKey);
    if (!value || !*value) return "";
    return hex(std::vector<std::uint8_t>((*value)->begin(), (*value)->end()));
  }
  // A reading that fails gives "", which matches no ledger text, so the loop simply tries again.
  bool ledger_becomes(const std::string& wanted, std::chrono::milliseconds limit = 5s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (ledger() == wanted) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // SIGKILL cannot be handled, so the service gets no chance to restore masks or tidy its ledger;
  // this stands in for a crash. The pid comes from the service control manager. Waiting for the
  // stopped state matters, because the tests call start() again afterwards.
  void kill_service() {
    auto manager = scm().open_manager(svc::kScManagerAllAccess).value();
    auto h = scm().open_service(manager, "VEXAService", svc::kServiceQueryStatus).value();
    const auto pid = scm().query_service_status(h).value().process_id;
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(wait_for_state(svc::kStopped));
  }

  bool held(std::string_view fault) const {
    // The marker file shows that the service has reached the held call: "cpu_sets.set_affinity" is
    // looked for as faults/cpu_sets.set_affinity.held. Killing the service before it appears would
    // hit an unknown point of the request.
    const auto file = root() / "faults" / (std::string(fault) + ".held");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::exists(file)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  platform::Platform platform_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "masks-e2e", .worker_threads = 2}};
  std::unique_ptr<platform::ChildProcess> game_;
  // Games started beside `game_`; TearDown ends them.
  std::vector<std::unique_ptr<platform::ChildProcess>> other_games_;
  // 0 until start_game() has run.
  std::uint64_t creation_time_ = 0;
};

TEST_F(ProcessMasksEndToEnd, GameMaskIsAppliedRepeatedWithoutWritingAndCleared) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  // Taken before any mask is set, as the state each release must bring back.
  const std::string unbound_binding = unbound();
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);

  // 0x3 has bits 0 and 1 set: the first two processors.
  send(*desktop, set(7, ipc::MaskKind::Affinity, 0x3));
  auto answer = answer_to(*desktop, 7);
  ASSERT_TRUE(answer);
  // 0x17 is 23, the index service_client.exe prints for this message, and 07 is the operation id;
  // the clear further down answers with 08 in that place.
  EXPECT_EQ(answer->frame, "17070100");
  EXPECT_EQ(binding(), fmt::format("cpu_sets= affinity=0x3 system=0x{}", system_mask()));
  const std::string applied_ledger = ledger();
  // One process held makes the ledger start with 0201; with none it is exactly 0200.
  EXPECT_TRUE(applied_ledger.starts_with("0201")) << applied_ledger;

  // The same operation id and mask once more. The answer must be identical byte for byte, and the
  // ledger must not change by a single byte either.
  send(*desktop, set(7, ipc::MaskKind::Affinity, 0x3));
  answer = answer_to(*desktop, 7);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->frame, "17070100");
  EXPECT_EQ(ledger(), applied_ledger);

  send(*desktop, clear(8, ipc::MaskKind::Affinity));
  answer = answer_to(*desktop, 8);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->frame, "17080200");
  EXPECT_EQ(binding(), unbound_binding);
  EXPECT_EQ(ledger(), "0200");

  // CPU sets 2 and 3 are the ids 258 and 259; affinity stays the system's.
  send(*desktop, set(9, ipc::MaskKind::CpuSet, 0xC));
  // The mask 0xC has bits 2 and 3 set, which is where the two CPU sets come from.
  answer = answer_to(*desktop, 9);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result.status, ipc::MaskOperationStatus::Applied);
  EXPECT_EQ(binding(), fmt::format("cpu_sets=258,259 affinity=0x{} system=0x{}", system_mask(), system_mask()));
  // Switching the game to affinity 0x1 takes the CPU sets away first.
  send(*desktop, set(10, ipc::MaskKind::Affinity, 0x1));
  answer = answer_to(*desktop, 10);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result.status, ipc::MaskOperationStatus::Applied);
  EXPECT_EQ(binding(), fmt::format("cpu_sets= affinity=0x1 system=0x{}", system_mask()));

  // Closing the desktop connection releases its masks within a tick.
  desktop->close();
  // No request was sent for this release and no answer comes, so the binding has to be polled.
  EXPECT_TRUE(binding_becomes(unbound_binding, 3s)) << binding();
  EXPECT_TRUE(ledger_becomes("0200"));
}

TEST_F(ProcessMasksEndToEnd, RefusedRequestsCarryTheirReasons) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  const std::string unbound_binding = unbound();
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);

  // Bit 64 is the first one past a processor group, which holds at most 64 processors, bits 0 to
  // 63. The 128-bit mask type can carry it, so the refusal comes from the service and not from the
  // encoder.
  send(*desktop, set(1, ipc::MaskKind::Affinity, codec::u128{1} << 64));
  auto answer = answer_to(*desktop, 1);
  ASSERT_TRUE(answer && answer->result.error);
  EXPECT_EQ(answer->result.status, ipc::MaskOperationStatus::Failed);
  EXPECT_EQ(
      answer->result.error->message,
      "mask request could not be resolved: mask operation unavailable: affinity mask exceeds one processor group");

  // The pid and creation time are right and only the name differs, yet the reason is PidRecycled:
  // a name that does not match counts as another process.
  send(*desktop, set(2, ipc::MaskKind::Affinity, 0x3, "x"));
  answer = answer_to(*desktop, 2);
  ASSERT_TRUE(answer && answer->result.error);
  EXPECT_EQ(answer->result.error->reason, ipc::CpuMaskErrorReason::PidRecycled);
  EXPECT_EQ(answer->result.error->message, "pid_recycled: expected x, found quake3");

  // The host's affinity call fails (ERROR_ACCESS_DENIED) every time: two retries, then failed.
  host::FaultTable(root()).set("cpu_sets", "set_affinity", 5);
  send(*desktop, set(3, ipc::MaskKind::Affinity, 0x3));
  // The first try and both retries have to fit into this limit; `pending` results on the way are
  // skipped by answer_to().
  answer = answer_to(*desktop, 3, 10s);
  ASSERT_TRUE(answer && answer->result.error);
  EXPECT_EQ(answer->result.status, ipc::MaskOperationStatus::Failed);
  EXPECT_TRUE(wait_for_log("retry 1/3"));
  EXPECT_TRUE(wait_for_log("retry 2/3"));
  // The fault lasts until it is cleared. The binding read next shows that three failed tries left
  // the game as it was.
  host::FaultTable(root()).clear("cpu_sets", "set_affinity");
  EXPECT_EQ(binding(), unbound_binding);

  // The game ends and is reaped, so that its pid names no process (an ended process that is not
  // reaped yet still has its entry, which a loaded machine's service may read first).
  const std::uint32_t pid = game_->pid();
  ASSERT_TRUE(game_->terminate(1));
  ASSERT_TRUE(game_->wait(5s).value());
  (void)game_->exit_code();
  game_.reset();
  // Written out in full because set() reads from `game_`, which is gone; the saved pid and
  // creation time name the ended process.
  send(*desktop, ipc::client::SetGameMaskForIdentity{.operation_id = 4,
                                                     .pid = pid,
                                                     .mask = {ipc::MaskKind::Affinity, 0x3},
                                                     .executable = "quake3",
                                                     .creation_time = creation_time_});
  answer = answer_to(*desktop, 4);
  ASSERT_TRUE(answer && answer->result.error);
  EXPECT_EQ(answer->result.error->reason, ipc::CpuMaskErrorReason::TargetExited);
  EXPECT_EQ(answer->result.error->message, "target_exited: expected quake3, process is gone");
}

// Both sides matter here: the game belongs to uid 65534, and the desktop's token is given only
// ordinary groups. The refusal must come before anything is applied, so binding and ledger are
// checked as well as the message.
TEST_F(ProcessMasksEndToEnd, AGameOfAnotherAccountIsRefusedToAPlainUserAndKeepsItsAffinity) {
  constexpr uid_t kNobody = 65534;
  // The other account must reach the game's program inside the root.
  std::filesystem::permissions(root(), std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string image = (root() / "drives" / "C" / "Games" / "quake3.exe").string();
  // The game runs on the test's machine: its environment names the root.
  std::string root_entry = "VEXA_HOST_ROOT=" + root().string();
  char* game_env[] = {root_entry.data(), nullptr};
  // Forked by hand, since the child has to change its account before the exec. `game_` stays null,
  // so set(), binding() and unbound() cannot be used in this test.
  const pid_t game = ::fork();
  if (game == 0) {
    // The groups and gid are dropped while the child is still root; after setuid it could no
    // longer do so.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    ::execle(image.c_str(), image.c_str(), "120", static_cast<char*>(nullptr), game_env);
    ::_exit(127);
  }
  ASSERT_GT(game, 0);
  // TearDown does not know this child, so the guard kills and reaps it on every way out, including
  // a failed assertion.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{game};
  const auto pid = static_cast<std::uint32_t>(game);
  // The creation time once the child runs the game's program (before exec it is this test's image).
  std::uint64_t creation_time = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The fork returns before the child has executed its program, so the image path is polled until
  // it ends in \quake3.exe. After 10 s the time is still 0 and the assertion below ends the test.
  while (creation_time == 0 && std::chrono::steady_clock::now() < until) {
    if (auto h = platform_.processes->open(pid, platform::process_access::kQueryLimitedInformation)) {
      auto path = (*h)->image_path();
      if (path && path->text().ends_with("\\quake3.exe")) creation_time = (*h)->creation_time().value();
    }
    if (creation_time == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(creation_time, 0u);
  // Compared with itself later instead of with unbound(), which would read the null `game_`.
  const std::string before = binding_of(pid);
  // This test, as the desktop, is a plain user: not a member of Administrators.
  host::TokenTable(root()).set_pid(
      static_cast<std::uint32_t>(::getpid()),
      host::TokenRecord{.groups = std::vector<platform::TokenGroup>{{"S-1-1-0", platform::group_attr::kEnabled},
                                                                    {"S-1-5-32-545", platform::group_attr::kEnabled}}});
  // Connects only after the token entry is in place, so the plain-user groups hold for the whole
  // conversation.
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  send(*desktop, ipc::client::SetGameMaskForIdentity{.operation_id = 1,
                                                     .pid = pid,
                                                     .mask = {ipc::MaskKind::Affinity, 0x3},
                                                     .executable = "quake3",
                                                     .creation_time = creation_time});
  auto answer = answer_to(*desktop, 1);
  ASSERT_TRUE(answer && answer->result.error);
  EXPECT_EQ(answer->result.status, ipc::MaskOperationStatus::Failed);
  EXPECT_EQ(answer->result.error->reason, ipc::CpuMaskErrorReason::ApplyFailed);
  EXPECT_EQ(answer->result.error->message, "target process belongs to another account");
  EXPECT_EQ(binding_of(pid), before);
  const std::string stored = ledger();
  // Either there is no ledger at all or it has no entries; both mean that the refused request left
  // nothing to restore.
  EXPECT_TRUE(stored.empty() || stored == "0200") << stored;
}

// The worst moment for a crash: the affinity has changed, but the service has not yet come back
// from the call and the desktop has no answer.
TEST_F(ProcessMasksEndToEnd, KilledWhileTheAffinityIsBeingSetTheNextStartPutsItBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  const std::string unbound_binding = unbound();
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  // kHoldAfter stops the service once the real affinity has been set, which the binding check
  // below confirms before the kill.
  ASSERT_TRUE(host::FaultTable(root()).set_hold("cpu_sets", "set_affinity", host::kHoldAfter));
  send(*desktop, set(7, ipc::MaskKind::Affinity, 0x3));
  ASSERT_TRUE(held("cpu_sets.set_affinity"));
  EXPECT_EQ(binding(), fmt::format("cpu_sets= affinity=0x3 system=0x{}", system_mask()));
  ASSERT_NO_FATAL_FAILURE(kill_service());
  desktop.reset();
  // Cleared before the restart; otherwise the call that puts the affinity back would be held too.
  host::FaultTable(root()).clear("cpu_sets", "set_affinity");

  ASSERT_NO_FATAL_FAILURE(start());
  // No desktop is connected to the new service, so the stored ledger is its only source. The
  // restore therefore works only if the entry is written before the affinity is changed.
  EXPECT_TRUE(binding_becomes(unbound_binding, 2s)) << binding();
  EXPECT_TRUE(ledger_becomes("0200", 2s)) << ledger();
}

// The counterpart of the previous test: the service dies when the change is planned but not made.
TEST_F(ProcessMasksEndToEnd, KilledBeforeTheAffinityIsSetNothingIsEverChanged) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  const std::string unbound_binding = unbound();
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  // kHoldBefore stops the service ahead of the real call, so the game still has its old affinity
  // when the kill comes.
  ASSERT_TRUE(host::FaultTable(root()).set_hold("cpu_sets", "set_affinity", host::kHoldBefore));
  send(*desktop, set(7, ipc::MaskKind::Affinity, 0x3));
  ASSERT_TRUE(held("cpu_sets.set_affinity"));
  ASSERT_NO_FATAL_FAILURE(kill_service());
  desktop.reset();
  host::FaultTable(root()).clear("cpu_sets", "set_affinity");
  // Read while the service is down, so an unbound game here is not the work of the restart.
  EXPECT_EQ(binding(), unbound_binding);

  ASSERT_NO_FATAL_FAILURE(start());
  // An entry for a change that never happened must also be dropped, and dropping it must leave the
  // game untouched.
  EXPECT_TRUE(ledger_becomes("0200", 2s)) << ledger();
  EXPECT_EQ(binding(), unbound_binding);
}

// Covers three outcomes after a crash: a process still carrying the service's mask is restored,
// one that someone else has changed meanwhile is left alone, and one that has ended is forgotten.
TEST_F(ProcessMasksEndToEnd, KilledDuringASteadyBoostEveryProcessIsRestoredOrLeftToItsNewOwner) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  const std::string unbound_binding = unbound();
  auto second = spawn_game();
  auto third = spawn_game();
  ASSERT_TRUE(second && third);
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  send(*desktop, set_for(*game_, 1, ipc::MaskKind::Affinity, 0x3));
  send(*desktop, set_for(*second, 2, ipc::MaskKind::Affinity, 0x5));
  send(*desktop, set_for(*third, 3, ipc::MaskKind::CpuSet, 0xC));
  // Two affinities and one CPU-set mask, so the restart has to undo both kinds. The answers are
  // then read in sending order, since answer_to() discards answers to other operations.
  for (std::uint64_t op = 1; op <= 3; ++op) {
    auto answer = answer_to(*desktop, op);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result.status, ipc::MaskOperationStatus::Applied);
  }
  ASSERT_NO_FATAL_FAILURE(kill_service());
  desktop.reset();
  // A process keeps its affinity when the service that set it dies, so the boost is still there
  // until the next start.
  EXPECT_EQ(binding_of(second->pid()), fmt::format("cpu_sets= affinity=0x5 system=0x{}", system_mask()));

  ASSERT_NO_FATAL_FAILURE(start());
  for (auto pid : {game_->pid(), second->pid(), third->pid()})
    EXPECT_TRUE(binding_of_becomes(pid, unbound_binding, 2s)) << pid << ": " << binding_of(pid);
  EXPECT_TRUE(ledger_becomes("0200", 2s)) << ledger();

  // Boosted again and killed again; while the service is down someone else sets the first game
  // to 0x4 and the second game ends.
  desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  send(*desktop, set_for(*game_, 4, ipc::MaskKind::Affinity, 0x3));
  send(*desktop, set_for(*second, 5, ipc::MaskKind::Affinity, 0x3));
  for (std::uint64_t op = 4; op <= 5; ++op) ASSERT_TRUE(answer_to(*desktop, op));
  ASSERT_NO_FATAL_FAILURE(kill_service());
  desktop.reset();
  {
    auto handle = platform_.processes->open(
        game_->pid(), platform::process_access::kSetInformation | platform::process_access::kQueryLimitedInformation);
    ASSERT_TRUE(handle);
    // 0x4 differs from the 0x3 the service had set, which marks the game as changed by someone
    // else. Restoring it to the full mask would overwrite that choice.
    ASSERT_TRUE(platform_.cpu_sets->set_process_affinity_mask(**handle, 0x4));
  }
  // Ended and reaped while the service is down, so the restart finds an entry whose process no
  // longer exists.
  ASSERT_TRUE(second->terminate(1));
  ASSERT_TRUE(second->wait(5s).value());
  (void)second->exit_code();

  ASSERT_NO_FATAL_FAILURE(start());
  // Neither entry can be restored, yet both must leave the ledger; otherwise every later start
  // would meet them again.
  EXPECT_TRUE(ledger_becomes("0200", 2s)) << ledger();
  EXPECT_EQ(binding(), fmt::format("cpu_sets= affinity=0x4 system=0x{}", system_mask()));
  // A process that is gone or has a new owner is an expected case, so it must not be logged as an
  // error.
  EXPECT_EQ(service_log().find("ERROR [vexa_service::process_masks"), std::string::npos) << service_log();
}

// The desktop stays connected throughout, so the release comes from the stop itself and not from a
// closed connection.
TEST_F(ProcessMasksEndToEnd, StoppingTheServiceRestoresEveryProcessBeforeStopped) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  const std::string unbound_binding = unbound();
  auto desktop = connected_desktop();
  ASSERT_NE(desktop, nullptr);
  send(*desktop, set(7, ipc::MaskKind::CpuSet, 0x3));
  auto answer = answer_to(*desktop, 7);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result.status, ipc::MaskOperationStatus::Applied);
  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(svc::kStopped));
  // Read once, without polling: when the state is Stopped the masks must already be undone,
  // because no service is left to do it afterwards.
  EXPECT_EQ(binding(), unbound_binding);
  EXPECT_EQ(ledger(), "0200");
}

TEST_F(ProcessMasksEndToEnd, UndecodableLedgerIsDiscardedWithALogLine) {
  {
    // The service has not run yet, so the test creates the folder and the database itself. The
    // inner scope closes the database before start() needs it.
    std::filesystem::create_directories(product_folder());
    auto db = store::Database::open(product_folder() / "service.db");
    ASSERT_TRUE(db);
    // Starts with the same 02 as the readable ledgers in these tests, so the first byte alone does
    // not give it away.
    const std::uint8_t bad[] = {0x02, 0x05, 0x00};
    ASSERT_TRUE(db->default_tree().insert(kLedgerKey, std::span<const std::uint8_t>(bad)));
  }
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(wait_for_log("processMaskCoordinatorLedgerV1"));
  // The unusable value is replaced with an empty ledger, so the next start does not stumble over
  // it again.
  EXPECT_TRUE(ledger_becomes("0200"));
  EXPECT_EQ(state(), svc::kRunning);
}

// Checks the command-line client in place of the test's own connection: hex lines go in, and the
// message index and frame come out.
TEST_F(ProcessMasksEndToEnd, ServiceClientSendsHexLinesAndPrintsTheAnswers) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_game());
  const auto request = ipc::encode_client_message_to_vec(set(7, ipc::MaskKind::Affinity, 0x3)).value();
  const auto input = root() / "requests.txt";
  // The temporary stream closes with this statement, so the request is complete on disk before the
  // client reads it.
  std::ofstream(input) << hex(request) << "\n";
  const auto out = run(kBin + "/service_client.exe --linger 1500 < '" + input.string() + "'");
  EXPECT_EQ(out.exit_code, 0) << out.output;
  // The index in decimal, then the frame in hex: 23 is 0x17, the frame's first byte. The space
  // after the frame makes sure that it ends there.
  EXPECT_NE(out.output.find("23 17070100 "), std::string::npos) << out.output;
  // A keep-alive has index 6, so its line would begin with "6 06".
  EXPECT_EQ(out.output.find("\n6 06"), std::string::npos) << "keep-alives are not printed";
}

}  // namespace
}  // namespace vexa::service
