#include "libs/platform/host/host_named_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/host/unix_socket_address.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log_rate_limit.h"
#include "libs/runtime/named_thread.h"

namespace vexa::platform::host {
namespace {

using Socket = asio::local::stream_protocol::socket;
constexpr char kHello[4] = {'V', 'X', 'P', '1'};
constexpr char kTaken = 'A';
constexpr char kBusy = 'B';
constexpr int kAnswerTimeoutMs = 2000;
// How long a client that connected may take to send its 5-byte open request, and how many such
// clients are waited for at once.
constexpr std::chrono::milliseconds kOpenRequestLimit{2000};
constexpr std::size_t kMaxOpening = 256;
constexpr std::string_view kLogTarget = "vexa_platform::host::pipes";

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// "NAME" of "\\.\pipe\NAME"; the socket file name keeps it, with "\" written as "%5C".
std::optional<std::string> pipe_name(std::string_view path) {
  if (path.size() <= kPipePrefix.size() || !iequals(path.substr(0, kPipePrefix.size()), kPipePrefix))
    return std::nullopt;
  const auto name = path.substr(kPipePrefix.size());
  if (name == "." || name == "..") return std::nullopt;
  std::string file;
  for (const char c : name) {
    if (c == '/' || c == '\0') return std::nullopt;
    if (c == '\\') {
      file += "%5C";
    } else {
      file += c;
    }
  }
  return file;
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

// Removes the socket and lock files of every ended instance in the folder (a process that ended
// without closing its instance, a name used once), so that the folder holds only live pipes. An
// instance is ended when its lock can be taken; the files go while that lock is held, and a
// creator that locked a lock file removed meanwhile notices it (`same_file`) and starts over.
void remove_ended_instances(const std::filesystem::path& folder) {
  constexpr std::string_view kSuffix = ".instance";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto file = entry.path().filename().string();
    if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix)) continue;
    UniqueFd lock(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || !same_file(lock.get(), entry.path())) continue;
    ::unlink((folder / file.substr(0, file.size() - kSuffix.size())).c_str());
    ::unlink(entry.path().c_str());
  }
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  while (true) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool read_exact(int fd, void* data, std::size_t size, int timeout_ms) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    if (!wait_readable(fd, timeout_ms)) return false;
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void append_text(std::string& out, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  out += text;
}

std::optional<std::string> read_text(int fd) {
  unsigned char size_bytes[4];
  if (!read_exact(fd, size_bytes, 4, kAnswerTimeoutMs)) return std::nullopt;
  const std::uint32_t size =
      size_bytes[0] | (size_bytes[1] << 8) | (size_bytes[2] << 16) | (static_cast<std::uint32_t>(size_bytes[3]) << 24);
  if (size > 65536) return std::nullopt;
  std::string text(size, '\0');
  if (size > 0 && !read_exact(fd, text.data(), size, kAnswerTimeoutMs)) return std::nullopt;
  return text;
}

std::vector<std::uint32_t> supplementary_groups(std::uint32_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  std::vector<std::uint32_t> groups;
  while (std::getline(in, line)) {
    if (!line.starts_with("Groups:")) continue;
    std::istringstream words(line.substr(7));
    std::uint32_t gid = 0;
    while (words >> gid) groups.push_back(gid);
  }
  return groups;
}

WinError from_asio(const std::error_code& ec) {
  if (ec == asio::error::operation_aborted) return WinError{win::kOperationAborted};
  if (ec == asio::error::broken_pipe) return WinError{win::kNoData};
  if (ec == asio::error::connection_reset) return WinError{win::kBrokenPipe};
  if (ec == asio::error::bad_descriptor) return WinError{win::kInvalidHandle};
  return win_error_from_errno(ec.value());
}

// The connected end of a pipe on this machine: a stream socket, non-blocking so that a read or
// write the system can finish at once is done without a trip through the reactor, and a read-ahead
// buffer, so that a frame's prefix and a small payload arrive with one receive rather than two.
// A read that took less than it asked for emptied the socket: the next one goes straight to the
// reactor's own receive, which tries once and then waits on the socket as it is registered; a wait
// for readability would re-register the socket with epoll on every message.
// One task reads and one task writes at a time (named_pipe.h); `ahead` and `drained` belong to
// the reader.
struct SocketEnd {
  // Reads of at least this many bytes go straight into the caller's buffer.
  static constexpr std::size_t kReadAheadBytes = 64 * 1024;
  // Reads and writes completed at once in a row before the task gives its thread to others once.
  static constexpr int kImmediateBudget = 32;

