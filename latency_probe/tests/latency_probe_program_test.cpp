// Runs the real latency_probe.exe against loopback addresses only.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "latency_probe/probe_args.h"

namespace {

// The exit code stays -1 when the pipes cannot be made or the program is ended by a signal, so it
// cannot match an exit code the tests expect.
struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the probe with `args`, collecting both output streams until it exits.
ProgramResult run_probe(const std::vector<std::string>& args) {
  const std::string program = VEXA_BIN_DIR "/latency_probe.exe";
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program. The copies made by dup2 do
  // not carry the flag, so standard output and standard error stay open there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  // The array borrows the characters of `program` and `args`, which both outlive the fork. execv
  // takes pointers to non-const char, hence the casts, and needs the null pointer at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  // In the child, execv returns only on failure. _exit then leaves without running the test
  // process's exit handlers or flushing its copied output buffers, and 127 shows up as the exit
  // code.
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  // The parent has closed its write ends by now. If it kept them, the reads below would never see
  // end of file and the loop would not finish.
  ProgramResult result;
  // Both pipes are watched together: reading one to its end first could block forever if the
  // program filled the other pipe and waited for room.
  std::array<pollfd, 2> fds = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    // The time-out of -1 waits without limit, and a wait interrupted by a signal is simply
    // repeated.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up arrives in `revents` without being asked for, so a closed stream also gets to
      // the read, which then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors. The slot stays in place, so the index still matches
        // `sinks`.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  // Both streams have ended, so what remains is to collect the exit status, which also keeps the
  // child from staying behind as a zombie.
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A mean RTT line as the probe prints it: digits, an optional fraction without trailing zero.
void expect_positive_rtt_line(const ProgramResult& got) {
  // The whole output must be one line: "12.5\n" and "3\n" match, while "3.0\n", "1e-05\n" or a
  // second line do not. A plain "0\n" matches too, which is why the value is checked separately.
  static const std::regex kRttLine(R"((0|[1-9][0-9]*)(\.[0-9]*[1-9])?\n)");
  EXPECT_TRUE(std::regex_match(got.out, kRttLine)) << "stdout: " << got.out;
  EXPECT_GT(std::stod(got.out), 0.0);
}

// A loopback TCP socket on a port chosen by the system. It never accepts: the kernel completes
// handshakes for the listen backlog, which is enough for a connect to succeed. Callers check ok()
// before using port().
class ListeningSocket {
 public:
  explicit ListeningSocket(int family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof(sockaddr_in);
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      size = sizeof(sockaddr_in6);
    }
    // The port in `address` is zero at bind, which asks for a free one, and getsockname writes the
    // chosen number back into `address`. The chain stops at the first failure, so a later call
    // never runs on a socket that is not ready.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 64) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~ListeningSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes the descriptor, so a copy would close it twice.
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// A loopback port that nothing listens on: bound for a moment to get a free number, then closed.
std::string closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left zero, so bind picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return std::to_string(ntohs(address.sin_port));
}

// Binding to the loopback address tests more than creating the socket, since a system can support
// the family without having that address configured. A datagram socket does this without any
// traffic.
bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Tries the privileged operation itself instead of looking at the user id, because the capability
// can be held without being root.
bool can_open_raw_icmp() {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(LatencyProbeProgram, NoArgumentsAsksForTheModeWithUsageAndExitsTwo) {
  const auto got = run_probe({});
  EXPECT_EQ(got.exit_code, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "error: --mode is required\n" + std::string(vexa::latency_probe::kUsageText));
}

TEST(LatencyProbeProgram, HelpPrintsUsageToStandardErrorAndExitsZero) {
  // The unknown argument after --help is not reported: help wins, and the exit code is 0 rather
  // than 2.
  const auto got = run_probe({"--help", "--bogus"});
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, vexa::latency_probe::kUsageText);
}

TEST(LatencyProbeProgram, ArgumentErrorsExitTwoWithMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case breaks one rule. 1001 and 65536 lie one above the accepted maximum and the 0 values
  // one below the minimum; the form with "=" is not split but refused as one unknown argument.
  const Case cases[] = {
      {{"--mode", "udp", "--target", "127.0.0.1"}, "invalid mode 'udp': expected 'icmp' or 'tcp'"},
      {{"--mode", "tcp", "--target", "localhost", "--port", "80"},
       "invalid IP address 'localhost': invalid IP address syntax"},
      {{"--mode", "icmp", "--target", "127.0.0.1", "--count", "1001"}, "--count must be at most 1000"},
      {{"--mode", "icmp", "--target", "127.0.0.1", "--count", "0"}, "--count must be at least 1"},
      {{"--mode", "tcp", "--target", "127.0.0.1", "--port", "65536"},
       "invalid port '65536': number too large to fit in target type"},
      {{"--mode", "tcp", "--target", "127.0.0.1", "--port", "-1"}, "invalid port '-1': invalid digit found in string"},
      {{"--mode", "icmp", "--target", "127.0.0.1", "--port", "80"}, "--port is not valid when mode is 'icmp'"},
      {{"--mode", "tcp", "--target", "127.0.0.1"}, "--port is required when mode is 'tcp'"},
      {{"--mode", "icmp"}, "--target is required"},
      {{"--mode", "icmp", "--target", "127.0.0.1", "--timeout", "0"}, "--timeout must be at least 1"},
      {{"--mode", "icmp", "--target"}, "--target requires a value"},
      {{"--target=127.0.0.1"}, "unknown argument: --target=127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto got = run_probe(c.args);
    EXPECT_EQ(got.exit_code, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "error: " + c.message + "\n" + std::string(vexa::latency_probe::kUsageText));
  }
}

TEST(LatencyProbeProgram, TcpConnectToListeningLoopbackPortPrintsMean) {
  ListeningSocket listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  // The upper-case mode shows that the name is matched without regard to case.
  const auto got = run_probe({"--mode", "TCP", "--target", "127.0.0.1", "--port", listener.port()});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.err, "");
  expect_positive_rtt_line(got);
}

TEST(LatencyProbeProgram, TcpConnectOverIpv6Loopback) {
  // The check comes before the listener, so a machine without IPv6 skips the test instead of
  // failing at ok().
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ListeningSocket listener(AF_INET6);
  ASSERT_TRUE(listener.ok());
  const auto got = run_probe({"--mode", "tcp", "--target", "::1", "--port", listener.port()});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  expect_positive_rtt_line(got);
}

TEST(LatencyProbeProgram, TcpConnectToClosedPortReportsEachAttemptAndExitsThree) {
  const std::string port = closed_loopback_port();
  // 111 is Linux's number for a refused connection. Attempts are counted from 1, and the closing
  // line follows because none succeeded.
  const auto got = run_probe({"--mode", "tcp", "--target", "127.0.0.1", "--port", port, "--count", "2"});
  EXPECT_EQ(got.exit_code, 3);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "TCP connect attempt 1/2 failed: Connection refused (os error 111)\n"
            "TCP connect attempt 2/2 failed: Connection refused (os error 111)\n"
            "all measurement attempts failed\n");
}

TEST(LatencyProbeProgram, RunWritesNothingUnderTheHostRoot) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/latency-probe-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  // This path is never created here, so if it exists after the run, the probe made it. The
  // variable is set before the fork for the child to inherit and is removed afterwards so that
  // later tests do not see it.
  const std::filesystem::path root = std::filesystem::path(folder) / "root";
  ::setenv("VEXA_HOST_ROOT", root.c_str(), 1);
  const auto got =
      run_probe({"--mode", "tcp", "--target", "127.0.0.1", "--port", closed_loopback_port(), "--count", "1"});
  ::unsetenv("VEXA_HOST_ROOT");
  // Exit code 3 shows that the run got as far as measuring and did not stop at its arguments.
  EXPECT_EQ(got.exit_code, 3);
  EXPECT_FALSE(std::filesystem::exists(root));
  std::filesystem::remove_all(folder);
}

TEST(LatencyProbeProgram, IcmpEchoToIpv4LoopbackPrintsMean) {
  if (!can_open_raw_icmp()) GTEST_SKIP() << "raw ICMP sockets need CAP_NET_RAW";
  const auto got = run_probe({"--mode", "icmp", "--target", "127.0.0.1"});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  expect_positive_rtt_line(got);
  // Other programs' pings may reach this raw socket first, but this program's own echo requests
  // must never be taken for a reply.
  EXPECT_EQ(got.err.find("unexpected ICMP type 8"), std::string::npos) << got.err;
}

TEST(LatencyProbeProgram, IcmpEchoToIpv6LoopbackPrintsMean) {
  // The check opens an IPv4 raw socket but serves here too, since the same capability governs raw
  // sockets of both families.
  if (!can_open_raw_icmp()) GTEST_SKIP() << "raw ICMP sockets need CAP_NET_RAW";
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const auto got = run_probe({"--mode", "icmp", "--target", "::1"});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  expect_positive_rtt_line(got);
  // 128 is the ICMPv6 echo request type. Over loopback the probe's own request can come back to
  // its raw socket, and it must not be judged as a reply.
  EXPECT_EQ(got.err.find("type=128"), std::string::npos) << got.err;
}

}  // namespace
