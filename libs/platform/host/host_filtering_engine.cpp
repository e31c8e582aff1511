/*
 * Keeps Windows Filtering Platform objects in a SQLite database under a root folder and works out
 * what stored filters decide for a flow. Each open engine handle has a session with its own
 * connection, so a transaction or an enumeration belongs to one handle. An engine call typically
 * finds its session, takes an injected fault if one is set, checks arguments and references, then
 * runs SQL. Free functions register callouts and read the whole state over separate connections.
 * The filters and sublayers read that way can be passed to evaluate_flow, which itself touches no
 * database.
 */
#include "libs/platform/host/host_filtering_engine.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/root_database.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"
#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kLogTarget = "vexa_platform::wfp";
constexpr std::string_view kDatabaseFile = "wfp.db";
constexpr std::uint32_t kTimeout = 0x80320012;  // FWP_E_TIMEOUT: another transaction holds the engine

// No foreign keys are declared, so the add and delete methods check references between the tables
// themselves. AUTOINCREMENT keeps SQLite from handing out the id of a deleted filter again, which
// the paging by id in enum_filters leans on. The last two tables hold what drivers have
// registered, or will register at a given time, as opposed to the callouts added to the engine.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sublayers(
  key TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL, flags INTEGER NOT NULL,
  weight INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS filters(
  id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
  description TEXT NOT NULL, flags INTEGER NOT NULL, layer INTEGER NOT NULL, sublayer TEXT NOT NULL,
  weight INTEGER NOT NULL, action INTEGER NOT NULL, callout TEXT NOT NULL, provider_context TEXT NOT NULL,
  conditions TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS filters_by_layer ON filters(layer, id);
CREATE TABLE IF NOT EXISTS callouts(
  key TEXT PRIMARY KEY, name TEXT NOT NULL, flags INTEGER NOT NULL, layer INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS provider_contexts(
  id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL UNIQUE, name TEXT NOT NULL, flags INTEGER NOT NULL,
  type INTEGER NOT NULL, data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS registered_callouts(key TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS scheduled_callouts(key TEXT PRIMARY KEY, at_ms INTEGER NOT NULL);
)sql";

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// A transient store error becomes the engine's timeout code and is not logged, since it is an
// expected result of two connections competing. Any other error is logged with its text here,
// because the caller only receives a general failure code.
WinError store_failure(const sqlite::Error& e) {
  if (e.kind == sqlite::ErrorKind::Transient) return WinError{kTimeout};
  log::warn(kLogTarget, "filtering engine store failed: {}", e.text);
  return WinError{win::kGenFailure};
}

// Each call makes a new connection. The schema runs every time and relies on IF NOT EXISTS, so
// whichever caller comes first creates the tables, be it an engine session or a callout
// registration.
WinResult<sqlite::Database> open_store(const std::filesystem::path& root) {
  auto db = open_root_database(root, kDatabaseFile);
  if (!db) {
    log::warn(kLogTarget, "filtering engine store failed to open: {}", db.error().text);
    return fail(win::kGenFailure);
  }
  if (auto made = db->exec(kSchema); !made) return std::unexpected(store_failure(made.error()));
  return std::move(*db);
}

// The one text form in which keys are written and looked up. SQL compares these strings exactly,
// so a second spelling of the same GUID would not be found.
std::string key_text(const Guid& g) { return guid_text(g); }

// Milliseconds since the Unix epoch, the unit of at_ms. Writing a schedule and testing whether it
// is due both go through this function, so the two numbers compare directly.
std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Builds a version 4 GUID from two 64-bit random numbers. The generator is shared by all threads,
// hence the lock around both draws.
Guid random_guid() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  Guid g;
  const std::uint64_t a = generator();
  const std::uint64_t b = generator();
  g.data1 = static_cast<std::uint32_t>(a >> 32);
  g.data2 = static_cast<std::uint16_t>(a >> 16);
  // The top four bits hold the version and the other twelve stay random: low bits 0xABCD give
  // 0x0BCD | 0x4000 = 0x4BCD.
  g.data3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b >> (8 * i));
  // The two top bits hold the RFC variant, binary 10: a random 0xFF becomes 0x3F | 0x80 = 0xBF.
  g.data4[0] = static_cast<std::uint8_t>((g.data4[0] & 0x3F) | 0x80);
  return g;
}

// Two lower-case digits per byte with no separator, so 0x0A 0xFF gives "0aff". parse_hex reads
// this form back.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Accepts digits of either case and gives nullopt for an odd length or any other character, never
// a partial result. Empty text is valid and gives an empty blob.
std::optional<ByteBlob> parse_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  ByteBlob out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "1f" the nibbles are 1 and 15, so the byte is 1 * 16 + 15 = 31.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The first octet is in the highest byte: 0xC0A80001 prints as 192.168.0.1. address_matches packs
// a flow's address in the same order.
std::string v4_text(std::uint32_t host_order) {
  return fmt::format("{}.{}.{}.{}", host_order >> 24, (host_order >> 16) & 0xFF, (host_order >> 8) & 0xFF,
                     host_order & 0xFF);
}

// The readable form for state dumps, with names and dotted addresses. It is never parsed back; the
// database uses encode_conditions instead.
json condition_json(const FilterCondition& c) {
  json j;
  j["field"] = condition_field_name(c.field);
  j["match"] = c.match == MatchType::Equal ? "equal" : "not_equal";
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::uint8_t>) {
          j["type"] = "uint8";
          j["value"] = v;
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
          j["type"] = "uint16";
          j["value"] = v;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          j["type"] = "uint64";
          j["value"] = v;
        } else if constexpr (std::is_same_v<T, V4AddrMask>) {
          j["type"] = "v4_addr_mask";
          j["address"] = v4_text(v.address);
          j["mask"] = v4_text(v.mask);
        } else if constexpr (std::is_same_v<T, V6AddrMask>) {
          j["type"] = "v6_addr_mask";
          j["address"] = ip_address_text(IpAddress{v.address});
          j["prefix_length"] = v.prefix_length;
        } else {
          // ByteBlob is the alternative left over here, so a new value type needs its own branch
          // above or it would be passed to hex_bytes.
          j["type"] = "byte_blob";
          j["value"] = hex_bytes(v);
        }
      },
      c.value);
  return j;
}

