/*
 * Pins the record that describes which route the system would pick for a VPN peer's endpoint. Two
 * tests fill an observation by hand and compare the complete JSON text, once with a route and an
 * adapter and once with neither, and a third covers how socket addresses are written. The last
 * test runs the logging path with a host IP helper and a manual clock, then reads the records back
 * from the log file. It has to flush and shut down the logger before opening that file.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/endpoint_route.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::utilities {
namespace {

using namespace std::chrono_literals;

// The exact text fixes the key order, which is alphabetical at the top level and inside both
// nested objects. A renamed or added key changes this string.
TEST(EndpointRouteObservation, TheLineHoldsTheRouteAndTheAdapterWithItsKeysInOrder) {
  // The handle and LUIDs are written in hexadecimal here and appear in decimal in the JSON: 0x1F0
  // becomes 496 and 0x6000005000000 becomes 1688849944150016.
  const AdapterIdentity identity{.process_id = 4100,
                                 .lifetime = 2,
                                 .native_handle = 0x1F0,
                                 .luid = 0x6000005000000,
                                 .guid_at_acquisition = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
                                 .guid_lookup_status = 0};
  // The observation holds a pointer to the identity, so the identity has to outlive it.
  RouteObservation o{.generation = 3,
                     .adapter_ordinal = 1,
                     .stage = "handshake_observed",
                     .identity = &identity,
                     .process_id = 4100,
                     .peer_index = 0,
                     .omitted_peers = 0,
                     .endpoint = "203.0.113.10:51820",
                     .started_elapsed_us = 1500,
                     .started_utc_us = 1700000000000000,
                     .finished_elapsed_us = 1620,
                     .finished_utc_us = 1700000000000120};
  // Some members change name on the way out: if_index becomes interface_index, luid becomes
  // interface_luid and metric becomes route_metric.
  o.route = platform::BestRoute{.route = {.luid = 0x6000001000000,
                                          .if_index = 7,
                                          .destination = platform::Ipv4Address{0, 0, 0, 0},
                                          .prefix_length = 0,
                                          .next_hop = platform::Ipv4Address{192, 168, 1, 1},
                                          .metric = 25},
                                .source = platform::Ipv4Address{192, 168, 1, 20}};
  EXPECT_EQ(
      route_observation_json(o),
      R"({"actual_socket_route":true,"adapter_identity":{"guid_at_acquisition":"{6B29FC40-CA47-1067-B31D-00DD010662DA}",)"
      R"("guid_lookup_status":0,"lifetime":2,"luid":1688849944150016,"native_handle":496,"process_id":4100},)"
      R"("adapter_ordinal":1,"api_status":0,"endpoint":"203.0.113.10:51820","finished_elapsed_us":1620,)"
      R"("finished_utc_us":1700000000000120,"generation":3,"omitted_peers":0,"peer_index":0,"process_id":4100,)"
      R"("route":{"interface_index":7,"interface_luid":1688849877041152,"next_hop":"192.168.1.1","prefix":"0.0.0.0",)"
      R"("prefix_length":0,"route_metric":25,"source":"192.168.1.20"},"schema_version":1,)"
      R"("scope":"os_best_route_observation","stage":"handshake_observed","started_elapsed_us":1500,)"
      R"("started_utc_us":1700000000000000})");
}

// Absent parts stay in the record as null, so a reader finds the same keys either way. Unset UTC
// times become null too, whereas unset elapsed times are written as 0.
TEST(EndpointRouteObservation, AFailedQueryBeforeAnyAdapterHasNoRoute) {
  const RouteObservation o{.generation = 1,
                           .adapter_ordinal = 2,
                           .stage = "create_begin",
                           .process_id = 9,
                           .peer_index = 3,
                           .omitted_peers = 2,
                           .endpoint = "[2001:db8::1]:51820",
                           .api_status = 1168};
  EXPECT_EQ(
      route_observation_json(o),
      R"({"actual_socket_route":true,"adapter_identity":null,"adapter_ordinal":2,"api_status":1168,)"
      R"("endpoint":"[2001:db8::1]:51820","finished_elapsed_us":0,"finished_utc_us":null,"generation":1,)"
      R"("omitted_peers":2,"peer_index":3,"process_id":9,"route":null,"schema_version":1,)"
      R"("scope":"os_best_route_observation","stage":"create_begin","started_elapsed_us":0,"started_utc_us":null})");
}

// An IPv6 address is put in brackets so that its colons can't be confused with the one before the
// port, and its run of zeros is shortened to "::". An all-zero IPv4 address with port 0 is still
// written out in full.
TEST(EndpointRouteObservation, SocketAddressesReadAsTheyAreWritten) {
  ipc::socket_addr::V6 v6{.port = 443};
  v6.ip[0] = 0x20, v6.ip[1] = 0x01, v6.ip[2] = 0x0d, v6.ip[3] = 0xb8, v6.ip[15] = 1;
  const std::vector<std::pair<ipc::SocketAddr, std::string>> cases{
      {ipc::socket_addr::V4{{203, 0, 113, 10}, 51820}, "203.0.113.10:51820"},
      {ipc::socket_addr::V4{{0, 0, 0, 0}, 0}, "0.0.0.0:0"},
      {v6, "[2001:db8::1]:443"},
  };
  for (const auto& [address, text] : cases) EXPECT_EQ(socket_address_text(address), text);
}

TEST(EndpointRouteObservation, OnlyTheFirstFourPeersAreObserved) {
  platform::host::testing::TempRoot root;
  const auto log_file = root.path() / "route.log";
  log::init({.file = log_file, .max_level = log::Level::Info});
  auto ip = platform::host::make_host_ip_helper(root.path());
  runtime::ManualClock clock;
  // The start is taken before the clock moves by 2 ms, so each record has to report 2000
  // microseconds since the start.
  const RouteObservationContext context{.generation = 5, .started = clock.now()};
  clock.advance(2ms);
  // Six peers against a limit of four leave two over, which every written record reports as
  // omitted_peers. Each peer gets its own last octet, from 10 to 15, so the endpoint shows which
  // peer a record belongs to.
  std::vector<ipc::WireGuardPeer> peers(6);
  for (std::size_t i = 0; i < peers.size(); ++i)
    peers[i].endpoint = ipc::socket_addr::V4{{203, 0, 113, static_cast<std::uint8_t>(10 + i)}, 51820};
  log_best_route_observation(*ip, clock, context, peers, 1, "handshake_wait_begin", nullptr);
  (void)log::flush_sync();
  // Closing the logger before the read makes sure the file is complete and lets the temporary
  // directory be removed afterwards.
  log::shutdown();

  std::ifstream in(log_file);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("[VPN EndpointRoute] ");
    // 20 is the length of the searched tag including its trailing space, so the remainder of the
    // line has to be pure JSON. If the tag changes, this offset has to change with it.
    if (at != std::string::npos) lines.push_back(nlohmann::json::parse(line.substr(at + 20)));
  }
  // The loop below takes its bound from the lines found, so without this check an empty log would
  // pass unnoticed.
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["peer_index"], i);
    EXPECT_EQ(lines[i]["omitted_peers"], 2);
    EXPECT_EQ(lines[i]["endpoint"], fmt::format("203.0.113.{}:51820", 10 + i));
    EXPECT_EQ(lines[i]["generation"], 5);
    EXPECT_EQ(lines[i]["stage"], "handshake_wait_begin");
    EXPECT_EQ(lines[i]["started_elapsed_us"], 2000);  // the clock stands still during the queries
    // The manual clock isn't advanced while the queries run, so start and finish fall on the same
    // instant.
    EXPECT_EQ(lines[i]["started_utc_us"], lines[i]["finished_utc_us"]);
  }
}

}  // namespace
}  // namespace vexa::service::vpn_service::utilities
