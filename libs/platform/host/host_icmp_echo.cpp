#include "libs/platform/host/host_icmp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path icmp_file(const std::filesystem::path& root) { return root / "network" / "icmp.json"; }

std::mutex& icmp_mutex() {
  static std::mutex m;
  return m;
}

nlohmann::json read_script(const std::filesystem::path& root) {
  std::ifstream in(icmp_file(root));
  if (!in) return nlohmann::json::object();
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

bool is_loopback(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return (*v4)[0] == 127;
  const auto& v6 = std::get<Ipv6Address>(address);
  for (std::size_t i = 0; i < 15; ++i)
    if (v6[i] != 0) return false;
  return v6[15] == 1;
}

IcmpEchoReply reply_of(IcmpEchoStatus status) {
  switch (status) {
    case IcmpEchoStatus::Success: return {status, kIpSuccess, {}};
    case IcmpEchoStatus::TimedOut: return {status, kIpReqTimedOut, {}};
    case IcmpEchoStatus::Unreachable: return {status, kIpDestHostUnreachable, {}};
    case IcmpEchoStatus::OtherError: break;
  }
  return {IcmpEchoStatus::OtherError, kIpGeneralFailure, {}};
}

// One scripted echo: a reply, or the echo call's own failure.
WinResult<IcmpEchoReply> scripted_echo(const nlohmann::json& step) {
  if (step.is_number_unsigned() || step.is_number_integer()) {
    const auto ms = step.get<std::int64_t>();
    return IcmpEchoReply{IcmpEchoStatus::Success, kIpSuccess, std::chrono::milliseconds(ms < 0 ? 0 : ms)};
  }
  const std::string text = step.is_string() ? step.get<std::string>() : std::string("error");
  if (text == "timed_out") return reply_of(IcmpEchoStatus::TimedOut);
  if (text == "unreachable") return reply_of(IcmpEchoStatus::Unreachable);
  if (text == "echo_failure") return std::unexpected(WinError{win::kGenFailure});
  return reply_of(IcmpEchoStatus::OtherError);
}

class ScriptedRequester final : public IcmpEchoRequester {
 public:
  ScriptedRequester(nlohmann::json script, FaultTable faults, std::string address)
      : script_(std::move(script)), faults_(std::move(faults)), address_(std::move(address)) {}

  WinResult<IcmpEchoReply> send_echo(std::span<const std::uint8_t>) override {
    if (auto fault = faults_.take("icmp", "echo", address_)) return std::unexpected(*fault);
    if (!script_.is_array()) return scripted_echo(script_);
    if (script_.empty()) return reply_of(IcmpEchoStatus::TimedOut);
    const std::size_t at = std::min(next_++, script_.size() - 1);
    return scripted_echo(script_[at]);
  }

 private:
  nlohmann::json script_;
  FaultTable faults_;
  std::string address_;
  std::size_t next_ = 0;
};

// An unscripted address other than loopback: nothing is sent, so nothing answers.
class SilentRequester final : public IcmpEchoRequester {
 public:
  WinResult<IcmpEchoReply> send_echo(std::span<const std::uint8_t>) override {
    return reply_of(IcmpEchoStatus::TimedOut);
  }
};

// A real echo to a loopback address: through the kernel's unprivileged ICMP datagram socket (the
// kernel fills in the identifier and keeps other sockets' replies apart), else through a raw
// socket (root), which sees every ICMP packet, so replies are matched by identifier and sequence.
class LoopbackRequester final : public IcmpEchoRequester {
 public:
  LoopbackRequester(int fd, bool raw, IpAddress target, std::chrono::milliseconds limit)
      : fd_(fd), raw_(raw), target_(target), limit_(limit) {
    identifier_ = static_cast<std::uint16_t>(::getpid() ^ reinterpret_cast<std::uintptr_t>(this));
  }
  ~LoopbackRequester() override { ::close(fd_); }

  WinResult<IcmpEchoReply> send_echo(std::span<const std::uint8_t> payload) override {
    const bool v4 = std::holds_alternative<Ipv4Address>(target_);
    std::vector<std::uint8_t> packet(8 + payload.size(), 0);
    packet[0] = v4 ? ICMP_ECHO : 128;
    const std::uint16_t id = htons(identifier_);
    const std::uint16_t seq = htons(++sequence_);
    std::memcpy(&packet[4], &id, 2);
    std::memcpy(&packet[6], &seq, 2);
    if (!payload.empty()) std::memcpy(&packet[8], payload.data(), payload.size());
    if (v4 && raw_) {  // the kernel sums ICMPv6 itself, ICMPv4 only on datagram sockets
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i + 1 < packet.size(); i += 2) sum += (packet[i] << 8) | packet[i + 1];
      if (packet.size() % 2 != 0) sum += packet.back() << 8;
      while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
      const std::uint16_t checksum = htons(static_cast<std::uint16_t>(~sum));
      std::memcpy(&packet[2], &checksum, 2);
    }
    sockaddr_storage to{};
    socklen_t to_len = 0;
    if (v4) {
      auto* a = reinterpret_cast<sockaddr_in*>(&to);
      a->sin_family = AF_INET;
      std::memcpy(&a->sin_addr, std::get<Ipv4Address>(target_).data(), 4);
      to_len = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&to);
      a->sin6_family = AF_INET6;
      std::memcpy(&a->sin6_addr, std::get<Ipv6Address>(target_).data(), 16);
      to_len = sizeof(sockaddr_in6);
    }
    const auto sent_at = Clock::now();
    if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), to_len) < 0)
      return reply_of(IcmpEchoStatus::OtherError);
    const auto deadline = sent_at + limit_;
    std::vector<std::uint8_t> buffer(packet.size() + 128);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return reply_of(IcmpEchoStatus::TimedOut);
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready == 0) return reply_of(IcmpEchoStatus::TimedOut);
      if (ready < 0) return reply_of(IcmpEchoStatus::OtherError);
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 8) continue;
      std::size_t at = 0;
      if (v4 && raw_) at = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;  // raw IPv4 comes with its header
      if (static_cast<std::size_t>(n) < at + 8) continue;
      const std::uint8_t reply_type = v4 ? ICMP_ECHOREPLY : 129;
      if (buffer[at] != reply_type || std::memcmp(&buffer[at + 6], &seq, 2) != 0) continue;
      if (raw_ && std::memcmp(&buffer[at + 4], &id, 2) != 0) continue;
      return IcmpEchoReply{IcmpEchoStatus::Success, kIpSuccess,
                           std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent_at)};
    }
  }

 private:
  int fd_;
  bool raw_;
  IpAddress target_;
  std::chrono::milliseconds limit_;
  std::uint16_t identifier_ = 0;
  std::uint16_t sequence_ = 0;
};