// The stored form of a condition list: compact, one array per condition.
std::string encode_conditions(std::span<const FilterCondition> conditions) {
  json list = json::array();
  for (const auto& c : conditions) {
    // Each entry starts with field, match and the index of the variant's alternative, then the
    // value: a uint16 port condition for 443 ends in 1, 443. These are bare numbers in stored
    // rows, so renumbering either enum or reordering the alternatives of ConditionValue changes
    // what existing rows mean.
    json e = json::array({static_cast<int>(c.field), static_cast<int>(c.match), c.value.index()});
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, V4AddrMask>) {
            e.push_back(v.address);
            e.push_back(v.mask);
          } else if constexpr (std::is_same_v<T, V6AddrMask>) {
            // The address goes in as hex text and the prefix length as a number after it, so an
            // IPv6 entry has five elements, like an IPv4 entry with address and mask.
            e.push_back(hex_bytes(v.address));
            e.push_back(v.prefix_length);
          } else if constexpr (std::is_same_v<T, ByteBlob>) {
            e.push_back(hex_bytes(v));
          } else {
            e.push_back(v);
          }
        },
        c.value);
    list.push_back(std::move(e));
  }
  return list.dump();
}

// The inverse of encode_conditions; the cases must follow the order of the variant's alternatives.
std::vector<FilterCondition> decode_conditions(std::string_view text) {
  std::vector<FilterCondition> out;
  // With exceptions turned off, malformed text gives a discarded value, which is not an array, so
  // the result is an empty list.
  const json list = json::parse(text, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    FilterCondition c;
    c.field = static_cast<ConditionField>(e.at(0).get<int>());
    c.match = static_cast<MatchType>(e.at(1).get<int>());
    switch (e.at(2).get<int>()) {
      case 0: c.value = e.at(3).get<std::uint8_t>(); break;
      case 1: c.value = e.at(3).get<std::uint16_t>(); break;
      case 2: c.value = e.at(3).get<std::uint64_t>(); break;
      case 3: c.value = V4AddrMask{e.at(3).get<std::uint32_t>(), e.at(4).get<std::uint32_t>()}; break;
      case 4: {
        V6AddrMask m;
        // Address text that is not hex falls back to sixteen zero bytes, and the copy below is
        // bounded by both lengths, so a short or long blob cannot run past either array.
        const auto bytes = parse_hex(e.at(3).get<std::string>()).value_or(ByteBlob(16));
        std::copy_n(bytes.begin(), std::min<std::size_t>(16, bytes.size()), m.address.begin());
        m.prefix_length = e.at(4).get<std::uint8_t>();
        c.value = m;
        break;
      }
      // Index 5 and anything above it is read as a byte blob.
      default: c.value = parse_hex(e.at(3).get<std::string>()).value_or(ByteBlob{}); break;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// A condition value must have the type its field takes, and an address the layer's family.
bool condition_fits(const FilterCondition& c, Layer layer) {
  // The layer decides the address family: an IPv4 mask on an IPv6 layer is refused, although the
  // field itself takes addresses.
  const bool v6 = is_ipv6_layer(layer);
  switch (c.field) {
    case ConditionField::AleAppId: return std::holds_alternative<ByteBlob>(c.value);
    case ConditionField::IpRemoteAddress:
    case ConditionField::IpLocalAddress:
      return v6 ? std::holds_alternative<V6AddrMask>(c.value) : std::holds_alternative<V4AddrMask>(c.value);
    case ConditionField::IpLocalInterface: return std::holds_alternative<std::uint64_t>(c.value);
    case ConditionField::IpRemotePort: return std::holds_alternative<std::uint16_t>(c.value);
    case ConditionField::IpProtocol: return std::holds_alternative<std::uint8_t>(c.value);
  }
  // Reached only by a field number outside the cases above, which therefore fits no value.
  return false;
}

// Reads columns by position, so the indexes must stay in step with kFilterColumns. A key column
// that does not parse becomes the default Guid instead of failing the whole read. Layer and action
// are cast from the stored numbers without a range check.
Filter filter_from_row(const sqlite::Statement& q) {
  Filter f;
  f.id = static_cast<std::uint64_t>(q.column_int64(0));
  f.key = parse_guid(q.column_text(1)).value_or(Guid{});
  f.display_name = q.column_text(2);
  f.description = q.column_text(3);
  f.flags = static_cast<std::uint32_t>(q.column_int64(4));
  f.layer = static_cast<Layer>(q.column_int64(5));
  f.sublayer = parse_guid(q.column_text(6)).value_or(Guid{});
  f.weight = static_cast<std::uint8_t>(q.column_int64(7));
  f.action = static_cast<FilterAction>(q.column_int64(8));
  f.callout = parse_guid(q.column_text(9)).value_or(Guid{});
  f.provider_context = parse_guid(q.column_text(10)).value_or(Guid{});
  f.conditions = decode_conditions(q.column_text(11));
  return f;
}

// Shared by enum_filters and read_wfp_state so that both select what filter_from_row expects. A
// column added here goes at the end, or the indexes there shift.
constexpr std::string_view kFilterColumns =
    "id, key, name, description, flags, layer, sublayer, weight, action, callout, provider_context, conditions";

// Where an enumeration stands: the template it was created with and the highest filter id read so
// far. No rows or open statement are held between pages.
struct FilterCursor {
  FilterEnumTemplate filter_template;
  std::uint64_t last_id = 0;
};

// The state behind one engine handle. SQLite transactions belong to a connection, which is why
// sessions do not share one. Cursor numbers start at 1 in each session, so an enumeration handle
// means something only together with the engine handle that made it.
struct Session {
  sqlite::Database db;
  // Mirrors the state of the connection and changes only after BEGIN, COMMIT or ROLLBACK has
  // succeeded. It lets a nested begin or a stray commit return the engine's own code instead of an
  // SQL error.
  bool in_transaction = false;
  std::map<EnumHandleValue, FilterCursor> cursors;
  EnumHandleValue next_cursor = 1;
};

// The mutex guards the handle map and the handle counter, not the work done inside a session.
// Outside a transaction SQLite commits each statement by itself, so a change made without
// begin_transaction is lasting at once.
class HostFilteringEngine final : public FilteringEngine {
 public:
  explicit HostFilteringEngine(std::filesystem::path root) : root_(std::move(root)), faults_(root_), drives_(root_) {}

  WinResult<EngineHandleValue> open(const EngineOpenOptions& options) override {
    if (auto fault = faults_.take("wfp", "open")) return std::unexpected(*fault);
    if (options.authn_service != fwp::kRpcAuthnWinNt) return fail(win::kInvalidParameter);
    // The database is opened before the lock is taken, so file access does not hold up calls on
    // other handles. A failed open uses up no handle number.
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    std::lock_guard lock(mutex_);
    const EngineHandleValue handle = next_handle_++;
    sessions_[handle] = std::make_unique<Session>(Session{std::move(*db)});
    return handle;
  }

  // Closing with a transaction still open discards its changes. After an injected fault the
  // session is still in the map and the handle stays usable.
  WinResult<void> close(EngineHandleValue engine) override {
    if (auto fault = faults_.take("wfp", "close")) return std::unexpected(*fault);
    std::unique_ptr<Session> session;
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(engine);
      if (it == sessions_.end()) return fail(win::kInvalidHandle);
      // The session is taken out of the map under the lock but rolled back and destroyed after it
      // is released. From here on the handle is unknown to other calls.
      session = std::move(it->second);
      sessions_.erase(it);
    }
    if (session->in_transaction) (void)session->db.exec("ROLLBACK");
    return {};
  }

  WinResult<void> begin_transaction(EngineHandleValue engine, std::uint32_t flags) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "begin")) return std::unexpected(*fault);
    if (flags != 0 && flags != 1) return fail(win::kInvalidParameter);  // 1: FWPM_TXN_READ_ONLY
    // Transactions do not nest within a session. A competing transaction in another session is
    // noticed by the database at BEGIN, not by this test.
    if ((*s)->in_transaction) return fail(fwp::kTxnInProgress);
    // IMMEDIATE takes SQLite's write lock now instead of at the first change, so a conflict with
    // another writer shows up here. Read-only transactions start the same way.
    if (auto r = (*s)->db.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(store_failure(r.error()));
    (*s)->in_transaction = true;
    return {};
  }

  WinResult<void> commit_transaction(EngineHandleValue engine) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    // Tested before the fault, so a session with nothing to commit gets kNoTxnInProgress even when
    // a commit fault is set.
    if (!(*s)->in_transaction) return fail(fwp::kNoTxnInProgress);
    if (auto fault = faults_.take("wfp", "commit")) return std::unexpected(*fault);
    // On failure in_transaction stays true, so the caller can commit again or abort.
    if (auto r = (*s)->db.exec("COMMIT"); !r) return std::unexpected(store_failure(r.error()));
    (*s)->in_transaction = false;
    return {};
  }

  WinResult<void> abort_transaction(EngineHandleValue engine) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (!(*s)->in_transaction) return fail(fwp::kNoTxnInProgress);
    if (auto fault = faults_.take("wfp", "abort")) return std::unexpected(*fault);
    // As with commit, a failed ROLLBACK leaves the session marked as in a transaction.
    if (auto r = (*s)->db.exec("ROLLBACK"); !r) return std::unexpected(store_failure(r.error()));
    (*s)->in_transaction = false;
    return {};
  }

  WinResult<void> add_sublayer(EngineHandleValue engine, const Sublayer& sublayer) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "add_sublayer", key_text(sublayer.key))) return std::unexpected(*fault);
    // A sublayer needs a name and a key of its own; unlike add_filter, no key is generated for a
    // nil one.
    if (sublayer.display_name.empty() || is_nil(sublayer.key)) return fail(win::kInvalidParameter);
    auto& db = (*s)->db;
    // Looking first gives a duplicate its own code. Left to the primary key, the insert would fail
    // and come back through store_failure as a store error.
    if (auto exists = row_exists(db, "SELECT 1 FROM sublayers WHERE key = ?", key_text(sublayer.key)); !exists)
      return std::unexpected(exists.error());
    else if (*exists)
      return fail(fwp::kAlreadyExists);
    auto q = db.prepare("INSERT INTO sublayers(key, name, description, flags, weight) VALUES(?, ?, ?, ?, ?)");
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, key_text(sublayer.key))
        .bind(2, sublayer.display_name)
        .bind(3, sublayer.description)
        .bind(4, static_cast<std::int64_t>(sublayer.flags))
        .bind(5, static_cast<std::int64_t>(sublayer.weight));
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
    return {};
  }

  WinResult<Sublayer> get_sublayer(EngineHandleValue engine, const Guid& key) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "get_sublayer", key_text(key))) return std::unexpected(*fault);
    auto q = (*s)->db.prepare("SELECT name, description, flags, weight FROM sublayers WHERE key = ?");
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, key_text(key));
    auto row = q->step();
    if (!row) return std::unexpected(store_failure(row.error()));
    // step gives an error, false for no row, or true; the columns may be read only after true.
    if (!*row) return fail(fwp::kSublayerNotFound);
    return Sublayer{key, q->column_text(0), q->column_text(1), static_cast<std::uint32_t>(q->column_int64(2)),
                    static_cast<std::uint16_t>(q->column_int64(3))};
  }

  WinResult<void> delete_sublayer(EngineHandleValue engine, const Guid& key) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "delete_sublayer", key_text(key))) return std::unexpected(*fault);
    auto& db = (*s)->db;
    auto exists = row_exists(db, "SELECT 1 FROM sublayers WHERE key = ?", key_text(key));
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail(fwp::kSublayerNotFound);
    // A sublayer still named by a filter cannot go, since add_filter promises that a filter's
    // sublayer exists. The filters have to be deleted first.
    auto used = row_exists(db, "SELECT 1 FROM filters WHERE sublayer = ? LIMIT 1", key_text(key));
    if (!used) return std::unexpected(used.error());
    if (*used) return fail(fwp::kInUse);
    // Inside a transaction the deletion takes effect for others at commit, and an abort brings the
    // row back.
    return run(db, "DELETE FROM sublayers WHERE key = ?", key_text(key));
  }

  // Checks run from the filter's own fields to the objects it refers to, and the first failure
  // decides the code: a filter with a wrong condition type and a missing sublayer reports
  // kTypeMismatch. Nothing is written until every check has passed. The result is the new row's
  // id, which delete_filter takes.
  WinResult<std::uint64_t> add_filter(EngineHandleValue engine, const Filter& filter) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "add_filter", key_text(filter.sublayer))) return std::unexpected(*fault);
    if (filter.display_name.empty()) return fail(win::kInvalidParameter);
    // layer_name serves as the test for a known layer, so a new layer must have a name there
    // before filters can use it.
    if (layer_name(filter.layer) == "unknown") return fail(fwp::kLayerNotFound);
    if (filter.action != FilterAction::Block && filter.action != FilterAction::Permit &&
        filter.action != FilterAction::CalloutUnknown)
      return fail(win::kInvalidParameter);
    for (const auto& c : filter.conditions)
      if (!condition_fits(c, filter.layer)) return fail(fwp::kTypeMismatch);
    auto& db = (*s)->db;
    auto sublayer = row_exists(db, "SELECT 1 FROM sublayers WHERE key = ?", key_text(filter.sublayer));
    if (!sublayer) return std::unexpected(sublayer.error());
    if (!*sublayer) return fail(fwp::kSublayerNotFound);
    // Only a callout action refers to a callout; for block and permit the callout field is neither
    // checked nor stored.
    if (filter.action == FilterAction::CalloutUnknown) {
      auto callout = row_exists(db, "SELECT 1 FROM callouts WHERE key = ?", key_text(filter.callout));
      if (!callout) return std::unexpected(callout.error());
      if (!*callout) return fail(fwp::kCalloutNotFound);
    }
    // The flag decides whether provider_context means anything. Without it the field is ignored,
    // even when it holds a key.
    if ((filter.flags & fwp::kFilterFlagHasProviderContext) != 0) {
      auto context = row_exists(db, "SELECT 1 FROM provider_contexts WHERE key = ?", key_text(filter.provider_context));
      if (!context) return std::unexpected(context.error());
      if (!*context) return fail(fwp::kProviderContextNotFound);
    }
    // A nil key asks for a generated one. The caller learns the id but not the key, which can be
    // read back through enumeration.
    const Guid key = is_nil(filter.key) ? random_guid() : filter.key;
    auto dup = row_exists(db, "SELECT 1 FROM filters WHERE key = ?", key_text(key));
    if (!dup) return std::unexpected(dup.error());
    if (*dup) return fail(fwp::kAlreadyExists);
    auto q = db.prepare(
        "INSERT INTO filters(key, name, description, flags, layer, sublayer, weight, action, callout, "
        "provider_context, conditions) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!q) return std::unexpected(store_failure(q.error()));
    // Callout and provider context are written only when the action or the flag uses them. The
    // in-use checks in delete_callout and delete_provider_context search these columns, so a
    // leftover key in a permit filter does not block a deletion.
    q->bind(1, key_text(key))
        .bind(2, filter.display_name)
        .bind(3, filter.description)
        .bind(4, static_cast<std::int64_t>(filter.flags))
        .bind(5, static_cast<std::int64_t>(filter.layer))
        .bind(6, key_text(filter.sublayer))
        .bind(7, static_cast<std::int64_t>(filter.weight))
        .bind(8, static_cast<std::int64_t>(filter.action))
        .bind(9, filter.action == FilterAction::CalloutUnknown ? key_text(filter.callout) : std::string())
        .bind(10, (filter.flags & fwp::kFilterFlagHasProviderContext) != 0 ? key_text(filter.provider_context)
                                                                           : std::string())
        .bind(11, encode_conditions(filter.conditions));
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
    // Must come straight after the insert on this same connection, as another insert would replace
    // the value.
    return last_insert_id(db);
  }

  WinResult<void> delete_filter(EngineHandleValue engine, std::uint64_t id) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "delete_filter", std::to_string(id))) return std::unexpected(*fault);
    auto& db = (*s)->db;
    auto q = db.prepare("DELETE FROM filters WHERE id = ?");
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, static_cast<std::int64_t>(id));
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
    // The deletion itself tells whether the id existed, so no separate lookup is needed; zero
    // changed rows means there was no such filter.
    if (db.changes() == 0) return fail(fwp::kFilterNotFound);
    return {};
  }

  // Only records the template; no filter is read yet. Starting after id 0 includes every filter,
  // as SQLite's automatic ids start at 1.
  WinResult<EnumHandleValue> create_filter_enum(EngineHandleValue engine, const FilterEnumTemplate& t) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (layer_name(t.layer) == "unknown") return fail(fwp::kLayerNotFound);
    const EnumHandleValue handle = (*s)->next_cursor++;
    (*s)->cursors[handle] = FilterCursor{t, 0};
    return handle;
  }

  // Each page is a fresh query for ids above the last one read. With ids 3, 5 and 9 and two
  // requested, the first call reads 3 and 5, the next reads 9, and the one after that nothing.
  // Deleting an already listed filter therefore shifts nothing, and a filter added meanwhile has a
  // higher id and still turns up.
  WinResult<std::vector<Filter>> enum_filters(EngineHandleValue engine, EnumHandleValue handle,
                                              std::uint32_t requested) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    auto it = (*s)->cursors.find(handle);
    if (it == (*s)->cursors.end()) return fail(win::kInvalidHandle);
    if (auto fault = faults_.take("wfp", "enum")) return std::unexpected(*fault);
    auto q = (*s)->db.prepare(
        fmt::format("SELECT {} FROM filters WHERE layer = ? AND id > ? ORDER BY id LIMIT ?", kFilterColumns));
    if (!q) return std::unexpected(store_failure(q.error()));
    // The count is widened from an unsigned 32-bit value, so it stays non-negative; SQLite would
    // take a negative LIMIT as no limit.
    q->bind(1, static_cast<std::int64_t>(it->second.filter_template.layer))
        .bind(2, static_cast<std::int64_t>(it->second.last_id))
        .bind(3, static_cast<std::int64_t>(requested));
    std::vector<Filter> page;
    while (true) {
      auto row = q->step();
      if (!row) return std::unexpected(store_failure(row.error()));
      if (!*row) break;
      Filter f = filter_from_row(*q);
      // Moved on before the mask is tested, so a row the mask turns down is not read again by the
      // next page.
      it->second.last_id = f.id;
      // The action's bits are tested against the mask; the second test makes a full mask accept an
      // action with no bits set too.
      if ((static_cast<std::uint32_t>(f.action) & it->second.filter_template.action_mask) != 0 ||
          it->second.filter_template.action_mask == 0xFFFFFFFF)
        page.push_back(std::move(f));
    }
    return page;
  }

  WinResult<void> destroy_filter_enum(EngineHandleValue engine, EnumHandleValue handle) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    // Looks only in this session, so a handle created under another engine handle is not found
    // unless the same number exists here.
    if ((*s)->cursors.erase(handle) == 0) return fail(win::kInvalidHandle);
    return {};
  }

  // Adds a callout only if a driver has registered its key, either through register_callout_key or
  // through a schedule whose time has come. A duplicate is reported before the registration is
  // looked at.
  WinResult<void> add_callout(EngineHandleValue engine, const Callout& callout) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "add_callout", key_text(callout.key))) return std::unexpected(*fault);
    auto& db = (*s)->db;
    auto exists = row_exists(db, "SELECT 1 FROM callouts WHERE key = ?", key_text(callout.key));
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return fail(fwp::kAlreadyExists);
    auto registered = row_exists(db, "SELECT 1 FROM registered_callouts WHERE key = ?", key_text(callout.key));
    if (!registered) return std::unexpected(registered.error());
    // The time is compared at each call and no timer runs: with at_ms 5000, a call at 4999 gives
    // kCalloutNotFound and one at 5000 goes on. The schedule row stays, so the key counts as
    // registered from then on.
    if (!*registered) {
      // A driver that registers its callouts some time after its start.
      auto q = db.prepare("SELECT 1 FROM scheduled_callouts WHERE key = ? AND at_ms <= ?");
      if (!q) return std::unexpected(store_failure(q.error()));
      q->bind(1, key_text(callout.key)).bind(2, unix_ms(std::chrono::system_clock::now()));
      auto due = q->step();
      if (!due) return std::unexpected(store_failure(due.error()));
      if (!*due) return fail(fwp::kCalloutNotFound);
    }
    auto q = db.prepare("INSERT INTO callouts(key, name, flags, layer) VALUES(?, ?, ?, ?)");
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, key_text(callout.key))
        .bind(2, callout.display_name)
        .bind(3, static_cast<std::int64_t>(callout.flags))
        .bind(4, static_cast<std::int64_t>(callout.applicable_layer));
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
    return {};
  }

  WinResult<void> delete_callout(EngineHandleValue engine, const Guid& key) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "delete_callout", key_text(key))) return std::unexpected(*fault);
    auto& db = (*s)->db;
    auto exists = row_exists(db, "SELECT 1 FROM callouts WHERE key = ?", key_text(key));
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail(fwp::kCalloutNotFound);
    // Finds only filters whose action is the callout, since add_filter stores the key for no
    // others.
    auto used = row_exists(db, "SELECT 1 FROM filters WHERE callout = ? LIMIT 1", key_text(key));
    if (!used) return std::unexpected(used.error());
    if (*used) return fail(fwp::kInUse);
    return run(db, "DELETE FROM callouts WHERE key = ?", key_text(key));
  }

  // The data is stored as an opaque blob and is not interpreted. The returned id comes from this
  // table's own sequence, so it may equal a filter's id.
  WinResult<std::uint64_t> add_provider_context(EngineHandleValue engine, const ProviderContext& context) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "add_provider_context", key_text(context.key))) return std::unexpected(*fault);
    auto& db = (*s)->db;
    auto exists = row_exists(db, "SELECT 1 FROM provider_contexts WHERE key = ?", key_text(context.key));
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return fail(fwp::kAlreadyExists);
    auto q = db.prepare("INSERT INTO provider_contexts(key, name, flags, type, data) VALUES(?, ?, ?, ?, ?)");
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, key_text(context.key))
        .bind(2, context.display_name)
        .bind(3, static_cast<std::int64_t>(context.flags))
        .bind(4, static_cast<std::int64_t>(context.type))
        .bind_blob(5, context.data);
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
    return last_insert_id(db);
  }

  WinResult<void> delete_provider_context(EngineHandleValue engine, const Guid& key) override {
    auto s = session(engine);
    if (!s) return std::unexpected(s.error());
    if (auto fault = faults_.take("wfp", "delete_provider_context", key_text(key))) return std::unexpected(*fault);
    auto& db = (*s)->db;
    auto exists = row_exists(db, "SELECT 1 FROM provider_contexts WHERE key = ?", key_text(key));
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail(fwp::kProviderContextNotFound);
    // Matches only filters that carried the provider-context flag when they were added. The id
    // plays no part here, as filters refer to contexts by key.
    auto used = row_exists(db, "SELECT 1 FROM filters WHERE provider_context = ? LIMIT 1", key_text(key));
    if (!used) return std::unexpected(used.error());
    if (*used) return fail(fwp::kInUse);
    return run(db, "DELETE FROM provider_contexts WHERE key = ?", key_text(key));
  }

  // Needs no engine handle and no database. The file must exist on this machine, but the id is
  // made from the Windows path as given, not from the host path it maps to.
  WinResult<ByteBlob> app_id_from_file_name(std::string_view path) override {
    if (auto fault = faults_.take("wfp", "app_id")) return std::unexpected(*fault);
    auto location = drives_.to_host(WinPath(path));
    if (!location) return std::unexpected(location.error());
    std::error_code ec;
    // The error_code overloads report a missing or unreadable path as false instead of throwing. A
    // missing file in an existing folder gives kFileNotFound; if the folder is missing as well,
    // the result is kPathNotFound.
    if (!std::filesystem::is_regular_file(location->path, ec))
      return fail(std::filesystem::is_directory(location->path.parent_path(), ec) ? win::kFileNotFound
                                                                                  : win::kPathNotFound);
    return host_app_id(path);
  }

 private:
  // Turns a handle into its session, or kInvalidHandle once it is closed. The map keeps ownership
  // and the lock ends with this call, so the pointer is valid only until close is called for the
  // same handle.
  WinResult<Session*> session(EngineHandleValue engine) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(engine);
    if (it == sessions_.end()) return fail(win::kInvalidHandle);
    return it->second.get();
  }

  // The query must have exactly one parameter, the key, and only the presence of a row counts. A
  // store error stays apart from false, so callers test the result before its value.
  static WinResult<bool> row_exists(sqlite::Database& db, std::string_view sql, const std::string& key) {
    auto q = db.prepare(sql);
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, key);
    auto row = q->step();
    if (!row) return std::unexpected(store_failure(row.error()));
    return *row;
  }

  // For statements with the key as sole parameter. It does not report whether a row was touched;
  // the delete methods using it have checked existence beforehand.
  static WinResult<void> run(sqlite::Database& db, std::string_view sql, const std::string& key) {
    auto q = db.prepare(sql);
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, key);
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
    return {};
  }

  // SQLite keeps this value per connection, so inserts made through other sessions cannot disturb
  // it.
  static WinResult<std::uint64_t> last_insert_id(sqlite::Database& db) {
    auto q = db.prepare("SELECT last_insert_rowid()");
    if (!q) return std::unexpected(store_failure(q.error()));
    auto row = q->step();
    if (!row || !*row) return fail(win::kGenFailure);
    return static_cast<std::uint64_t>(q->column_int64(0));
  }

  // Declared before the fault and drive tables because the constructor builds both from root_, and
  // members are initialised in the order of declaration.
  std::filesystem::path root_;
  FaultTable faults_;
  DriveTable drives_;
  std::mutex mutex_;
  std::map<EngineHandleValue, std::unique_ptr<Session>> sessions_;  // handle -> its connection
  EngineHandleValue next_handle_ = 1;
};

