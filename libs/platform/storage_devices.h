#pragma once
// Physical drives "\\.\PhysicalDrive<n>" and their storage queries (CreateFileW with generic read,
// share read and write; DeviceIoControl with IOCTL_STORAGE_QUERY_PROPERTY and
// IOCTL_DISK_GET_LENGTH_INFO). Answers are the bytes the driver returns, laid out as on Windows, so
// that callers check sizes and offsets exactly as they would there. Thread-safe; an opened drive
// belongs to one thread at a time and is closed when destroyed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::uint32_t kIoctlStorageQueryProperty = 0x2D1400;
inline constexpr std::uint32_t kIoctlDiskGetLengthInfo = 0x7405C;

// STORAGE_DEVICE_DESCRIPTOR: Version (u32) 0, Size 4, DeviceType (u8) 8, DeviceTypeModifier 9,
// RemovableMedia 10, CommandQueueing 11, VendorIdOffset (u32) 12, ProductIdOffset 16,
// ProductRevisionOffset 20, SerialNumberOffset 24, BusType 28, RawPropertiesLength 32, then texts.
inline constexpr std::size_t kDeviceDescriptorSerialOffsetAt = 24;
inline constexpr std::size_t kDeviceDescriptorBusTypeAt = 28;
inline constexpr std::size_t kDeviceDescriptorHeaderSize = 36;
// STORAGE_BUS_TYPE values used here.
inline constexpr std::uint32_t kBusTypeSata = 11;
inline constexpr std::uint32_t kBusTypeNvme = 17;

// The NVMe identify-controller query: STORAGE_PROPERTY_QUERY with PropertyId 49 (adapter
// protocol-specific), then STORAGE_PROTOCOL_SPECIFIC_DATA; 48 bytes of request, 4096 of room.
// The answer starts with STORAGE_PROTOCOL_DATA_DESCRIPTOR: Version (u32) 0, Size 4, then the
// protocol data block at 8 (ProtocolType 8, DataType 12, ProtocolDataRequestValue 16,
// ProtocolDataRequestSubValue 20, ProtocolDataOffset 24, ProtocolDataLength 28, ...). The identify
// data starts at 8 + ProtocolDataOffset; its serial number field is bytes 4 to 23.
inline constexpr std::size_t kNvmeQueryBufferSize = 4144;
inline constexpr std::size_t kNvmeProtocolDataDescriptorSize = 48;
inline constexpr std::uint32_t kNvmeProtocolDataOffset = 40;
inline constexpr std::uint32_t kNvmeIdentifySize = 4096;

class PhysicalDrive {
 public:
  virtual ~PhysicalDrive() = default;
  // Device property, standard query, into a buffer of `capacity` bytes.
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> device_descriptor(std::size_t capacity) = 0;
  // NVMe identify controller (protocol type 3, data type 1, request value 1, data offset 40,
  // data length 4096) through the 4144-byte in/out buffer.
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> nvme_identify_controller() = 0;
  // GET_LENGTH_INFO into 8 bytes: the drive's length as a little-endian i64.
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> length_info() = 0;
};

class StorageDevices {
 public:
  virtual ~StorageDevices() = default;
  // 2 when there is no such drive, 5 when it may not be opened.
  [[nodiscard]] virtual WinResult<std::unique_ptr<PhysicalDrive>> open_physical_drive(std::uint32_t number) = 0;
};

}  // namespace vexa::platform
