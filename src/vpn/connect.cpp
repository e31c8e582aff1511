/*
 * Connects or switches the VPN: it chooses a server node, obtains a WireGuard key pair, registers
 * the public key with the account API and queues the resulting interface configuration for the
 * service. `initiate_vpn_connection` runs these steps for both the commands and the automatic
 * connect at start-up. One session snapshot is taken early and tested again before the API request
 * and at the moment of queueing, so a configuration made for one session is not queued under
 * another. Once the shared state is marked as changing, each failure has to clear that mark.
 * Copies of key material are overwritten when their use ends.
 */
#include "src/vpn/connect.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <random>

#include "libs/codec/decoder.h"
#include "libs/codec/encoder.h"
#include "libs/platform/ip_address.h"
#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "libs/text/base64.h"
#include "src/app/app.h"
#include "src/app/process_flags.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/account_api/conventions.h"
#include "src/auth/account_api/envelope.h"
#include "src/auth/account_api/gate.h"
#include "src/auth/auth_context.h"
#include "src/auth/credentials.h"
#include "src/auth/session_mutation.h"
#include "src/options/option_access.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"
#include "src/vpn/server_list.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kUtilsTarget = "VEXA::vpn::windows::utils";
constexpr std::string_view kCommandsTarget = "VEXA::vpn::windows::commands";
constexpr std::string_view kConnectionLabel = "init_vpn_connection";
constexpr codec::ChargeSchedule kAnswerSchedule{8 * 1024 * 1024, codec::ChargeSchedule::ItemCharge::InMemory};

using Kind = VpnConnectError::Kind;

VpnConnectError error_of(Kind kind) { return VpnConnectError{kind, std::nullopt, std::nullopt}; }
// The kind and the error are set together, because the text functions below dereference `account`
// for this kind without testing it.
VpnConnectError account_error(auth::AuthError e) { return VpnConnectError{Kind::Account, std::nullopt, std::move(e)}; }

std::array<std::uint8_t, 32> random_private_key() {
  std::array<std::uint8_t, 32> key{};
  // `RAND_bytes` reports success with 1 alone. The program stops on failure, since going on would
  // use the zero-filled array as a key. The bytes need no clamping here: X25519 does that itself
  // when it computes with them.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    log::error(kUtilsTarget, "the system random source failed");
    std::abort();
  }
  return key;
}

// A fresh key pair, written to the key store when the store takes it.
WireGuardKeyPair generate_and_store(const VpnContext& vpn, std::string_view failure_line, bool& stored) {
  WireGuardKeyPair pair;
  pair.private_key = random_private_key();
  pair.public_key = x25519_public_key(pair.private_key);
  std::string text = encode_base64(pair.private_key);
  auto entry = auth::credential_entry(vpn.app->platform.credentials, kVpnPrivateKeyUser);
  // A failure to open the entry is turned into a failed write, so both cases share the warning
  // below.
  auto written =
      entry ? entry->write_secret(text) : std::expected<void, auth::CredentialError>(std::unexpected(entry.error()));
  // The encoded text is the private key in another form, so it is overwritten whether or not the
  // write succeeded.
  OPENSSL_cleanse(text.data(), text.size());
  stored = written.has_value();
  // A failed write is not fatal: the pair is returned and serves this connection. As it was not
  // stored, the next load cannot find it.
  if (!stored) log::warn(kUtilsTarget, "{}: {}", failure_line, written.error().text());
  return pair;
}

// Reading and writing the credential store can block, so the work runs on the blocking pool and
// the coroutine waits for it. The job refers to `vpn` directly, so the context must outlive it.
asio::awaitable<WireGuardKeyPair> on_blocking_pool(const VpnContext& vpn, bool force) {
  auto job = vpn.app->runtime->spawn_blocking(
      [&vpn, force] { return force ? force_generate_keypair(vpn) : load_or_generate_keypair(vpn); });
  auto done = co_await job.join();
  if (done) co_return *done;
  // The pool refused the job (shut-down): the pair is made here, as the store would not be reached.
  co_return force ? force_generate_keypair(vpn) : load_or_generate_keypair(vpn);
}

