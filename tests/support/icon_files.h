#pragma once
// Writers of the icon-bearing files tests feed the icon readers: DIB icon images, ".ico" files
// and PE executables with a resource section (icon groups, icons, a version block). They write
// what the resource compiler and linker write, no more; header-only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vexa::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_le(Bytes& b, std::size_t at, std::uint64_t v, std::size_t width) {
  if (b.size() < at + width) b.resize(at + width);
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append_le(Bytes& b, std::uint64_t v, std::size_t width) { put_le(b, b.size(), v, width); }

// A DIB icon image of width x height. `bgra` holds top-down pixels (4 bytes each; for 24 bits
// the fourth byte is dropped); `transparent` marks the pixels whose AND-mask bit is set.
inline Bytes dib_icon(std::uint32_t width, std::uint32_t height, const Bytes& bgra,
                      const std::vector<bool>& transparent, std::uint16_t bits = 32) {
  Bytes b;
  append_le(b, 40, 4);
  append_le(b, width, 4);
  append_le(b, height * 2, 4);
  append_le(b, 1, 2);
  append_le(b, bits, 2);
  b.resize(40, 0);
  const std::size_t row = ((width * bits + 31) / 32) * 4, mask_row = ((width + 31) / 32) * 4;
  for (std::uint32_t y = height; y-- > 0;) {  // bottom-up
    Bytes line(row, 0);
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < bits / 8u; ++c) line[x * (bits / 8u) + c] = bgra[(y * width + x) * 4 + c];
    b.insert(b.end(), line.begin(), line.end());
  }
  for (std::uint32_t y = height; y-- > 0;) {
    Bytes line(mask_row, 0);
    for (std::uint32_t x = 0; x < width; ++x)
      if (transparent[y * width + x]) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), line.begin(), line.end());
  }
  return b;
}

// A 32-bit DIB icon of one colour (blue, green, red, alpha), all inside the shape.
inline Bytes solid_dib_icon(std::uint32_t side, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 255) {
  Bytes bgra;
  for (std::uint32_t i = 0; i < side * side; ++i) bgra.insert(bgra.end(), {b, g, r, a});
  return dib_icon(side, side, bgra, std::vector<bool>(side * side, false));
}

struct IconImageEntry {
  std::uint32_t width = 0, height = 0;  // nominal; 256 is written as 0
  std::uint16_t bit_count = 32;
  Bytes data;
};

// The fields an ".ico" directory entry and an icon group entry share: size, colours, planes,
// depth, byte count.
inline void append_image_entry(Bytes& b, const IconImageEntry& i) {
  b.push_back(static_cast<std::uint8_t>(i.width >= 256 ? 0 : i.width));
  b.push_back(static_cast<std::uint8_t>(i.height >= 256 ? 0 : i.height));
  append_le(b, 0, 2);
  append_le(b, 1, 2);
  append_le(b, i.bit_count, 2);
  append_le(b, i.data.size(), 4);
}

// An ".ico" file of these images.
inline Bytes ico_file(const std::vector<IconImageEntry>& images) {
  Bytes b;
  append_le(b, 0, 2);
  append_le(b, 1, 2);
  append_le(b, images.size(), 2);
  std::size_t offset = 6 + 16 * images.size();
  for (const auto& i : images) {
    append_image_entry(b, i);
    append_le(b, offset, 4);
    offset += i.data.size();
  }
  for (const auto& i : images) b.insert(b.end(), i.data.begin(), i.data.end());
  return b;
}

// One resource of a PE file: type and name as numbers or texts, a language, the data.
struct Resource {
  std::variant<std::uint16_t, std::u16string> type;
  std::variant<std::uint16_t, std::u16string> name;
  std::uint16_t language = 0x0409;
  Bytes data;
};

