/*
 * Stores a keyboard layout per window thread in the window database and translates scan codes
 * under the layout found there. Writers go through one helper that validates the id text before
 * touching the database. Reading tries the thread's row, then row 0, then the US layout, and the
 * resulting handle value selects the tables used for mapping. Database failures are reported as
 * errors and are kept apart from a row that does not exist.
 */
#include "libs/platform/host/keyboard_layouts.h"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_windows.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kDatabaseError = 1359;  // ERROR_INTERNAL_ERROR
constexpr std::uint32_t kInvalidParameter = 87;

// Scan code → virtual key of the keys both layouts share (letters by their US position).
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 62> kUsKeys = {{
    {1, 0x1B},  {2, 0x31},  {3, 0x32},  {4, 0x33},  {5, 0x34},  {6, 0x35},  {7, 0x36},  {8, 0x37},  {9, 0x38},
    {10, 0x39}, {11, 0x30}, {12, 0xBD}, {13, 0xBB}, {14, 0x08}, {15, 0x09}, {16, 0x51}, {17, 0x57}, {18, 0x45},
    {19, 0x52}, {20, 0x54}, {21, 0x59}, {22, 0x55}, {23, 0x49}, {24, 0x4F}, {25, 0x50}, {26, 0xDB}, {27, 0xDD},
    {28, 0x0D}, {29, 0xA2}, {30, 0x41}, {31, 0x53}, {32, 0x44}, {33, 0x46}, {34, 0x47}, {35, 0x48}, {36, 0x4A},
    {37, 0x4B}, {38, 0x4C}, {39, 0xBA}, {40, 0xDE}, {41, 0xC0}, {42, 0xA0}, {43, 0xDC}, {44, 0x5A}, {45, 0x58},
    {46, 0x43}, {47, 0x56}, {48, 0x42}, {49, 0x4E}, {50, 0x4D}, {51, 0xBC}, {52, 0xBE}, {53, 0xBF}, {54, 0xA1},
    {56, 0xA4}, {57, 0x20}, {58, 0x14}, {59, 0x70}, {60, 0x71}, {61, 0x72}, {62, 0x73}, {86, 0xE2},
}};
// Where the German layout differs from the US one.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 12> kGermanKeys = {{
    {12, 0xDB},
    {13, 0xDD},
    {21, 0x5A},
    {26, 0xBA},
    {27, 0xBB},
    {39, 0xC0},
    {40, 0xDE},
    {41, 0xDC},
    {43, 0xBF},
    {44, 0x59},
    {53, 0xBD},
    {86, 0xE2},
}};

// Returns 0 for a code the table lacks; no entry maps to 0, so callers can use it as "not found".
std::uint32_t lookup(const auto& table, std::uint32_t code) {
  for (const auto& [scan, vk] : table)
    if (scan == code) return vk;
  return 0;
}

std::uint32_t function_key(std::uint32_t code) {
  // Scan codes 63 to 68 are consecutive, as are their virtual keys: 63 gives 0x74 and 68 gives
  // 0x79. F1 to F4 are in the shared table.
  if (code >= 63 && code <= 68) return 0x74 + (code - 63);  // F5..F10
  if (code == 87) return 0x7A;                              // F11
  if (code == 88) return 0x7B;                              // F12
  return 0;
}

KeyboardLayout us_layout() { return *layout_from_id(kUsLayoutId); }

// Has three outcomes: an error when the query fails, an empty optional when the thread has no row,
// and otherwise the stored text, not yet validated.
WinResult<std::optional<std::string>> stored_layout(sqlite::Database& db, std::int64_t thread_id) {
  auto st = db.prepare("SELECT layout FROM keyboard_layouts WHERE thread_id = ?1");
  if (!st) return std::unexpected(WinError{kDatabaseError});
  st->bind(1, thread_id);
  auto row = st->step();
  if (!row) return std::unexpected(WinError{kDatabaseError});
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(st->column_text(0));
}

WinResult<void> store_layout(const std::filesystem::path& root, std::int64_t thread_id, std::string_view layout_id) {
  // Checked before the database is opened, so a malformed id leaves the stored layout as it was.
  if (!layout_from_id(layout_id)) return std::unexpected(WinError{kInvalidParameter});
  auto db = open_window_database(root);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("INSERT OR REPLACE INTO keyboard_layouts(thread_id, layout) VALUES(?1, ?2)");
  if (!st) return std::unexpected(WinError{kDatabaseError});
  st->bind(1, thread_id);
  st->bind(2, std::string(layout_id));
  if (!st->step()) return std::unexpected(WinError{kDatabaseError});
  return {};
}

}  // namespace

std::optional<KeyboardLayout> layout_from_id(std::string_view layout_id) {
  if (layout_id.size() != 8) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(layout_id.data(), layout_id.data() + layout_id.size(), id, 16);
  // Parsing stops at the first character that is not a hex digit, so the end position must be
  // checked too: "0000040G" would otherwise pass as 0x40.
  if (ec != std::errc() || end != layout_id.data() + layout_id.size()) return std::nullopt;
  const std::uint64_t language = id & 0xFFFF;
  // The high word comes from the id's own high half or, when that is zero, repeats the language.
  // "00000409" gives 0x04090409, while "00010409" gives 0x00010409.
  const std::uint64_t device = (id >> 16) != 0 ? (id >> 16) : language;
  return (device << 16) | language;
}

WinResult<KeyboardLayout> thread_keyboard_layout(sqlite::Database& db, std::uint32_t thread_id) {
  // Row 0 holds the machine default. A row whose text does not parse counts as absent and the
  // search goes on, but a failed read ends it at once.
  for (const std::int64_t key : {static_cast<std::int64_t>(thread_id), std::int64_t{0}}) {
    auto text = stored_layout(db, key);
    if (!text) return std::unexpected(text.error());
    if (*text) {
      if (auto layout = layout_from_id(**text)) return *layout;
    }
  }
  return us_layout();
}

std::uint32_t map_scan_code(std::uint32_t code, std::uint32_t map_type, KeyboardLayout layout) {
  if (map_type != kMapVkVscToVkEx) return 0;
  // The whole value is compared, so a variant such as 0x00010409 is neither US nor German and maps
  // nothing.
  const bool us = layout == us_layout();
  const bool german = layout == *layout_from_id(kGermanLayoutId);
  if (!us && !german) return 0;
  if (german) {
    // The German differences must be tried before the shared table, which also has entries for
    // these codes. Code 21 gives 0x5A here but 0x59 under US; code 16 is not listed and falls
    // through to 0x51.
    if (const auto vk = lookup(kGermanKeys, code); vk != 0) return vk;
  }
  if (const auto vk = lookup(kUsKeys, code); vk != 0) return vk;
  return function_key(code);
}

WinResult<void> set_window_keyboard_layout(const std::filesystem::path& root, WindowHandle window,
                                           std::string_view layout_id) {
  auto windows = make_window_manager(root);
  auto owner = windows->window_thread_process_id(window);
  if (!owner) return std::unexpected(owner.error());
  // Thread 0 is the key of the machine default, so an owner without a thread id is stored under
  // its process id; storing 0 would change the layout of every thread without its own row.
  const std::uint32_t thread = owner->thread_id != 0 ? owner->thread_id : owner->pid;
  return store_layout(root, thread, layout_id);
}

WinResult<void> set_default_keyboard_layout(const std::filesystem::path& root, std::string_view layout_id) {
  return store_layout(root, 0, layout_id);
}

}  // namespace vexa::platform::host
