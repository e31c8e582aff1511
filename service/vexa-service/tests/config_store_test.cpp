/*
 * Tests how the last VPN configuration is stored, read back and cleared in the service's database.
 * Each test has a fresh database in a temporary folder and uses `ReversingProtection` in place of
 * the system's data protection. Values are written either through `store_last_vpn_config` or as
 * raw bytes through `store_value`, which lets a test plant old, padded or oversized values. They
 * are then read with `load_last_vpn_config`, which gives either the configuration or nothing.
 */
#include "service/vexa-service/src/vpn_service/config_store.h"

#include <gtest/gtest.h>

#include "libs/codec/record.h"
#include "libs/platform/data_protection.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::vpn_service {
namespace {

// Protection that marks the blob and reverses the bytes, enough to show that the reader
// unprotects before decoding.
class ReversingProtection final : public vexa::platform::DataProtection {
 public:
  // The bytes 1 2 3 become the marker followed by 3 2 1. The marker is what lets a reader tell a
  // protected value from one in the clear.
  vexa::platform::WinResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override {
    std::vector<std::uint8_t> out(std::begin(vexa::platform::kProtectedBlobMagic),
                                  std::end(vexa::platform::kProtectedBlobMagic));
    out.insert(out.end(), plain.rbegin(), plain.rend());
    return out;
  }
  vexa::platform::WinResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) override {
    if (fail) return std::unexpected(vexa::platform::WinError{13});
    // The marker is skipped by its size, not checked, so the blob must be at least as long as the
    // marker plus `padding`. The padding is cut off before reversing; otherwise it would end up in
    // front of the plain bytes.
    auto body = blob.subspan(sizeof vexa::platform::kProtectedBlobMagic);
    body = body.first(body.size() - padding);
    return std::vector<std::uint8_t>(body.rbegin(), body.rend());
  }
  bool fail = false;
  std::size_t padding = 0;  // bytes after the reversed body that are not part of it
};

// The private key is left unset here; the test that needs one adds it.
ipc::VpnInterfaceConfig sample_config() {
  ipc::VpnInterfaceConfig config;
  config.listen_port = 51820;
  config.dns_servers = {"10.64.0.1"};
  config.local_network_access = true;
  return config;
}

class LastVpnConfig : public ::testing::Test {
 protected:
  void SetUp() override { database_.emplace(store::Database::open(folder_.path() / "service.db").value()); }
  // Writes the bytes exactly as given, without protection or a size check.
  void store_value(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(database_->default_tree().insert(kLastVpnConfigKey, std::span<const std::uint8_t>(bytes)));
  }
  // Declared before `database_` so that it is destroyed after it, once the database has let go of
  // its file.
  TempFolder folder_;
  std::optional<store::Database> database_;
  ReversingProtection protection_;
};

TEST_F(LastVpnConfig, StoreWritesOnlyTheProtectedFormAndClearRemovesIt) {
  auto config = sample_config();
  config.private_key = ipc::WireGuardKey{};
  // The key bytes run from 0xA0 to 0xBF, all different, so the search below would find the key if
  // it were stored as it is, and reversing it really changes it.
  for (std::size_t i = 0; i < 32; ++i) config.private_key->bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  const auto opener = [this]() -> std::optional<store::Database> { return database_; };
  store_last_vpn_config(config, opener, protection_);
  const auto raw = database_->default_tree().get(kLastVpnConfigKey).value().value();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  EXPECT_TRUE(vexa::platform::is_protected_blob(bytes));
  const auto& key = config.private_key->bytes;
  EXPECT_EQ(raw.find(std::string(key.begin(), key.end())), std::string::npos);
  EXPECT_EQ(load_last_vpn_config(database_->default_tree(), protection_), config);
  clear_last_vpn_config(opener);
  // The second call finds the key already gone and must be harmless.
  clear_last_vpn_config(opener);
  // The first `value()` is the success of the read itself; `has_value()` then tells whether the
  // key exists.
  EXPECT_FALSE(database_->default_tree().get(kLastVpnConfigKey).value().has_value());
  // Degraded mode stores nothing and fails nobody.
  store_last_vpn_config(
      config, [] { return std::optional<store::Database>{}; }, protection_);
  EXPECT_FALSE(database_->default_tree().get(kLastVpnConfigKey).value().has_value());
}

TEST_F(LastVpnConfig, ProtectedValueIsUnprotectedThenDecoded) {
  store_value(protection_.protect(codec::encode_to_vec(sample_config())).value());
  EXPECT_EQ(load_last_vpn_config(database_->default_tree(), protection_), sample_config());
}

TEST_F(LastVpnConfig, OlderValueStoredInTheClearIsStillRead) {
  // The encoded bytes carry no marker, so the reader must decode them directly.
  store_value(codec::encode_to_vec(sample_config()));
  EXPECT_EQ(load_last_vpn_config(database_->default_tree(), protection_), sample_config());
}

TEST_F(LastVpnConfig, StoredValueOfExactlyOneMebibyteIsStillRead) {
  // The limit applies to the stored (protected) value: pad the blob to exactly the limit.
  auto blob = protection_.protect(codec::encode_to_vec(sample_config())).value();
  // The fake is told how many zeros to drop again. If the blob had 100 bytes, the padding would be
  // 1048576 - 100 = 1048476.
  protection_.padding = kLastVpnConfigLimitBytes - blob.size();
  blob.resize(kLastVpnConfigLimitBytes, 0);
  store_value(blob);
  EXPECT_EQ(load_last_vpn_config(database_->default_tree(), protection_), sample_config());
  blob.push_back(0);
  // The padding grows with the blob, so it would still unprotect to the same configuration; the
  // one byte over the limit is the only reason left to refuse it.
  ++protection_.padding;
  store_value(blob);
  EXPECT_FALSE(load_last_vpn_config(database_->default_tree(), protection_));
}

TEST_F(LastVpnConfig, AbsentUnprotectableOrOversizedValuesGiveNothing) {
  // Nothing has been stored yet, so this is the absent key.
  EXPECT_FALSE(load_last_vpn_config(database_->default_tree(), protection_));
  store_value(protection_.protect(codec::encode_to_vec(sample_config())).value());
  protection_.fail = true;
  EXPECT_FALSE(load_last_vpn_config(database_->default_tree(), protection_));
  protection_.fail = false;
  auto oversized = codec::encode_to_vec(sample_config());
  // This value is in the clear form and one byte over the limit, so the limit is tested without a
  // protected blob.
  oversized.resize(kLastVpnConfigLimitBytes + 1, 0);
  store_value(oversized);
  EXPECT_FALSE(load_last_vpn_config(database_->default_tree(), protection_));
}

}  // namespace
}  // namespace vexa::service::vpn_service
