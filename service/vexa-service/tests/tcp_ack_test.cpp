// The TCP ACK frequency override: its restoration record byte for byte, and the override and its
// restoration on the registry and the service database.

#include "service/vexa-service/src/vpn_service/platform/windows/utilities/tcp_ack.h"

#include <gtest/gtest.h>

#include "libs/platform/host/deferred_open.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::vpn_service::utilities {
namespace {

const std::string kInterface = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

TEST(TcpAckRecord, EncodesTheKeyNameThenTheOptionalPreviousValue) {
  auto absent = encode_tcp_ack_record({kInterface, std::nullopt});
  ASSERT_EQ(absent.size(), 40u);
  EXPECT_EQ(absent.front(), 38);
  EXPECT_EQ(std::string(absent.begin() + 1, absent.begin() + 39), kInterface);
  EXPECT_EQ(absent.back(), 0);
  auto two = encode_tcp_ack_record({kInterface, 2});
  ASSERT_EQ(two.size(), 41u);
  EXPECT_EQ(two[39], 1);
  EXPECT_EQ(two[40], 2);
  EXPECT_EQ(decode_tcp_ack_record(two), (TcpAckRestoreRecord{kInterface, 2}));
}

TEST(TcpAckRecord, RefusesOversizedTrailingAndBadTags) {
  auto trailing = encode_tcp_ack_record({kInterface, std::nullopt});
  trailing.push_back(0);
  EXPECT_EQ(decode_tcp_ack_record(trailing).error(), "TCP ACK restoration record has trailing bytes");
  std::vector<std::uint8_t> huge(kTcpAckRecordLimitBytes + 1, 0);
  EXPECT_EQ(decode_tcp_ack_record(huge).error(), "TCP ACK restoration record exceeds the size limit");
  auto bad_tag = encode_tcp_ack_record({kInterface, std::nullopt});
  bad_tag.back() = 2;
  EXPECT_FALSE(decode_tcp_ack_record(bad_tag).has_value());
}

class TcpAckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = platform::host::make_registry(folder_.path());
    db_ = store::Database::open(folder_.path() / "service.db").value();
  }
  TcpAck tcp_ack(bool degraded = false) {
    return TcpAck(registry_, [this, degraded]() -> std::optional<store::Database> {
      if (degraded) return std::nullopt;
      return db_;
    });
  }
  std::optional<std::uint32_t> frequency() {
    auto key = registry_->open_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                   std::string(kTcpipInterfacesKey) + "\\" + kInterface, platform::reg::kKeyRead);
    if (!key) return std::nullopt;
    auto value = registry_->query_value(*key, kTcpAckFrequencyValue);
    if (!value) return std::nullopt;
    return platform::registry_value_as_dword(*value).value();
  }
  void set_frequency(std::uint32_t v) {
    auto key =
        registry_->create_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                              std::string(kTcpipInterfacesKey) + "\\" + kInterface, platform::reg::kKeyAllAccess);
    ASSERT_TRUE(registry_->set_value(key->key, kTcpAckFrequencyValue, platform::RegistryValue::dword(v)));
  }
  bool record_present() { return db_->default_tree().get(kTcpAckRestoreKey).value().has_value(); }

  TempFolder folder_;
  std::shared_ptr<platform::Registry> registry_;
  std::optional<store::Database> db_;
};

TEST_F(TcpAckTest, OverrideOfAMissingValueIsDeletedAgainByTheRestoration) {
  auto t = tcp_ack();
  t.apply_tcp_ack_override(kInterface, 1, t.restore_tcp_ack_frequency());
  EXPECT_EQ(frequency(), 1u);
  EXPECT_TRUE(record_present());
  EXPECT_TRUE(t.restore_tcp_ack_frequency());
  EXPECT_EQ(frequency(), std::nullopt);
  EXPECT_FALSE(record_present());
}

TEST_F(TcpAckTest, APreviousValueComesBack) {
  set_frequency(2);
  auto t = tcp_ack();
  t.apply_tcp_ack_override(kInterface, 1, true);
  EXPECT_EQ(frequency(), 1u);
  EXPECT_TRUE(t.restore_tcp_ack_frequency());
  EXPECT_EQ(frequency(), 2u);
}

TEST_F(TcpAckTest, AnUnrestoredOverrideBlocksTheNextOne) {
  auto t = tcp_ack();
  t.apply_tcp_ack_override(kInterface, 1, false);
  EXPECT_EQ(frequency(), std::nullopt);
  EXPECT_FALSE(record_present());
}

TEST_F(TcpAckTest, AnUnreadableRecordStaysAndReportsPending) {
  ASSERT_TRUE(db_->default_tree().insert(kTcpAckRestoreKey, std::string_view("\x01", 1)));
  EXPECT_FALSE(tcp_ack().restore_tcp_ack_frequency());
  EXPECT_TRUE(record_present());
  EXPECT_FALSE(tcp_ack(true).restore_tcp_ack_frequency());
}

TEST_F(TcpAckTest, AGoneInterfaceKeyClearsTheRecord) {
  const auto record = encode_tcp_ack_record({"{00000000-0000-0000-0000-000000000001}", 3});
  ASSERT_TRUE(db_->default_tree().insert(kTcpAckRestoreKey, std::span<const std::uint8_t>(record)));
  EXPECT_TRUE(tcp_ack().restore_tcp_ack_frequency());
  EXPECT_FALSE(record_present());
}

}  // namespace
}  // namespace vexa::service::vpn_service::utilities