  std::optional<Socket> socket;
  std::vector<std::uint8_t> ahead;
  std::size_t ahead_begin = 0;
  std::size_t ahead_end = 0;
  int immediate_reads = 0;
  int immediate_writes = 0;
  bool drained = false;
  // A client's end: after a write its thread may watch for the answer (after_write). The
  // writer keeps the instant of its last write; the reader marks the end as answered at once
  // when a read finishes within the watch window of that instant; a watch that sees nothing
  // clears the mark, so writes nobody answers (keep-alives) stop being watched after the first.
  bool awaits_replies = false;
  std::atomic<std::int64_t> last_write_ns{0};
  std::atomic<bool> answered_at_once{true};

  void emplace(const asio::any_io_executor& executor, int fd) {
    socket.emplace(executor, asio::local::stream_protocol(), fd);
    std::error_code ec;
    socket->non_blocking(true, ec);
  }
};

bool would_block(const std::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

// How long a client's thread watches its socket after a write before it leaves the answer to the
// reactor. A server answers most requests within tens of microseconds; waiting for that in the
// reactor puts the thread to sleep and has the system wake it, on a CPU that went idle meanwhile,
// when the answer comes, and on a virtual machine that wake costs as much as the rest of the round
// trip. Watched for here, the answer is ready when the thread next waits, and the reactor hands
// it over without a sleep. Only an end whose writes were answered at once lately watches: an
// answer that takes longer, or a write that has none, costs the window once.
constexpr std::chrono::microseconds kReplyWatch{50};

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Notes a client's read: an answer to its last write when it came within the watch window.
void note_read(SocketEnd& end) {
  if (!end.awaits_replies) return;
  if (steady_ns() - end.last_write_ns.load(std::memory_order_relaxed) <= std::chrono::nanoseconds(kReplyWatch).count())
    end.answered_at_once.store(true, std::memory_order_relaxed);
}

// Notes a client's finished write and, while its writes are answered at once, watches for the
// answer.
void after_write(SocketEnd& end) {
  if (!end.awaits_replies) return;
  const std::int64_t written = steady_ns();
  end.last_write_ns.store(written, std::memory_order_relaxed);
  if (!end.answered_at_once.load(std::memory_order_relaxed) || !end.socket || !end.socket->is_open()) return;
  pollfd readable{end.socket->native_handle(), POLLIN, 0};
  const std::int64_t until = written + std::chrono::nanoseconds(kReplyWatch).count();
  do {
    if (::poll(&readable, 1, 0) != 0) return;
  } while (steady_ns() < until);
  end.answered_at_once.store(false, std::memory_order_relaxed);
}

// Lets other work of the executor run after a run of operations that never waited.
asio::awaitable<void> yield_after(int& immediate) {
  if (++immediate < SocketEnd::kImmediateBudget) co_return;
  immediate = 0;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<WinResult<std::size_t>> socket_read(SocketEnd& end, std::span<std::uint8_t> buffer) {
  auto& socket = end.socket;
  if (!socket || !socket->is_open()) co_return fail(win::kInvalidHandle);
  if (buffer.empty()) co_return std::size_t{0};
  if (end.ahead_begin < end.ahead_end) {
    const std::size_t n = std::min(buffer.size(), end.ahead_end - end.ahead_begin);
    std::memcpy(buffer.data(), end.ahead.data() + end.ahead_begin, n);
    end.ahead_begin += n;
    co_return n;
  }
  const bool direct = buffer.size() >= SocketEnd::kReadAheadBytes;
  if (!direct && end.ahead.empty()) end.ahead.resize(SocketEnd::kReadAheadBytes);
  const asio::mutable_buffer into = direct ? asio::buffer(buffer.data(), buffer.size()) : asio::buffer(end.ahead);
  std::error_code ec;
  std::size_t got = 0;
  bool waited = end.drained;
  if (!waited) {
    got = socket->read_some(into, ec);
    if (would_block(ec)) waited = true;
  }
  if (waited) {
    end.immediate_reads = 0;
    ec.clear();
    got = co_await socket->async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(from_asio(ec));
  note_read(end);
  end.drained = got < into.size();
  if (!waited) co_await yield_after(end.immediate_reads);
  if (direct) co_return got;
  const std::size_t n = std::min(buffer.size(), got);
  std::memcpy(buffer.data(), end.ahead.data(), n);
  end.ahead_begin = n;
  end.ahead_end = got;
  co_return n;
}

// What of `head` then `body` is left after the first `sent` bytes.
std::array<asio::const_buffer, 2> unsent(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                                         std::size_t sent) {
  const std::size_t head_from = std::min(sent, head.size());
  const std::size_t body_from = sent - head_from;
  return {asio::buffer(head.data() + head_from, head.size() - head_from),
          asio::buffer(body.data() + body_from, body.size() - body_from)};
}

// Writes the buffers whole: at once where the socket takes them, else the rest through the reactor,
// all that is left offered each time the socket has room (asio's composed write would offer
// 64 KiB at a time: a large frame then costs a trip through the reactor per 64 KiB).
asio::awaitable<WinResult<void>> socket_write(SocketEnd& end, std::span<const std::uint8_t> head,
                                              std::span<const std::uint8_t> body = {}) {
  auto& socket = end.socket;
  if (!socket || !socket->is_open()) co_return fail(win::kInvalidHandle);
  const std::size_t total = head.size() + body.size();
  std::error_code ec;
  std::size_t sent = 0;
  if (total > 0) sent = socket->write_some(unsent(head, body, 0), ec);
  if (ec && !would_block(ec)) co_return std::unexpected(from_asio(ec));
  if (!ec && sent == total) {
    after_write(end);
    co_await yield_after(end.immediate_writes);
    co_return WinResult<void>{};
  }
  end.immediate_writes = 0;
  while (sent < total) {
    ec.clear();
    sent += co_await socket->async_write_some(unsent(head, body, sent), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(from_asio(ec));
  }
  after_write(end);
  co_return WinResult<void>{};
}

// One pipe instance of a name: the answer a client gets when it takes the instance, and the
// connected end until `wait_for_client` claims it. Guarded by its endpoint's mutex.
struct Slot {
  explicit Slot(std::string answer_text) : answer(std::move(answer_text)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      notify_read = UniqueFd(fds[0]);
      notify_write = UniqueFd(fds[1]);
    }
  }
  std::string answer;
  UniqueFd notify_read;
  UniqueFd notify_write;
  bool taken = false;
  UniqueFd connected;
  PipePeer peer;
};

// The instances of one name in this process: the name's lock, its listening socket and the
// acceptor thread that hands each client to the oldest instance still listening, or tells it busy
// when none listens. It ends with its last instance.
class Endpoint {
 public:
  Endpoint(UniqueFd lock, UniqueFd listen, std::filesystem::path socket_file, std::uint32_t max_instances)
      : lock_(std::move(lock)),
        listen_(std::move(listen)),
        socket_file_(std::move(socket_file)),
        max_instances_(std::max<std::uint32_t>(max_instances, 1)),
        stop_(::eventfd(0, EFD_CLOEXEC)) {
    acceptor_ = std::thread([this] {
      runtime::set_current_thread_name("pipe-acceptor");
      accept_loop();
    });
  }
  ~Endpoint() { end(); }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // A further instance; nullptr when the name has its maximum.
  std::shared_ptr<Slot> add_slot(std::string answer) {
    std::lock_guard guard(mutex_);
    if (slots_.size() >= max_instances_) return nullptr;
    slots_.push_back(std::make_shared<Slot>(std::move(answer)));
    return slots_.back();
  }
  // Closes one instance (its unclaimed connection with it); true when it was the last.
  bool remove_slot(const Slot* slot) {
    std::lock_guard guard(mutex_);
    std::erase_if(slots_, [&](const auto& s) { return s.get() == slot; });
    return slots_.empty();
  }

  // The connected server end and its peer, once a client has been handed to `slot`.
  std::optional<std::pair<UniqueFd, PipePeer>> take_connection(Slot& slot) {
    std::lock_guard guard(mutex_);
    if (!slot.connected.valid()) return std::nullopt;
    return std::make_pair(std::move(slot.connected), slot.peer);
  }

  // Ends the name: no more clients; the socket file goes before the lock, so that the next
  // creator finds the name free.
  void end() {
    if (!acceptor_.joinable()) return;
    const std::uint64_t one = 1;
    (void)::write(stop_.get(), &one, sizeof one);
    acceptor_.join();
    listen_ = UniqueFd();
    ::unlink(socket_file_.c_str());
    std::lock_guard guard(mutex_);
    slots_.clear();
    lock_ = UniqueFd();
  }

 private:
  // A client that connected and has not yet sent its whole open request.
  struct Opening {
    UniqueFd fd;
    std::chrono::steady_clock::time_point deadline;
    char hello[5] = {};
    std::size_t received = 0;
  };

  // Open requests are read side by side, each under its own deadline, so clients that connect
  // and send nothing (or part of a request) never hold up one that sends its request at once.
  void accept_loop() {
    std::vector<Opening> opening;
    std::vector<pollfd> fds;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      int timeout_ms = -1;
      for (const auto& o : opening) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(o.deadline - now).count();
        const int wait = static_cast<int>(std::clamp<std::int64_t>(left, 0, kOpenRequestLimit.count()));
        timeout_ms = timeout_ms < 0 ? wait : std::min(timeout_ms, wait);
      }
      fds.assign({{listen_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}});
      for (const auto& o : opening) fds.push_back({o.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      // Reads first: `opening` still matches fds[2...].
      for (std::size_t i = 0; i < opening.size(); ++i) {
        if (fds[i + 2].revents == 0) continue;
        auto& o = opening[i];
        const ssize_t n = ::recv(o.fd.get(), o.hello + o.received, sizeof o.hello - o.received, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          o.fd = UniqueFd();  // closed or failed before its request was complete
          continue;
        }
        o.received += static_cast<std::size_t>(n);
        if (o.received == sizeof o.hello) {
          answer(std::move(o.fd), o.hello);
          o.fd = UniqueFd();
        }
      }
      const auto after = std::chrono::steady_clock::now();
      for (auto& o : opening) {
        if (o.fd.valid() && after >= o.deadline) {
          log_timed_out(o);
          o.fd = UniqueFd();
        }
      }
      std::erase_if(opening, [](const Opening& o) { return !o.fd.valid(); });
      if (fds[0].revents != 0) {
        UniqueFd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) continue;
        if (opening.size() >= kMaxOpening) {
          // The oldest half-open client gives way, so a flood cannot fill the table for good.
          log_timed_out(opening.front());
          opening.erase(opening.begin());
        }
        opening.push_back(Opening{std::move(client), after + kOpenRequestLimit});
      }
    }
  }

  void log_timed_out(const Opening& o) {
    ucred cred{};
    socklen_t size = sizeof cred;
    const bool known = ::getsockopt(o.fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0;
    timeouts_log_.warn(kLogTarget, "pipe {}: client pid {} sent {} of 5 open-request bytes within {}ms; closed",
                       socket_file_.filename().string(), known ? std::to_string(cred.pid) : std::string("?"),
                       o.received, kOpenRequestLimit.count());
  }

  // Hands the client to the oldest listening instance, or tells it busy.
  void answer(UniqueFd client, const char (&hello)[5]) {
    if (std::memcmp(hello, kHello, sizeof kHello) != 0) return;
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return;
    // Back to blocking: the connected end is handed to the server as an ordinary socket, and the
    // answer is a few bytes into an empty socket buffer.
    const int flags = ::fcntl(client.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(client.get(), F_SETFL, flags & ~O_NONBLOCK);
    std::lock_guard guard(mutex_);
    auto listening = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s->taken; });
    if (listening == slots_.end()) {
      send_all(client.get(), std::string_view(&kBusy, 1));
      return;
    }
    Slot& slot = **listening;
    PipePeer peer;
    peer.pid = static_cast<std::uint32_t>(cred.pid);
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    peer.groups = supplementary_groups(peer.pid);
    peer.level = static_cast<ImpersonationLevel>(std::min<int>(hello[4], 3));
    if (!send_all(client.get(), slot.answer)) return;
    slot.taken = true;
    slot.peer = std::move(peer);
    slot.connected = std::move(client);
    const char byte = 1;
    (void)::write(slot.notify_write.get(), &byte, 1);
  }

  UniqueFd lock_;
  UniqueFd listen_;
  std::filesystem::path socket_file_;
  std::uint32_t max_instances_;
  UniqueFd stop_;
  std::thread acceptor_;
  std::mutex mutex_;
  log::LogRateLimiter timeouts_log_{5, log::LogRateLimiter::kDefaultWindow, "pipe open time-out"};
  std::vector<std::shared_ptr<Slot>> slots_;  // guarded by mutex_; in creation order
};

// The endpoints of this process by socket file: the instances of one name share one.
std::mutex g_endpoints_mutex;
std::map<std::string, std::weak_ptr<Endpoint>> g_endpoints;

// One instance: its endpoint and its slot there.
struct Instance {
  Instance(std::shared_ptr<Endpoint> e, std::shared_ptr<Slot> s) : endpoint(std::move(e)), slot(std::move(s)) {}
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  std::shared_ptr<Endpoint> endpoint;
  std::shared_ptr<Slot> slot;

  [[nodiscard]] int notify_fd() const { return slot->notify_read.get(); }
  std::optional<std::pair<UniqueFd, PipePeer>> take_connection() { return endpoint->take_connection(*slot); }
  // Under the registry's lock, so that no `create` joins an endpoint that its last instance is
  // ending.
  void end() {
    if (!endpoint) return;
    std::lock_guard guard(g_endpoints_mutex);
    if (endpoint->remove_slot(slot.get())) endpoint->end();
    slot.reset();
    endpoint.reset();
  }
  ~Instance() { end(); }
};

class HostPipeServer final : public PipeServer {
 public:
  HostPipeServer(const asio::any_io_executor& executor, std::string path, std::string name,
                 std::unique_ptr<Instance> instance, FaultTable faults)
      : path_(std::move(path)),
        name_(std::move(name)),
        instance_(std::move(instance)),
        faults_(std::move(faults)),
        notify_(executor, ::dup(instance_->notify_fd())),
        executor_(executor) {}
  ~HostPipeServer() override { close(); }

  asio::awaitable<WinResult<void>> wait_for_client() override {
    if (auto fault = faults_.take("pipe", "connect", name_)) co_return std::unexpected(*fault);
    if (end_.socket) co_return WinResult<void>{};
    if (!instance_) co_return fail(win::kInvalidHandle);
    while (true) {
      if (auto connection = instance_->take_connection()) {
        peer_ = std::move(connection->second);
        end_.emplace(executor_, connection->first.release());
        co_return WinResult<void>{};
      }
      std::error_code ec;
      co_await notify_.async_wait(asio::posix::descriptor_base::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return std::unexpected(from_asio(ec));
      char drain[16];
      while (::read(notify_.native_handle(), drain, sizeof drain) > 0) {}
    }
  }

  WinResult<std::uint32_t> client_process_id() const override {
    if (!end_.socket) return fail(win::kPipeNotConnected);
    return peer_.pid;
  }
  const std::string& path() const override { return path_; }

  asio::awaitable<WinResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    if (!end_.socket && instance_) co_return fail(win::kPipeListening);
    co_return co_await socket_read(end_, buffer);
  }
  asio::awaitable<WinResult<void>> write_all(std::span<const std::uint8_t> bytes) override {
    if (!end_.socket && instance_) co_return fail(win::kPipeListening);
    co_return co_await socket_write(end_, bytes);
  }
  asio::awaitable<WinResult<void>> write_gathered(std::span<const std::uint8_t> head,
                                                  std::span<const std::uint8_t> body) override {
    if (!end_.socket && instance_) co_return fail(win::kPipeListening);
    co_return co_await socket_write(end_, head, body);
  }
  void cancel() override {
    std::error_code ec;
    notify_.cancel(ec);
    if (end_.socket) end_.socket->cancel(ec);
  }
  void close() override {
    std::error_code ec;
    notify_.close(ec);
    if (end_.socket) end_.socket->close(ec);
    if (instance_) instance_->end();
    instance_.reset();
  }

  [[nodiscard]] WinResult<PipePeer> peer() const {
    if (!end_.socket) return fail(win::kPipeNotConnected);
    return peer_;
  }

  [[nodiscard]] WinResult<std::size_t> unread_bytes() {
    if (!end_.socket) return fail(win::kPipeNotConnected);
    int queued = 0;
    if (::ioctl(end_.socket->native_handle(), FIONREAD, &queued) != 0) return fail(win_error_from_errno(errno).code);
    return static_cast<std::size_t>(queued) + (end_.ahead_end - end_.ahead_begin);
  }

 private:
  std::string path_;
  std::string name_;
  std::unique_ptr<Instance> instance_;
  FaultTable faults_;
  asio::posix::stream_descriptor notify_;
  asio::any_io_executor executor_;
  SocketEnd end_;
  PipePeer peer_;
};

class HostPipeClient final : public PipeClient {
 public:
  HostPipeClient(const asio::any_io_executor& executor, UniqueFd fd, std::string name, std::string owner,
                 std::string sddl, std::uint32_t server_pid, FaultTable faults)
      : name_(std::move(name)),
        owner_(std::move(owner)),
        sddl_(std::move(sddl)),
        server_pid_(server_pid),
        faults_(std::move(faults)) {
    end_.emplace(executor, fd.release());
    end_.awaits_replies = true;
  }
  ~HostPipeClient() override { close(); }

  WinResult<std::string> owner_sid() const override {
    if (auto fault = faults_.take("pipe", "read_owner", name_)) return std::unexpected(*fault);
    return owner_;
  }
  WinResult<std::uint32_t> server_process_id() const override { return server_pid_; }
  WinResult<std::string> security_descriptor() const override {
    if (auto fault = faults_.take("pipe", "read_owner", name_)) return std::unexpected(*fault);
    return sddl_;
  }
  asio::awaitable<WinResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    co_return co_await socket_read(end_, buffer);
  }
  asio::awaitable<WinResult<void>> write_all(std::span<const std::uint8_t> bytes) override {
    co_return co_await socket_write(end_, bytes);
  }
  asio::awaitable<WinResult<void>> write_gathered(std::span<const std::uint8_t> head,
                                                  std::span<const std::uint8_t> body) override {
    co_return co_await socket_write(end_, head, body);
  }
  void cancel() override {
    std::error_code ec;
    if (end_.socket) end_.socket->cancel(ec);
  }
  void close() override {
    std::error_code ec;
    if (end_.socket) end_.socket->close(ec);
  }

 private:
  std::string name_;
  std::string owner_;
  std::string sddl_;
  std::uint32_t server_pid_;
  FaultTable faults_;
  SocketEnd end_;
};

}  // namespace

HostNamedPipes::HostNamedPipes(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

WinResult<std::unique_ptr<PipeServer>> HostNamedPipes::create(const asio::any_io_executor& executor,
                                                              std::string_view path, const PipeCreateOptions& options) {
  auto name = pipe_name(path);
  if (!name) return fail(win::kInvalidName);
  if (auto fault = faults_.take("pipe", "create", *name)) return std::unexpected(*fault);
  const auto folder = root_ / "pipes";
  if (::mkdir(folder.c_str(), 01777) == 0) ::chmod(folder.c_str(), 01777);
  const auto socket_file = folder / *name;
  // The owner is not part of the answer: a client takes it from the kernel (SO_PEERCRED), so a
  // process squatting on the name cannot claim another account.
  std::string answer(1, kTaken);
  append_text(answer, options.sddl);

  std::lock_guard guard(g_endpoints_mutex);
  if (auto it = g_endpoints.find(socket_file.string()); it != g_endpoints.end()) {
    if (auto endpoint = it->second.lock()) {
      // A further instance of a name this process serves.
      if (options.first_instance) return fail(win::kAccessDenied);
      auto slot = endpoint->add_slot(std::move(answer));
      if (!slot) return fail(win::kPipeBusy);
      auto instance = std::make_unique<Instance>(std::move(endpoint), std::move(slot));
      return std::make_unique<HostPipeServer>(executor, std::string(path), *name, std::move(instance), faults_);
    }
    g_endpoints.erase(it);
  }
  remove_ended_instances(folder);
  const auto lock_file = folder / (*name + ".instance");
  UniqueFd lock;
  do {
    lock = UniqueFd(::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!lock.valid()) return std::unexpected(win_error_for_path(errno, lock_file));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      // Another process serves the name: the first-instance flag refuses, and without it this
      // machine shares no name between processes.
      return fail(options.first_instance ? win::kAccessDenied : win::kPipeBusy);
    }
  } while (!same_file(lock.get(), lock_file));  // removed as ended by another creator meanwhile
  ::unlink(socket_file.c_str());                // left by a process that ended without closing its instance
  UniqueFd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listen.valid()) return std::unexpected(win_error_from_errno(errno));
  UniqueFd holder;
  auto address = unix_socket_address(socket_file, holder);
  if (!address) return fail(win::kFilenameExcedRange);
  if (::bind(listen.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(win_error_from_errno(errno));
  ::chmod(socket_file.c_str(), 0666);  // who may open is the security descriptor's business
  if (::listen(listen.get(), 64) != 0) return std::unexpected(win_error_from_errno(errno));
  auto endpoint = std::make_shared<Endpoint>(std::move(lock), std::move(listen), socket_file, options.max_instances);
  auto slot = endpoint->add_slot(std::move(answer));
  g_endpoints[socket_file.string()] = endpoint;
  auto instance = std::make_unique<Instance>(std::move(endpoint), std::move(slot));
  return std::make_unique<HostPipeServer>(executor, std::string(path), *name, std::move(instance), faults_);
}

WinResult<std::unique_ptr<PipeClient>> HostNamedPipes::open(const asio::any_io_executor& executor,
                                                            std::string_view path, const PipeOpenOptions& options) {
  auto name = pipe_name(path);
  if (!name) return fail(win::kInvalidName);
  if (auto fault = faults_.take("pipe", "open", *name)) return std::unexpected(*fault);
  const auto socket_file = root_ / "pipes" / *name;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(win_error_from_errno(errno));
  UniqueFd holder;
  auto address = unix_socket_address(socket_file, holder);
  if (!address) return fail(win::kFileNotFound);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    if (errno == EAGAIN) return fail(win::kPipeBusy);
    if (errno == EACCES || errno == EPERM) return fail(win::kAccessDenied);
    return fail(win::kFileNotFound);  // ENOENT, ECONNREFUSED: no instance
  }
  char hello[5];
  std::memcpy(hello, kHello, sizeof kHello);
  hello[4] = static_cast<char>(options.impersonation_level);
  if (!send_all(fd.get(), std::string_view(hello, sizeof hello))) return fail(win::kFileNotFound);
  char answer = 0;
  if (!wait_readable(fd.get(), kAnswerTimeoutMs)) return fail(win::kPipeBusy);
  if (!read_exact(fd.get(), &answer, 1, kAnswerTimeoutMs)) return fail(win::kFileNotFound);  // instance ended
  if (answer == kBusy) return fail(win::kPipeBusy);
  if (answer != kTaken) return fail(win::kBadPipe);
  auto sddl = read_text(fd.get());
  if (!sddl) return fail(win::kBadPipe);
  // The owner is the account that created the listening end, as the kernel recorded it.
  ucred server{};
  socklen_t size = sizeof server;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &server, &size) != 0)
    return std::unexpected(win_error_from_errno(errno));
  std::string owner = Accounts(root_).sid_for_uid(server.uid);
  return std::make_unique<HostPipeClient>(executor, std::move(fd), *name, std::move(owner), std::move(*sddl),
                                          static_cast<std::uint32_t>(server.pid), faults_);
}

WinResult<PipePeer> pipe_peer(const PipeServer& server) {
  const auto* host = dynamic_cast<const HostPipeServer*>(&server);
  if (host == nullptr) return fail(win::kInvalidHandle);
  return host->peer();
}

WinResult<std::size_t> pipe_unread_bytes(PipeServer& server) {
  auto* host = dynamic_cast<HostPipeServer*>(&server);
  if (host == nullptr) return fail(win::kInvalidHandle);
  return host->unread_bytes();
}

std::unique_ptr<NamedPipes> make_named_pipes(const std::filesystem::path& root) {
  return std::make_unique<HostNamedPipes>(root);
}

}  // namespace vexa::platform::host
