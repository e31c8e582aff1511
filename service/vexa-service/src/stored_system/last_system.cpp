#include "service/vexa-service/src/stored_system/last_system.h"

#include <algorithm>
#include <span>

#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/system/system_codec.h"
#include "service/vexa-service/src/system_monitor/windows/system_api.h"
#include "service/vexa-service/src/system_monitor/worker_link_errors.h"

namespace vexa::service::stored_system {

system::System build_default_system_record() { return system::System{}; }

system::System load_last_system(const std::optional<store::Database>& database) {
  if (!database) return build_default_system_record();
  auto stored = database->default_tree().get(kLastSystemKey);
  if (!stored || !*stored) return build_default_system_record();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>((*stored)->data()), (*stored)->size());
  if (auto decoded = system::decode_stored_system(bytes)) return std::move(*decoded);
  return build_default_system_record();
}

namespace {

constexpr auto kStoredSystemTarget = "vexa_service::stored_system";
constexpr auto kActorTarget = "vexa_service::system_monitor::windows::actor";

std::vector<std::uint8_t> encode(const system::System& s) {
  std::vector<std::uint8_t> out;
  out.reserve(system::system_encoded_size(s));
  system::encode_system(s, out);
  return out;
}

bool fits(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() <= system_monitor::kLastSystemLimitBytes && system::decode_stored_system(bytes).has_value();
}

system::System trimmed(const system::System& s, std::size_t count) {
  system::System copy = s;
  auto& details = copy.details;
  for (auto it = details.reliability_events.begin(); it != details.reliability_events.end();) {
    if (it->second.size() > count) it->second.resize(count);
    it = it->second.empty() ? details.reliability_events.erase(it) : std::next(it);
  }
  const std::size_t crashes = count - count % 2;
  if (details.crash_events.size() > crashes) details.crash_events.resize(crashes);
  return copy;
}

}  // namespace

std::expected<FittedSystem, std::uint64_t> fit_last_system(const system::System& s) {
  auto whole = encode(s);
  if (fits(whole)) return FittedSystem{std::move(whole), std::nullopt};
  std::size_t hi = s.details.crash_events.size();
  for (const auto& [product, events] : s.details.reliability_events) hi = std::max(hi, events.size());
  std::size_t lo = 0;
  std::optional<FittedSystem> best;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    auto bytes = encode(trimmed(s, mid));
    if (fits(bytes)) {
      best = FittedSystem{std::move(bytes), mid};
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (!best) return std::unexpected(whole.size());
  return std::move(*best);
}

void save_last_system(SystemTelemetryState& telemetry, const std::optional<store::Database>& database) {
  system::System copy;
  {
    auto state = telemetry.state.lock();
    if (state.poisoned()) panic("system telemetry lock");
    copy = state->last_system;
  }
  if (!database) {
    log::warn(kActorTarget, "unable to save lastSystem in tree");
    return;
  }
  auto fitted = fit_last_system(copy);
  if (!fitted) {
    const system_monitor::StoredSystemError e{system_monitor::StoredSystemError::Kind::TooLarge, fitted.error()};
    log::error(system_monitor::kSystemApiTarget, "{}: TooLarge {{ bytes: {} }}", e.text(), fitted.error());
    return;
  }
  if (fitted->kept) {
    log::warn(kStoredSystemTarget, "lastSystem kept the newest {} events per list to fit {} bytes", *fitted->kept,
              system_monitor::kLastSystemLimitBytes);
  }
  auto inserted = database->default_tree().insert(kLastSystemKey, std::span<const std::uint8_t>(fitted->bytes));
  auto flushed = inserted ? database->flush() : std::expected<void, store::Error>{};
  if (!inserted || !flushed) {
    const auto& error = !inserted ? inserted.error() : flushed.error();
    const system_monitor::StoredSystemError e{system_monitor::StoredSystemError::Kind::StoringFailed, 0};
    log::error(system_monitor::kSystemApiTarget, "{}: Storage({} {}: {})", e.text(), store::kind_name(error.kind),
               error.code, error.text);
  }
}

}  // namespace vexa::service::stored_system
