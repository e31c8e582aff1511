#include "libs/platform/host/host_shell_icons.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/pe_resources.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_path.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kJumboSide = 256;
constexpr std::uint32_t kLargeIconSide = 32;
constexpr std::uint32_t kEInvalidArg = 0x80070057u;
constexpr std::uint32_t kEFail = 0x80004005u;
constexpr std::uint32_t kMaxIconFileBytes = 16u << 20;
constexpr std::uint32_t kMaxGroupBytes = 64u << 10;
// Index 0 and 1 of the system image list: the generic icons every file without its own shares.
constexpr std::int32_t kDocumentIndex = 0;
constexpr std::int32_t kApplicationIndex = 1;

// One image of an icon group with its bytes (PNG or DIB).
struct Candidate {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bit_count = 0;
  std::vector<std::uint8_t> bytes;
};
using Group = std::vector<Candidate>;

enum class FileKind : std::uint8_t { Missing, Executable, IconFile, Other };

std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  const auto slash = name.find_last_of("\\/");
  if (dot == std::string_view::npos || dot == 0 || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

bool is_program_extension(std::string_view ext) {
  for (const auto known : {"exe", "dll", "com", "scr", "cpl", "ocx", "sys"})
    if (iequals(ext, known)) return true;
  return false;
}

// The icon groups of a PE file, by position (index >= 0) or resource id (index < 0).
std::optional<Group> pe_group(const ByteSource& file, std::int32_t index) {
  auto resources = read_pe_resources(file);
  if (!resources) return std::nullopt;
  std::vector<const PeResource*> groups;
  for (const auto& r : *resources) {
    if (r.type.id != rt::kGroupIcon) continue;
    // One entry per group name: its first language.
    if (!groups.empty() && groups.back()->name == r.name) continue;
    groups.push_back(&r);
  }
  const PeResource* chosen = nullptr;
  if (index >= 0) {
    if (static_cast<std::size_t>(index) < groups.size()) chosen = groups[static_cast<std::size_t>(index)];
  } else {
    for (const auto* g : groups)
      if (g->name.id && std::int32_t{*g->name.id} == -static_cast<std::int64_t>(index)) chosen = g;
  }
  if (!chosen) return std::nullopt;
  auto data = read_resource_data(file, *chosen, kMaxGroupBytes);
  if (!data) return std::nullopt;
  auto entries = read_group_icon(*data);
  if (!entries) return std::nullopt;
  Group group;
  for (const auto& e : *entries) {
    const auto icon = std::find_if(resources->begin(), resources->end(), [&](const PeResource& r) {
      return r.type.id == rt::kIcon && r.name.id == e.icon_id;
    });
    if (icon == resources->end()) continue;
    auto bytes = read_resource_data(file, *icon, kMaxIconFileBytes);
    if (!bytes) continue;
    group.push_back(Candidate{e.width, e.height, e.bit_count, std::move(*bytes)});
  }
  if (group.empty()) return std::nullopt;
  return group;
}

std::optional<Group> ico_group(const ByteSource& file) {
  if (file.size() > kMaxIconFileBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes(file.size());
  if (!file.read(0, bytes)) return std::nullopt;
  auto entries = read_ico_directory(bytes);
  if (!entries || entries->empty()) return std::nullopt;
  Group group;
  for (const auto& e : *entries)
    group.push_back(Candidate{e.width, e.height, e.bit_count, std::vector<std::uint8_t>(e.data.begin(), e.data.end())});
  return group;
}

struct FileGroups {
  FileKind kind = FileKind::Missing;
  std::optional<Group> group;
};

FileGroups read_group(const std::filesystem::path& host_path, std::string_view windows_name, std::int32_t index) {
  auto source = open_file_source(host_path);
  FileGroups out;
  if (!source) {
    std::error_code ec;
    out.kind = std::filesystem::is_directory(host_path, ec) ? FileKind::Other : FileKind::Missing;
    return out;
  }
  const std::string_view ext = extension_of(windows_name);
  if (iequals(ext, "ico")) {
    out.kind = FileKind::IconFile;
    if (index == 0) out.group = ico_group(**source);
    return out;
  }
  std::array<std::uint8_t, 2> magic{};
  const bool pe = (*source)->read(0, magic) && magic[0] == 'M' && magic[1] == 'Z';
  out.kind = pe || is_program_extension(ext) ? FileKind::Executable : FileKind::Other;
  if (pe) out.group = pe_group(**source, index);
  return out;
}

// The image of the group nearest `side`: the exact size (the deepest colours first), else the
// nearest larger, else the largest.
const Candidate& best_for(const Group& group, std::uint32_t side) {
  const Candidate* best = nullptr;
  const auto better = [&](const Candidate& c) {
    if (!best) return true;
    const bool c_fits = c.width >= side, b_fits = best->width >= side;
    if (c_fits != b_fits) return c_fits;
    if (c.width != best->width) return c_fits ? c.width < best->width : c.width > best->width;
    return c.bit_count > best->bit_count;
  };
  for (const auto& c : group)
    if (better(c)) best = &c;
  return *best;
}

const Candidate& largest(const Group& group) {
  const Candidate* best = &group.front();
  for (const auto& c : group)
    if (c.width > best->width || (c.width == best->width && c.bit_count > best->bit_count)) best = &c;
  return *best;
}

IconPicture in_jumbo_cell(IconPicture p) {
  if (p.width >= kJumboSide || p.height >= kJumboSide) {
    return scale_icon_picture(p, kJumboSide, kJumboSide);
  }
  IconPicture cell{kJumboSide, kJumboSide, std::vector<std::uint8_t>(kJumboSide * kJumboSide * 4),
                   std::vector<std::uint8_t>(kJumboSide * kJumboSide, 1)};
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::memcpy(&cell.bgra[y * kJumboSide * 4], &p.bgra[std::size_t(y) * p.width * 4], std::size_t(p.width) * 4);
    std::memcpy(&cell.mask[y * kJumboSide], &p.mask[std::size_t(y) * p.width], p.width);
  }
  return cell;
}

IconPicture draw_generic(bool application) {
  IconPicture p{kJumboSide, kJumboSide, std::vector<std::uint8_t>(kJumboSide * kJumboSide * 4),
                std::vector<std::uint8_t>(kJumboSide * kJumboSide, 1)};
  const auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* q = &p.bgra[(y * kJumboSide + x) * 4];
    q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
    p.mask[y * kJumboSide + x] = 0;
  };
  if (application) {
    // A window: a blue title bar over a white client area with a grey frame.
    for (std::uint32_t y = 32; y < 224; ++y)
      for (std::uint32_t x = 16; x < 240; ++x) {
        const bool frame = x < 20 || x >= 236 || y >= 220;
        if (y < 72)
          put(x, y, 0x1E, 0x5A, 0xC8);
        else if (frame)
          put(x, y, 0x80, 0x80, 0x80);
        else
          put(x, y, 0xFF, 0xFF, 0xFF);
      }
  } else {
    // A page with its top-right corner folded.
    for (std::uint32_t y = 16; y < 240; ++y)
      for (std::uint32_t x = 40; x < 216; ++x) {
        const std::uint32_t fold = 56;
        if (x >= 216 - fold && y < 16 + fold && (x - (216 - fold)) > (y - 16)) continue;
        const bool edge = x < 44 || x >= 212 || y >= 236 || y < 20;
        if (edge)
          put(x, y, 0x70, 0x70, 0x70);
        else
          put(x, y, 0xFA, 0xFA, 0xFA);
      }
  }
  return p;
}