// The address "a.b.c.d/n" or "x::y/n".
std::expected<ipc::IpNetwork, Kind> parse_tunnel_address(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::unexpected(Kind::InvalidAddressFormat);
  auto address = platform::parse_ip_address(text.substr(0, slash));
  if (!address) return std::unexpected(Kind::InvalidAddressIp);
  std::string_view prefix = text.substr(slash + 1);
  // One leading plus sign is accepted: "/+32" reads as 32, while "/++32" fails at the second sign.
  // A sign with no digits after it is refused by the next line.
  if (!prefix.empty() && prefix.front() == '+') prefix.remove_prefix(1);
  if (prefix.empty()) return std::unexpected(Kind::InvalidAddressCidr);
  unsigned value = 0;
  for (char c : prefix) {
    if (c < '0' || c > '9') return std::unexpected(Kind::InvalidAddressCidr);
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so a long run of digits cannot overflow: "9999" stops at 999.
    // Leading zeros do no harm, as "/032" gives 32.
    if (value > 255) return std::unexpected(Kind::InvalidAddressCidr);
  }
  const bool v4 = std::holds_alternative<platform::Ipv4Address>(*address);
  // The family sets the real bound: "/64" passes the loop for both, then is refused for an IPv4
  // address and accepted for an IPv6 one.
  if (value > (v4 ? 32u : 128u)) return std::unexpected(Kind::InvalidAddressCidr);
  ipc::IpNetwork network;
  if (v4)
    network.address = ipc::ip::V4{std::get<platform::Ipv4Address>(*address)};
  else
    network.address = ipc::ip::V6{std::get<platform::Ipv6Address>(*address)};
  network.prefix_length = static_cast<std::uint8_t>(value);
  return network;
}

// The caller passes the two error kinds, so a bad server key and a bad preshared key are told
// apart although both are read here.
std::expected<ipc::WireGuardKey, Kind> decode_key(std::string_view text, Kind bad_base64, Kind bad_length) {
  auto bytes = decode_canonical_base64(text);
  if (!bytes) return std::unexpected(bad_base64);
  if (bytes->size() != 32) return std::unexpected(bad_length);
  ipc::WireGuardKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  // The decoded buffer may hold the preshared key, so it is overwritten once the bytes are in
  // `key`.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

// Just the address family is chosen; address bytes and prefix length keep their default values.
ipc::IpNetwork any_network(bool v4) {
  ipc::IpNetwork n;
  if (v4)
    n.address = ipc::ip::V4{};
  else
    n.address = ipc::ip::V6{};
  return n;
}

// Overwrites the key bytes in place. The optionals stay set, so a wiped configuration still looks
// complete and must not be sent.
void wipe(ipc::VpnInterfaceConfig& config) {
  if (config.private_key) OPENSSL_cleanse(config.private_key->bytes.data(), 32);
  for (auto& peer : config.peers)
    if (peer.preshared_key) OPENSSL_cleanse(peer.preshared_key->bytes.data(), 32);
}

// The request for the service: queued only while the session is still the snapshot's, under the
// auth lock.
enum class QueueOutcome : std::uint8_t { Sent, SessionChanged, Closed };
// Loops until the request is queued, the session has changed or the queue is closed. Each outcome
// but Sent passes through `unsent`, which overwrites the keys left in the message.
asio::awaitable<QueueOutcome> queue_for_service(const VpnContext& vpn, const auth::SessionSnapshot& snapshot,
                                                ipc::VpnRequest request) {
  auto sender = vpn.service_requests->sender;
  // Moving a key copies its bytes: the request's own copy goes now, the message's when it is not sent.
  ipc::ClientMessage message = ipc::client::Vpn{request};
  wipe_vpn_request_keys(request);
  // This and the next round of the loop both read `message` after a failed `try_send`, so that
  // call must leave the message whole unless it accepts it.
  auto unsent = [&](QueueOutcome outcome) {
    wipe_vpn_request_keys(std::get<ipc::client::Vpn>(message).request);
    return outcome;
  };
  for (;;) {
    {
      // Held over the session test and the send, so the session cannot be replaced between the two
      // by code that takes this lock. The send does not wait for room, which keeps the lock short.
      auto guard = co_await vpn.auth_lock->mutex.lock();
      if (!session_still_current(vpn, snapshot)) co_return unsent(QueueOutcome::SessionChanged);
      auto sent = sender.try_send(std::move(message));
      if (sent) co_return QueueOutcome::Sent;
      if (sent.error() == runtime::TrySendError::Closed) co_return unsent(QueueOutcome::Closed);
    }
    // The queue is full: wait outside the auth lock for the pipe client to take some, then test
    // the session again. The channel has no reservation, so room is looked for again shortly.
    co_await runtime::sleep(std::chrono::milliseconds(10));
  }
}

// Shared by the enable and switch commands, which differ in `mode` alone. Both arguments are read
// before anything starts, so a malformed call has no effect on the VPN state.
asio::awaitable<void> answer_connect(shell::Invocation inv, const VpnContext& vpn, ConnectMode mode) {
  auto group = shell::arg<contract::ServerGroup>(inv, "group");
  if (!group) {
    inv.reject(group.error());
    co_return;
  }
  auto local = shell::arg<bool>(inv, "localNetworkAccess");
  if (!local) {
    inv.reject(local.error());
    co_return;
  }
  log::info(kCommandsTarget, "{} command called: server={} (id={}), local_network_access={}", inv.command,
            text::quote_bounded(group->city), group->id, *local);
  auto done = co_await initiate_vpn_connection(vpn, std::move(*group), mode, *local);
  // Null means the request was queued, or that the VPN was already active on a connect; it does
  // not mean the tunnel is up.
  if (done)
    inv.resolve_null();
  else
    inv.reject(vpn_connect_error_text(done.error()));
}

}  // namespace

