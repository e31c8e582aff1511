#pragma once
// background_isolation_actor: the service's task that decides, at every change of its inputs,
// whether background isolation must be in force and what it looks like, and hands each decision
// to the process-mask coordinator (which alone changes other processes' CPU sets, persists them
// and reports to the desktop). It never touches a process and persists nothing.
//
// Inputs: the user's isolation settings, tracked process keys and clear requests (forwarded by
// the pipe server), the games watch, the process inventory watch and the shutdown token. Each
// change is a trigger; a trigger runs one job: the plan computation (plan.h) away from the
// actor's task while a preset is chosen and a game runs, else an immediate empty plan. One job at
// a time: triggers that arrive meanwhile collapse into one pending trigger, which runs with the
// input current when it starts. A result computed from older content (generation) is dropped, one
// of an older trigger (sequence) hands back its assignments but is not sent. A failed computation
// is answered with an empty plan and re-run, at most three times in the actor's life.
//
// Only the actor's task touches its state; jobs get copies and shared read-only values.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "common/ipc/client_message.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/background_control/isolation/plan.h"
#include "service/vexa-service/src/process_masks/requests.h"
#include "service/vexa-service/src/process_monitor/types.h"

namespace vexa::service::background_control::isolation {

inline constexpr std::uint32_t kIsolationRetryLimit = 3;

// Runs one plan computation away from the actor's task and waits for it: its result, or the text
// of a computation that ended abnormally.
using PlanRunner = std::function<asio::awaitable<std::expected<std::optional<IsolationPlan>, std::string>>(
    std::function<std::optional<IsolationPlan>()> compute)>;

struct IsolationActorInputs {
  runtime::WatchReceiver<process_monitor::TrackedGames> games;
  runtime::WatchReceiver<process_monitor::ProcessInventory> processes;
  std::shared_ptr<const IsolationPlatform> platform;
  runtime::Receiver<ipc::client::BackgroundIsolation> settings;
  runtime::Receiver<std::vector<std::string>> tracked_keys;
  runtime::Receiver<ipc::client::ClearProcessIsolation> clear_requests;
  runtime::Sender<process_masks::CoordinatorRequest> coordinator;
  runtime::CancellationToken shutdown;
  PlanRunner runner;
};

[[nodiscard]] asio::awaitable<void> background_isolation_actor(IsolationActorInputs inputs);

// The coordinator's request for a plan: the layout's CPU sets, the targets, the layout constraint
// (none when fully separated), the targets chosen as service hosts, `computed` as the active flag.
[[nodiscard]] process_masks::request::ApplyBackgroundIsolation isolation_request_of(const IsolationPlan& plan,
                                                                                    bool computed,
                                                                                    BackgroundIsolationPreset preset);

}  // namespace vexa::service::background_control::isolation
