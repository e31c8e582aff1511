// The worker link's messages: byte fixtures from the layout tables, the decoders' refusals, the
// debug texts the service logs and the handshake envelope both ends send.

#include "common/ipc/worker_link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/ipc/tests/wire_bytes.h"
#include "libs/codec/record.h"
#include "libs/system/system_codec.h"

namespace vexa::ipc::worker_link {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::cat;

// The name only labels a failure. Message and wire are compared both ways, so one row ties the
// encoder, the size function and the decoder to the same bytes.
struct WorkerFixture {
  std::string_view name;
  WorkerMessage message;
  Bytes wire;
};

// The first byte is the variant index. A signed count is zigzag coded before it is written: 12
// becomes 24 (0x18), -1 becomes 1 and 0 stays 0. 200 becomes 400 (0x190), too large for one byte,
// so the marker 0xFB comes first and the value follows as a little-endian u16, 0x90 0x01.
TEST(WorkerLinkMessages, WorkerMessagesEncodeToTheirLayout) {
  const WorkerFixture fixtures[] = {
      {"heartbeat", Heartbeat{}, bytes({3})},
      {"init_success_12", InitSuccess{12}, bytes({0, 0x18})},
      {"init_success_200_takes_the_u16_form", InitSuccess{200}, bytes({0, 0xFB, 0x90, 0x01})},
      {"init_success_minus_1", InitSuccess{-1}, bytes({0, 1})},
      {"init_success_0", InitSuccess{0}, bytes({0, 0})},
      {"init_failure_abc", InitFailure{"abc"}, bytes({1, 3, "abc"})},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    auto encoded = encode_worker_message(f.message);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, f.wire);
    // The size comes from a function of its own, so it is held against the fixture as well; a
    // layout change has to reach both.
    EXPECT_EQ(worker_message_size(f.message), f.wire.size());
    auto decoded = decode_worker_message(f.wire);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(*decoded, f.message);
  }
}

// The expected bytes take the live part from `encode_system` itself, so this test pins only what
// surrounds it: index 4 in front, and one zero tag each for the absent inventory and the absent
// details behind. A change to the layout of `System` does not show up here.
TEST(WorkerLinkMessages, TelemetryWithoutInventoryOrDetailsEndsWithTwoZeroTags) {
  system::IncomingTelemetry telemetry;
  telemetry.live.gpus.emplace_back().index = 3;
  telemetry.live.history_timestamps_ms.push_back(1000);
  auto encoded = encode_worker_message(Telemetry{telemetry});
  ASSERT_TRUE(encoded.has_value());
  std::vector<std::uint8_t> live;
  system::encode_system(telemetry.live, live);
  EXPECT_EQ(*encoded, cat({bytes({4}), live, bytes({0, 0})}));

  auto decoded = decode_worker_message(*encoded);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(std::get<Telemetry>(*decoded).telemetry, telemetry);
}

