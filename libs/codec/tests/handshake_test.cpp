// Handshake envelope: the exact bytes, decoding limits and errors, comparison order, texts, and the
// schema fingerprint.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/encoder.h"
#include "libs/codec/handshake.h"
#include "libs/codec/schema_fingerprint.h"

namespace vexa::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kClientSig(64, 'a');
// A different letter from the other signature, so an envelope with the two swapped does not
// compare equal. At 64 characters each, their length fits one byte, 0x40.
const std::string kServerSig(64, 'b');

Bytes append(Bytes a, std::string_view s) {
  a.insert(a.end(), s.begin(), s.end());
  return a;
}

TEST(Handshake, ServicePipeEnvelopeIs145ExactBytes) {
  const HandshakeEnvelope envelope = make_handshake_envelope(kClientSig, kServerSig);
  EXPECT_EQ(envelope.package_version, "1.2.3");
  // The eight magic bytes, version 1 in a single byte, and 0x40 as the length of the first
  // signature. The fields carry no names or tags, so their order alone gives them meaning.
  Bytes want{'V', 'E', 'X', 'A', 'H', 'S', 'H', 'K', 0x01, 0x40};
  want = append(want, kClientSig);
  want.push_back(0x40);
  want = append(want, kServerSig);
  want.push_back(0x05);
  want = append(want, "1.2.3");
  // 8 for the magic, 1 for the version, 1 + 64 for each signature and 1 + 5 for the package
  // version.
  ASSERT_EQ(want.size(), 145u);

  const Bytes got = encode_handshake_envelope(envelope);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.capacity(), 145u) << "sized exactly before writing";

  auto back = decode_handshake_envelope(got);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, envelope);
  EXPECT_EQ(back->magic, kHandshakeMagic);
}

TEST(Handshake, VersionTakesTheVarintForm) {
  HandshakeEnvelope envelope = make_handshake_envelope(kClientSig, kServerSig);
  envelope.version = 300;
  const Bytes bytes = encode_handshake_envelope(envelope);
  // The magic takes bytes 0 to 7, so the version starts at 8. 300 is too large for the one-byte
  // form: the marker 251 announces two bytes, and 0x012C follows low byte first as 2C 01.
  EXPECT_EQ((Bytes{bytes.begin() + 8, bytes.begin() + 11}), (Bytes{251, 0x2C, 0x01}));
  EXPECT_EQ(decode_handshake_envelope(bytes)->version, 300u);
}

