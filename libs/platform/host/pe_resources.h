#pragma once
// The resource section of a Windows executable or DLL (PE32 and PE32+), read the way the loader
// reads it: DOS header, PE header, section table, then the resource directory at its three fixed
// levels (type, name, language). The bytes come from files any program installed, so every
// offset and size is checked against the file before it is used and nothing is allocated from a
// size the file merely claims. Pure functions over a byte source; any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform::host {

// Random access to a file's bytes (or a buffer in tests and fuzzers).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; false when the range is not wholly inside the source.
  [[nodiscard]] virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }
  [[nodiscard]] bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A host file opened for reads at any offset (pread); 2 when it is missing, 5 when it cannot be
// read.
[[nodiscard]] WinResult<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& file);

namespace rt {
inline constexpr std::uint16_t kIcon = 3;
inline constexpr std::uint16_t kGroupIcon = 14;
inline constexpr std::uint16_t kVersion = 16;
}  // namespace rt

// A resource type or name: a number, or a text (named entries).
struct ResourceName {
  std::optional<std::uint16_t> id;
  std::u16string text;
  friend bool operator==(const ResourceName&, const ResourceName&) = default;
};

struct PeResource {
  ResourceName type;
  ResourceName name;
  std::uint16_t language = 0;
  std::uint64_t file_offset = 0;  // where the data lies in the file, checked against its size
  std::uint32_t size = 0;
};

// Every resource of the file in directory order (named entries before numbered ones at each
// level, as they are stored). 193 when the file is not a PE image or its headers do not fit,
// 1813 when it has no resource section, 13 when the resource directory is malformed.
[[nodiscard]] WinResult<std::vector<PeResource>> read_pe_resources(const ByteSource& file);

// The bytes of one resource; 13 when it is larger than `max_bytes`.
[[nodiscard]] WinResult<std::vector<std::uint8_t>> read_resource_data(const ByteSource& file,
                                                                      const PeResource& resource,
                                                                      std::uint32_t max_bytes);

// One image of an icon group (GRPICONDIR entry): the nominal size (0 stands for 256), the colour
// depth, and the RT_ICON resource that holds it.
struct GroupIconEntry {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t bytes = 0;
  std::uint16_t icon_id = 0;
};
// 13 when the group is malformed.
[[nodiscard]] WinResult<std::vector<GroupIconEntry>> read_group_icon(std::span<const std::uint8_t> group);

}  // namespace vexa::platform::host
