#include "service/sensor-worker/src/platform/worker_main.h"

#include <fmt/core.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/timer.h"
#include "service/sensor-worker/src/cache_file/cache_file.h"
#include "service/sensor-worker/src/debug_data/debug_data.h"
#include "service/sensor-worker/src/live/adapter_table.h"
#include "service/sensor-worker/src/platform/log_target.h"
#include "service/sensor-worker/src/platform/worker_hooks.h"

namespace vexa::sensor_worker {
namespace {

// Opens the log when ProgramData resolves; the worker runs without one otherwise.
void start_log(const WorkerArgs& args, const WorkerEnvironment& environment) {
  auto program_data = environment.known_folders->get(platform::KnownFolder::ProgramData);
  std::optional<std::filesystem::path> file;
  if (program_data) {
    if (auto native = environment.files->native_path(program_data->join(kLogRelativePath))) file = *native;
  }
  if (!file) {
    environment.write_stderr("failed to resolve ProgramData path\n");
    return;
  }
  log::Config config;
  config.file = *file;
  config.open_mode = log::OpenMode::Append;
  config.max_level = args.debug ? log::Level::Debug : log::Level::Info;
  log::init(std::move(config));
  install_panic_hook();
  log::info(kSessionLogTarget, "sensor_worker starting - version: {}, profile: {}, pipe: {}", VEXA_VERSION,
            VEXA_BUILD_PROFILE, args.pipe);
}

}  // namespace

int worker_main(std::span<const std::string> args, const WorkerEnvironment& environment) {
  auto parsed = parse_worker_args(args);
  if (!parsed) {
    environment.write_stderr(parsed.error().text + "\n");
    return 1;
  }
  start_log(*parsed, environment);

  // The inventory side's long-lived pieces outlive the blocking pool, whose detached saves use them.
  LazyAdapterTable adapter_table(environment.network_interfaces.get());
  const LiveFacilities live_facilities{*environment.perf_counters, *environment.volumes, *environment.storage_devices,
                                       adapter_table};
  CacheFileWriter cache_writer(*environment.files, environment.process_id);
  runtime::BlockingPool* pool = nullptr;
  DetachedSaveRunner saves(*environment.files, cache_writer,
                           [&pool](std::function<void()> job) { (void)pool->spawn(std::move(job)); });

  asio::io_context context(1);
  runtime::BlockingPool blocking(runtime::BlockingPoolOptions{.name = "sensor-blocking"});
  pool = &blocking;
  const auto clock = runtime::steady_clock();
  std::optional<std::expected<SessionResult, PanicInfo>> outcome;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        // Named first: g++ 12 destroys a temporary of a co_await expression twice.
        SessionDeps deps{*environment.pipes,
                         *environment.library_loader,
                         *environment.known_folders,
                         *clock,
                         blocking,
                         make_live_collector(live_facilities),
                         make_report_hooks(saves, *environment.files, *environment.known_folders),
                         environment.durations};
        auto session = catch_panic_async(run_worker_session(*parsed, std::move(deps)));
        outcome = co_await std::move(session);
      },
      asio::detached);
  context.run();

  if (!outcome || !*outcome) return kPanicExitCode;
  const SessionResult& result = **outcome;
  if (!result) {
    log::error(kSessionLogTarget, "worker exiting with error (code={}): {}", result.error().code,
               result.error().message);
    return result.error().code;
  }
  return 0;
}

}  // namespace vexa::sensor_worker