// An address of the other family never matches, and neither does a value that is not an address at
// all.
bool address_matches(const ConditionValue& value, const IpAddress& address) {
  if (const auto* m = std::get_if<V4AddrMask>(&value)) {
    const auto* a = std::get_if<Ipv4Address>(&address);
    if (a == nullptr) return false;
    const std::uint32_t v =
        (std::uint32_t{(*a)[0]} << 24) | (std::uint32_t{(*a)[1]} << 16) | (std::uint32_t{(*a)[2]} << 8) | (*a)[3];
    return (v & m->mask) == (m->address & m->mask);
  }
  if (const auto* m = std::get_if<V6AddrMask>(&value)) {
    const auto* a = std::get_if<Ipv6Address>(&address);
    if (a == nullptr) return false;
    // Capped at the 128 bits an address has, so a larger stored prefix cannot index past its
    // sixteen bytes. Prefix 0 skips the loop and matches every IPv6 address.
    const unsigned bits = std::min<unsigned>(m->prefix_length, 128);
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned byte = i / 8;
      // Bits count from the top of each byte: i = 9 is byte 1 with mask 0x80 >> 1 = 0x40.
      const auto bit = static_cast<std::uint8_t>(0x80u >> (i % 8));
      if (((*a)[byte] & bit) != (m->address[byte] & bit)) return false;
    }
    return true;
  }
  return false;
}

