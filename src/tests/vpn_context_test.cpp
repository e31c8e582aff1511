// The VPN area's context as the setup makes it: the objects other areas still read from the shell
// are the ones the area works with, so a change made through the context is the one they see.

#include <gtest/gtest.h>

#include <memory>

#include "src/auth/logout.h"
#include "src/options/tests/app_shell_support.h"
#include "src/setup/registration.h"
#include "src/state/handed_tasks.h"
#include "src/state/service_requests.h"
#include "src/tests/auth_support.h"
#include "src/tests/startup_support.h"
#include "src/vpn/vpn_context.h"

namespace vexa::app {
namespace {

class VpnContextWiring : public testing::AuthFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AuthFixture::SetUp());
    options_ = testing::manage_option_database(*shell_, root_);
    ASSERT_TRUE(options_);
    made_.emplace(
        testing::run_startup_phases(*shell_, {}, account_, runtime::make_channel<ipc::ClientMessage>(8).first));
    made_->setup.options = options_;
    vpn_ = register_vpn_context(*shell_, *made_);
    ASSERT_TRUE(vpn_);
  }
  void TearDown() override {
    vpn_.reset();
    made_.reset();
    AuthFixture::TearDown();
  }

  std::shared_ptr<OptionDatabase> options_;
  std::optional<StartupObjects> made_;
  std::shared_ptr<vpn::VpnContext> vpn_;
};

TEST_F(VpnContextWiring, OtherAreasSeeTheObjectsTheContextHolds) {
  EXPECT_EQ(shell_->try_state<vpn::VpnContext>(), vpn_);
  // The tray, the overlay and the pipe client's VPN answers read the state from the shell.
  EXPECT_EQ(shell_->try_state<VpnStateSlot>(), vpn_->state);
  EXPECT_EQ(vpn_->options, shell_->try_state<OptionDatabase>());
  EXPECT_EQ(vpn_->service_requests, shell_->try_state<ServiceRequestSender>());
  // A sign-out makes the context's ping runs stale, and the sign-in can start the auto-connect.
  // The account area's context takes the ping runs from the shell, as the setup hands them.
  auth_->vpn_ping = shell_->try_state<VpnPingRunState>();
  const auto before = vpn_->ping_run->signout_epoch.load();
  run(auth::logout_cleanup(*auth_));
  EXPECT_EQ(vpn_->ping_run->signout_epoch.load(), before + 1);
  auto auto_connect = shell_->try_state<VpnOnStartupTask>();
  ASSERT_TRUE(auto_connect);
  EXPECT_TRUE(auto_connect->start);
}

}  // namespace
}  // namespace vexa::app
