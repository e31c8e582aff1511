#include "src/personalize/startup/startup_commands.h"

#include "libs/json/writer.h"
#include "libs/platform/win_time.h"
#include "src/app/administrator.h"
#include "src/app/app.h"
#include "src/app/process_flags.h"
#include "src/personalize/startup/packaged_tasks.h"
#include "src/personalize/startup/startup_listing.h"
#include "src/personalize/startup/startup_switching.h"

namespace vexa::app::personalize::startup {
namespace {

using Outcome = std::expected<void, CustomizeError>;

// A blocking task that panicked or was cancelled is "failed".
template <class T>
std::expected<T, CustomizeError> joined(runtime::TaskResult<std::expected<T, CustomizeError>> result) {
  if (!result)
    return std::unexpected(
        CustomizeError(diagnostics::IoError::custom(diagnostics::IoErrorKind::Other, result.error().text)));
  return std::move(*result);
}

}  // namespace

Outcome check_machine_startup_item_exists(const platform::Platform& platform, std::string_view name,
                                          StartupSource source) {
  auto exists = startup_entry_exists(platform, Hive::LocalMachine, source, name);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CustomizeError(CustomizeFault::UnknownStartupItem));
  return {};
}

asio::awaitable<Outcome> set_startup_item_enabled(platform::Platform platform, runtime::Runtime& runtime,
                                                  std::string id, bool enabled, ServiceLink link) {
  auto parsed = parse_startup_item_id(id);
  if (!parsed) co_return std::unexpected(CustomizeError(CustomizeFault::UnknownStartupItem));
  const StartupSource source = parsed->source;
  const std::string name = parsed->name;

  if (source == StartupSource::Packaged) {
    auto job = runtime.spawn_blocking([platform, ref = *parsed->packaged, enabled]() -> Outcome {
      return set_packaged_startup_task_enabled(platform, ref.family, ref.task_id, enabled,
                                               platform::system_time_as_filetime());
    });
    co_return joined<void>(co_await job.join());
  }
  const auto machine = machine_startup_source(source);
  if (!machine) {
    auto job = runtime.spawn_blocking([platform, source, name, enabled]() -> Outcome {
      return set_startup_approved_state(platform, source, name, enabled, platform::system_time_as_filetime());
    });
    co_return joined<void>(co_await job.join());
  }

  // The whole machine: the service writes HKEY_LOCAL_MACHINE; connection, existence, request, read-back.
  if (!link.connected()) co_return std::unexpected(CustomizeError(CustomizeFault::ServiceUnavailable));
  auto check = runtime.spawn_blocking(
      [platform, source, name]() -> Outcome { return check_machine_startup_item_exists(platform, name, source); });
  if (auto exists = joined<void>(co_await check.join()); !exists) co_return exists;
  // A named operation: g++ 12 destroys a temporary with a text inside a co_await expression twice.
  ipc::WindowsCustomizeAdminOp op = ipc::admin_op::MachineStartupItem{*machine, name, enabled};
  auto sent = co_await request_admin_op(std::move(op), link);
  if (!sent) co_return sent;
  auto read_back = runtime.spawn_blocking([platform, source, name]() -> std::expected<bool, CustomizeError> {
    return read_startup_approved_enabled(platform, source, name);
  });
  auto now_enabled = joined<bool>(co_await read_back.join());
  if (!now_enabled) co_return std::unexpected(std::move(now_enabled.error()));
  if (*now_enabled != enabled) co_return std::unexpected(CustomizeError(CustomizeFault::PolicyStillApplies));
  co_return Outcome{};
}

asio::awaitable<void> list_startup_items_task(AppServices& app, shell::Invocation inv) {
  auto& platform = app.platform;
  auto status = enumerate_startup_items(platform, service_connected_flag().load());
  status.can_write_machine_items = platform.impersonation && process_is_administrator(*platform.impersonation);
  json::Writer w;
  write_startup_items_status(w, status);
  inv.responder.resolve_rendered(std::move(w).take());
  co_return;
}

asio::awaitable<void> set_startup_item_enabled_task(AppServices& app, shell::Invocation inv, ServiceLink link) {
  auto id = shell::arg<std::string>(inv, "id");
  if (!id) co_return inv.reject(id.error());
  auto enabled = shell::arg<bool>(inv, "enabled");
  if (!enabled) co_return inv.reject(enabled.error());
  auto done = co_await set_startup_item_enabled(app.platform, *app.runtime, std::move(*id), *enabled, std::move(link));
  if (!done) co_return inv.reject(log_customize_error(std::move(done.error())));
  inv.resolve_null();
}

}  // namespace vexa::app::personalize::startup
