/*
 * Stores options as plain bytes in the database's tree and answers the commands that read and
 * change them. A write first refuses the overlay items key, then changes the tree, and only then
 * announces the new value to the webviews and, for some keys, asks for a tray refresh. Each
 * command fetches the database and its arguments in turn, stops at the first that fails, and
 * answers its invocation once. Values carry no type, so reader and writer have to agree on the
 * form of each key.
 */
#include "src/options/option_store.h"

#include <array>

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unscramble.h"
#include "libs/runtime/utf8.h"
#include "libs/text/base64.h"
#include "src/contract/app_records.h"
#include "src/events/emit.h"
#include "src/options/overlay_settings.h"
#include "src/options/update_channel.h"
#include "src/state/shared_state.h"
#include "src/state/tray_refresh.h"

namespace vexa::app {
namespace {

constexpr std::string_view kOptionsTarget = "VEXA::options";
// A change to one of these keys also asks for a tray refresh in announce_option_change.
constexpr std::array<std::string_view, 4> kTrayMenuKeys = {"streamerMode", "hideSensitiveVpnInfo", "hideMyIpAddress",
                                                           "vpnTray"};

// Lowest byte first on any machine, the order get_option_unsigned reads: 258 becomes 02 01 00 00.
std::string le_bytes(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 24) & 0xFF)};
}

// The announcement comes last, so nobody hears of a value that was not stored. `failure` is put
// directly before the store's text and brings its own separator.
std::expected<void, std::string> insert_announced(shell::Shell& shell, const OptionDatabase& db, std::string_view key,
                                                  std::string_view bytes, std::string_view failure,
                                                  const json::Value& announced) {
  if (key == kOverlayItemsKey) return std::unexpected(std::string(kOverlayItemsRefusal));
  if (auto inserted = db.tree.insert(key, bytes); !inserted)
    return std::unexpected(std::string(failure) + inserted.error().text);
  announce_option_change(shell, key, announced);
  return {};
}

// The database of a command, or the shell's state error naming `tree`; the invocation is
// answered on failure.
std::shared_ptr<OptionDatabase> command_database(const shell::Invocation& inv) {
  auto db = shell::state_arg<OptionDatabase>(inv, "tree");
  if (!db) {
    inv.reject(db.error());
    return nullptr;
  }
  return *db;
}

// An empty result means the invocation has already been rejected, so the caller must return
// without answering again.
template <class T>
std::optional<T> command_arg(const shell::Invocation& inv, std::string_view key) {
  auto got = shell::arg<T>(inv, key);
  if (!got) {
    inv.reject(got.error());
    return std::nullopt;
  }
  return std::move(*got);
}

void answer(const shell::Invocation& inv, const std::expected<void, std::string>& done) {
  if (done)
    inv.resolve_null();
  else
    inv.reject(done.error());
}

}  // namespace

bool valid_utf8(std::string_view text) { return is_utf8(text); }

// Only the last byte counts, and it must be 1. The number 1 stored as 01 00 00 00 therefore reads
// as false, and so does an empty value.
bool flag_value(std::string_view stored) { return !stored.empty() && stored.back() == '\x01'; }

// A failed read and a missing key both give none, which is different from a stored false.
std::optional<bool> get_option_flag(const store::Tree& tree, std::string_view key) {
  auto stored = tree.get(key);
  if (!stored || !*stored) return std::nullopt;
  return flag_value(**stored);
}

// Any length other than four bytes gives none. Each byte goes through uint8_t because char may be
// signed: 0xFF would otherwise widen to 0xFFFFFFFF and cover the other bytes.
std::optional<std::uint32_t> get_option_unsigned(const store::Tree& tree, std::string_view key) {
  auto stored = tree.get(key);
  if (!stored || !*stored || (*stored)->size() != 4) return std::nullopt;
  const auto& b = **stored;
  return static_cast<std::uint32_t>(std::uint8_t(b[0])) | (static_cast<std::uint32_t>(std::uint8_t(b[1])) << 8) |
         (static_cast<std::uint32_t>(std::uint8_t(b[2])) << 16) |
         (static_cast<std::uint32_t>(std::uint8_t(b[3])) << 24);
}

