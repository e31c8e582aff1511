// Which connections the latency monitor measures, from the rows of the TCP table.
#include <gtest/gtest.h>

#include "service/vexa-service/src/latency/game_probe_state.h"
#include "service/vexa-service/src/latency/tcp_endpoints.h"
#include "service/vexa-service/tests/latency_fake_tcp_table.h"

namespace vexa::service::latency {
namespace {

using platform::Ipv4Address;
using platform::TcpState;
using testing::connection;
using testing::FakeTcpTable;

constexpr std::uint32_t kGame = 4242;
constexpr std::uint32_t kOther = 77;

TEST(LatencyTcpEndpoints, KeepsRowsOfTheAskedProcessesInTableOrderInEveryState) {
  FakeTcpTable table;
  auto listening = connection(kGame, Ipv4Address{0, 0, 0, 0}, 0, TcpState::Listen);
  table.set_rows({
      connection(kOther, Ipv4Address{8, 8, 8, 8}, 8889),
      connection(kGame, Ipv4Address{93, 184, 216, 34}, 80),
      listening,
      connection(kGame, Ipv4Address{127, 0, 0, 1}, 8889, TcpState::TimeWait),
      connection(kGame, Ipv4Address{203, 0, 113, 7}, 8889, TcpState::CloseWait),
  });
  auto endpoints = collect_tcp_endpoints(table, {kGame});
  ASSERT_TRUE(endpoints.has_value()) << endpoints.error();
  EXPECT_FALSE(endpoints->contains(kOther));
  EXPECT_EQ(endpoints->at(kGame), (std::vector<RemoteEndpoint>{{Ipv4Address{93, 184, 216, 34}, 80},
                                                               {Ipv4Address{0, 0, 0, 0}, 0},
                                                               {Ipv4Address{127, 0, 0, 1}, 8889},
                                                               {Ipv4Address{203, 0, 113, 7}, 8889}}));
}

TEST(LatencyTcpEndpoints, NoProcessesAskedTakesNoRows) {
  FakeTcpTable table;
  table.set_rows({connection(0, Ipv4Address{8, 8, 8, 8}, 8889)});
  auto endpoints = collect_tcp_endpoints(table, {});
  ASSERT_TRUE(endpoints.has_value());
  EXPECT_TRUE(endpoints->empty());
}

TEST(LatencyTcpEndpoints, TableFailuresCarryTheLoggedTexts) {
  FakeTcpTable table;
  table.set_rows({connection(kGame, Ipv4Address{8, 8, 8, 8}, 8889)});
  table.fail_next_size_query(platform::win::kNotSupported);
  EXPECT_EQ(collect_tcp_endpoints(table, {kGame}).error(), "Failed to obtain required buffer size");

  // A table that grew between the size query and the read is asked again at its new size.
  table.grow_before_next_read({connection(kOther, Ipv4Address{1, 1, 1, 1}, 443)});
  auto endpoints = collect_tcp_endpoints(table, {kGame, kOther});
  ASSERT_TRUE(endpoints.has_value());
  EXPECT_EQ(endpoints->size(), 2u);
  EXPECT_EQ(table.reads(), 3) << "the failed size query, then two of this read";

  // Only a table that grows on every one of the attempts fails.
  table.grow_before_reads({connection(kOther, Ipv4Address{1, 1, 1, 2}, 443)}, kTcpTableReadAttempts - 1);
  endpoints = collect_tcp_endpoints(table, {kOther});
  ASSERT_TRUE(endpoints.has_value());
  EXPECT_EQ(endpoints->at(kOther).size(), static_cast<std::size_t>(kTcpTableReadAttempts));
  table.grow_before_reads({connection(kOther, Ipv4Address{1, 1, 1, 3}, 443)}, kTcpTableReadAttempts);
  EXPECT_EQ(collect_tcp_endpoints(table, {kGame}).error(), "Failed to obtain the TCP table");
}

TEST(LatencyTcpEndpoints, ChoosesTheFirstConnectionToTheServerPort) {
  struct Case {
    std::string_view name;
    std::vector<RemoteEndpoint> endpoints;
    std::optional<RemoteEndpoint> want;
  };
  const RemoteEndpoint web{Ipv4Address{93, 184, 216, 34}, 80};
  const RemoteEndpoint first_server{Ipv4Address{203, 0, 113, 7}, 8889};
  const RemoteEndpoint second_server{Ipv4Address{203, 0, 113, 8}, 8889};
  const RemoteEndpoint listening{Ipv4Address{0, 0, 0, 0}, 0};
  const Case cases[] = {
      {"web_then_two_servers", {web, first_server, second_server}, first_server},
      {"server_port_only_later", {listening, web, second_server}, second_server},
      {"no_server_port", {web, listening}, std::nullopt},
      {"no_connections", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_probe_endpoint(c.endpoints, 8889), c.want);
  }
}

TEST(LatencyTcpEndpoints, OnlyTheBuiltInGameIsMeasuredByTcpToItsServerPort) {
  EXPECT_EQ(game_probe_target("blackdesert64"), (ProbeTarget{8889, ProbeMode::Tcp}));
  EXPECT_EQ(game_probe_target("BlackDesert64"), std::nullopt);
  EXPECT_EQ(game_probe_target("blackdesert64.exe"), std::nullopt);
  EXPECT_EQ(game_probe_target("cs2"), std::nullopt);
}

}  // namespace
}  // namespace vexa::service::latency
