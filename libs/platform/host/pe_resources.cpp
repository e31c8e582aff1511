/*
 * Lists the resources of a PE file and reads their bytes through a ByteSource, backed by memory or
 * by a file descriptor. read_image checks the headers and loads the start of the resource data
 * into one buffer; read_pe_resources walks the three directory levels inside that buffer and turns
 * each data entry's RVA into a checked file offset. The data itself stays in the file until
 * read_resource_data is called with one of those results. read_group_icon is separate and parses
 * bytes already read.
 */
#include "libs/platform/host/pe_resources.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kResourceTypeNotFound = 1813;
constexpr std::size_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kMaxSections = 96;  // the loader's own limit
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kNamedFlag = 0x80000000u;
// A directory with more entries than this is not one a linker wrote.
constexpr std::size_t kMaxResources = 1u << 16;
// Linkers put the directory tables, names and data entries before the data they describe, so
// the start of the section holds them even when large data (videos, fonts) follows.
constexpr std::uint64_t kMaxDirectoryBytes = 16u << 20;

WinError bad_exe() { return WinError{win::kBadExeFormat}; }
WinError bad_data() { return WinError{win::kInvalidData}; }

// Reads up to four bytes, lowest first: 0B 02 gives 0x020B. It checks no bounds, so callers must
// have verified that at + width fits.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t(b[at + i]) << (8 * i);
  return v;
}

template <std::size_t N>
bool read_fixed(const ByteSource& file, std::uint64_t offset, std::array<std::uint8_t, N>& out) {
  return file.read(offset, out);
}

struct Section {
  std::uint32_t virtual_address = 0, virtual_size = 0, raw_size = 0, raw_pointer = 0;
};

// The resource section as one span of bytes addressed by offsets from its directory's start,
// plus the mapping of the data entries' RVAs to file offsets.
struct ResourceImage {
  std::vector<Section> sections;
  std::uint32_t directory_rva = 0;
  std::vector<std::uint8_t> directory;  // the bytes of the directory's section from its RVA on

  // File offset of [rva, rva + size) when it lies inside one section's raw data.
  [[nodiscard]] std::optional<std::uint64_t> file_offset(std::uint32_t rva, std::uint32_t size) const {
    for (const auto& s : sections) {
      if (rva < s.virtual_address) continue;
      // Worked in 64 bits so that a huge size cannot wrap. With a section at RVA 0x4000, raw size
      // 0x200 and raw pointer 0x1000, RVA 0x4010 with size 0x20 ends at 0x30 within the section
      // and maps to file offset 0x1010.
      const std::uint64_t within = std::uint64_t(rva) - s.virtual_address;
      if (within + size > s.raw_size) continue;
      return std::uint64_t(s.raw_pointer) + within;
    }
    return std::nullopt;
  }
};

