/*
 * Plays an OAuth provider over HTTPS: /authorize hands out a single-use code, /oauth/token trades
 * that code or a refresh token for signed tokens, and the key set route publishes the key that
 * verifies them. All mutable data sits in one State, shared by the server's handler and the
 * setters tests call. Its mutex is taken once at each entry point, so the route functions below
 * handle() rely on it being held and must not lock it again. A configured fault changes the tokens
 * or turns the token answer into a refusal.
 */
#include "tests/fakes/identity_provider.h"

#include <chrono>
#include <set>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <fmt/core.h>

#include "libs/http/trust_roots.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::fakes {
namespace {

using http::testing::FakeResponse;
using http::testing::RecordedRequest;

// Two hex digits per byte, so 12 bytes give 24 characters.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  std::string out;
  for (auto b : raw) out += fmt::format("{:02x}", b);
  return out;
}

// Returns -1 for anything but a hex digit, which url_decode tests for before it computes with the
// result; 'b' gives 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form encoding, where '+' means a space. "%2F" becomes 2 * 16 + 15 = 47, a slash; a
// broken escape such as the end of "100%" is copied as it stands.
std::string url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+')
      out += ' ';
    else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits; the loop's own step skips the percent sign.
      i += 2;
    } else
      out += text[i];
  }
  return out;
}

std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    // Pairs are split before decoding, so an encoded "%26" inside a value does not end the pair.
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    // emplace keeps the first value of a repeated name. A name without '=' gets an empty value.
    out.emplace(url_decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1)));
  }
  return out;
}

}  // namespace

// The added "?" is the first one query_of finds, so the whole body is parsed and a later "?" stays
// part of the data.
std::map<std::string, std::string> form_fields(std::string_view body) { return query_of("?" + std::string(body)); }

// Keeps order and duplicates, which the map from form_fields cannot show: "a=1&a=2" gives two
// entries here and one there.
std::vector<std::string> form_field_names(std::string_view body) {
  std::vector<std::string> out;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const auto pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    out.push_back(url_decode(pair.substr(0, pair.find('='))));
  }
  return out;
}

namespace {

FakeResponse json_answer(int status, const json::Value& body) {
  return FakeResponse{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = json::render(body)};
}

FakeResponse invalid_grant() {
  json::Value body = json::Value::object();
  body["error"] = "invalid_grant";
  body["error_description"] = "Unknown or invalid refresh token.";
  return json_answer(400, body);
}

std::string bn_base64url(const BIGNUM* bn) {
  // BN_num_bytes is the shortest length without leading zeros, the form a JWK needs: the exponent
  // 65537 is the three bytes 01 00 01, which encode to "AQAB".
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  return base64url(bytes);
}

}  // namespace

// Writes no '=' padding, as JWTs and PKCE require. The byte 0xFF gives 63 from its top six bits,
// then the two left over are shifted up to 48: "_w".
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Old bits shifted out at the top have already been written, and at most 12 bits are waiting at
  // any time, so 32 are enough.
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

struct JwtSigner::Impl {
  EVP_PKEY* key = nullptr;
  // EVP_PKEY_free accepts null, so this also works when key generation failed and the constructor
  // throws.
  ~Impl() { EVP_PKEY_free(key); }
};

JwtSigner::JwtSigner() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_RSA_gen(2048);
  if (impl_->key == nullptr) throw std::runtime_error("no RSA key");
}
// These are defined here because unique_ptr needs the complete Impl to destroy it. A signer that
// was moved from has no Impl and must not sign.
JwtSigner::~JwtSigner() = default;
JwtSigner::JwtSigner(JwtSigner&&) noexcept = default;
JwtSigner& JwtSigner::operator=(JwtSigner&&) noexcept = default;

std::string JwtSigner::modulus() const {
  // Starting from null makes OpenSSL allocate the number, which this function then owns and has to
  // free.
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(impl_->key, OSSL_PKEY_PARAM_RSA_N, &n);
  std::string out = bn_base64url(n);
  BN_free(n);
  return out;
}

std::string JwtSigner::exponent() const {
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(impl_->key, OSSL_PKEY_PARAM_RSA_E, &e);
  std::string out = bn_base64url(e);
  BN_free(e);
  return out;
}

