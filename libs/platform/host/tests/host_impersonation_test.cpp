/*
 * Connects a pipe client under another uid and checks what the server end learns about that
 * account and may do in its name. connect_client makes the connection, identify turns it into a
 * token, and the tests query that token or put it on a thread with set_thread_token. Impersonation
 * is state of the calling thread, so it has to be reverted before that thread does work of its
 * own. Accounts, token records and injected faults are read from the shared temporary root.
 */
#include "libs/platform/host/host_impersonation.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/token_table.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kPipe = "\\\\.\\pipe\\vexa-identity-pipe";
constexpr std::uint32_t kClientUid = 12345;
constexpr std::uint32_t kClientGid = 12345;

class HostImpersonationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no id is switched without root.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  }

  // Creates the pipe and connects a client whose thread runs as `uid` (SO_PEERCRED records the
  // connecting thread's effective ids).
  std::unique_ptr<PipeServer> connect_client(std::uint32_t uid, ImpersonationLevel level) {
    // Created while the thread is still root; only the client's connection is made under the other
    // ids.
    auto server = pipes_.create(io_.get_executor(), kPipe, {"O:SYG:SY"});
    EXPECT_TRUE(server);
    ::syscall(SYS_setresgid, -1, kClientGid, -1);
    ::syscall(SYS_setresuid, -1, uid, -1);
    // The raw system calls above change this thread alone, whereas the glibc wrappers would change
    // every thread of the process. Only the effective ids move: the real uid stays 0, which
    // permits the way back. The group has to change first, because a thread that has given up uid
    // 0 may no longer pick another group.
    auto client = pipes_.open(io_.get_executor(), kPipe, {level});
    ::syscall(SYS_setresuid, -1, 0, -1);
    ::syscall(SYS_setresgid, -1, 0, -1);
    EXPECT_TRUE(client) << client.error().code;
    // Kept in the fixture so that the connection stays open after this function returns.
    client_ = std::move(*client);
    auto waited = asio::co_spawn(io_, (*server)->wait_for_client(), asio::use_future);
    // Runs until the accepted client has completed the wait, so the get() below does not block.
    // The context is stopped afterwards and is not restarted here, so call connect_client once per
    // test.
    io_.run();
    EXPECT_TRUE(waited.get());
    return std::move(*server);
  }

  // The token has to be opened while the thread impersonates, and the revert comes before the
  // return so that the caller goes on as root. The token stays usable after the revert. Returns
  // null if it could not be opened.
  std::shared_ptr<AccessToken> identify(PipeServer& server) {
    EXPECT_TRUE(impersonation_.impersonate_pipe_client(server));
    auto token = impersonation_.open_thread_token();
    EXPECT_TRUE(impersonation_.revert_to_self());
    EXPECT_TRUE(token);
    return token ? *token : nullptr;
  }

  // Declared first because the members below take its path when they are built; it is also
  // destroyed last. client_ comes after io_, so it goes before the context it runs on.
  testing::TempRoot root_;
  HostNamedPipes pipes_{root_.path()};
  HostImpersonation impersonation_{root_.path()};
  HostFileSystem files_{root_.path()};
  asio::io_context io_;
  std::unique_ptr<PipeClient> client_;
};

TEST_F(HostImpersonationTest, IdentifiesTheClientAccount) {
  auto server = connect_client(kClientUid, ImpersonationLevel::Impersonation);
  auto token = identify(*server);
  ASSERT_TRUE(token);
  EXPECT_EQ(current_fs_uid(), 0u) << "identification reverted";
  EXPECT_EQ(token->impersonation_level().value(), ImpersonationLevel::Impersonation);
  // With no token record the SID is derived from the uid, the session is 1, and the client is no
  // administrator.
  EXPECT_EQ(token->user_sid().value(), Accounts(root_.path()).sid_for_uid(kClientUid));
  EXPECT_EQ(token->session_id().value(), 1u);
  const auto groups = token->groups().value();
  EXPECT_TRUE(
      std::none_of(groups.begin(), groups.end(), [](const TokenGroup& g) { return g.sid == kAdministratorsSid; }));
}

