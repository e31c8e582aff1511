/*
 * Keeps a Windows-like registry in an SQLite database, with a row for each key, linked to its
 * parent by id, and a row for each value. A typical call locks mutex_, turns the handle into an
 * OpenKey through base_of or handle_state, checks the rights the handle was opened with, lets the
 * fault table fail the call, and then reads or writes rows. Calls that take a path go through
 * resolve, which settles the view and lets walk follow the path. Writers do all this in one
 * transaction and commit last, so an early return commits nothing. Other connections may change
 * the same database, so a handle's key can be gone at its next use.
 */
#include "libs/platform/host/registry_store.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "libs/platform/host/root_database.h"
#include "libs/platform/win_path.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::host::registry";
// This hive and the next are the ones that base_of maps to; HKEY_CURRENT_USER and
// HKEY_CLASSES_ROOT are paths below them.
constexpr std::string_view kMachineRoot = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kUsersRoot = "HKEY_USERS";
// Faults are set, taken and cleared under this word; the three must agree, or a fault set here is
// never met.
constexpr std::string_view kFaultFacility = "registry";

// Turns an SQLite failure into one of three Windows codes. The SQLite code and text do not reach
// the caller and survive only in the log line.
WinError unexpected_db(const sqlite::Error& e) {
  log::warn(kLogTarget, "registry database error {}: {}", e.code, e.text);
  switch (e.kind) {
    case sqlite::ErrorKind::Corrupt: return WinError{win::kRegistryCorrupt};
    case sqlite::ErrorKind::PermissionDenied: return WinError{win::kAccessDenied};
    default: return WinError{win::kRegistryIoFailed};
  }
}

// Windows compares registry names by upper-casing UTF-16 units; this table covers ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic, which is what names here use.
std::uint16_t upper_unit(std::uint16_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 32);
  if (c < 0x80) return c;
  // 0xF7 is the division sign, which has no capital. An example of the rest: 0xE9 gives 0xC9.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint16_t>(c - 0x20);
  // The capital of this letter lies outside Latin-1, so no fixed distance leads to it.
  if (c == 0xFF) return 0x178;
  // In these ranges a pair starts at an even unit with its capital, so clearing the low bit folds
  // both alike: 0x101 gives 0x100, and 0x100 stays.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<std::uint16_t>(c & ~1u);
  // Here a pair starts at an odd unit: 0x13A gives 0x139, while 0x139 stays.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return c % 2 == 0 ? static_cast<std::uint16_t>(c - 1) : c;
  // The final sigma shares its capital with the ordinary one. It has to be caught before the next
  // range, whose distance would turn it into 0x3A2, which is no letter.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3C9) return static_cast<std::uint16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<std::uint16_t>(c - 0x20);
  // These letters lie 0x50 above their capitals, not 0x20 as the range before: 0x451 gives 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<std::uint16_t>(c - 0x50);
  return c;
}

