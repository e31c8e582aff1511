#include "libs/platform/host/tcp_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

const std::uint32_t kSelf = static_cast<std::uint32_t>(::getpid());

WinResult<std::vector<TcpRow>> read_table(TcpTable& table, AddressFamily family) {
  auto size = table.required_size(family);
  if (!size) return std::unexpected(size.error());
  return table.read(family, *size);
}

// A TCP socket bound to 127.0.0.1 (or ::1), port chosen by the system.
UniqueFd bound_socket(int domain, std::uint16_t& port) {
  UniqueFd fd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (domain == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return UniqueFd();
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return UniqueFd();
  port = ntohs(domain == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

const TcpRow* find_row(const std::vector<TcpRow>& rows, std::uint16_t local_port, TcpState state) {
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const TcpRow& r) { return r.local_port == local_port && r.state == state; });
  return it == rows.end() ? nullptr : &*it;
}

class HostTcpTableTest : public ::testing::Test {
 protected:
  testing::TempRoot root_{false};
  HostTcpTable table_{root_.path()};
};

TEST_F(HostTcpTableTest, FindsOwnListeningAndConnectedIpv4SocketsWithThisProcessAsOwner) {
  std::uint16_t server_port = 0;
  UniqueFd server = bound_socket(AF_INET, server_port);
  ASSERT_TRUE(server.valid());
  ASSERT_EQ(::listen(server.get(), 4), 0);

  std::uint16_t client_port = 0;
  UniqueFd client = bound_socket(AF_INET, client_port);
  ASSERT_TRUE(client.valid());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server_port);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  UniqueFd accepted(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.valid());

  auto rows = read_table(table_, AddressFamily::Inet);
  ASSERT_TRUE(rows) << rows.error().code;

  const TcpRow* listening = find_row(*rows, server_port, TcpState::Listen);
  ASSERT_NE(listening, nullptr);
  EXPECT_EQ(listening->local_address, IpAddress(Ipv4Address{127, 0, 0, 1}));
  EXPECT_EQ(listening->remote_address, IpAddress(Ipv4Address{0, 0, 0, 0}));
  EXPECT_EQ(listening->remote_port, 0);
  EXPECT_EQ(listening->owning_pid, kSelf);

  const TcpRow* outgoing = find_row(*rows, client_port, TcpState::Established);
  ASSERT_NE(outgoing, nullptr);
  EXPECT_EQ(outgoing->remote_address, IpAddress(Ipv4Address{127, 0, 0, 1}));
  EXPECT_EQ(outgoing->remote_port, server_port);
  EXPECT_EQ(outgoing->owning_pid, kSelf);

  const TcpRow* incoming = find_row(*rows, server_port, TcpState::Established);
  ASSERT_NE(incoming, nullptr);
  EXPECT_EQ(incoming->remote_port, client_port);
  EXPECT_EQ(incoming->owning_pid, kSelf);
}

