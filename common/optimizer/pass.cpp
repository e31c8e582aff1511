#include "common/optimizer/pass.h"

#include "common/optimizer/app_packages.h"
#include "common/optimizer/restore_points.h"
#include "common/optimizer/scheduled_tasks.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {

namespace {

using ipc::OptimizerApplicationOperation;
using ipc::OptimizerTweak;

// The running pass: its inputs, results and the helpers of its fixed sequence.
class Pass {
 public:
  Pass(const OptimizerPassFacilities& f, OptimizerPassInputs& in) : f_(f), in_(in) {}

  std::expected<OptimizerPassOutcome, OptimizerRunError> run();

 private:
  void increment(std::size_t k) { send_increment_blocking(in_.progress, plan_[k]); }
  void pause() { pause_with_cancellation(in_.cancel, f_.clock, f_.pauses, f_.random); }
  void increment_and_pause(std::size_t k) {
    increment(k);
    pause();
  }
  void detail(std::string text) { send_detail_blocking(in_.details, std::move(text)); }
  // True when the run is to end here.
  bool cancelled() {
    if (!in_.cancel.is_cancelled()) return false;
    log::info(kRunLogTarget, "optimizer run cancelled");
    return true;
  }
  OptimizerPassOutcome cancelled_outcome() {
    return OptimizerPassOutcome{OptimizerPassOutcome::Kind::Cancelled, std::move(results_), {}};
  }
  void operation_diagnostic(OptimizerApplicationOperation op, std::string message) {
    results_.application_diagnostics.emplace_back(ipc::diagnostic_target::Operation{op}, std::move(message));
  }
  void expect_tweak(const TweakPlanRequest& request) {
    expectations_.push_back(plan_tweak_expectation(request, in_.user_sid));
  }

  void debloat();
  void scheduled_tasks();
  void services();
  // Runs one tweak whose field is present: its expectation first, then its applier.
  void tweak(OptimizerTweak tweak, bool enabled, const std::function<TweakResult()>& apply);
  void custom_power_plan(bool enabled);
  InputLagSettings input_lag() const;