// Gives the form in which names are compared and which name_fold stores: two names that fold alike
// are one key or one value. Rows already written hold the old result, so a change to the folding
// can make them unreachable. Plain ASCII takes a short way without UTF-16 that gives the same
// result.
std::string fold(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(name);
    for (auto& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  auto units = utf8_to_utf16(name);
  for (auto& u : units) u = static_cast<char16_t>(upper_unit(u));
  return utf16_to_utf8(units);
}

bool same_name(std::string_view a, std::string_view b) { return fold(a) == fold(b); }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

// A relative key path: "" is the key itself, a trailing "\" is ignored, a leading one or an
// empty component is a bad path name, a component over 255 units an invalid parameter.
WinResult<std::vector<std::string>> split_sub_key(std::string_view sub_key) {
  std::vector<std::string> parts;
  if (sub_key.empty()) return parts;
  if (sub_key.front() == '\\') return std::unexpected(WinError{win::kBadPathname});
  // Only one trailing backslash is dropped; a second one leaves an empty component, which the loop
  // refuses.
  if (sub_key.back() == '\\') sub_key.remove_suffix(1);
  std::size_t start = 0;
  // The bound includes the size itself: after a path that still ends in a backslash, start equals
  // the size, and the empty last component is met and refused instead of being passed over.
  while (start <= sub_key.size()) {
    const auto end = sub_key.find('\\', start);
    const auto part = sub_key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) return std::unexpected(WinError{win::kBadPathname});
    if (utf16_length(part) > reg::kMaxKeyNameUnits) return std::unexpected(WinError{win::kInvalidParameter});
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// The 32-bit view: HKLM\SOFTWARE\<x> is HKLM\SOFTWARE\WOW6432Node\<x>. SOFTWARE\Classes stays
// shared and a path that already names WOW6432Node is not sent there twice.
bool redirect_to_wow64(std::vector<std::string>& parts) {
  // parts is a full path from the hive on. The hive is compared exactly because it comes from the
  // constants above, the rest without regard to case because callers spell it. SOFTWARE alone is
  // moved too, to SOFTWARE\WOW6432Node. The result says whether the path changed, which resolve
  // needs to know where its walk may start.
  if (parts.size() < 2 || parts[0] != kMachineRoot || !same_name(parts[1], "SOFTWARE")) return false;
  if (parts.size() >= 3 && (same_name(parts[2], "WOW6432Node") || same_name(parts[2], "Classes"))) return false;
  parts.insert(parts.begin() + 2, "WOW6432Node");
  return true;
}

std::uint32_t to_u32(std::size_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

// Faults are set and looked up in this one spelling, so "Software" and "SOFTWARE" both meet a
// fault set for "software". Folding first makes letters beyond ASCII agree as well.
std::string registry_fault_name(std::string_view name) {
  if (name == "*") return std::string(name);
  return ascii_lower(fold(name));
}

// Opens the database of a root, making its tables and the usual keys where they are missing, so it
// can be called on a new root as well as on a used one.
WinResult<std::unique_ptr<HostRegistry>> HostRegistry::open(const std::filesystem::path& root) {
  auto db = open_root_database(root, "registry.db");
  if (!db) return std::unexpected(unexpected_db(db.error()));
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(unexpected_db(tx.error()));
  // Hives are the rows with parent_id 0. denied_access is a mask of refused rights, 0 for none,
  // and seq is the order in which enum_value lists values. AUTOINCREMENT keeps the id of a deleted
  // key from being given to a new one; without it, a handle still open on the deleted key could
  // come to mean another key.
  auto schema = db->exec(
      "CREATE TABLE IF NOT EXISTS keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent_id INTEGER NOT NULL,"
      " name TEXT NOT NULL,"
      " name_fold TEXT NOT NULL,"
      " last_write INTEGER NOT NULL,"
      " denied_access INTEGER NOT NULL DEFAULT 0,"
      " UNIQUE(parent_id, name_fold));"
      "CREATE TABLE IF NOT EXISTS reg_values("
      " key_id INTEGER NOT NULL,"
      " name TEXT NOT NULL,"
      " name_fold TEXT NOT NULL,"
      " type INTEGER NOT NULL,"
      " data BLOB NOT NULL,"
      " seq INTEGER NOT NULL,"
      " PRIMARY KEY(key_id, name_fold));");
  if (!schema) return std::unexpected(unexpected_db(schema.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(unexpected_db(r.error()));

  std::unique_ptr<HostRegistry> registry(new HostRegistry(root, std::move(*db)));
  // The keys every Windows machine has, so that tools and programs find their usual parents.
  const std::vector<std::vector<std::string>> layout = {
      {std::string(kMachineRoot), "SOFTWARE", "Classes"},
      {std::string(kMachineRoot), "SOFTWARE", "WOW6432Node"},
      {std::string(kMachineRoot), "SYSTEM"},
      {std::string(kUsersRoot), ".DEFAULT"},
      {std::string(kUsersRoot), current_user_sid(root), "Software", "Classes"},
  };
  // Each path is looked for first and gets a transaction only when it is not found, so a registry
  // that has them all is not written to here. Any failure counts as missing; a real database error
  // then shows in the creating walk.
  for (const auto& parts : layout) {
    bool missing = false;
    if (auto found = registry->walk(parts, 0, false); !found) missing = true;
    if (!missing) continue;
    auto t = sqlite::Transaction::begin(registry->db_);
    if (!t) return std::unexpected(unexpected_db(t.error()));
    if (auto made = registry->walk(parts, 0, true); !made) return std::unexpected(made.error());
    if (auto r = t->commit(); !r) return std::unexpected(unexpected_db(r.error()));
  }
  return registry;
}

HostRegistry::~HostRegistry() = default;

// Only the handle's entry goes, the key's row stays. A handle that is not in the table is ignored.
void HostRegistry::close_handle(std::uint64_t handle) noexcept {
  std::lock_guard lock(mutex_);
  open_keys_by_handle_.erase(handle);
}

// Finds the row of a hive or inserts it. A hive is made even when walk was told not to create, so
// a predefined key has a row as soon as it is used.
WinResult<std::int64_t> HostRegistry::root_id(std::string_view stored_root) {
  auto st = db_.prepare("SELECT id FROM keys WHERE parent_id = 0 AND name_fold = ?1");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  st->bind(1, fold(stored_root));
  auto row = st->step();
  if (!row) return std::unexpected(unexpected_db(row.error()));
  if (*row) return st->column_int64(0);
  auto ins = db_.prepare("INSERT INTO keys(parent_id, name, name_fold, last_write) VALUES(0, ?1, ?2, ?3) RETURNING id");
  if (!ins) return std::unexpected(unexpected_db(ins.error()));
  ins->bind(1, stored_root).bind(2, fold(stored_root)).bind(3, static_cast<std::int64_t>(system_time_as_filetime()));
  auto made = ins->step();
  if (!made) return std::unexpected(unexpected_db(made.error()));
  return ins->column_int64(0);
}

// Follows parts one query at a time from the hive, or from the opened key `from`, and returns the
// id and the path in its stored spelling: "software" comes back as "SOFTWARE" if the key was made
// so. parts is the full path in both cases, and with `from` it must begin with from->parts.
// from_checked says the caller already found that key live. An access of 0 cannot be refused by
// the mask of the key reached.
WinResult<HostRegistry::Resolved> HostRegistry::walk(const std::vector<std::string>& parts, std::uint32_t access,
                                                     bool create, const OpenKey* from, bool from_checked) {
  Resolved out;
  if (from != nullptr) {
    out = Resolved{from->key_id, from->parts, false};
  } else {
    auto id = root_id(parts.front());
    if (!id) return std::unexpected(id.error());
    out = Resolved{*id, {parts.front()}, false};
  }
  // The refused rights of the key reached, once a step has read them with its row.
  std::optional<std::uint32_t> denied_access;
  // Starts behind what is already reached: with `from` at HKLM\SOFTWARE and parts naming
  // HKLM\SOFTWARE\Acme, the loop runs once, for Acme. For `from` itself it does not run at all.
  for (std::size_t i = out.parts.size(); i < parts.size(); ++i) {
    // The mask read so far belongs to the key above. If this step creates a key, the mask must be
    // read anew after the loop.
    denied_access.reset();
    auto find = db_.prepare("SELECT id, name, denied_access FROM keys WHERE parent_id = ?1 AND name_fold = ?2");
    if (!find) return std::unexpected(unexpected_db(find.error()));
    find->bind(1, out.key_id).bind(2, fold(parts[i]));
    auto row = find->step();
    if (!row) return std::unexpected(unexpected_db(row.error()));
    if (*row) {
      out.key_id = find->column_int64(0);
      out.parts.push_back(find->column_text(1));
      denied_access = static_cast<std::uint32_t>(find->column_int64(2));
      continue;
    }
    // A key found below `from` shows it live (a deleted key takes its subkeys with it); a miss
    // right below it is told apart from `from` deleted.
    if (from != nullptr && !from_checked && i == from->parts.size())
      if (auto live = require_live(out.key_id); !live) return std::unexpected(live.error());
    if (!create) return std::unexpected(WinError{win::kFileNotFound});
    // Only the direct parent of the key to be made is asked. When two levels are missing, the
    // second asks the key made a step earlier, whose mask is 0 by default.
    auto parent = db_.prepare("SELECT denied_access FROM keys WHERE id = ?1");
    if (!parent) return std::unexpected(unexpected_db(parent.error()));
    parent->bind(1, out.key_id);
    if (auto prow = parent->step(); !prow) return std::unexpected(unexpected_db(prow.error()));
    if ((static_cast<std::uint32_t>(parent->column_int64(0)) & reg::kKeyCreateSubKey) != 0)
      return std::unexpected(WinError{win::kAccessDenied});
    auto ins =
        db_.prepare("INSERT INTO keys(parent_id, name, name_fold, last_write) VALUES(?1, ?2, ?3, ?4) RETURNING id");
    if (!ins) return std::unexpected(unexpected_db(ins.error()));
    ins->bind(1, out.key_id)
        .bind(2, parts[i])
        .bind(3, fold(parts[i]))
        .bind(4, static_cast<std::int64_t>(system_time_as_filetime()));
    auto made = ins->step();
    if (!made) return std::unexpected(unexpected_db(made.error()));
    const auto new_id = ins->column_int64(0);
    // After one step, a statement with RETURNING may still be under way; an empty one takes its
    // place before the next write and the commit.
    ins = sqlite::Statement();
    if (auto t = touch(out.key_id); !t) return std::unexpected(t.error());
    out.key_id = new_id;
    out.parts.push_back(parts[i]);
    out.created = true;
  }
  // No step has read the mask when the path was the starting key itself or its last key was just
  // created. For an opened key with an empty sub-key, this is also where its deletion is noticed.
  if (!denied_access) {
    auto denied = db_.prepare("SELECT denied_access FROM keys WHERE id = ?1");
    if (!denied) return std::unexpected(unexpected_db(denied.error()));
    denied->bind(1, out.key_id);
    auto drow = denied->step();
    if (!drow) return std::unexpected(unexpected_db(drow.error()));
    if (!*drow) return std::unexpected(WinError{win::kKeyDeleted});
    denied_access = static_cast<std::uint32_t>(denied->column_int64(0));
  }
  // The view flags travel in access but are no rights, so they are left out of the comparison. One
  // refused right among those asked for refuses the whole call. Only the mask of the last key
  // counts: keys passed on the way do not stop the walk.
  const auto view_flags = reg::kKeyWow64_32Key | reg::kKeyWow64_64Key;
  if ((*denied_access & access & ~view_flags) != 0) return std::unexpected(WinError{win::kAccessDenied});
  return out;
}

// Sets a key's last-write time to now. Callers use it inside their transaction after changing the
// key's values or direct subkeys, so the time is committed together with the change.
WinResult<void> HostRegistry::touch(std::int64_t key_id) {
  auto st = db_.prepare("UPDATE keys SET last_write = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  st->bind(1, key_id).bind(2, static_cast<std::int64_t>(system_time_as_filetime()));
  if (auto r = st->run(); !r) return std::unexpected(unexpected_db(r.error()));
  return {};
}

// An OpenKey holds an id that can outlive its row, since the key may be deleted through another
// handle or connection while this one stays open. Asking for the row is the only way to tell.
WinResult<void> HostRegistry::require_live(std::int64_t key_id) {
  auto st = db_.prepare("SELECT 1 FROM keys WHERE id = ?1");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  st->bind(1, key_id);
  auto row = st->step();
  if (!row) return std::unexpected(unexpected_db(row.error()));
  if (!*row) return std::unexpected(WinError{win::kKeyDeleted});
  return {};
}

// Gives the id, rights and path behind a handle; the caller holds mutex_. A predefined key is
// walked anew each time and has all rights. An opened one comes from the table with the rights it
// was opened with, and whether it still exists is not asked: that is what handle_state adds, at
// the cost of one more query.
WinResult<HostRegistry::OpenKey> HostRegistry::base_of(const RegistryKey& key) {
  if (!key.valid() || !owns(key)) return std::unexpected(WinError{win::kInvalidHandle});
  std::vector<std::string> parts;
  if (key.is_predefined()) {
    switch (static_cast<PredefinedKey>(key.handle())) {
      case PredefinedKey::LocalMachine: parts = {std::string(kMachineRoot)}; break;
      case PredefinedKey::Users: parts = {std::string(kUsersRoot)}; break;
      case PredefinedKey::CurrentUser: parts = {std::string(kUsersRoot), current_user_sid(root_)}; break;
      case PredefinedKey::ClassesRoot: parts = {std::string(kMachineRoot), "SOFTWARE", "Classes"}; break;
    }
    // The user's hive and the classes key exist on every Windows machine; make them on first use.
    auto found = walk(parts, 0, parts.size() > 1);
    if (!found) return std::unexpected(found.error());
    return OpenKey{found->key_id, reg::kKeyAllAccess, std::move(found->parts)};
  }
  const auto it = open_keys_by_handle_.find(key.handle());
  if (it == open_keys_by_handle_.end()) return std::unexpected(WinError{win::kInvalidHandle});
  return it->second;
}

WinResult<HostRegistry::OpenKey> HostRegistry::handle_state(const RegistryKey& key) {
  auto state = base_of(key);
  if (!state) return state;
  if (auto live = require_live(state->key_id); !live) return std::unexpected(live.error());
  return state;
}

// Takes a fault planted for this operation, if there is one. Three objects are tried: for the
// value Port of HKLM\SOFTWARE\Acme they are "hkey_local_machine\software\acme|port", the same path
// with "|*", and "*|port". none_set spares a second look at the fault folder to a caller that has
// just found it empty, and consulted tells a caller that the table was really asked.
WinResult<void> HostRegistry::check_fault(std::string_view operation, const std::vector<std::string>& parts,
                                          std::string_view detail, bool* consulted, bool none_set) {
  if (ignore_faults_ || none_set || faults_.folder_empty()) return {};
  if (consulted != nullptr) *consulted = true;
  const std::string path = registry_fault_name(join(parts));
  const std::string name = registry_fault_name(detail);
  const std::string objects[] = {path + "|" + name, path + "|*", "*|" + name};
  if (auto fault = faults_.take(kFaultFacility, operation, objects)) return std::unexpected(*fault);
  return {};
}

// Turns a parent and a relative path into a key, for opening, creating and deleting alike.
// Contradictory view flags and a malformed path are refused before the database is asked. For a
// path outside the user's classes, faults are met before the walk, so one can be planted on a key
// that does not exist.
WinResult<HostRegistry::Resolved> HostRegistry::resolve(const RegistryKey& parent, std::string_view sub_key,
                                                        std::uint32_t access, bool create,
                                                        std::string_view fault_operation) {
  if ((access & reg::kKeyWow64_32Key) != 0 && (access & reg::kKeyWow64_64Key) != 0)
    return std::unexpected(WinError{win::kInvalidParameter});
  auto sub = split_sub_key(sub_key);
  if (!sub) return std::unexpected(sub.error());
  // With no fault to take, whether an opened parent is live is learnt from the walk below it.
  const bool no_faults = faults_.folder_empty();
  // Leaving out the check of the parent saves a query when opening below an opened key. With
  // faults set it has to be made first, or a fault would be taken and reported for a parent that
  // is already deleted.
  const bool quick = !create && !parent.is_predefined() && no_faults;
  auto base = quick ? base_of(parent) : handle_state(parent);
  if (!base) return std::unexpected(base.error());

  // HKEY_CLASSES_ROOT: a key of the user's classes hides the machine's key of the same name.
  if (parent.is_predefined() && static_cast<PredefinedKey>(parent.handle()) == PredefinedKey::ClassesRoot &&
      !sub->empty()) {
    std::vector<std::string> user = {std::string(kUsersRoot), current_user_sid(root_), "Software", "Classes"};
    user.insert(user.end(), sub->begin(), sub->end());
    auto found = walk(user, access, false);
    if (found) {
      // The fault is looked up under the path of the user's key that was found, not under
      // HKEY_CLASSES_ROOT.
      if (auto f = check_fault(fault_operation, found->parts, ""); !f) return std::unexpected(f.error());
      return found;
    }
    // Only a plain miss goes on to the machine's classes. A user's key that refuses the access
    // asked for ends the call, as it still hides the machine's key.
    if (found.error().code != win::kFileNotFound) return found;
  }

  std::vector<std::string> full = base->parts;
  full.insert(full.end(), sub->begin(), sub->end());
  // The view is applied to the whole path, not to the sub-key alone: Acme below an opened
  // HKLM\SOFTWARE becomes HKLM\SOFTWARE\WOW6432Node\Acme. The 64-bit flag needs no step of its
  // own, since paths are stored as that view sees them.
  const bool redirected = (access & reg::kKeyWow64_32Key) != 0 && redirect_to_wow64(full);
  // A redirected walk starts at the hive and does not pass the opened parent, so it could not
  // notice that the parent was deleted.
  if (quick && redirected)
    if (auto live = require_live(base->key_id); !live) return std::unexpected(live.error());
  if (auto f = check_fault(fault_operation, full, "", nullptr, no_faults); !f) return std::unexpected(f.error());
  // An opened key names its own stored path: the walk starts there unless the 32-bit view moved
  // the path elsewhere.
  const bool from_base = !parent.is_predefined() && !redirected;
  return walk(full, access, create, from_base ? &*base : nullptr, !quick);
}

// The handle keeps the access asked for, and later calls on it check that rather than the key's
// mask: rights refused afterwards do not touch handles already open. Handle numbers count upwards
// and are not given out twice, so a closed handle does not come to name another key.
WinResult<RegistryKey> HostRegistry::open_key(const RegistryKey& parent, std::string_view sub_key,
                                              std::uint32_t access) {
  std::lock_guard lock(mutex_);
  auto found = resolve(parent, sub_key, access, false, "OpenKey");
  if (!found) return std::unexpected(found.error());
  const auto handle = next_handle_++;
  open_keys_by_handle_.emplace(handle, OpenKey{found->key_id, access, std::move(found->parts)});
  return make_key(handle);
}

WinResult<CreatedRegistryKey> HostRegistry::create_key(const RegistryKey& parent, std::string_view sub_key,
                                                       std::uint32_t access) {
  std::lock_guard lock(mutex_);
  // The right to create subkeys is asked of an opened parent even when the key turns out to exist
  // and is merely opened. An invalid parent is left for resolve to refuse.
  if (parent.valid() && !parent.is_predefined()) {
    auto state = handle_state(parent);
    if (!state) return std::unexpected(state.error());
    if ((state->access & reg::kKeyCreateSubKey) == 0) return std::unexpected(WinError{win::kAccessDenied});
  }
  // One transaction spans all missing levels of the path, and the handle is made only after the
  // commit, so no handle names a key whose creation was not committed.
  auto tx = sqlite::Transaction::begin(db_);
  if (!tx) return std::unexpected(unexpected_db(tx.error()));
  auto found = resolve(parent, sub_key, access, true, "CreateKey");
  if (!found) return std::unexpected(found.error());
  if (auto r = tx->commit(); !r) return std::unexpected(unexpected_db(r.error()));
  const auto handle = next_handle_++;
  const bool created = found->created;
  open_keys_by_handle_.emplace(handle, OpenKey{found->key_id, access, std::move(found->parts)});
  return CreatedRegistryKey{make_key(handle), created ? reg::kCreatedNewKey : reg::kOpenedExistingKey};
}

WinResult<RegistryValue> HostRegistry::query_value(const RegistryKey& key, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto state = base_of(key);
  if (!state) return std::unexpected(state.error());
  // With no fault to take and the right held, the value's own look-up tells whether the key was
  // deleted.
  const bool no_faults = faults_.folder_empty();
  // A handle without the query right takes the long way, so that a deleted key is reported as
  // deleted and not as access denied.
  const bool quick = (state->access & reg::kKeyQueryValue) != 0 && no_faults;
  if (!quick)
    if (auto live = require_live(state->key_id); !live) return std::unexpected(live.error());
  if ((state->access & reg::kKeyQueryValue) == 0) return std::unexpected(WinError{win::kAccessDenied});
  if (auto f = check_fault("QueryValue", state->parts, name, nullptr, no_faults); !f) return std::unexpected(f.error());
  // One row while the key exists, its value's columns null when it has no such value.
  auto st = db_.prepare(
      "SELECT v.type, v.data FROM keys k LEFT JOIN reg_values v ON v.key_id = k.id AND v.name_fold = ?2"
      " WHERE k.id = ?1");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  st->bind(1, state->key_id).bind(2, fold(name));
  auto row = st->step();
  if (!row) return std::unexpected(unexpected_db(row.error()));
  // No row means that the key itself is gone. A row with a null type means that the key lacks this
  // value, as a stored value's type cannot be null.
  if (!*row) return std::unexpected(WinError{win::kKeyDeleted});
  if (st->is_null(0)) return std::unexpected(WinError{win::kFileNotFound});
  const auto data = st->column_blob(1);
  return RegistryValue{static_cast<std::uint32_t>(st->column_int64(0)),
                       std::vector<std::uint8_t>(data.begin(), data.end())};
}

WinResult<void> HostRegistry::set_value(const RegistryKey& key, std::string_view name, const RegistryValue& value) {
  std::lock_guard lock(mutex_);
  // The limit counts UTF-16 units as Windows does, not the bytes of the UTF-8 name.
  if (utf16_length(name) > reg::kMaxValueNameUnits) return std::unexpected(WinError{win::kInvalidParameter});
  // The check that the key is live and the write share one transaction, so no other connection can
  // delete the key in between and leave a value without its key.
  auto tx = sqlite::Transaction::begin(db_);
  if (!tx) return std::unexpected(unexpected_db(tx.error()));
  auto state = handle_state(key);
  if (!state) return std::unexpected(state.error());
  if ((state->access & reg::kKeySetValue) == 0) return std::unexpected(WinError{win::kAccessDenied});
  if (auto f = check_fault("SetValue", state->parts, name); !f) return std::unexpected(f.error());
  // A new value gets the number after the highest in its key: 1, then 2, then 3. Setting an
  // existing one replaces only type and data, so it keeps its place in enum_value and the spelling
  // its name was first given.
  auto st = db_.prepare(
      "INSERT INTO reg_values(key_id, name, name_fold, type, data, seq) VALUES(?1, ?2, ?3, ?4, ?5,"
      " (SELECT COALESCE(MAX(seq), 0) + 1 FROM reg_values WHERE key_id = ?1))"
      " ON CONFLICT(key_id, name_fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  st->bind(1, state->key_id).bind(2, name).bind(3, fold(name)).bind(4, static_cast<std::int64_t>(value.type));
  st->bind_blob(5, value.bytes);
  if (auto r = st->run(); !r) return std::unexpected(unexpected_db(r.error()));
  if (auto t = touch(state->key_id); !t) return t;
  if (auto r = tx->commit(); !r) return std::unexpected(unexpected_db(r.error()));
  return {};
}

WinResult<void> HostRegistry::delete_value(const RegistryKey& key, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto tx = sqlite::Transaction::begin(db_);
  if (!tx) return std::unexpected(unexpected_db(tx.error()));
  auto state = handle_state(key);
  if (!state) return std::unexpected(state.error());
  if ((state->access & reg::kKeySetValue) == 0) return std::unexpected(WinError{win::kAccessDenied});
  if (auto f = check_fault("DeleteValue", state->parts, name); !f) return std::unexpected(f.error());
  auto st = db_.prepare("DELETE FROM reg_values WHERE key_id = ?1 AND name_fold = ?2");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  st->bind(1, state->key_id).bind(2, fold(name));
  if (auto r = st->run(); !r) return std::unexpected(unexpected_db(r.error()));
  // This has to be asked before touch, whose UPDATE would put its own count in place of the number
  // of values deleted.
  if (db_.changes() == 0) return std::unexpected(WinError{win::kFileNotFound});
  if (auto t = touch(state->key_id); !t) return t;
  if (auto r = tx->commit(); !r) return std::unexpected(unexpected_db(r.error()));
  return {};
}

WinResult<std::string> HostRegistry::enum_key(const RegistryKey& key, std::uint32_t index) {
  std::lock_guard lock(mutex_);
  auto state = base_of(key);
  if (!state) return std::unexpected(state.error());
  const bool no_faults = faults_.folder_empty();
  // Enumerating a key reads its names once rather than skipping `index` rows on every call. The
  // key was live when its names were read; while nothing has changed since, it still is.
  auto stamp = change_stamp();
  if (!stamp) return std::unexpected(stamp.error());
  // Each kept list carries the stamp under which it was read and is used only while the stamp is
  // the same. The stamp covers the whole database, so a change to any other key makes this list
  // stale too; that costs one more read but gives no wrong name.
  auto cached = subkey_names_.find(state->key_id);
  bool fresh = cached != subkey_names_.end() && cached->second.stamp == *stamp;
  if (!fresh)
    if (auto live = require_live(state->key_id); !live) return std::unexpected(live.error());
  if ((state->access & reg::kKeyEnumerateSubKeys) == 0) return std::unexpected(WinError{win::kAccessDenied});
  bool consulted = false;
  if (auto f = check_fault("EnumKey", state->parts, std::to_string(index), &consulted, no_faults); !f)
    return std::unexpected(f.error());
  // A call that met the fault table may have been held there: what changed meanwhile counts.
  if (consulted) {
    stamp = change_stamp();
    if (!stamp) return std::unexpected(stamp.error());
    // fresh stands first so that cached is not followed when the key has no kept list.
    fresh = fresh && cached->second.stamp == *stamp;
  }
  if (!fresh) {
    constexpr std::size_t kKeptKeys = 64;
    // When 64 lists are held, all of them are dropped instead of choosing one. This can invalidate
    // cached, which is set anew below before it is used again.
    if (subkey_names_.size() >= kKeptKeys) subkey_names_.clear();
    auto st = db_.prepare("SELECT name FROM keys WHERE parent_id = ?1 ORDER BY name_fold");
    if (!st) return std::unexpected(unexpected_db(st.error()));
    st->bind(1, state->key_id);
    // The stamp stored is the one taken before the read. If something changes while the names are
    // read, the next call sees a different stamp and reads them again.
    SubkeyNames read{*stamp, {}};
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(unexpected_db(row.error()));
      if (!*row) break;
      read.names.push_back(st->column_text(0));
    }
    cached = subkey_names_.insert_or_assign(state->key_id, std::move(read)).first;
  }
  // The index counts in the present list, so deleting while enumerating shifts it: with a, b and
  // c, deleting a after index 0 makes index 1 give c.
  if (index >= cached->second.names.size()) return std::unexpected(WinError{win::kNoMoreItems});
  return cached->second.names[index];
}

// Reads one named value of every direct subkey with a single query, in the order of enum_key. A
// result of nullopt is not an error but asks the caller to go the long way, call by call, where
// the proper error comes out.
std::optional<std::vector<SubkeyValue>> HostRegistry::read_subkey_values(const RegistryKey& key,
                                                                         std::string_view value_name,
                                                                         std::uint32_t access) {
  std::lock_guard lock(mutex_);
  // One statement answers only where the calls one by one could neither meet a fault, nor be sent
  // to another view, nor fail to enumerate: a predefined parent, a fault set, both views asked or
  // a key that is deleted or refuses enumeration are left to them.
  if (key.is_predefined() || !faults_.folder_empty()) return std::nullopt;
  const auto view_flags = reg::kKeyWow64_32Key | reg::kKeyWow64_64Key;
  if ((access & view_flags) == view_flags) return std::nullopt;
  auto state = base_of(key);
  if (!state || (state->access & reg::kKeyEnumerateSubKeys) == 0) return std::nullopt;
  if ((access & reg::kKeyWow64_32Key) != 0) {
    std::vector<std::string> child = state->parts;
    child.emplace_back("x");
    if (redirect_to_wow64(child)) return std::nullopt;
  }
  if (!require_live(state->key_id)) return std::nullopt;
  auto st = db_.prepare(
      "SELECT k.name, k.denied_access, v.type, v.data FROM keys k"
      " LEFT JOIN reg_values v ON v.key_id = k.id AND v.name_fold = ?2 WHERE k.parent_id = ?1 ORDER BY k.name_fold");
  if (!st) return std::nullopt;
  st->bind(1, state->key_id).bind(2, fold(value_name));
  std::vector<SubkeyValue> out;
  for (;;) {
    auto row = st->step();
    // A failure half-way drops the subkeys already collected, so the caller gets the full list or
    // none.
    if (!row) return std::nullopt;
    if (!*row) break;
    SubkeyValue& sub = out.emplace_back();
    sub.name = st->column_text(0);
    // Follows what the separate calls would answer: walk refuses a key whose mask meets the access
    // asked for, and query_value refuses a handle without the query right. A subkey that merely
    // lacks the value keeps what SubkeyValue starts out with.
    if ((static_cast<std::uint32_t>(st->column_int64(1)) & access & ~view_flags) != 0) {
      sub.open_error = WinError{win::kAccessDenied};
    } else if ((access & reg::kKeyQueryValue) == 0) {
      sub.value = std::unexpected(WinError{win::kAccessDenied});
    } else if (!st->is_null(2)) {
      const auto data = st->column_blob(3);
      sub.value = RegistryValue{static_cast<std::uint32_t>(st->column_int64(2)),
                                std::vector<std::uint8_t>(data.begin(), data.end())};
    }
  }
  return out;
}

// data_version moves when another connection commits but not for this connection's own writes,
// which total_changes counts instead. Only the two together show every change. The pair is meant
// for comparing as equal or not, its size says nothing.
WinResult<std::pair<std::int64_t, std::int64_t>> HostRegistry::change_stamp() {
  auto st = db_.prepare("PRAGMA data_version");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(unexpected_db(row.error()));
  return std::pair(st->column_int64(0), db_.total_changes());
}

WinResult<RegistryValueEntry> HostRegistry::enum_value(const RegistryKey& key, std::uint32_t index) {
  std::lock_guard lock(mutex_);
  auto state = handle_state(key);
  if (!state) return std::unexpected(state.error());
  if ((state->access & reg::kKeyQueryValue) == 0) return std::unexpected(WinError{win::kAccessDenied});
  if (auto f = check_fault("EnumValue", state->parts, std::to_string(index)); !f) return std::unexpected(f.error());
  // The place is counted with OFFSET and not matched with seq, which has gaps after a deletion:
  // when the second of three values is gone, index 1 gives the one with seq 3.
  auto st = db_.prepare("SELECT name, type, data FROM reg_values WHERE key_id = ?1 ORDER BY seq LIMIT 1 OFFSET ?2");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  st->bind(1, state->key_id).bind(2, static_cast<std::int64_t>(index));
  auto row = st->step();
  if (!row) return std::unexpected(unexpected_db(row.error()));
  if (!*row) return std::unexpected(WinError{win::kNoMoreItems});
  const auto data = st->column_blob(2);
  return RegistryValueEntry{st->column_text(0), RegistryValue{static_cast<std::uint32_t>(st->column_int64(1)),
                                                              std::vector<std::uint8_t>(data.begin(), data.end())}};
}

WinResult<RegistryKeyInfo> HostRegistry::query_info_key(const RegistryKey& key) {
  std::lock_guard lock(mutex_);
  auto state = handle_state(key);
  if (!state) return std::unexpected(state.error());
  if ((state->access & reg::kKeyQueryValue) == 0) return std::unexpected(WinError{win::kAccessDenied});
  if (auto f = check_fault("QueryInfoKey", state->parts, ""); !f) return std::unexpected(f.error());
  RegistryKeyInfo info;
  // The names are read one by one because their lengths are wanted in UTF-16 units, which SQLite
  // does not count.
  auto keys = db_.prepare("SELECT name FROM keys WHERE parent_id = ?1");
  if (!keys) return std::unexpected(unexpected_db(keys.error()));
  keys->bind(1, state->key_id);
  for (;;) {
    auto row = keys->step();
    if (!row) return std::unexpected(unexpected_db(row.error()));
    if (!*row) break;
    ++info.subkey_count;
    info.max_subkey_name_units = std::max(info.max_subkey_name_units, to_u32(utf16_length(keys->column_text(0))));
  }
  // The data is stored as a blob, so length() gives its bytes and the data itself need not be read
  // out.
  auto values = db_.prepare("SELECT name, length(data) FROM reg_values WHERE key_id = ?1");
  if (!values) return std::unexpected(unexpected_db(values.error()));
  values->bind(1, state->key_id);
  for (;;) {
    auto row = values->step();
    if (!row) return std::unexpected(unexpected_db(row.error()));
    if (!*row) break;
    ++info.value_count;
    info.max_value_name_units = std::max(info.max_value_name_units, to_u32(utf16_length(values->column_text(0))));
    info.max_value_data_bytes =
        std::max(info.max_value_data_bytes, static_cast<std::uint32_t>(values->column_int64(1)));
  }
  auto when = db_.prepare("SELECT last_write FROM keys WHERE id = ?1");
  if (!when) return std::unexpected(unexpected_db(when.error()));
  when->bind(1, state->key_id);
  if (auto row = when->step(); !row) return std::unexpected(unexpected_db(row.error()));
  info.last_write_filetime = static_cast<std::uint64_t>(when->column_int64(0));
  return info;
}

// Collects the key and all keys below it with a recursive query. The values go first: the query
// finds its way through the key rows, and once those were deleted the values below could no longer
// be reached. The caller supplies the transaction that holds both steps together.
WinResult<void> HostRegistry::delete_subtree(std::int64_t key_id, bool keep_root) {
  auto values = db_.prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent_id = sub.id)"
      " DELETE FROM reg_values WHERE key_id IN sub");
  if (!values) return std::unexpected(unexpected_db(values.error()));
  values->bind(1, key_id);
  if (auto r = values->run(); !r) return std::unexpected(unexpected_db(r.error()));
  // With keep_root the key's own row stays, but its values are already gone: the key is left
  // empty.
  auto keys = db_.prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent_id = sub.id)"
      " DELETE FROM keys WHERE id IN sub AND (?2 = 0 OR id <> ?1)");
  if (!keys) return std::unexpected(unexpected_db(keys.error()));
  keys->bind(1, key_id).bind(2, static_cast<std::int64_t>(keep_root ? 1 : 0));
  if (auto r = keys->run(); !r) return std::unexpected(unexpected_db(r.error()));
  return {};
}

namespace {
// Hive-level keys (HKLM\SOFTWARE, HKU\<SID>, ...) cannot be deleted, as on Windows.
bool is_protected(const std::vector<std::string>& parts) { return parts.size() <= 2; }
}  // namespace

WinResult<void> HostRegistry::delete_key(const RegistryKey& parent, std::string_view sub_key, std::uint32_t view) {
  std::lock_guard lock(mutex_);
  auto tx = sqlite::Transaction::begin(db_);
  if (!tx) return std::unexpected(unexpected_db(tx.error()));
  // Only the view flags are taken from the caller; the right asked for is kDelete whatever else is
  // set.
  const auto view_flags = view & (reg::kKeyWow64_32Key | reg::kKeyWow64_64Key);
  auto found = resolve(parent, sub_key, reg::kDelete | view_flags, false, "DeleteKey");
  if (!found) return std::unexpected(found.error());
  // The check uses the path after redirection: HKLM\SOFTWARE has two parts and is refused,
  // HKLM\SOFTWARE\Acme has three and passes.
  if (is_protected(found->parts)) return std::unexpected(WinError{win::kAccessDenied});
  // A key that still has subkeys is refused, as Windows does; delete_tree is the call that takes
  // them along.
  auto children = db_.prepare("SELECT 1 FROM keys WHERE parent_id = ?1 LIMIT 1");
  if (!children) return std::unexpected(unexpected_db(children.error()));
  children->bind(1, found->key_id);
  auto has = children->step();
  if (!has) return std::unexpected(unexpected_db(has.error()));
  if (*has) return std::unexpected(WinError{win::kAccessDenied});
  // The parent's id has to be read while the key's row still exists, as touch needs it after the
  // deletion.
  auto parent_of = db_.prepare("SELECT parent_id FROM keys WHERE id = ?1");
  if (!parent_of) return std::unexpected(unexpected_db(parent_of.error()));
  parent_of->bind(1, found->key_id);
  if (auto row = parent_of->step(); !row) return std::unexpected(unexpected_db(row.error()));
  const auto parent_id = parent_of->column_int64(0);
  if (auto d = delete_subtree(found->key_id, false); !d) return d;
  if (auto t = touch(parent_id); !t) return t;
  if (auto r = tx->commit(); !r) return std::unexpected(unexpected_db(r.error()));
  return {};
}

WinResult<void> HostRegistry::delete_tree(const RegistryKey& parent, std::string_view sub_key) {
  std::lock_guard lock(mutex_);
  auto tx = sqlite::Transaction::begin(db_);
  if (!tx) return std::unexpected(unexpected_db(tx.error()));
  auto found = resolve(parent, sub_key, reg::kDelete, false, "DeleteTree");
  if (!found) return std::unexpected(found.error());
  // An empty sub-key names the parent handle's own key, which is emptied but not removed.
  const bool keep_root = sub_key.empty();
  // Emptying is allowed one level higher than removing: HKLM\SOFTWARE may be emptied but not
  // removed, while a hive refuses both.
  if (!keep_root && is_protected(found->parts)) return std::unexpected(WinError{win::kAccessDenied});
  if (keep_root && found->parts.size() <= 1) return std::unexpected(WinError{win::kAccessDenied});
  // The time that moves is that of the key whose contents change: the key itself when it is only
  // emptied, its parent when it is removed.
  std::int64_t touched = found->key_id;
  if (!keep_root) {
    auto parent_of = db_.prepare("SELECT parent_id FROM keys WHERE id = ?1");
    if (!parent_of) return std::unexpected(unexpected_db(parent_of.error()));
    parent_of->bind(1, found->key_id);
    if (auto row = parent_of->step(); !row) return std::unexpected(unexpected_db(row.error()));
    touched = parent_of->column_int64(0);
  }
  if (auto d = delete_subtree(found->key_id, keep_root); !d) return d;
  if (auto t = touch(touched); !t) return t;
  if (auto r = tx->commit(); !r) return std::unexpected(unexpected_db(r.error()));
  return {};
}

// A predefined key is answered by its own name, without the lock or the database. A key opened
// below it gives its stored path instead, so one opened through HKEY_CURRENT_USER starts with
// HKEY_USERS.
WinResult<std::string> HostRegistry::key_path(const RegistryKey& key) {
  if (key.is_predefined()) {
    switch (static_cast<PredefinedKey>(key.handle())) {
      case PredefinedKey::ClassesRoot: return std::string("HKEY_CLASSES_ROOT");
      case PredefinedKey::CurrentUser: return std::string("HKEY_CURRENT_USER");
      case PredefinedKey::LocalMachine: return std::string(kMachineRoot);
      case PredefinedKey::Users: return std::string(kUsersRoot);
    }
  }
  std::lock_guard lock(mutex_);
  auto state = handle_state(key);
  if (!state) return std::unexpected(state.error());
  return join(state->parts);
}

WinResult<void> HostRegistry::inject_fault(const RegistryFault& fault) {
  // check_fault does not ask for "*|*", so a fault meant for everything is set with no object. In
  // other cases the object is put together just as check_fault does it.
  const std::string object = fault.key_path == "*" && fault.detail == "*"
                                 ? std::string()
                                 : registry_fault_name(fault.key_path) + "|" + registry_fault_name(fault.detail);
  // A negative remaining sets no count: -1 becomes nullopt, while 3 is passed on as 3.
  const std::optional<std::uint32_t> count =
      fault.remaining < 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(fault.remaining));
  if (!faults_.set(kFaultFacility, fault.operation, fault.error, count, object))
    return std::unexpected(WinError{win::kFilenameExcedRange});
  return {};
}

// Clears this store's faults only; those of other facilities stay.
WinResult<void> HostRegistry::clear_faults() {
  faults_.clear_all(kFaultFacility);
  return {};
}

// Sets the mask of refused rights of a key, creating the key if needed. The new mask replaces the
// old one, so 0 lifts a refusal. It is resolved with an access of 0, so a mask set earlier on the
// key cannot keep this call from changing it. Handles opened before keep their rights, and the
// key's last-write time is not moved by the new mask.
WinResult<void> HostRegistry::set_denied_access(PredefinedKey root, std::string_view sub_key, std::uint32_t denied) {
  std::lock_guard lock(mutex_);
  auto tx = sqlite::Transaction::begin(db_);
  if (!tx) return std::unexpected(unexpected_db(tx.error()));
  auto found = resolve(RegistryKey::predefined(root), sub_key, 0, true, "");
  if (!found) return std::unexpected(found.error());
  auto st = db_.prepare("UPDATE keys SET denied_access = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(unexpected_db(st.error()));
  st->bind(1, found->key_id).bind(2, static_cast<std::int64_t>(denied));
  if (auto r = st->run(); !r) return std::unexpected(unexpected_db(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(unexpected_db(r.error()));
  return {};
}

}  // namespace vexa::platform::host
