/*
 * Tests how a pipe client is identified and how work is run in its name. The first test sends a
 * made-up token record through a real server harness and reads the identity that the optimizer is
 * told about. The `ActAsClient` tests use `RecordingImpersonation` instead, which logs the order
 * of set and revert calls, so they can check that a token once set is taken off again, even when
 * the work throws. The last test fixes the error texts and codes.
 */
#include "service/vexa-service/src/platform/windows/client_identity.h"

#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/token_table.h"
#include "service/vexa-service/tests/pipe_test_harness.h"

namespace vexa::service::platform_windows {
namespace {

using platform::TokenGroup;
namespace group_attr = platform::group_attr;
constexpr std::string_view kAdministrators = platform::well_known_sid::kBuiltinAdministrators;

// One set of token groups and the administrator verdict it must give. The cases cover the
// attribute bits separately: the deny-only bit outweighs the enabled bit when both are present,
// and the mandatory bit without the enabled bit is not enough.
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
    // The client connects from this same process, so the record is filed under the test's own pid.
    // It must be in the table before a client connects, since the server looks the identity up
    // from there.
    platform::host::TokenTable(h.root()).set_pid(static_cast<std::uint32_t>(::getpid()), record);
    h.start();
    auto client = h.connected_client();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->read_frame().has_value());  // the snapshot follows the binding

    // `try_recv` does not wait. That works because the frame read above arrives after the binding,
    // by which time the notice is already queued.
    auto notice = h.optimizer_.try_recv();
    ASSERT_TRUE(notice.has_value());
    ASSERT_TRUE(std::holds_alternative<OptimizerNewClient>(*notice));
    const auto& identity = *std::get<OptimizerNewClient>(*notice).identity;
    EXPECT_EQ(identity.sid, "S-1-5-21-7-8-9-1001");
    EXPECT_EQ(identity.is_admin, c.is_admin);
    // The same groups are also given straight to the rule, so a failure shows whether the rule or
    // the path through the server is wrong.
    EXPECT_EQ(holds_enabled_administrators(c.groups), c.is_admin);
  }
}

// Records the calls of the Windows sequence per thread, as the work in the client's name sees it.
class RecordingImpersonation : public platform::Impersonation {
 public:
  platform::WinResult<void> impersonate_pipe_client(platform::PipeServer&) override { return {}; }
  platform::WinResult<std::shared_ptr<platform::AccessToken>> open_thread_token() override {
    return std::unexpected(platform::WinError{1008});
  }
  platform::WinResult<void> set_thread_token(const platform::AccessToken&) override {
    // The call is logged before the refusal is decided, so a refused attempt still shows up as
    // "set" while `impersonating` stays false.
    calls.push_back("set");
    if (refuse_set) return std::unexpected(platform::WinError{1346});
    impersonating = true;
    return {};
  }
  platform::WinResult<void> revert_to_self() override {
    calls.push_back("revert");
    impersonating = false;
    return {};
  }
  bool refuse_set = false;
  bool impersonating = false;
  std::vector<std::string> calls;
};

// A token with fixed answers. `RecordingImpersonation` never looks inside the token it is given,
// so the values have no effect on the `act_as_client` tests.
class NoQueryToken : public platform::AccessToken {
 public:
  platform::WinResult<platform::ImpersonationLevel> impersonation_level() const override {
    return platform::ImpersonationLevel::Impersonation;
  }
  platform::WinResult<std::string> user_sid() const override { return std::string("S-1-5-21-1-2-3-1001"); }
  platform::WinResult<std::vector<TokenGroup>> groups() const override { return std::vector<TokenGroup>{}; }
  platform::WinResult<std::uint32_t> session_id() const override { return 1u; }
};

SharedClientIdentity identity_with_token() {
  auto identity = std::make_shared<PipeClientIdentity>();
  identity->sid = "S-1-5-21-1-2-3-1001";
  identity->token = std::make_shared<NoQueryToken>();
  return identity;
}

TEST(ActAsClient, WorkRunsWithTheClientsTokenAndTheThreadRevertsAfterwards) {
  RecordingImpersonation impersonation;
  bool ran_impersonated = false;
  auto result = act_as_client(impersonation, identity_with_token(), [&] {
    // The flag is copied while the work runs, because it is false again by the time the result can
    // be checked.
    ran_impersonated = impersonation.impersonating;
    return 42;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_TRUE(ran_impersonated);
  EXPECT_FALSE(impersonation.impersonating);
  EXPECT_EQ(impersonation.calls, (std::vector<std::string>{"set", "revert"}));
}

// When the token cannot be set, the thread never changed identity. The work must then not run at
// all, since it would run under the service's own token, and there is nothing to revert.
TEST(ActAsClient, RefusedTokenSkipsTheWorkWithSetTokenAndNeedsNoRevert) {
  RecordingImpersonation impersonation;
  impersonation.refuse_set = true;
  bool ran = false;
  auto result = act_as_client(impersonation, identity_with_token(), [&] { ran = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PipeSecurityError::Kind::SetToken);
  // The Win32 code is reported as an HRESULT: 1346 is 0x542, which under the 0x8007 prefix becomes
  // 0x80070542.
  EXPECT_EQ(result.error().error.code, 0x80070542u);
  // `rfind` with position 0 can match only at the very start, so a result of 0 means the text
  // begins with this prefix.
  EXPECT_EQ(result.error().text().rfind("failed to act as client: ", 0), 0u) << result.error().text();
  EXPECT_FALSE(ran);
  EXPECT_EQ(impersonation.calls, (std::vector<std::string>{"set"}));
}

TEST(ActAsClient, WorkThatThrowsStillLeavesTheThreadWithItsOwnToken) {
  RecordingImpersonation impersonation;
  // The exception must reach the caller, with the revert done on the way out. The lambda names its
  // return type because a body that only throws would otherwise deduce `void`.
  EXPECT_THROW((void)act_as_client(impersonation, identity_with_token(),
                                   []() -> int { throw std::runtime_error("work failed"); }),
               std::runtime_error);
  EXPECT_FALSE(impersonation.impersonating);
  EXPECT_EQ(impersonation.calls, (std::vector<std::string>{"set", "revert"}));
}

TEST(PipeSecurityErrorText, VariantsReadAsTheirDisplayTexts) {
  EXPECT_EQ(PipeSecurityError{PipeSecurityError::Kind::IdentificationOnly}.text(),
            "client connected without allowing impersonation");
  EXPECT_EQ(PipeSecurityError{PipeSecurityError::Kind::IdentificationOnly}.debug_text(), "IdentificationOnly");
  // `from_call` takes the raw Win32 error and stores the HRESULT form, so 5 becomes 0x80070005;
  // the text must show that same code in brackets.
  const auto query = PipeSecurityError::from_call(PipeSecurityError::Kind::QueryToken, platform::WinError{5});
  EXPECT_EQ(query.error.code, 0x80070005u);
  const std::string text = query.text();
  EXPECT_EQ(text.rfind("failed to query client token: ", 0), 0u) << text;
  EXPECT_NE(text.find("(0x80070005)"), std::string::npos) << text;
}

}  // namespace
}  // namespace vexa::service::platform_windows
