#include "src/optimizer/scheduler_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <fmt/core.h>

#include "src/frame_monitor/obsolete_tweaks.h"

namespace vexa::app::optimizer {
namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string OptimizerSchedulerError::display() const {
  switch (kind) {
    case Kind::CycleHoursOutOfRange:
      return fmt::format("cycle hours must be between 1 and {} (one year), got {}", kMaxCycleHours, hours);
    case Kind::NotConfigured: return "optimizer scheduler is not configured";
    case Kind::Stopped: return "optimizer scheduler has stopped";
    case Kind::Storage: return fmt::format("optimizer scheduler storage failed: {}", text);
    case Kind::Serialize: return fmt::format("optimizer scheduler state failed to serialize: {}", text);
  }
  return text;
}

OptimizerSchedulerState default_scheduler_state() {
  OptimizerSchedulerState state;
  state.cycle_hours = kDefaultCycleHours;
  return state;
}

std::expected<std::optional<OptimizerSchedulerState>, OptimizerSchedulerError> load_optimizer_scheduler_state(
    FrontendStores& stores) {
  auto value = stores.get(kOptimizerReportsStore, kSchedulerKey);
  if (!value) {
    if (value.error().starts_with("key not found: ")) return std::optional<OptimizerSchedulerState>{};
    return std::unexpected(OptimizerSchedulerError::storage(value.error()));
  }
  auto state = contract::read_optimizer_scheduler_state(*value);
  if (!state || state->cycle_hours > std::numeric_limits<std::uint32_t>::max())
    return std::optional<OptimizerSchedulerState>(default_scheduler_state());
  return std::optional<OptimizerSchedulerState>(std::move(*state));
}

std::expected<void, OptimizerSchedulerError> save_optimizer_scheduler_state(FrontendStores& stores,
                                                                            const OptimizerSchedulerState& state) {
  auto set = stores.set(kOptimizerReportsStore, kSchedulerKey, contract::optimizer_scheduler_state_value(state));
  if (!set) return std::unexpected(OptimizerSchedulerError::storage(set.error()));
  return {};
}

std::expected<void, OptimizerSchedulerError> save_scheduler_retry_due(FrontendStores& stores,
                                                                      OptimizerSchedulerState state,
                                                                      std::chrono::system_clock::time_point now) {
  state.metadata.next_due_at = format_stored_time(now + std::chrono::seconds(60));
  return save_optimizer_scheduler_state(stores, state);
}

std::optional<std::chrono::system_clock::time_point> parse_stored_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    std::int64_t ns = 0;
    int places = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (places < 9) {
        ns = ns * 10 + (text[at] - '0');
        ++places;
      }
      ++at;
    }
    if (at == start) return std::nullopt;
    for (; places < 9; ++places) ns *= 10;
    fraction = std::chrono::nanoseconds(ns);
  }
  if (at >= text.size()) return std::nullopt;
  std::chrono::minutes offset{0};
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh = 0, om = 0;
    if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
      std::chrono::seconds(second) + fraction - offset);
}

std::expected<std::vector<ipc::VerificationExpectation>, std::string> load_scheduler_baseline(FrontendStores& stores) {
  auto contract = load_verification_contract(stores);
  if (!contract) {
    if (contract.error().kind == StoreError::Kind::NotFound) return std::vector<ipc::VerificationExpectation>{};
    return std::unexpected(contract.error().text);
  }
  return frame_monitor::filter_obsolete_optimizer_tweaks(std::move(contract->expectations));
}

bool within_service_limits(const std::vector<ipc::VerificationExpectation>& baseline) {
  if (baseline.size() > kMaxExpectations) return false;
  std::size_t total = 0;
  for (const auto& expectation : baseline) {
    if (const auto* tweak = std::get_if<ipc::expectation::Tweak>(&expectation)) {
      if (tweak->checks.empty() || tweak->checks.size() > kMaxChecksPerTweak) return false;
      total += tweak->checks.size();
    } else {
      total += 1;
    }
    if (total > kMaxContractChecks) return false;
  }
  return true;
}

}  // namespace vexa::app::optimizer