// Works out equality first and applies the match type at the end. A value the flow does not have,
// such as no app id, counts as unequal, so an Equal condition on it fails and a not-equal one
// holds.
bool condition_matches(const FilterCondition& c, const Flow& flow) {
  bool equal = false;
  switch (c.field) {
    case ConditionField::AleAppId: {
      const auto* blob = std::get_if<ByteBlob>(&c.value);
      // Compared byte for byte, so the flow's app id must have the form host_app_id builds,
      // including lower case and the closing NUL.
      equal = blob != nullptr && flow.app_id && *flow.app_id == *blob;
      break;
    }
    case ConditionField::IpRemoteAddress: equal = address_matches(c.value, flow.remote_address); break;
    case ConditionField::IpLocalAddress:
      equal = flow.local_address && address_matches(c.value, *flow.local_address);
      break;
    case ConditionField::IpLocalInterface: {
      const auto* luid = std::get_if<std::uint64_t>(&c.value);
      equal = luid != nullptr && flow.local_interface && *flow.local_interface == *luid;
      break;
    }
    case ConditionField::IpRemotePort: {
      const auto* port = std::get_if<std::uint16_t>(&c.value);
      equal = port != nullptr && *port == flow.remote_port;
      break;
    }
    case ConditionField::IpProtocol: {
      const auto* protocol = std::get_if<std::uint8_t>(&c.value);
      equal = protocol != nullptr && *protocol == flow.protocol;
      break;
    }
  }
  return c.match == MatchType::Equal ? equal : !equal;
}

