// Connecting the VPN: the key pair store, the account API's connection request, the tunnel
// configuration and the connect flow against the fakes, and the auto-connect at start.
#include "src/vpn/connect.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/ipc/client_message.h"
#include "libs/platform/host/host_credentials.h"
#include "src/auth/logout.h"
#include "src/tests/vpn_account_fixture.h"

namespace vexa::app::vpn {
namespace {

using http::testing::FakeResponse;
using namespace std::chrono_literals;

// Expects 64 hex digits and ignores what follows them. "77076d..." gives 0x77, then 0x07. With 62
// digits or fewer, substr or stoi throws, so a cut test vector stops the test and does not pass as
// zero bytes.
std::array<std::uint8_t, 32> bytes_of_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// The private key here is not clamped: X25519 turns its first byte 0x77 into 0x70 and its last
// byte 0x2a into 0x6a. The expected value only comes out if clamping happens during the
// derivation, so the stored 32 bytes need no preparation.
TEST(WireGuardKeys, PublicKeyIsX25519OfTheStoredBytes) {
  // RFC 7748, section 6.1 (Alice).
  const auto private_key = bytes_of_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  EXPECT_EQ(x25519_public_key(private_key),
            bytes_of_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
}

// Two peers are used so that a wipe that stops after the first one is noticed.
TEST(WireGuardKeys, AnUnsentRequestLosesItsPrivateAndPresharedKeys) {
  ipc::VpnInterfaceConfig config;
  config.private_key = ipc::WireGuardKey{};
  config.private_key->bytes.fill(0xA5);
  ipc::WireGuardPeer peer;
  peer.public_key.bytes.fill(0x11);
  peer.preshared_key = ipc::WireGuardKey{};
  peer.preshared_key->bytes.fill(0x5A);
  config.peers = {peer, peer};
  const std::array<std::uint8_t, 32> zero{};
  // The loop variable is a copy because the elements of an initializer list are const and the wipe
  // changes the request in place. Each request holds its own copy of the config, so the first wipe
  // can't hide a failure in the second.
  for (ipc::VpnRequest request :
       {ipc::VpnRequest{ipc::vpn::CreateInterface{config}}, ipc::VpnRequest{ipc::vpn::SwitchInterface{config}}}) {
    wipe_vpn_request_keys(request);
    const auto& wiped = std::holds_alternative<ipc::vpn::CreateInterface>(request)
                            ? std::get<ipc::vpn::CreateInterface>(request).config
                            : std::get<ipc::vpn::SwitchInterface>(request).config;
    // The wipe has to zero the bytes and leave the optional filled. Resetting the optional would
    // make this dereference undefined.
    EXPECT_EQ(wiped.private_key->bytes, zero);
    for (const auto& p : wiped.peers) {
      EXPECT_EQ(p.preshared_key->bytes, zero);
      EXPECT_EQ(p.public_key.bytes, peer.public_key.bytes) << "public keys are no secret";
    }
  }
}

TEST(WireGuardKeys, Base64IsReadOnlyInItsCanonicalForm) {
  // "AQEB" stands for three bytes of 1. 32 bytes are ten such groups and two bytes over, which
  // gives 40 characters plus "AQE=", 44 in all.
  const std::string key44 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  EXPECT_EQ(decode_canonical_base64(key44).value(), std::vector<std::uint8_t>(32, 1));
  EXPECT_EQ(encode_base64(std::vector<std::uint8_t>(32, 1)), key44);
  EXPECT_EQ(encode_base64(std::vector<std::uint8_t>{'a', 'b'}), "YWI=");
  EXPECT_EQ(decode_canonical_base64("YWI=").value(), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(decode_canonical_base64("").value(), std::vector<std::uint8_t>{});
  // In order: a missing pad, unused low bits that are not zero (twice), a space, data after the
  // pad, three pads, and a character of the URL alphabet. "YWJ=" differs from "YWI=" only in bits
  // that a lenient decoder drops, so both would read as "ab" and one key would have several
  // spellings.
  for (std::string_view bad :
       {"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE", "YWJ=", "YW==", "YW I=", "YW=I", "Y===", "YWI-"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_canonical_base64(bad).has_value());
  }
}

// ---- The tunnel configuration ----------------------------------------------------------------------

class InterfaceConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's
    // database.
    root_ = std::filesystem::temp_directory_path() / ("vexa-vpn-config-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    auto opened = open_option_database(root_ / "options.db");
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<OptionDatabase>(*opened);
    // The private key is all 7, the server key all 1 and the preshared key all 2, so two keys in
    // swapped places show up in the encoded bytes.
    keys_.private_key.fill(7);
    group_.wg_pubkey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
    node_ = {"n.vpn.invalid", "203.0.113.21"};
    answer_ = {std::string(fakes::AccountApi::kPresharedKey), "10.0.0.2/32", "10.8.0.1"};
  }
  void TearDown() override {
    // The database is released before its directory goes, since an open file can block the removal
    // on Windows. The error_code overload keeps a failed cleanup from throwing.
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Reads the fixture's members at the time of the call, so a test changes the part it cares about
  // and then builds. Local network access is on here.
  std::expected<ipc::VpnInterfaceConfig, VpnConnectError> build() {
    return build_vpn_interface_config(answer_, group_, node_, keys_, true, *db_, {});
  }
  // Writes the value as four bytes, lowest first: 51820 is 0xCA6C and becomes 6C CA 00 00. Storing
  // a key again replaces its value, which the loop over acknowledgement frequencies relies on.
  void store_unsigned(std::string_view key, std::uint32_t v) {
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    ASSERT_TRUE(db_->tree.insert(key, std::string_view(b, 4)).has_value());
  }

  std::filesystem::path root_;
  std::shared_ptr<OptionDatabase> db_;
  WireGuardKeyPair keys_;
  contract::ServerGroup group_;
  contract::ServerNode node_;
  VpnConnectionAnswer answer_;
};

// Compares the whole message byte for byte, so a reordered, added or resized field fails here. A
// change to this layout has to be made on the reading side too.
TEST_F(InterfaceConfig, EncodesTheTunnelAsTheServiceReadsIt) {
  auto config = build();
  ASSERT_TRUE(config.has_value()) << vpn_connect_error_text(config.error());
  auto bytes = encode_client_message_to_vec(ipc::ClientMessage{ipc::client::Vpn{ipc::vpn::CreateInterface{*config}}});
  ASSERT_TRUE(bytes.has_value());
  std::vector<std::uint8_t> want = {2, 1, 1};
  want.insert(want.end(), 32, 7);
  for (std::uint8_t b : {1, 0, 10, 0, 0, 2, 32, 0, 1}) want.push_back(b);
  want.insert(want.end(), 32, 1);  // the group's key
  want.push_back(1);
  want.insert(want.end(), 32, 2);  // the preshared key
  for (std::uint8_t b : {0, 203, 0, 113, 21, 251, 187, 1, 0, 0, 0, 25, 2, 0, 0, 0, 0, 0, 0, 1}) want.push_back(b);
  want.insert(want.end(), 16, 0);
  for (std::uint8_t b : {0, 1, 8}) want.push_back(b);  // ::/0, then one DNS text of 8 bytes
  for (char c : std::string_view("10.8.0.1")) want.push_back(static_cast<std::uint8_t>(c));
  for (std::uint8_t b : {1, 0, 0}) want.push_back(b);  // local network access, no split tunnel, no ack override
  EXPECT_EQ(*bytes, want);
}

TEST_F(InterfaceConfig, RefusesEachBadPartWithItsKind) {
  using K = VpnConnectError::Kind;
  // An empty want means the build must succeed.
  struct Case {
    std::string_view address;
    std::string_view server_key;
    std::string_view preshared;
    std::string_view ip3;
    std::optional<K> want;
  };
  const std::string_view key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  // 31 bytes also encode to 44 characters, ten groups and "AQ==". The text length can't tell this
  // from a real key, so the decoded size has to be checked, and that has its own error kind.
  const std::string_view k31 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ==";
  // Each failing row has a single bad part, so the table fixes no order of checks. A missing slash
  // is a format error, while anything wrong after the first slash, such as "", "33" or "24/1", is
  // a prefix error. The limit is 32 for IPv4 and 128 for IPv6, and "+24" is accepted. The endpoint
  // has to be a bare IP address: a port or a host name is refused.
  const Case cases[] = {
      {"10.8.0.2/+24", key, key, "203.0.113.1", std::nullopt},
      {"fd00::2/128", key, key, "2001:db8::1", std::nullopt},
      {"10.8.0.2", key, key, "203.0.113.1", K::InvalidAddressFormat},
      {"vpn.invalid/32", key, key, "203.0.113.1", K::InvalidAddressIp},
      {"10.8.0.2/33", key, key, "203.0.113.1", K::InvalidAddressCidr},
      {"10.8.0.2/", key, key, "203.0.113.1", K::InvalidAddressCidr},
      {"10.8.0.2/24/1", key, key, "203.0.113.1", K::InvalidAddressCidr},
      {"fd00::2/129", key, key, "203.0.113.1", K::InvalidAddressCidr},
      {"10.8.0.2/32", key.substr(0, 43), key, "203.0.113.1", K::InvalidPublicKeyBase64},
      {"10.8.0.2/32", k31, key, "203.0.113.1", K::InvalidPublicKeyLength},
      {"10.8.0.2/32", key, "AQ", "203.0.113.1", K::InvalidPresharedKeyBase64},
      {"10.8.0.2/32", key, k31, "203.0.113.1", K::InvalidPresharedKeyLength},
      {"10.8.0.2/32", key, key, "203.0.113.1:51820", K::BadEndpointIp},
      {"10.8.0.2/32", key, key, "node.vpn.invalid", K::BadEndpointIp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + std::string(c.ip3));
    // All four parts are set on each pass, so no row inherits a bad value from the one before.
    answer_.address = std::string(c.address);
    group_.wg_pubkey = std::string(c.server_key);
    answer_.preshared_key = std::string(c.preshared);
    node_.ip3 = std::string(c.ip3);
    auto got = build();
    if (c.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, *c.want);
    } else {
      EXPECT_TRUE(got.has_value());
    }
  }
}

TEST_F(InterfaceConfig, TakesPortKeepAliveAndAckFrequencyFromTheOptions) {
  store_unsigned("vpnEndpointPort", 51820);
  store_unsigned("vpnPersistentKeepalive", 65536 + 10);
  // The two ends of the range 1 to 255 come through unchanged. 0 and 256 lie outside it and leave
  // the override out; the build still succeeds.
  for (auto [stored, want] : {std::pair<std::uint32_t, std::optional<std::uint8_t>>{0, std::nullopt},
                              {1, 1},
                              {255, 255},
                              {256, std::nullopt}}) {
    store_unsigned("vpnTcpAckFrequency", stored);
    auto config = build();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->tcp_ack_frequency, want) << stored;
    EXPECT_EQ(std::get<ipc::socket_addr::V4>(config->peers[0].endpoint).port, 51820);
    // 65546 is 0x1000A, so cutting it to 16 bits leaves 10. The keepalive is cut, not refused.
    EXPECT_EQ(config->peers[0].persistent_keepalive, 10) << "the low 16 bits";
  }
}

// ---- The flow against the fakes ---------------------------------------------------------------------

class VpnConnectTest : public VpnAccountTest {
 protected:
  void SetUp() override {
    VpnAccountTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    // Set again for each test because some tests turn it off.
    service_connected_flag().store(true);
  }
  // Writes the fake's own group and parses it back, so commands get the same JSON form as the
  // server list. The defaults pick the Madrid group whose node is mad-1.vpn.invalid.
  json::Value group_json(std::size_t entry = 1, std::size_t group = 0) {
    json::Writer w;
    contract::write_server_group(w, fakes::AccountApi::default_server_list()[entry].groups[group]);
    return parsed(std::move(w).take());
  }
  Answer enable(json::Value group) {
    return call("enable_vpn", json::Value{{"group", std::move(group)}, {"localNetworkAccess", false}});
  }
  std::string connection_path() const { return api_->paths().init_vpn_connection_path; }
  std::vector<http::testing::RecordedRequest> connections() const { return api_->requests_to(connection_path()); }
  // Returns the stored base64 text, not the raw key. A failed listing, a missing entry and a
  // failed read all give nullopt.
  std::optional<std::string> stored_private_key() {
    auto rows = platform::host::list_stored_credentials(root_);
    if (!rows) return std::nullopt;
    for (const auto& r : *rows)
      if (r.target_name == "VEXA-vpn-private-key.VEXA") {
        auto entry = auth::credential_entry(services(*shell_).platform.credentials, kVpnPrivateKeyUser);
        if (auto secret = entry->read_secret()) return *secret;
      }
    return std::nullopt;
  }
};

TEST_F(VpnConnectTest, EnableSendsOneSealedRequestAndQueuesTheTunnel) {
  sign_in();
  const Answer got = enable(group_json());
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_EQ(got.json, "null");

  const auto sent = connections();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The tail is 39 characters and one pad, ten groups of four, which stand for 9 * 3 + 2 = 29
  // bytes. A missing header becomes an empty string and fails the match.
  EXPECT_TRUE(std::regex_match(std::string(sent[0].header("Idempotency-Key").value_or("")),
                               std::regex("^connection:[0-9]+:[A-Za-z0-9+/]{39}=$")));
  EXPECT_EQ(sent[0].header("X-VEXA-Capabilities").value_or(""), "email-verification-required");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt) << "the program names no type";
  auto opened = api_->open(sent[0].body);
  ASSERT_TRUE(opened.has_value());

