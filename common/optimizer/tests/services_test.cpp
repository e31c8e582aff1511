// The services step against the host's service manager: catalogue lookup, resolution of plain and
// per-user keys, the startup types written, and the failures that become diagnostics.

#include "common/optimizer/services.h"

#include <gtest/gtest.h>

#include <array>

#include "common/optimizer/catalogues.h"
#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

using Kind = ServiceResolution::Kind;
using T = ipc::OptimizerServiceStartupType;

TEST(ServiceCatalogue, ExactKeysWithTheirTwoColumns) {
  EXPECT_EQ(service_catalogue().size(), 261u);
  const auto wsearch = find_service_catalogue_entry("WSearch");
  ASSERT_TRUE(wsearch.has_value());
  EXPECT_EQ(wsearch->first, T::AutoDelayed);
  EXPECT_EQ(wsearch->second, T::Auto);
  EXPECT_FALSE(find_service_catalogue_entry("wsearch").has_value());
  EXPECT_TRUE(find_service_catalogue_entry("AudioSrv").has_value());
  EXPECT_TRUE(find_service_catalogue_entry("Audiosrv").has_value());
  EXPECT_EQ(find_service_catalogue_entry("MsKeyboardFilter")->second, T::Disabled);
  EXPECT_EQ(find_service_catalogue_entry("AssignedAccessManagerSvc")->first, T::Disabled);
  EXPECT_TRUE(is_known_service_name("cdpusersvc"));
  EXPECT_TRUE(is_known_service_name("WSEARCH"));
  EXPECT_FALSE(is_known_service_name("CDPUserSvc_*"));
  EXPECT_FALSE(is_known_service_name(std::string("WSearch\0", 8)));
}

// The desktop's five groups hold every entry: 198, 9, 16, 16 and 22 names.
TEST(ServiceCatalogue, EveryEntryBelongsToOneOfTheDesktopsGroups) {
  std::array<std::size_t, kServiceCategoryCount> counts{};
  for (const auto& entry : service_catalogue()) {
    const auto group = static_cast<std::size_t>(entry.category);
    ASSERT_LT(group, counts.size()) << entry.key;
    ++counts[group];
  }
  EXPECT_EQ(counts, (std::array<std::size_t, kServiceCategoryCount>{198, 9, 16, 16, 22}));
  EXPECT_EQ(find_service_catalogue_entry("ALG")->category, ServiceCategory::ApplicationAndSystemSupport);
  EXPECT_EQ(find_service_catalogue_entry("WSearch")->category, ServiceCategory::MultiMediaAndUserExperience);
  EXPECT_EQ(find_service_catalogue_entry("WinRM")->category, ServiceCategory::NetworkAndConnectivity);
  EXPECT_EQ(find_service_catalogue_entry("webthreatdefusersvc_*")->category, ServiceCategory::SecurityAndMaintenance);
  EXPECT_EQ(find_service_catalogue_entry("vmictimesync")->category, ServiceCategory::SystemAndDeviceManagement);
}

TEST(ServiceResolution, PlainAndPerUserKeys) {
  const std::vector<std::string> installed{"cdpusersvc_4f2a", "WSearch", "BITS"};
  const ServiceSelection selection{{"WSearch", 0}, {"CDPUserSvc_*", 1}, {"Spooler", 0},
                                   {"wsearch", 0}, {"BITS", 2},         {"OneSyncSvc_*", 0}};
  const auto selected = selected_services(selection);
  ASSERT_EQ(selected.size(), 5u);
  EXPECT_EQ(selected.front().first, "CDPUserSvc_*");  // byte order: upper case first
  const auto got = resolve_selected_services(selected, installed);
  const std::vector<ServiceResolution> want{
      {Kind::Resolved, "CDPUserSvc", {}, T::Auto},
      {Kind::Unresolved, "OneSyncSvc_*", "no installed services match 'OneSyncSvc_*'", T::Auto},
      {Kind::Unresolved, "Spooler", "service 'Spooler' is not installed", T::Auto},
      {Kind::Resolved, "WSearch", {}, T::AutoDelayed},
      {Kind::NotInCatalogue, "wsearch"},
  };
  EXPECT_EQ(got, want);

  ipc::OptimizerRuntimeResults results;
  const auto pairs = collect_resolved_services(got, results);
  EXPECT_EQ(pairs, (std::vector<ServiceStartup>{{"CDPUserSvc", T::Auto}, {"WSearch", T::AutoDelayed}}));
  ASSERT_EQ(results.application_diagnostics.size(), 3u);
  EXPECT_EQ(results.application_diagnostics[1].message, "service 'Spooler' is not installed");
  EXPECT_EQ(results.application_diagnostics[2].message, "optimizer config selected an unknown service");
}

