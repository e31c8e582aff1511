#pragma once
// The process-mask coordinator's three reaches into the system, each a stateless object behind an
// interface so that the coordinator's tests run over fakes:
//   LedgerStoreOpener      opens the service database's process-mask ledger store;
//   ProcessIdentitySource  identifies the process at a pid (and reads who runs it);
//   CpuMaskPlatform        the CPU-set conversions and the apply and restore of a process's mask.
// The Windows forms live with the process monitor (process_monitor/windows/api/cpu_mask_platform.h)
// and the database (database/ledger_store_opener.h). This header also holds the outcomes those
// operations answer with, so that both sides speak one vocabulary.
// Every operation is synchronous and may block on the system; the coordinator calls them on its
// own task, one at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/codec/record.h"
#include "libs/system/desired_mask.h"
#include "service/vexa-service/src/process_masks/ledger.h"
#include "service/vexa-service/src/process_masks/ledger_store.h"

namespace vexa::service::process_masks {

using u128 = codec::u128;

// A mask of unlimited width: bit n is bit n % 64 of word n / 64.
struct StatusMask {
  std::vector<std::uint64_t> words;
  void set(std::uint32_t bit);
  [[nodiscard]] bool test(std::uint32_t bit) const;
  [[nodiscard]] bool is_zero() const;
  // Lower-case hexadecimal, most significant digit first, no prefix, "0" for zero.
  [[nodiscard]] std::string hex() const;
  friend bool operator==(const StatusMask& a, const StatusMask& b);
  // Numeric order.
  friend bool operator<(const StatusMask& a, const StatusMask& b);
};

// What an identity check of a pid found.
namespace probe {
struct Matches {
  ProcessIdentityKey key;
  friend bool operator==(const Matches&, const Matches&) = default;
};
struct KeyMismatch {
  std::string found;  // the process key now running under the pid
  friend bool operator==(const KeyMismatch&, const KeyMismatch&) = default;
};
struct Gone {
  friend bool operator==(const Gone&, const Gone&) = default;
};
struct Unavailable {
  std::string text;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
struct AccessDenied {
  std::string text;
  friend bool operator==(const AccessDenied&, const AccessDenied&) = default;
};
}  // namespace probe
using IdentityProbe =
    std::variant<probe::Matches, probe::KeyMismatch, probe::Gone, probe::Unavailable, probe::AccessDenied>;

// How an apply or restore of a process's mask ended.
namespace outcome {
struct Identity {
  ProcessIdentityKey key;  // the target when the process is gone, else the process now at the pid
  friend bool operator==(const Identity&, const Identity&) = default;
};
struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};
struct ResetError {
  std::string text;  // the resetting call itself failed (restore only)
  friend bool operator==(const ResetError&, const ResetError&) = default;
};
using Detail = std::variant<Identity, Error, ResetError>;
struct Applied {
  ProcessIdentityKey key;  // as read at open (the actual creation time)
  friend bool operator==(const Applied&, const Applied&) = default;
};
struct NotApplied {
  Detail detail;
  friend bool operator==(const NotApplied&, const NotApplied&) = default;
};
struct Restored {
  ProcessIdentityKey key;
  friend bool operator==(const Restored&, const Restored&) = default;
};
struct Changed {
  ProcessIdentityKey key;  // the binding is no longer the caller's; nothing was changed
  friend bool operator==(const Changed&, const Changed&) = default;
};
struct RestoreFailed {
  Detail detail;
  friend bool operator==(const RestoreFailed&, const RestoreFailed&) = default;
};
}  // namespace outcome
using ApplyOutcome = std::variant<outcome::Applied, outcome::NotApplied>;
using RestoreOutcome = std::variant<outcome::Restored, outcome::Changed, outcome::RestoreFailed>;

// The text of a detail (an Identity detail has none: empty).
[[nodiscard]] std::string detail_text(const outcome::Detail& detail);

class LedgerStoreOpener {
 public:
  virtual ~LedgerStoreOpener() = default;
  // The ledger store over a freshly opened service database, or the error's text.
  [[nodiscard]] virtual std::expected<std::shared_ptr<LedgerStore>, std::string> open() = 0;
};

// Who runs a process, for the account check of desktop requests.
struct ProcessOwner {
  std::string sid;
};

class ProcessIdentitySource {
 public:
  virtual ~ProcessIdentitySource() = default;
  // The identity at `pid` compared with `expected_executable` (a process key), as exact text.
  [[nodiscard]] virtual IdentityProbe probe(std::uint32_t pid, std::string_view expected_executable) = 0;
  // The account the process at `pid` runs as, when it is still the process created at
  // `creation_time` (0: any); the error's text otherwise.
  [[nodiscard]] virtual std::expected<ProcessOwner, std::string> owner(std::uint32_t pid,
                                                                       std::uint64_t creation_time) = 0;
};

class CpuMaskPlatform {
 public:
  virtual ~CpuMaskPlatform() = default;
  // 1. The logical-processor mask of CPU-set ids; nothing when the topology is unavailable.
  [[nodiscard]] virtual std::optional<StatusMask> cpu_set_status_mask(const std::vector<std::uint32_t>& ids) = 0;
  // 2. Whether restore tokens must be prepared before a record is released (this system: no).
  [[nodiscard]] virtual bool prepares_restore_tokens() = 0;
  // 3. The kind in which masks of `kind` are cleared (this system: unchanged).
  [[nodiscard]] virtual system::MaskKind clear_kind(system::MaskKind kind) = 0;
  // 4. A requested global mask as the mask to apply, or the error text.
  [[nodiscard]] virtual std::expected<system::DesiredMask, std::string> resolve(u128 mask, system::MaskKind kind) = 0;
  // 5. Gives the process the mask.
  [[nodiscard]] virtual ApplyOutcome apply(const ProcessIdentityKey& target, const system::DesiredMask& desired) = 0;
  // 6. Puts the process's binding of one kind back to the system's, while it still shows one of
  // the tokens (no token: unconditionally).
  [[nodiscard]] virtual RestoreOutcome restore(const ProcessIdentityKey& target, bool affinity,
                                               const std::optional<system::DesiredMask>& first,
                                               const std::optional<system::DesiredMask>& second) = 0;
};

}  // namespace vexa::service::process_masks