  const auto key = stored_private_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 44u);
  auto private_key = decode_canonical_base64(*key);
  // The size check has to come before the copy below, which would otherwise write past the 32-byte
  // array.
  ASSERT_TRUE(private_key && private_key->size() == 32);
  std::array<std::uint8_t, 32> private_bytes{};
  std::copy(private_key->begin(), private_key->end(), private_bytes.begin());
  const auto public_key = x25519_public_key(private_bytes);
  const std::string token = *installed_token();
  // The expected body is rebuilt from the stored private key. This proves that the public key sent
  // to the API belongs to the pair that was saved, and the check on the queued config below proves
  // the same for the tunnel.
  const auto want_body = encode_connection_request(token, public_key, "mad-1.vpn.invalid");
  EXPECT_EQ(*opened, std::string(want_body.begin(), want_body.end())) << "token, public key, node";

  auto requests = queued();
  ASSERT_EQ(requests.size(), 1u);
  auto* create = std::get_if<ipc::vpn::CreateInterface>(&requests[0]);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->config.private_key->bytes, private_bytes);
  EXPECT_EQ(create->config.dns_servers, std::vector<std::string>{"10.8.0.1"});
  EXPECT_FALSE(create->config.local_network_access);
  // Success only means that the request was queued, so the state still counts as changing when the
  // command answers.
  EXPECT_TRUE(state_now().changing);

  const std::string log = log_text();
  EXPECT_EQ(log.find(*key), std::string::npos) << "no private key in the log";
  EXPECT_EQ(log.find(std::string(fakes::AccountApi::kPresharedKey)), std::string::npos) << "no preshared key";
  EXPECT_NE(log.find("enable_vpn command called: server=Madrid (id=21), local_network_access=false"),
            std::string::npos);
}

