#pragma once
// service_main: what the dispatcher runs on its service thread each time the manager starts
// VEXAService. It owns the service's async runtime for the life of the service: it builds the
// runtime, creates the service platform object and blocks its thread on `run_service`; when that
// returns it drops the runtime (which waits a bounded time for its threads) and returns.

#include <memory>
#include <string>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/database/shared_database.h"
#include "service/vexa-service/src/main/run_service.h"

namespace vexa::service {

struct ServiceMainDependencies {
  // The program's one bundle of facilities (its dispatcher among them), passed down whole.
  vexa::platform::Platform platform;
  std::shared_ptr<database::SharedDatabase> database;
  // A program whose tasks mostly wait: two workers, not one per hardware thread (runtime.h).
  runtime::RuntimeOptions runtime{.worker_threads = runtime::kProgramWorkerThreads};
  RunServiceDurations durations;
};

void service_main(std::vector<std::string> args, const ServiceMainDependencies& dependencies);

}  // namespace vexa::service
