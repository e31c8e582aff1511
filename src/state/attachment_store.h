#pragma once
// The support chat's files, kept in memory between their upload and the message that carries
// them. One store per run (shared state); every file is bound to the account (`owner`, the
// session's `sub`) that stored it: a caller acting for another account can neither read nor
// remove it, only the expiry sweep removes files of every account.
//
// Limits: 52,428,800 bytes over all entries of all owners (equal allowed); entries 1800 s old or
// older are swept at the start of the next `store_attachment` (no timer). The per-upload limit is
// the upload command's, not the store's.
//
// Threads: any. One reader-writer lock guards the map; each operation holds it from start to end
// (`get_attachment` shared, the others exclusive) and never across a wait, so the sweep, the size
// total and the insert are one step. Lookups hand out copies, so a fetched file stays usable when
// its entry is removed meanwhile.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/runtime/timer.h"

namespace vexa::app::support {

inline constexpr std::string_view kAttachmentStoreTarget = "VEXA::support::attachment_store";
inline constexpr std::size_t kMaxTotalAttachmentBytes = 50u * 1024u * 1024u;
inline constexpr std::chrono::seconds kAttachmentExpiry{1800};

struct StoredAttachment {
  std::vector<std::uint8_t> data;
  std::string filename;   // as the caller gave it
  std::string mime_type;  // as the caller gave it (a sanitised picture's is its output format's)
  std::string owner;      // the storing account's sub
  runtime::Clock::time_point created_at;
};

class AttachmentStore {
 public:
  explicit AttachmentStore(std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock());

  // Sweeps expired entries, then stores the file under a new version-4 UUID text; refuses with
  // "Total attachment size would exceed 50MB limit" (the sweep's removals stand).
  [[nodiscard]] std::expected<std::string, std::string> store_attachment(std::vector<std::uint8_t> data,
                                                                         std::string filename, std::string mime_type,
                                                                         std::string owner);
  // A copy of the entry when it exists and belongs to `owner`; age is not checked.
  [[nodiscard]] std::optional<StoredAttachment> get_attachment(std::string_view id, std::string_view owner) const;
  // Removes each listed entry of `owner`; absent and foreign ids are passed over.
  void remove_attachments(std::span<const std::string> ids, std::string_view owner);
  // Removes every entry of `owner` (logout).
  void remove_user_attachments(std::string_view owner);

  [[nodiscard]] std::size_t size() const;

 private:
  std::shared_ptr<runtime::TimeSource> clock_;
  mutable std::shared_mutex mu_;
  std::map<std::string, StoredAttachment, std::less<>> attachments_by_id_;  // guarded by mu_
};

}  // namespace vexa::app::support
