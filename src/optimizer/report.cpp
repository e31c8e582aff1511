#include "src/optimizer/report.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "libs/json/release.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/app/time_text.h"
#include "src/contract/optimizer_records.h"
#include "src/contract/verification_contract.h"

namespace vexa::app::optimizer {
namespace {

constexpr std::string_view kPersistenceFailed = "ERROR_REPORT_PERSISTENCE_FAILED";
// status, the three result lists, sid, debloatResults, applicationDiagnostics, runtimeMetadata.
constexpr std::size_t kReportMembers = 8;

std::size_t weight_of(const ipc::VerificationExpectation& expectation) {
  if (const auto* tweak = std::get_if<ipc::expectation::Tweak>(&expectation)) return tweak->checks.size();
  return 1;
}

// The actual value of the first Mismatch whose observation is of kind `Actual`.
template <class Actual>
const Actual* first_mismatch(const ipc::VerificationObservation& observation) {
  for (const auto& diagnostic : observation.diagnostics)
    if (const auto* mismatch = std::get_if<ipc::diagnostic::Mismatch>(&diagnostic))
      if (const auto* actual = std::get_if<Actual>(&mismatch->actual)) return actual;
  return nullptr;
}

// Stored with every object's members in key order, as the front-end's store form of a report.
// An object already in order stays where it is; one that is not is rebuilt once, its values
// moved.
void order_members(json::Value::object_t& members) {
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(members.begin(), members.end(), by_key)) return;
  std::vector<json::Value::object_t::value_type*> order;
  order.reserve(members.size());
  for (auto& member : members) order.push_back(&member);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  json::Value::object_t sorted;
  sorted.reserve(members.size());
  for (auto* member : order) sorted.emplace_back(member->first, std::move(member->second));
  members = std::move(sorted);
}

void sort_members(json::Value& value) {
  if (value.is_array()) {
    for (auto& element : value) sort_members(element);
    return;
  }
  if (!value.is_object()) return;
  auto& members = value.get_ref<json::Value::object_t&>();
  order_members(members);
  for (auto& member : members) sort_members(member.second);
}

// Equal expectations have equal keys (kind and name or tweak), so only those that share a key
// need the full comparison.
std::string repeat_key(const ipc::VerificationExpectation& expectation) {
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ipc::expectation::Tweak>)
          return std::string("T").append(std::to_string(static_cast<int>(e.tweak)));
        else if constexpr (std::is_same_v<E, ipc::expectation::Service>)
          return std::string("S").append(e.name);
        else
          return std::string("K").append(e.name);
      },
      static_cast<const ipc::VerificationExpectation::variant&>(expectation));
}

json::Value contract_value(const std::vector<ipc::VerificationExpectation>& expectations) {
  return contract::verification_contract_value(ipc::VerificationContract{expectations});
}

}  // namespace

std::string format_stored_time(std::chrono::system_clock::time_point when) { return rfc3339_millis(when); }

std::vector<ipc::VerificationExpectation> build_verification_contract(
    const ipc::VerificationObservations& observations) {
  std::vector<ipc::VerificationExpectation> contract;
  std::unordered_multimap<std::string, std::size_t> kept;  // repeat_key -> index in contract
  // Sized once for every applied observation rather than rehashed step by step.
  const auto applied =
      static_cast<std::size_t>(std::count_if(observations.begin(), observations.end(), [](const auto& o) {
        return o.status == ipc::OptimizerScanStatus::Applied;
      }));
  kept.reserve(std::min(applied, kMaxExpectations));
  std::size_t checks = 0;
  for (const auto& observation : observations) {
    if (observation.status != ipc::OptimizerScanStatus::Applied) continue;
    ipc::VerificationExpectation candidate = observation.expectation;
    if (auto* tweak = std::get_if<ipc::expectation::Tweak>(&candidate);
        tweak && tweak->checks.size() > kMaxChecksPerTweak) {
      log::warn(kModelTarget, "truncating verification checks for a tweak to {}", kMaxChecksPerTweak);
      tweak->checks.resize(kMaxChecksPerTweak);
    }
    std::string key = repeat_key(candidate);
    const auto [first, last] = kept.equal_range(key);
    if (std::any_of(first, last, [&](const auto& entry) { return contract[entry.second] == candidate; })) continue;
    const std::size_t weight = weight_of(candidate);
    if (contract.size() >= kMaxExpectations || checks + weight > kMaxContractChecks) {
      log::warn(kModelTarget, "truncating verification contract to stay within service limits");
      break;
    }
    checks += weight;
    kept.emplace(std::move(key), contract.size());
    contract.push_back(std::move(candidate));
  }
  return contract;
}

