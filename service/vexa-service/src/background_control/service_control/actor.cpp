#include "service/vexa-service/src/background_control/service_control/actor.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "common/background_control/service_names.h"
#include "common/ipc/server_message.h"
#include "libs/runtime/log.h"
#include "libs/runtime/log_rate_limit.h"
#include "libs/runtime/select.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/white_space.h"

namespace vexa::service::background_control {
namespace {

using ::vexa::background_control::eq_ignore_case;

constexpr std::string_view kTarget = "vexa_service::background_control::service_control";

bool same_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return eq_ignore_case(x, y); });
}

class ServiceControlActor {
 public:
  explicit ServiceControlActor(ServiceControlInputs in) : in_(std::move(in)) {}

  asio::awaitable<void> run() {
    if (auto loaded = ensure_ledger_loaded(); !loaded)
      log::error(kTarget, "background_control: service ledger unreadable at startup: {}; service control is degraded",
                 failure_name(loaded.error()));
    if (state_.ledger_ready && !state_.ledger.empty()) {
      co_await reconcile(true);
    } else if (in_.store->take_discarded()) {
      emit(false, 0, true);
    } else if (!state_.ledger_ready) {
      emit(false, 1, true);
    }
    auto ticker = in_.clock->interval(in_.interval, runtime::MissedTicks::Skip);
    co_await ticker.tick();

    for (;;) {
      auto woke = co_await runtime::select(in_.shutdown.on_cancelled(), in_.games.on_changed(), in_.requests.on_recv(),
                                           ticker.on_tick());
      if (woke.index() == 0) {
        state_.active = false;
        co_await reconcile(true);
        break;
      }
      if (woke.index() == 1) {
        if (!std::get<1>(woke)) break;  // the process monitor is gone: the ledger keeps its records
        co_await games_changed();
      } else if (woke.index() == 2) {
        auto& request = std::get<2>(woke);
        if (!request) break;
        co_await request_received(std::move(*request));
      } else {
        co_await reconcile(false);
      }
    }
    log::info(kTarget, "background_control: service-control actor exited");
  }

 private:
  std::expected<void, StoppedServicesReadFailure> ensure_ledger_loaded() {
    if (state_.ledger_ready) return {};
    auto loaded = in_.store->load();
    if (!loaded) return std::unexpected(loaded.error());
    state_.ledger = std::move(*loaded);
    state_.ledger_ready = true;
    log::info(kTarget, "background_control: service ledger ready");
    return {};
  }

  asio::awaitable<void> games_changed() {
    const bool running = !in_.games.borrow()->empty();
    if (running == state_.active) co_return;
    state_.active = running;
    if (running) state_.skipped_services.clear();
    co_await reconcile(true);
  }

  asio::awaitable<void> request_received(ipc::client::ServiceControl request) {
    auto custom = normalize_custom_services(std::move(request.custom_services));
    const bool changed = request.mode != state_.mode || !same_list(custom, state_.custom_services);
    state_.mode = request.mode;
    state_.custom_services = std::move(custom);
    if (changed) {
      if (state_.mode != ServiceControlMode::Disabled) state_.skipped_services.clear();
      co_await reconcile(true);
    } else if (state_.ledger_ready) {
      emit(false, 0, true);
    } else {
      co_await reconcile(true);
    }
  }

  asio::awaitable<void> reconcile(bool force) {
    if (auto loaded = ensure_ledger_loaded(); !loaded) {
      log::warn(kTarget, "background_control: service ledger remains unreadable: {}; service control remains degraded",
                failure_name(loaded.error()));
      emit(false, 1, true);
      co_return;
    }
    const std::size_t records_before = state_.ledger.size();
    std::function<ReconcileResult()> pass = [state = state_, platform = in_.platform, store = in_.store]() mutable {
      return run_service_reconciliation(std::move(state), *platform, *store);
    };
    auto result = co_await in_.runner(std::move(pass));
    if (!result) {
      log::error(kTarget, "background_control: service reconcile task failed: {}", result.error());
      co_return;
    }
    // The pass worked on a copy taken before it began; what the task owns is replaced whole.
    state_ = std::move(result->state);
    const bool targeted = state_.active && state_.mode != ServiceControlMode::Disabled;
    const bool restored = result->restored != 0 && records_before > 0 && state_.ledger.empty() && !targeted;
    emit(restored, result->kept, force);
  }

  void emit(bool restored, std::uint64_t restored_failed, bool force) {
    SentServiceUpdate update;
    update.active = state_.active && state_.ledger_ready && state_.mode != ServiceControlMode::Disabled;
    for (const auto& record : state_.ledger)
      if (record.phase != StopPhase::Pending) update.stopped.push_back(record.name);
    update.restored_failed = restored_failed;
    if (!restored && !force && state_.last_sent_update && *state_.last_sent_update == update) return;

    auto frame = ipc::encode_server_message_to_vec(ipc::ServerMessage{ipc::server::ServiceControlUpdate{
        ipc::ServiceControlUpdatePayload{update.active, update.stopped, restored, restored_failed}}});
    if (!frame) {
      log::error(kTarget, "background_control: failed to encode service update: {}", frame.error().text());
      return;
    }
    if (auto sent = in_.loopback.try_send(std::move(*frame)); !sent) {
      if (sent.error() == runtime::TrySendError::Closed)
        log::warn(kTarget, "background_control: dropping service update: {}", "the loopback queue has no receiver");
      else
        dropped_lines_.warn(kTarget, "background_control: service update dropped; bounded loopback channel full");
      return;
    }
    state_.last_sent_update = std::move(update);
  }

  ServiceControlInputs in_;
  ServiceControlState state_;
  // A client that floods the loopback queue makes this line at most a few times a minute.
  log::LogRateLimiter dropped_lines_{5, log::LogRateLimiter::kDefaultWindow, "service-control update"};
};

}  // namespace

std::vector<std::string> normalize_custom_services(std::vector<std::string> services) {
  std::vector<std::string> kept;
  for (auto& entry : services) {
    const auto trimmed = vexa::text::trim_white_space(entry);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  if (kept.size() < 2) return kept;
  std::vector<std::pair<std::string, std::string>> keyed;  // (lower-cased, exact)
  keyed.reserve(kept.size());
  for (auto& entry : kept) keyed.emplace_back(unicode_lower(entry), std::move(entry));
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  for (auto& [lowered, exact] : keyed)
    if (out.empty() || !eq_ignore_case(out.back(), exact)) out.push_back(std::move(exact));
  return out;
}

asio::awaitable<void> service_control_actor_shell(ServiceControlInputs inputs) {
  ServiceControlActor actor(std::move(inputs));
  co_await actor.run();
}

}  // namespace vexa::service::background_control