FlowVerdict verdict_of(FilterAction action) {
  switch (action) {
    case FilterAction::Block: return FlowVerdict::Block;
    case FilterAction::Permit: return FlowVerdict::Permit;
    case FilterAction::CalloutUnknown: return FlowVerdict::Callout;
  }
  // A stored action outside the enum, which the cast in filter_from_row lets through, counts as
  // Block.
  return FlowVerdict::Block;
}

}  // namespace

std::shared_ptr<FilteringEngine> make_host_filtering_engine(const std::filesystem::path& root) {
  return std::make_shared<HostFilteringEngine>(root);
}

// Marks a key as registered by a driver, which add_callout requires. It does not add the callout
// to the engine. Registering a key twice succeeds and changes nothing.
WinResult<void> register_callout_key(const std::filesystem::path& root, const Guid& key) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare("INSERT OR IGNORE INTO registered_callouts(key) VALUES(?)");
  if (!q) return std::unexpected(store_failure(q.error()));
  q->bind(1, key_text(key));
  if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
  return {};
}

// Stores the moment from which add_callout accepts the key. A second call for the same key
// replaces the earlier time, and a time already past takes effect at once.
WinResult<void> schedule_callout_registration(const std::filesystem::path& root, const Guid& key,
                                              std::chrono::system_clock::time_point at) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare("INSERT OR REPLACE INTO scheduled_callouts(key, at_ms) VALUES(?, ?)");
  if (!q) return std::unexpected(store_failure(q.error()));
  q->bind(1, key_text(key)).bind(2, unix_ms(at));
  if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
  return {};
}