// The RT_GROUP_ICON data naming icons `first_id`, `first_id + 1`, ... for these images.
inline Bytes group_icon(const std::vector<IconImageEntry>& images, std::uint16_t first_id) {
  Bytes b;
  append_le(b, 0, 2);
  append_le(b, 1, 2);
  append_le(b, images.size(), 2);
  for (std::size_t k = 0; k < images.size(); ++k) {
    append_image_entry(b, images[k]);
    append_le(b, first_id + k, 2);
  }
  return b;
}

// The resources of icon groups: group n (id 100 + n) with its images as RT_ICON 1, 2, ...
inline std::vector<Resource> icon_group_resources(const std::vector<std::vector<IconImageEntry>>& groups) {
  std::vector<Resource> out;
  std::uint16_t next_icon = 1;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    out.push_back(
        Resource{std::uint16_t{14}, static_cast<std::uint16_t>(100 + g), 0x0409, group_icon(groups[g], next_icon)});
    for (const auto& image : groups[g]) out.push_back(Resource{std::uint16_t{3}, next_icon++, 0x0409, image.data});
  }
  return out;
}

// A PE32+ image with one section, ".rsrc", holding these resources in a three-level directory.
inline Bytes pe_file(const std::vector<Resource>& resources) {
  using Key = std::variant<std::uint16_t, std::u16string>;
  // Named entries sort before numbered ones, as linkers store them (variant order: numbers
  // first, so flip it).
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const {
      if (a.index() != b.index()) return a.index() > b.index();
      return a < b;
    }
  };
  std::map<Key, std::map<Key, std::map<std::uint16_t, const Bytes*>, KeyLess>, KeyLess> tree;
  for (const auto& r : resources) tree[r.type][r.name][r.language] = &r.data;

  constexpr std::uint32_t kSectionRva = 0x1000, kSectionRaw = 0x200;
  // Sizes first: directories (16 + 8 per entry), then data entries, strings, data.
  std::size_t dirs = 16 + 8 * tree.size();
  std::size_t data_entries = 0;
  for (const auto& [type, names] : tree) {
    dirs += 16 + 8 * names.size();
    for (const auto& [name, langs] : names) {
      dirs += 16 + 8 * langs.size();
      data_entries += langs.size();
    }
  }
  Bytes section(dirs + 16 * data_entries, 0);
  std::size_t dir_at = 0, entry_at = dirs;
  std::vector<std::pair<std::size_t, std::u16string>> names_to_write;
  std::vector<std::pair<std::size_t, const Bytes*>> data_to_write;
  auto write_dir = [&](std::size_t at, std::size_t named, std::size_t numbered) {
    put_le(section, at + 12, named, 2);
    put_le(section, at + 14, numbered, 2);
  };
  auto write_key = [&](std::size_t at, const Key& key) {
    if (key.index() == 0)
      put_le(section, at, std::get<0>(key), 4);
    else
      names_to_write.emplace_back(at, std::get<1>(key));
  };
  auto count_named = [](const auto& m) {
    std::size_t n = 0;
    for (const auto& [k, v] : m) n += k.index() == 1;
    return n;
  };
  const std::size_t root = dir_at;
  write_dir(root, count_named(tree), tree.size() - count_named(tree));
  dir_at += 16 + 8 * tree.size();
  std::size_t t = 0;
  for (const auto& [type, names] : tree) {
    const std::size_t slot = root + 16 + 8 * t++;
    write_key(slot, type);
    put_le(section, slot + 4, 0x80000000u | dir_at, 4);
    const std::size_t names_dir = dir_at;
    write_dir(names_dir, count_named(names), names.size() - count_named(names));
    dir_at += 16 + 8 * names.size();
    std::size_t n = 0;
    for (const auto& [name, langs] : names) {
      const std::size_t nslot = names_dir + 16 + 8 * n++;
      write_key(nslot, name);
      put_le(section, nslot + 4, 0x80000000u | dir_at, 4);
      const std::size_t langs_dir = dir_at;
      write_dir(langs_dir, 0, langs.size());
      dir_at += 16 + 8 * langs.size();
      std::size_t l = 0;
      for (const auto& [lang, data] : langs) {
        const std::size_t lslot = langs_dir + 16 + 8 * l++;
        put_le(section, lslot, lang, 4);
        put_le(section, lslot + 4, entry_at, 4);
        data_to_write.emplace_back(entry_at, data);
        entry_at += 16;
      }
    }
  }
  for (const auto& [slot, text] : names_to_write) {
    put_le(section, slot, 0x80000000u | section.size(), 4);
    append_le(section, text.size(), 2);
    for (const char16_t c : text) append_le(section, c, 2);
  }
  for (const auto& [entry, data] : data_to_write) {
    while (section.size() % 8 != 0) section.push_back(0);
    put_le(section, entry, kSectionRva + section.size(), 4);
    put_le(section, entry + 4, data->size(), 4);
    section.insert(section.end(), data->begin(), data->end());
  }
  while (section.size() % 0x200 != 0) section.push_back(0);

  Bytes pe(kSectionRaw, 0);
  pe[0] = 'M', pe[1] = 'Z';
  put_le(pe, 0x3C, 0x40, 4);
  pe[0x40] = 'P', pe[0x41] = 'E';
  put_le(pe, 0x44, 0x8664, 2);  // machine
  put_le(pe, 0x46, 1, 2);       // sections
  put_le(pe, 0x54, 240, 2);     // optional header size
  put_le(pe, 0x56, 0x22, 2);    // characteristics: executable, large address aware
  const std::size_t opt = 0x58;
  put_le(pe, opt, 0x20B, 2);     // PE32+
  put_le(pe, opt + 108, 16, 4);  // data directories
  put_le(pe, opt + 112 + 2 * 8, kSectionRva, 4);
  put_le(pe, opt + 112 + 2 * 8 + 4, section.size(), 4);
  const std::size_t sec = opt + 240;
  for (std::size_t i = 0; i < 6; ++i) pe[sec + i] = static_cast<std::uint8_t>(".rsrc"[i]);
  put_le(pe, sec + 8, section.size(), 4);
  put_le(pe, sec + 12, kSectionRva, 4);
  put_le(pe, sec + 16, section.size(), 4);
  put_le(pe, sec + 20, kSectionRaw, 4);
  put_le(pe, sec + 36, 0x40000040u, 4);  // initialised data, readable
  pe.insert(pe.end(), section.begin(), section.end());
  return pe;
}

