#include "service/vexa-service/src/process_masks/ledger.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexa::service::process_masks {
namespace {

using Bytes = std::vector<std::uint8_t>;

// pid 7, "a.exe", creation time 9, desktop epoch 3, desired cpu_set mask 15, nothing else.
const Bytes kOneRecord = {0x02, 0x01, 0x07, 0x05, 0x61, 0x2E, 0x65, 0x78, 0x65, 0x09, 0x01, 0x03, 0x01, 0x01,
                          0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

ProcessMaskRecord one_record() {
  ProcessMaskRecord r;
  r.identity = {7, "a.exe", 9};
  r.owner = owner::Desktop{3};
  r.desired = DesiredMask(system::Mask{MaskKind::CpuSet, 15});
  return r;
}

TEST(ProcessMaskLedger, TheTwentyEightByteExampleDecodesAndEncodesExactly) {
  auto decoded = decode_process_mask_ledger(kOneRecord);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->form, LedgerForm::Second);
  ASSERT_EQ(decoded->records.size(), 1u);
  EXPECT_EQ(decoded->records[0], one_record());
  const std::vector<ProcessMaskRecord> records = {one_record()};
  EXPECT_EQ(encode_process_mask_ledger(records).value(), kOneRecord);
  EXPECT_EQ(encode_process_mask_ledger({}).value(), (Bytes{0x02, 0x00}));
}

TEST(ProcessMaskLedger, AMapEncodesAsTheListOfItsRecordsInPidOrder) {
  EXPECT_EQ(encode_process_mask_records({{7, one_record()}}).value(), kOneRecord);
  EXPECT_EQ(encode_process_mask_records({}).value(), (Bytes{0x02, 0x00}));
  ProcessMaskRecord later = one_record();
  later.identity = {300, "b.exe", 0};
  later.phase = OperationPhase::Applied;
  ProcessMaskRecordMap map;
  map.emplace(300, later);
  map.emplace(7, one_record());
  const std::vector<ProcessMaskRecord> in_pid_order = {one_record(), later};
  EXPECT_EQ(encode_process_mask_records(map).value(), encode_process_mask_ledger(in_pid_order).value());
}

TEST(ProcessMaskLedger, LegacyRecordsBecomeCurrentRecordsWithMaskVariantsAndNoIdLists) {
  // Format 1: desired is kind affinity (1) and mask 3 without a variant index; no id lists.
  const Bytes legacy = {0x01, 0x01, 0x07, 0x01, 0x61, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00,
                        0x01, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01};
  auto decoded = decode_process_mask_ledger(legacy);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->form, LedgerForm::First);
  ProcessMaskRecord want;
  want.identity = {7, "a", 0};
  want.owner = owner::BackgroundIsolation{};
  want.desired = DesiredMask(system::Mask{MaskKind::Affinity, 3});
  want.restore.restore_cpu_set = true;
  want.restore.expected_cpu_set_mask = 5;
  want.phase = OperationPhase::Applied;
  want.generation = 4;
  want.attempts = 1;
  ASSERT_EQ(decoded->records.size(), 1u);
  EXPECT_EQ(decoded->records[0], want);
}

TEST(ProcessMaskLedger, RefusesMalformedValuesWithTheirTexts) {
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::string_view text;
  };
  Bytes trailing = kOneRecord;
  trailing.push_back(0);
  Bytes bool_2 = kOneRecord;
  bool_2[17] = 2;
  Bytes phase_3 = kOneRecord;
  phase_3[25] = 3;
  const Case cases[] = {
      {"empty", {}, "ledger decode error: "},
      {"first_byte_0", {0x00, 0x00}, "ledger decode error: unknown process-mask ledger data"},
      {"first_byte_3", {0x03, 0x00}, "ledger decode error: unknown process-mask ledger data"},
      {"trailing_byte", trailing, "ledger decode error: process-mask ledger contains trailing bytes"},
      {"restore_flag_2", bool_2, "ledger decode error: "},
      {"phase_3", phase_3, "ledger decode error: "},
      {"count_4370", {0x02, 0xFB, 0x12, 0x11}, "ledger decode error: "},
      {"legacy_truncated", {0x01, 0x01, 0x07}, "legacy ledger decode error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_process_mask_ledger(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().text().starts_with(c.text)) << decoded.error().text();
  }
  EXPECT_FALSE(decode_process_mask_ledger(Bytes(kProcessMaskLedgerLimitBytes + 1, 0x02)));
}

TEST(ProcessMaskLedger, CountOf4369PassesTheBudgetCheckAnd4370DoesNot) {
  const auto count_error = [](std::uint16_t count) {
    Bytes bytes = {0x02, 0xFB, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
    return decode_process_mask_ledger(bytes).error().codec->kind;
  };
  EXPECT_EQ(count_error(4369), codec::DecodeErrorKind::UnexpectedEnd);
  EXPECT_EQ(count_error(4370), codec::DecodeErrorKind::LimitExceeded);
}

}  // namespace
}  // namespace vexa::service::process_masks