// Both tables are cleared, because a due schedule row alone would still let add_callout accept the
// key. Callouts already added to the engine stay, and an unknown key is no error.
WinResult<void> unregister_callout_key(const std::filesystem::path& root, const Guid& key) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  for (std::string_view sql :
       {"DELETE FROM registered_callouts WHERE key = ?", "DELETE FROM scheduled_callouts WHERE key = ?"}) {
    auto q = db->prepare(sql);
    if (!q) return std::unexpected(store_failure(q.error()));
    q->bind(1, key_text(key));
    if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
  }
  return {};
}

ByteBlob host_app_id(std::string_view path) {
  std::string text(path);
  // Done before the prefix test, so that the forward-slash spelling of the long-path prefix is
  // recognised and removed as well.
  std::ranges::replace(text, '/', '\\');
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  text = ascii_lower(text);
  // The drive letter gives the volume number, a = 1, so c gives 3. Lower-casing has to come first,
  // as only a to z is tested here. A path without a drive letter keeps its text.
  if (text.size() >= 2 && text[1] == ':' && text[0] >= 'a' && text[0] <= 'z')
    text = fmt::format("\\device\\harddiskvolume{}{}", text[0] - 'a' + 1, text.substr(2));
  ByteBlob out = utf8_to_utf16le(text);
  // Two zero bytes make one UTF-16 NUL, which belongs to the blob and takes part in comparisons.
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Reads all four tables through a connection of its own, so changes in a session's open
// transaction do not show until it commits. Any failed step drops the whole result instead of
// returning part of it.
WinResult<WfpState> read_wfp_state(const std::filesystem::path& root) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  WfpState state;
  {
    // Heaviest sublayer first, with the key settling equal weights so that repeated dumps have the
    // same order.
    auto q = db->prepare("SELECT key, name, description, flags, weight FROM sublayers ORDER BY weight DESC, key");
    if (!q) return std::unexpected(store_failure(q.error()));
    while (true) {
      auto row = q->step();
      if (!row) return std::unexpected(store_failure(row.error()));
      if (!*row) break;
      state.sublayers.push_back(Sublayer{parse_guid(q->column_text(0)).value_or(Guid{}), q->column_text(1),
                                         q->column_text(2), static_cast<std::uint32_t>(q->column_int64(3)),
                                         static_cast<std::uint16_t>(q->column_int64(4))});
    }
  }
  {
    // Id order is order of creation, and evaluate_flow depends on it: among equally heavy filters
    // it keeps the one that comes first in the list.
    auto q = db->prepare(fmt::format("SELECT {} FROM filters ORDER BY id", kFilterColumns));
    if (!q) return std::unexpected(store_failure(q.error()));
    while (true) {
      auto row = q->step();
      if (!row) return std::unexpected(store_failure(row.error()));
      if (!*row) break;
      state.filters.push_back(filter_from_row(*q));
    }
  }
  {
    auto q = db->prepare("SELECT key, name, flags, layer FROM callouts ORDER BY key");
    if (!q) return std::unexpected(store_failure(q.error()));
    while (true) {
      auto row = q->step();
      if (!row) return std::unexpected(store_failure(row.error()));
      if (!*row) break;
      state.callouts.push_back(Callout{parse_guid(q->column_text(0)).value_or(Guid{}), q->column_text(1),
                                       static_cast<std::uint32_t>(q->column_int64(2)),
                                       static_cast<Layer>(q->column_int64(3))});
    }
  }
  {
    auto q = db->prepare("SELECT key, name, flags, type, data, id FROM provider_contexts ORDER BY id");
    if (!q) return std::unexpected(store_failure(q.error()));
    while (true) {
      auto row = q->step();
      if (!row) return std::unexpected(store_failure(row.error()));
      if (!*row) break;
      // The blob arrives as a string that may contain zero bytes, so it is copied by its full
      // range and not as C text.
      const std::string data = q->column_blob(4);
      state.provider_contexts.push_back(ProviderContext{
          parse_guid(q->column_text(0)).value_or(Guid{}), q->column_text(1),
          static_cast<std::uint32_t>(q->column_int64(2)), static_cast<std::uint32_t>(q->column_int64(3)),
          ByteBlob(data.begin(), data.end()), static_cast<std::uint64_t>(q->column_int64(5))});
    }
  }
  return state;
}

