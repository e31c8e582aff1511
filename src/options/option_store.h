#pragma once
// The option store: each user option is one value under one key of the default tree of the
// desktop program's key-value database. No cache: the database holds every value.
//
// Value forms (what a reader takes):
//   flag      1 byte, 01 true / 00 false       true when the last stored byte is 01
//   unsigned  4 bytes little-endian              another length is no value
//   signed    4 bytes two's complement LE
//   text      UTF-8 bytes, no terminator         invalid UTF-8 is no value
// A missing key, or a failed read, is "not set".
//
// Every change made here is announced to all windows as `option_changed` {"key","value"}; keys
// of the main tray menu also ask the tray to refresh. `overlayItems` belongs to the overlay's
// own commands and is refused. A text write or delete of `selectedBranch` starts the
// update-channel publication. The store never flushes: every write is durable when it returns.
//
// Thread-safe; synchronous (callers on any thread).

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/runtime/store.h"
#include "libs/shell/shell.h"
#include "src/options/split_tunnel_edits.h"

namespace vexa::app {

// The profile icon: the chosen image file's bytes, unchanged.
inline constexpr std::string_view kProfileIconKey = "profileIcon";
inline constexpr std::string_view kOverlayItemsRefusal =
    "overlayItems must be mutated through dedicated overlay commands";

// The option database as shared state (registered by the setup once it is open). The two objects
// that order some of its writes are made with the opened database and shared by its copies: the
// setup publishes the update channel from its own copy and the commands from the shared state's,
// and both must take one lock.
struct OptionDatabase {
  store::Database database;
  store::Tree tree;  // the default tree: options, and the caches of other areas under their keys
  // The split-tunnel edits sent to the service and not yet answered, with the generation of the
  // split-tunnel options stored here (src/options/split_tunnel_edits.h).
  std::shared_ptr<SplitTunnelEditRegistry> split_tunnel_edits = std::make_shared<SplitTunnelEditRegistry>();
  // Held by each publication of the update channel (src/options/update_channel.h).
  std::shared_ptr<std::mutex> branch_publication = std::make_shared<std::mutex>();
};

// Readers.
[[nodiscard]] std::optional<bool> get_option_flag(const store::Tree& tree, std::string_view key);
[[nodiscard]] std::optional<std::uint32_t> get_option_unsigned(const store::Tree& tree, std::string_view key);
[[nodiscard]] std::optional<std::int32_t> get_option_signed(const store::Tree& tree, std::string_view key);
[[nodiscard]] std::optional<std::string> get_option_text(const store::Tree& tree, std::string_view key);
[[nodiscard]] bool flag_value(std::string_view stored);
[[nodiscard]] bool valid_utf8(std::string_view text);

// Writers (the write steps: refusal, insert, publication, announcement). Failure texts are the
// commands' answers.
[[nodiscard]] std::expected<void, std::string> store_option_flag(shell::Shell& shell, const OptionDatabase& db,
                                                                 std::string_view key, bool flag);
[[nodiscard]] std::expected<void, std::string> store_option_unsigned(shell::Shell& shell, const OptionDatabase& db,
                                                                     std::string_view key, std::uint32_t value);
[[nodiscard]] std::expected<void, std::string> store_option_signed(shell::Shell& shell, const OptionDatabase& db,
                                                                   std::string_view key, std::int32_t value);
[[nodiscard]] std::expected<void, std::string> store_option_text(shell::Shell& shell, const OptionDatabase& db,
                                                                 std::string_view key, std::string_view text);
[[nodiscard]] std::expected<void, std::string> delete_option(shell::Shell& shell, const OptionDatabase& db,
                                                             std::string_view key);

// Atomically replaces `expected` (nullopt: absent) by `desired` (nullopt: remove); no
// announcement. A conflict is `swapped == false`.
[[nodiscard]] std::expected<store::CasOutcome, store::Error> compare_and_swap_option(
    const OptionDatabase& db, std::string_view key, std::optional<std::string_view> expected,
    std::optional<std::string_view> desired);

// The announcement value of a text: the text parsed as one JSON value when all of it is JSON,
// else the text as a JSON string.
[[nodiscard]] json::Value text_announcement_value(std::string_view text);
// Sends `option_changed` and, for the tray keys, the tray refresh; never fails its caller.
void announce_option_change(shell::Shell& shell, std::string_view key, const json::Value& value);

// The six option commands; the database comes from the shell's state (parameter `tree`).
void set_flag_command(shell::Invocation inv);
void get_flag_command(shell::Invocation inv);
void set_unsigned_int_command(shell::Invocation inv);
void set_signed_int_command(shell::Invocation inv);
void set_value_command(shell::Invocation inv);
void delete_option_command(shell::Invocation inv);
// `load_profile_icon`: the stored `profileIcon` bytes in Base64, or null.
void load_profile_icon_command(shell::Invocation inv);

}  // namespace vexa::app
