// The optimizer's registry writes against the host's registry: key creation, deletes of what is
// missing, error texts naming the failed step, and the log lines of the set-or-delete functions.

#include "common/optimizer/registry.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
using platform::host::HostRegistry;
using platform::host::RegistryFault;

constexpr std::string_view kPath = R"(Software\Policies\Microsoft\Windows\DataCollection)";

class OptimizerRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = HostRegistry::open(root_.path());
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
    log::init({.file = root_.path() / "test.log", .max_level = log::Level::Debug});
  }
  void TearDown() override { log::shutdown(); }

  static RegistryKey hklm() { return RegistryKey::predefined(PredefinedKey::LocalMachine); }
  std::string log_text() {
    log::shutdown();
    std::ifstream in(root_.path() / "test.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  platform::WinResult<RegistryValue> read(std::string_view path, std::string_view name) {
    auto key = registry_->open_key(hklm(), path, platform::reg::kKeyRead);
    if (!key) return std::unexpected(key.error());
    return registry_->query_value(*key, name);
  }
  void fail(std::string operation, std::uint32_t code) {
    ASSERT_TRUE(registry_->inject_fault(RegistryFault{.operation = std::move(operation), .error = code}).has_value());
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<HostRegistry> registry_;
};

TEST_F(OptimizerRegistry, SetCreatesTheMissingKeyAndDeleteOfMissingThingsSucceeds) {
  ASSERT_TRUE(set_or_delete_dword(*registry_, hklm(), kPath, "AllowTelemetry", 1).has_value());
  EXPECT_EQ(read(kPath, "AllowTelemetry"), RegistryValue::dword(1));

  ASSERT_TRUE(set_or_delete_dword(*registry_, hklm(), kPath, "AllowTelemetry", std::nullopt).has_value());
  EXPECT_EQ(read(kPath, "AllowTelemetry").error().code, platform::win::kFileNotFound);
  // Neither the value nor the key exists any more: both are already deleted.
  EXPECT_TRUE(set_or_delete_dword(*registry_, hklm(), kPath, "AllowTelemetry", std::nullopt).has_value());
  EXPECT_TRUE(set_or_delete_dword(*registry_, hklm(), R"(Software\Missing)", "X", std::nullopt).has_value());

  ASSERT_TRUE(set_or_delete_string(*registry_, R"(Software\VEXA\Test)", "Text", "on").has_value());
  EXPECT_EQ(read(R"(Software\VEXA\Test)", "Text"), RegistryValue::string("on"));

  const std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(set_or_delete_binary8(*registry_, R"(Software\VEXA\Test)", "Bin", bytes).has_value());
  EXPECT_EQ(read(R"(Software\VEXA\Test)", "Bin"), RegistryValue::binary(bytes));
  EXPECT_TRUE(set_or_delete_binary8(*registry_, R"(Software\VEXA\Test)", "Bin", std::nullopt).has_value());
  EXPECT_FALSE(read(R"(Software\VEXA\Test)", "Bin").has_value());

  const std::string log = log_text();
  EXPECT_NE(log.find("[Registry] Registry operation completed successfully"), std::string::npos);
  EXPECT_EQ(log.find("ERROR"), std::string::npos);
}

TEST_F(OptimizerRegistry, RefusedStepsAreNamedInTheErrorAndTheLogLine) {
  struct Case {
    const char* name;
    const char* fault;
    std::optional<std::uint32_t> value;
    std::string_view want_text;
    std::string_view want_log;
  };
  const Case cases[] = {
      {"write_refused", "SetValue", 1,
       R"(could not write Software\Policies\Microsoft\Windows\DataCollection\AllowTelemetry: )",
       R"([Registry] could not write Software\Policies\Microsoft\Windows\DataCollection\AllowTelemetry: )"},
      {"create_refused", "CreateKey", 7,
       R"(could not open Software\Policies\Microsoft\Windows\DataCollection\AllowTelemetry: )", " (value 7)"},
      {"delete_refused", "DeleteValue", std::nullopt,
       R"(could not delete Software\Policies\Microsoft\Windows\DataCollection\AllowTelemetry: )",
       "[Registry] could not delete"},
  };
  ASSERT_TRUE(set_or_delete_dword(*registry_, hklm(), kPath, "AllowTelemetry", 0).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fail(c.fault, platform::win::kAccessDenied);
    auto got = set_or_delete_dword(*registry_, hklm(), kPath, "AllowTelemetry", c.value);
    ASSERT_TRUE(registry_->clear_faults().has_value());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), diagnostics::IoErrorKind::PermissionDenied);
    const std::string text = got.error().text();
    EXPECT_TRUE(text.starts_with(c.want_text)) << text;
    EXPECT_TRUE(text.ends_with("(os error 5)")) << text;
  }
  const std::string log = log_text();
  for (const auto& c : cases) EXPECT_NE(log.find(c.want_log), std::string::npos) << c.name;
  // A refused write shows the value after the error text.
  EXPECT_NE(log.find("AllowTelemetry: Access is denied. (os error 5) (value 1)"), std::string::npos) << log;
}

TEST_F(OptimizerRegistry, ReadStringValueIfPresent) {
  ASSERT_TRUE(set_or_delete_string(*registry_, R"(Software\VEXA\Test)", "Text", "abc").has_value());
  ASSERT_TRUE(set_or_delete_dword(*registry_, hklm(), R"(Software\VEXA\Test)", "Number", 3).has_value());
  EXPECT_EQ(read_string_value_if_present(*registry_, hklm(), R"(Software\VEXA\Test)", "Text"), "abc");
  EXPECT_EQ(read_string_value_if_present(*registry_, hklm(), R"(Software\VEXA\Test)", "Absent"), std::nullopt);
  EXPECT_EQ(read_string_value_if_present(*registry_, hklm(), R"(Software\VEXA\Missing)", "Text"), std::nullopt);

  auto dword = read_string_value_if_present(*registry_, hklm(), R"(Software\VEXA\Test)", "Number");
  ASSERT_FALSE(dword.has_value());
  EXPECT_EQ(dword.error().operation, RegistryOperation::Read);
  EXPECT_EQ(dword.error().source.os_code, platform::win::kBadFileType);

  fail("OpenKey", platform::win::kAccessDenied);
  auto refused = read_string_value_if_present(*registry_, hklm(), R"(Software\VEXA\Test)", "Text");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), R"(could not open Software\VEXA\Test: Access is denied. (os error 5))");
}

TEST(RegistryErrorForms, DiagnosticFormListsTheFieldsInOrder) {
  const auto e = RegistryError::from(RegistryOperation::Write, R"(A\B)", "V", platform::WinError{5});
  EXPECT_EQ(
      debug::debug_string(e),
      R"(RegistryError { operation: Write, path: "A\\B", name: Some("V"), source: Os { code: 5, kind: PermissionDenied, message: "Access is denied." } })");
  EXPECT_EQ(RegistryError::from(RegistryOperation::Open, "K", std::nullopt, platform::WinError{2}).text(),
            "could not open K: The system cannot find the file specified. (os error 2)");
}

}  // namespace
}  // namespace vexa::optimizer
