/*
 * Runs X25519KeyPair against known RFC 7748 answers, then against key pairs from the random
 * source, then against peer keys it must refuse. Fixed inputs go in through from_private_key, so
 * their results can be compared digit by digit; fresh pairs can only be compared with each other.
 * Keys and secrets are written as hex, and the results are turned back into hex so that a failed
 * comparison prints readable values.
 */
#include "libs/crypto/x25519.h"

#include <gtest/gtest.h>

#include <string_view>

#include "libs/crypto/tests/hex.h"

namespace vexa::crypto {
namespace {

using test::fixed;
using test::from_hex;
using test::to_hex;

// One known answer. The scalar, u and want are 64 hex digits each, in the byte order used on the
// wire; name only labels a failure.
struct ScalarMultCase {
  std::string_view name;
  std::string_view scalar;
  std::string_view u;
  std::string_view want;
};

// RFC 7748 section 5.2; the second u-coordinate has its top bit set, which must be ignored.
const ScalarMultCase kRfc7748Vectors[] = {
    {"vector_1", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"vector_2_top_bit_set", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
};

// Uses u as the peer's public key, so shared_secret performs the plain scalar multiplication of
// the RFC. In the second vector the last byte of u is 0x93; with the top bit ignored it counts as
// 0x13, and a build that kept the bit would miss the expected value.
TEST(X25519, ScalarMultiplicationMatchesRfc7748Vectors) {
  for (const auto& c : kRfc7748Vectors) {
    SCOPED_TRACE(c.name);
    const auto scalar = from_hex(c.scalar);
    const auto u = from_hex(c.u);
    // The scalar is passed in unclamped, so a match also shows that clamping happens behind this
    // call.
    auto pair = X25519KeyPair::from_private_key(fixed<32>(scalar));
    ASSERT_TRUE(pair.has_value()) << pair.error().text;
    auto secret = pair->shared_secret(fixed<32>(u));
    ASSERT_TRUE(secret.has_value()) << secret.error().text;
    EXPECT_EQ(to_hex(secret->bytes()), c.want);
  }
}

TEST(X25519, AliceAndBobOfRfc7748AgreeOnTheSharedSecret) {
  const auto alice_secret = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const auto bob_secret = from_hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  auto alice = X25519KeyPair::from_private_key(fixed<32>(alice_secret));
  auto bob = X25519KeyPair::from_private_key(fixed<32>(bob_secret));
  // Stops the test here on failure, because the lines below dereference both results.
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(to_hex(alice->public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob->public_key()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

  // Each side combines its own secret with the other's public key. Comparing both with the
  // published value catches an error that the two sides would share.
  auto alice_shared = alice->shared_secret(bob->public_key());
  auto bob_shared = bob->shared_secret(alice->public_key());
  ASSERT_TRUE(alice_shared && bob_shared);
  const std::string_view want = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(to_hex(alice_shared->bytes()), want);
  EXPECT_EQ(to_hex(bob_shared->bytes()), want);
}

TEST(X25519, FreshKeyPairsDifferAndAgree) {
  auto a = X25519KeyPair::generate();
  auto b = X25519KeyPair::generate();
  ASSERT_TRUE(a.has_value()) << a.error().text;
  ASSERT_TRUE(b.has_value()) << b.error().text;
  // Two independent 32-byte random scalars giving the same public key is too unlikely to make this
  // check flaky.
  EXPECT_NE(a->public_key(), b->public_key());

  auto ab = a->shared_secret(b->public_key());
  auto ba = b->shared_secret(a->public_key());
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(to_hex(ab->bytes()), to_hex(ba->bytes()));
  // Agreement alone would also hold if both sides returned zeros, so the value is compared with 32
  // zero bytes, which are 64 hex digits.
  EXPECT_NE(to_hex(ab->bytes()), std::string(64, '0'));
}

// Points of small order on Curve25519 and their non-canonical encodings (u >= p, top bit set):
// every scalar maps them to the all-zero secret.
const std::string_view kLowOrderKeys[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",  // 0
    "0100000000000000000000000000000000000000000000000000000000000000",  // 1
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p (= 0)
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1 (= 1)
    "0000000000000000000000000000000000000000000000000000000000000080",  // 0, top bit set
};

// One key pair serves the whole list, since the refusal depends on the peer's key and not on the
// scalar.
TEST(X25519, LowOrderPeerKeysAreRefused) {
  auto pair = X25519KeyPair::generate();
  ASSERT_TRUE(pair.has_value());
  for (const auto key_hex : kLowOrderKeys) {
    SCOPED_TRACE(key_hex);
    const auto key = from_hex(key_hex);
    auto secret = pair->shared_secret(fixed<32>(key));
    // Must be fatal: error() may only be read when the result holds no value.
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().kind, CryptoErrorKind::LowOrderPeerKey);
    EXPECT_EQ(secret.error().text, "peer public key is of small order (the X25519 shared secret would be all zero)");
  }
  // The refusal leaves the key pair usable.
  auto other = X25519KeyPair::generate();
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(pair->shared_secret(other->public_key()).has_value());
}

}  // namespace
}  // namespace vexa::crypto
