#pragma once
// Fakes of the process-mask coordinator's platform objects, shared by its tests and its benchmark:
// a ledger store in memory, an identity source where every pid runs "quake3", and a CPU-mask
// platform that records what it is asked and succeeds unless told otherwise.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/vexa-service/src/process_masks/platform.h"

namespace vexa::service::process_masks::testing {

using system::CpuSetIds;
using system::Mask;

constexpr std::string_view kUser = "S-1-5-21-1-2-3-1001";

class FakeLedgerStore final : public LedgerStore {
 public:
  ProcessMaskRecordMap stored;
  int saves = 0;
  std::optional<std::string> fail_saves;
  std::expected<ProcessMaskRecordMap, std::string> load() override { return stored; }
  std::expected<void, std::string> save_and_flush(const ProcessMaskRecordMap& records) override {
    if (fail_saves) return std::unexpected(*fail_saves);
    ++saves;
    stored = records;
    return {};
  }
};

class FakeOpener final : public LedgerStoreOpener {
 public:
  std::shared_ptr<FakeLedgerStore> store = std::make_shared<FakeLedgerStore>();
  std::optional<std::string> fail;
  std::expected<std::shared_ptr<LedgerStore>, std::string> open() override {
    if (fail) return std::unexpected(*fail);
    return store;
  }
};

// Every pid runs "quake3" created at 1000 under kUser, unless told otherwise.
class FakeIdentity final : public ProcessIdentitySource {
 public:
  std::map<std::uint32_t, IdentityProbe> answers;
  std::map<std::uint32_t, std::string> owners;
  IdentityProbe probe(std::uint32_t pid, std::string_view expected) override {
    if (auto it = answers.find(pid); it != answers.end()) return it->second;
    if (expected != "quake3") return probe::KeyMismatch{"quake3"};
    return probe::Matches{ProcessIdentityKey{pid, "quake3", 1000}};
  }
  std::expected<ProcessOwner, std::string> owner(std::uint32_t pid, std::uint64_t) override {
    if (auto it = owners.find(pid); it != owners.end()) return ProcessOwner{it->second};
    return ProcessOwner{std::string(kUser)};
  }
};

// Resolves cpu-set masks to ids 256 + bit; applies and restores succeed unless scripted.
class FakeCpu final : public CpuMaskPlatform {
 public:
  struct Restore {
    std::uint32_t pid;
    bool affinity;
    std::optional<DesiredMask> first;
    std::optional<DesiredMask> second;
  };
  std::vector<std::pair<std::uint32_t, DesiredMask>> applies;
  std::vector<Restore> restores;
  std::deque<outcome::Detail> apply_failures;
  std::deque<outcome::Detail> restore_failures;

  std::optional<StatusMask> cpu_set_status_mask(const std::vector<std::uint32_t>& ids) override {
    StatusMask m;
    for (auto id : ids) m.set(id - 256);
    return m;
  }
  bool prepares_restore_tokens() override { return false; }
  MaskKind clear_kind(MaskKind kind) override { return kind; }
  std::expected<DesiredMask, std::string> resolve(u128 mask, MaskKind kind) override {
    if (kind == MaskKind::Affinity) {
      if (mask >> 64 != 0) return std::unexpected(std::string("affinity mask exceeds one processor group"));
      return DesiredMask(Mask{MaskKind::Affinity, static_cast<std::uint64_t>(mask)});
    }
    CpuSetIds ids;
    for (std::uint32_t bit = 0; bit < 128; ++bit)
      if ((mask >> bit & 1) != 0) ids.ids.push_back(256 + bit);
    return DesiredMask(ids);
  }
  ApplyOutcome apply(const ProcessIdentityKey& target, const DesiredMask& desired) override {
    applies.emplace_back(target.pid, desired);
    if (!apply_failures.empty()) {
      auto detail = apply_failures.front();
      apply_failures.pop_front();
      return outcome::NotApplied{detail};
    }
    return outcome::Applied{ProcessIdentityKey{target.pid, target.executable, 1000}};
  }
  RestoreOutcome restore(const ProcessIdentityKey& target, bool affinity, const std::optional<DesiredMask>& first,
                         const std::optional<DesiredMask>& second) override {
    restores.push_back(Restore{target.pid, affinity, first, second});
    if (!restore_failures.empty()) {
      auto detail = restore_failures.front();
      restore_failures.pop_front();
      return outcome::RestoreFailed{detail};
    }
    return outcome::Restored{ProcessIdentityKey{target.pid, target.executable, 1000}};
  }
};

}  // namespace vexa::service::process_masks::testing