class HostIcmpEcho final : public IcmpEcho {
 public:
  explicit HostIcmpEcho(std::filesystem::path root) : root_(root), faults_(std::move(root)) {}

  WinResult<std::unique_ptr<IcmpEchoRequester>> open(const IpAddress& target, std::uint8_t ttl,
                                                     std::chrono::milliseconds time_limit) override {
    const std::string text = ip_address_text(target);
    if (auto fault = faults_.take("icmp", "open", text)) return std::unexpected(*fault);
    std::optional<nlohmann::json> script;
    {
      std::lock_guard lock(icmp_mutex());
      const auto all = read_script(root_);
      if (auto it = all.find(text); it != all.end()) script = *it;
    }
    if (script) {
      if (script->is_string() && script->get<std::string>() == "requester_failure")
        return std::unexpected(WinError{win::kGenFailure});
      return std::make_unique<ScriptedRequester>(std::move(*script), faults_, text);
    }
    if (!is_loopback(target)) return std::make_unique<SilentRequester>();
    const bool v4 = std::holds_alternative<Ipv4Address>(target);
    const int family = v4 ? AF_INET : AF_INET6;
    const int protocol = v4 ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    bool raw = false;
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
      fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
      raw = true;
    }
    if (fd < 0) return std::unexpected(WinError{win::kGenFailure});
    const int hops = ttl;
    if (v4)
      (void)::setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof(hops));
    else
      (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof(hops));
    return std::make_unique<LoopbackRequester>(fd, raw, target, time_limit);
  }

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<IcmpEcho> make_host_icmp_echo(const std::filesystem::path& root) {
  return std::make_shared<HostIcmpEcho>(root);
}

WinResult<void> sim_set_icmp_answer(const std::filesystem::path& root, const std::string& address,
                                    const nlohmann::json& answer) {
  std::lock_guard lock(icmp_mutex());
  auto all = read_script(root);
  all[address] = answer;
  std::error_code ec;
  std::filesystem::create_directories(icmp_file(root).parent_path(), ec);
  const auto tmp = icmp_file(root).string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!(out << all.dump(2))) return std::unexpected(WinError{win::kGenFailure});
  }
  std::filesystem::rename(tmp, icmp_file(root), ec);
  if (ec) return std::unexpected(WinError{win::kGenFailure});
  return {};
}

}  // namespace vexa::platform::host