// The same four bytes read as two's complement: FF FF FF FF is 4294967295 unsigned and -1 here.
std::optional<std::int32_t> get_option_signed(const store::Tree& tree, std::string_view key) {
  auto v = get_option_unsigned(tree, key);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Bytes that are not UTF-8 give none. A stored number can still pass as text: the four bytes of
// 258 are valid UTF-8.
std::optional<std::string> get_option_text(const store::Tree& tree, std::string_view key) {
  auto stored = tree.get(key);
  if (!stored || !*stored || !valid_utf8(**stored)) return std::nullopt;
  return std::move(**stored);
}

std::expected<void, std::string> store_option_flag(shell::Shell& shell, const OptionDatabase& db, std::string_view key,
                                                   bool flag) {
  // The length is given because a view made from "\x00" alone would stop at the zero byte and
  // store an empty value.
  return insert_announced(shell, db, key, flag ? std::string_view("\x01", 1) : std::string_view("\x00", 1),
                          "failed to insert option flag: ", json::Value(flag));
}

std::expected<void, std::string> store_option_unsigned(shell::Shell& shell, const OptionDatabase& db,
                                                       std::string_view key, std::uint32_t value) {
  return insert_announced(shell, db, key, le_bytes(value), "failed to insert unsigned option: ", json::Value(value));
}

std::expected<void, std::string> store_option_signed(shell::Shell& shell, const OptionDatabase& db,
                                                     std::string_view key, std::int32_t value) {
  // The bytes hold the two's complement form, but the announcement carries the signed number, so
  // -1 is announced as -1.
  return insert_announced(shell, db, key, le_bytes(static_cast<std::uint32_t>(value)),
                          "failed to insert signed option: ", json::Value(value));
}

// Repeats the steps of insert_announced because the branch publish has to start between the insert
// and the announcement.
std::expected<void, std::string> store_option_text(shell::Shell& shell, const OptionDatabase& db, std::string_view key,
                                                   std::string_view text) {
  if (key == kOverlayItemsKey) return std::unexpected(std::string(kOverlayItemsRefusal));
  if (auto inserted = db.tree.insert(key, text); !inserted)
    return std::unexpected("failed to insert option value: " + inserted.error().text);
  // The result is dropped: the text is already stored, so a publish that does not start does not
  // fail the write.
  if (key == kSelectedBranchKey) (void)spawn_selected_branch_publish(shell, db);
  announce_option_change(shell, key, text_announcement_value(text));
  return {};
}

std::expected<void, std::string> delete_option(shell::Shell& shell, const OptionDatabase& db, std::string_view key) {
  if (key == kOverlayItemsKey) return std::unexpected(std::string(kOverlayItemsRefusal));
  if (auto removed = db.tree.remove(key); !removed)
    return std::unexpected("failed to remove option: " + removed.error().text);
  if (key == kSelectedBranchKey) (void)spawn_selected_branch_publish(shell, db);
  // A deleted option is announced as null, the same answer get_flag_command gives for a missing
  // one.
  announce_option_change(shell, key, json::Value(nullptr));
  return {};
}

// Goes straight to the tree: the overlay items key is not refused, nothing is announced and no
// branch publish is started. The error stays the store's own type.
std::expected<store::CasOutcome, store::Error> compare_and_swap_option(const OptionDatabase& db, std::string_view key,
                                                                       std::optional<std::string_view> expected,
                                                                       std::optional<std::string_view> desired) {
  return db.tree.compare_and_swap(key, expected, desired);
}

// Text that parses as JSON is announced as that value: "12" as a number, "true" as a boolean. Text
// such as "dark" does not parse and is announced as a string. The text "null" looks to listeners
// like a deletion.
json::Value text_announcement_value(std::string_view text) {
  auto parsed = json::parse(text);
  if (parsed) return std::move(*parsed);
  return json::Value(std::string(text));
}

// A failed emit is only logged, because the change is already in the database; the tray refresh is
// still requested after it.
void announce_option_change(shell::Shell& shell, std::string_view key, const json::Value& value) {
  if (auto sent = emit_to_all_webviews(shell, "option_changed", contract::option_changed_record(key, value)); !sent)
    log::error(kOptionsTarget, "failed to emit option_changed: {}", sent.error().text);
  bool tray_key = false;
  for (auto k : kTrayMenuKeys) tray_key = tray_key || k == key;
  if (!tray_key) return;
  request_tray_refresh(shell);
}

void set_flag_command(shell::Invocation inv) {
  auto db = command_database(inv);
  if (!db) return;
  auto key = command_arg<std::string>(inv, "key");
  if (!key) return;
  auto flag = command_arg<bool>(inv, "flag");
  if (!flag) return;
  // Held in a named variable so that it lives until the function returns, past the store and the
  // note below. A temporary would end with this statement.
  const auto writes = split_tunnel_option_write(*db->split_tunnel_edits, *key);
  auto done = store_option_flag(*inv.shell, *db, *key, *flag);
  // Noted only when the write succeeded, and before the command is answered.
  if (done) db->split_tunnel_edits->note_option_change(*key);
  answer(inv, done);
}

void get_flag_command(shell::Invocation inv) {
  auto db = command_database(inv);
  if (!db) return;
  auto key = command_arg<std::string>(inv, "key");
  if (!key) return;
  auto flag = get_option_flag(db->tree, *key);
  // Null tells the caller that the flag is not set, apart from a stored false.
  inv.resolve(flag ? json::Value(*flag) : json::Value(nullptr));
}

void set_unsigned_int_command(shell::Invocation inv) {
  auto db = command_database(inv);
  if (!db) return;
  auto key = command_arg<std::string>(inv, "key");
  if (!key) return;
  auto value = command_arg<std::uint32_t>(inv, "value");
  if (!value) return;
  answer(inv, store_option_unsigned(*inv.shell, *db, *key, *value));
}

void set_signed_int_command(shell::Invocation inv) {
  auto db = command_database(inv);
  if (!db) return;
  auto key = command_arg<std::string>(inv, "key");
  if (!key) return;
  auto value = command_arg<std::int32_t>(inv, "value");
  if (!value) return;
  answer(inv, store_option_signed(*inv.shell, *db, *key, *value));
}

void set_value_command(shell::Invocation inv) {
  auto db = command_database(inv);
  if (!db) return;
  auto key = command_arg<std::string>(inv, "key");
  if (!key) return;
  auto value = command_arg<std::string>(inv, "value");
  if (!value) return;
  const auto writes = split_tunnel_option_write(*db->split_tunnel_edits, *key);
  auto done = store_option_text(*inv.shell, *db, *key, *value);
  if (done) db->split_tunnel_edits->note_option_change(*key);
  answer(inv, done);
}

void delete_option_command(shell::Invocation inv) {
  auto db = command_database(inv);
  if (!db) return;
  auto key = command_arg<std::string>(inv, "key");
  if (!key) return;
  // A deletion goes through the same steps as a write: the guard comes first, and the change is
  // noted once the option is gone.
  const auto writes = split_tunnel_option_write(*db->split_tunnel_edits, *key);
  auto done = delete_option(*inv.shell, *db, *key);
  if (done) db->split_tunnel_edits->note_option_change(*key);
  answer(inv, done);
}

void load_profile_icon_command(shell::Invocation inv) {
  auto db = command_database(inv);
  if (!db) return;
  auto stored = db->tree.get(kProfileIconKey);
  // A missing icon and a failed read both answer null, so the command does not report store
  // errors.
  if (!stored || !*stored) return inv.resolve_null();
  // The icon is stored as raw bytes, which a JSON string cannot carry as they are, hence the
  // base64 form.
  inv.resolve(json::Value(text::encode_base64(**stored)));
}

}  // namespace vexa::app
