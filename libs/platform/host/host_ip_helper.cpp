/*
 * Keeps a simulated network stack (interfaces, addresses, routes, gateways, DNS servers) in an
 * SQLite file under the root directory and answers IP Helper calls from it. Each operation opens
 * its own connection, so threads and processes meet in the file and not in shared memory. Most
 * changes are followed by a record in the network change feed, which wakes the listeners that
 * HostIpHelper registered. The sim_ functions edit the same tables directly, and
 * seed_network_stack fills an empty store from the real machine. Interfaces must be added before
 * anything that refers to them.
 */
#include "libs/platform/host/host_ip_helper.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/network_change_feed.h"
#include "libs/platform/host/root_database.h"
#include "libs/runtime/log.h"
#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kLogTarget = "vexa_platform::ip_helper";
constexpr std::string_view kDatabaseFile = "network.db";

// Run at every open, so each statement has to be harmless when its table exists. LUIDs tie the
// tables together without foreign keys, which is why the functions below check that an interface
// exists before they insert. The ord columns keep insertion order, which callers see in lists and
// which settles ties between routes. Addresses are stored as text and compared as text, so they
// must be written and searched in the form ip_address_text gives.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS interfaces(
  luid INTEGER PRIMARY KEY, if_index INTEGER NOT NULL UNIQUE, guid TEXT NOT NULL, alias TEXT NOT NULL,
  connected INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS interface_rows(
  luid INTEGER NOT NULL, family INTEGER NOT NULL, use_automatic_metric INTEGER NOT NULL, metric INTEGER NOT NULL,
  mtu INTEGER NOT NULL, site_prefix_length INTEGER NOT NULL, disable_default_routes INTEGER NOT NULL,
  PRIMARY KEY(luid, family));
CREATE TABLE IF NOT EXISTS addresses(
  luid INTEGER NOT NULL, address TEXT NOT NULL, prefix INTEGER NOT NULL, origin INTEGER NOT NULL,
  ord INTEGER NOT NULL, PRIMARY KEY(luid, address));