json::Value build_optimizer_report(const ReportInputs& inputs) {
  const auto* completed = std::get_if<ipc::run_outcome::Completed>(inputs.outcome);
  const ipc::OptimizerRuntimeResults& results =
      completed ? completed->runtime_results : std::get<ipc::run_outcome::Aborted>(*inputs.outcome).runtime_results;
  json::Value report = json::Value::object();
  // Room for every member up front: a member list that grows copies the members it holds (their
  // keys are const), the result lists included.
  report.get_ref<json::Value::object_t&>().reserve(kReportMembers);
  report["status"] = completed ? "Completed" : "Aborted";
  json::Value tweaks = json::Value::array();
  json::Value services = json::Value::array();
  json::Value tasks = json::Value::array();
  if (completed) {
    for (const auto& observation : completed->observations) {
      const bool applied = observation.status == ipc::OptimizerScanStatus::Applied;
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ipc::expectation::Tweak>) {
              tweaks.push_back(contract::tweak_result_value(e.tweak, observation.status, json::KeyOrder::Sorted));
            } else if constexpr (std::is_same_v<E, ipc::expectation::Service>) {
              std::optional<ipc::OptimizerServiceStartupType> actual;
              if (applied)
                actual = e.startup_type;
              else if (const auto* found = first_mismatch<ipc::actual::Service>(observation))
                actual = found->startup_type;
              services.push_back(contract::service_result_value(e.name, e.startup_type, actual, observation.status,
                                                                json::KeyOrder::Sorted));
            } else {
              std::optional<bool> actual;
              if (applied)
                actual = e.enabled;
              else if (const auto* found = first_mismatch<ipc::actual::Task>(observation))
                actual = found->enabled;
              tasks.push_back(
                  contract::task_result_value(e.name, e.enabled, actual, observation.status, json::KeyOrder::Sorted));
            }
          },
          static_cast<const ipc::VerificationExpectation::variant&>(observation.expectation));
    }
  }
  report["tweakResults"] = std::move(tweaks);
  report["serviceResults"] = std::move(services);
  report["taskResults"] = std::move(tasks);
  report["sid"] = inputs.sid;
  std::vector<std::string> debloat;
  std::set<std::string_view> seen;
  for (const auto& result : results.debloat_results)
    if (seen.insert(result).second) debloat.push_back(result);
  contract::add_debloat_results(report, debloat);
  contract::add_application_diagnostics(report, results.application_diagnostics);
  contract::add_runtime_metadata(
      report, contract::ReportRuntimeMetadata{inputs.report_id, inputs.timestamp, inputs.runtime_seconds});
  // The result entries are made in key order (KeyOrder::Sorted); everything else is put in order
  // here.
  auto& members = report.get_ref<json::Value::object_t&>();
  for (auto& [key, member] : members)
    if (key != "tweakResults" && key != "serviceResults" && key != "taskResults") sort_members(member);
  order_members(members);
  return report;
}

std::expected<void, StoreError> store_verification_contract(
    FrontendStores& stores, const std::vector<ipc::VerificationExpectation>& expectations) {
  auto set = stores.set(kOptimizerReportsStore, kContractKey, contract_value(expectations));
  if (!set) return std::unexpected(StoreError{StoreError::Kind::Store, set.error()});
  return {};
}

std::expected<ipc::VerificationContract, StoreError> load_verification_contract(FrontendStores& stores) {
  auto value = stores.get(kOptimizerReportsStore, kContractKey);
  if (!value) {
    const bool missing = value.error().starts_with("key not found: ");
    return std::unexpected(StoreError{missing ? StoreError::Kind::NotFound : StoreError::Kind::Store, value.error()});
  }
  auto contract = contract::read_verification_contract(*value);
  if (!contract) return std::unexpected(StoreError{StoreError::Kind::Data, contract.error().text});
  return std::move(*contract);
}

std::expected<void, std::string> persist_verified_optimizer_report(const ReportContext& context, const std::string& sid,
                                                                   const ipc::OptimizerVerifiedRunOutcome& outcome,
                                                                   double runtime_seconds) {
  json::Value report = build_optimizer_report(
      ReportInputs{sid, &outcome, runtime_seconds, context.new_uuid(), format_stored_time(context.wall_now())});
  std::vector<ipc::VerificationExpectation> contract;
  if (const auto* completed = std::get_if<ipc::run_outcome::Completed>(&outcome))
    contract = build_verification_contract(completed->observations);
  json::Value contract_json = contract::verification_contract_value(ipc::VerificationContract{std::move(contract)});

  // The history is changed where it is stored: the new report goes first and the oldest past the
  // limit leave, so the earlier reports are neither copied nor rendered here. History and contract
  // are stored as one change.
  std::string failure;
  // The reports past the limit and the contract replaced are freed after the locks are released,
  // not while the store is held.
  std::vector<json::Value> dropped;
  std::optional<json::Value> previous_contract;
  {
    std::lock_guard lock(*context.store_lock);
    const std::string_view keys[] = {kReportsKey, kContractKey};
    auto updated = context.stores->update(
        kOptimizerReportsStore, keys,
        [&](std::span<std::optional<json::Value>> values) -> std::expected<void, std::string> {
          std::optional<json::Value>& reports = values[0];
          if (reports && !reports->is_array())
            return std::unexpected(fmt::format("invalid type: {}, expected a sequence", json::describe(*reports)));
          if (!reports) reports = json::Value::array();
          auto& history = reports->get_ref<json::Value::array_t&>();
          if (history.size() >= kReportHistory) {
            const auto kept_end = history.begin() + static_cast<std::ptrdiff_t>(kReportHistory - 1);
            dropped.assign(std::make_move_iterator(kept_end), std::make_move_iterator(history.end()));
            history.erase(kept_end, history.end());
          }
          history.insert(history.begin(), std::move(report));
          previous_contract = std::exchange(values[1], std::move(contract_json));
          return {};
        });
    if (!updated) failure = updated.error();
  }
  for (auto& report : dropped) json::release(report);
  if (previous_contract) json::release(*previous_contract);
  if (failure.empty()) return {};
  const ipc::OptimizerFailureContext event{"run_optimizer", ipc::OptimizerErrorSeverity::Critical,
                                           std::string(kPersistenceFailed), failure};
  context.emit_failed(contract::optimizer_failed_payload(event, std::nullopt));
  return std::unexpected(failure);
}

}  // namespace vexa::app::optimizer
