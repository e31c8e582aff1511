/*
 * Pins the overlay pipe's byte format from both ends. Tables of literal bytes are compared with
 * what the encoder writes and then decoded again, and malformed payloads must be refused with a
 * particular error kind. The remaining tests cover the rules added on top of the codec: carrying
 * nanoseconds, pairing values with sources, naming messages and splitting long item lists. The
 * expected bytes are written out by hand, so a reordered field or variant fails here even if
 * encoder and decoder still agree with each other.
 */
#include "libs/overlaylib/overlay_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libs/codec/decode_error.h"

namespace vexa::overlay {
namespace {

using Bytes = std::vector<std::uint8_t>;
using codec::DecodeErrorKind;

// The id is large enough to need a four-byte integer on the wire: doubled by the signed mapping it
// is 19169344, or 0x01248040, written FC 40 80 24 01.
OverlayItemEntry fps_entry() {
  return OverlayItemEntry{OverlayItem{9584672, "", OverlayDataSource::Fps, 0}, std::nullopt};
}

struct EncodeCase {
  std::string_view name;
  OverlayMessage message;
  Bytes want;
};

TEST(OverlayMessage, EncodesTheWireLayout) {
  // How to read the bytes: the first is the variant index, then the fields follow in declaration
  // order. Small integers take one byte; larger ones follow a marker, FB for two bytes, FC for
  // four and FD for eight, low byte first. Signed values are mapped first, n to 2n and -n to 2n -
  // 1, so -1 is 01, 24 is 30 and 48101 becomes 96202, written FC CA 77 01 00. Floats are four
  // plain bytes, and an optional starts with 00 or 01.
  const EncodeCase cases[] = {
      {"quit", message::Quit{}, {0x02}},
      {"show_statistics", message::Show{true, OverlayTarget::statistics()}, {0x03, 0x01, 0x00}},
      {"show_external", message::Show{true, OverlayTarget::external(5)}, {0x03, 0x01, 0x01, 0x05}},
      {"font_height_negative", message::SetFontHeight{-1}, {0x07, 0x01}},
      {"font_height_24", message::SetFontHeight{24}, {0x07, 0x30}},
      {"background", message::SetBackgroundColor{0x7D000000}, {0x09, 0xFC, 0x00, 0x00, 0x00, 0x7D}},
      {"vertical", message::SetVertical{true}, {0x0A, 0x01}},
      {"move_external",
       message::Move{0.5f, 0.25f, OverlayTarget::external(7)},
       {0x05, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E, 0x01, 0x07}},
      {"empty_add", message::AddItem{}, {0x0B, 0x00}},
      {"empty_delete", message::DeleteItem{}, {0x0D, 0x00}},
      {"hotkey_69", message::SetHotKey{69, 6, 0x59}, {0x0F, 0x8A, 0x06, 0x59}},
      {"hotkey_48101", message::SetHotKey{48101, 6, 0x77}, {0x0F, 0xFC, 0xCA, 0x77, 0x01, 0x00, 0x06, 0x77}},
      {"hotkey_negative_id", message::SetHotKey{-1, 0, 0x41}, {0x0F, 0x01, 0x00, 0x41}},
      {"initialize_statistics_defaults",
       message::InitializeStatistics{0x7D000000, 0xFFFFFFFF, 0xDCFFFFFF, true, 0.0f, 0.0f, 24, false, 0},
       {0x00, 0xFC, 0x00, 0x00, 0x00, 0x7D, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF,
        0xFF, 0xDC, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00}},
      {"initialize_external_without_period",
       message::InitializeExternal{48712, true, 0.0f, 0.0f, 1, 500, 1000, std::nullopt, CaptureStrategy::DwmThumbnail},
       {0x01, 0xFB, 0x48, 0xBE, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFB, 0xE8, 0x03, 0xFB, 0xD0, 0x07, 0x00, 0x01}},
      {"initialize_external_1_5_s",
       message::InitializeExternal{2, true, 0.0f, 0.0f, 0, 1, 1, Duration{1, 500'000'000},
                                   CaptureStrategy::PrintWindow},
       {0x01, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x02, 0x01, 0x01, 0xFC, 0x00, 0x65, 0xCD, 0x1D, 0x00}},
      {"add_item_without_value",
       message::AddItem{{fps_entry()}},
       {0x0B, 0x01, 0xFC, 0x40, 0x80, 0x24, 0x01, 0x00, 0x08, 0x00, 0x00}},
      {"update_background_control",
       message::UpdateItem{{{3, OverlayValue{value::BackgroundControl{{3, 1}}}}}},
       {0x0C, 0x01, 0x06, 0x02, 0x03, 0x01}},
      {"update_core_director",
       message::UpdateItem{
           {{-3, OverlayValue{value::CoreDirector{{{{CoreDirectorMode::Affinity, "ff", std::string("P")}}}}}}}},
       {0x0C, 0x01, 0x05, 0x03, 0x01, 0x01, 0x02, 'f', 'f', 0x01, 0x01, 'P'}},
      {"reorder", message::ReorderItems{{{1, 0}, {2, 1}}}, {0x11, 0x02, 0x02, 0x00, 0x04, 0x01}},
      {"external_window", message::SetExternalWindow{48712, 0}, {0x0E, 0xFB, 0x48, 0xBE, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes got = encode_overlay_message(c.message);
    EXPECT_EQ(got, c.want);
    // The size pass is checked against the literal bytes, not against the encoder's output, so a
    // mistake common to both passes would still show.
    EXPECT_EQ(overlay_message_size(c.message), c.want.size());
    EXPECT_EQ(got.capacity(), got.size());  // one exactly sized allocation
    auto back = decode_overlay_message(got);
    // Stops the test here because the next line dereferences the result, which holds no message
    // after a failure.
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, c.message);
  }
}

TEST(OverlayMessage, ValueHelpersMatchTheMessageEncoding) {
  const OverlayValue v{value::LiveBoost{LiveBoostStatus::Releasing}};
  // Starts above zero to prove that the helper adds to the total: 10 plus one index byte and one
  // status byte is 12. The AA already in the buffer below proves in the same way that encoding
  // appends.
  std::uint64_t total = 10;
  overlay_value_encoded_size(v, total);
  EXPECT_EQ(total, 12u);
  Bytes out{0xAA};
  encode_overlay_value(v, out);
  EXPECT_EQ(out, (Bytes{0xAA, 0x01, 0x03}));
}

struct RefusedCase {
  std::string_view name;
  Bytes payload;
  DecodeErrorKind want;
};

TEST(OverlayMessage, RefusesMalformedPayloads) {
  // FC 01 00 10 00 declares 0x00100001 = 1048577 bytes, yet no label bytes follow. LimitExceeded
  // rather than UnexpectedEnd shows that a declared length is charged to the budget before the
  // text is read.
  Bytes huge_label = {0x0B, 0x01, 0x00, 0xFC, 0x01, 0x00, 0x10, 0x00};  // label of 1 MiB + 1 declared
  // Indices and tags are tested at the first value past their range, such as message 18 when the
  // last is 17. The u32 case carries the value 1, which would fit, but the eight-byte marker alone
  // is refused. "short_text" declares five bytes and supplies one, so it stays within the budget
  // and runs out of input instead. "over_budget_list" declares 1048576 ids and supplies none, so
  // the count itself must trip the limit.
  const RefusedCase cases[] = {
      {"message_index_18", {0x12}, DecodeErrorKind::UnexpectedVariant},
      {"target_index_2", {0x03, 0x01, 0x02}, DecodeErrorKind::UnexpectedVariant},
      {"bool_2", {0x0A, 0x02}, DecodeErrorKind::InvalidBooleanValue},
      {"live_boost_4", {0x0C, 0x01, 0x00, 0x01, 0x04}, DecodeErrorKind::UnexpectedVariant},
      {"value_index_4", {0x0C, 0x01, 0x00, 0x04}, DecodeErrorKind::UnexpectedVariant},
      {"data_source_16", {0x0B, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00}, DecodeErrorKind::UnexpectedVariant},
      {"core_director_mode_2", {0x0C, 0x01, 0x00, 0x03, 0x01, 0x02, 0x00, 0x00}, DecodeErrorKind::UnexpectedVariant},
      {"option_tag_2", {0x0B, 0x01, 0x00, 0x00, 0x08, 0x00, 0x02}, DecodeErrorKind::UnexpectedVariant},
      {"u32_with_u64_marker", {0x09, 0xFD, 1, 0, 0, 0, 0, 0, 0, 0}, DecodeErrorKind::InvalidIntegerType},
      {"marker_255", {0x10, 0xFF}, DecodeErrorKind::InvalidIntegerType},
      {"trailing_byte", {0x02, 0x00}, DecodeErrorKind::Other},
      {"short_text", {0x0B, 0x01, 0x00, 0x05, 'a'}, DecodeErrorKind::UnexpectedEnd},
      {"over_budget_text", huge_label, DecodeErrorKind::LimitExceeded},
      {"over_budget_list", {0x0D, 0xFC, 0x00, 0x00, 0x10, 0x00}, DecodeErrorKind::LimitExceeded},
      {"invalid_utf8", {0x0C, 0x01, 0x00, 0x00, 0x01, 0xFF}, DecodeErrorKind::Utf8},
      {"empty", {}, DecodeErrorKind::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_overlay_message(c.payload);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.want) << got.error().text();
  }
}

TEST(OverlayMessage, PeriodNanosecondsCarryIntoSeconds) {
  // period {1 s, 2.5e9 ns} reads as 3.5 s; a carry past u64 seconds is refused.
  Bytes carry = {0x01, 0x00, 0x01, 0,    0,    0,    0,    0,    0,    0,    0,
                 0x00, 0x02, 0x02, 0x01, 0x01, 0xFC, 0x00, 0xF9, 0x02, 0x95, 0x00};
  auto got = decode_overlay_message(carry);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // FC 00 F9 02 95 is 2500000000 nanoseconds. Two whole seconds move over to the 1 already there,
  // giving 3, and 500000000 remain.
  EXPECT_EQ(std::get<message::InitializeExternal>(*got).period, (Duration{3, 500'000'000}));

  // Seconds are at the u64 maximum and nanoseconds are exactly 10^9 (00 CA 9A 3B), the smallest
  // count that carries. One more second no longer fits.
  Bytes overflow = {0x01, 0x00, 0x01, 0,    0,    0,    0,    0,    0,    0,    0,    0x00, 0x02, 0x02, 0x01,
                    0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0xCA, 0x9A, 0x3B, 0x00};
  auto refused = decode_overlay_message(overflow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DecodeErrorKind::InvalidDuration);
}

// GameLatency is source 12, the last one that shows text, and LiveBoostIndicator comes right after
// it, so the boundary is tested from both sides. Mismatches are tried both ways: a structured
// value for a text source and text for a structured one.
TEST(OverlayMessage, ValuesMatchTheirSources) {
  EXPECT_TRUE(value_matches_source(OverlayDataSource::GameLatency, OverlayValue{value::String{"5 ms"}}));
  EXPECT_FALSE(value_matches_source(OverlayDataSource::CpuLoad, OverlayValue{value::LiveBoost{}}));
  EXPECT_TRUE(value_matches_source(OverlayDataSource::LiveBoostIndicator, OverlayValue{value::LiveBoost{}}));
  EXPECT_FALSE(value_matches_source(OverlayDataSource::LiveBoostIndicator, OverlayValue{value::String{}}));
  EXPECT_TRUE(value_matches_source(OverlayDataSource::BackgroundControl, OverlayValue{value::BackgroundControl{}}));
  EXPECT_TRUE(value_matches_source(OverlayDataSource::CoreDirector, OverlayValue{value::CoreDirector{}}));
}

TEST(OverlayMessage, NamesItsVariant) {
  EXPECT_EQ(overlay_message_name(message::SetHotKey{}), "SetHotKey");
  EXPECT_EQ(overlay_message_name(message::Quit{}), "Quit");
}

// A list of items too long for one message goes in several, each within the limit, in order.
TEST(OverlayMessage, SplitAddItemKeepsEveryMessageWithinTheLimit) {
  // Ids and indices count up from 0, so a lost, repeated or swapped entry makes the joined list
  // differ from the input.
  const auto entries_of = [](int count, std::size_t label_bytes) {
    std::vector<OverlayItemEntry> out;
    for (int id = 0; id < count; ++id)
      out.push_back(
          {OverlayItem{id, std::string(label_bytes, 'x'), OverlayDataSource::CpuLoad, static_cast<std::uint64_t>(id)},
           OverlayValue{value::String{"50 %"}}});
    return out;
  };
  struct Case {
    std::string_view name;
    std::vector<OverlayItemEntry> entries;
    std::uint64_t limit;
    std::size_t messages;
  };
  // With a 256-byte label an entry encodes to at most 273 bytes: 3 for the id, 3 + 256 for the
  // label, 1 for the source, 3 for the index and 7 for the value. A thousand stay under 273000
  // bytes and fit in one message; five thousand come to about 1.36 million, more than one limit
  // and less than two. With a 100-byte label an entry is 111 bytes, so a limit of 200 has no room
  // for a second.
  const Case cases[] = {
      {"none", {}, kOverlayMessageLimit, 0},
      {"two default items", entries_of(2, 5), kOverlayMessageLimit, 1},
      {"a thousand at the label bound", entries_of(1000, kMaxItemLabelBytes), kOverlayMessageLimit, 1},
      {"five thousand at the label bound", entries_of(5000, kMaxItemLabelBytes), kOverlayMessageLimit, 2},
      {"a limit that holds one entry", entries_of(10, 100), 200, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is const, so its entries are copied into the call and stay intact for the
    // comparison at the end.
    const auto parts = split_add_item(c.entries, c.limit);
    EXPECT_EQ(parts.size(), c.messages);
    std::vector<OverlayItemEntry> joined;
    for (const auto& part : parts) {
      // Measures the real encoding, whose head can be shorter than the ten bytes the splitter
      // reserves, so the limit holds with room to spare.
      EXPECT_LE(overlay_message_size(OverlayMessage(part)), c.limit);
      joined.insert(joined.end(), part.entries.begin(), part.entries.end());
    }
    EXPECT_EQ(joined, c.entries);
  }
}

}  // namespace
}  // namespace vexa::overlay