struct Bitmap {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
  bool mask = false;
};

struct State;

class HostImageList final : public ImageList {
 public:
  explicit HostImageList(std::shared_ptr<State> state) : state_(std::move(state)) {}
  WinResult<IconHandle> get_icon(std::int32_t index, std::uint32_t flags) override;

 private:
  std::shared_ptr<State> state_;
};

struct SystemListEntry {
  std::filesystem::path host_path;
  std::string windows_lower;
  std::string windows_name;
};

struct State {
  DriveTable drives;
  mutable std::mutex mutex;
  std::set<std::string> failing_paths;
  std::set<ShellIconCall> failing_calls;
  std::map<std::string, IconPicture> jumbo_pictures;
  std::map<IconHandle, IconPicture> icons;
  std::map<BitmapHandle, Bitmap> bitmaps;
  std::vector<SystemListEntry> system_list;  // from index 2 on
  std::map<std::string, std::int32_t> system_index_by_path;
  std::uintptr_t next_handle = 0x10000;

  explicit State(std::filesystem::path root) : drives(std::move(root)) {}

  bool failing(ShellIconCall call) const {
    std::lock_guard lock(mutex);
    return failing_calls.contains(call);
  }
  IconHandle add_icon(IconPicture picture) {
    std::lock_guard lock(mutex);
    const IconHandle h = next_handle += 4;
    icons.emplace(h, std::move(picture));
    return h;
  }
  BitmapHandle add_bitmap(Bitmap bitmap) {
    const BitmapHandle h = next_handle += 4;
    bitmaps.emplace(h, std::move(bitmap));
    return h;
  }
};

