/*
 * Checks a minisign signature over a block of data with OpenSSL's Ed25519. Key and signature texts
 * are first brought to their plain form, split into lines and decoded, and the lengths are checked
 * before any field is cut out. Two verifications follow with the same key: one over the data or
 * its digest, one over the signature bytes plus the trusted comment. Success is returned only
 * after both have passed; each failure returns its own text.
 */
#include "libs/shell/plugins/minisign.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "libs/text/base64.h"

namespace vexa::shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r' || s.front() == ' ')) s.remove_prefix(1);
  return s;
}

// Blank lines are dropped, so indexes count the lines with content: "a\r\n\r\nb" gives "a" and
// "b". The results are views into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The file's text: as given when it starts with its comment line, else decoded once.
std::expected<std::string, std::string> file_text(std::string_view given, std::string_view what) {
  given = trim(given);
  if (given.starts_with("untrusted comment:")) return std::string(given);
  auto decoded = base64_decode(given);
  // The decoded text must start with the comment line itself, so a file encoded twice over is
  // refused.
  if (!decoded || !trim(*decoded).starts_with("untrusted comment:"))
    return std::unexpected(std::string("the ") + std::string(what) + " is not a minisign file");
  return decoded;
}

bool ed25519_verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sig,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  // OpenSSL returns null when the key's length is not the 32 bytes of Ed25519.
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL offers it through the
  // one-shot call below only.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match. Other results cover a mismatch as well as errors, so testing for
  // non-zero would accept a negative error code.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view encoded) {
  // Line breaks and spaces of a file or a wrapped setting are passed over; a last symbol's unused bits
  // are not looked at, the signature over the bytes is what is checked.
  constexpr text::Base64Options kFileBase64{text::Base64Alphabet::Standard, text::Base64Padding::Required, false,
                                            "\n\r "};
  auto bytes = text::decode_base64(encoded, kFileBase64);
  if (!bytes) return std::unexpected(std::string("invalid base64"));
  return std::string(bytes->begin(), bytes->end());
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return text::encode_base64(bytes); }

std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                 std::span<const std::uint8_t> data) {
  auto key_file = file_text(public_key, "public key");
  if (!key_file) return std::unexpected(key_file.error());
  auto sig_file = file_text(signature, "signature");
  if (!sig_file) return std::unexpected(sig_file.error());
  // The lines point into `key_file`, which has to stay alive and unchanged while they are used.
  const auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2) return std::unexpected(std::string("the public key is not a minisign file"));
  auto key = base64_decode(key_lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The exact length is what makes the
  // fixed offsets below valid.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  const auto sig_lines = lines_of(*sig_file);
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
    return std::unexpected(std::string("the signature is not a minisign file"));
  auto sig = base64_decode(sig_lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74) return std::unexpected(std::string("the signature is not a minisign signature"));
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return std::unexpected(std::string("unsupported signature algorithm"));
  // Compares bytes 2 to 9 of both, the key ids. This gives a clearer error for a wrong key; the
  // proof is the verification below.
  if (sig->compare(2, 8, *key, 2, 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  const auto pub = bytes_of(std::string_view(*key).substr(10, 32));
  const auto sig_bytes = bytes_of(std::string_view(*sig).substr(10, 64));
  bool ok = false;
  if (alg == "ED") {
    unsigned char digest[64];
    unsigned int digest_len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &digest_len, EVP_blake2b512(), nullptr) != 1)
      return std::unexpected(std::string("cannot hash the data"));
    // The signed message is here the 64-byte digest, not the data.
    ok = ed25519_verify(pub, sig_bytes, std::span<const std::uint8_t>(digest, digest_len));
  } else {
    ok = ed25519_verify(pub, sig_bytes, data);
  }
  if (!ok) return std::unexpected(std::string("the signature does not match the data"));
  const std::string_view trusted = sig_lines[2].substr(std::string_view("trusted comment: ").size());
  auto global = base64_decode(sig_lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(std::string("the signature's trusted comment is not signed"));
  // The signed message is the 64 signature bytes and then the comment, so a comment of 20 bytes
  // gives 84. This ties the comment to this one signature.
  std::string signed_comment = sig->substr(10, 64);
  signed_comment += trusted;
  if (!ed25519_verify(pub, bytes_of(*global), bytes_of(signed_comment)))
    return std::unexpected(std::string("the signature's trusted comment does not match"));
  return {};
}

}  // namespace vexa::shell