TEST_F(VpnConnectTest, KeyRefreshIsAskedOnceMoreWithAFreshPair) {
  sign_in();
  ASSERT_TRUE(enable(group_json()).ok);
  const auto first_key = stored_private_key();
  // The first connect leaves changing set and a request in the queue. Both are cleared, as
  // queued() hands over what it returns, so the checks below speak only for the second connect.
  set_state([](VpnState& s) { s.changing = false; });
  (void)queued();
  // Scripted answers are used up one per request. The first 402 brings a new key pair and a second
  // request; the second 402 ends the connect, so the total is 1 + 2 = 3 and there is no endless
  // loop.
  api_->script(connection_path(), fakes::AccountApi::json(402, "{}"));
  api_->script(connection_path(), fakes::AccountApi::json(402, "{}"));
  EXPECT_EQ(enable(group_json()).json, R"("backend_issue")");
  EXPECT_EQ(connections().size(), 3u) << "exactly two for this connect";
  EXPECT_FALSE(state_now().changing);
  EXPECT_TRUE(queued().empty());
  // The new pair is stored even though the connect failed.
  const auto replaced = stored_private_key();
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, first_key);

  api_->script(connection_path(), fakes::AccountApi::json(402, "{}"));
  EXPECT_EQ(enable(group_json()).json, "null") << "the retry with the fresh pair succeeds";
  const auto bodies = connections();
  ASSERT_EQ(bodies.size(), 5u);
  // Both bodies are opened first, since the comparison is about their content. Token and node are
  // the same in both, so the difference is the public key.
  EXPECT_NE(api_->open(bodies[3].body).value(), api_->open(bodies[4].body).value()) << "another public key";
  // The retry carries different content, so it needs its own idempotency key and must not count as
  // a repeat of the first request.
  EXPECT_NE(bodies[3].header("Idempotency-Key"), bodies[4].header("Idempotency-Key"));
}

