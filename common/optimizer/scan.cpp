#include "common/optimizer/scan.h"

#include <optional>

#include "common/optimizer/maintenance.h"
#include "common/optimizer/registry.h"
#include "common/optimizer/scheduled_tasks.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::optimizer {

namespace {

namespace ev = ipc::expected_value;
namespace rv = ipc::registry_value;

constexpr std::uint32_t kServiceNotInstalled = 1060;  // HRESULT 0x80070424

// What one check found: nothing (it holds) or its diagnostic.
using CheckResult = std::optional<ipc::VerificationDiagnostic>;

// The scan's shared state: the scheduler connection and the active scheme, each made once.
struct ScanState {
  const ScanFacilities& facilities;
  std::optional<std::expected<std::unique_ptr<platform::TaskService>, SchedulerError>> task_service;
  std::optional<std::expected<std::string, std::string>> active_scheme;
};

// A read value as the scan compares it, or the text of why it cannot be compared.
std::expected<ipc::RegistryValue, std::string> convert(const platform::RegistryValue& value) {
  switch (value.type) {
    case platform::reg::kDword:
      if (value.bytes.size() != 4) return std::unexpected(std::string("invalid registry DWORD length"));
      return rv::Dword{*platform::registry_value_as_dword(value)};
    case platform::reg::kSz: {
      std::u16string units;
      for (std::size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(value.bytes[i] | (value.bytes[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
      }
      auto text = platform::utf16_to_utf8_strict(units);
      if (!text) return std::unexpected(std::move(text.error()));
      return rv::String{std::move(*text)};
    }
    case platform::reg::kBinary: return rv::Binary{value.bytes};
    default: return std::unexpected(std::string("unsupported registry value type"));
  }
}

CheckResult read_error(const ipc::VerificationCheck& check, std::string message) {
  return ipc::diagnostic::ReadError{check, std::move(message)};
}

CheckResult evaluate_registry(const ipc::check::Registry& c, const ipc::VerificationCheck& check, ScanState& state) {
  auto& registry = state.facilities.registry;
  const auto root = platform::RegistryKey::predefined(c.location.hive == ipc::RegistryHive::LocalMachine
                                                          ? platform::PredefinedKey::LocalMachine
                                                          : platform::PredefinedKey::Users);
  std::optional<ipc::RegistryValue> value;
  auto key = open_key_if_exists(registry, root, c.location.path, platform::reg::kKeyRead);
  if (!key) {
    return read_error(check,
                      RegistryError::from(RegistryOperation::Open, c.location.path, std::nullopt, key.error()).text());
  }
  if (*key) {
    auto read = registry.query_value(**key, c.location.value_name);
    if (read) {
      auto converted = convert(*read);
      if (!converted) return read_error(check, converted.error());
      value = std::move(*converted);
    } else if (read.error().code != platform::win::kFileNotFound) {
      return read_error(
          check,
          RegistryError::from(RegistryOperation::Read, c.location.path, c.location.value_name, read.error()).text());
    }
  }
  const auto* text = value ? std::get_if<rv::String>(&*value) : nullptr;
  const bool holds = std::visit(
      [&](const auto& want) {
        using T = std::decay_t<decltype(want)>;
        if constexpr (std::is_same_v<T, ev::Present>) return value && *value == want.value;
        if constexpr (std::is_same_v<T, ev::Absent>) return !value.has_value();
        if constexpr (std::is_same_v<T, ev::StringContains>) {
          return text != nullptr && text->value.find(want.text) != std::string::npos;
        }
        if constexpr (std::is_same_v<T, ev::StringDoesNotContain>) {
          return !value || (text != nullptr && text->value.find(want.text) == std::string::npos);
        }
      },
      c.expected);
  if (holds) return std::nullopt;
  if (!value) return ipc::diagnostic::Missing{check};
  return ipc::diagnostic::Mismatch{check, ipc::actual::Registry{std::move(value)}};
}

ipc::OptimizerServiceState state_of(std::uint32_t current_state) {
  if (current_state == platform::svc::kRunning) return ipc::OptimizerServiceState::Running;
  if (current_state == platform::svc::kStopped) return ipc::OptimizerServiceState::Stopped;
  return ipc::OptimizerServiceState::Other;
}

CheckResult evaluate_service(const ipc::check::Service& c, const ipc::VerificationCheck& check, ScanState& state) {
  auto& scm = state.facilities.services;
  auto type = platform::query_service_startup_type(scm, c.name);
  if (!type) {
    if (type.error().code == kServiceNotInstalled) return ipc::diagnostic::Missing{check};
    if (!type.error().message.empty())
      return read_error(check, diagnostics::WindowsError{type.error().code, type.error().message}.text());
    return read_error(check, diagnostics::windows_error(type.error()).text());
  }
  const auto actual_type = static_cast<ipc::OptimizerServiceStartupType>(*type);
  ipc::OptimizerServiceState actual_state = ipc::OptimizerServiceState::Other;
  if (c.state) {
    auto current = platform::query_service_state(scm, c.name);
    if (!current) {
      if (current.error().code == kServiceNotInstalled) return ipc::diagnostic::Missing{check};
      return read_error(check, diagnostics::windows_error(current.error()).text());
    }
    actual_state = state_of(*current);
  }
  if (actual_type == c.startup_type && (!c.state || *c.state == actual_state)) return std::nullopt;
  return ipc::diagnostic::Mismatch{check, ipc::actual::Service{actual_type, actual_state}};
}

CheckResult evaluate_task(const ipc::check::Task& c, const ipc::VerificationCheck& check, ScanState& state) {
  if (!state.task_service) state.task_service = connect_task_scheduler(state.facilities.tasks);
  std::expected<bool, SchedulerError> enabled =
      *state.task_service ? query_task_enabled(***state.task_service, c.name)
                          : std::expected<bool, SchedulerError>(std::unexpected(state.task_service->error()));
  if (!enabled) {
    if (is_absent_task_error(enabled.error())) return ipc::diagnostic::Missing{check};
    return read_error(check, enabled.error().text());
  }
  if (*enabled == c.enabled) return std::nullopt;
  return ipc::diagnostic::Mismatch{check, ipc::actual::Task{*enabled}};
}

CheckResult evaluate_power_plan(const ipc::check::PowerPlan& c, const ipc::VerificationCheck& check, ScanState& state) {
  if (!state.active_scheme) {
    state.active_scheme = state.facilities.active_power_scheme
                              ? state.facilities.active_power_scheme()
                              : std::expected<std::string, std::string>(
                                    std::unexpected(std::string("active power scheme query is not available")));
  }
  if (!*state.active_scheme) return read_error(check, state.active_scheme->error());
  if (**state.active_scheme == c.scheme_guid) return std::nullopt;
  return ipc::diagnostic::Mismatch{check, ipc::actual::PowerPlan{**state.active_scheme}};
}

CheckResult evaluate_verification_check(const ipc::VerificationCheck& check, ScanState& state) {
  return std::visit(
      [&](const auto& c) -> CheckResult {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ipc::check::Registry>) return evaluate_registry(c, check, state);
        if constexpr (std::is_same_v<T, ipc::check::Service>) return evaluate_service(c, check, state);
        if constexpr (std::is_same_v<T, ipc::check::Task>) return evaluate_task(c, check, state);
        if constexpr (std::is_same_v<T, ipc::check::PowerPlan>) return evaluate_power_plan(c, check, state);
      },
      check);
}

std::vector<ipc::VerificationCheck> checks_of(const ipc::VerificationExpectation& expectation) {
  return std::visit(
      [](const auto& e) -> std::vector<ipc::VerificationCheck> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ipc::expectation::Tweak>) return e.checks;
        if constexpr (std::is_same_v<T, ipc::expectation::Service>) {
          return {ipc::check::Service{e.name, e.startup_type, std::nullopt}};
        }
        if constexpr (std::is_same_v<T, ipc::expectation::Task>) return {ipc::check::Task{e.name, e.enabled}};
      },
      expectation);
}

bool is_guid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> parse_active_power_scheme(std::string_view output) {
  std::size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && std::isspace(static_cast<unsigned char>(output[i]))) ++i;
    const std::size_t start = i;
    while (i < output.size() && !std::isspace(static_cast<unsigned char>(output[i]))) ++i;
    std::string_view piece = output.substr(start, i - start);
    const auto strip = [](char c) { return c == '(' || c == ')' || c == '{' || c == '}'; };
    while (!piece.empty() && strip(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && strip(piece.back())) piece.remove_suffix(1);
    if (is_guid(piece)) {
      std::string lower(piece);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower;
    }
  }
  return std::unexpected(std::string("active power scheme response did not contain a GUID"));
}