// Called by the connect flow when it is done with a pair, before a replacement is generated and on
// failure. The struct has no use afterwards.
void WireGuardKeyPair::wipe() {
  OPENSSL_cleanse(private_key.data(), private_key.size());
  OPENSSL_cleanse(public_key.data(), public_key.size());
}

// Creating and switching are the two requests handled here; other kinds pass through unchanged.
void wipe_vpn_request_keys(ipc::VpnRequest& request) {
  if (auto* create = std::get_if<ipc::vpn::CreateInterface>(&request)) wipe(create->config);
  if (auto* change = std::get_if<ipc::vpn::SwitchInterface>(&request)) wipe(change->config);
}

std::expected<std::vector<std::uint8_t>, std::string> decode_canonical_base64(std::string_view encoded) {
  auto bytes = text::decode_base64(encoded);
  if (!bytes) return std::unexpected(bytes.error().text());
  return std::move(*bytes);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) { return text::encode_base64(bytes); }

std::array<std::uint8_t, 32> x25519_public_key(const std::array<std::uint8_t, 32>& private_key) {
  std::array<std::uint8_t, 32> out{};
  // The owner frees the key on each path. It is null when OpenSSL refuses the private key, which
  // the test below catches before the pointer is used.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()), EVP_PKEY_free);
  // `length` works both ways: it goes in as the buffer's size and comes back as the number of
  // bytes written, which has to be 32 again.
  std::size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
    log::error(kUtilsTarget, "X25519 failed");
    std::abort();
  }
  return out;
}

// Gives a usable pair in each case: a stored key of 32 bytes is reused, and a missing, unreadable
// or malformed one leads to a fresh pair that is written to the same entry.
WireGuardKeyPair load_or_generate_keypair(const VpnContext& vpn) {
  auto entry = auth::credential_entry(vpn.app->platform.credentials, kVpnPrivateKeyUser);
  if (entry) {
    if (auto secret = entry->read_secret()) {
      auto bytes = decode_canonical_base64(*secret);
      // Overwritten before the decoding result is looked at, so each branch below is covered.
      OPENSSL_cleanse(secret->data(), secret->size());
      if (!bytes) {
        log::warn(kUtilsTarget, "load_or_generate_keypair: failed to decode stored key: {}, regenerating",
                  bytes.error());
      } else if (bytes->size() != 32) {
        log::warn(kUtilsTarget, "load_or_generate_keypair: stored key has wrong length ({}), regenerating",
                  bytes->size());
        OPENSSL_cleanse(bytes->data(), bytes->size());
      } else {
        WireGuardKeyPair pair;
        std::copy(bytes->begin(), bytes->end(), pair.private_key.begin());
        OPENSSL_cleanse(bytes->data(), bytes->size());
        // The store holds just the private key; the public half is computed again on each load, so
        // the two cannot drift apart.
        pair.public_key = x25519_public_key(pair.private_key);
        log::info(kUtilsTarget, "load_or_generate_keypair: loaded existing keypair from credential store");
        return pair;
      }
    }
  }
  bool stored = false;
  WireGuardKeyPair pair = generate_and_store(vpn, "load_or_generate_keypair: failed to save private key", stored);
  if (stored) log::info(kUtilsTarget, "load_or_generate_keypair: generated and stored new keypair");
  return pair;
}