// A round trip proves only that encoder and decoder agree with each other. A field swapped in both
// would still pass, so the byte order needs fixtures of its own.
TEST(WorkerLinkMessages, TelemetryAndSnapshotRoundTripWithInventoryAndDetails) {
  system::System live;
  live.cpu.name = "CPU";
  live.disks.emplace_back().index = 1;
  live.details.drivers["GPU"].version = "31.0";
  system::IncomingTelemetry telemetry{live, system::split_inventory(live), live.details};
  for (const WorkerMessage& message : {WorkerMessage{Telemetry{telemetry}}, WorkerMessage{SystemSnapshot{live}}}) {
    auto encoded = encode_worker_message(message);
    ASSERT_TRUE(encoded.has_value());
    auto decoded = decode_worker_message(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(*decoded, message);
  }
}

// The byte 0xFF never occurs in valid UTF-8. The sender fails here instead of writing a frame that
// the decoder at the other end would refuse with a utf8 error.
TEST(WorkerLinkMessages, InitFailureWithATextThatIsNotUtf8DoesNotEncode) {
  EXPECT_FALSE(encode_worker_message(InitFailure{"\xff"}).has_value());
}

// The whole error is compared, so a row fixes its details (expected range, value found, bytes
// missing) along with its kind.
struct BadWorkerFrame {
  std::string_view name;
  Bytes wire;
  codec::DecodeError want;
};

TEST(WorkerLinkMessages, ServiceRefusesMalformedWorkerMessages) {
  // Both forms of index 5 give the same error, since the range check works on the value and not on
  // its encoding. The length behind 0xFC is 0x000FFFF9, or 1,048,569, with a single byte after it;
  // the expected error is the limit and not the missing data, so the budget has to be checked
  // first. The u64 marker is refused for its type, although the value behind it is only 1.
  const BadWorkerFrame cases[] = {
      {"empty", {}, codec::DecodeError::unexpected_end(1)},
      {"index_5", bytes({5}), codec::DecodeError::unexpected_variant("WorkerMessage", 0, 4, 5)},
      {"index_5_long_form", bytes({0xFB, 5, 0}), codec::DecodeError::unexpected_variant("WorkerMessage", 0, 4, 5)},
      {"heartbeat_then_a_byte", bytes({3, 0}), codec::DecodeError::other("worker message contains trailing bytes")},
      {"init_failure_not_utf8", bytes({1, 1, 0xFF}), codec::DecodeError::utf8(0)},
      {"init_failure_cut_short", bytes({1, 3, "ab"}), codec::DecodeError::unexpected_end(1)},
      {"init_failure_length_past_the_budget", bytes({1, 0xFC, 0xF9, 0xFF, 0x0F, 0x00, "x"}),
       codec::DecodeError::limit_exceeded()},
      {"init_success_u64_marker", bytes({0, 0xFD, 1, 0, 0, 0, 0, 0, 0, 0}),
       codec::DecodeError::invalid_integer_type(codec::IntegerType::U32, codec::IntegerType::U64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_worker_message(c.wire);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want) << got.error().debug_text();
  }
}

// The live part is valid in both frames, which places the failure at the option tags. A tag of 2
// is neither absent (0) nor present (1).
TEST(WorkerLinkMessages, TelemetryWithABadOptionTagOrNoTagsIsRefused) {
  std::vector<std::uint8_t> live;
  system::encode_system(system::System{}, live);
  const Bytes bad_tag = cat({bytes({4}), live, bytes({2})});
  auto got = decode_worker_message(bad_tag);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, codec::DecodeErrorKind::UnexpectedVariant);
  EXPECT_EQ(got.error().found, 2u);
  EXPECT_EQ(got.error().type_name, "Option<SystemInventory>");

  // Absent options still take a byte each, so a frame that stops after the live part is one byte
  // short at the first tag and is not read as "none".
  const Bytes no_tags = cat({bytes({4}), live});
  got = decode_worker_message(no_tags);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), codec::DecodeError::unexpected_end(1));
}

// Encoding a service message yields the bytes directly, with no failure case, so the test compares
// them without unwrapping.
struct ServiceFixture {
  std::string_view name;
  ServiceMessage message;
  Bytes wire;
};

TEST(WorkerLinkMessages, ServiceMessagesAreOneOrTwoBytes) {
  const ServiceFixture fixtures[] = {
      {"shutdown", Shutdown{}, bytes({0})},
      {"ping", Ping{}, bytes({1})},
      {"connected", SetConnectionState{true}, bytes({2, 1})},
      {"disconnected", SetConnectionState{false}, bytes({2, 0})},
      {"sleeping", SetSleepState{true}, bytes({3, 1})},
      {"awake", SetSleepState{false}, bytes({3, 0})},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(encode_service_message(f.message), f.wire);
    auto decoded = decode_service_message(f.wire);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(*decoded, f.message);
  }
  // The decoder also takes an index in a wider form than it needs: 0xFB, 1, 0 is 1 as a u16 and
  // reads as `Ping`, while the encoder writes the single byte 1. Decoding and encoding again
  // therefore need not give back the same bytes.
  auto long_form = decode_service_message(bytes({0xFB, 1, 0}));
  ASSERT_TRUE(long_form.has_value());
  EXPECT_EQ(*long_form, ServiceMessage{Ping{}});
}

