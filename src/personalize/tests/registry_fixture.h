/*
 * Gives each test its own registry, since the test framework builds a new fixture, and with it a
 * new folder and platform, for every test. Writes report a failed step as a test failure, while
 * reads turn it into an empty optional that the test can compare.
 */
#pragma once
// A host platform on a temporary root for the personalisation tests, with helpers that read and
// write the current user's and the machine's values directly through the registry facility.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/host/machine.h"
#include "libs/platform/registry.h"
#include "src/personalize/logged_reads.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::personalize {

class RegistryFixture : public ::testing::Test {
 protected:
  // A derived fixture that overrides this must call it first, because the helpers dereference
  // p_.registry.
  void SetUp() override { p_ = platform::host::make_platform(root_.path()); }

  platform::Registry& registry() { return *p_.registry; }

  void set(Hive hive, std::string_view key, std::string_view name, const platform::RegistryValue& value) {
    // Creating the key first lets a test write to a path that does not exist yet. A failed
    // assertion here leaves only this helper, not the calling test.
    auto created = registry().create_key(hive_key(hive), key, platform::reg::kKeyAllAccess);
    ASSERT_TRUE(created.has_value()) << key;
    ASSERT_TRUE(registry().set_value(created->key, name, value).has_value()) << name;
  }
  void set_dword(std::string_view key, std::string_view name, std::uint32_t v, Hive hive = Hive::CurrentUser) {
    set(hive, key, name, platform::RegistryValue::dword(v));
  }
  // A missing key, a missing value and a failed read all give nullopt. A test that must tell them
  // apart has to open the key itself.
  std::optional<platform::RegistryValue> get(std::string_view key, std::string_view name,
                                             Hive hive = Hive::CurrentUser) {
    auto opened = registry().open_key(hive_key(hive), key, platform::reg::kKeyRead);
    if (!opened) return std::nullopt;
    auto value = registry().query_value(*opened, name);
    if (!value) return std::nullopt;
    return *value;
  }
  std::optional<std::uint32_t> get_dword(std::string_view key, std::string_view name, Hive hive = Hive::CurrentUser) {
    auto v = get(key, name, hive);
    if (!v) return std::nullopt;
    auto n = platform::registry_value_as_dword(*v);
    if (!n) return std::nullopt;
    return *n;
  }

  // Declared before p_, so the folder exists before the platform is built on it and is removed
  // only after the platform is destroyed.
  TempFolder root_{"vexa-personalize"};
  platform::Platform p_;
};

inline constexpr std::string_view kAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

}  // namespace vexa::app::personalize