TEST_F(VpnConnectTest, FailuresAnswerTheirTextsAndClearChanging) {
  EXPECT_EQ(enable(group_json()).json, R"("auth_state_missing")");
  sign_in();
  // This group has no node list, which is answered differently from the empty list set below.
  auto no_nodes = group_json(2, 0);
  EXPECT_EQ(enable(no_nodes).json, R"("no_nodes")");
  no_nodes["nodes"] = json::Value::array();
  EXPECT_EQ(enable(no_nodes).json, R"("empty_nodes")");
  // The failures so far were found before any request went out.
  EXPECT_TRUE(connections().empty());

  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::string_view text;
  };
  // The cases fail at different depths: two bodies that can't be opened, one that opens but holds
  // a text too many, one that reads well but has an address without a prefix, and a refusal by
  // status. The body of "a fourth text" is filled in inside the loop because it needs the encoder.
  const Case cases[] = {
      {"31 bytes", FakeResponse{.status = 200, .body = std::string(31, 'x')}, R"("remote_failure")"},
      {"re-tagged", FakeResponse{.status = 200, .body = api_->sealed_connection_answer("a", "b", "c") + "x"},
       R"("remote_failure")"},
      {"a fourth text", FakeResponse{.status = 200, .body = ""}, R"("remote_failure")"},
      {"bad address",
       FakeResponse{.status = 200,
                    .body = api_->sealed_connection_answer(fakes::AccountApi::kPresharedKey, "10.8.0.2", "d")},
       R"("invalid_address_format")"},
      {"403 verification", fakes::AccountApi::json(403, R"({"error":"email_verification_required","message":"m"})"),
       R"("ERROR_EMAIL_VERIFICATION_REQUIRED")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResponse answer = c.answer;
    if (c.name == "a fourth text") {
      // The encoder writes into this vector. An answer has three texts: preshared key, address and
      // DNS. The extra "e" is validly sealed, so only a check for leftover data can refuse it.
      std::vector<std::uint8_t> four;
      codec::Encoder e(four);
      for (std::string_view t : {std::string_view(fakes::AccountApi::kPresharedKey), std::string_view("10.8.0.2/32"),
                                 std::string_view("d"), std::string_view("e")})
        e.str(t);
      answer.body = api_->seal(std::string_view(reinterpret_cast<const char*>(four.data()), four.size()));
    }
    api_->script(connection_path(), answer);
    EXPECT_EQ(enable(group_json()).json, c.text);
    // Checked on each pass: a changing flag left set after a failure would leave the state stuck
    // with no tunnel request on its way.
    EXPECT_FALSE(state_now().changing);
    EXPECT_TRUE(queued().empty());
  }

  service_connected_flag().store(false);
  EXPECT_EQ(call("switch_vpn", json::Value{{"group", group_json()}, {"localNetworkAccess", true}}).json,
            R"("service not connected")");
  // The service is still marked as not connected, so this answer shows that the cleanup check wins
  // over the connection check.
  set_state([](VpnState& s) { s.cleanup_required = true; });
  EXPECT_EQ(enable(group_json()).json, R"("cleanup_required")");
}

