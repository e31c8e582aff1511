/*
 * Checks the answer to a VPN request when the VPN is not available: a split tunnel update gets an
 * error record with its own request id, here 77, and Hello gets the general VPN error.
 */
#include "service/vexa-service/src/main/unavailable_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::service {
namespace {

TEST(UnavailableAnswers, SplitTunnelUpdatesGetTheirErrorRecordAndOthersTheVpnError) {
  const auto split = vpn_unavailable_answer(ipc::vpn::UpdateSplitTunnel{.request_id = 77, .config = {}});
  // The reference points into split, so split must stay a named variable. std::get throws if the
  // answer holds another alternative, which fails the test.
  const auto& split_error =
      std::get<ipc::vpn_response::SplitTunnelUpdateError>(std::get<ipc::server::Vpn>(split).response);
  EXPECT_EQ(split_error.request_id, 77u);
  EXPECT_EQ(split_error.context.technical_details, "not available");
  const auto hello = vpn_unavailable_answer(ipc::vpn::Hello{});
  EXPECT_EQ(std::get<ipc::vpn_response::Error>(std::get<ipc::server::Vpn>(hello).response).message, "not available");
}

}  // namespace
}  // namespace vexa::service
