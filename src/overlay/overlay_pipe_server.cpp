#include "src/overlay/overlay_pipe_server.h"

#include <optional>
#include <variant>

#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"

namespace vexa::app {
namespace {

constexpr std::string_view kTarget = "VEXA::overlay::windows";

platform::PipeCreateOptions instance_options(bool first) {
  platform::PipeCreateOptions options;
  options.first_instance = first;
  options.max_instances = kOverlayPipeMaxInstances;
  options.buffer_size = 65536;
  return options;
}

// One connection's task, marked on the link until it ends.
asio::awaitable<OverlayChannels> serve_marked(std::shared_ptr<platform::PipeStream> pipe, OverlayChannels channels,
                                              runtime::CancellationToken token,
                                              std::vector<overlay::OverlayItemEntry> entries,
                                              OverlayConnectionInputs in, std::shared_ptr<OverlayLink> link,
                                              std::uint64_t number) {
  struct EndOnExit {
    OverlayLink* link;
    std::uint64_t number;
    ~EndOnExit() {
      if (link != nullptr) link->end(number);
    }
  } end_on_exit{link.get(), number};
  co_return co_await run_overlay_connection(std::move(pipe), std::move(channels), std::move(token), std::move(entries),
                                            std::move(in));
}

struct CancelOnExit {
  runtime::CancellationToken token;
  ~CancelOnExit() { token.cancel(); }
};

}  // namespace

bool is_own_overlay_program(platform::Processes& processes, std::uint32_t pid) {
  auto own_image = processes.current_executable();
  if (!own_image) return false;
  auto folder = own_image->parent();
  if (!folder) return false;
  const platform::WinPath expected = *folder / kOverlayExecutableName;
  auto client = processes.open(pid, platform::process_access::kQueryLimitedInformation);
  auto self = processes.open(processes.current_process_id(), platform::process_access::kQueryLimitedInformation);
  if (!client || !self) return false;
  auto image = (*client)->image_path();
  auto client_user = (*client)->owner_sid();
  auto own_user = (*self)->owner_sid();
  return image && client_user && own_user && platform::iequals(image->text(), expected.text()) &&
         *client_user == *own_user;
}

asio::awaitable<std::expected<void, std::string>> overlay_connection_manager(OverlayChannels initial,
                                                                             runtime::CancellationToken sidecar_token,
                                                                             OverlayServerInputs in) {
  CancelOnExit cancel_sidecar{sidecar_token};
  const auto& app_token = in.app_token;
  if (app_token.is_cancelled()) co_return std::expected<void, std::string>{};
  const auto executor = co_await asio::this_coro::executor;

  auto created = in.pipes->create(executor, in.pipe_name, instance_options(true));
  if (!created) co_return std::unexpected(platform::os_error_text(created.error()));
  std::shared_ptr<platform::PipeServer> listening = std::move(*created);

  std::optional<OverlayChannels> spare(std::move(initial));
  std::optional<runtime::CancellationToken> current;
  std::optional<runtime::TaskHandle<OverlayChannels>> last_task;
  std::optional<std::string> failure;

  while (true) {
    auto waited =
        co_await runtime::select(app_token.on_cancelled(), runtime::on_complete(listening->wait_for_client()));
    if (waited.index() == 0) break;
    if (auto& connected = std::get<1>(waited); !connected) {
      failure = platform::os_error_text(connected.error());
      break;
    }
    const auto pid = listening->client_process_id();
    if (!pid || !is_own_overlay_program(*in.processes, *pid)) {
      log::warn(kTarget, "refusing overlay client pid={}", pid ? *pid : 0);
      listening->close();
      auto next = in.pipes->create(executor, in.pipe_name, instance_options(false));
      if (!next) {
        failure = platform::os_error_text(next.error());
        break;
      }
      listening = std::move(*next);
      continue;
    }
    log::info(kTarget, "overlay connected");
    const std::uint64_t number = in.link ? in.link->begin() : 0;
    auto token = app_token.child();
    if (current) {
      log::warn(kTarget, "2nd overlay connected (stopping 1st)");
      current->cancel();
    }
    current = token;

    std::optional<OverlayChannels> channels;
    if (spare) {
      log::debug(kTarget, "reusing initial overlay receiver for new connection");
      channels = std::move(spare);
      spare.reset();
    } else if (last_task) {
      log::debug(kTarget, "waiting for previous overlay actor to release its receiver");
      auto returned = co_await last_task->join();
      last_task.reset();
      if (!returned) co_return std::unexpected(returned.error().text);
      channels = std::move(*returned);
    } else {
      log::error(kTarget, "overlay pipe server failed to retrieve receiver");
      co_return std::unexpected(std::string("overlay pipe server failed to retrieve receiver"));
    }

    if (app_token.is_cancelled()) break;
    std::vector<overlay::OverlayItemEntry> entries;
    if (in.prepare_entries) entries = in.prepare_entries();
    if (app_token.is_cancelled()) break;
    if (in.on_connection) in.on_connection();

    last_task.emplace(runtime::spawn(executor, serve_marked(listening, std::move(*channels), token, std::move(entries),
                                                            in.connection, in.link, number)));
    auto next = in.pipes->create(executor, in.pipe_name, instance_options(false));
    if (!next) {
      failure = platform::os_error_text(next.error());
      break;
    }
    listening = std::move(*next);
  }

  if (current) current->cancel();
  if (last_task) {
    auto returned = co_await last_task->join();
    if (!returned) failure = returned.error().text;
  }
  listening->close();
  if (failure) co_return std::unexpected(*failure);
  co_return std::expected<void, std::string>{};
}

}  // namespace vexa::app