// Does not read the stored key. The new one is written over it, so later loads return the new pair
// as long as the write succeeded.
WireGuardKeyPair force_generate_keypair(const VpnContext& vpn) {
  bool stored = false;
  WireGuardKeyPair pair = generate_and_store(vpn, "force_generate_keypair: failed to save private key", stored);
  log::info(kUtilsTarget, "force_generate_keypair: generated fresh keypair due to backend issue requiring retry");
  return pair;
}

std::vector<std::uint8_t> encode_connection_request(std::string_view access_token,
                                                    std::span<const std::uint8_t> public_key,
                                                    std::string_view hostname) {
  std::vector<std::uint8_t> out;
  out.reserve(access_token.size() + public_key.size() + hostname.size() + 27);
  codec::Encoder e(out);
  // The fields are written without names, so their order is the format: token, public key, host
  // name.
  e.str(access_token);
  e.bytes(public_key);
  e.str(hostname);
  return out;
}

std::expected<VpnConnectionAnswer, auth::AuthError> decode_connection_answer(std::string_view payload) {
  codec::Decoder d(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), kAnswerSchedule);
  VpnConnectionAnswer answer;
  // Read in the order they are sent: preshared key, address, DNS. The first one that fails ends
  // the decoding, and no partly filled answer is returned.
  for (std::string* text : {&answer.preshared_key, &answer.address, &answer.dns}) {
    auto s = d.str();
    if (!s) return std::unexpected(auth::AuthError::wrapping(auth::AuthErrorKind::Decode, s.error().debug_text()));
    *text = std::move(*s);
  }
  // Bytes left over mean a different layout from the one read here, so the answer is refused even
  // though its three texts were readable.
  if (d.remaining() != 0) return std::unexpected(auth::AuthError::of(auth::AuthErrorKind::TrailingBytes));
  return answer;
}

// Makes one registration request and does not retry. A 402 comes back as KeyRefreshRequired, and
// the caller decides about a new key pair.
asio::awaitable<std::expected<VpnConnectionAnswer, auth::AuthError>> init_vpn_connection(
    const VpnContext& vpn, auth::SessionSnapshot snapshot, std::string hostname,
    std::array<std::uint8_t, 32> public_key) {
  // The session and the token are tested before anything is sent, so a user who signed out during
  // the key step causes no request with the old token.
  if (auto same = co_await auth::read_auth_session_checked(*vpn.account, snapshot); !same)
    co_return std::unexpected(same.error());
  if (auto usable = auth::skip_request_if_token_unusable(*vpn.account); !usable)
    co_return std::unexpected(usable.error());
  log::info(kUtilsTarget, "init_vpn_connection called: hostname={}", text::quote_bounded(hostname));
  const auto& api = vpn.account->account_api;
  const std::string url = api.config.url(api.config.init_vpn_connection_path);
  auto body = encode_connection_request(snapshot.access_token, public_key, hostname);
  auto sealed = auth::encode_api_request(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                         api.keys.message_key);
  // The plain body contains the access token. It is overwritten once the sealed copy exists, and
  // before the sealing error is returned.
  OPENSSL_cleanse(body.data(), body.size());
  if (!sealed)
    co_return std::unexpected(auth::AuthError::wrapping(auth::AuthErrorKind::Encode, sealed.error().debug_text()));
  auth::AccountRequest request{http::Request{.method = http::Method::Post, .url = url}, std::nullopt};
  request.request.body = std::move(*sealed);
  // The id is made inside this call, so the retry with a new key pair asks for its own and does
  // not carry the first request's id along.
  request = auth::insert_idempotency_key_header(std::move(request), auth::make_request_id("connection"));
  request = auth::insert_capabilities_header(std::move(request));
  auto response = co_await auth::send_account_api_request(*vpn.account, std::move(request));
  if (!response) co_return std::unexpected(response.error());
  // Tested ahead of the session gate, since here a 402 concerns the key pair and is answered by a
  // retry in the caller.
  if (response->status == 402) {
    log::warn(kUtilsTarget, "init_vpn_connection received key refresh required: hostname={}",
              text::quote_bounded(hostname));
    co_return std::unexpected(auth::AuthError::of(auth::AuthErrorKind::KeyRefreshRequired));
  }
  const auth::GateOptions gate{kConnectionLabel, snapshot.generation, url, false};
  auto passed = co_await auth::pass_session_response_gate(*vpn.account, std::move(*response), gate, snapshot);
  if (!passed) co_return std::unexpected(passed.error());
  // Client and server errors end here. Other statuses that pass the gate go on to decoding, where
  // an unsuitable body fails.
  if (passed->status >= 400 && passed->status <= 599)
    co_return std::unexpected(auth::http_status_error(passed->status, url));
  auto payload = auth::decode_api_response(passed->body, api.keys.message_key);
  if (!payload) co_return std::unexpected(payload.error());
  auto answer = decode_connection_answer(*payload);
  // The decoded payload includes the preshared key, so it is overwritten before the result is
  // tested, which covers a failed decode too.
  OPENSSL_cleanse(payload->data(), payload->size());
  if (!answer) co_return std::unexpected(answer.error());
  log::info(kUtilsTarget, "init_vpn_connection succeeded: hostname={}", text::quote_bounded(hostname));
  log::debug(kUtilsTarget, "init_vpn_connection details: address={} dns={}", answer->address, answer->dns);
  co_return std::move(*answer);
}