std::expected<std::string, std::string> query_active_power_scheme(platform::Processes& processes,
                                                                  platform::SystemEnvironment& environment) {
  const auto root = environment.variable("SystemRoot");
  if (!root || !platform::WinPath(*root).is_absolute())
    return std::unexpected(std::string("SystemRoot is missing or is not an absolute path"));
  const std::vector<std::string> args{"/getactivescheme"};
  auto output = run_program_to_end(processes, platform::WinPath(*root).join("System32").join("powercfg.exe"), args);
  if (!output) return std::unexpected(output.error().text());
  const auto decode = [](const std::vector<std::uint8_t>& bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  if (output->exit_code != 0) return std::unexpected(std::string(text::trim_white_space(decode(output->err))));
  return parse_active_power_scheme(decode(output->out));
}

ipc::VerificationObservations run_optimizer_scan(const ScanFacilities& facilities,
                                                 std::span<const ipc::VerificationExpectation> expectations) {
  ScanState state{facilities, std::nullopt, std::nullopt};
  ipc::VerificationObservations observations;
  for (const auto& expectation : expectations) {
    const std::vector<ipc::VerificationCheck> checks = checks_of(expectation);
    ipc::VerificationObservation observation{expectation, ipc::OptimizerScanStatus::Applied, {}};
    bool drifted = false;
    for (const auto& check : checks) {
      if (auto found = evaluate_verification_check(check, state)) {
        drifted = drifted || !std::holds_alternative<ipc::diagnostic::ReadError>(*found);
        observation.diagnostics.push_back(std::move(*found));
      }
    }
    if (drifted) {
      observation.status = ipc::OptimizerScanStatus::Failed;
    } else if (!observation.diagnostics.empty() || checks.empty()) {
      observation.status = ipc::OptimizerScanStatus::Uncertain;
    }
    observations.push_back(std::move(observation));
  }
  return observations;
}

void filter_contract_observations(ipc::VerificationObservations& observations) {
  namespace d = ipc::diagnostic;
  const auto service_or_task = [](const ipc::VerificationCheck& check) {
    return std::holds_alternative<ipc::check::Service>(check) || std::holds_alternative<ipc::check::Task>(check);
  };
  for (auto& observation : observations) {
    std::erase_if(observation.diagnostics, [&](const ipc::VerificationDiagnostic& diagnostic) {
      if (const auto* missing = std::get_if<d::Missing>(&diagnostic)) return !service_or_task(missing->check);
      if (const auto* mismatch = std::get_if<d::Mismatch>(&diagnostic)) {
        if (std::holds_alternative<ipc::check::Service>(mismatch->check))
          return !std::holds_alternative<ipc::actual::Service>(mismatch->actual);
        if (std::holds_alternative<ipc::check::Task>(mismatch->check))
          return !std::holds_alternative<ipc::actual::Task>(mismatch->actual);
      }
      return true;
    });
  }
}

}  // namespace vexa::optimizer
