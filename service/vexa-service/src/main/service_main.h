#pragma once
// service_main: what the dispatcher runs on its service thread each time the manager starts
// VEXAService. It owns the service's async runtime for the life of the service: it builds the
// runtime, creates the service platform object and blocks its thread on `run_service`; when that
// returns it drops the runtime (which waits a bounded time for its threads) and returns.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/database/shared_database.h"
#include "service/vexa-service/src/main/run_service.h"

namespace vexa::service {

// The service's async work is a few events a second at rest and short bursts in use; what blocks
// runs on the blocking pool. Each event is handed between the runtime's idle worker threads,
// waking several of them, so the service keeps two (as it has on a two-core machine) rather than
// one per hardware thread.
inline constexpr std::size_t kServiceWorkerThreads = 2;

struct ServiceMainDependencies {
  // The program's one bundle of facilities (its dispatcher among them), passed down whole.
  vexa::platform::Platform platform;
  std::shared_ptr<database::SharedDatabase> database;
  runtime::RuntimeOptions runtime{.worker_threads = kServiceWorkerThreads};
  RunServiceDurations durations;
};

void service_main(std::vector<std::string> args, const ServiceMainDependencies& dependencies);

}  // namespace vexa::service