// Gives the short code the front-end receives. `limit` must be set for SplitTunnelLimit and
// `account` for Account; the remaining kinds have a fixed text and need neither.
std::string vpn_connect_error_text(const VpnConnectError& error) {
  if (error.kind == Kind::SplitTunnelLimit) return std::string(split_tunnel_limit_code(error.limit->kind));
  if (error.kind == Kind::Account) return std::string(account_failure_code(*error.account));
  return std::string(vpn_error_code_text(error.kind));
}

// The fuller form, used for the start-up log lines: account errors and exceeded limits come with
// their details, other kinds read the same as the code.
std::string vpn_connect_error_display(const VpnConnectError& error) {
  if (error.kind == Kind::Account) return error.account->debug_text();
  if (error.kind == Kind::SplitTunnelLimit) return split_tunnel_limit_text(*error.limit);
  return vpn_connect_error_text(error);
}

// Combines the API's answer, the chosen node, the key pair and the stored options. The address and
// keys are tested first, so bad server data is reported by its own kind before the split tunnel is
// assembled.
std::expected<ipc::VpnInterfaceConfig, VpnConnectError> build_vpn_interface_config(
    const VpnConnectionAnswer& answer, const contract::ServerGroup& group, const contract::ServerNode& node,
    const WireGuardKeyPair& keys, bool local_network_access, const OptionDatabase& db,
    const std::vector<std::string>& provider_urls) {
  const store::Tree& options = db.tree;
  auto network = parse_tunnel_address(answer.address);
  if (!network) return std::unexpected(error_of(network.error()));
  auto server_key = decode_key(group.wg_pubkey, Kind::InvalidPublicKeyBase64, Kind::InvalidPublicKeyLength);
  if (!server_key) return std::unexpected(error_of(server_key.error()));
  auto preshared = decode_key(answer.preshared_key, Kind::InvalidPresharedKeyBase64, Kind::InvalidPresharedKeyLength);
  if (!preshared) return std::unexpected(error_of(preshared.error()));
  auto endpoint_ip = platform::parse_ip_address(node.ip3);
  if (!endpoint_ip) return std::unexpected(error_of(Kind::BadEndpointIp));
  const auto port =
      static_cast<std::uint16_t>(get_option_unsigned(options, "vpnEndpointPort").value_or(kDefaultEndpointPort));
  const auto keepalive = static_cast<std::uint16_t>(
      get_option_unsigned(options, "vpnPersistentKeepalive").value_or(kDefaultPersistentKeepalive));

  ipc::WireGuardPeer peer;
  peer.public_key = *server_key;
  peer.preshared_key = *preshared;
  // The node's address may be of either family, independent of the tunnel address in the answer.
  if (const auto* v4 = std::get_if<platform::Ipv4Address>(&*endpoint_ip))
    peer.endpoint = ipc::socket_addr::V4{*v4, port};
  else
    peer.endpoint = ipc::socket_addr::V6{std::get<platform::Ipv6Address>(*endpoint_ip), port};
  peer.persistent_keepalive = keepalive;
  peer.allowed_ips = {any_network(true), any_network(false)};

  ipc::VpnInterfaceConfig config;
  config.peers.push_back(std::move(peer));
  // The DNS text goes on as a single entry; it is neither split nor tested here.
  config.dns_servers = {answer.dns};
  auto split = assemble_split_tunnel_config(db, provider_urls);
  if (!split) {
    // The peer in `config` already holds the preshared key at this point, so the configuration is
    // wiped before it is given up.
    wipe(config);
    return std::unexpected(VpnConnectError{Kind::SplitTunnelLimit, split.error(), std::nullopt});
  }
  config.split_tunnel = std::move(*split);
  // Values outside 1 to 255 leave the field unset. Without the test a stored 300 would be cut to
  // 44 by the cast to eight bits.
  if (auto ack = get_option_unsigned(options, "vpnTcpAckFrequency"); ack && *ack >= 1 && *ack <= 255)
    config.tcp_ack_frequency = static_cast<std::uint8_t>(*ack);
  // The private key goes in after the last step that can fail, so no error path here has to deal
  // with it.
  config.private_key = ipc::WireGuardKey{keys.private_key};
  config.addresses = {*network};
  config.local_network_access = local_network_access;
  return config;
}

