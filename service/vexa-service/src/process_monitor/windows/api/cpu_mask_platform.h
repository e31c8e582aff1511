#pragma once
// The process-mask coordinator's platform objects on Windows (process_masks/platform.h): the
// CPU-mask platform, over the CPU-set conversions of cpu_set_topology.h and the apply and restore
// of identity.h, and the identity source, over probe_process_identity and the process's token.
// Stateless beyond the shared CPU-set map cell; any thread, calls block on the system.

#include <memory>

#include "service/vexa-service/src/process_masks/platform.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"

namespace vexa::service::process_monitor {

class WindowsCpuMaskPlatform final : public process_masks::CpuMaskPlatform {
 public:
  explicit WindowsCpuMaskPlatform(ProcessApi api) : api_(std::move(api)) {}
  std::optional<StatusMask> cpu_set_status_mask(const std::vector<std::uint32_t>& ids) override;
  bool prepares_restore_tokens() override { return false; }
  system::MaskKind clear_kind(system::MaskKind kind) override { return kind; }
  std::expected<system::DesiredMask, std::string> resolve(u128 mask, system::MaskKind kind) override;
  ApplyOutcome apply(const ProcessIdentityKey& target, const system::DesiredMask& desired) override;
  RestoreOutcome restore(const ProcessIdentityKey& target, bool affinity,
                         const std::optional<system::DesiredMask>& first,
                         const std::optional<system::DesiredMask>& second) override;

 private:
  ProcessApi api_;
};

class WindowsProcessIdentitySource final : public process_masks::ProcessIdentitySource {
 public:
  explicit WindowsProcessIdentitySource(ProcessApi api) : api_(std::move(api)) {}
  IdentityProbe probe(std::uint32_t pid, std::string_view expected_executable) override;
  // Opens the process for querying, checks its creation time, and reads its token's user.
  std::expected<process_masks::ProcessOwner, std::string> owner(std::uint32_t pid,
                                                                std::uint64_t creation_time) override;

 private:
  ProcessApi api_;
};

}  // namespace vexa::service::process_monitor
