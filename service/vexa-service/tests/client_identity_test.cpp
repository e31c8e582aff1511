#include "service/vexa-service/src/platform/windows/client_identity.h"

#include <unistd.h>

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/token_table.h"
#include "service/vexa-service/tests/pipe_test_harness.h"

namespace vexa::service::platform_windows {
namespace {

using platform::TokenGroup;
namespace group_attr = platform::group_attr;
constexpr std::string_view kAdministrators = platform::well_known_sid::kBuiltinAdministrators;

struct Case {
  std::string_view name;
  std::vector<TokenGroup> groups;
  bool is_admin;
};
// Only an enabled Administrators entry counts: an administrator account running without
// elevation holds the group for deny only, and machine-wide changes need real elevation.
const Case kCases[] = {
    {"enabled_administrators",
     {{"S-1-1-0", group_attr::kEnabled},
      {std::string(kAdministrators), group_attr::kMandatory | group_attr::kEnabledByDefault | group_attr::kEnabled}},
     true},
    {"deny_only_administrators", {{std::string(kAdministrators), group_attr::kUseForDenyOnly}}, false},
    {"deny_only_with_the_enabled_bit",
     {{std::string(kAdministrators), group_attr::kUseForDenyOnly | group_attr::kEnabled}},
     false},
    {"administrators_present_but_disabled", {{std::string(kAdministrators), group_attr::kMandatory}}, false},
    {"users_only", {{"S-1-5-32-545", group_attr::kEnabled}}, false},
};

TEST(PipeClientIdentity, AdministratorOnlyWithTheGroupEnabledInTheClientsToken) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::PipeServerHarness h;
    platform::host::TokenRecord record;
    record.user_sid = "S-1-5-21-7-8-9-1001";
    record.groups = c.groups;
    platform::host::TokenTable(h.root()).set_pid(static_cast<std::uint32_t>(::getpid()), record);
    h.start();
    auto client = h.connected_client();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->read_frame().has_value());  // the snapshot follows the binding

    auto notice = h.optimizer_.try_recv();
    ASSERT_TRUE(notice.has_value());
    ASSERT_TRUE(std::holds_alternative<OptimizerNewClient>(*notice));
    const auto& identity = *std::get<OptimizerNewClient>(*notice).identity;
    EXPECT_EQ(identity.sid, "S-1-5-21-7-8-9-1001");
    EXPECT_EQ(identity.is_admin, c.is_admin);
    EXPECT_EQ(holds_enabled_administrators(c.groups), c.is_admin);
  }
}

}  // namespace
}  // namespace vexa::service::platform_windows
