/*
 * Overrides the TCP ACK frequency of one interface in the registry and undoes it later from a
 * record in the service database. The caller runs the restoration first and hands its result to
 * the override, which does nothing while an older record is pending. The override reads the old
 * value, stores and flushes it, and only then writes the registry, so an interruption at any point
 * leaves enough to undo it. The restoration works in the opposite order and removes the record
 * last. The database is opened anew for each operation through the given function.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/tcp_ack.h"

#include <fmt/format.h>

#include "libs/codec/record.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::utilities {
namespace {

constexpr std::string_view kStoreUnavailable = "service config store unavailable";

// The stored form of TcpAckRestoreRecord, kept apart so that the public type needs no codec
// members.
struct WireRecord {
  static constexpr std::string_view kTypeName = "TcpAckRestoreRecord";
  std::string interface;
  std::optional<std::uint32_t> previous_value;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    // The order of these calls is the field order of the stored record; changing it would make a
    // record already in the database unreadable.
    v("interface", r.interface);
    v("previous_value", r.previous_value);
  }
};

std::string interface_path(const std::string& interface) {
  return fmt::format("{}\\{}", kTcpipInterfacesKey, interface);
}

std::string os_text(platform::WinError e) { return platform::os_error_text(e); }

platform::RegistryKey hklm() { return platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine); }

}  // namespace

std::vector<std::uint8_t> encode_tcp_ack_record(const TcpAckRestoreRecord& record) {
  return codec::encode_to_vec(WireRecord{record.interface, record.previous_value});
}

std::expected<TcpAckRestoreRecord, std::string> decode_tcp_ack_record(std::span<const std::uint8_t> bytes) {
  // Checked before decoding, so an oversized value costs no parsing. Exactly 1,048,576 bytes still
  // passes.
  if (bytes.size() > kTcpAckRecordLimitBytes)
    return std::unexpected("TCP ACK restoration record exceeds the size limit");
  auto decoded = codec::decode_message<WireRecord>(bytes, codec::ChargeSchedule::service(),
                                                   "TCP ACK restoration record has trailing bytes");
  if (!decoded) return std::unexpected(decoded.error().text());
  return TcpAckRestoreRecord{std::move(decoded->interface), decoded->previous_value};
}

// Returns false for each failure that leaves the record in place, so a later call can try again.
// Repeating it does no harm, since it writes the same old value once more.
bool TcpAck::restore_tcp_ack_frequency() {
  auto db = open_database_();
  if (!db) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Restoration record unavailable: {}", kStoreUnavailable);
    return false;
  }
  auto stored = db->default_tree().get(kTcpAckRestoreKey);
  if (!stored) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Restoration record unavailable: {}", stored.error().text);
    return false;
  }
  // No record means no override is pending, which counts as restored.
  if (!*stored) return true;
  const auto& raw = **stored;
  auto record = decode_tcp_ack_record(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  if (!record) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Restoration record unavailable: {}", record.error());
    return false;
  }
  auto key = registry_->open_key(hklm(), interface_path(record->interface), platform::reg::kKeySetValue);
  // A missing key means the interface no longer exists. There is nothing to put back, so the code
  // goes on to remove the record.
  if (!key && key.error().code != platform::win::kFileNotFound) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Restoring {} failed; retrying later: {}", record->interface,
              os_text(key.error()));
    return false;
  }
  if (key) {
    platform::WinResult<void> put;
    // A stored value is written back, while an empty one means that the value did not exist before
    // and has to be deleted.
    if (record->previous_value) {
      put = registry_->set_value(*key, kTcpAckFrequencyValue, platform::RegistryValue::dword(*record->previous_value));
    } else {
      put = registry_->delete_value(*key, kTcpAckFrequencyValue);
      // The value is already absent, which is the state wanted.
      if (!put && put.error().code == platform::win::kFileNotFound) put = {};
    }
    if (!put) {
      log::warn(kTcpAckLogTarget, "[TCP ACK] Restoring {} failed; retrying later: {}", record->interface,
                os_text(put.error()));
      return false;
    }
  }
  // Only after the registry is back in its old state; removing the record earlier would lose the
  // old value if the write failed.
  auto removed = db->default_tree().remove(kTcpAckRestoreKey);
  if (removed) (void)db->flush();
  if (!removed) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Clearing the restoration record failed: {}", removed.error().text);
    return false;
  }
  return true;
}

void TcpAck::apply_tcp_ack_override(const std::string& interface, std::uint8_t frequency, bool restored) {
  // There is one record key for all interfaces. A second override would overwrite the pending
  // record, and the first interface's original value would be lost.
  if (!restored) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Override skipped: an earlier override is still unrestored");
    return;
  }
  // Stays empty when the key or the value is missing, which later tells the restoration to delete
  // the value.
  std::optional<std::uint32_t> previous;
  if (auto key = registry_->open_key(hklm(), interface_path(interface), platform::reg::kKeyRead)) {
    auto value = registry_->query_value(*key, kTcpAckFrequencyValue);
    if (value) {
      if (value->type == platform::reg::kDword && value->bytes.size() == 4) {
        previous = registry_value_as_dword(*value).value_or(0);
      } else if (value->type == platform::reg::kDwordBigEndian && value->bytes.size() == 4) {
        // The most significant byte comes first: 00 00 01 02 gives 258.
        previous = (std::uint32_t{value->bytes[0]} << 24) | (std::uint32_t{value->bytes[1]} << 16) |
                   (std::uint32_t{value->bytes[2]} << 8) | value->bytes[3];
      } else {
        // A value of another type or length cannot be held in the record, so the override is given
        // up rather than made impossible to undo. The code built here only supplies the log text:
        // invalid data for a wrong length, bad file type for a wrong type.
        const platform::WinError e{value->type == platform::reg::kDword || value->type == platform::reg::kDwordBigEndian
                                       ? platform::win::kInvalidData
                                       : platform::win::kBadFileType};
        log::warn(kTcpAckLogTarget, "[TCP ACK] Override skipped: reading {} failed: {}", interface, os_text(e));
        return;
      }
    } else if (value.error().code != platform::win::kFileNotFound) {
      log::warn(kTcpAckLogTarget, "[TCP ACK] Override skipped: reading {} failed: {}", interface,
                os_text(value.error()));
      return;
    }
  } else if (key.error().code != platform::win::kFileNotFound) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Override skipped: reading {} failed: {}", interface, os_text(key.error()));
    return;
  }
  auto db = open_database_();
  if (!db) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Override skipped: restoration record unavailable: {}", kStoreUnavailable);
    return;
  }
  const auto encoded = encode_tcp_ack_record({interface, previous});
  if (auto stored = db->default_tree().insert(kTcpAckRestoreKey, std::span<const std::uint8_t>(encoded)); !stored) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Override skipped: restoration record unavailable: {}", stored.error().text);
    return;
  }
  // The record must be on disk before the registry changes; otherwise a crash could leave the
  // override with nothing to undo it. If the flush fails, the registry has not been touched yet.
  if (auto flushed = db->flush(); !flushed) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Override skipped: restoration record unavailable: {}", flushed.error().text);
    return;
  }
  auto set = [&]() -> platform::WinResult<void> {
    // Creates the key if it is missing, which the read above accepted.
    auto created = registry_->create_key(hklm(), interface_path(interface), platform::reg::kKeyAllAccess);
    if (!created) return std::unexpected(created.error());
    return registry_->set_value(created->key, kTcpAckFrequencyValue, platform::RegistryValue::dword(frequency));
  }();
  // Restoring at once also clears the record just written; left in place, it would block the next
  // override until a restoration succeeds.
  if (!set) {
    log::warn(kTcpAckLogTarget, "[TCP ACK] Override on {} failed: {}", interface, os_text(set.error()));
    (void)restore_tcp_ack_frequency();
    return;
  }
  log::info(kTcpAckLogTarget, "[TCP ACK] {} set to {}", interface, frequency);
}

}  // namespace vexa::service::vpn_service::utilities