// The header's "alg" selects the algorithm: HS256, RS512, or RSA with SHA-256 for any other name.
std::string JwtSigner::sign(const json::Value& header, const json::Value& payload) const {
  // The signature covers this exact text, so it is built once and reused in the result; rendering
  // the JSON again could not be allowed to differ.
  const std::string signing_input = base64url(json::render(header)) + "." + base64url(json::render(payload));
  const std::string alg = header.value("alg", "RS256");
  std::string signature;
  if (alg == "HS256") {
    // The shared secret is the modulus string that jwks() publishes, not a private value. tokens()
    // asks for this algorithm only under TokenFault::Hs256.
    const std::string secret = modulus();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac, &length);
    signature.assign(reinterpret_cast<char*>(mac), length);
  } else {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    EVP_DigestSignInit(ctx, nullptr, alg == "RS512" ? EVP_sha512() : EVP_sha256(), nullptr, impl_->key);
    // The first call, with no buffer, only reports the largest signature size; the second signs.
    // The final resize drops whatever was not used.
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(signing_input.data()),
                   signing_input.size());
    signature.resize(length);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size());
    signature.resize(length);
    EVP_MD_CTX_free(ctx);
  }
  return signing_input + "." + base64url(signature);
}

struct IdentityProvider::State {
  std::mutex mu;
  ProviderConfig config;
  ProviderAccount account;
  JwtSigner signer;
  TokenFault fault = TokenFault::None;
  int refusal_status = 400;
  std::string refusal_body;
  std::int64_t expired_by = 61;
  // Only tokens() reads this clock, so a replacement moves "iat" and "exp" and nothing else. It is
  // called with mu held and must not call the provider's setters.
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  int change_password_status = 200;
  std::chrono::milliseconds refresh_delay{0};
  std::string base_url;
  // What the authorize request stated, kept until its code is exchanged: the token request has to
  // match the challenge and redirect address, and the nonce goes into the ID token.
  struct Issued {
    std::string state;
    std::string nonce;
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Issued> codes;
  std::set<std::string> refresh_tokens;
  // Codes, verifiers and tokens in the order they were seen or issued; nothing is removed when a
  // code is used or tokens are revoked.
  std::vector<std::string> secrets;

  FakeResponse authorize(const RecordedRequest& r) {
    auto q = query_of(r.target);
    // operator[] yields an empty string for a missing parameter, so it is refused like a wrong one
    // unless the configured value is empty too.
    if (q["client_id"] != config.client_id || q["redirect_uri"] != config.redirect_uri ||
        q["code_challenge_method"] != "S256")
      return FakeResponse{.status = 400, .body = "bad authorize request"};
    const std::string code = "code-" + random_hex(12);
    codes[code] = Issued{q["state"], q["nonce"], q["code_challenge"], q["redirect_uri"]};
    secrets.push_back(code);
    return FakeResponse{.status = 302,
                        .headers = {{"Location", config.redirect_uri + "?code=" + code + "&state=" + q["state"]}}};
  }

  // A token request is a form body (RFC 6749 4.1.3); a JSON body is refused as a standard
  // provider refuses it.
  static bool is_form(const RecordedRequest& r) {
    auto type = r.header("Content-Type");
    // A prefix test, so a type followed by "; charset=UTF-8" is accepted.
    return type && type->starts_with("application/x-www-form-urlencoded");
  }

