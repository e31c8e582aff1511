/*
 * Works out each disk's size and used space by joining three views: volumes give space per drive
 * number, physical drives give serials and length, and the vendor's disk records give the serials
 * to look for. `refresh_drive_capacities` first sums the volumes per drive, then queries the
 * drives, and last matches disks to drives by serial. The helpers check sizes and offsets in the
 * raw replies before reading from them and return nothing when a reply does not fit. Any doubt
 * leaves a disk without a capacity rather than with a guessed one.
 */
#include "service/sensor-worker/src/live/drive_capacities.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "libs/platform/storage_devices.h"
#include "libs/platform/volumes.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "service/sensor-worker/src/live/device_records.h"
#include "service/sensor-worker/src/live/name_shortening.h"
#include "service/sensor-worker/src/live/vendor_readings.h"

namespace vexa::sensor_worker {
namespace {

constexpr std::size_t kExtentsFirstBuffer = 4096;
constexpr std::size_t kExtentsBufferLimit = 1024 * 1024;
constexpr std::size_t kDescriptorBuffer = 4096;
constexpr std::size_t kDescriptorMinimum = 32;

// Does no bounds check: the caller must ensure that `at + 4` lies within the buffer. The bytes are
// copied because the offset may be unaligned.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `valid` only goes from true to false during a refresh; one bad volume rules out the drive's
// whole sum.
struct DiskSpaceTotals {
  bool valid = true;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
};

// The disk numbers of a volume's extents, or nothing when the volume cannot be placed.
std::optional<std::vector<std::uint32_t>> volume_disks(platform::Volumes& volumes, std::string_view volume_name) {
  // A volume name ending in a backslash means its root directory to Windows; the extents are asked
  // of the volume itself.
  std::string_view path = volume_name;
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::size_t capacity = kExtentsFirstBuffer;
  while (true) {
    auto reply = volumes.disk_extents(path, capacity);
    if (!reply) {
      const auto code = reply.error().code;
      // The buffer doubles from 4096 bytes up to 1 MiB, eight times at most. Any other error, or a
      // reply too large even for 1 MiB, gives up on the volume.
      if ((code == platform::win::kInsufficientBuffer || code == platform::win::kMoreData) &&
          capacity < kExtentsBufferLimit) {
        capacity *= 2;
        continue;
      }
      return std::nullopt;
    }
    const auto& bytes = *reply;
    if (bytes.size() < platform::kDiskExtentsHeaderSize || bytes.size() > capacity) return std::nullopt;
    const std::uint32_t count = le32(bytes, 0);
    // The count comes from the reply, so it is checked against the bytes received before the loop
    // reads by it. Dividing avoids the overflow that multiplying the count could cause.
    if (count > (bytes.size() - platform::kDiskExtentsHeaderSize) / platform::kDiskExtentSize) return std::nullopt;
    std::vector<std::uint32_t> disks;
    for (std::uint32_t i = 0; i < count; ++i) {
      disks.push_back(le32(bytes, platform::kDiskExtentsHeaderSize + i * platform::kDiskExtentSize));
    }
    // Callers use `front()` on the result, so an empty list must not get out.
    if (disks.empty()) return std::nullopt;
    return disks;
  }
}

std::optional<std::string> descriptor_serial(std::span<const std::uint8_t> bytes) {
  // Relies on `query_physical_drive` having checked the minimum descriptor size. An offset within
  // the header, zero included, means no serial; an offset equal to the size finds no terminator
  // and fails below.
  const std::uint32_t offset = le32(bytes, platform::kDeviceDescriptorSerialOffsetAt);
  if (offset < platform::kDeviceDescriptorHeaderSize || offset > bytes.size()) return std::nullopt;
  const auto* begin = bytes.data() + offset;
  const auto* end = std::find(begin, bytes.data() + bytes.size(), std::uint8_t{0});
  if (end == bytes.data() + bytes.size()) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  if (!is_utf8(text)) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> nvme_serial(platform::PhysicalDrive& drive) {
  auto reply = drive.nvme_identify_controller();
  if (!reply) return std::nullopt;
  const auto& b = *reply;
  if (b.size() < 32 || b.size() > platform::kNvmeQueryBufferSize) return std::nullopt;
  if (le32(b, 0) != platform::kNvmeProtocolDataDescriptorSize ||
      le32(b, 4) != platform::kNvmeProtocolDataDescriptorSize) {
    return std::nullopt;
  }
  const std::uint32_t data_offset = le32(b, 24);
  const std::uint32_t data_length = le32(b, 28);
  if (data_offset < platform::kNvmeProtocolDataOffset || data_length < platform::kNvmeIdentifySize) return std::nullopt;
  // The 32 is 8 bytes before the protocol data, 4 bytes to the serial and its 20 characters. With
  // an offset of 40 the serial starts at 52 and ends at 72. The sum is made in 64 bits so a huge
  // offset cannot wrap.
  if (b.size() < static_cast<std::uint64_t>(data_offset) + 32) return std::nullopt;
  const std::size_t serial_at = 8 + static_cast<std::size_t>(data_offset) + 4;
  if (serial_at + 20 > b.size()) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(b.data() + serial_at), 20);
  if (!is_utf8(text)) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(text);
  // Stricter than the descriptor's serial, which only has to be non-empty: a field of zeros is
  // dropped here.
  if (!serial_counts(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<DriveQueryResult> query_physical_drive(platform::StorageDevices& storage, std::uint32_t disk_number) {
  auto drive = storage.open_physical_drive(disk_number);
  if (!drive) return std::nullopt;
  auto descriptor = (*drive)->device_descriptor(kDescriptorBuffer);
  if (!descriptor || descriptor->size() > kDescriptorBuffer || descriptor->size() < kDescriptorMinimum) {
    return std::nullopt;
  }
  DriveQueryResult result;
  result.disk_number = disk_number;
  // A drive without a serial or length is still returned; it then cannot match a disk or cannot
  // supply a capacity.
  if (auto serial = descriptor_serial(*descriptor)) result.serials.push_back(std::move(*serial));
  if (le32(*descriptor, platform::kDeviceDescriptorBusTypeAt) == platform::kBusTypeNvme) {
    if (auto serial = nvme_serial(**drive)) result.serials.push_back(std::move(*serial));
  }
  if (auto length = (*drive)->length_info(); length && length->size() == 8) {
    std::int64_t value = 0;
    std::memcpy(&value, length->data(), 8);
    if (value >= 0) result.length = static_cast<std::uint64_t>(value);
  }
  return result;
}

void refresh_drive_capacities(system::System& system, platform::Volumes& volumes, platform::StorageDevices& storage) {
  // The vendor's index serves only as a candidate drive number to query. The match itself is by
  // serial, so a wrong index costs one extra query and no wrong result.
  std::set<std::uint32_t> drive_numbers;
  for (const auto& disk : system.disks) {
    if (disk.index <= 0xFFFF'FFFFu) drive_numbers.insert(static_cast<std::uint32_t>(disk.index));
  }

  auto volume_names = volumes.enumerate();
  const bool volumes_available = volume_names.has_value();
  bool unplaceable_volume = false;
  std::map<std::uint32_t, DiskSpaceTotals> totals_by_drive;
  std::vector<DriveQueryResult> drives;

  if (volumes_available) {
    std::set<std::string> examined;
    for (const auto& name : *volume_names) {
      // A volume listed twice, even in different case, would otherwise be added twice to its
      // drive's total.
      if (!examined.insert(ascii_lower(name)).second) continue;
      const auto type = volumes.drive_type(name);
      if (type == platform::DriveType::Remote || type == platform::DriveType::CdRom ||
          type == platform::DriveType::RamDisk) {
        continue;
      }
      const auto disks = volume_disks(volumes, name);
      if (!disks) {
        // Its space could belong to any drive, so this one volume withholds the capacity of all
        // disks in this refresh.
        unplaceable_volume = true;
        continue;
      }
      drive_numbers.insert(disks->begin(), disks->end());
      // Several extents on one drive are fine: {1, 1} counts for drive 1. For {0, 1} the share of
      // each drive is unknown, so both become invalid.
      const bool one_drive = std::all_of(disks->begin(), disks->end(), [&](auto d) { return d == disks->front(); });
      if (!one_drive) {
        for (auto d : *disks) totals_by_drive[d].valid = false;
        continue;
      }
      auto& totals = totals_by_drive[disks->front()];
      const auto space = volumes.free_space(name);
      // Starting from `totals.valid` keeps an invalid drive invalid. The comparison also protects
      // the subtraction below from wrapping.
      bool ok = totals.valid && space.has_value() && space->total_free_bytes <= space->total_bytes;
      if (ok) {
        const std::uint64_t used = space->total_bytes - space->total_free_bytes;
        std::uint64_t total_sum = 0;
        std::uint64_t used_sum = 0;
        // Sums go to locals first, so an overflow leaves no half-updated totals. Volumes of 100
        // with 40 free and 50 with 10 free give a total of 150 and 100 used.
        ok = !__builtin_add_overflow(totals.total_bytes, space->total_bytes, &total_sum) &&
             !__builtin_add_overflow(totals.used_bytes, used, &used_sum);
        if (ok) {
          totals.total_bytes = total_sum;
          totals.used_bytes = used_sum;
        }
      }
      totals.valid = ok;
    }
    for (auto number : drive_numbers) {
      if (auto result = query_physical_drive(storage, number)) drives.push_back(std::move(*result));
    }
  }

  // trimmed, lower-cased serial -> how many disks report it
  std::map<std::string, int> serial_counts_by_text;
  for (const auto& disk : system.disks) {
    if (!disk.serial_number) continue;
    const auto trimmed = text::trim_white_space(*disk.serial_number);
    if (!trimmed.empty()) serial_counts_by_text[ascii_lower(trimmed)] += 1;
  }

  for (auto& disk : system.disks) {
    std::optional<std::uint64_t> capacity;
    std::uint64_t used = 0;
    const std::string_view trimmed =
        disk.serial_number ? text::trim_white_space(*disk.serial_number) : std::string_view{};
    const std::string key = ascii_lower(trimmed);
    // A serial reported by two disks gives neither of them a capacity, since the drive could
    // belong to either.
    const bool usable = volumes_available && !unplaceable_volume && !trimmed.empty() &&
                        serial_counts_by_text[key] == 1 && serial_counts(trimmed);
    if (usable) {
      const DriveQueryResult* match = nullptr;
      int matches = 0;
      for (const auto& drive : drives) {
        // Counts drives, not serials: a drive whose descriptor and controller report the same
        // serial is one match.
        const bool any = std::any_of(drive.serials.begin(), drive.serials.end(), [&](const std::string& s) {
          return ascii_lower(text::trim_white_space(s)) == key;
        });
        if (any) {
          match = &drive;
          ++matches;
        }
      }
      if (matches == 1 && match->length) {
        const auto totals = totals_by_drive.find(match->disk_number);
        // A drive without volumes has no totals and gets no capacity. Volumes adding up to more
        // than the drive's length show that the join is wrong.
        if (totals != totals_by_drive.end() && totals->second.valid && totals->second.total_bytes >= 1 &&
            totals->second.total_bytes <= *match->length) {
          capacity = match->length;
          used = totals->second.used_bytes;
        }
      }
    }
    // Written for every disk, so values from an earlier refresh do not outlive a join that now
    // fails.
    disk.capacity = capacity;
    disk.used_capacity = used;
  }
}

}  // namespace vexa::sensor_worker
