// The restore-point bracket against the host's System Restore and registry: the creation
// frequency is 0 during a BEGIN and back as it was afterwards, refusals are errors, BEGIN and END
// share a number.

#include "common/optimizer/restore_points.h"

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_system_restore.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

using namespace std::chrono_literals;
using platform::RegistryKey;
using platform::RegistryValue;

constexpr std::string_view kKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore)";

// Lets a test look at (and change) the machine while the point is being made.
class ObservedRestore final : public platform::SystemRestore {
 public:
  ObservedRestore(platform::SystemRestore& inner, std::function<void()> during)
      : inner_(inner), during_(std::move(during)) {}
  platform::RestorePointResult set_restore_point(const platform::RestorePointRequest& request) override {
    requests.push_back(request);
    if (during_) during_();
    return inner_.set_restore_point(request);
  }
  std::vector<platform::RestorePointRequest> requests;

 private:
  platform::SystemRestore& inner_;
  std::function<void()> during_;
};

class RestorePoints : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
    restore_ = platform::host::make_system_restore(root_.path());
  }

  static RegistryKey hklm() { return RegistryKey::predefined(platform::PredefinedKey::LocalMachine); }
  platform::WinResult<RegistryValue> frequency() {
    auto key = registry_->open_key(hklm(), kKey, platform::reg::kKeyRead);
    if (!key) return std::unexpected(key.error());
    return registry_->query_value(*key, kRestorePointFrequencyValue);
  }
  void set_frequency(const RegistryValue& value) {
    auto key = registry_->create_key(hklm(), kKey, platform::reg::kKeyAllAccess);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(registry_->set_value(key->key, kRestorePointFrequencyValue, value).has_value());
  }
  std::vector<platform::host::StoredRestorePoint> points() {
    auto listed = platform::host::list_restore_points(root_.path());
    EXPECT_TRUE(listed.has_value());
    return listed.value_or(std::vector<platform::host::StoredRestorePoint>{});
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::host::HostRegistry> registry_;
  std::unique_ptr<platform::SystemRestore> restore_;
};

TEST_F(RestorePoints, FrequencyIsZeroDuringTheCallAndAsBeforeAfterwards) {
  struct Case {
    const char* name;
    std::optional<RegistryValue> before;
  };
  const Case cases[] = {
      {"absent", std::nullopt},
      {"dword_1440", RegistryValue::dword(1440)},
      {"other_type_kept_bytes", RegistryValue::string("30")},
      {"already_zero", RegistryValue::dword(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::host::set_system_restore_enabled(root_.path(), true).has_value());
    if (c.before) set_frequency(*c.before);
    std::optional<RegistryValue> during;
    ObservedRestore observed(*restore_, [&] { during = frequency().value_or(RegistryValue{}); });
    auto made = create_before_restore_point(*registry_, observed, kOptimizerRestorePointDescription);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(during, RegistryValue::dword(0));
    if (c.before) {
      EXPECT_EQ(frequency(), *c.before);
      auto key = registry_->open_key(hklm(), kKey, platform::reg::kKeyAllAccess);
      ASSERT_TRUE(key.has_value());
      ASSERT_TRUE(registry_->delete_value(*key, kRestorePointFrequencyValue).has_value());
    } else {
      EXPECT_EQ(frequency().error().code, platform::win::kFileNotFound);
    }
    // Each case's point is made although the one before it is seconds old: the override worked.
    ASSERT_TRUE(finalize_after_restore_point(*restore_, kOptimizerRestorePointDescription, *made).has_value());
  }
  const auto made = points();
  ASSERT_EQ(made.size(), 4u);
  for (const auto& point : made) {
    EXPECT_EQ(point.description, "VEXA optimizer");
    EXPECT_TRUE(point.ended);
  }
}

TEST_F(RestorePoints, WithoutTheOverrideARecentPointSuppressesTheNewOne) {
  set_frequency(RegistryValue::dword(1440));
  const auto earlier =
      platform::host::add_restore_point(root_.path(), "earlier", std::chrono::system_clock::now() - 5min);
  ASSERT_TRUE(earlier.has_value());

  // The host honours the frequency: a BEGIN of its own (no override) reuses the earlier number.
  auto plain = restore_->set_restore_point({.description = u"plain"});
  ASSERT_TRUE(plain.succeeded);
  EXPECT_EQ(plain.sequence_number, *earlier);
  EXPECT_EQ(points().size(), 1u);

  auto made = create_before_restore_point(*registry_, *restore_, kOptimizerRestorePointDescription);
  ASSERT_TRUE(made.has_value());
  EXPECT_NE(*made, *earlier);
  ASSERT_EQ(points().size(), 2u);
  EXPECT_FALSE(points().back().ended);
  ASSERT_TRUE(finalize_after_restore_point(*restore_, kOptimizerRestorePointDescription, *made).has_value());
  EXPECT_TRUE(points().back().ended);
  EXPECT_EQ(points().back().sequence_number, *made);
  EXPECT_EQ(frequency(), RegistryValue::dword(1440));
}

TEST_F(RestorePoints, AValueChangedByAnotherPartyDuringTheCallIsLeftAlone) {
  ObservedRestore observed(*restore_, [&] { set_frequency(RegistryValue::dword(60)); });
  ASSERT_TRUE(create_before_restore_point(*registry_, observed, "d").has_value());
  EXPECT_EQ(frequency(), RegistryValue::dword(60));
}

TEST_F(RestorePoints, RefusalsAreErrorsAndTheFrequencyIsPutBackAnyway) {
  set_frequency(RegistryValue::dword(1440));
  platform::host::FaultTable faults(root_.path());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint32_t want_hresult;
  };
  const Case cases[] = {
      {"last_error_zero", [&] { ASSERT_TRUE(faults.set("restore", "set", 0, 1)); }, 0x80004005},
      {"last_error_5", [&] { ASSERT_TRUE(faults.set("restore", "set", 5, 1)); }, 0x80070005},
      {"turned_off", [&] { ASSERT_TRUE(platform::host::set_system_restore_enabled(root_.path(), false)); }, 0x80070422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto refused = create_before_restore_point(*registry_, *restore_, "d");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().hresult, c.want_hresult);
    EXPECT_EQ(frequency(), RegistryValue::dword(1440));
  }
  EXPECT_TRUE(points().empty());
  EXPECT_EQ(restore_point_error(0).text(), "Unspecified error (0x80004005)");
}

TEST_F(RestorePoints, EndOfAnUnknownPointIsRefused) {
  auto refused = finalize_after_restore_point(*restore_, "d", 42);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().hresult, 0x80070057u);
}

TEST_F(RestorePoints, NoOverridePossibleStillMakesThePoint) {
  ASSERT_TRUE(registry_->inject_fault({.operation = "CreateKey", .error = platform::win::kAccessDenied}).has_value());
  auto made = create_before_restore_point(*registry_, *restore_, "d");
  EXPECT_TRUE(made.has_value());
  EXPECT_EQ(points().size(), 1u);
}

TEST(RestorePointDescription, CutAfterSixtyThreeUnits) {
  EXPECT_EQ(restore_point_description(""), u"");
  EXPECT_EQ(restore_point_description("VEXA optimizer"), u"VEXA optimizer");
  EXPECT_EQ(restore_point_description(std::string(70, 'x')).size(), 63u);
  // 62 ASCII units then a surrogate pair: the cut falls inside the pair, 63 units stay.
  EXPECT_EQ(restore_point_description(std::string(62, 'x') + "\xF0\x9F\x98\x80").size(), 63u);
}

}  // namespace
}  // namespace vexa::optimizer