// Clears `switching`, so a connect does not keep the mark of an earlier switch. Both marks are
// plain functions of one type, which lets `initiate_vpn_connection` choose between them in one
// expression.
void mark_vpn_connecting(VpnState& s) {
  s.changing = true;
  s.switching = false;
}

void mark_vpn_switching(VpnState& s) {
  s.changing = true;
  s.switching = true;
}

// Works in two stages. Up to the key pair, errors return directly because the shared state is
// untouched; after the state is marked, they go through `fail`. Without `given` the stored server
// choice is used.
asio::awaitable<std::expected<void, VpnConnectError>> initiate_vpn_connection(
    const VpnContext& vpn, std::optional<contract::ServerGroup> given, ConnectMode mode,
    std::optional<bool> local_network_access) {
  // Tested ahead of everything else, so neither a connect nor a switch starts while a clean-up is
  // due.
  if (read_vpn_state(*vpn.state).cleanup_required) co_return std::unexpected(error_of(Kind::CleanupRequired));
  // Connecting while active is a success that does nothing. A switch goes on, as replacing the
  // active tunnel is its purpose.
  if (read_vpn_state(*vpn.state).active && mode == ConnectMode::Connect) {
    log::warn(kUtilsTarget, "initiate_vpn_connection called when vpn active");
    co_return std::expected<void, VpnConnectError>{};
  }
  // Comes before the sign-in tests on purpose of order: `vpn_on_startup` retries this kind alone,
  // so a service that is not yet connected must not be hidden behind another error.
  if (!service_connected_flag().load()) co_return std::unexpected(error_of(Kind::ServiceNotConnected));
  if (!require_signed_in(vpn)) co_return std::unexpected(error_of(Kind::AuthStateMissing));
  auto taken = co_await auth::read_auth_session(*vpn.account);
  if (!taken) co_return std::unexpected(account_error(taken.error()));
  // This one snapshot serves the request, its retry and the test at queueing; a fresh one at each
  // step would let a changed session pass unnoticed.
  const auth::SessionSnapshot snapshot = std::move(*taken);
  const auto& db = vpn.options;

  const bool explicit_group = given.has_value();
  contract::ServerGroup group;
  if (given) {
    group = std::move(*given);
  } else {
    auto id = read_selected_vpn_server(db->tree);
    if (!id) co_return std::unexpected(error_of(Kind::NoTargetGroup));
    // Loaded before the search, which reads the cache and not the call's result.
    if (auto loaded = co_await load_server_list_helper(vpn); !loaded)
      co_return std::unexpected(account_error(loaded.error()));
    std::optional<contract::ServerGroup> found;
    {
      const auto& cache = vpn.server_list;
      std::shared_lock lock(cache->mu);
      for (const auto& entry : cache->entries) {
        for (const auto& g : entry.groups)
          if (g.id == *id) {
            // Copied while the shared lock is held, so the group stays valid when the cache
            // changes during the waits that follow. The second break ends the outer loop too.
            found = g;
            break;
          }
        if (found) break;
      }
    }
    if (!found) co_return std::unexpected(error_of(Kind::NoTargetGroup));
    group = std::move(*found);
  }
  // The argument wins over the stored option, and with neither the local network stays reachable.
  const bool local = local_network_access.value_or(get_option_flag(db->tree, "vpnLocalNetworkAccess").value_or(true));
  log::info(kUtilsTarget,
            "initiate_vpn_connection called: server={} (id={}), explicit_group={}, local_network_access={}",
            text::quote_bounded(group.city), group.id, explicit_group, local);
  if (!group.nodes) co_return std::unexpected(error_of(Kind::NoNodes));
  // A missing list and an empty one have separate errors. The empty case must stop here, because
  // `size() - 1` below would wrap round to the largest value.
  if (group.nodes->empty()) {
    log::warn(kUtilsTarget, "initiate_vpn_connection failed: empty_nodes for server={} (id={})",
              text::quote_bounded(group.city), group.id);
    co_return std::unexpected(error_of(Kind::EmptyNodes));
  }
  // Each thread has its own generator, so no lock is needed. No wait stands between here and the
  // draw, so the coroutine cannot move to another thread while using it.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Both bounds are included: three nodes give an index from 0 to 2, each equally likely.
  std::uniform_int_distribution<std::size_t> pick(0, group.nodes->size() - 1);
  const contract::ServerNode node = (*group.nodes)[pick(random)];
  log::debug(kUtilsTarget, "initiate_vpn_connection selected node: hostname={}, ip={}",
             text::quote_bounded(node.hostname), text::quote_bounded(node.ip3));

  // The pair is ready before the state is marked, so a slow credential store does not show as a
  // change in progress.
  WireGuardKeyPair keys = co_await on_blocking_pool(vpn, false);
  update_vpn_state_and_emit(vpn, mode == ConnectMode::Switch ? mark_vpn_switching : mark_vpn_connecting, false);
  // Takes back both marks, wipes the pair and passes the error on. Each failure below returns
  // through it; a direct return would leave the VPN shown as changing.
  auto fail = [&](VpnConnectError e) -> std::expected<void, VpnConnectError> {
    update_vpn_state_and_emit(
        vpn,
        [](VpnState& s) {
          s.changing = false;
          s.switching = false;
        },
        false);
    keys.wipe();
    return std::unexpected(std::move(e));
  };
  log::debug(kUtilsTarget, "initiate_vpn_connection initiating VPN connection to {}",
             text::quote_bounded(node.hostname));

  auto answer = co_await init_vpn_connection(vpn, snapshot, node.hostname, keys.public_key);
  // The pair is replaced once and the same node asked again. There is no loop, so a server that
  // keeps answering 402 cannot hold the command here.
  if (!answer && answer.error().kind == auth::AuthErrorKind::KeyRefreshRequired) {
    log::warn(kUtilsTarget,
              "initiate_vpn_connection received BackendIssue (402) for server={} (id={}), hostname={}: regenerating "
              "keypair and retrying",
              group.city, group.id, node.hostname);
    // The old pair is overwritten before the assignment, and the second request uses the new
    // public key.
    keys.wipe();
    keys = co_await on_blocking_pool(vpn, true);
    answer = co_await init_vpn_connection(vpn, snapshot, node.hostname, keys.public_key);
    if (!answer) {
      log::error(kUtilsTarget,
                 "initiate_vpn_connection retry failed after BackendIssue: server={} (id={}), hostname={}, error={}",
                 group.city, group.id, node.hostname, answer.error().debug_text());
      // A second 402 is reported as BackendIssue, because a fresh pair did not help; other
      // failures keep their account error.
      co_return fail(answer.error().kind == auth::AuthErrorKind::KeyRefreshRequired ? error_of(Kind::BackendIssue)
                                                                                    : account_error(answer.error()));
    }
  } else if (!answer) {
    log::error(kUtilsTarget,
               "initiate_vpn_connection failed to init vpn connection: server={} (id={}), hostname={}, error={}",
               group.city, group.id, node.hostname, answer.error().debug_text());
    co_return fail(account_error(answer.error()));
  }

  auto config = build_vpn_interface_config(*answer, group, node, keys, local, *db, public_ip_provider_urls());
  // The configuration has its own decoded copy, so the text form goes now, whether or not the
  // build succeeded.
  OPENSSL_cleanse(answer->preshared_key.data(), answer->preshared_key.size());
  if (!config) co_return fail(config.error());
  ipc::VpnRequest request = mode == ConnectMode::Switch ? ipc::VpnRequest{ipc::vpn::SwitchInterface{*config}}
                                                        : ipc::VpnRequest{ipc::vpn::CreateInterface{*config}};
  // The request was built from a copy, so this clears the original and leaves the one on its way
  // to the queue intact.
  wipe(*config);
  const QueueOutcome queued = co_await queue_for_service(vpn, snapshot, std::move(request));
  if (queued == QueueOutcome::Closed) {
    log::error(kUtilsTarget,
               "initiate_vpn_connection failed to reserve CreateInterface request: server={} (id={}), hostname={}, "
               "error={}",
               group.city, group.id, node.hostname, "channel closed");
    co_return fail(error_of(Kind::SendFailed));
  }
  // A session that changed during the request is reported as an authentication failure, and the
  // configuration made for it is dropped.
  if (queued == QueueOutcome::SessionChanged)
    co_return fail(account_error(auth::AuthError::of(auth::AuthErrorKind::Auth)));
  log::info(kUtilsTarget,
            "initiate_vpn_connection interface request sent (switch={}): server={} (id={}), hostname={}, "
            "local_network_access={}",
            mode == ConnectMode::Switch, group.city, group.id, node.hostname, local);
  // The local pair is no longer needed once the request is queued. `changing` stays set on this
  // path, since the service has yet to act on the request.
  keys.wipe();
  co_return std::expected<void, VpnConnectError>{};
}

