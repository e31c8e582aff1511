#include "service/vexa-service/src/process_monitor/windows/api/cpu_mask_platform.h"

#include "service/vexa-service/src/process_monitor/cpu_set_topology.h"

namespace vexa::service::process_monitor {

std::optional<StatusMask> WindowsCpuMaskPlatform::cpu_set_status_mask(const std::vector<std::uint32_t>& ids) {
  return process_monitor::cpu_set_status_mask(*api_.cpu_map, ids);
}

std::expected<system::DesiredMask, std::string> WindowsCpuMaskPlatform::resolve(u128 mask, system::MaskKind kind) {
  return global_mask_to_cpu_set_ids(*api_.cpu_map, mask, kind);
}

ApplyOutcome WindowsCpuMaskPlatform::apply(const ProcessIdentityKey& target, const system::DesiredMask& desired) {
  return apply_process_cpu_mask(api_, target, desired);
}

RestoreOutcome WindowsCpuMaskPlatform::restore(const ProcessIdentityKey& target, bool affinity,
                                               const std::optional<system::DesiredMask>& first,
                                               const std::optional<system::DesiredMask>& second) {
  return restore_process_cpu_mask(api_, target, affinity, first, second);
}

IdentityProbe WindowsProcessIdentitySource::probe(std::uint32_t pid, std::string_view expected_executable) {
  return probe_process_identity(api_, pid, expected_executable);
}

std::expected<process_masks::ProcessOwner, std::string> WindowsProcessIdentitySource::owner(
    std::uint32_t pid, std::uint64_t creation_time) {
  auto handle = api_.processes->open(pid, platform::process_access::kQueryLimitedInformation);
  if (!handle) return std::unexpected(WindowsError::from(handle.error()).text());
  if (creation_time != 0) {
    auto created = (*handle)->creation_time();
    if (!created) return std::unexpected(WindowsError::from(created.error()).text());
    if (*created != creation_time) return std::unexpected(std::string("the process at that id was replaced"));
  }
  auto sid = (*handle)->owner_sid();
  if (!sid) return std::unexpected(WindowsError::from(sid.error()).text());
  return process_masks::ProcessOwner{std::move(*sid)};
}

}  // namespace vexa::service::process_monitor