CREATE TABLE IF NOT EXISTS interface_details(
  luid INTEGER PRIMARY KEY, if_type INTEGER NOT NULL, dns_suffix TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS gateways(luid INTEGER NOT NULL, address TEXT NOT NULL, ord INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dns_servers(luid INTEGER NOT NULL, address TEXT NOT NULL, ord INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS routes(
  luid INTEGER NOT NULL, destination TEXT NOT NULL, prefix INTEGER NOT NULL, next_hop TEXT NOT NULL,
  metric INTEGER NOT NULL, protocol INTEGER NOT NULL, ord INTEGER NOT NULL,
  PRIMARY KEY(luid, destination, prefix, next_hop));
)sql";

// The size GetAdaptersAddresses asks for: per adapter, per address, per server and per gateway.
constexpr std::uint32_t kAdapterBytes = 448;
// Together with the adapter size these only make up an estimate for the caller's buffer; no memory
// is laid out with them.
constexpr std::uint32_t kUnicastBytes = 64;
constexpr std::uint32_t kServerBytes = 40;
constexpr std::uint32_t kObjectAlreadyExists = 5010;  // ERROR_OBJECT_ALREADY_EXISTS

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// Callers get one general code for every database error; the SQLite text goes only to the log.
WinError store_failure(const sqlite::Error& e) {
  log::warn(kLogTarget, "network store failed: {}", e.text);
  return WinError{win::kGenFailure};
}

// The caller owns the returned connection and closes it by letting it go out of scope. The tables
// exist once this succeeds, so callers can query at once, even on a new root.
WinResult<sqlite::Database> open_store(const std::filesystem::path& root) {
  auto db = open_root_database(root, kDatabaseFile);
  if (!db) {
    log::warn(kLogTarget, "network store failed to open: {}", db.error().text);
    return fail(win::kGenFailure);
  }
  if (auto made = db->exec(kSchema); !made) return std::unexpected(store_failure(made.error()));
  return std::move(*db);
}

// The interface type of an interface without details: Linux names say loopback and wireless.
std::uint32_t default_if_type(std::string_view alias) {
  // For example "lo" gives 24, "wlan0" gives 71 and "eth0" gives 6. A row in interface_details
  // overrides this guess.
  if (alias == "lo") return 24;
  if (alias.starts_with("wl")) return 71;
  return 6;
}

// These are the Windows family numbers. The AF_INET6 of Linux is 10, not 23, so the system
// header's constant can't be used here: interface_rows is keyed by the Windows numbers and lookups
// would miss.
std::uint16_t family_of(const IpAddress& a) { return std::holds_alternative<Ipv4Address>(a) ? 2 : 23; }

// The all-zero address of the family, which get_best_route2 reports as the source when the chosen
// interface has no address.
IpAddress unspecified(std::uint16_t family) {
  if (family == iphlp::kAfInet6) return Ipv6Address{};
  return Ipv4Address{};
}

// Compares the first prefix bits of both addresses, highest bit first. With prefix 9 the first
// byte must match whole and then only mask 0x80 of the second, so for a network whose second byte
// is 0, an address with 127 there is covered and one with 128 is not. Prefix 0 covers every
// address of the same family.
bool prefix_covers(const IpAddress& network, std::uint8_t prefix, const IpAddress& address) {
  // An IPv4 network doesn't cover an IPv6 address, and the byte loop below needs equal lengths.
  if (network.index() != address.index()) return false;
  auto bytes = [](const IpAddress& a) {
    std::vector<std::uint8_t> out;
    std::visit([&](const auto& arr) { out.assign(arr.begin(), arr.end()); }, a);
    return out;
  };
  const auto n = bytes(network);
  const auto b = bytes(address);
  // A prefix longer than the address is cut to its width, for example 40 to 32 for IPv4, so the
  // loop can't read past the bytes.
  const unsigned bits = std::min<unsigned>(prefix, static_cast<unsigned>(n.size() * 8));
  for (unsigned i = 0; i < bits; ++i) {
    const auto bit = static_cast<std::uint8_t>(0x80u >> (i % 8));
    if ((n[i / 8] & bit) != (b[i / 8] & bit)) return false;
  }
  return true;
}

// Runs one statement with bound values given as a callback.
template <typename Bind>
WinResult<void> exec(sqlite::Database& db, std::string_view sql, Bind&& bind) {
  auto q = db.prepare(sql);
  if (!q) return std::unexpected(store_failure(q.error()));
  // Parameters are numbered from 1 as in SQLite, while the columns read in row callbacks are
  // numbered from 0.
  bind(*q);
  if (auto r = q->run(); !r) return std::unexpected(store_failure(r.error()));
  return {};
}

// A successful change of the stack is announced to every process that listens.
WinResult<void> announced(const std::filesystem::path& root, NetworkChange change, WinResult<void> result) {
  // The result is an argument, so the change has already been made when this runs and a listener
  // that reads the store at once finds it. A failed change wakes nobody.
  if (result) record_network_change(root, change);
  return result;
}

template <typename Row>
WinResult<void> each_row(sqlite::Database& db, std::string_view sql, auto&& bind, Row&& row) {
  // Calls row once per result row until the statement is done. Finding no rows counts as success,
  // so callers that care set a flag or an optional in the callback. The callback can't stop the
  // loop early.
  auto q = db.prepare(sql);
  if (!q) return std::unexpected(store_failure(q.error()));
  bind(*q);
  while (true) {
    auto r = q->step();
    if (!r) return std::unexpected(store_failure(r.error()));
    // step gives false when the rows are used up and true when one is ready to read.
    if (!*r) return {};
    row(*q);
  }
}

// For statements without parameters.
constexpr auto kNoBind = [](sqlite::Statement&) {};

// SQLite integers are signed 64-bit, so LUIDs are cast on the way in and cast back when read; the
// bit pattern survives even with the top bit set.
WinResult<bool> interface_exists(sqlite::Database& db, std::uint64_t luid) {
  bool found = false;
  auto r = each_row(
      db, "SELECT 1 FROM interfaces WHERE luid = ?", [&](auto& q) { q.bind(1, static_cast<std::int64_t>(luid)); },
      [&](auto&) { found = true; });
  if (!r) return std::unexpected(r.error());
  return found;
}

// Derives the GUID from the LUID alone, so an interface gets the same one on every run. For LUID
// 0x0018000001000000, data1 is 0x7E570001, data2 is 0x0018 and data4 is 00 00 00 01 00 00 18 00.
// data4 holds all eight LUID bytes, lowest first, so different LUIDs can't give the same GUID.
Guid guid_for_luid(std::uint64_t luid) {
  Guid g;
  g.data1 = 0x7E570000u | static_cast<std::uint32_t>((luid >> 24) & 0xFFFF);
  g.data2 = static_cast<std::uint16_t>(luid >> 48);
  g.data3 = 0x4000;
  for (int i = 0; i < 8; ++i) g.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(luid >> (8 * i));
  return g;
}

// One row of the interfaces table. The GUID stays text here and is parsed where it is needed, with
// guid_for_luid as the fallback.
struct InterfaceRecord {
  std::uint64_t luid = 0;
  std::uint32_t if_index = 0;
  std::string guid;
  std::string alias;
  bool connected = true;
};

// Reads the whole table in index order. The LUID, index and GUID lookups below search this list
// instead of running a query each.
WinResult<std::vector<InterfaceRecord>> interfaces(sqlite::Database& db) {
  std::vector<InterfaceRecord> out;
  auto r = each_row(
      db, "SELECT luid, if_index, guid, alias, connected FROM interfaces ORDER BY if_index", kNoBind, [&](auto& q) {
        out.push_back({static_cast<std::uint64_t>(q.column_int64(0)), static_cast<std::uint32_t>(q.column_int64(1)),
                       q.column_text(2), q.column_text(3), q.column_int64(4) != 0});
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Works for any table with luid, address and ord columns. A table name can't be a bound parameter,
// so it is formatted into the SQL and must come from the code, never from input.
WinResult<std::vector<IpAddress>> address_list(sqlite::Database& db, std::string_view table, std::uint64_t luid) {
  std::vector<IpAddress> out;
  auto r = each_row(
      db, fmt::format("SELECT address FROM {} WHERE luid = ? ORDER BY ord", table),
      [&](auto& q) { q.bind(1, static_cast<std::int64_t>(luid)); },
      [&](auto& q) {
        // Text that doesn't parse as an address is left out without an error.
        if (auto a = parse_ip_address(q.column_text(0))) out.push_back(*a);
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The join supplies the interface index, which the addresses table doesn't store, and drops
// addresses whose interface is gone. Rows come grouped by interface and, within one, in the order
// they were added.
WinResult<std::vector<UnicastAddressRow>> unicast_rows(sqlite::Database& db, std::uint16_t family) {
  std::vector<UnicastAddressRow> out;
  auto r = each_row(db,
                    "SELECT a.luid, i.if_index, a.address, a.prefix, a.origin FROM addresses a JOIN interfaces i "
                    "ON a.luid = i.luid ORDER BY i.if_index, a.ord",
                    kNoBind, [&](auto& q) {
                      auto a = parse_ip_address(q.column_text(2));
                      // The table has no family column, so the filter runs on the parsed address.
                      // kAfUnspec lets both families through.
                      if (!a || (family != iphlp::kAfUnspec && family_of(*a) != family)) return;
                      UnicastAddressRow row;
                      row.luid = static_cast<std::uint64_t>(q.column_int64(0));
                      row.if_index = static_cast<std::uint32_t>(q.column_int64(1));
                      row.address = *a;
                      row.on_link_prefix_length = static_cast<std::uint8_t>(q.column_int64(3));
                      row.prefix_origin = static_cast<std::uint32_t>(q.column_int64(4));
                      out.push_back(row);
                    });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Routes come in the order they were added, and get_best_route2 depends on that when two are
// equally good. As with addresses, the index comes from the join, so a route has no index of its
// own that could go stale.
WinResult<std::vector<ForwardRow>> forward_rows(sqlite::Database& db, std::uint16_t family) {
  std::vector<ForwardRow> out;
  auto r = each_row(db,
                    "SELECT r.luid, i.if_index, r.destination, r.prefix, r.next_hop, r.metric, r.protocol FROM routes "
                    "r JOIN interfaces i ON r.luid = i.luid ORDER BY r.ord",
                    kNoBind, [&](auto& q) {
                      auto d = parse_ip_address(q.column_text(2));
                      auto n = parse_ip_address(q.column_text(4));
                      // The family of the destination decides; the next hop only has to parse.
                      if (!d || !n || (family != iphlp::kAfUnspec && family_of(*d) != family)) return;
                      ForwardRow row;
                      row.luid = static_cast<std::uint64_t>(q.column_int64(0));
                      row.if_index = static_cast<std::uint32_t>(q.column_int64(1));
                      row.destination = *d;
                      row.prefix_length = static_cast<std::uint8_t>(q.column_int64(3));
                      row.next_hop = *n;
                      row.metric = static_cast<std::uint32_t>(q.column_int64(5));
                      row.protocol = static_cast<std::uint32_t>(q.column_int64(6));
                      out.push_back(row);
                    });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Joins the per-family settings with the interface's index and connected state. The key (luid,
// family) gives at most one row, and none, for an unknown interface or an unknown family, becomes
// kNotFound.
WinResult<IpInterfaceRow> interface_row(sqlite::Database& db, std::uint64_t luid, std::uint16_t family) {
  std::optional<IpInterfaceRow> out;
  auto r = each_row(
      db,
      "SELECT i.if_index, i.connected, r.use_automatic_metric, r.metric, r.mtu, r.site_prefix_length, "
      "r.disable_default_routes FROM interface_rows r JOIN interfaces i ON r.luid = i.luid WHERE r.luid = ? AND "
      "r.family = ?",
      [&](auto& q) { q.bind(1, static_cast<std::int64_t>(luid)).bind(2, static_cast<std::int64_t>(family)); },
      [&](auto& q) {
        IpInterfaceRow row;
        row.luid = luid;
        row.family = family;
        row.if_index = static_cast<std::uint32_t>(q.column_int64(0));
        row.connected = q.column_int64(1) != 0;
        row.use_automatic_metric = q.column_int64(2) != 0;
        row.metric = static_cast<std::uint32_t>(q.column_int64(3));
        row.nl_mtu = static_cast<std::uint32_t>(q.column_int64(4));
        row.site_prefix_length = static_cast<std::uint32_t>(q.column_int64(5));
        row.disable_default_routes = q.column_int64(6) != 0;
        out = row;
      });
  if (!r) return std::unexpected(r.error());
  if (!out) return fail(win::kNotFound);
  return *out;
}

// One more than the highest ord in the table, counted over all interfaces. COALESCE turns the NULL
// of an empty table into 0, so the first number is 1; with 1, 2 and 5 present the next is 6, and
// gaps are not filled.
WinResult<std::int64_t> next_ord(sqlite::Database& db, std::string_view table) {
  std::int64_t ord = 0;
  auto r = each_row(db, fmt::format("SELECT COALESCE(MAX(ord), 0) + 1 FROM {}", table), kNoBind,
                    [&](auto& q) { ord = q.column_int64(0); });
  if (!r) return std::unexpected(r.error());
  return ord;
}

// Names the interface by LUID only and ignores row.if_index, so callers that have just an index go
// through with_interface_luid first.
WinResult<void> insert_route(sqlite::Database& db, const ForwardRow& row) {
  auto exists = interface_exists(db, row.luid);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail(win::kNotFound);
  // The primary key would refuse a duplicate too, but that would surface as kGenFailure. Asking
  // first gives callers the code they can act on. The metric isn't part of the key: the same
  // destination, prefix and next hop with another metric is still a duplicate.
  bool duplicate = false;
  auto r = each_row(
      db, "SELECT 1 FROM routes WHERE luid = ? AND destination = ? AND prefix = ? AND next_hop = ?",
      [&](auto& q) {
        q.bind(1, static_cast<std::int64_t>(row.luid))
            .bind(2, ip_address_text(row.destination))
            .bind(3, static_cast<std::int64_t>(row.prefix_length))
            .bind(4, ip_address_text(row.next_hop));
      },
      [&](auto&) { duplicate = true; });
  if (!r) return std::unexpected(r.error());
  if (duplicate) return fail(kObjectAlreadyExists);
  auto ord = next_ord(db, "routes");
  if (!ord) return std::unexpected(ord.error());
  return exec(db,
              "INSERT INTO routes(luid, destination, prefix, next_hop, metric, protocol, ord) VALUES(?,?,?,?,?,?,?)",
              [&](auto& q) {
                q.bind(1, static_cast<std::int64_t>(row.luid))
                    .bind(2, ip_address_text(row.destination))
                    .bind(3, static_cast<std::int64_t>(row.prefix_length))
                    .bind(4, ip_address_text(row.next_hop))
                    .bind(5, static_cast<std::int64_t>(row.metric))
                    .bind(6, static_cast<std::int64_t>(row.protocol))
                    .bind(7, *ord);
              });
}

// Follows the same steps as insert_route. The key is (luid, address), so one address can't be on
// an interface twice with different prefixes, though two interfaces may both have it.
WinResult<void> insert_address(sqlite::Database& db, std::uint64_t luid, const IpAddress& address, std::uint8_t prefix,
                               std::uint32_t origin) {
  auto exists = interface_exists(db, luid);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail(win::kNotFound);
  bool duplicate = false;
  auto r = each_row(
      db, "SELECT 1 FROM addresses WHERE luid = ? AND address = ?",
      [&](auto& q) { q.bind(1, static_cast<std::int64_t>(luid)).bind(2, ip_address_text(address)); },
      [&](auto&) { duplicate = true; });
  if (!r) return std::unexpected(r.error());
  if (duplicate) return fail(kObjectAlreadyExists);
  auto ord = next_ord(db, "addresses");
  if (!ord) return std::unexpected(ord.error());
  return exec(db, "INSERT INTO addresses(luid, address, prefix, origin, ord) VALUES(?,?,?,?,?)", [&](auto& q) {
    q.bind(1, static_cast<std::int64_t>(luid))
        .bind(2, ip_address_text(address))
        .bind(3, static_cast<std::int64_t>(prefix))
        .bind(4, static_cast<std::int64_t>(origin))
        .bind(5, *ord);
  });
}

// Calls that touch the store keep nothing in the object between them; only the change
// registrations live here, under notify_mu_. The two notify calls look up their faults under
// "iphelper", the other calls that have a fault under "iphlp".
class HostIpHelper final : public IpHelper {
 public:
  explicit HostIpHelper(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  // Works like the Windows call: the caller passes its buffer size, and when that is too small
  // gets kErrorBufferOverflow with the needed size in buffer_bytes, then calls again. The size is
  // left alone on success. An adapter without addresses of the wanted family is still listed, with
  // empty lists.
  WinResult<std::vector<AdapterAddresses>> get_adapters_addresses(std::uint16_t family, std::uint32_t flags,
                                                                  std::uint32_t& buffer_bytes) override {
    if (auto fault = faults_.take("iphlp", "adapters")) return std::unexpected(*fault);
    if (family != iphlp::kAfUnspec && family != iphlp::kAfInet && family != iphlp::kAfInet6)
      return fail(win::kInvalidParameter);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto list = interfaces(*db);
    if (!list) return std::unexpected(list.error());
    // Read once for all adapters and shared out by LUID in the loop below.
    auto unicast = unicast_rows(*db, family);
    if (!unicast) return std::unexpected(unicast.error());
    std::vector<AdapterAddresses> out;
    std::uint32_t needed = 0;
    for (const auto& i : *list) {
      AdapterAddresses a;
      a.if_index = i.if_index;
      a.luid = i.luid;
      a.adapter_name = i.guid;
      a.friendly_name = i.alias;
      a.connected = i.connected;
      // The guess from the name stands unless the query below finds a details row and replaces it.
      a.if_type = default_if_type(i.alias);
      auto details = each_row(
          *db, "SELECT if_type, dns_suffix FROM interface_details WHERE luid = ?",
          [&](auto& q) { q.bind(1, static_cast<std::int64_t>(i.luid)); },
          [&](auto& q) {
            a.if_type = static_cast<std::uint32_t>(q.column_int64(0));
            a.dns_suffix = q.column_text(1);
          });
      if (!details) return std::unexpected(details.error());
      for (const auto& row : *unicast)
        if (row.luid == i.luid) a.unicast.push_back({row.address, row.on_link_prefix_length});
      auto dns = address_list(*db, "dns_servers", i.luid);
      if (!dns) return std::unexpected(dns.error());
      for (const auto& d : *dns)
        if (family == iphlp::kAfUnspec || family_of(d) == family) a.dns_servers.push_back(d);
      // Gateways are left out unless asked for, and then they don't count towards the size either.
      if ((flags & iphlp::kGaaFlagIncludeGateways) != 0) {
        auto gateways = address_list(*db, "gateways", i.luid);
        if (!gateways) return std::unexpected(gateways.error());
        for (const auto& g : *gateways)
          if (family == iphlp::kAfUnspec || family_of(g) == family) a.gateways.push_back(g);
      }
      // An adapter with one address, two DNS servers and no gateway adds 448 + 64 + 2 * 40 = 592
      // bytes.
      needed += kAdapterBytes + kUnicastBytes * static_cast<std::uint32_t>(a.unicast.size()) +
                kServerBytes * static_cast<std::uint32_t>(a.dns_servers.size() + a.gateways.size());
      out.push_back(std::move(a));
    }
    // Checked only after every adapter was counted, so the size reported is enough for the whole
    // list and one retry will do unless the store changes in between.
    if (needed > buffer_bytes) {
      buffer_bytes = needed;
      return fail(iphlp::kErrorBufferOverflow);
    }
    return out;
  }

  // The three conversions have no fault of their own, and an interface they can't find is
  // kNotFound.
  WinResult<std::uint32_t> convert_interface_luid_to_index(std::uint64_t luid) override {
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto list = interfaces(*db);
    if (!list) return std::unexpected(list.error());
    for (const auto& i : *list)
      if (i.luid == luid) return i.if_index;
    return fail(win::kNotFound);
  }

  WinResult<std::uint64_t> convert_interface_index_to_luid(std::uint32_t if_index) override {
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto list = interfaces(*db);
    if (!list) return std::unexpected(list.error());
    for (const auto& i : *list)
      if (i.if_index == if_index) return i.luid;
    return fail(win::kNotFound);
  }

  WinResult<Guid> convert_interface_luid_to_guid(std::uint64_t luid) override {
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto list = interfaces(*db);
    if (!list) return std::unexpected(list.error());
    // Stored text that can't be parsed falls back to the derived GUID. set_interface_dns_settings
    // uses the same fallback, so a GUID returned here finds its interface there.
    for (const auto& i : *list)
      if (i.luid == luid) return parse_guid(i.guid).value_or(guid_for_luid(luid));
    return fail(win::kNotFound);
  }

  // A row names its interface by LUID, or by index when the LUID is zero (as Windows reads it).
  static WinResult<ForwardRow> with_interface_luid(sqlite::Database& db, ForwardRow row) {
    // A LUID that is set wins, and the index isn't compared with it. Whether that interface exists
    // isn't checked here: insert_route does so itself, and a delete simply matches no row.
    if (row.luid != 0) return row;
    auto list = interfaces(db);
    if (!list) return std::unexpected(list.error());
    for (const auto& i : *list)
      if (i.if_index == row.if_index) {
        row.luid = i.luid;
        return row;
      }
    return fail(win::kNotFound);
  }

  WinResult<std::vector<ForwardRow>> get_ip_forward_table(std::uint16_t family) override {
    if (auto fault = faults_.take("iphlp", "forward_table")) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    return forward_rows(*db, family);
  }

  // The index is resolved before the insert, as the routes table stores only LUIDs. A route that
  // exists already fails and is not announced.
  WinResult<void> create_ip_forward_entry(const ForwardRow& given) override {
    if (auto fault = faults_.take("iphlp", "create_route")) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto row = with_interface_luid(*db, given);
    if (!row) return std::unexpected(row.error());
    return announced(root_, NetworkChange::Interface, insert_route(*db, *row));
  }

  // Identifies the route by interface, destination, prefix and next hop; the metric and protocol
  // of the given row play no part.
  WinResult<void> delete_ip_forward_entry(const ForwardRow& given) override {
    if (auto fault = faults_.take("iphlp", "delete_route")) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto resolved = with_interface_luid(*db, given);
    if (!resolved) return std::unexpected(resolved.error());
    // Refers into resolved, which outlives the statement below.
    const ForwardRow& row = *resolved;
    auto r = exec(*db, "DELETE FROM routes WHERE luid = ? AND destination = ? AND prefix = ? AND next_hop = ?",
                  [&](auto& q) {
                    q.bind(1, static_cast<std::int64_t>(row.luid))
                        .bind(2, ip_address_text(row.destination))
                        .bind(3, static_cast<std::int64_t>(row.prefix_length))
                        .bind(4, ip_address_text(row.next_hop));
                  });
    if (!r) return r;
    // A DELETE that matches nothing still succeeds in SQLite, so the row count is what tells a
    // missing route from a removed one. It belongs to this connection and to its last change, so
    // it is read before anything else runs.
    if (db->changes() == 0) return fail(win::kNotFound);
    record_network_change(root_, NetworkChange::Interface);
    return {};
  }

  WinResult<std::vector<UnicastAddressRow>> get_unicast_address_table(std::uint16_t family) override {
    if (auto fault = faults_.take("iphlp", "address_table")) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    return unicast_rows(*db, family);
  }

  // Unlike the route calls, this takes the interface from the LUID alone; an index without a LUID
  // ends in kNotFound.
  WinResult<void> create_unicast_address_entry(const UnicastAddressRow& row) override {
    if (auto fault = faults_.take("iphlp", "create_address")) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    return announced(root_, NetworkChange::Address,
                     insert_address(*db, row.luid, row.address, row.on_link_prefix_length, row.prefix_origin));
  }

  // Matches on interface and address only, so the prefix length given doesn't have to be the
  // stored one.
  WinResult<void> delete_unicast_address_entry(const UnicastAddressRow& row) override {
    if (auto fault = faults_.take("iphlp", "delete_address")) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto r = exec(*db, "DELETE FROM addresses WHERE luid = ? AND address = ?", [&](auto& q) {
      q.bind(1, static_cast<std::int64_t>(row.luid)).bind(2, ip_address_text(row.address));
    });
    if (!r) return r;
    // As with routes, nothing is announced when no row was removed.
    if (db->changes() == 0) return fail(win::kNotFound);
    record_network_change(root_, NetworkChange::Address);
    return {};
  }

  WinResult<IpInterfaceRow> get_ip_interface_entry(std::uint64_t luid, std::uint16_t family) override {
    if (auto fault = faults_.take("iphlp", "get_interface")) return std::unexpected(*fault);
    // Settings are stored per family, so kAfUnspec names no single row and is refused.
    if (family != iphlp::kAfInet && family != iphlp::kAfInet6) return fail(win::kInvalidParameter);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    return interface_row(*db, luid, family);
  }

  // Writes the five settings of one (luid, family) row. The index and connected state in the given
  // row are ignored, because they belong to the interfaces table.
  WinResult<void> set_ip_interface_entry(const IpInterfaceRow& row) override {
    if (auto fault = faults_.take("iphlp", "set_interface")) return std::unexpected(*fault);
    if (row.family != iphlp::kAfInet && row.family != iphlp::kAfInet6) return fail(win::kInvalidParameter);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    // Read only to learn whether the row exists: an UPDATE of a missing row would succeed, change
    // nothing and still be announced.
    if (auto current = interface_row(*db, row.luid, row.family); !current) return std::unexpected(current.error());
    return announced(
        root_, NetworkChange::Interface,
        exec(*db,
             "UPDATE interface_rows SET use_automatic_metric = ?, metric = ?, mtu = ?, site_prefix_length = ?, "
             "disable_default_routes = ? WHERE luid = ? AND family = ?",
             [&](auto& q) {
               q.bind(1, static_cast<std::int64_t>(row.use_automatic_metric))
                   .bind(2, static_cast<std::int64_t>(row.metric))
                   .bind(3, static_cast<std::int64_t>(row.nl_mtu))
                   .bind(4, static_cast<std::int64_t>(row.site_prefix_length))
                   .bind(5, static_cast<std::int64_t>(row.disable_default_routes))
                   .bind(6, static_cast<std::int64_t>(row.luid))
                   .bind(7, static_cast<std::int64_t>(row.family));
             }));
  }

  // Finds the interface by GUID, then replaces its DNS server list. The interface is looked up
  // before the flags are examined, so an unknown GUID fails even if there is nothing to set.
  WinResult<void> set_interface_dns_settings(const Guid& interface_guid,
                                             const DnsInterfaceSettings& settings) override {
    if (auto fault = faults_.take("iphlp", "set_dns")) return std::unexpected(*fault);
    if (settings.version != iphlp::kDnsInterfaceSettingsVersion1) return fail(win::kInvalidParameter);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    auto list = interfaces(*db);
    if (!list) return std::unexpected(list.error());
    std::optional<std::uint64_t> luid;
    for (const auto& i : *list)
      if (parse_guid(i.guid).value_or(guid_for_luid(i.luid)) == interface_guid) luid = i.luid;
    if (!luid) return fail(win::kNotFound);
    // Without the name server flag the list is kept and the call succeeds.
    if ((settings.flags & iphlp::kDnsSettingNameserver) == 0) return {};
    std::vector<IpAddress> servers;
    std::stringstream in(settings.name_server);
    // Splits at commas and skips empty items, so "a,,b" has two items and an empty string has
    // none, which clears the list.
    for (std::string item; std::getline(in, item, ',');) {
      if (item.empty()) continue;
      auto a = parse_ip_address(item);
      // Everything is parsed before the store is written, so one bad item leaves the old list as
      // it was.
      if (!a) return fail(win::kInvalidParameter);
      servers.push_back(*a);
    }
    return sim_set_dns_servers(root_, *luid, servers);
  }

  // Picks the route whose prefix is longest among those that cover the destination. Equal prefixes
  // are decided by the lowest sum of route and interface metric, and equal sums by the order in
  // which the routes were added. With a source LUID, only that interface's routes compete.
  WinResult<BestRoute> get_best_route2(const IpAddress& destination,
                                       std::optional<std::uint64_t> source_luid) override {
    if (auto fault = faults_.take("iphlp", "best_route")) return std::unexpected(*fault);
    auto db = open_store(root_);
    if (!db) return std::unexpected(db.error());
    const std::uint16_t family = family_of(destination);
    auto routes = forward_rows(*db, family);
    if (!routes) return std::unexpected(routes.error());
    std::optional<ForwardRow> best;
    std::uint64_t best_cost = 0;
    for (const auto& r : *routes) {
      if (source_luid && r.luid != *source_luid) continue;
      if (!prefix_covers(r.destination, r.prefix_length, destination)) continue;
      auto row = interface_row(*db, r.luid, family);
      // A route is passed over when its interface is disconnected or has no settings that can be
      // read for this family, rather than failing the search.
      if (!row || !row->connected) continue;
      // Added in 64 bits, since two large 32-bit metrics would wrap and look cheap.
      const std::uint64_t cost = std::uint64_t{r.metric} + row->metric;
      // A route with prefix 24 and cost 300 beats one with prefix 0 and cost 5. Between two with
      // prefix 0, route metric 10 plus interface metric 5 (15) beats 0 plus 25. The strict
      // comparison keeps the earlier route on a tie.
      if (!best || r.prefix_length > best->prefix_length ||
          (r.prefix_length == best->prefix_length && cost < best_cost)) {
        best = r;
        best_cost = cost;
      }
    }
    if (!best) return fail(win::kNotFound);
    auto unicast = unicast_rows(*db, family);
    if (!unicast) return std::unexpected(unicast.error());
    BestRoute out{*best, unspecified(family)};
    // Addresses come in the order they were added, so the source is the first one of that
    // interface.
    for (const auto& u : *unicast)
      if (u.luid == best->luid) {
        out.source = u.address;
        break;
      }
    return out;
  }

  // Registers a callback that stays until it is cancelled. The callback runs with notify_mu_ held,
  // here and in deliver, so it must not register or cancel on this object: the mutex is not
  // recursive.
  WinResult<ChangeNotificationHandle> notify_ip_interface_change(std::uint16_t family, InterfaceChangeCallback callback,
                                                                 void* caller_context,
                                                                 bool initial_notification) override {
    if (auto fault = faults_.take("iphelper", "NotifyIpInterfaceChange")) return std::unexpected(*fault);
    if (callback == nullptr || (family != iphlp::kAfUnspec && family != iphlp::kAfInet && family != iphlp::kAfInet6))
      return fail(win::kInvalidParameter);
    std::lock_guard lock(notify_mu_);
    // The feed starts before the registration is stored, so a failure leaves nothing behind to
    // cancel.
    if (auto started = start_feed(); !started) return std::unexpected(started.error());
    // Ids start at 1 and aren't reused, so a handle holding 0, or one cancelled long ago, matches
    // nothing.
    const ChangeNotificationHandle handle{next_registration_++};
    interface_listeners_[handle.id] = {callback, caller_context};
    // Runs on the caller's thread, before the caller has the handle. The null row means a listener
    // learns only that something changed and has to read the tables itself.
    if (initial_notification) callback(caller_context, nullptr, iphlp::kMibInitialNotification);
    return handle;
  }

  // Waits for a delivery in progress, as deliver holds the same lock. Cancelling a handle twice
  // gives kInvalidParameter the second time.
  WinResult<void> cancel_mib_change_notify2(ChangeNotificationHandle handle) override {
    std::lock_guard lock(notify_mu_);
    if (interface_listeners_.erase(handle.id) == 0) return fail(win::kInvalidParameter);
    return {};
  }

  // Queues a request that is good for one address change; the caller asks again after each signal.
  // The object is kept by address, so it must stay alive and in place until its event was
  // signalled or the request was cancelled. kErrorIoPending is the success code here, not a
  // failure.
  std::uint32_t notify_addr_change(AddressChangeOverlapped& overlapped) override {
    if (auto fault = faults_.take("iphelper", "NotifyAddrChange")) return fault->code;
    if (!overlapped.event) return win::kInvalidParameter;
    std::lock_guard lock(notify_mu_);
    if (auto started = start_feed(); !started) return started.error().code;
    // Asking again with an object that is still waiting keeps the single entry, so one cancel is
    // enough to remove it.
    if (std::find(address_requests_.begin(), address_requests_.end(), &overlapped) == address_requests_.end())
      address_requests_.push_back(&overlapped);
    return iphlp::kErrorIoPending;
  }

  // False means the request was no longer waiting: it was signalled, cancelled before, or never
  // queued.
  bool cancel_ip_change_notify(AddressChangeOverlapped& overlapped) override {
    std::lock_guard lock(notify_mu_);
    const auto before = address_requests_.size();
    std::erase(address_requests_, &overlapped);
    return address_requests_.size() != before;
  }

 private:
  // The context is handed back to the callback as it came and is not owned.
  struct InterfaceListener {
    InterfaceChangeCallback callback = nullptr;
    void* context = nullptr;
  };

  // Under notify_mu_.
  WinResult<void> start_feed() {
    // Starts the feed at the first registration and keeps it until the helper is destroyed, even
    // when the last listener has gone. After a failure feed_ is still empty, so the next
    // registration tries again.
    if (feed_) return {};
    auto feed = NetworkChangeFeed::start(root_, [this](NetworkChange change) { deliver(change); });
    if (!feed) return std::unexpected(feed.error());
    feed_ = std::move(*feed);
    return {};
  }

  // On the feed's thread. A cancelled registration is gone once its cancel returned, because the
  // callbacks run under the same lock.
  void deliver(NetworkChange change) {
    std::lock_guard lock(notify_mu_);
    // Interface listeners stay registered and are called in the order of their ids, which is the
    // order of registration. Address requests, handled below, are used up by one change.
    if (change == NetworkChange::Interface) {
      for (const auto& [id, listener] : interface_listeners_)
        listener.callback(listener.context, nullptr, iphlp::kMibParameterNotification);
      return;
    }
    // The list is emptied as it is taken, so each waiting request is signalled once and a later
    // change doesn't touch an object its caller may have freed.
    for (auto* request : std::exchange(address_requests_, {})) (void)request->event->set();
  }

  std::filesystem::path root_;
  FaultTable faults_;
  // Guards the registrations below and the starting of the feed, which callers' threads and the
  // feed's thread both reach.
  std::mutex notify_mu_;
  std::uint64_t next_registration_ = 1;
  std::map<std::uint64_t, InterfaceListener> interface_listeners_;
  // Borrowed pointers to callers' objects, each present at most once.
  std::vector<AddressChangeOverlapped*> address_requests_;
  std::unique_ptr<NetworkChangeFeed> feed_;  // last: its thread ends before the rest goes
};

}  // namespace

// Each helper has its own registrations and feed. Two helpers on the same root still see the same
// network, since that lives in the database.
std::shared_ptr<IpHelper> make_host_ip_helper(const std::filesystem::path& root) {
  return std::make_shared<HostIpHelper>(root);
}

// Tries IPv4 first and then IPv6. Only a bare address is accepted: text with a prefix length or a
// zone gives nullopt.
std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // inet_pton needs a terminating NUL, which a string_view doesn't promise.
  const std::string s(text);
  Ipv4Address v4{};
  if (inet_pton(AF_INET, s.c_str(), v4.data()) == 1) return v4;
  Ipv6Address v6{};
  if (inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

// Adds the interface and its two family rows in one transaction, so no reader finds an interface
// that lacks its settings.
WinResult<void> sim_add_interface(const std::filesystem::path& root, const SimInterface& i) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(store_failure(tx.error()));
  bool taken = false;
  auto r = each_row(
      *db, "SELECT 1 FROM interfaces WHERE luid = ? OR if_index = ?",
      [&](auto& q) { q.bind(1, static_cast<std::int64_t>(i.luid)).bind(2, static_cast<std::int64_t>(i.if_index)); },
      [&](auto&) { taken = true; });
  if (!r) return r;
  // An occupied LUID or index is reported before a zero one. Zero is refused for both because
  // with_interface_luid reads a zero LUID as "not given".
  if (taken || i.luid == 0 || i.if_index == 0) return fail(taken ? win::kAlreadyExists : win::kInvalidParameter);
  const Guid guid = is_nil(i.guid) ? guid_for_luid(i.luid) : i.guid;
  if (auto added = exec(*db, "INSERT INTO interfaces(luid, if_index, guid, alias, connected) VALUES(?,?,?,?,?)",
                        [&](auto& q) {
                          q.bind(1, static_cast<std::int64_t>(i.luid))
                              .bind(2, static_cast<std::int64_t>(i.if_index))
                              .bind(3, guid_text(guid))
                              .bind(4, i.alias)
                              .bind(5, static_cast<std::int64_t>(i.connected));
                        });
      !added)
    return added;
  // Both families start with the same metric and MTU and with the automatic metric on. Without
  // these rows get_ip_interface_entry would report kNotFound and get_best_route2 would skip the
  // interface's routes.
  for (std::uint16_t family : {iphlp::kAfInet, iphlp::kAfInet6}) {
    if (auto added = exec(*db,
                          "INSERT INTO interface_rows(luid, family, use_automatic_metric, metric, mtu, "
                          "site_prefix_length, disable_default_routes) VALUES(?,?,1,?,?,0,0)",
                          [&](auto& q) {
                            q.bind(1, static_cast<std::int64_t>(i.luid))
                                .bind(2, static_cast<std::int64_t>(family))
                                .bind(3, static_cast<std::int64_t>(i.metric))
                                .bind(4, static_cast<std::int64_t>(i.mtu));
                          });
        !added)
      return added;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(store_failure(c.error()));
  // Recorded after the commit, as a listener woken earlier would still read the old state.
  record_network_change(root, NetworkChange::Interface);
  return {};
}

// Deletes in one transaction, so the interface doesn't vanish while its routes or addresses
// remain.
WinResult<void> sim_remove_interface(const std::filesystem::path& root, std::uint64_t luid) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(store_failure(tx.error()));
  auto exists = interface_exists(*db, luid);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail(win::kNotFound);
  // With no foreign keys nothing cascades, so the rows in these tables are deleted by name.
  for (std::string_view table : {"interfaces", "interface_rows", "addresses", "gateways", "dns_servers", "routes"})
    if (auto r = exec(*db, fmt::format("DELETE FROM {} WHERE luid = ?", table),
                      [&](auto& q) { q.bind(1, static_cast<std::int64_t>(luid)); });
        !r)
      return r;
  if (auto c = tx->commit(); !c) return std::unexpected(store_failure(c.error()));
  record_network_change(root, NetworkChange::Interface);
  // The two kinds of change reach different listeners, and the addresses went along with the
  // interface, so both are recorded.
  record_network_change(root, NetworkChange::Address);
  return {};
}

// Replaces any earlier details of the interface as a whole; type and suffix can't be set one at a
// time.
WinResult<void> sim_set_interface_details(const std::filesystem::path& root, std::uint64_t luid, std::uint32_t if_type,
                                          std::string_view dns_suffix) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto exists = interface_exists(*db, luid);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail(win::kNotFound);
  return announced(
      root, NetworkChange::Interface,
      exec(*db, "INSERT OR REPLACE INTO interface_details(luid, if_type, dns_suffix) VALUES(?,?,?)", [&](auto& q) {
        q.bind(1, static_cast<std::int64_t>(luid)).bind(2, static_cast<std::int64_t>(if_type)).bind(3, dns_suffix);
      }));
}

// The interface's routes stay in the store while it is disconnected; get_best_route2 passes over
// them and uses them again once it is back.
WinResult<void> sim_set_interface_connected(const std::filesystem::path& root, std::uint64_t luid, bool connected) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto exists = interface_exists(*db, luid);
  // An UPDATE of an unknown LUID would count as success, so existence is checked first.
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail(win::kNotFound);
  return announced(root, NetworkChange::Interface,
                   exec(*db, "UPDATE interfaces SET connected = ? WHERE luid = ?", [&](auto& q) {
                     q.bind(1, static_cast<std::int64_t>(connected)).bind(2, static_cast<std::int64_t>(luid));
                   }));
}

WinResult<void> sim_add_address(const std::filesystem::path& root, std::uint64_t luid, const IpAddress& address,
                                std::uint8_t prefix_length) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  // Addresses added this way are stored with prefix origin 1, whereas create_unicast_address_entry
  // stores the origin it is given.
  return announced(root, NetworkChange::Address, insert_address(*db, luid, address, prefix_length, 1));
}

namespace {
// Swaps an interface's whole list in one transaction, so readers see the old list or the new one
// but not a mixture. The table must be one whose columns are just luid, address and ord. An empty
// list clears it, and repeated addresses are kept.
WinResult<void> replace_list(const std::filesystem::path& root, std::string_view table, std::uint64_t luid,
                             const std::vector<IpAddress>& list) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(store_failure(tx.error()));
  auto exists = interface_exists(*db, luid);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail(win::kNotFound);
  if (auto r = exec(*db, fmt::format("DELETE FROM {} WHERE luid = ?", table),
                    [&](auto& q) { q.bind(1, static_cast<std::int64_t>(luid)); });
      !r)
    return r;
  // Numbering starts again at 1 for each list. That is enough because address_list sorts within
  // one interface.
  std::int64_t ord = 0;
  for (const auto& a : list)
    if (auto r = exec(
            *db, fmt::format("INSERT INTO {}(luid, address, ord) VALUES(?,?,?)", table),
            [&](auto& q) { q.bind(1, static_cast<std::int64_t>(luid)).bind(2, ip_address_text(a)).bind(3, ++ord); });
        !r)
      return r;
  if (auto c = tx->commit(); !c) return std::unexpected(store_failure(c.error()));
  return {};
}
}  // namespace

// Records no network change, unlike sim_set_gateways below.
WinResult<void> sim_set_dns_servers(const std::filesystem::path& root, std::uint64_t luid,
                                    const std::vector<IpAddress>& servers) {
  return replace_list(root, "dns_servers", luid, servers);
}

WinResult<void> sim_set_gateways(const std::filesystem::path& root, std::uint64_t luid,
                                 const std::vector<IpAddress>& gateways) {
  return announced(root, NetworkChange::Interface, replace_list(root, "gateways", luid, gateways));
}

// The route must carry a LUID; an index alone isn't resolved here as it is in
// create_ip_forward_entry.
WinResult<void> sim_add_route(const std::filesystem::path& root, const ForwardRow& route) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  return announced(root, NetworkChange::Interface, insert_route(*db, route));
}

// Goes through a temporary helper, so it accepts an index in place of a LUID, obeys the
// "delete_route" fault and announces the removal, all as the public call does.
WinResult<void> sim_remove_route(const std::filesystem::path& root, const ForwardRow& route) {
  return make_host_ip_helper(root)->delete_ip_forward_entry(route);
}

// Copies interfaces, then addresses, then routes with gateways, then DNS servers, because the
// later steps need the LUIDs given out in the first. It is best effort: a piece that the store
// refuses or that can't be read is left out and the rest goes on.
WinResult<void> seed_network_stack(const std::filesystem::path& root) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto existing = interfaces(*db);
  if (!existing) return std::unexpected(existing.error());
  // A store that has an interface is left as it is, so repeated starts don't undo later changes.
  if (!existing->empty()) return {};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Holds only interfaces that were stored, so the passes below skip names that have no LUID.
  std::map<std::string, std::uint64_t> luid_by_name;
  std::uint32_t next = 1;
  // getifaddrs lists an interface once per address, so names repeat and only the first entry of
  // each counts.
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    const std::string name = a->ifa_name != nullptr ? a->ifa_name : "";
    if (name.empty() || luid_by_name.contains(name)) continue;
    const unsigned index = if_nametoindex(name.c_str());
    // Index 0 means the name could not be resolved, for instance because the interface has just
    // gone.
    if (index == 0) continue;
    const bool loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // IfType 24 (software loopback) or 6 (Ethernet) in the top 16 bits, the LUID index below.
    const std::uint64_t luid = (std::uint64_t{loopback ? 24u : 6u} << 48) | (std::uint64_t{next++} << 24);
    // The empty GUID makes sim_add_interface derive one. If the first interface is the loopback,
    // its LUID is (24 << 48) | (1 << 24) = 0x0018000001000000.
    SimInterface i{luid, index, Guid{}, name, (a->ifa_flags & IFF_UP) != 0};
    if (sim_add_interface(root, i)) luid_by_name[name] = luid;
  }
  // A second walk over the same list, now for the addresses.
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (a->ifa_addr == nullptr || a->ifa_name == nullptr || !luid_by_name.contains(a->ifa_name)) continue;
    const std::uint64_t luid = luid_by_name[a->ifa_name];
    if (a->ifa_addr->sa_family == AF_INET && a->ifa_netmask != nullptr) {
      Ipv4Address v4{};
      // Both sides hold the address in network byte order, so the bytes are copied as they are.
      std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
      // The prefix length is the number of set bits in the mask: 0xFFFFFF00 gives 24.
      const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
      (void)sim_add_address(root, luid, v4, static_cast<std::uint8_t>(__builtin_popcount(mask)));
    } else if (a->ifa_addr->sa_family == AF_INET6 && a->ifa_netmask != nullptr) {
      Ipv6Address v6{};
      std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
      const auto* m = reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask)->sin6_addr.s6_addr;
      int bits = 0;
      // An IPv6 mask is counted byte by byte; eight bytes of 0xFF give 64.
      for (int b = 0; b < 16; ++b) bits += __builtin_popcount(m[b]);
      (void)sim_add_address(root, luid, v6, static_cast<std::uint8_t>(bits));
    }
  }
  freeifaddrs(list);
  // /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric Mask ..., hexadecimal in
  // the kernel's (little-endian) byte order.
  std::ifstream routes("/proc/net/route");
  // The first line holds the column titles and is dropped. If the file couldn't be opened, the
  // loop below doesn't run.
  std::string line;
  std::getline(routes, line);
  // The interface of the first default route in the file, which later receives the DNS servers.
  std::optional<std::uint64_t> default_luid;
  while (std::getline(routes, line)) {
    std::istringstream in(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    // Only the first eight columns are needed; a line with fewer is skipped.
    if (!(in >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (!luid_by_name.contains(iface)) continue;
    // The lowest byte of the number is the first byte of the address: "0100A8C0" gives C0, A8, 00,
    // 01.
    auto ip = [](const std::string& hex) {
      const std::uint32_t v = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
      return Ipv4Address{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    };
    // Byte order doesn't matter for the mask, as only its set bits are counted: 0x00FFFFFF gives
    // 24.
    const std::uint32_t mask_bits = static_cast<std::uint32_t>(std::stoul(mask, nullptr, 16));
    ForwardRow row;
    row.luid = luid_by_name[iface];
    row.destination = ip(dest);
    row.prefix_length = static_cast<std::uint8_t>(__builtin_popcount(mask_bits));
    row.next_hop = ip(gateway);
    // The metric is decimal, unlike the hexadecimal address columns.
    row.metric = static_cast<std::uint32_t>(std::stoul(metric));
    (void)sim_add_route(root, row);
    // A mask of zero marks a default route, whose next hop is also the interface's gateway. The
    // gateway list is replaced each time, so with several default routes on one interface the last
    // one stays.
    if (row.prefix_length == 0) {
      if (!default_luid) default_luid = row.luid;
      (void)sim_set_gateways(root, row.luid, {row.next_hop});
    }
  }
  // resolv.conf applies to the whole machine while the store keeps servers per interface, so they
  // go to the one that carries the first default route.
  if (default_luid) {
    std::ifstream resolv("/etc/resolv.conf");
    std::vector<IpAddress> servers;
    while (std::getline(resolv, line)) {
      std::istringstream in(line);
      std::string word, value;
      // Lines with other keywords, comments, and servers whose address doesn't parse are skipped.
      if (in >> word >> value && word == "nameserver")
        if (auto a = parse_ip_address(value)) servers.push_back(*a);
    }
    (void)sim_set_dns_servers(root, *default_luid, servers);
  }
  return {};
}

// Describes the stored network for people or tools to read. Keys stay in the order they are set
// here, because the JSON type is the ordered one. Any failed read other than that of the IPv4
// settings fails the whole call.
WinResult<json> network_state_json(const std::filesystem::path& root) {
  auto db = open_store(root);
  if (!db) return std::unexpected(db.error());
  auto list = interfaces(*db);
  if (!list) return std::unexpected(list.error());
  auto unicast = unicast_rows(*db, iphlp::kAfUnspec);
  if (!unicast) return std::unexpected(unicast.error());
  json out;
  out["interfaces"] = json::array();
  for (const auto& i : *list) {
    json j;
    j["luid"] = i.luid;
    j["if_index"] = i.if_index;
    j["guid"] = i.guid;
    j["alias"] = i.alias;
    j["connected"] = i.connected;
    // Only the IPv4 settings are shown. Without such a row the metric, mtu and
    // use_automatic_metric keys are absent, so readers must not count on them.
    auto row = interface_row(*db, i.luid, iphlp::kAfInet);
    if (row) {
      j["metric"] = row->metric;
      j["mtu"] = row->nl_mtu;
      j["use_automatic_metric"] = row->use_automatic_metric;
    }
    // Set before it is filled, so an interface without addresses shows an empty array instead of
    // lacking the key.
    j["addresses"] = json::array();
    for (const auto& u : *unicast)
      if (u.luid == i.luid)
        j["addresses"].push_back(fmt::format("{}/{}", ip_address_text(u.address), u.on_link_prefix_length));
    // The table names serve as the JSON keys too, so renaming a table changes the output.
    for (std::string_view table : {"gateways", "dns_servers"}) {
      auto l = address_list(*db, table, i.luid);
      if (!l) return std::unexpected(l.error());
      j[std::string(table)] = json::array();
      for (const auto& a : *l) j[std::string(table)].push_back(ip_address_text(a));
    }
    out["interfaces"].push_back(std::move(j));
  }
  // Routes of both families, in the order they were added, each with its LUID to match it to an
  // interface above.
  auto routes = forward_rows(*db, iphlp::kAfUnspec);
  if (!routes) return std::unexpected(routes.error());
  out["routes"] = json::array();
  for (const auto& r : *routes)
    out["routes"].push_back(json{{"luid", r.luid},
                                 {"if_index", r.if_index},
                                 {"destination", fmt::format("{}/{}", ip_address_text(r.destination), r.prefix_length)},
                                 {"next_hop", ip_address_text(r.next_hop)},
                                 {"metric", r.metric}});
  return out;
}

}  // namespace vexa::platform::host
