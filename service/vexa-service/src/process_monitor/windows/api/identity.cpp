#include "service/vexa-service/src/process_monitor/windows/api/identity.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "libs/platform/win_time.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_monitor/process_key.h"

namespace vexa::service::process_monitor {
namespace {

namespace access = platform::process_access;

constexpr std::uint32_t kEnotSupported = 0x80070032;      // ERROR_NOT_SUPPORTED
constexpr std::uint32_t kSetLimitedInformation = 0x2000;  // PROCESS_SET_LIMITED_INFORMATION

WindowsError win(platform::WinError e) { return WindowsError::from(e); }

ProcessIdentityKey key_of(const ProcessIdentity& identity) {
  return ProcessIdentityKey{identity.pid, identity.key, identity.creation_time};
}

std::string not_supported_text() { return WindowsError::from(platform::WinError{kEnotSupported}).text(); }

// The process runs in exactly processor group 0.
std::expected<bool, WindowsError> only_group_zero(const ProcessApi& api, const platform::ProcessHandle& process) {
  auto groups = api.cpu_sets().get_process_group_affinity(process);
  if (!groups) return std::unexpected(win(groups.error()));
  return groups->size() == 1 && (*groups)[0] == 0;
}

}  // namespace

std::expected<ProcessIdentity, WindowsError> read_process_identity(const platform::ProcessHandle& process,
                                                                   std::uint32_t pid) {
  auto path = process.image_path();
  if (!path) return std::unexpected(win(path.error()));
  auto created = process.creation_time();
  if (!created) return std::unexpected(win(created.error()));
  ProcessIdentity out;
  out.image_path = path->text();
  out.key = normalize_path_string(out.image_path);
  out.creation_time = *created;
  out.pid = pid;
  return out;
}

IdentityQuery query_process_identity(const ProcessApi& api, std::uint32_t pid) {
  auto handle = api.processes->open(pid, access::kQueryLimitedInformation);
  if (!handle) {
    const WindowsError e = win(handle.error());
    if (is_gone_code(e.hresult)) return ProcessGone{};
    return e;
  }
  auto identity = read_process_identity(**handle, pid);
  if (!identity) {
    if (is_gone_code(identity.error().hresult)) return ProcessGone{};
    return identity.error();
  }
  if (auto code = (*handle)->exit_code(); code && *code != platform::kStillActive) identity->ended = true;
  return std::move(*identity);
}

OpenForChange open_process_for_change(const ProcessApi& api, std::uint32_t pid, std::string_view expected_key,
                                      FileTime expected_creation_time, bool affinity_change) {
  const std::uint32_t rights =
      access::kQueryLimitedInformation | (affinity_change ? access::kSetInformation : kSetLimitedInformation);
  auto handle = api.processes->open(pid, rights);
  if (!handle) return NotOpened{win(handle.error())};
  auto identity = read_process_identity(**handle, pid);
  if (!identity) return NotOpened{identity.error()};
  const bool matches = identity->key == expected_key &&
                       (expected_creation_time == 0 || identity->creation_time == expected_creation_time);
  if (!matches) return NotOpened{std::move(*identity)};
  return OpenedProcess{std::move(*handle), std::move(*identity)};
}

std::expected<std::vector<std::uint32_t>, WindowsError> read_default_cpu_sets(const ProcessApi& api,
                                                                              const platform::ProcessHandle& process) {
  std::uint32_t required = 0;
  auto sized = api.cpu_sets().get_process_default_cpu_sets(process, {}, required);
  if (!sized && sized.error().code != platform::win::kInsufficientBuffer) return std::unexpected(win(sized.error()));
  if (required == 0) return std::vector<std::uint32_t>{};
  std::vector<std::uint32_t> ids(required, 0);
  std::uint32_t count = 0;
  auto filled = api.cpu_sets().get_process_default_cpu_sets(process, ids, count);
  if (!filled) return std::unexpected(win(filled.error()));
  ids.resize(std::min<std::size_t>(count, ids.size()));
  return ids;
}

std::expected<std::vector<std::uint32_t>, WindowsError> query_process_cpu_sets(const ProcessApi& api,
                                                                               std::uint32_t pid) {
  auto handle = api.processes->open(pid, access::kQueryLimitedInformation);
  if (!handle) return std::unexpected(win(handle.error()));
  return read_default_cpu_sets(api, **handle);
}

std::expected<platform::AffinityMasks, WindowsError> query_process_affinity(const ProcessApi& api, std::uint32_t pid) {
  auto handle = api.processes->open(pid, access::kQueryLimitedInformation);
  if (!handle) return std::unexpected(win(handle.error()));
  auto masks = api.cpu_sets().get_process_affinity_mask(**handle);
  if (!masks) return std::unexpected(win(masks.error()));
  return *masks;
}

ObservedCpuBinding read_process_cpu_binding(const ProcessApi& api, std::uint32_t pid, FileTime expected_creation_time) {
  auto identity = query_process_identity(api, pid);
  if (std::holds_alternative<ProcessGone>(identity)) return binding::Gone{};
  if (std::holds_alternative<WindowsError>(identity)) return binding::Unreadable{};
  if (expected_creation_time != 0 && std::get<ProcessIdentity>(identity).creation_time != expected_creation_time)
    return binding::IdentityChanged{};

  enum class State { Unreadable, None, Mask };
  State cpu_state = State::Unreadable;
  u128 cpu_mask = 0;
  if (auto ids = query_process_cpu_sets(api, pid)) {
    if (ids->empty()) {
      cpu_state = State::None;
    } else if (auto mask = cpu_set_ids_to_global_mask(*api.cpu_map, *ids)) {
      cpu_state = State::Mask;
      cpu_mask = *mask;
    }
  }
  std::optional<std::uint64_t> restricted;
  bool affinity_readable = false;
  if (auto masks = query_process_affinity(api, pid)) {
    affinity_readable = true;
    if (masks->process_mask != 0 && masks->system_mask != 0 && masks->process_mask != masks->system_mask)
      restricted = masks->process_mask;
  }
  if (cpu_state == State::Mask) return binding::Bound{cpu_mask, restricted};
  if (restricted) return binding::Bound{std::nullopt, restricted};
  if (cpu_state == State::None || affinity_readable) return binding::Unbound{};
  return binding::Unreadable{};
}

IdentityProbe probe_process_identity(const ProcessApi& api, std::uint32_t pid, std::string_view expected_key) {
  auto identity = query_process_identity(api, pid);
  if (std::holds_alternative<ProcessGone>(identity)) return probe::Gone{};
  if (const auto* e = std::get_if<WindowsError>(&identity)) {
    if (e->hresult == kEAccessDenied) return probe::AccessDenied{e->text()};
    return probe::Unavailable{e->text()};
  }
  const auto& found = std::get<ProcessIdentity>(identity);
  if (found.key != expected_key) return probe::KeyMismatch{found.key};
  return probe::Matches{ProcessIdentityKey{pid, found.key, found.creation_time}};
}

ApplyOutcome apply_process_cpu_mask(const ProcessApi& api, const ProcessIdentityKey& target,
                                    const system::DesiredMask& desired) {
  const auto* mask_form = std::get_if<system::Mask>(&desired);
  const bool affinity = mask_form != nullptr && mask_form->kind == system::MaskKind::Affinity;
  auto opened = open_process_for_change(api, target.pid, target.executable, target.creation_time, affinity);
  if (auto* not_opened = std::get_if<NotOpened>(&opened)) {
    if (const auto* e = std::get_if<WindowsError>(not_opened)) {
      if (is_gone_code(e->hresult)) return outcome::NotApplied{outcome::Identity{target}};
      return outcome::NotApplied{outcome::Error{e->text()}};
    }
    return outcome::NotApplied{outcome::Identity{key_of(std::get<ProcessIdentity>(*not_opened))}};
  }
  auto& process = std::get<OpenedProcess>(opened);
  auto failed = [&](platform::WinError e) -> ApplyOutcome {
    const WindowsError error = win(e);
    if (is_gone_code(error.hresult)) return outcome::NotApplied{outcome::Identity{target}};
    return outcome::NotApplied{outcome::Error{error.text()}};
  };
  if (const auto* ids = std::get_if<system::CpuSetIds>(&desired)) {
    if (auto set = api.cpu_sets().set_process_default_cpu_sets(*process.handle, ids->ids); !set)
      return failed(set.error());
  } else if (!affinity) {
    const auto& map = api.cpu_map->get();
    if (!map) return outcome::NotApplied{outcome::Error{map.error().text()}};
    auto ids = mask_to_cpu_set_ids(*map, mask_form->mask);
    if (!ids) return outcome::NotApplied{outcome::Error{ids.error().text()}};
    if (auto set = api.cpu_sets().set_process_default_cpu_sets(*process.handle, *ids); !set) return failed(set.error());
  } else {
    auto group_zero = only_group_zero(api, *process.handle);
    if (!group_zero) return outcome::NotApplied{outcome::Error{group_zero.error().text()}};
    if (!*group_zero) return outcome::NotApplied{outcome::Error{not_supported_text()}};
    if (auto set = api.cpu_sets().set_process_affinity_mask(*process.handle, mask_form->mask); !set)
      return failed(set.error());
  }
  return outcome::Applied{key_of(process.identity)};
}

namespace {

// The outcomes of a failed open for restore: gone is Restored with the target.
std::optional<RestoreOutcome> restore_not_opened(const OpenForChange& opened, const ProcessIdentityKey& target) {
  const auto* not_opened = std::get_if<NotOpened>(&opened);
  if (not_opened == nullptr) return std::nullopt;
  if (const auto* e = std::get_if<WindowsError>(not_opened)) {
    if (is_gone_code(e->hresult)) return outcome::Restored{target};
    return outcome::RestoreFailed{outcome::Error{e->text()}};
  }
  return outcome::RestoreFailed{outcome::Identity{key_of(std::get<ProcessIdentity>(*not_opened))}};
}

}  // namespace

RestoreOutcome restore_process_cpu_mask(const ProcessApi& api, const ProcessIdentityKey& target, bool affinity,
                                        const std::optional<system::DesiredMask>& first,
                                        const std::optional<system::DesiredMask>& second) {
  auto gone_or = [&](const WindowsError& e, const ProcessIdentityKey& key, bool reset) -> RestoreOutcome {
    if (is_gone_code(e.hresult)) return outcome::Restored{key};
    if (reset) return outcome::RestoreFailed{outcome::ResetError{e.text()}};
    return outcome::RestoreFailed{outcome::Error{e.text()}};
  };
  if (affinity) {
    auto opened = open_process_for_change(api, target.pid, target.executable, target.creation_time, true);
    if (auto early = restore_not_opened(opened, target)) return *early;
    auto& process = std::get<OpenedProcess>(opened);
    const ProcessIdentityKey key = key_of(process.identity);
    auto group_zero = only_group_zero(api, *process.handle);
    if (!group_zero) return outcome::RestoreFailed{outcome::Error{group_zero.error().text()}};
    if (!*group_zero) return outcome::RestoreFailed{outcome::Error{not_supported_text()}};
    const auto* first_mask = first ? std::get_if<system::Mask>(&*first) : nullptr;
    const auto* second_mask = second ? std::get_if<system::Mask>(&*second) : nullptr;
    if (first_mask != nullptr || second_mask != nullptr) {
      auto masks = api.cpu_sets().get_process_affinity_mask(*process.handle);
      if (!masks) return gone_or(win(masks.error()), key, false);
      const bool owned = (first_mask != nullptr && first_mask->mask == masks->process_mask) ||
                         (second_mask != nullptr && second_mask->mask == masks->process_mask);
      if (!owned) return outcome::Changed{key};
    }
    auto masks = api.cpu_sets().get_process_affinity_mask(*process.handle);
    if (!masks) return gone_or(win(masks.error()), key, false);
    if (masks->system_mask != 0) {
      if (auto set = api.cpu_sets().set_process_affinity_mask(*process.handle, masks->system_mask); !set)
        return gone_or(win(set.error()), key, true);
    }
    return outcome::Restored{key};
  }

  std::optional<std::vector<std::uint32_t>> first_ids;
  std::optional<std::vector<std::uint32_t>> second_ids;
  if (first) {
    auto ids = desired_mask_cpu_set_ids(*api.cpu_map, *first);
    if (!ids) return outcome::RestoreFailed{outcome::Error{ids.error()}};
    first_ids = std::move(*ids);
  }
  if (second && !(first_ids && first_ids->empty())) {
    auto ids = desired_mask_cpu_set_ids(*api.cpu_map, *second);
    if (!ids) return outcome::RestoreFailed{outcome::Error{ids.error()}};
    second_ids = std::move(*ids);
  }
  auto opened = open_process_for_change(api, target.pid, target.executable, target.creation_time, false);
  if (auto early = restore_not_opened(opened, target)) return *early;
  auto& process = std::get<OpenedProcess>(opened);
  const ProcessIdentityKey key = key_of(process.identity);
  if (first_ids && first_ids->empty()) return outcome::Changed{key};
  if (first_ids || second_ids) {
    auto current = read_default_cpu_sets(api, *process.handle);
    if (!current) return gone_or(current.error(), key, false);
    std::sort(current->begin(), current->end());
    current->erase(std::unique(current->begin(), current->end()), current->end());
    const bool owned = (first_ids && *first_ids == *current) || (second_ids && *second_ids == *current);
    if (!owned) return outcome::Changed{key};
  }
  if (auto cleared = api.cpu_sets().set_process_default_cpu_sets(*process.handle, {}); !cleared)
    return gone_or(win(cleared.error()), key, true);
  return outcome::Restored{key};
}

namespace {

// The identity a snapshot entry carries (both its image path and creation time are set).
ProcessIdentity snapshot_identity(const platform::ProcessEntry& entry) {
  ProcessIdentity out;
  out.image_path = entry.image_path->text();
  out.key = normalize_path_string(out.image_path);
  out.creation_time = *entry.creation_time;
  out.pid = entry.pid;
  return out;
}

}  // namespace

std::expected<std::vector<InventoryEntry>, std::string> enumerate_process_identities(const ProcessApi& api) {
  log::debug(kIdentityLogTarget, "Enumerating running process identities...");
  const FileTime started_at = platform::system_time_as_filetime();
  auto snapshot = api.processes->snapshot();
  if (!snapshot) return std::unexpected(win(snapshot.error()).text());
  std::unordered_map<std::uint32_t, std::uint32_t> parent_of;
  for (const auto& e : *snapshot) parent_of[e.pid] = e.parent_pid;
  std::vector<InventoryEntry> out;
  out.reserve(snapshot->size());
  std::unordered_map<std::uint32_t, FileTime> created;
  for (const auto& e : *snapshot) {
    const std::string entry_key = normalize_path_string(e.exe_file);
    // The snapshot read the identity already where it carries one: the same answer an open would
    // give, without opening and reading every process a second time.
    IdentityQuery identity =
        e.image_path && e.creation_time ? IdentityQuery(snapshot_identity(e)) : query_process_identity(api, e.pid);
    if (auto* found = std::get_if<ProcessIdentity>(&identity)) {
      if (found->key == entry_key) {
        created[e.pid] = found->creation_time;
        out.emplace_back(Observation{std::move(*found), std::nullopt, std::nullopt});
      } else {
        out.emplace_back(NameOnly{e.pid, found->key});
      }
    } else {
      out.emplace_back(NameOnly{e.pid, entry_key});
    }
  }
  for (auto& entry : out) {
    auto* o = std::get_if<Observation>(&entry);
    if (o == nullptr || o->identity.creation_time > started_at) continue;
    auto parent = parent_of.find(o->identity.pid);
    if (parent == parent_of.end()) continue;
    auto parent_created = created.find(parent->second);
    if (parent_created == created.end()) continue;
    if (parent_created->second != 0 && parent_created->second < o->identity.creation_time)
      o->parent = ProcessRef{std::nullopt, parent_created->second, parent->second};
  }
  log::debug(kIdentityLogTarget, "Found {} running process observations", out.size());
  return out;
}

namespace {

// Kernel plus user time, saturated rather than wrapped.
std::uint64_t cpu_time_sum(std::uint64_t kernel, std::uint64_t user) {
  const std::uint64_t sum = kernel + user;
  return sum < kernel ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// What the snapshot entry did not carry, read from the process itself.
void sample_opened(const ProcessApi& api, std::uint32_t pid, SampledProcess& p) {
  auto handle = api.processes->open(pid, access::kQueryLimitedInformation | access::kVmRead);
  if (!handle) handle = api.processes->open(pid, access::kQueryLimitedInformation);
  if (!handle) return;
  if (!p.executable_path) {
    if (auto path = (*handle)->image_path()) p.executable_path = path->text();
  }
  if (!p.cpu_time) {
    if (auto times = api.cpu_sets().get_process_times(**handle)) {
      p.creation_time = times->creation_time;
      p.cpu_time = cpu_time_sum(times->kernel_time, times->user_time);
    }
  }
  if (!p.working_set_bytes) {
    if (auto memory = (*handle)->memory()) p.working_set_bytes = memory->working_set_bytes;
  }
}

}  // namespace

std::expected<std::vector<SampledProcess>, WindowsError> enumerate_process_observations(
    const ProcessApi& api, const runtime::TimeSource& clock) {
  log::debug(kIdentityLogTarget, "Enumerating running processes...");
  auto snapshot = api.processes->snapshot();
  if (!snapshot) return std::unexpected(win(snapshot.error()));
  std::vector<SampledProcess> out;
  out.reserve(snapshot->size());
  for (const auto& e : *snapshot) {
    SampledProcess p;
    p.name = normalize_path_string(e.exe_file);
    p.pid = e.pid;
    p.sampled_at = clock.now();
    // What the snapshot read already is the answer an open would give: a process is opened only
    // for what its entry does not carry.
    if (e.image_path) p.executable_path = e.image_path->text();
    if (e.creation_time && e.usage) {
      p.creation_time = *e.creation_time;
      p.cpu_time = cpu_time_sum(e.usage->kernel_time, e.usage->user_time);
    }
    if (e.usage) p.working_set_bytes = e.usage->working_set_bytes;
    if (!p.executable_path || !p.cpu_time || !p.working_set_bytes) sample_opened(api, e.pid, p);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vexa::service::process_monitor
