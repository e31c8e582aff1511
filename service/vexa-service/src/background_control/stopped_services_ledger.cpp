#include "service/vexa-service/src/background_control/stopped_services_ledger.h"

#include <optional>

#include "libs/codec/decoder.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::service::background_control {
namespace {

constexpr std::uint64_t kEntryReservation = 32;
constexpr std::uint64_t kMaxServiceNameUtf16Units = 256;
constexpr std::string_view kPerUserPrefixes[] = {"CDPUserSvc_", "OneSyncSvc_", "BcastDVRUserService_"};

// Reads the ledger's bytes, charging each byte read (and the up-front entry reservations) to the
// 1 MiB budget. Any failure is simply "unreadable".
class LedgerReader {
 public:
  explicit LedgerReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::uint8_t> byte() {
    if (pos_ >= bytes_.size() || !charge(1)) return std::nullopt;
    return bytes_[pos_++];
  }
  std::optional<bool> flag() {
    auto b = byte();
    if (!b || *b > 1) return std::nullopt;
    return *b == 1;
  }
  // The codec's varint: up to 250 in one byte, else a marker and 2, 4 or 8 little-endian bytes.
  std::optional<std::uint64_t> varint() {
    auto first = byte();
    if (!first) return std::nullopt;
    if (*first <= codec::kVarintMaxSingleByte) return *first;
    std::size_t width = 0;
    switch (*first) {
      case codec::kVarintMarkerU16: width = 2; break;
      case codec::kVarintMarkerU32: width = 4; break;
      case codec::kVarintMarkerU64: width = 8; break;
      default: return std::nullopt;  // a u128 or the reserved marker
    }
    if (bytes_.size() - pos_ < width || !charge(width)) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += width;
    return value;
  }
  std::optional<std::string> text() {
    auto length = varint();
    if (!length || *length > bytes_.size() - pos_ || !charge(*length)) return std::nullopt;
    const auto view = bytes_.subspan(pos_, static_cast<std::size_t>(*length));
    if (!is_utf8(view)) return std::nullopt;
    pos_ += view.size();
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
  }
  bool reserve_entries(std::uint64_t count) {
    if (count > (kStoppedServicesLedgerLimitBytes - charged_) / kEntryReservation) return false;
    charged_ += count * kEntryReservation;
    return true;
  }
  void release_entry() { charged_ -= kEntryReservation; }
  [[nodiscard]] bool at_end() const { return pos_ == bytes_.size(); }

 private:
  bool charge(std::uint64_t n) {
    if (n > kStoppedServicesLedgerLimitBytes - charged_) return false;
    charged_ += n;
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::uint64_t charged_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_stopped_services_ledger(std::span<const StoppedService> entries) {
  std::vector<std::uint8_t> out;
  std::uint64_t size = 1 + codec::varint_size(entries.size());
  for (const auto& entry : entries) size += codec::encoded_size(entry);
  out.reserve(static_cast<std::size_t>(size));
  out.push_back(kStoppedServicesFormatCurrent);
  codec::Encoder encoder(out);
  encoder.u64(entries.size());
  for (const auto& entry : entries) codec::write(encoder, entry);
  return out;
}

std::expected<std::vector<StoppedService>, StoppedServicesDecodeError> decode_stopped_services_ledger(
    std::span<const std::uint8_t> stored) {
  const auto unreadable = std::unexpected(StoppedServicesDecodeError{});
  if (stored.empty() || stored.size() > kStoppedServicesLedgerLimitBytes) return unreadable;
  LedgerReader reader(stored);
  const auto format = reader.byte();
  if (format != kStoppedServicesFormatCurrent && format != kStoppedServicesFormatWithoutPerUser) return unreadable;
  const auto count = reader.varint();
  if (!count || !reader.reserve_entries(*count)) return unreadable;

  std::vector<StoppedService> entries;
  entries.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    reader.release_entry();
    StoppedService entry;
    auto name = reader.text();
    auto startup_type = reader.byte();
    auto restore_flag = reader.flag();
    auto phase = reader.varint();
    if (!name || !startup_type || !restore_flag || !phase || *phase > 2) return unreadable;
    entry.name = std::move(*name);
    entry.startup_type = *startup_type;
    entry.restore_flag = *restore_flag;
    entry.phase = static_cast<StopPhase>(*phase);
    if (*format == kStoppedServicesFormatCurrent) {
      auto per_user = reader.flag();
      if (!per_user) return unreadable;
      entry.per_user = *per_user;
    } else {
      entry.per_user = is_per_user_service(entry.name);
    }
    entries.push_back(std::move(entry));
  }
  if (!reader.at_end()) return unreadable;
  for (const auto& entry : entries)
    if (!is_valid_service_name(entry.name)) return unreadable;
  return entries;
}

bool is_valid_service_name(std::string_view name) {
  if (!is_utf8(name)) return false;
  std::uint64_t utf16_units = 0;
  bool all_white_space = true;
  for (std::string_view rest = name; !rest.empty();) {
    const auto [cp, length] = decode_utf8(rest);
    rest.remove_prefix(length);
    if (cp == 0 || cp == U'/' || cp == U'\\') return false;
    utf16_units += cp >= 0x10000 ? 2 : 1;
    all_white_space = all_white_space && vexa::text::is_white_space(cp);
  }
  return !all_white_space && utf16_units <= kMaxServiceNameUtf16Units;
}

bool is_per_user_service(std::string_view name) {
  for (const auto prefix : kPerUserPrefixes) {
    if (!name.starts_with(prefix)) continue;
    const auto rest = name.substr(prefix.size());
    return !rest.empty() && rest != "*";
  }
  return false;
}

}  // namespace vexa::service::background_control
