// Pipes, client identity and data protection between separate processes, some of them running
// as another account (uid 12345), all against one temporary host root.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "tests/support/root_processes.h"

// Starts the host tools as child processes over one temporary root and checks the lines they print
// and the codes they exit with. A test starts the serving program first and reads its "ready" line
// before it starts a client, so the pipe exists when the client opens it. Lines nobody has read
// yet wait in the child's output pipe, which lets a test finish with the client before it looks at
// what the server reported. The fixture needs root, because some children give up root for another
// uid.
extern char** environ;

namespace vexa::platform::host {
namespace {

constexpr uid_t kClientUid = 12345;
// Owner and group are SYSTEM and the list is protected from inheritance. Interactive users get
// 0x120083: read and write data, read attributes, READ_CONTROL and SYNCHRONIZE, but not 0x4, the
// right to create another pipe instance. The client prints the descriptor back, so the text must
// match to the letter.
constexpr std::string_view kSddl = "O:SYG:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120083;;;IU)";

std::string tool(std::string_view name) { return std::string(VEXA_BIN_DIR) + "/" + std::string(name); }

// A program started with its stdin and stdout on pipes, optionally as another account.
class Program {
 public:
  Program(std::vector<std::string> args, const std::filesystem::path& root, std::optional<uid_t> uid = {}) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of other children; dup2 in the child makes copies
    // on 0 and 1 that survive the exec.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> env_text{"VEXA_HOST_ROOT=" + root.string()};
    // An inherited VEXA_HOST_ROOT is left out, so the child sees one entry, the one for this root.
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("VEXA_HOST_ROOT=")) env_text.emplace_back(*e);
    std::vector<char*> argv;
    std::vector<char*> envp;
    // The pointers are taken once `args` and `env_text` are complete; adding a string later could
    // move the others and leave pointers dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // Groups and gid go before the uid, since after setuid the child no longer has the right to
      // change them. Exit code 126 means the account switch failed, 127 that the program could not
      // be executed.
      if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed here, the child's exit shows up as end of file in line().
    in_ = in[1];
    out_ = out[0];
  }
  ~Program() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    // After wait() the pid is reaped and may belong to another process, so it is signalled only
    // while `exited_` is false.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The next line of output; "<timeout>" or "<eof>" when there is none.
  std::string line(int timeout_ms = 10000) {
    std::string text;
    char c = 0;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      // The timeout starts again for every byte, and a partial line is dropped when it runs out.
      if (::poll(&p, 1, timeout_ms) <= 0) return "<timeout>";
      if (::read(out_, &c, 1) != 1) return text.empty() ? "<eof>" : text;
      if (c == '\n') return text;
      text += c;
    }
  }
  void send(std::string_view text) {
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Blocks until the child ends. A signal is reported as 128 plus its number, so a child killed by
  // SIGKILL gives 137.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool exited_ = false;
};

class PlatformE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the accounts of these tests need root";
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-platform-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp creates the directory with mode 0700; without the wider mode set next, the other uid
    // could not enter the root.
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    Program install({tool("vexa_host.exe"), "install", "--no-service"}, root_);
    EXPECT_EQ(install.wait(), 0);
    client_home_ = root_ / "drives" / "C" / "Users" / "client";
    std::filesystem::create_directories(client_home_);
    // Root created this directory, so it is handed to the client's uid for the write made on the
    // client's behalf.
    ASSERT_EQ(::chown(client_home_.c_str(), kClientUid, kClientUid), 0);
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after a skip, when `root_` is still empty and there is nothing to remove.
    if (!root_.empty()) {
      stop_processes_of_root(root_);
      std::filesystem::remove_all(root_, ec);
    }
  }

  std::filesystem::path root_;
  std::filesystem::path client_home_;
};