  FakeResponse token(const RecordedRequest& r) {
    if (!is_form(r)) return json_answer(400, json::Value{{"error", "invalid_request"}});
    struct Fields {
      std::map<std::string, std::string> map;
      std::string value(const std::string& key, const std::string& fallback) const {
        auto it = map.find(key);
        return it == map.end() ? fallback : it->second;
      }
    };
    const Fields fields{form_fields(r.body)};
    const Fields* body = &fields;
    const std::string grant = body->value("grant_type", "");
    // Checked before the grant, so a request with the wrong client or audience does not use up its
    // code.
    if (body->value("client_id", "") != config.client_id || body->value("audience", "") != config.audience)
      return json_answer(401, json::Value{{"error", "access_denied"}});
    // Stays empty for a refresh, so ID tokens issued that way carry no nonce claim.
    std::optional<std::string> nonce;
    if (grant == "authorization_code") {
      const std::string code = body->value("code", "");
      auto it = codes.find(code);
      if (it == codes.end()) return invalid_grant();
      // Copied before the erase, which would invalidate the iterator. The code is gone before the
      // verifier is checked, so a failed exchange spends it as well.
      Issued issued = it->second;
      codes.erase(it);
      const std::string verifier = body->value("code_verifier", "");
      secrets.push_back(verifier);
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
      // The PKCE check for S256: the hashed and encoded verifier must equal the challenge sent to
      // /authorize.
      if (base64url(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)) != issued.challenge ||
          body->value("redirect_uri", "") != issued.redirect_uri)
        return invalid_grant();
      nonce = issued.nonce;
    } else if (grant == "refresh_token") {
      // The token is looked up but not removed, so it keeps working after use, and a normal answer
      // adds another one beside it.
      if (!refresh_tokens.contains(body->value("refresh_token", ""))) return invalid_grant();
      // A Refuse fault falls through to the refusal below, without the refresh delay.
      if (fault != TokenFault::Refuse) {
        FakeResponse answer = json_answer(200, tokens(nonce));
        answer.delay = refresh_delay;
        return answer;
      }
    } else {
      return json_answer(400, json::Value{{"error", "unsupported_grant_type"}});
    }
    // Reached after the grant itself was accepted, so an unknown code or refresh token still gets
    // invalid_grant even with this fault set.
    if (fault == TokenFault::Refuse)
      return FakeResponse{
          .status = refusal_status, .headers = {{"Content-Type", "application/json"}}, .body = refusal_body};
    return json_answer(200, tokens(nonce));
  }

  json::Value tokens(const std::optional<std::string>& nonce) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
    json::Value header = json::Value::object();
    header["alg"] = fault == TokenFault::Hs256 ? "HS256" : fault == TokenFault::Rs512 ? "RS512" : "RS256";
    header["typ"] = "JWT";
    header["kid"] = config.key_id;
    json::Value claims = json::Value::object();
    claims["iss"] = fault == TokenFault::WrongIssuer ? "https://elsewhere.invalid/" : base_url + "/";
    claims["sub"] = fault == TokenFault::OtherSubject ? "user|other" : account.sub;
    if (fault == TokenFault::WrongAudience)
      claims["aud"] = "someone-else";
    else if (fault != TokenFault::NoAudience)
      claims["aud"] = json::Value::array({config.client_id, config.audience});
    claims["iat"] = now;
    // With the clock at 1000 and expired_by at 61, an expired token says 939; with expires_in at
    // 3600 a normal one says 4600.
    claims["exp"] =
        fault == TokenFault::Expired ? now - expired_by : now + static_cast<std::int64_t>(config.expires_in);
    if (nonce && fault != TokenFault::NoNonce)
      claims["nonce"] = fault == TokenFault::WrongNonce ? "not-the-nonce" : *nonce;
    // A missing name, email or picture is sent as null; the claim itself is always there.
    claims["name"] = account.name ? json::Value(*account.name) : json::Value(nullptr);
    claims["email"] = account.email ? json::Value(*account.email) : json::Value(nullptr);
    claims["picture"] = account.picture ? json::Value(*account.picture) : json::Value(nullptr);
    claims["email_verified"] = true;
    if (fault != TokenFault::NoResetFlag) claims["vexa_reset_available"] = account.reset_available;
    json::Value out = json::Value::object();
    out["access_token"] = "at-" + random_hex(16);
    out["id_token"] = signer.sign(header, claims);
    // Not touched by the Expired fault: the answer still states the configured lifetime while the
    // ID token's "exp" lies in the past.
    out["expires_in"] = config.expires_in;
    out["token_type"] = "Bearer";
    secrets.push_back(out["access_token"].get<std::string>());
    secrets.push_back(out["id_token"].get<std::string>());
    if (fault != TokenFault::NoRefreshToken) {
      const std::string refresh = "rt-" + random_hex(16);
      refresh_tokens.insert(refresh);
      secrets.push_back(refresh);
      out["refresh_token"] = refresh;
    }
    return out;
  }

  FakeResponse jwks() {
    json::Value key = json::Value::object();
    key["kty"] = "RSA";
    key["use"] = "sig";
    key["kid"] = config.key_id;
    key["n"] = signer.modulus();
    key["e"] = signer.exponent();
    // The same key under another id, so a client has to select by "kid"; the matching entry comes
    // last in the set.
    json::Value other = key;
    other["kid"] = config.key_id + "-previous";
    // A key of a type the program does not use sits beside them, as in a real provider's set.
    json::Value ec = json::Value::object();
    ec["kty"] = "EC";
    ec["use"] = "sig";
    ec["crv"] = "P-256";
    ec["kid"] = config.key_id + "-ec";
    ec["x"] = "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU";
    ec["y"] = "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0";
    json::Value body = json::Value::object();
    body["keys"] = json::Value::array({ec, other, key});
    return json_answer(200, body);
  }

  FakeResponse handle(const RecordedRequest& r) {
    // Held while the answer is built, signing included. A response delay is waited out by the
    // server after this returns, so setters are not blocked by it.
    std::lock_guard lock(mu);
    // Without a '?' find returns npos and the whole target is the path.
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (r.method == "GET" && path == "/authorize") return authorize(r);
    if (r.method == "POST" && path == "/oauth/token") return token(r);
    if (r.method == "GET" && path == "/.well-known/jwks.json") return jwks();
    if (r.method == "POST" && path == "/dbconnections/change_password")
      return FakeResponse{.status = change_password_status,
                          .headers = {{"Content-Type", "text/plain"}},
                          .body = "We've just sent you an email to reset your password."};
    return FakeResponse{.status = 404, .body = "not found"};
  }
};

