// The desktop window benchmark's peer for the connection's cost at rest: the least two programs
// joined by the service pipe do while nothing happens. The first process (the program's side)
// sends a tick every 50 ms and reads the ticks of the second (the service's side), which sends one
// every 250 ms and reads the first's; each tick is one enciphered frame of the size the program's
// own takes (a 4- or 8-byte length and one byte of AES-256-CTR), on a local stream socket, waited
// for with epoll and a timerfd. Nothing else: no runtime, no allocation, no message dispatch.
//
//   bare_pipe_ticker.exe
//
// The second process is a child of the first. Both end on SIGTERM or SIGINT to the first (the
// child when its socket closes).

#include <openssl/evp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr long kProgramTickNs = 50'000'000;
constexpr long kServiceTickNs = 250'000'000;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// One direction's keystream, running on across frames as the pipe's does.
Cipher direction(std::uint8_t tag) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 16> iv{};
  key.fill(tag);
  iv.fill(static_cast<std::uint8_t>(tag + 1));
  Cipher c(EVP_CIPHER_CTX_new());
  EVP_EncryptInit_ex(c.get(), EVP_aes_256_ctr(), nullptr, key.data(), iv.data());
  return c;
}

bool apply(EVP_CIPHER_CTX* c, std::uint8_t* bytes, int size) {
  int out = 0;
  return EVP_EncryptUpdate(c, bytes, &out, bytes, size) == 1 && out == size;
}

// Sends a tick every `period_ns` with a `prefix`-byte length, deciphers what the peer sends, until
// the peer closes or `stop_fd` (a signalfd, or -1) is readable.
int tick(int socket, int stop_fd, long period_ns, std::size_t prefix, std::uint8_t send_tag, std::uint8_t read_tag) {
  Cipher send = direction(send_tag);
  Cipher receive = direction(read_tag);
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const itimerspec every{{0, period_ns}, {0, period_ns}};
  ::timerfd_settime(timer, 0, &every, nullptr);
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int fd : {socket, timer, stop_fd}) {
    if (fd < 0) continue;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e);
  }
  std::array<std::uint8_t, 4096> in{};
  for (;;) {
    std::array<epoll_event, 4> ready{};
    const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), -1);
    if (n < 0) continue;
    for (int i = 0; i < n; ++i) {
      const int fd = ready[static_cast<std::size_t>(i)].data.fd;
      if (fd == stop_fd) return 0;
      if (fd == timer) {
        std::uint64_t expirations = 0;
        if (::read(timer, &expirations, sizeof expirations) < 0) continue;
        std::array<std::uint8_t, 9> frame{};
        frame[prefix - 1] = 1;
        if (!apply(send.get(), frame.data() + prefix, 1)) return 1;
        if (::write(socket, frame.data(), prefix + 1) != static_cast<ssize_t>(prefix + 1)) return 1;
      } else {
        const ssize_t got = ::read(socket, in.data(), in.size());
        if (got <= 0) return 0;
        // Whatever arrives is deciphered as it comes: the same work as its payload bytes alone.
        if (!apply(receive.get(), in.data(), static_cast<int>(got))) return 1;
      }
    }
  }
}

}  // namespace

int main() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("socketpair");
    return 1;
  }
  const pid_t service = ::fork();
  if (service < 0) {
    std::perror("fork");
    return 1;
  }
  if (service == 0) {
    ::close(pair[0]);
    return tick(pair[1], -1, kServiceTickNs, 8, 2, 1);
  }
  ::close(pair[1]);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int stop_fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  const int result = tick(pair[0], stop_fd, kProgramTickNs, 4, 1, 2);
  ::close(pair[0]);
  ::waitpid(service, nullptr, 0);
  return result;
}