struct BadServiceFrame {
  std::string_view name;
  Bytes wire;
  codec::DecodeError want;
};

TEST(WorkerLinkMessages, WorkerRefusesMalformedServiceMessages) {
  // A bool must be exactly 0 or 1; 2 does not count as true. The u64 marker fails even though the
  // index behind it is 0, which in short form would be `Shutdown`.
  const BadServiceFrame cases[] = {
      {"empty", {}, codec::DecodeError::unexpected_end(1)},
      {"ping_then_a_byte", bytes({1, 0}), codec::DecodeError::other("service message contains trailing bytes")},
      {"bool_byte_2", bytes({2, 2}), codec::DecodeError::invalid_boolean(2)},
      {"bool_missing", bytes({2}), codec::DecodeError::unexpected_end(1)},
      {"index_4", bytes({4}), codec::DecodeError::unexpected_variant("ServiceMessage", 0, 3, 4)},
      {"u64_marker", bytes({0xFD, 0, 0, 0, 0, 0, 0, 0, 0}),
       codec::DecodeError::invalid_integer_type(codec::IntegerType::U32, codec::IntegerType::U64)},
      {"reserved_marker", bytes({0xFF}),
       codec::DecodeError::invalid_integer_type(codec::IntegerType::U32, codec::IntegerType::Reserved)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_service_message(c.wire);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want) << got.error().debug_text();
  }
}

TEST(WorkerLinkMessages, DebugTextsNameTheVariantAndItsFields) {
  EXPECT_EQ(debug_text(WorkerMessage{Heartbeat{}}), "Heartbeat");
  EXPECT_EQ(debug_text(WorkerMessage{InitSuccess{7}}), "InitSuccess { num_sensors: 7 }");
  EXPECT_EQ(debug_text(WorkerMessage{InitFailure{"Status(-1)"}}), "InitFailure { error: \"Status(-1)\" }");
  // Only the two ends of the text are checked, so the body of `System` can change freely, while
  // inventory and details must stay the last two fields.
  const auto telemetry = debug_text(WorkerMessage{Telemetry{}});
  EXPECT_TRUE(telemetry.starts_with("Telemetry(IncomingTelemetry { live: System { ")) << telemetry;
  EXPECT_TRUE(telemetry.ends_with("inventory: None, details: None })")) << telemetry;
  EXPECT_TRUE(debug_text(WorkerMessage{SystemSnapshot{}}).starts_with("SystemSnapshot { system: System { "));
  EXPECT_EQ(debug_text(ServiceMessage{SetSleepState{true}}), "SetSleepState { sleeping: true }");
  EXPECT_EQ(debug_text(ServiceMessage{Shutdown{}}), "Shutdown");
}

// Primary to secondary carries the service's messages and the other way the worker's, so the
// service is the primary end.
TEST(WorkerLinkMessages, HandshakeEnvelopeCarriesOneFingerprintPerDirection) {
  const auto envelope = worker_link_handshake_envelope();
  EXPECT_EQ(envelope.magic, codec::kHandshakeMagic);
  EXPECT_EQ(envelope.version, 1u);
  EXPECT_EQ(envelope.package_version, "1.2.3");
  EXPECT_EQ(envelope.primary_to_secondary_signature, service_message_schema_fingerprint());
  EXPECT_EQ(envelope.secondary_to_primary_signature, worker_message_schema_fingerprint());
  for (const auto& fp : {service_message_schema_fingerprint(), worker_message_schema_fingerprint()}) {
    ASSERT_EQ(fp.size(), 64u);
    for (char c : fp) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << fp;
  }
  // The two fingerprints must differ, otherwise an envelope with its directions swapped would
  // still match.
  EXPECT_NE(service_message_schema_fingerprint(), worker_message_schema_fingerprint());
  EXPECT_TRUE(codec::compare_handshake(envelope, worker_link_handshake_envelope()).matched());
}

}  // namespace
}  // namespace vexa::ipc::worker_link