TEST(ServiceResolution, AFailedEnumerationComesFirstAndPlainKeysAreStillTried) {
  const std::vector<std::pair<std::string, std::uint8_t>> selected{{"CDPUserSvc_*", 0}, {"WSearch", 1}};
  const auto got = resolve_selected_services(selected, std::unexpected(std::string("boom")));
  const std::vector<ServiceResolution> want{
      {Kind::EnumerationFailed, {}, "boom"},
      {Kind::Unresolved, "CDPUserSvc_*", "boom", T::Auto},
      {Kind::Resolved, "WSearch", {}, T::Auto},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(resolve_selected_services({}, std::unexpected(std::string("boom"))).empty());
}

class ServicesStep : public ::testing::Test {
 protected:
  void SetUp() override {
    scm_ = platform::host::make_service_control_manager(root_.path());
    auto manager = scm_->open_manager(platform::svc::kScManagerAllAccess);
    ASSERT_TRUE(manager.has_value());
    for (const char* name : {"WSearch", "DiagTrack", "CDPUserSvc", "CDPUserSvc_4f2a"}) {
      ASSERT_TRUE(scm_->create_service(*manager, {.name = name,
                                                  .start_type = platform::svc::kDemandStart,
                                                  .binary_path_name = R"(C:\Windows\system32\svchost.exe)"})
                      .has_value());
    }
  }
  platform::ServiceStartupType type_of(std::string_view name) {
    return platform::query_service_startup_type(*scm_, name).value_or(platform::ServiceStartupType::Manual);
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::ServiceControlManager> scm_;
};

TEST_F(ServicesStep, WritesEveryPairAndCollectsPerServiceErrors) {
  const std::vector<ServiceStartup> pairs{
      {"WSearch", T::AutoDelayed}, {"Missing", T::Disabled}, {"CDPUserSvc", T::Auto}, {"DiagTrack", T::Manual}};
  auto errors = apply_service_startup_types(*scm_, pairs);
  ASSERT_TRUE(errors.has_value());
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_TRUE((*errors)[0].starts_with("failed to open service 'Missing': ")) << (*errors)[0];
  EXPECT_EQ(type_of("WSearch"), platform::ServiceStartupType::AutoDelayed);
  EXPECT_EQ(type_of("CDPUserSvc"), platform::ServiceStartupType::Auto);
  EXPECT_EQ(type_of("CDPUserSvc_4f2a"), platform::ServiceStartupType::Manual);  // the template only

  const std::vector<ServiceStartup> back{{"WSearch", T::Auto}};
  ASSERT_TRUE(apply_service_startup_types(*scm_, back).has_value());
  EXPECT_EQ(type_of("WSearch"), platform::ServiceStartupType::Auto);
  EXPECT_TRUE(apply_service_startup_types(*scm_, {}).value().empty());
}

TEST_F(ServicesStep, AManagerThatCannotBeOpenedWritesNothing) {
  platform::host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("scm", "OpenSCManager", platform::win::kAccessDenied));
  const std::vector<ServiceStartup> pairs{{"WSearch", T::Disabled}};
  auto errors = apply_service_startup_types(*scm_, pairs);
  ASSERT_FALSE(errors.has_value());
  EXPECT_EQ(errors.error().kind, diagnostics::IoErrorKind::PermissionDenied);
  faults.clear("scm", "OpenSCManager");
  EXPECT_EQ(type_of("WSearch"), platform::ServiceStartupType::Manual);
}

TEST_F(ServicesStep, TelemetryOffDisablesDiagTrack) {
  auto registry = platform::host::make_registry(root_.path());
  ASSERT_TRUE(apply_telemetry_tweak(*registry, *scm_, false).has_value());
  EXPECT_EQ(type_of("DiagTrack"), platform::ServiceStartupType::Disabled);
  ASSERT_TRUE(apply_telemetry_tweak(*registry, *scm_, true).has_value());
  EXPECT_EQ(type_of("DiagTrack"), platform::ServiceStartupType::Manual);
}

}  // namespace
}  // namespace vexa::optimizer