// A node of a version-information block as the resource compiler lays it out.
inline Bytes version_node(std::u16string_view key, const Bytes& value, std::uint16_t value_length, bool text,
                          const std::vector<Bytes>& children = {}) {
  Bytes out(6, 0);
  for (const char16_t c : key) append_le(out, c, 2);
  append_le(out, 0, 2);
  while (out.size() % 4 != 0) out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    while (out.size() % 4 != 0) out.push_back(0);
    out.insert(out.end(), child.begin(), child.end());
  }
  put_le(out, 0, out.size(), 2);
  put_le(out, 2, value_length, 2);
  put_le(out, 4, text ? 1 : 0, 2);
  return out;
}

// A version block with one string table "040904b0" of these (key, text) pairs.
inline Bytes version_block(const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
  std::vector<Bytes> nodes;
  for (const auto& [key, text] : strings) {
    Bytes value;
    for (const char16_t c : text) append_le(value, c, 2);
    append_le(value, 0, 2);
    nodes.push_back(version_node(key, value, static_cast<std::uint16_t>(text.size() + 1), true));
  }
  return version_node(
      u"VS_VERSION_INFO", Bytes(52, 0), 52, false,
      {version_node(u"StringFileInfo", {}, 0, true, {version_node(u"040904b0", {}, 0, true, nodes)}),
       version_node(u"VarFileInfo", {}, 0, true, {version_node(u"Translation", {0x09, 0x04, 0xB0, 0x04}, 4, false)})});
}

}  // namespace vexa::testing