TEST_F(HostTcpTableTest, FindsOwnListeningIpv6Socket) {
  std::uint16_t port = 0;
  UniqueFd server = bound_socket(AF_INET6, port);
  if (!server.valid()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_EQ(::listen(server.get(), 1), 0);

  auto rows = read_table(table_, AddressFamily::Inet6);
  ASSERT_TRUE(rows) << rows.error().code;
  const TcpRow* listening = find_row(*rows, port, TcpState::Listen);
  ASSERT_NE(listening, nullptr);
  Ipv6Address loopback{};
  loopback[15] = 1;
  EXPECT_EQ(listening->local_address, IpAddress(loopback));
  EXPECT_EQ(ip_address_text(listening->local_address), "::1");
  EXPECT_EQ(listening->owning_pid, kSelf);
  // The IPv4 table never lists an IPv6 socket.
  auto v4 = read_table(table_, AddressFamily::Inet);
  ASSERT_TRUE(v4);
  EXPECT_EQ(find_row(*v4, port, TcpState::Listen), nullptr);
}

TEST_F(HostTcpTableTest, ClosedSocketLeavesTheTable) {
  std::uint16_t port = 0;
  UniqueFd server = bound_socket(AF_INET, port);
  ASSERT_TRUE(server.valid());
  ASSERT_EQ(::listen(server.get(), 1), 0);
  ASSERT_NE(find_row(*read_table(table_, AddressFamily::Inet), port, TcpState::Listen), nullptr);
  server = UniqueFd();
  EXPECT_EQ(find_row(*read_table(table_, AddressFamily::Inet), port, TcpState::Listen), nullptr);
}

TEST(ProcNetTcp, ParsesIpv4RowsWithStatesAddressesPortsAndInodes) {
  // Addresses are the network-order words as this (little-endian) machine prints them.
  const std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:0CEA 00000000:0000 0A 00000000:00000000 00:00000000 00000000   116        0 23571 1 0 100 0 0 10 "
      "0\n"
      "   1: 0F02000A:C350 0771CBCB:22B9 01 00000000:00000000 02:000A7D8B 00000000  1000        0 98765 2 0 20 4 30 10 "
      "-1\n"
      "   2: garbage\n"
      "   3: 0100007F:0050 0100007F:D431 06 00000000:00000000 03:00001146 00000000     0        0 0 3 0\n"
      "   4: 0100007F:0050 0100007F:D431 63 00000000:00000000 03:00001146 00000000     0        0 0 3 0\n";
  const auto rows = parse_proc_net_tcp(text, AddressFamily::Inet);
  ASSERT_EQ(rows.size(), 3u);

  EXPECT_EQ(rows[0].row.state, TcpState::Listen);
  EXPECT_EQ(ip_address_text(rows[0].row.local_address), "127.0.0.1");
  EXPECT_EQ(rows[0].row.local_port, 3306);
  EXPECT_EQ(ip_address_text(rows[0].row.remote_address), "0.0.0.0");
  EXPECT_EQ(rows[0].inode, 23571u);

  EXPECT_EQ(rows[1].row.state, TcpState::Established);
  EXPECT_EQ(ip_address_text(rows[1].row.local_address), "10.0.2.15");
  EXPECT_EQ(rows[1].row.local_port, 50000);
  EXPECT_EQ(ip_address_text(rows[1].row.remote_address), "203.203.113.7");
  EXPECT_EQ(rows[1].row.remote_port, 8889);
  EXPECT_EQ(rows[1].inode, 98765u);

  EXPECT_EQ(rows[2].row.state, TcpState::TimeWait);
  EXPECT_EQ(rows[2].inode, 0u);
}

TEST(ProcNetTcp, ParsesIpv6Rows) {
  const std::string text =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 4242 1 0 100 0 0 10 0\n"
      "   1: B80D0120000000000000000001000000:C350 0000000000000000FFFF00000700A8C0:22B9 01 00000000:00000000 "
      "00:00000000 00000000  1000        0 4343 1 0 100 0 0 10 0\n";
  const auto rows = parse_proc_net_tcp(text, AddressFamily::Inet6);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(ip_address_text(rows[0].row.local_address), "::1");
  EXPECT_EQ(rows[0].row.local_port, 8080);
  EXPECT_EQ(rows[0].row.state, TcpState::Listen);
  EXPECT_EQ(ip_address_text(rows[1].row.local_address), "2001:db8::1");
  EXPECT_EQ(ip_address_text(rows[1].row.remote_address), "::ffff:192.168.0.7");
  EXPECT_EQ(rows[1].row.remote_port, 8889);
  EXPECT_EQ(rows[1].inode, 4343u);
}

TEST(IpAddressText, WritesTheStandardForms) {
  struct Case {
    IpAddress address;
    std::string_view want;
  };
  const auto v6 = [](std::initializer_list<std::uint16_t> groups) {
    Ipv6Address bytes{};
    std::size_t i = 0;
    for (const auto g : groups) {
      bytes[i++] = static_cast<std::uint8_t>(g >> 8);
      bytes[i++] = static_cast<std::uint8_t>(g & 0xff);
    }
    return IpAddress(bytes);
  };
  const Case cases[] = {
      {Ipv4Address{203, 0, 113, 7}, "203.0.113.7"},
      {Ipv4Address{0, 0, 0, 0}, "0.0.0.0"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), "2001:db8:0:1::1"},        // a single zero group stays
      {v6({0x2001, 0, 0, 1, 0, 0, 1, 1}), "2001::1:0:0:1:1"},            // first of equal runs
      {v6({0xfe80, 0, 0, 0, 0xabc, 0xDEF, 0, 0}), "fe80::abc:def:0:0"},  // lower case
      {v6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ip_address_text(c.address), c.want);
}

// A /proc stand-in whose net/tcp the test rewrites.
class FakeProcTcpTableTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() / "proc" / "net"); }
  void write_rows(int count) {
    std::ofstream out(root_.path() / "proc" / "net" / "tcp");
    out << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    for (int i = 0; i < count; ++i)
      out << "   " << i << ": 0100007F:0CEA 0100007F:22B9 01 00000000:00000000 00:00000000 00000000     0        0 "
          << 100 + i << " 1 0\n";
  }
  testing::TempRoot root_{false};
  HostTcpTable table_{root_.path(), root_.path() / "proc"};
};

