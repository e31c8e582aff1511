#include "libs/platform/host/scm_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "libs/platform/service_control.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::host::scm";
constexpr auto kPeerReadTimeout = std::chrono::milliseconds(5000);

// A socket address for `path`. sun_path holds 108 bytes; a longer path is reached through the
// folder's descriptor (/proc/self/fd/<n>/<name>), which `dir` keeps open until bind/connect.
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  UniqueFd dir;
};

bool make_address(const std::filesystem::path& path, SocketAddress& out) {
  out.addr.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof(out.addr.sun_path)) {
    out.dir = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out.dir.get() < 0) return false;
    text = "/proc/self/fd/" + std::to_string(out.dir.get()) + "/" + path.filename().string();
    if (text.size() >= sizeof(out.addr.sun_path)) return false;
  }
  std::memcpy(out.addr.sun_path, text.c_str(), text.size() + 1);
  out.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
  return true;
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly `size` bytes unless the deadline passes or the peer closes.
bool read_exact(int fd, std::uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const auto n = ::recv(fd, data + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const auto n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

WinResult<std::uint32_t> send_control(const std::filesystem::path& endpoint, const ControlRequest& request,
                                      std::chrono::milliseconds timeout) {
  if (request.event_data.size() > kMaxControlEventData) return std::unexpected(WinError{win::kInvalidParameter});
  SocketAddress address;
  if (endpoint.empty() || !make_address(endpoint, address)) return std::unexpected(WinError{win::kBrokenPipe});
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::unexpected(WinError{win::kNotEnoughMemory});
  int rc;
  do {
    rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(WinError{win::kBrokenPipe});

  std::vector<std::uint8_t> frame(12 + request.event_data.size());
  put_u32(frame.data(), request.control);
  put_u32(frame.data() + 4, request.event_type);
  put_u32(frame.data() + 8, static_cast<std::uint32_t>(request.event_data.size()));
  std::copy(request.event_data.begin(), request.event_data.end(), frame.begin() + 12);
  if (!write_all(sock.get(), frame.data(), frame.size())) return std::unexpected(WinError{win::kBrokenPipe});
  std::uint8_t answer[4];
  if (!read_exact(sock.get(), answer, sizeof answer, std::chrono::steady_clock::now() + timeout))
    return std::unexpected(WinError{win::kServiceRequestTimeout});
  return get_u32(answer);
}

WinResult<ControlListener> ControlListener::listen(const std::filesystem::path& endpoint) {
  std::error_code ec;
  std::filesystem::create_directories(endpoint.parent_path(), ec);
  std::filesystem::remove(endpoint, ec);
  SocketAddress address;
  if (!make_address(endpoint, address)) return std::unexpected(WinError{win::kPathNotFound});
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (sock.get() < 0 || wake.get() < 0) return std::unexpected(WinError{win::kNotEnoughMemory});
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len) < 0 ||
      ::listen(sock.get(), 16) < 0) {
    log::error(kLogTarget, "cannot listen on {}: {}", endpoint.string(), std::strerror(errno));
    return std::unexpected(WinError{errno == EACCES ? win::kAccessDenied : win::kPathNotFound});
  }
  ::chmod(endpoint.c_str(), 0600);
  return ControlListener(endpoint, std::move(sock), std::move(wake));
}

ControlListener::~ControlListener() {
  if (socket_.get() >= 0) {
    std::error_code ec;
    std::filesystem::remove(endpoint_, ec);
  }
}

void ControlListener::stop() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void ControlListener::serve(const std::function<std::uint32_t(const ControlRequest&)>& handler) {
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) continue;
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) < 0 ||
        (cred.uid != ::getuid() && cred.uid != 0)) {
      log::warn(kLogTarget, "refused a control from uid {}", cred.uid);
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPeerReadTimeout;
    std::uint8_t header[12];
    if (!read_exact(peer.get(), header, sizeof header, deadline)) continue;
    ControlRequest request{get_u32(header), get_u32(header + 4), {}};
    const auto size = get_u32(header + 8);
    if (size > kMaxControlEventData) continue;
    request.event_data.resize(size);
    if (!read_exact(peer.get(), request.event_data.data(), size, deadline)) continue;
    const std::uint32_t result = handler(request);
    std::uint8_t answer[4];
    put_u32(answer, result);
    (void)write_all(peer.get(), answer, sizeof answer);
  }
}

}  // namespace vexa::platform::host
