// The latency probe's network on the platform layer's sockets, with the failure texts the probe
// prints: "{message} (os error {code})" for a TCP connect, the set-up lines of the raw socket, and
// the bare sockets error numbers of sendto and recvfrom.
#include <utility>

#include <fmt/format.h>

#include "latency_probe/probe_net.h"
#include "libs/platform/processes.h"
#include "libs/platform/sockets.h"

namespace vexa::latency_probe {
namespace {

int error_number(const platform::SocketError& error) { return static_cast<int>(error.code); }

class PlatformTcpConnection final : public TcpConnection {
 public:
  explicit PlatformTcpConnection(std::unique_ptr<platform::TcpConnection> connection)
      : connection_(std::move(connection)) {}

 private:
  std::unique_ptr<platform::TcpConnection> connection_;
};

class PlatformIcmpSocket final : public IcmpSocket {
 public:
  PlatformIcmpSocket(std::unique_ptr<platform::IcmpEchoSocket> socket, IpAddress destination)
      : socket_(std::move(socket)), destination_(destination) {}

  std::expected<void, int> send(std::span<const std::uint8_t> datagram) override {
    auto sent = socket_->send_to(datagram, destination_);
    if (!sent) return std::unexpected(error_number(sent.error()));
    return {};
  }

  std::expected<std::size_t, int> receive(std::span<std::uint8_t> buffer) override {
    auto received = socket_->receive_from(buffer);
    if (!received) return std::unexpected(error_number(received.error()));
    return received->bytes;
  }

 private:
  std::unique_ptr<platform::IcmpEchoSocket> socket_;
  IpAddress destination_;
};

std::string icmp_setup_failure_line(const platform::IcmpSocketError& failure, bool ipv6) {
  using Step = platform::IcmpSocketError::Step;
  if (failure.step == Step::Create) {
    return fmt::format("failed to create raw socket: {} (0x{:08X})", failure.error.message, failure.error.code);
  }
  if (failure.step == Step::ReceiveFilter) {
    return fmt::format("setsockopt {} failed: WSA error {}", ipv6 ? "ICMP6_FILTER" : "ICMP_FILTER",
                       error_number(failure.error));
  }
  return fmt::format("setsockopt SO_RCVTIMEO failed: WSA error {}", error_number(failure.error));
}

class PlatformProbeNet final : public ProbeNet {
 public:
  PlatformProbeNet(std::shared_ptr<platform::Sockets> sockets, std::shared_ptr<platform::Processes> processes)
      : sockets_(std::move(sockets)), processes_(std::move(processes)) {}

  std::expected<std::unique_ptr<TcpConnection>, std::string> tcp_connect(const IpAddress& target, std::uint16_t port,
                                                                         std::uint64_t timeout_ms) override {
    auto connected = sockets_->tcp_connect(target, port, timeout_ms);
    if (!connected) {
      const auto& failure = connected.error();
      if (failure.kind == platform::TcpConnectError::Kind::TimedOut) {
        return std::unexpected(std::string("connection timed out"));
      }
      return std::unexpected(fmt::format("{} (os error {})", failure.error.message, error_number(failure.error)));
    }
    return std::make_unique<PlatformTcpConnection>(std::move(*connected));
  }

  std::expected<std::unique_ptr<IcmpSocket>, std::string> open_icmp(const IpAddress& target,
                                                                    std::uint32_t receive_timeout_ms) override {
    auto opened = sockets_->open_icmp_echo(platform::address_family(target), receive_timeout_ms);
    if (!opened) return std::unexpected(icmp_setup_failure_line(opened.error(), is_ipv6(target)));
    return std::make_unique<PlatformIcmpSocket>(std::move(*opened), target);
  }

  std::uint32_t process_id() override { return processes_->current_process_id(); }

 private:
  std::shared_ptr<platform::Sockets> sockets_;
  std::shared_ptr<platform::Processes> processes_;
};

}  // namespace

std::unique_ptr<ProbeNet> make_platform_probe_net(std::shared_ptr<platform::Sockets> sockets,
                                                  std::shared_ptr<platform::Processes> processes) {
  return std::make_unique<PlatformProbeNet>(std::move(sockets), std::move(processes));
}

}  // namespace vexa::latency_probe