TEST_F(PlatformE2e, PipeServedAcrossProcessesIsBusyOwnedByLocalSystemAndActsAsTheClient) {
  Program server({tool("pipe_tool.exe"), "serve", "vexa-e2e-pipe", "--sddl", std::string(kSddl), "--write-as-client",
                  "C:\\Users\\client\\recording.bin", "--write-as-client", "C:\\ProgramData\\VEXA\\denied.bin"},
                 root_);
  ASSERT_EQ(server.line(), "ready");

  // --wait-stdin makes this client hold the pipe until "go" is sent, so the next two programs meet
  // it in use: the opener gets 231 (ERROR_PIPE_BUSY), the second server 5 (ERROR_ACCESS_DENIED).
  Program client({tool("pipe_tool.exe"), "open", "vexa-e2e-pipe", "--wait-stdin"}, root_, kClientUid);
  EXPECT_EQ(client.line(), "owner=S-1-5-18");
  EXPECT_EQ(client.line(), "sddl=" + std::string(kSddl));
  ASSERT_EQ(client.line(), "opened");

  Program busy({tool("pipe_tool.exe"), "open", "vexa-e2e-pipe"}, root_);
  EXPECT_EQ(busy.line(), "open-error 231");
  Program second_server({tool("pipe_tool.exe"), "serve", "vexa-e2e-pipe"}, root_);
  EXPECT_EQ(second_server.line(), "create-error 5");

  client.send("go\n");
  EXPECT_EQ(client.line(), "reply=ok:hello");
  EXPECT_EQ(client.wait(), 0);

  EXPECT_EQ(server.line(), "connected pid=" + std::to_string(client.pid()));
  EXPECT_EQ(server.line(), "client sid=" + Accounts(root_).sid_for_uid(kClientUid) + " level=Impersonation");
  EXPECT_EQ(server.line(), "write-as-client C:\\Users\\client\\recording.bin=0");
  EXPECT_EQ(server.line(), "write-as-client C:\\ProgramData\\VEXA\\denied.bin=5");
  EXPECT_EQ(server.wait(), 0);

  struct stat st {};
  ASSERT_EQ(::stat((client_home_ / "recording.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kClientUid) << "created with the client as owner";
  EXPECT_FALSE(std::filesystem::exists(root_ / "drives/C/ProgramData/VEXA/denied.bin"));

  // server.wait() has returned by now, so 2 (ERROR_FILE_NOT_FOUND) cannot come from a race with a
  // server still closing.
  Program absent({tool("pipe_tool.exe"), "open", "vexa-e2e-pipe"}, root_);
  EXPECT_EQ(absent.line(), "open-error 2") << "no instance once the server has gone";
}

TEST_F(PlatformE2e, PipeCreatedByAnotherAccountIsNotOwnedByLocalSystem) {
  Program server({tool("pipe_tool.exe"), "serve", "vexa-user-pipe"}, root_, kClientUid);
  ASSERT_EQ(server.line(), "ready");
  Program client({tool("pipe_tool.exe"), "open", "vexa-user-pipe"}, root_);
  EXPECT_EQ(client.line(), "owner=" + Accounts(root_).sid_for_uid(kClientUid));
}

TEST_F(PlatformE2e, IdentificationOnlyClientCannotBeActedFor) {
  Program server({tool("pipe_tool.exe"), "serve", "vexa-id-pipe", "--write-as-client", "C:\\Users\\client\\x"}, root_);
  ASSERT_EQ(server.line(), "ready");
  Program client({tool("pipe_tool.exe"), "open", "vexa-id-pipe", "--level", "Identification"}, root_, kClientUid);
  EXPECT_EQ(client.line(), "owner=S-1-5-18");
  EXPECT_EQ(server.line(), "connected pid=" + std::to_string(client.pid()));
  EXPECT_EQ(server.line(), "client sid=" + Accounts(root_).sid_for_uid(kClientUid) + " level=Identification");
  // 1346 is ERROR_BAD_IMPERSONATION_LEVEL. It arrives where the write result would otherwise
  // stand, so the server never got as far as the write.
  EXPECT_EQ(server.line(), "set-token-error 1346");
}

TEST_F(PlatformE2e, ProtectedBlobOpensForItsAccountOnly) {
  const auto plain = root_ / "plain.bin";
  const auto blob = root_ / "blob.bin";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // protect program reads it.
  std::ofstream(plain) << "private key material";
  Program protect({tool("vexa_host.exe"), "protect", plain.string(), blob.string()}, root_);
  ASSERT_EQ(protect.wait(), 0);

  Program same_account({tool("vexa_host.exe"), "unprotect", blob.string(), (root_ / "back.bin").string()}, root_);
  ASSERT_EQ(same_account.wait(), 0);
  std::ifstream back(root_ / "back.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "private key material");

  Program other_account({tool("vexa_host.exe"), "unprotect", blob.string(), "/dev/null"}, root_, kClientUid);
  // 2 is the tool's own refusal; 126 or 127 would mean that the child never ran it.
  EXPECT_EQ(other_account.wait(), 2);
}

}  // namespace
}  // namespace vexa::platform::host
