#include "service/vexa-service/src/process_masks/ledger_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexa::service::process_masks {
namespace {

using Bytes = std::vector<std::uint8_t>;

ProcessMaskRecord record(std::uint32_t pid, std::string executable, std::uint64_t mask) {
  ProcessMaskRecord r;
  r.identity = {pid, std::move(executable), 9};
  r.owner = owner::Desktop{3};
  r.desired = DesiredMask(system::Mask{MaskKind::CpuSet, mask});
  return r;
}

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

class ProcessMaskLedgerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.emplace(store::Database::open(folder_.path() / "service.db").value());
    store_.emplace(*database_);
  }
  std::optional<std::string> stored() { return database_->default_tree().get(kProcessMaskLedgerKey).value(); }
  void put(const std::string& value) { ASSERT_TRUE(database_->default_tree().insert(kProcessMaskLedgerKey, value)); }

  TempFolder folder_;
  std::optional<store::Database> database_;
  std::optional<ProcessMaskLedgerStore> store_;
};

TEST_F(ProcessMaskLedgerStoreTest, NothingStoredLoadsAsAnEmptyMap) {
  EXPECT_EQ(store_->load().value(), ProcessMaskRecordMap{});
  EXPECT_FALSE(stored());
}

TEST_F(ProcessMaskLedgerStoreTest, EmptyMapSavesAsFormatByteAndZeroCountAndLoadsBackEmpty) {
  ASSERT_TRUE(store_->save_and_flush({}));
  EXPECT_EQ(stored(), text({0x02, 0x00}));
  EXPECT_EQ(store_->load().value(), ProcessMaskRecordMap{});
}

TEST_F(ProcessMaskLedgerStoreTest, SavedRecordsLoadBackByPid) {
  const ProcessMaskRecordMap records = {{7, record(7, "a.exe", 15)}, {9, record(9, "b.exe", 3)}};
  ASSERT_TRUE(store_->save(records));
  ASSERT_TRUE(store_->flush());
  EXPECT_EQ(store_->load().value(), records);
}

TEST_F(ProcessMaskLedgerStoreTest, LoadLowerCasesExecutablesAndKeepsTheLaterRecordOfAPid) {
  const std::vector<ProcessMaskRecord> stored_records = {record(7, "Game.EXE", 15), record(7, "Other.exe", 3)};
  put(text(encode_process_mask_ledger(stored_records).value()));
  auto loaded = store_->load().value();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at(7), record(7, "other.exe", 3));

  put(text(encode_process_mask_ledger(std::vector<ProcessMaskRecord>{record(8, "GAME.EXE", 1)}).value()));
  EXPECT_EQ(store_->load().value().at(8).identity.executable, "game.exe");
}

TEST_F(ProcessMaskLedgerStoreTest, UndecodableValueIsRemovedAndLoadsAsAnEmptyMap) {
  const auto valid = text(encode_process_mask_ledger(std::vector<ProcessMaskRecord>{record(7, "a.exe", 15)}).value());
  struct Case {
    std::string_view name;
    std::string value;
  };
  const Case cases[] = {
      {"trailing_byte", valid + '\0'},
      {"first_byte_0", std::string(1, '\0') + valid.substr(1)},
      {"first_byte_3", "\x03" + valid.substr(1)},
      {"empty", ""},
      {"over_1_MiB", valid + std::string(kProcessMaskLedgerLimitBytes, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.value);
    auto loaded = store_->load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->empty());
    EXPECT_FALSE(stored());
  }
}

}  // namespace
}  // namespace vexa::service::process_masks
