#include "service/vexa-service/src/main/unavailable_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::service {
namespace {

// Every optimizer request the desktop waits on is answered with the record its own answer uses.
TEST(UnavailableAnswers, OptimizerRequestsGetTheirOwnAnswerRecord) {
  struct Case {
    std::string_view name;
    ipc::OptimizerRequest request;
    std::vector<std::size_t> indices;  // ServerMessage indices, in order
  };
  const Case cases[] = {
      {"run", ipc::optimizer::RunOptimizer{.config = {}, .run_id = "r1"}, {3}},
      {"disk_cleanup", ipc::optimizer::DiskCleanup{.run_id = "r2"}, {3}},
      {"ping", ipc::optimizer::OptimizerPing{.token = "tok"}, {29}},
      {"verify", ipc::optimizer::ContractVerification{.request_id = 5, .contract = {}}, {24}},
      {"customize", ipc::optimizer::WindowsCustomizeAdmin{.request_id = 6, .issued_at_ms = 0, .op = {}}, {25}},
      {"clear_event_logs", ipc::optimizer::ClearEventLogs{}, {9, 8}},
      {"resync_time", ipc::optimizer::ResyncTime{}, {9, 8}},
      {"list_programs", ipc::optimizer::ListPrograms{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answers = optimizer_unavailable_answers(c.request);
    std::vector<std::size_t> indices;
    for (const auto& a : answers) indices.push_back(a.index());
    EXPECT_EQ(indices, c.indices);
    for (const auto& a : answers) EXPECT_TRUE(ipc::encode_server_message_to_vec(a).has_value());
  }
}

TEST(UnavailableAnswers, AnswersCarryTheRequestsIdsAndSayNotAvailable) {
  const auto run = optimizer_unavailable_answers(ipc::optimizer::RunOptimizer{.config = {}, .run_id = "r1"});
  const auto& update = std::get<ipc::server::RestrictedActionUpdate>(run.at(0));
  EXPECT_EQ(update.run_id, "r1");
  const auto& failed = std::get<ipc::action_event::Failed>(update.event);
  EXPECT_EQ(failed.context.operation, "run_optimizer");
  EXPECT_EQ(failed.context.technical_details, "not available");

  const auto ping = optimizer_unavailable_answers(ipc::optimizer::OptimizerPing{.token = "tok"});
  EXPECT_EQ(std::get<ipc::server::OptimizerRequestAck>(ping.at(0)),
            (ipc::server::OptimizerRequestAck{.token = "tok", .ready = false}));

  const auto split = vpn_unavailable_answer(ipc::vpn::UpdateSplitTunnel{.request_id = 77, .config = {}});
  const auto& split_error =
      std::get<ipc::vpn_response::SplitTunnelUpdateError>(std::get<ipc::server::Vpn>(split).response);
  EXPECT_EQ(split_error.request_id, 77u);
  EXPECT_EQ(split_error.context.technical_details, "not available");
  const auto hello = vpn_unavailable_answer(ipc::vpn::Hello{});
  EXPECT_EQ(std::get<ipc::vpn_response::Error>(std::get<ipc::server::Vpn>(hello).response).message, "not available");
}

}  // namespace
}  // namespace vexa::service