TEST_F(VpnConnectTest, SwitchQueuesSwitchInterfaceAndAnActiveTunnelIgnoresConnect) {
  sign_in();
  set_state([](VpnState& s) { s.active = true; });
  // With a tunnel already active, connect answers success without a request to the API or the
  // service. Moving to another server takes switch_vpn.
  EXPECT_EQ(enable(group_json()).json, "null");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(connections().empty());
  EXPECT_EQ(call("switch_vpn", json::Value{{"group", group_json(0, 0)}, {"localNetworkAccess", true}}).json, "null");
  auto requests = queued();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::vpn::SwitchInterface>(requests[0]));
  EXPECT_TRUE(state_now().switching);
}

TEST_F(VpnConnectTest, AutoConnectRetriesWhileTheServiceIsNotConnected) {
  sign_in();
  // The bytes are 11 as a 32-bit value, lowest byte first. The length is given because a plain
  // literal would end at the first zero byte.
  ASSERT_TRUE(db_->tree.insert("selectedVpnServer", std::string_view("\x0b\x00\x00\x00", 4)).has_value());
  service_connected_flag().store(false);
  runtime::CancellationToken stop;
  // The startup flow waits on the fake clock, so it needs its own thread while this one moves the
  // time. The future is declared after the token, so if the test ends early its destructor joins
  // the thread before the token is destroyed.
  auto done = std::async(std::launch::async, [&] { run(vpn_on_startup(*vpn_, stop)); });
  for (int attempt = 1; attempt <= 2; ++attempt) {
    while (clock_->waiting() == 0) std::this_thread::yield();
    // The flag is set while the flow is waiting and before the clock moves, so the third attempt
    // is sure to see it. Attempts 1 and 2 fail.
    if (attempt == 2) service_connected_flag().store(true);
    clock_->advance(2s);
  }
  // Joins the thread before the log and the queue are read, and passes on an exception from the
  // flow.
  done.get();
  const std::string log = log_text();
  EXPECT_NE(log.find("vpn_on_startup auto-connect retry scheduled: attempt=1 max_attempts=5 retry_delay_secs=2 "
                     "reason=service not connected"),
            std::string::npos);
  EXPECT_NE(log.find("retry scheduled: attempt=2"), std::string::npos);
  EXPECT_NE(log.find("vpn_on_startup auto-connect completed: status=success attempt=3 max_attempts=5"),
            std::string::npos);
  auto requests = queued();
  // The two failed attempts must leave nothing in the queue; the single request comes from the
  // third.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::vpn::CreateInterface>(requests[0]));
}

}  // namespace
}  // namespace vexa::app::vpn