// A busy machine opens connections between the two calls: the read answers the table the size
// query counted, whole, never 122 for a buffer sized by that query; a later read sees the new rows.
TEST_F(FakeProcTcpTableTest, TableThatGrewAfterTheSizeQueryIsReadAsItWasCounted) {
  write_rows(1);
  auto size = table_.required_size(AddressFamily::Inet);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 4u + 24u);
  write_rows(3);
  auto counted = table_.read(AddressFamily::Inet, *size);
  ASSERT_TRUE(counted) << counted.error().code;
  ASSERT_EQ(counted->size(), 1u);
  EXPECT_EQ((*counted)[0].owning_pid, 0u);  // no process of the stand-in holds inode 100

  // Without a size query of its own, a buffer too small for the table of the moment is refused.
  EXPECT_EQ(table_.read(AddressFamily::Inet, *size).error().code, win::kInsufficientBuffer);
  auto grown = platform::read_tcp_table(table_, AddressFamily::Inet);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->size(), 3u);
}

// A reset names one connection of the kernel's table or of the simulated rows; it leaves the
// table, a second reset of it finds nothing, and only a DeleteTcb of an IPv4 row is accepted.
TEST_F(FakeProcTcpTableTest, AResetTakesTheOneConnectionItNamesOutOfTheTable) {
  {
    std::ofstream out(root_.path() / "proc" / "net" / "tcp");
    out << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
           "   0: 0100007F:0CEA 0100007F:22B9 01 00000000:00000000 00:00000000 00000000     0        0 100 1 0\n"
           "   1: 0F02000A:C350 0771CBCB:01BB 01 00000000:00000000 00:00000000 00000000     0        0 101 1 0\n";
  }
  const auto row = [](Ipv4Address local, std::uint16_t local_port, Ipv4Address remote, std::uint16_t remote_port,
                      TcpState state = TcpState::DeleteTcb) {
    TcpRow r;
    r.state = state;
    r.local_address = local;
    r.local_port = local_port;
    r.remote_address = remote;
    r.remote_port = remote_port;
    return r;
  };
  const TcpRow kernel_row = row({10, 0, 2, 15}, 50000, {203, 203, 113, 7}, 443);
  const TcpRow added_row = row({10, 0, 0, 5}, 40000, {1, 1, 1, 1}, 443);
  ASSERT_TRUE(sim_add_tcp_row(root_.path(), row({10, 0, 0, 5}, 40000, {1, 1, 1, 1}, 443, TcpState::Established)));
  const struct {
    const char* name;
    TcpRow row;
    std::uint32_t error;  // 0: reset
  } cases[] = {
      {"a kernel row", kernel_row, 0},
      {"the same again", kernel_row, win::kNotFound},
      {"a simulated row", added_row, 0},
      {"another remote port", row({10, 0, 2, 15}, 50000, {203, 203, 113, 7}, 444), win::kNotFound},
      {"another local address", row({10, 0, 2, 16}, 50000, {203, 203, 113, 7}, 443), win::kNotFound},
      {"not DeleteTcb", row({127, 0, 0, 1}, 3306, {127, 0, 0, 1}, 8889, TcpState::Established), win::kInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reset = table_.set_entry(c.row);
    EXPECT_EQ(reset ? 0u : reset.error().code, c.error);
  }
  auto rows = table_.read(AddressFamily::Inet, 4096);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].remote_port, 8889);
}

TEST_F(FakeProcTcpTableTest, MissingIpv6TableIsEmpty) {
  auto size = table_.required_size(AddressFamily::Inet6);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, kTcpTableHeaderBytes);
  auto rows = table_.read(AddressFamily::Inet6, *size);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(FakeProcTcpTableTest, InjectedFaultsAndUnknownFamilyFail) {
  write_rows(1);
  FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("tcp_table", "size", win::kNotSupported, 1));
  EXPECT_EQ(table_.required_size(AddressFamily::Inet).error().code, win::kNotSupported);
  ASSERT_TRUE(faults.set("tcp_table", "read", win::kInsufficientBuffer, 1));
  EXPECT_EQ(table_.read(AddressFamily::Inet, 4096).error().code, win::kInsufficientBuffer);
  EXPECT_TRUE(table_.read(AddressFamily::Inet, 4096).has_value());
  EXPECT_EQ(table_.required_size(static_cast<AddressFamily>(17)).error().code, win::kInvalidParameter);
}

}  // namespace
}  // namespace vexa::platform::host