asio::awaitable<void> enable_vpn_command(shell::Invocation inv, const VpnContext& vpn) {
  return answer_connect(std::move(inv), vpn, ConnectMode::Connect);
}

asio::awaitable<void> switch_vpn_command(shell::Invocation inv, const VpnContext& vpn) {
  return answer_connect(std::move(inv), vpn, ConnectMode::Switch);
}

// Tries the stored server until an attempt succeeds, fails for a reason that waiting does not
// cure, runs out of attempts or is cancelled. Cancellation is noticed before an attempt and during
// the wait, not in the middle of an attempt.
asio::awaitable<void> vpn_on_startup(const VpnContext& vpn, runtime::CancellationToken stop) {
  const auto delay = vpn.auto_connect_durations.retry_delay;
  const auto delay_secs = std::chrono::duration_cast<std::chrono::seconds>(AutoConnectDurations{}.retry_delay).count();
  auto clock = vpn.account->clock;
  for (int attempt = 1; attempt <= kAutoConnectAttempts; ++attempt) {
    if (stop.is_cancelled()) {
      log::info(kUtilsTarget, "vpn_on_startup auto-connect cancelled before attempt: attempt={} max_attempts={}",
                attempt, kAutoConnectAttempts);
      co_return;
    }
    // Read again for each attempt, because the user may have connected by hand during the wait. A
    // change in progress also ends the loop, so two connects do not run side by side.
    const VpnState state = read_vpn_state(*vpn.state);
    if (state.active || state.changing) {
      log::info(kUtilsTarget, "vpn_on_startup auto-connect skipped: reason={} attempt={} max_attempts={}",
                state.active ? "already_active" : "connect_in_progress", attempt, kAutoConnectAttempts);
      co_return;
    }
    log::info(kUtilsTarget, "vpn_on_startup auto-connect attempt: attempt={} max_attempts={}", attempt,
              kAutoConnectAttempts);
    // With no group and no local-network argument, both come from the stored options.
    auto done = co_await initiate_vpn_connection(vpn, std::nullopt, ConnectMode::Connect, std::nullopt);
    if (done) {
      log::info(kUtilsTarget, "vpn_on_startup auto-connect completed: status=success attempt={} max_attempts={}",
                attempt, kAutoConnectAttempts);
      co_return;
    }
    const std::string reason = vpn_connect_error_display(done.error());
    // A missing service connection is the one failure worth waiting for; no server choice or a
    // lost session, for example, ends the loop at once.
    if (done.error().kind != Kind::ServiceNotConnected) {
      log::warn(kUtilsTarget,
                "vpn_on_startup auto-connect completed: status=failed attempts={} retryable=false reason={}", attempt,
                reason);
      co_return;
    }
    // The last attempt returns without a wait, so with three attempts there would be two waits at
    // most.
    if (attempt == kAutoConnectAttempts) {
      log::warn(kUtilsTarget,
                "vpn_on_startup auto-connect completed: status=failed attempts={} retryable=true reason={}", attempt,
                reason);
      co_return;
    }
    log::warn(kUtilsTarget,
              "vpn_on_startup auto-connect retry scheduled: attempt={} max_attempts={} retry_delay_secs={} reason={}",
              attempt, kAutoConnectAttempts, delay_secs, reason);
    auto woken = co_await runtime::select(stop.on_cancelled(), clock->after(delay));
    // Index 0 is the first awaitable, the cancellation; otherwise the delay has passed and the
    // next attempt begins.
    if (woken.index() == 0) {
      log::info(kUtilsTarget, "vpn_on_startup auto-connect cancelled during retry wait: attempt={} max_attempts={}",
                attempt, kAutoConnectAttempts);
      co_return;
    }
  }
}

}  // namespace vexa::app::vpn