IdentityProvider::IdentityProvider(http::testing::TlsFiles tls, ProviderConfig config)
    : state_(std::make_shared<State>()), server_(tls) {
  state_->config = std::move(config);
  state_->base_url = server_.base_url();
  tls_ = std::move(tls);
  // Installed last, so the handler never sees a half-filled State. The lambda shares ownership,
  // which keeps State alive as long as the handler.
  server_.set_handler([state = state_](const RecordedRequest& r) { return state->handle(r); });
}

IdentityProvider::~IdentityProvider() = default;

std::string IdentityProvider::base_url() const { return server_.base_url(); }

// Trusts this provider's certificate alone. A failed request throws, while a refused one (status
// 400) has no Location header and gives an empty string.
std::string IdentityProvider::follow_authorize(const std::string& authorize_url) const {
  auto roots = http::TrustRoots::load(http::TrustRoots::Sources{.cert_file = tls_.certificate_pem, .builtin = false});
  auto answer = http::Client(http::ClientOptions{.trust_roots = roots}).send(http::Request{.url = authorize_url});
  if (!answer) throw std::runtime_error("authorize failed: " + answer.error().text);
  auto location = answer->header("Location");
  return location ? std::string(*location) : std::string();
}

void IdentityProvider::set_account(ProviderAccount account) {
  std::lock_guard lock(state_->mu);
  state_->account = std::move(account);
}

void IdentityProvider::set_fault(TokenFault fault, int refusal_status, std::string refusal_body,
                                 std::int64_t expired_by_seconds) {
  // All four values change under one lock, so a request never sees a new fault with an old
  // refusal.
  std::lock_guard lock(state_->mu);
  state_->fault = fault;
  state_->refusal_status = refusal_status;
  state_->refusal_body = std::move(refusal_body);
  state_->expired_by = expired_by_seconds;
}

void IdentityProvider::set_wall_clock(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lock(state_->mu);
  state_->wall_now = std::move(now);
}

void IdentityProvider::set_change_password_status(int status) {
  std::lock_guard lock(state_->mu);
  state_->change_password_status = status;
}

void IdentityProvider::set_refresh_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->refresh_delay = delay;
}

void IdentityProvider::rotate_key() {
  std::lock_guard lock(state_->mu);
  // The key id stays the same, so new tokens carry a "kid" that a client may have cached with the
  // old key, and older tokens no longer verify against the published set.
  state_->signer = JwtSigner();
}

void IdentityProvider::revoke_refresh_tokens() {
  std::lock_guard lock(state_->mu);
  // Codes not yet exchanged remain valid; only refreshing with an earlier token now gives
  // invalid_grant.
  state_->refresh_tokens.clear();
}

// Needs no lock on State: the server keeps this list under its own mutex and returns a copy.
std::vector<http::testing::RecordedRequest> IdentityProvider::requests() const { return server_.requests(); }

std::vector<std::string> IdentityProvider::secrets() const {
  std::lock_guard lock(state_->mu);
  return state_->secrets;
}

}  // namespace vexa::fakes