// Values in a record stored for the client's uid replace the derived ones, so the session is 3
// here instead of 1.
TEST_F(HostImpersonationTest, TokenTableOverridesSidGroupsSessionAndLevel) {
  TokenRecord record;
  record.user_sid = "S-1-5-21-1-2-3-1001";
  record.groups = std::vector<TokenGroup>{{std::string(kAdministratorsSid), group_attr::kUseForDenyOnly},
                                          {std::string(kUsersSid), group_attr::kEnabled}};
  record.session_id = 3;
  TokenTable(root_.path()).set_uid(kClientUid, record);
  auto server = connect_client(kClientUid, ImpersonationLevel::Impersonation);
  auto token = identify(*server);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->user_sid().value(), "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(token->session_id().value(), 3u);
  const auto groups = token->groups().value();
  ASSERT_EQ(groups.size(), 2u);
  // A deny-only group is listed but does not count as enabled, so looking for the administrators'
  // SID alone does not show that the client has those rights.
  EXPECT_TRUE(groups[0].deny_only());
  EXPECT_FALSE(groups[0].enabled());

  // The client lives in this process, so its pid is ours. The client allowed Impersonation and the
  // record says Identification; the lower one wins, and it applies to a connection that is already
  // open.
  TokenTable(root_.path())
      .set_pid(static_cast<std::uint32_t>(::getpid()), {.impersonation_level = ImpersonationLevel::Identification});
  EXPECT_EQ(identify(*server)->impersonation_level().value(), ImpersonationLevel::Identification)
      << "a pid record caps the level the client allowed";
}

// An identification token can be queried like any other, but set_thread_token refuses it.
TEST_F(HostImpersonationTest, IdentificationOnlyClientCannotBeActedFor) {
  auto server = connect_client(kClientUid, ImpersonationLevel::Identification);
  auto token = identify(*server);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->impersonation_level().value(), ImpersonationLevel::Identification);
  EXPECT_EQ(impersonation_.set_thread_token(*token).error().code, win::kBadImpersonationLevel);
}

TEST_F(HostImpersonationTest, FilesWrittenAsTheClientAreOwnedByItAndItsRightsApply) {
  auto server = connect_client(kClientUid, ImpersonationLevel::Impersonation);
  auto token = identify(*server);
  ASSERT_TRUE(token);
  const WinPath user_folder("C:\\Users\\client");
  const WinPath locked_folder("C:\\ProgramData\\locked");
  ASSERT_TRUE(files_.create_directory(user_folder));
  ASSERT_TRUE(files_.create_directory(locked_folder));
  // Both folders were created by root. Handing over one of them gives the client a place it may
  // write to, while the other stays closed to it.
  ASSERT_EQ(::chown(files_.native_path(user_folder)->c_str(), kClientUid, kClientGid), 0);

  // Each piece of work runs on its own thread, as on the blocking pool.
  std::thread([&] {
    // A failed ASSERT leaves only this lambda; the checks after the join still run.
    ASSERT_TRUE(impersonation_.set_thread_token(*token));
    EXPECT_TRUE(files_.write_text(user_folder / "recording.bin", "frames"));
    EXPECT_EQ(files_.write_text(locked_folder / "x", "no").error().code, win::kAccessDenied);
    // The file exists but ordinary accounts may not read it, so this shows that reads go by the
    // client's rights too.
    EXPECT_EQ(files_.read_file(WinPath("Z:\\etc\\shadow")).error().code, win::kAccessDenied);
    // Ends the process if the revert fails, so the write below cannot happen under the client's
    // identity.
    revert_or_terminate(impersonation_, "test");
    EXPECT_TRUE(files_.write_text(locked_folder / "x", "yes")) << "after the revert the thread is itself";
  }).join();

  EXPECT_EQ(files_.metadata(user_folder / "recording.bin")->owner_sid, token->user_sid().value());
  // Written after the revert, so it belongs to uid 0 although the same thread wrote the client's
  // file.
  EXPECT_EQ(files_.metadata(locked_folder / "x")->owner_sid, Accounts(root_.path()).sid_for_uid(0));
}