// The picture for a file's jumbo image.
IconPicture jumbo_for(const State& state, const SystemListEntry& entry) {
  {
    std::lock_guard lock(state.mutex);
    if (auto it = state.jumbo_pictures.find(entry.windows_lower); it != state.jumbo_pictures.end()) return it->second;
  }
  const FileGroups found = read_group(entry.host_path, entry.windows_name, 0);
  if (found.group) {
    if (auto picture = decode_icon_image(largest(*found.group).bytes)) return in_jumbo_cell(std::move(*picture));
  }
  return found.kind == FileKind::Executable ? generic_application_icon() : generic_document_icon();
}

WinResult<IconHandle> HostImageList::get_icon(std::int32_t index, std::uint32_t) {
  if (state_->failing(ShellIconCall::GetIcon)) return std::unexpected(WinError{kEFail});
  if (index == kDocumentIndex) return state_->add_icon(generic_document_icon());
  if (index == kApplicationIndex) return state_->add_icon(generic_application_icon());
  SystemListEntry entry;
  {
    std::lock_guard lock(state_->mutex);
    const auto at = static_cast<std::size_t>(index - 2);
    if (index < 0 || at >= state_->system_list.size()) return std::unexpected(WinError{kEInvalidArg});
    entry = state_->system_list[at];
  }
  return state_->add_icon(jumbo_for(*state_, entry));
}

class HostShellIconsImpl final : public HostShellIcons {
 public:
  explicit HostShellIconsImpl(std::filesystem::path root) : state_(std::make_shared<State>(std::move(root))) {}

  std::uintptr_t get_file_info(std::u16string_view path, std::uint32_t, ShellFileInfo& info,
                               std::uint32_t flags) override {
    auto resolved = resolve(path);
    if (!resolved) return 0;
    if (flags & shgfi::kSysIconIndex) {
      const FileGroups found = read_group(resolved->host_path, resolved->windows_name, 0);
      if (found.kind == FileKind::Missing) return 0;
      std::lock_guard lock(state_->mutex);
      if (found.group || state_->jumbo_pictures.contains(resolved->windows_lower)) {
        auto [it, added] = state_->system_index_by_path.try_emplace(
            resolved->windows_lower, static_cast<std::int32_t>(state_->system_list.size() + 2));
        if (added) state_->system_list.push_back(*resolved);
        info.icon_index = it->second;
      } else {
        info.icon_index = found.kind == FileKind::Executable ? kApplicationIndex : kDocumentIndex;
      }
    }
    if (flags & shgfi::kIcon) {
      const FileGroups found = read_group(resolved->host_path, resolved->windows_name, 0);
      if (found.kind == FileKind::Missing) return 0;
      std::optional<IconPicture> picture;
      if (found.group) {
        if (auto p = decode_icon_image(best_for(*found.group, kLargeIconSide).bytes))
          picture = scale_icon_picture(*p, kLargeIconSide, kLargeIconSide);
      }
      if (!picture)
        picture = scale_icon_picture(
            found.kind == FileKind::Executable ? generic_application_icon() : generic_document_icon(), kLargeIconSide,
            kLargeIconSide);
      info.icon = state_->add_icon(std::move(*picture));
    }
    return 1;
  }

  WinResult<std::unique_ptr<ImageList>> get_image_list(std::int32_t which) override {
    if (state_->failing(ShellIconCall::GetImageList)) return std::unexpected(WinError{kEFail});
    if (which != kShilJumbo) return std::unexpected(WinError{kEInvalidArg});
    return std::make_unique<HostImageList>(state_);
  }