TEST(Handshake, LongTextsRoundTrip) {
  HandshakeEnvelope envelope = make_handshake_envelope(std::string(3000, 'c'), "");
  envelope.package_version = std::string(70'000 - 3000, 'v');  // too long to decode, fine to encode
  const Bytes bytes = encode_handshake_envelope(envelope);
  // The encoder sets no limit on the texts, but the decoder refuses this frame: 3000 + 67'000
  // characters are over its 64 KiB.
  EXPECT_EQ(decode_handshake_envelope(bytes).error(), (HandshakeDecodeError{.kind = HandshakeDecodeError::Kind::Decode,
                                                                            .decode = DecodeError::limit_exceeded()}));
  envelope.package_version = "9.9.9";
  // With the short package version the frame is within the limit. The round trip then covers a
  // 3000-character text and an empty one.
  EXPECT_EQ(*decode_handshake_envelope(encode_handshake_envelope(envelope)), envelope);
}

// Wraps an error of the general decoder as the handshake error that carries it, for the expected
// values in the tables below.
HandshakeDecodeError decode_error(DecodeError e) {
  return HandshakeDecodeError{.kind = HandshakeDecodeError::Kind::Decode, .decode = std::move(e)};
}

TEST(Handshake, MalformedFramesAreRefused) {
  const Bytes valid = encode_handshake_envelope(make_handshake_envelope(kClientSig, kServerSig));
  Bytes trailing = valid;
  trailing.push_back(0);
  Bytes wide_version(valid.begin(), valid.begin() + 8);
  // 253 marks an eight-byte integer, but the version is 32 bits wide. The marker alone is enough
  // to refuse it, so no value bytes need to follow.
  wide_version.push_back(253);
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The error gives the offset
  // within the text, 0, and not the offset within the frame.
  Bytes bad_utf8{'V', 'E', 'X', 'A', 'H', 'S', 'H', 'K', 0x01, 0x02, 0xC3, 0x28, 0x00, 0x00};
  // 0xFC announces a four-byte length, here 0x00010000 = 65'536. The frame also ends at this
  // point, yet the expected error is the limit: the length is checked against the budget before
  // the text is looked for.
  Bytes long_length{'V', 'E', 'X', 'A', 'H', 'S', 'H', 'K', 0x01, 0xFC, 0x00, 0x00, 0x01, 0x00};
  // The length says 5 and one character is there, so 4 bytes are missing.
  Bytes short_text{'V', 'E', 'X', 'A', 'H', 'S', 'H', 'K', 0x01, 0x05, 'a'};
  // 0xFE marks a 16-byte integer, wider than the 64 bits of a length, and is refused at the marker
  // just as the version was above.
  Bytes length_u128{'V', 'E', 'X', 'A', 'H', 'S', 'H', 'K', 0x01, 0xFE};

  struct Case {
    const char* name;
    Bytes frame;
    // The whole error is compared, including its numbers: an empty frame lacks the 8 magic bytes,
    // one of five bytes lacks 3.
    HandshakeDecodeError want;
  };
  const Case cases[] = {
      {"empty", {}, decode_error(DecodeError::unexpected_end(8))},
      {"five_bytes", {1, 2, 3, 4, 5}, decode_error(DecodeError::unexpected_end(3))},
      {"over_64_KiB", Bytes(65'537, 0), decode_error(DecodeError::limit_exceeded())},
      {"trailing_byte", trailing,
       HandshakeDecodeError{.kind = HandshakeDecodeError::Kind::TrailingBytes, .consumed = 145, .total = 146}},
      {"version_u64_marker", wide_version,
       decode_error(DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64))},
      {"text_not_utf8", bad_utf8, decode_error(DecodeError::utf8(0))},
      {"text_length_over_budget", long_length, decode_error(DecodeError::limit_exceeded())},
      {"text_cut_short", short_text, decode_error(DecodeError::unexpected_end(4))},
      {"length_u128_marker", length_u128,
       decode_error(DecodeError::invalid_integer_type(IntegerType::U64, IntegerType::U128))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_handshake_envelope(c.frame);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want) << got.error().debug_text();
  }
}

TEST(Handshake, ComparisonStopsAtTheFirstDifferenceInFieldOrder) {
  using Kind = HandshakeComparison::Kind;
  const HandshakeEnvelope local = make_handshake_envelope(kClientSig, kServerSig);

  // The package version is carried along but does not take part in the comparison, so different
  // releases still match.
  HandshakeEnvelope other_package = local;
  other_package.package_version = "2.0.0";
  EXPECT_TRUE(compare_handshake(local, other_package).matched());

  // Both fields differ and only the magic is reported, since it is compared first. The version
  // comes next, then the two signatures.
  HandshakeEnvelope magic_and_version = local;
  magic_and_version.magic = 1;
  magic_and_version.version = 2;
  auto c = compare_handshake(local, magic_and_version);
  EXPECT_EQ(c.kind, Kind::MagicMismatch);
  EXPECT_EQ(c.local_magic, kHandshakeMagic);
  EXPECT_EQ(c.remote_magic, 1u);

  HandshakeEnvelope version = local;
  version.version = 2;
  c = compare_handshake(local, version);
  EXPECT_EQ(c.kind, Kind::VersionMismatch);
  EXPECT_EQ(c.debug_text(), "VersionMismatch { local: 1, remote: 2 }");

  // Both signatures differ here; the result names the primary-to-secondary one and carries the
  // local and the remote text of that field alone.
  HandshakeEnvelope both_sigs = make_handshake_envelope("x", "y");
  c = compare_handshake(local, both_sigs);
  EXPECT_EQ(c.kind, Kind::PrimaryToSecondarySignatureMismatch);
  EXPECT_EQ(c.local_signature, kClientSig);
  EXPECT_EQ(c.remote_signature, "x");

  HandshakeEnvelope second_sig = make_handshake_envelope(kClientSig, "y");
  c = compare_handshake(local, second_sig);
  EXPECT_EQ(c.kind, Kind::SecondaryToPrimarySignatureMismatch);
  EXPECT_EQ(c.debug_text(), "SecondaryToPrimarySignatureMismatch { local: \"" + kServerSig + "\", remote: \"y\" }");
}

TEST(Handshake, TextsForLogs) {
  HandshakeEnvelope a = make_handshake_envelope(kClientSig, kServerSig);
  HandshakeEnvelope b = a;
  // The lowest byte comes first in the text form, so 0x57 at the right end shows up as the leading
  // 87.
  b.magic = 0x4B48'5348'4158'4557ull;  // "WEXAHSHK"
  EXPECT_EQ(compare_handshake(a, b).debug_text(),
            "MagicMismatch { local: [86, 69, 88, 65, 72, 83, 72, 75], remote: [87, 69, 88, 65, 72, 83, 72, 75] }");
  EXPECT_EQ(handshake_magic_text(kHandshakeMagic), "VEXAHSHK");
  // 0xFF is not valid UTF-8 and appears as U+FFFD, the bytes EF BF BD. The expected literal is
  // split because the E after it would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(handshake_magic_text(0x4B48'5348'4158'45FFull),
            "\xEF\xBF\xBD"
            "EXAHSHK");
  EXPECT_EQ(compare_handshake(a, a).debug_text(), "Match");

  const HandshakeDecodeError trailing{.kind = HandshakeDecodeError::Kind::TrailingBytes, .consumed = 145, .total = 146};
  EXPECT_EQ(trailing.text(), "handshake frame contained trailing bytes after the envelope (consumed=145, total=146)");
  EXPECT_EQ(trailing.debug_text(), "TrailingBytes { consumed: 145, total: 146 }");
  const HandshakeDecodeError empty = decode_error(DecodeError::unexpected_end(8));
  EXPECT_EQ(empty.text(),
            "handshake frame is not a valid HandshakeEnvelope: unexpected end of input: 8 more bytes needed");
  EXPECT_EQ(empty.debug_text(), "Decode(UnexpectedEnd { additional: 8 })");
}

TEST(SchemaFingerprint, IsTheLowerCaseHexSha256OfTheDescription) {
  EXPECT_EQ(schema_fingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A known SHA-256 value pins both the algorithm and the lower-case spelling.
  EXPECT_EQ(schema_fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Adding one variant to the description must change the fingerprint, or two different schemas
  // would pass for the same one.
  EXPECT_NE(schema_fingerprint("ClientMessage{0:Optimizer}"), schema_fingerprint("ClientMessage{0:Optimizer,1:X}"));
}

}  // namespace
}  // namespace vexa::codec
