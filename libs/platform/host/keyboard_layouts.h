#pragma once
// Keyboard layouts of this machine: one per window thread, in the table "keyboard_layouts" of
// "<root>/windows.db" (thread id → layout id text such as "00000407"); a thread without a row has
// the machine's default layout, the row of thread 0 when a test set one, else US "00000409".
// Scan codes map to virtual keys by built-in tables of the US and the German layout (scan code
// set 1 make codes; the German one swaps Y and Z and places its umlaut and punctuation keys);
// any other layout id maps nothing.
//
// Test handles (also `desktop_tool.exe keyboard-layout`): set the layout of a window's thread or
// the default.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/window_manager.h"
#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {

inline constexpr std::string_view kUsLayoutId = "00000409";
inline constexpr std::string_view kGermanLayoutId = "00000407";

// The HKL of a layout id ("00000407" → 0x04070407); nullopt for a text that is not 8 hex digits.
[[nodiscard]] std::optional<KeyboardLayout> layout_from_id(std::string_view layout_id);

// The layout of `thread_id` (a window's owner thread), read through `db`, a connection to the
// window database (open_window_database); 1359 when it cannot be read.
[[nodiscard]] WinResult<KeyboardLayout> thread_keyboard_layout(sqlite::Database& db, std::uint32_t thread_id);
// MAPVK_VSC_TO_VK_EX through the built-in tables; 0 for an unknown code, map type or layout.
[[nodiscard]] std::uint32_t map_scan_code(std::uint32_t code, std::uint32_t map_type, KeyboardLayout layout);

// The layout of the thread that owns `window` (87 for a layout id that is not 8 hex digits).
[[nodiscard]] WinResult<void> set_window_keyboard_layout(const std::filesystem::path& root, WindowHandle window,
                                                         std::string_view layout_id);
[[nodiscard]] WinResult<void> set_default_keyboard_layout(const std::filesystem::path& root,
                                                          std::string_view layout_id);

}  // namespace vexa::platform::host