  std::uint32_t private_extract_icon(std::u16string_view path, std::int32_t index, std::int32_t width,
                                     std::int32_t height, IconHandle& icon, std::uint32_t) override {
    icon = 0;
    auto resolved = resolve(path);
    if (!resolved || width <= 0 || height <= 0) return 0;
    const FileGroups found = read_group(resolved->host_path, resolved->windows_name, index);
    if (!found.group) return 0;
    auto picture = decode_icon_image(best_for(*found.group, static_cast<std::uint32_t>(width)).bytes);
    if (!picture) return 0;
    icon = state_->add_icon(
        scale_icon_picture(*picture, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
    return 1;
  }

  WinResult<IconInfo> get_icon_info(IconHandle icon) override {
    if (state_->failing(ShellIconCall::GetIconInfo)) return std::unexpected(WinError{win::kInvalidParameter});
    std::lock_guard lock(state_->mutex);
    const auto it = state_->icons.find(icon);
    if (it == state_->icons.end()) return std::unexpected(WinError{1402});  // invalid cursor handle
    const IconPicture& p = it->second;
    IconInfo info;
    Bitmap mask{p.width, p.height, std::vector<std::uint8_t>(p.mask.size() * 4), true};
    for (std::size_t i = 0; i < p.mask.size(); ++i)
      if (p.mask[i]) std::memset(&mask.bgra[i * 4], 0xFF, 3);
    if (!p.bgra.empty()) {
      info.color = state_->add_bitmap(Bitmap{p.width, p.height, p.bgra, false});
    } else {
      // A monochrome icon's mask holds the AND rows above the XOR rows.
      mask.height *= 2;
      mask.bgra.resize(mask.bgra.size() * 2);
    }
    info.mask = state_->add_bitmap(std::move(mask));
    return info;
  }

  WinResult<BitmapDimensions> get_bitmap_dimensions(BitmapHandle bitmap) override {
    if (state_->failing(ShellIconCall::GetBitmapDimensions)) return std::unexpected(WinError{win::kInvalidParameter});
    std::lock_guard lock(state_->mutex);
    const auto it = state_->bitmaps.find(bitmap);
    if (it == state_->bitmaps.end()) return std::unexpected(WinError{win::kInvalidHandle});
    return BitmapDimensions{static_cast<std::int32_t>(it->second.width), static_cast<std::int32_t>(it->second.height)};
  }

  std::int32_t get_dib_bits(BitmapHandle bitmap, std::uint32_t start_line, std::uint32_t lines, std::int32_t width,
                            std::int32_t height, std::span<std::uint8_t> out) override {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->bitmaps.find(bitmap);
    if (it == state_->bitmaps.end()) return 0;
    const Bitmap& b = it->second;
    if (state_->failing_calls.contains(b.mask ? ShellIconCall::GetMaskBits : ShellIconCall::GetDibBits)) return 0;
    const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -std::int64_t{height} : height);
    if (width <= 0 || static_cast<std::uint32_t>(width) != b.width || rows != b.height ||
        out.size() < std::size_t(b.width) * rows * 4 || start_line >= rows)
      return 0;
    const std::uint32_t count = std::min(lines, rows - start_line);
    const std::size_t row_bytes = std::size_t(b.width) * 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t out_row = start_line + i;
      const std::uint32_t source_row = height < 0 ? out_row : rows - 1 - out_row;
      std::memcpy(&out[std::size_t(out_row) * row_bytes], &b.bgra[std::size_t(source_row) * row_bytes], row_bytes);
    }
    return static_cast<std::int32_t>(count);
  }

  bool delete_bitmap(BitmapHandle bitmap) override {
    std::lock_guard lock(state_->mutex);
    return state_->bitmaps.erase(bitmap) == 1;
  }

  bool destroy_icon(IconHandle icon) override {
    std::lock_guard lock(state_->mutex);
    return state_->icons.erase(icon) == 1;
  }

  void fail_path(std::string_view windows_path) override {
    std::lock_guard lock(state_->mutex);
    state_->failing_paths.insert(ascii_lower(windows_path));
  }
  void fail_call(ShellIconCall call) override {
    std::lock_guard lock(state_->mutex);
    state_->failing_calls.insert(call);
  }
  void set_jumbo_picture(std::string_view windows_path, IconPicture picture) override {
    std::lock_guard lock(state_->mutex);
    state_->jumbo_pictures.insert_or_assign(ascii_lower(windows_path), std::move(picture));
  }
  IconHandle create_icon(IconPicture picture) override { return state_->add_icon(std::move(picture)); }
  std::size_t live_icon_handles() const override {
    std::lock_guard lock(state_->mutex);
    return state_->icons.size();
  }
  std::size_t live_bitmap_handles() const override {
    std::lock_guard lock(state_->mutex);
    return state_->bitmaps.size();
  }

 private:
  // The host file of a NUL-terminated Windows path; nothing for a failing or unmappable path.
  std::optional<SystemListEntry> resolve(std::u16string_view path) const {
    while (!path.empty() && path.back() == u'\0') path.remove_suffix(1);
    if (path.find(u'\0') != std::u16string_view::npos) path = path.substr(0, path.find(u'\0'));
    std::string text = utf16_to_utf8(path);
    std::string lower = ascii_lower(text);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->failing_paths.contains(lower)) return std::nullopt;
    }
    auto host = state_->drives.to_host(WinPath(text));
    if (!host) return std::nullopt;
    return SystemListEntry{host->path, std::move(lower), std::move(text)};
  }

  std::shared_ptr<State> state_;
};

}  // namespace

const IconPicture& generic_document_icon() {
  static const IconPicture picture = draw_generic(false);
  return picture;
}

const IconPicture& generic_application_icon() {
  static const IconPicture picture = draw_generic(true);
  return picture;
}

std::shared_ptr<HostShellIcons> make_shell_icons(std::filesystem::path root) {
  return std::make_shared<HostShellIconsImpl>(std::move(root));
}

}  // namespace vexa::platform::host