// Headers that cannot be read or make no sense give the bad-format error, an absent resource
// directory gives 1813, and a directory that lies outside the file's data gives invalid data.
WinResult<ResourceImage> read_image(const ByteSource& file) {
  std::array<std::uint8_t, 64> dos{};
  if (!read_fixed(file, 0, dos) || dos[0] != 'M' || dos[1] != 'Z') return std::unexpected(bad_exe());
  const std::uint32_t pe_at = le(dos, 0x3C, 4);
  std::array<std::uint8_t, 24> pe{};
  if (!read_fixed(file, pe_at, pe) || std::memcmp(pe.data(), "PE\0\0", 4) != 0) return std::unexpected(bad_exe());
  const std::uint32_t section_count = le(pe, 6, 2);
  const std::uint32_t optional_size = le(pe, 20, 2);
  // The optional header must hold at least its two-byte magic, which is read next. Both fields are
  // 16 bits wide, so the buffers sized from them stay small.
  if (section_count == 0 || section_count > kMaxSections || optional_size < 2) return std::unexpected(bad_exe());
  std::vector<std::uint8_t> optional(optional_size);
  if (!file.read(std::uint64_t(pe_at) + 24, optional)) return std::unexpected(bad_exe());
  const std::uint32_t magic = le(optional, 0, 2);
  std::size_t count_at = 0;
  if (magic == 0x10B)
    count_at = 92;
  else if (magic == 0x20B)
    count_at = 108;
  else
    return std::unexpected(bad_exe());
  // The directory count sits at a different offset in PE32 and PE32+, and the 8-byte directory
  // slots follow it. The resource slot is therefore at 92 + 4 + 16 = 112 or 108 + 4 + 16 = 128.
  if (optional.size() < count_at + 4) return std::unexpected(bad_exe());
  const std::uint32_t directories = le(optional, count_at, 4);
  const std::size_t resource_at = count_at + 4 + kResourceDirectoryIndex * 8;
  if (directories <= kResourceDirectoryIndex || optional.size() < resource_at + 8)
    return std::unexpected(WinError{kResourceTypeNotFound});
  ResourceImage image;
  image.directory_rva = le(optional, resource_at, 4);
  const std::uint32_t directory_size = le(optional, resource_at + 4, 4);
  if (image.directory_rva == 0 || directory_size == 0) return std::unexpected(WinError{kResourceTypeNotFound});

  // The section table follows the 4-byte signature, the 20-byte file header and the optional
  // header, with 40 bytes for each section.
  std::vector<std::uint8_t> table(std::size_t(section_count) * 40);
  if (!file.read(std::uint64_t(pe_at) + 24 + optional_size, table)) return std::unexpected(bad_exe());
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::span<const std::uint8_t> s(table.data() + i * 40, 40);
    image.sections.push_back(Section{le(s, 12, 4), le(s, 8, 4), le(s, 16, 4), le(s, 20, 4)});
  }
  // The directory is read from its RVA to the end of the raw data of the section holding it.
  for (const auto& s : image.sections) {
    if (image.directory_rva < s.virtual_address || image.directory_rva - s.virtual_address >= s.raw_size) continue;
    const std::uint32_t within = image.directory_rva - s.virtual_address;
    const std::uint64_t start = std::uint64_t(s.raw_pointer) + within;
    if (start >= file.size()) return std::unexpected(bad_data());
    // The raw size is only a claim in the header, so the buffer is also limited by what the file
    // really has after start. The check above keeps that subtraction from wrapping.
    const std::uint64_t available =
        std::min({std::uint64_t(s.raw_size - within), file.size() - start, kMaxDirectoryBytes});
    image.directory.resize(available);
    if (!file.read(start, image.directory)) return std::unexpected(bad_data());
    return image;
  }
  return std::unexpected(bad_data());
}

struct DirectoryEntry {
  ResourceName name;
  std::uint32_t target = 0;  // offset of a subdirectory or a data entry
  bool subdirectory = false;
};