json filter_json(const Filter& f) {
  json j;
  j["id"] = f.id;
  j["key"] = guid_text(f.key);
  j["name"] = f.display_name;
  j["layer"] = layer_name(f.layer);
  j["sublayer"] = guid_text(f.sublayer);
  j["weight"] = f.weight;
  j["action"] = f.action == FilterAction::Block    ? "block"
                : f.action == FilterAction::Permit ? "permit"
                                                   : "callout_unknown";
  j["flags"] = f.flags;
  // Callout and provider context appear only when the filter uses them, under the same tests
  // add_filter applies when storing them.
  if (f.action == FilterAction::CalloutUnknown) j["callout"] = guid_text(f.callout);
  if ((f.flags & fwp::kFilterFlagHasProviderContext) != 0) j["provider_context"] = guid_text(f.provider_context);
  j["conditions"] = json::array();
  for (const auto& c : f.conditions) j["conditions"].push_back(condition_json(c));
  return j;
}

// Each list is set to an array before it is filled, so an empty table shows as [] and the four
// members are present in every dump.
json wfp_state_json(const WfpState& state) {
  json out;
  out["sublayers"] = json::array();
  for (const auto& s : state.sublayers)
    out["sublayers"].push_back(
        json{{"key", guid_text(s.key)}, {"name", s.display_name}, {"weight", s.weight}, {"flags", s.flags}});
  out["filters"] = json::array();
  for (const auto& f : state.filters) out["filters"].push_back(filter_json(f));
  out["callouts"] = json::array();
  for (const auto& c : state.callouts)
    out["callouts"].push_back(json{{"key", guid_text(c.key)},
                                   {"name", c.display_name},
                                   {"layer", layer_name(c.applicable_layer)},
                                   {"flags", c.flags}});
  out["provider_contexts"] = json::array();
  for (const auto& p : state.provider_contexts)
    out["provider_contexts"].push_back(json{{"key", guid_text(p.key)},
                                            {"id", p.id},
                                            {"name", p.display_name},
                                            {"type", p.type},
                                            {"data", hex_bytes(p.data)}});
  return out;
}