TEST_F(HostImpersonationTest, ImpersonationStaysOnItsThread) {
  auto server = connect_client(kClientUid, ImpersonationLevel::Impersonation);
  auto token = identify(*server);
  ASSERT_TRUE(token);
  // A thread that already runs (a pool thread) keeps its own identity. (Threads started while
  // impersonating inherit it on Linux: start none.)
  std::promise<void> impersonated;
  // Neither 0 nor the client's uid, so a thread that never stored its result would fail the check
  // below.
  std::uint32_t other_thread_uid = 99;
  // Has to start before set_thread_token, or it would inherit the client's identity. It waits
  // until the promise is set, so it reads its uid while the main thread is impersonating.
  std::thread other([&, done = impersonated.get_future()]() mutable {
    done.wait();
    other_thread_uid = current_fs_uid();
  });
  ASSERT_TRUE(impersonation_.set_thread_token(*token));
  impersonated.set_value();
  other.join();
  EXPECT_EQ(current_fs_uid(), kClientUid);
  EXPECT_EQ(other_thread_uid, 0u);
  // gtest runs later tests on this same thread, so the identity must not be left behind.
  ASSERT_TRUE(impersonation_.revert_to_self());
  EXPECT_EQ(impersonation_.open_thread_token().error().code, win::kNoToken);
}

TEST_F(HostImpersonationTest, EachStepFailsWithItsInjectedError) {
  auto server = connect_client(kClientUid, ImpersonationLevel::Impersonation);
  const FaultTable faults(root_.path());
  // The last argument is how often the fault strikes: after one failure the same call works again,
  // as the impersonation below shows.
  faults.set("token", "impersonate", win::kAccessDenied, 1);
  EXPECT_EQ(impersonation_.impersonate_pipe_client(*server).error().code, win::kAccessDenied);
  faults.set("token", "open", win::kNoToken, 1);
  ASSERT_TRUE(impersonation_.impersonate_pipe_client(*server));
  EXPECT_EQ(impersonation_.open_thread_token().error().code, win::kNoToken);
  // The failed open left the thread impersonating; go back to root before identify starts over.
  ASSERT_TRUE(impersonation_.revert_to_self());
  auto token = identify(*server);
  ASSERT_TRUE(token);
  // Set after the token was opened: each query consults the fault table when it is called.
  for (const char* op : {"query_level", "query_user", "query_groups", "query_session"}) {
    SCOPED_TRACE(op);
    faults.set("token", op, win::kAccessDenied, 1);
  }
  EXPECT_EQ(token->impersonation_level().error().code, win::kAccessDenied);
  EXPECT_EQ(token->user_sid().error().code, win::kAccessDenied);
  EXPECT_EQ(token->groups().error().code, win::kAccessDenied);
  EXPECT_EQ(token->session_id().error().code, win::kAccessDenied);
  faults.set("token", "set", win::kAccessDenied, 1);
  EXPECT_EQ(impersonation_.set_thread_token(*token).error().code, win::kAccessDenied);
  // A refused set_thread_token leaves the thread with the identity it had.
  EXPECT_EQ(current_fs_uid(), 0u);
}

TEST_F(HostImpersonationTest, FailedRevertEndsTheProcess) {
  // In this style gtest starts the test binary again for the child, which runs this test from its
  // beginning up to the EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ChildTemporaryFolder children(root_.path());
  auto server = connect_client(kClientUid, ImpersonationLevel::Impersonation);
  // The block runs in the child only, so the fault and the impersonation do not touch the parent.
  // The log is mirrored to stderr because that is where gtest looks for the expected message. The
  // fault has no count.
  EXPECT_EXIT(
      {
        log::init({.mirror_to_stderr = true});
        FaultTable(root_.path()).set("token", "revert", win::kAccessDenied);
        (void)impersonation_.impersonate_pipe_client(*server);
        revert_or_terminate(impersonation_, "vexa_service::platform::windows::pipe_security");
      },
      ::testing::ExitedWithCode(static_cast<int>(kFastFailFatalAppExit)),
      "RevertToSelf failed, aborting: Access is denied");
}

}  // namespace
}  // namespace vexa::platform::host
