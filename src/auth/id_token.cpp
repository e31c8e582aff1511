#include "src/auth/id_token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "libs/json/reader.h"
#include "libs/text/base64.h"

namespace vexa::app::auth {
namespace {

AuthError jwt(std::string reason) { return AuthError::wrapping(AuthErrorKind::Jwt, std::move(reason)); }

// Token parts and published key components: the URL-safe alphabet, no padding, unused bits zero.
constexpr text::Base64Options kBase64Url{text::Base64Alphabet::UrlSafe, text::Base64Padding::Absent};

std::expected<json::Value, AuthError> json_part(std::string_view part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return std::unexpected(jwt("Base64"));
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!value) return std::unexpected(jwt("Json(" + value.error().text + ")"));
  if (!value->is_object()) return std::unexpected(jwt("Json(not an object)"));
  return std::move(*value);
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool verify_rs256(EVP_PKEY* key, std::string_view signed_text, std::span<const std::uint8_t> signature) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                   reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) == 1;
  ERR_clear_error();
  return ok;
}

std::expected<std::optional<std::string>, AuthError> optional_text(const json::Value& payload, std::string_view key) {
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(jwt("Json(" + json::invalid_type(*it, "a string").text + ")"));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<User, AuthError> read_user(const json::Value& payload) {
  User user;
  auto sub = payload.find("sub");
  if (sub == payload.end()) return std::unexpected(jwt("Json(missing field `sub`)"));
  if (!sub->is_string()) return std::unexpected(jwt("Json(" + json::invalid_type(*sub, "a string").text + ")"));
  user.sub = sub->get<std::string>();
  for (auto [key, slot] : {std::pair{"name", &user.name}, {"email", &user.email}, {"picture", &user.picture}}) {
    auto got = optional_text(payload, key);
    if (!got) return std::unexpected(got.error());
    *slot = std::move(*got);
  }
  auto reset = payload.find("vexa_reset_available");
  // A provider that knows nothing of password resets leaves the claim out: none is available.
  if (reset == payload.end() || reset->is_null()) {
    user.vexa_reset_available = false;
  } else if (!reset->is_boolean()) {
    return std::unexpected(jwt("Json(" + json::invalid_type(*reset, "a boolean").text + ")"));
  } else {
    user.vexa_reset_available = reset->get<bool>();
  }
  if (auto token = payload.find("access_token"); token != payload.end()) {
    if (!token->is_string()) return std::unexpected(jwt("Json(" + json::invalid_type(*token, "a string").text + ")"));
    user.access_token = token->get<std::string>();
  }
  return user;
}

}  // namespace

void VerificationKey::Free::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view encoded) {
  auto bytes = text::decode_base64(encoded, kBase64Url);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return text::encode_base64(bytes, kBase64Url); }

std::expected<VerificationKey, AuthError> VerificationKey::from_components(std::string_view n, std::string_view e) {
  auto modulus = base64url_decode(n);
  auto exponent = base64url_decode(e);
  if (!modulus || !exponent || modulus->empty() || exponent->empty()) return std::unexpected(jwt("InvalidRsaKey"));
  BIGNUM* bn_n = BN_bin2bn(modulus->data(), static_cast<int>(modulus->size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(exponent->data(), static_cast<int>(exponent->size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (bn_n && bn_e && bld && ctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1 &&
      (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1)
    (void)EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  ERR_clear_error();
  if (key == nullptr) return std::unexpected(jwt("InvalidRsaKey"));
  VerificationKey out;
  out.key_ = std::shared_ptr<EVP_PKEY>(key, Free{});
  return out;
}

std::expected<User, AuthError> decode_id_token(std::string_view token, const VerificationKey& key,
                                               const IdTokenExpectations& expect) {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::unexpected(jwt("InvalidToken"));
  auto header = json_part(token.substr(0, first));
  if (!header) return std::unexpected(header.error());
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "RS256")
    return std::unexpected(jwt("InvalidAlgorithm"));
  auto signature = base64url_decode(token.substr(second + 1));
  if (!signature) return std::unexpected(jwt("Base64"));
  if (!verify_rs256(key.get(), token.substr(0, second), *signature)) return std::unexpected(jwt("InvalidSignature"));
  auto payload = json_part(token.substr(first + 1, second - first - 1));
  if (!payload) return std::unexpected(payload.error());

  auto exp = payload->find("exp");
  if (exp == payload->end()) return std::unexpected(jwt("MissingRequiredClaim(\"exp\")"));
  if (!exp->is_number()) return std::unexpected(jwt("Json(" + json::invalid_type(*exp, "a number").text + ")"));
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(expect.now.time_since_epoch()).count();
  if (exp->get<double>() + static_cast<double>(kIdTokenLeeway.count()) < static_cast<double>(now_s))
    return std::unexpected(jwt("ExpiredSignature"));

  auto aud = payload->find("aud");
  if (aud == payload->end()) return std::unexpected(jwt("MissingRequiredClaim(\"aud\")"));
  bool audience_ok = aud->is_string() && aud->get<std::string>() == expect.client_id;
  if (aud->is_array())
    for (const auto& a : *aud) audience_ok = audience_ok || (a.is_string() && a.get<std::string>() == expect.client_id);
  if (!audience_ok) return std::unexpected(jwt("InvalidAudience"));

  auto iss = payload->find("iss");
  if (iss == payload->end() || !iss->is_string() || iss->get<std::string>() != expect.issuer)
    return std::unexpected(jwt("InvalidIssuer"));
  if (expect.nonce) {
    auto nonce = payload->find("nonce");
    if (nonce == payload->end() || !nonce->is_string() || nonce->get<std::string>() != *expect.nonce)
      return std::unexpected(jwt("InvalidNonce"));
  }
  return read_user(*payload);
}

std::expected<std::vector<Jwk>, std::string> read_jwks(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error().text);
  if (!value->is_object()) return std::unexpected(std::string("the key set is not an object"));
  auto keys = value->find("keys");
  if (keys == value->end()) return std::unexpected(std::string("missing field `keys`"));
  if (!keys->is_array()) return std::unexpected(json::invalid_type(*keys, "a sequence").text);
  std::vector<Jwk> out;
  for (const auto& k : *keys) {
    if (!k.is_object()) return std::unexpected(json::invalid_type(k, "struct Jwk").text);
    // Keys of another type (an EC or symmetric key beside the RSA signing key) are not ours to use.
    if (auto kty = k.find("kty"); kty != k.end() && !(kty->is_string() && kty->get<std::string>() == "RSA")) continue;
    Jwk jwk;
    for (auto [name, slot] : {std::pair{"kid", &jwk.kid}, {"n", &jwk.n}, {"e", &jwk.e}}) {
      auto it = k.find(name);
      if (it == k.end()) return std::unexpected(json::missing_field(name).text);
      if (!it->is_string()) return std::unexpected(json::invalid_type(*it, "a string").text);
      *slot = it->get<std::string>();
    }
    out.push_back(std::move(jwk));
  }
  return out;
}

}  // namespace vexa::app::auth
