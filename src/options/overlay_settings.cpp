/*
 * Reads the overlay's 4-byte numbers and keeps its stored item list usable by repairing it on
 * read. read_overlay_settings decodes and normalises the list; an absent, malformed or
 * duplicate-id list is replaced through install_canonical_overlay_items. Writing goes through
 * persist_overlay_items, which normalises, inserts in a transaction and then flushes. No state is
 * kept between calls.
 */
#include "src/options/overlay_settings.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <set>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"

namespace vexa::app {
namespace {

constexpr std::string_view kPersistenceTarget = "VEXA::overlay::persistence";

}  // namespace

std::optional<std::uint32_t> read_stored_int_option(const store::Tree& tree, std::string_view key) {
  auto stored = tree.get(key);
  if (!stored || !*stored || (*stored)->size() != 4) return std::nullopt;
  const auto& bytes = **stored;
  std::uint32_t value = 0;
  // Builds the number from the highest byte down: 00 00 00 7D starts with 7D and is shifted three
  // times to 0x7D000000. The cast to uint8_t keeps a byte such as FF from being sign-extended over
  // the bits already read.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

std::optional<std::int32_t> read_overlay_integer_option(const store::Tree& tree) {
  auto value = read_stored_int_option(tree, kOverlayFontHeightKey);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::optional<float> read_stored_float_option(const store::Tree& tree, std::string_view key) {
  auto value = read_stored_int_option(tree, key);
  if (!value) return std::nullopt;
  // The bits are reinterpreted, not converted: a stored 0x3F800000 gives 1.0.
  return std::bit_cast<float>(*value);
}

std::vector<contract::OverlayItem> default_overlay_items() {
  return {
      {9584672, "FPS", contract::OverlayDataSource::Fps, 0},
      {9484672, "CPU %", contract::OverlayDataSource::CpuLoad, 1},
  };
}

std::expected<std::vector<contract::OverlayItem>, std::string> normalize_overlay_items(
    std::vector<contract::OverlayItem> items) {
  std::set<std::int32_t> seen;
  for (const auto& item : items)
    if (!seen.insert(item.id).second) return std::unexpected(std::string(kOverlayItemsNotUnique));
  // Stability settles equal indexes by input order: items with indexes 5, 2, 5 come out as second,
  // first, third and are then numbered 0, 1, 2.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  for (std::size_t i = 0; i < items.size(); ++i) items[i].index = i;
  return items;
}

std::string serialize_overlay_items(const std::vector<contract::OverlayItem>& items) {
  json::Writer w;
  contract::write_overlay_items(w, items);
  return w.text();
}

std::expected<std::vector<contract::OverlayItem>, std::string> persist_overlay_items(
    const store::Database& db, const store::Tree& tree, const std::vector<contract::OverlayItem>& items) {
  auto normalized = normalize_overlay_items(items);
  // A repeated id ends the call before the database is touched, so the stored list stays as it
  // was.
  if (!normalized) return normalized;
  const std::string text = serialize_overlay_items(*normalized);
  auto committed = db.transaction([&](store::Transaction& tx) -> std::expected<store::TransactionEnd, store::Error> {
    if (auto put = tx.insert(tree, kOverlayItemsKey, text); !put) return std::unexpected(put.error());
    return store::TransactionEnd::Commit;
  });
  if (!committed) return std::unexpected("failed to transactionally persist overlay items: " + committed.error().text);
  // The transaction has already committed here, so an error from the flush does not mean that the
  // old list is still stored.
  if (auto flushed = db.flush(); !flushed)
    return std::unexpected("failed to flush overlay item persistence: " + flushed.error().text);
  return normalized;
}

std::expected<std::vector<contract::OverlayItem>, std::string> install_canonical_overlay_items(
    const store::Database& db, const store::Tree& tree, std::optional<std::string_view> reason) {
  if (reason) log::warn(kPersistenceTarget, "replacing overlayItems with canonical defaults: {}", *reason);
  return persist_overlay_items(db, tree, default_overlay_items());
}

std::expected<std::vector<contract::OverlayItem>, std::string> read_overlay_settings(const store::Database& db,
                                                                                     const store::Tree& tree) {
  auto stored = tree.get(kOverlayItemsKey);
  // A read error must stay apart from an absent key: treating it as absent would replace the
  // user's list with the defaults.
  if (!stored) return std::unexpected("failed to read overlayItems: " + stored.error().text);
  if (!*stored) return install_canonical_overlay_items(db, tree, std::nullopt);
  auto parsed = json::parse(**stored);
  std::expected<std::vector<contract::OverlayItem>, json::JsonError> items =
      parsed ? contract::read_overlay_items(*parsed) : std::unexpected(parsed.error());
  if (!items) return install_canonical_overlay_items(db, tree, "malformed overlayItems JSON: " + items.error().text);
  auto normalized = normalize_overlay_items(std::move(*items));
  if (!normalized) return install_canonical_overlay_items(db, tree, kOverlayItemsNotUnique);
  // A label over the bound (kept by an older build) is shortened to what the overlay shows, and
  // the list stored so: whole, the item could never reach the overlay. The other items stay.
  bool shortened = false;
  for (auto& item : *normalized) {
    if (item.label.size() <= overlay::kMaxItemLabelBytes) continue;
    const auto kept = text::bounded_prefix(item.label, overlay::kMaxItemLabelBytes);
    log::warn(kPersistenceTarget, "overlay item {} label is {} bytes, over the {}-byte limit; shortened to {} bytes",
              item.id, item.label.size(), overlay::kMaxItemLabelBytes, kept.size());
    // The warning has to come before this assignment, because it reports the label's old length.
    item.label = std::string(kept);
    shortened = true;
  }
  if (shortened) {
    // A failed write is only logged, since the shortened list in memory is still usable; the next
    // read finds the long label again and repeats the repair.
    if (auto persisted = persist_overlay_items(db, tree, *normalized); !persisted)
      log::warn(kPersistenceTarget, "failed to store the shortened overlay item labels: {}", persisted.error());
  }
  return normalized;
}

}  // namespace vexa::app