  const OptimizerPassFacilities& f_;
  OptimizerPassInputs& in_;
  ProgressPlan plan_{};
  ipc::OptimizerRuntimeResults results_;
  std::vector<ipc::VerificationExpectation> expectations_;
};

void Pass::debloat() {
  auto outcome = debloat_packages(f_.packages, in_.debloat_selection, in_.cancel);
  if (!outcome) {
    log::error(kRunLogTarget, "debloat failed: {}", outcome.error().text());
    operation_diagnostic(OptimizerApplicationOperation::Debloat, outcome.error().text());
    return;
  }
  for (auto& name : outcome->removed) results_.debloat_results.push_back(std::move(name));
  for (auto& error : outcome->errors) {
    log::error(kRunLogTarget, "debloat error: {}", error);
    operation_diagnostic(OptimizerApplicationOperation::Debloat, std::move(error));
  }
}

void Pass::scheduled_tasks() {
  auto errors = update_scheduled_tasks(f_.tasks, in_.scheduled_task_selection);
  if (!errors) {
    log::error(kRunLogTarget, "scheduler update failed: {}", errors.error().text());
    operation_diagnostic(OptimizerApplicationOperation::ScheduledTasks, errors.error().text());
  } else {
    for (auto& error : *errors) {
      log::error(kRunLogTarget, "scheduler error: {}", error);
      operation_diagnostic(OptimizerApplicationOperation::ScheduledTasks, std::move(error));
    }
  }
  check_scheduled_tasks(f_.tasks, in_.scheduled_task_selection, results_, expectations_);
}

void Pass::services() {
  const auto selected = selected_services(in_.service_selection);
  std::expected<std::vector<std::string>, std::string> installed = std::vector<std::string>{};
  if (!selected.empty()) installed = installed_service_names(f_.services);
  const auto pairs = collect_resolved_services(resolve_selected_services(selected, installed), results_);
  for (const auto& [name, type] : pairs) expectations_.emplace_back(ipc::expectation::Service{name, type});
}

void Pass::tweak(OptimizerTweak tweak, bool enabled, const std::function<TweakResult()>& apply) {
  expect_tweak(TweakPlanRequest{tweak, enabled});
  if (auto applied = apply(); !applied) record_tweak_failure(results_, tweak, applied.error());
}

void Pass::custom_power_plan(bool enabled) {
  const auto outcome = f_.custom_power_plan
                           ? f_.custom_power_plan(enabled)
                           : CustomPowerPlanOutcome::failed(diagnostics::IoError::custom(
                                 diagnostics::IoErrorKind::Unsupported, "custom power plan is unavailable"));
  switch (outcome.kind) {
    case CustomPowerPlanOutcome::Kind::Skipped: return;  // nothing applied: nothing to check later
    case CustomPowerPlanOutcome::Kind::Failed:
      expectations_.emplace_back(ipc::expectation::Tweak{OptimizerTweak::CustomPowerPlan, {}});
      record_tweak_failure(results_, OptimizerTweak::CustomPowerPlan, outcome.failure);
      return;
    case CustomPowerPlanOutcome::Kind::Applied: break;
  }
  expectations_.emplace_back(ipc::expectation::Tweak{OptimizerTweak::CustomPowerPlan,
                                                     {ipc::VerificationCheck(ipc::check::PowerPlan{outcome.scheme})}});
  if (!outcome.switched) record_tweak_failure(results_, OptimizerTweak::CustomPowerPlan, outcome.switched.error());
}

InputLagSettings Pass::input_lag() const {
  const auto& c = in_.config;
  return InputLagSettings{c.system_responsiveness,    c.game_priority,
                          c.background_priority,      c.input_lag_optimizations_enabled.value_or(false),
                          c.timer_coalescing_enabled, c.max_prerendered_frames_enabled};
}

std::expected<OptimizerPassOutcome, OptimizerRunError> Pass::run() {
  if (in_.cancel.is_cancelled()) {
    log::info(kRunLogTarget, "optimizer run cancelled before start");
    return OptimizerPassOutcome{OptimizerPassOutcome::Kind::Cancelled, {}, {}};
  }
  plan_ = build_progress_plan(f_.random);
  const auto& c = in_.config;
  const bool skip_restore_points = c.skip_restore_points.value_or(false);

  std::optional<std::int64_t> before_point;
  if (skip_restore_points) {
    log::info(kRunLogTarget, "optimizer starting, skipping restore point creation (user opted out)");
    detail("Skipping restore point (user opted out)");
  } else {
    log::info(kRunLogTarget, "optimizer starting, creating before restore point");
    detail("Creating restore point");
    const auto started = f_.clock.now();
    auto point = create_before_restore_point(f_.registry, f_.restore, kOptimizerRestorePointDescription);
    if (!point) {
      log::warn(kRunLogTarget, "before point creation failed: {}", debug::debug_string(point.error()));
      in_.abort.cancel();
      return std::unexpected(
          OptimizerRunError::with_text(OptimizerRunError::Kind::RestorePointUnavailable, point.error().text()));
    }
    before_point = *point;
    log::info(kRunLogTarget, "before point creation took {}",
              debug::debug_string(std::chrono::duration_cast<std::chrono::nanoseconds>(f_.clock.now() - started)));
  }

  increment_and_pause(0);
  if (cancelled()) return cancelled_outcome();

  detail("Debloating");
  if (cancelled()) return cancelled_outcome();
  debloat();

  increment_and_pause(1);
  increment_and_pause(2);
  if (cancelled()) return cancelled_outcome();

  scheduled_tasks();
  services();

  detail("Optimizing services");
  if (cancelled()) return cancelled_outcome();
  {
    std::vector<ServiceStartup> pairs;
    for (const auto& e : expectations_) {
      if (const auto* s = std::get_if<ipc::expectation::Service>(&e)) pairs.emplace_back(s->name, s->startup_type);
    }
    auto errors = apply_service_startup_types(f_.services, pairs);
    if (!errors) {
      log::error(kRunLogTarget, "services update failed: {}", errors.error().text());
      operation_diagnostic(OptimizerApplicationOperation::Services, errors.error().text());
    } else {
      for (auto& error : *errors) {
        log::error(kRunLogTarget, "services error: {}", error);
        operation_diagnostic(OptimizerApplicationOperation::Services, std::move(error));
      }
    }
  }

  increment_and_pause(3);
  increment_and_pause(4);
  if (cancelled()) return cancelled_outcome();

  detail("Running tweaks");
  auto& registry = f_.registry;
  const std::string& sid = in_.user_sid;
  const bool windows_11 = windows_11_flag(registry);

  if (c.priority_separation) {
    expect_tweak(TweakPlanRequest{OptimizerTweak::PrioritySeparation, false, *c.priority_separation});
    if (auto r = apply_priority_separation(registry, *c.priority_separation); !r) {
      record_tweak_failure(results_, OptimizerTweak::PrioritySeparation, r.error());
    }
  }
  increment(5);
  increment_and_pause(6);
  if (cancelled()) return cancelled_outcome();
  increment(7);

  if (c.copilot_enabled) {
    expect_tweak(TweakPlanRequest{OptimizerTweak::Copilot, *c.copilot_enabled});
    for (auto& name : apply_copilot(registry, f_.packages, *c.copilot_enabled, sid)) {
      results_.debloat_results.push_back(std::move(name));
    }
  }
  if (c.news_and_interests_enabled && !windows_11) {
    expect_tweak(TweakPlanRequest{OptimizerTweak::NewsAndInterests, *c.news_and_interests_enabled});
    apply_news_and_interests(registry, *c.news_and_interests_enabled, sid);
  }
  if (c.hibernation_enabled) {
    tweak(OptimizerTweak::Hibernation, *c.hibernation_enabled,
          [&] { return apply_hibernation(registry, *c.hibernation_enabled); });
  }
  if (c.telemetry_enabled) {
    tweak(OptimizerTweak::Telemetry, *c.telemetry_enabled,
          [&] { return apply_telemetry_tweak(registry, f_.services, *c.telemetry_enabled); });
  }
  increment_and_pause(8);
  if (cancelled()) return cancelled_outcome();
  increment(9);

  if (c.fullscreen_optimizations_enabled) {
    tweak(OptimizerTweak::FullscreenOptimizations, *c.fullscreen_optimizations_enabled,
          [&] { return apply_fullscreen_optimizations(registry, *c.fullscreen_optimizations_enabled, sid); });
  }
  pause();
  increment(10);
  if (cancelled()) return cancelled_outcome();

  if (c.memory_integrity_enabled) {
    tweak(OptimizerTweak::MemoryIntegrity, *c.memory_integrity_enabled,
          [&] { return apply_memory_integrity(registry, *c.memory_integrity_enabled); });
  }
  if (c.game_mode_dvr_enabled) {
    expect_tweak(TweakPlanRequest{OptimizerTweak::GameModeDvr, *c.game_mode_dvr_enabled});
    if (auto r = apply_game_mode_dvr(registry, *c.game_mode_dvr_enabled, sid); !r) {
      record_tweak_failure(results_, OptimizerTweak::GameModeDvr, r.error());
      detail("game mode dvr failed: " + r.error().text());
    }
  }
  increment_and_pause(11);
  if (cancelled()) return cancelled_outcome();

  if (c.hags_enabled) {
    tweak(OptimizerTweak::Hags, *c.hags_enabled, [&] { return apply_hags(registry, *c.hags_enabled); });
  }
  if (c.vrr_enabled) {
    tweak(OptimizerTweak::Vrr, *c.vrr_enabled, [&] { return apply_vrr(registry, *c.vrr_enabled, sid); });
  }
  if (c.windowed_optimizations_enabled) {
    tweak(OptimizerTweak::WindowedOptimizations, *c.windowed_optimizations_enabled,
          [&] { return apply_windowed_optimizations(registry, *c.windowed_optimizations_enabled, sid); });
  }
  increment_and_pause(12);
  if (cancelled()) return cancelled_outcome();

  if (c.input_lag_optimizations_enabled) {
    const InputLagSettings lag = input_lag();
    expect_tweak(TweakPlanRequest{.tweak = OptimizerTweak::InputLagOptimizations, .input_lag = lag});
    if (auto r = apply_game_scheduling_profile(registry, lag); !r) {
      record_tweak_failure(results_, OptimizerTweak::InputLagOptimizations, r.error());
    }
  }
  if (c.custom_power_plan_enabled) custom_power_plan(*c.custom_power_plan_enabled);
  if (c.widgets_enabled && windows_11) {
    tweak(OptimizerTweak::Widgets, *c.widgets_enabled, [&] { return apply_widgets(registry, *c.widgets_enabled); });
  }

  increment_and_pause(13);
  if (cancelled()) return cancelled_outcome();

  if (before_point) {
    if (auto closed = finalize_after_restore_point(f_.restore, kOptimizerRestorePointDescription, *before_point);
        !closed) {
      log::error(kRunLogTarget, "after_point failed: {}", debug::debug_string(closed.error()));
    }
  }
  send_increment_blocking(in_.progress, kFinalPassIncrement);
  detail("Finished");
  return OptimizerPassOutcome{OptimizerPassOutcome::Kind::Completed, std::move(results_), std::move(expectations_)};
}

}  // namespace

ServiceSelection service_selection_from_wire(const std::map<std::string, std::optional<bool>>& services) {
  ServiceSelection selection;
  for (const auto& [name, choice] : services) selection[name] = choice ? (*choice ? 1 : 0) : 2;
  return selection;
}

std::expected<OptimizerPassOutcome, OptimizerRunError> run_optimizer_pass(const OptimizerPassFacilities& facilities,
                                                                          OptimizerPassInputs inputs) {
  Pass pass(facilities, inputs);
  return pass.run();
}

}  // namespace vexa::optimizer
