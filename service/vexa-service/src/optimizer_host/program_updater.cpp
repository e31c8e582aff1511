#include "service/vexa-service/src/optimizer_host/program_updater.h"

#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/ipc/server_message.h"
#include "libs/runtime/log.h"
#include "libs/system/windows_error.h"
#include "service/vexa-service/src/optimizer_host/reports.h"

namespace vexa::service::optimizer_host {
namespace {

constexpr std::string_view kTarget = kOptimizerTarget;

asio::awaitable<void> serve_triggers(const runtime::Sender<OutboundFrame>& outgoing,
                                     const runtime::Receiver<ProgramUpdateNudge>& triggers,
                                     platform::PackageManager& packages) {
  for (;;) {
    auto trigger = co_await triggers.recv();
    if (!trigger) {
      log::info(kTarget, "program updater update channel closed");
      co_return;
    }
    auto names = list_program_names(packages);
    if (!names) {
      log::error(kTarget, "failed to list programs: {}", system::windows_error_from_win32(names.error().code).text());
      continue;
    }
    ipc::ServerMessage message{ipc::server::Programs{std::vector<std::string>(names->begin(), names->end())}};
    auto frame = ipc::encode_server_message_to_vec(message);
    if (!frame) {
      log::error(kTarget, "failed to serialize programs: {}", frame.error().text());
      continue;
    }
    auto queued = co_await outgoing.send(std::move(*frame));
    if (!queued) {
      log::warn(kTarget, "program_updater exiting");
      co_return;
    }
  }
}

}  // namespace

platform::WinResult<std::set<std::string>> list_program_names(platform::PackageManager& packages) {
  auto listed = packages.find_packages();
  if (!listed) return std::unexpected(listed.error());
  std::set<std::string> names;
  for (const auto& package : *listed) {
    auto name = packages.identity_name(package);
    if (!name) return std::unexpected(name.error());
    names.insert(std::move(*name));
  }
  return names;
}

std::expected<void, std::string> program_updater(runtime::Sender<OutboundFrame> outgoing,
                                                 runtime::Receiver<ProgramUpdateNudge> triggers,
                                                 std::shared_ptr<platform::PackageManager> packages) {
  if (!packages) return std::unexpected(std::string("the package manager is not available"));
  // The channels are awaited on a private context: this thread belongs to the blocking pool.
  asio::io_context context;
  asio::co_spawn(context, serve_triggers(outgoing, triggers, *packages), asio::detached);
  context.run();
  return {};
}

}  // namespace vexa::service::optimizer_host
