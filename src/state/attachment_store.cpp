/*
 * Keeps uploaded files in memory under a fresh random id, each tied to the owner who stored it;
 * reading or removing one needs that same owner. Writers take the mutex exclusively, readers share
 * it. No timer clears old entries: the sweep for expired ones runs at the start of each store,
 * which also adds up the bytes still held for the size check.
 */
#include "src/state/attachment_store.h"

#include <mutex>

#include "common/recording/recording_id.h"
#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"

namespace vexa::app::support {

AttachmentStore::AttachmentStore(std::shared_ptr<runtime::TimeSource> clock) : clock_(std::move(clock)) {}

std::expected<std::string, std::string> AttachmentStore::store_attachment(std::vector<std::uint8_t> data,
                                                                          std::string filename, std::string mime_type,
                                                                          std::string owner) {
  std::unique_lock lock(mu_);
  const auto now = clock_->now();
  std::size_t total = 0;
  // One pass drops the expired entries and sums the rest, so expired data never counts against the
  // limit. `erase` returns the next entry, hence no increment on that path.
  for (auto it = attachments_by_id_.begin(); it != attachments_by_id_.end();) {
    if (now - it->second.created_at >= kAttachmentExpiry) {
      log::debug(kAttachmentStoreTarget, "Cleaning up expired attachment: {}", it->first);
      it = attachments_by_id_.erase(it);
      continue;
    }
    total += it->second.data.size();
    ++it;
  }
  // The new size is checked first so that the unsigned subtraction cannot wrap. With a 50 MB limit
  // and 30 MB held, a 25 MB file is refused, since 30 is more than 50 - 25. The limit covers all
  // owners together.
  if (data.size() > kMaxTotalAttachmentBytes || total > kMaxTotalAttachmentBytes - data.size())
    return std::unexpected(fmt::format("Total attachment size would exceed {}MB limit", 50));
  std::string id = recording::new_uuid_v4();
  log::debug(kAttachmentStoreTarget, "Storing attachment: id={}, filename={}, size={}, mime={}", id,
             text::quote_bounded(filename), data.size(), text::quote_bounded(mime_type));
  attachments_by_id_[id] =
      StoredAttachment{std::move(data), std::move(filename), std::move(mime_type), std::move(owner), clock_->now()};
  return id;
}

// An unknown id and another owner's id give the same empty result. The entry is returned by value,
// so the caller's copy stays valid after a later removal.
std::optional<StoredAttachment> AttachmentStore::get_attachment(std::string_view id, std::string_view owner) const {
  std::shared_lock lock(mu_);
  auto it = attachments_by_id_.find(id);
  if (it == attachments_by_id_.end() || it->second.owner != owner) return std::nullopt;
  return it->second;
}

void AttachmentStore::remove_attachments(std::span<const std::string> ids, std::string_view owner) {
  std::unique_lock lock(mu_);
  for (const auto& id : ids) {
    auto it = attachments_by_id_.find(id);
    // Ids that are unknown, repeated or owned by someone else are skipped without an error, and
    // the rest are still removed.
    if (it == attachments_by_id_.end() || it->second.owner != owner) continue;
    attachments_by_id_.erase(it);
    log::debug(kAttachmentStoreTarget, "Removed attachment: {}", id);
  }
}

void AttachmentStore::remove_user_attachments(std::string_view owner) {
  std::unique_lock lock(mu_);
  for (auto it = attachments_by_id_.begin(); it != attachments_by_id_.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    // Logged before the erase, which destroys the key that `it` refers to.
    log::debug(kAttachmentStoreTarget, "Removed attachment: {}", it->first);
    it = attachments_by_id_.erase(it);
  }
}

std::size_t AttachmentStore::size() const {
  std::shared_lock lock(mu_);
  return attachments_by_id_.size();
}

}  // namespace vexa::app::support