// Parses one directory table: a 16-byte header ending in the counts of named and numbered entries,
// then 8 bytes for each entry. Offsets, including those of names and targets, count from the start
// of the section span, not from this table.
WinResult<std::vector<DirectoryEntry>> read_directory(std::span<const std::uint8_t> section, std::uint32_t at) {
  if (std::uint64_t(at) + 16 > section.size()) return std::unexpected(bad_data());
  const std::size_t count = std::size_t(le(section, at + 12, 2)) + le(section, at + 14, 2);
  // Checked before the reserve, so memory is requested only for entries whose bytes are present.
  if (std::uint64_t(at) + 16 + std::uint64_t(count) * 8 > section.size()) return std::unexpected(bad_data());
  std::vector<DirectoryEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = at + 16 + i * 8;
    const std::uint32_t name = le(section, e, 4), target = le(section, e + 4, 4);
    DirectoryEntry entry{.target = target & ~kSubdirectoryFlag, .subdirectory = (target & kSubdirectoryFlag) != 0};
    // With the top bit set, the rest is the offset of a 16-bit length followed by that many UTF-16
    // units, and id stays empty. An empty id is thus what tells a named entry from a numbered one.
    if (name & kNamedFlag) {
      const std::uint32_t text_at = name & ~kNamedFlag;
      if (std::uint64_t(text_at) + 2 > section.size()) return std::unexpected(bad_data());
      const std::uint32_t units = le(section, text_at, 2);
      if (std::uint64_t(text_at) + 2 + std::uint64_t(units) * 2 > section.size()) return std::unexpected(bad_data());
      for (std::uint32_t u = 0; u < units; ++u)
        entry.name.text.push_back(static_cast<char16_t>(le(section, text_at + 2 + 2 * u, 2)));
    } else {
      entry.name.id = static_cast<std::uint16_t>(name);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

bool SpanSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Testing the offset first keeps the subtraction from wrapping. Of 10 bytes, a read of 3 at
  // offset 8 fails because only 2 remain, while an empty read at offset 10 succeeds.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

namespace {
class FileSource final : public ByteSource {
 public:
  FileSource(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  [[nodiscard]] std::uint64_t size() const override { return size_; }
  [[nodiscard]] bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      // pread leaves the descriptor's position alone, so reads do not depend on each other. It may
      // return fewer bytes than asked, hence the loop; a return of 0 means the file has shrunk
      // since it was opened, and the read fails.
      const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};
}  // namespace

WinResult<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return std::unexpected(WinError{errno == ENOENT || errno == ENOTDIR ? win::kFileNotFound : win::kAccessDenied});
  struct stat st {};
  // Opening a directory read-only succeeds on Linux, so the file type has to be checked here.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(WinError{win::kAccessDenied});
  return std::make_unique<FileSource>(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

WinResult<std::vector<PeResource>> read_pe_resources(const ByteSource& file) {
  auto image = read_image(file);
  if (!image) return std::unexpected(image.error());
  // This span points into image->directory, so image must stay alive and unchanged during the
  // walk.
  const std::span<const std::uint8_t> section = image->directory;
  auto types = read_directory(section, 0);
  if (!types) return std::unexpected(types.error());
  std::vector<PeResource> out;
  for (const auto& type : *types) {
    // Exactly three levels: a type whose entry is data, or a name whose entry is data, is not a
    // directory a linker writes, and a fourth level is never followed.
    if (!type.subdirectory) return std::unexpected(bad_data());
    auto names = read_directory(section, type.target);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      if (!name.subdirectory) return std::unexpected(bad_data());
      auto languages = read_directory(section, name.target);
      if (!languages) return std::unexpected(languages.error());
      for (const auto& language : *languages) {
        // A data entry takes 16 bytes, of which the RVA and size are used. Unlike the directory
        // offsets, that RVA is relative to the loaded image, so it has to go through the section
        // table.
        if (language.subdirectory || std::uint64_t(language.target) + 16 > section.size())
          return std::unexpected(bad_data());
        const std::uint32_t rva = le(section, language.target, 4), size = le(section, language.target + 4, 4);
        const auto offset = image->file_offset(rva, size);
        // Fitting in a section's raw data is not enough, since the section may claim more than the
        // file holds. One bad entry fails the whole listing.
        if (!offset || *offset + size > file.size()) return std::unexpected(bad_data());
        if (out.size() == kMaxResources) return std::unexpected(bad_data());
        out.push_back(PeResource{type.name, name.name, language.name.id.value_or(0), *offset, size});
      }
    }
  }
  return out;
}

WinResult<std::vector<std::uint8_t>> read_resource_data(const ByteSource& file, const PeResource& resource,
                                                        std::uint32_t max_bytes) {
  // Checked before the buffer is allocated, so max_bytes also bounds the memory used.
  if (resource.size > max_bytes) return std::unexpected(bad_data());
  std::vector<std::uint8_t> bytes(resource.size);
  if (!file.read(resource.file_offset, bytes)) return std::unexpected(bad_data());
  return bytes;
}

WinResult<std::vector<GroupIconEntry>> read_group_icon(std::span<const std::uint8_t> group) {
  if (group.size() < 6 || le(group, 0, 2) != 0 || le(group, 2, 2) != 1) return std::unexpected(bad_data());
  const std::size_t count = le(group, 4, 2);
  // A 6-byte header precedes 14-byte entries: two images need 6 + 28 = 34 bytes, and the second
  // starts at 20.
  if (group.size() < 6 + count * 14) return std::unexpected(bad_data());
  std::vector<GroupIconEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + i * 14;
    const std::uint32_t width = group[e], height = group[e + 1];
    entries.push_back(GroupIconEntry{width == 0 ? 256u : width, height == 0 ? 256u : height,
                                     static_cast<std::uint16_t>(le(group, e + 6, 2)), le(group, e + 8, 4),
                                     static_cast<std::uint16_t>(le(group, e + 12, 2))});
  }
  return entries;
}

}  // namespace vexa::platform::host