std::string_view flow_verdict_name(FlowVerdict verdict) {
  switch (verdict) {
    case FlowVerdict::Permit: return "permit";
    case FlowVerdict::Block: return "block";
    case FlowVerdict::Callout: return "callout";
  }
  return "permit";
}

// Takes the fields one at a time at their first occurrence. With port 80, port 443 and protocol 6,
// a flow to port 443 over protocol 6 passes: the port group matches on its second condition and
// the protocol group on its only one. A filter without conditions matches every flow on its layer.
bool filter_matches(const Filter& filter, const Flow& flow) {
  if (filter.layer != flow.layer) return false;
  // Conditions on one field are OR-ed, different fields AND-ed.
  const auto& cs = filter.conditions;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    bool seen_before = false;
    for (std::size_t j = 0; j < i; ++j)
      if (cs[j].field == cs[i].field) seen_before = true;
    // The whole group was judged when its first member came up, so later members are skipped.
    if (seen_before) continue;
    bool any = false;
    for (std::size_t j = i; j < cs.size() && !any; ++j)
      if (cs[j].field == cs[i].field && condition_matches(cs[j], flow)) any = true;
    if (!any) return false;
  }
  return true;
}

// Decides in two stages: one filter wins in each sublayer, then the sublayers' verdicts are
// combined. The result points into the caller's filters, which must outlive it. If no filter
// matches, the sublayer list is empty and the verdict keeps its default.
FlowDecision evaluate_flow(std::span<const Filter> filters, std::span<const Sublayer> sublayers, const Flow& flow) {
  // sublayer key -> its heaviest matching filter (the earliest on equal weights)
  std::map<Guid, const Filter*> deciding;
  for (const Filter& f : filters) {
    if (!filter_matches(f, flow)) continue;
    auto [it, inserted] = deciding.try_emplace(f.sublayer, &f);
    // Strictly greater, so an equal weight does not displace the earlier filter: weights 5, 9, 9
    // leave the second one deciding.
    if (!inserted && f.weight > it->second->weight) it->second = &f;
  }
  FlowDecision out;
  for (const auto& [key, filter] : deciding) out.sublayers.push_back({key, verdict_of(filter->action), filter});
  // A sublayer missing from the list gets -1, below any real weight, so it sorts last.
  auto weight_of = [&](const Guid& key) -> int {
    for (const auto& s : sublayers)
      if (s.key == key) return s.weight;
    return -1;
  };
  // Sublayers of equal weight keep the key order they had in the map, so the outcome does not vary
  // between runs.
  std::ranges::stable_sort(out.sublayers,
                           [&](const auto& a, const auto& b) { return weight_of(a.sublayer) > weight_of(b.sublayer); });
  // Block from any sublayer beats a callout, and a callout beats a permit, whatever the sublayer
  // weights: a heavy sublayer that permits and a light one that blocks give Block. Weight only
  // chooses which filter is reported when several sublayers share the winning verdict.
  for (FlowVerdict wanted : {FlowVerdict::Block, FlowVerdict::Callout, FlowVerdict::Permit}) {
    for (const auto& s : out.sublayers) {
      if (s.verdict == wanted) {
        out.verdict = wanted;
        out.filter = s.filter;
        return out;
      }
    }
  }
  return out;
}

}  // namespace vexa::platform::host
