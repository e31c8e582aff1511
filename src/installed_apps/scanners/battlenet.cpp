#include "src/installed_apps/scanners/battlenet.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "libs/platform/file_system.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/launcher_helpers.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using codec::ProtoReader;
using platform::WinPath;

constexpr std::string_view kProductDb = "product.db";
constexpr std::string_view kDefaultDatabase = "%ProgramData%\\Battle.net\\Agent\\product.db";
constexpr std::string_view kNonGameCodes[] = {"bna", "bts", "test", "demo", "clnt", "agent", "catalogs", "agent_test"};
constexpr std::uint64_t kProductTag = (1 << 3) | codec::kWireLengthDelimited;

template <class T>
using ProtoResult = std::expected<T, ProductDbError>;

// Reads the fields of one message: `on_field(number, wire_type, reader)` consumes a field it
// takes and returns false to have it skipped.
template <class OnField>
ProtoResult<void> read_message(std::span<const std::uint8_t> bytes, OnField&& on_field) {
  ProtoReader reader{bytes};
  while (!reader.at_end()) {
    auto tag = codec::read_protobuf_varint(reader);
    if (!tag) return std::unexpected(tag.error());
    const std::uint64_t number = *tag >> 3;
    const std::uint64_t wire = *tag & 7;
    auto taken = on_field(number, wire, reader);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) continue;
    if (auto skipped = codec::skip_protobuf_field(reader, wire); !skipped) return std::unexpected(skipped.error());
  }
  return {};
}

// Takes a text field into `out` (a later occurrence replaces an earlier one). Plain ASCII, nearly
// all of a database, is copied as it stands; other text is read by the codec, which replaces each
// invalid UTF-8 sequence.
ProtoResult<bool> take_text(ProtoReader& reader, std::string& out) {
  const std::size_t at = reader.position;
  auto view = codec::read_protobuf_view(reader);
  if (!view) return std::unexpected(view.error());
  if (std::ranges::all_of(*view, [](std::uint8_t b) { return b < 0x80; })) {
    out.assign(as_chars(*view));
    return true;
  }
  reader.position = at;
  auto text = codec::read_protobuf_bytes(reader);
  if (!text) return std::unexpected(text.error());
  out = std::move(*text);
  return true;
}

// The number of top-level product fields, for the list's room; 0 when the top level does not
// decode (the decode then reports the error).
std::size_t count_products(std::span<const std::uint8_t> bytes) {
  std::size_t count = 0;
  ProtoReader reader{bytes};
  while (!reader.at_end()) {
    auto tag = codec::read_protobuf_varint(reader);
    if (!tag || !codec::skip_protobuf_field(reader, *tag & 7)) return 0;
    count += *tag == kProductTag;
  }
  return count;
}

ProtoResult<BattleNetProduct> read_product(std::span<const std::uint8_t> bytes) {
  BattleNetProduct product;
  auto done =
      read_message(bytes, [&](std::uint64_t number, std::uint64_t wire, ProtoReader& reader) -> ProtoResult<bool> {
        if (wire != codec::kWireLengthDelimited || number < 1 || number > 4) return false;
        if (number == 1) return take_text(reader, product.uid);
        if (number == 2) return take_text(reader, product.product_code);
        auto view = codec::read_protobuf_view(reader);
        if (!view) return std::unexpected(view.error());
        if (number == 3) {
          std::string path, subfolder;
          auto settings =
              read_message(*view, [&](std::uint64_t n, std::uint64_t w, ProtoReader& r) -> ProtoResult<bool> {
                if (w != codec::kWireLengthDelimited) return false;
                if (n == 1) return take_text(r, path);
                if (n == 13) return take_text(r, subfolder);
                return false;
              });
          if (!settings) return std::unexpected(settings.error());
          product.install_path = std::move(path);
          product.game_subfolder = std::move(subfolder);
          return true;
        }
        bool installed = false, playable = false;
        auto state = read_message(*view, [&](std::uint64_t n, std::uint64_t w, ProtoReader& r) -> ProtoResult<bool> {
          if (n != 1 || w != codec::kWireLengthDelimited) return false;
          auto base = codec::read_protobuf_view(r);
          if (!base) return std::unexpected(base.error());
          installed = playable = false;
          auto flags =
              read_message(*base, [&](std::uint64_t fn, std::uint64_t fw, ProtoReader& fr) -> ProtoResult<bool> {
                if (fw != codec::kWireVarint || (fn != 1 && fn != 2)) return false;
                auto value = codec::read_protobuf_varint(fr);
                if (!value) return std::unexpected(value.error());
                (fn == 1 ? installed : playable) = *value != 0;
                return true;
              });
          if (!flags) return std::unexpected(flags.error());
          return true;
        });
        if (!state) return std::unexpected(state.error());
        product.installed = installed;
        product.playable = playable;
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return product;
}

bool is_non_game_code(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  return std::ranges::any_of(kNonGameCodes, [&](std::string_view code) { return platform::iequals(trimmed, code); });
}

bool is_directory(platform::FileSystem& files, const WinPath& path) {
  auto meta = files.metadata(path);
  return meta && meta->is_directory;
}

}  // namespace

std::optional<std::vector<BattleNetProduct>> next_product_db_listing(platform::FileSystem& files,
                                                                     std::span<const platform::WinPath> paths,
                                                                     std::size_t& cursor) {
  while (cursor < paths.size()) {
    auto bytes = files.read_file(paths[cursor++]);
    if (!bytes) continue;
    auto products = parse_product_db(*bytes);
    if (products) return std::move(*products);
  }
  return std::nullopt;
}

std::expected<std::vector<BattleNetProduct>, ProductDbError> parse_product_db(std::span<const std::uint8_t> bytes) {
  std::vector<BattleNetProduct> products;
  products.reserve(count_products(bytes));
  ProtoReader reader{bytes};
  while (!reader.at_end()) {
    auto tag = codec::read_protobuf_varint(reader);
    if (!tag) return std::unexpected(tag.error());
    if (*tag == kProductTag) {
      auto view = codec::read_protobuf_view(reader);
      if (!view) return std::unexpected(view.error());
      auto product = read_product(*view);
      if (!product) return std::unexpected(product.error());
      products.push_back(std::move(*product));
      continue;
    }
    if (auto skipped = codec::skip_protobuf_field(reader, *tag & 7); !skipped) return std::unexpected(skipped.error());
  }
  return products;
}

bool is_battlenet_game_product(const BattleNetProduct& product) {
  if (is_non_game_code(product.uid) || is_non_game_code(product.product_code)) return false;
  return product.installed || product.playable;
}

std::vector<WinPath> battlenet_install_roots(const platform::Platform& platform, const ScannerContext& context) {
  if (auto it = context.provider_overrides.find("battlenet"); it != context.provider_overrides.end()) {
    std::vector<WinPath> out;
    for (const auto& path : it->second)
      out.push_back(platform::iequals(path.file_name(), kProductDb) ? path : path / kProductDb);
    return out;
  }
  if (auto path = expand_env_vars(platform, kDefaultDatabase)) return {*path};
  return {};
}

std::vector<WinPath> scan_battlenet_product_db(std::span<const BattleNetProduct> products) {
  std::vector<WinPath> folders;
  for (const auto& product : products) {
    if (!is_battlenet_game_product(product)) continue;
    const auto starts_with_agent = [](std::string_view text) {
      return platform::ascii_lower(text::trim_white_space(text)).starts_with("agent");
    };
    if (starts_with_agent(product.uid) || starts_with_agent(product.product_code)) continue;
    const std::string_view install = text::trim_white_space(product.install_path);
    std::string key = platform::ascii_lower(install);
    std::ranges::replace(key, '/', '\\');
    if ((key + "\\").find("\\battle.net\\agent\\") != std::string::npos) continue;
    if (install.empty()) continue;
    folders.emplace_back(install);
  }
  return folders;
}

ProviderOutput battlenet_scan(const platform::Platform& platform, const ScannerContext& context) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  EmitTarget target;
  auto& d = target.diagnostics;
  if (!context.games_registry.unavailable()) {
    WalkState walk;
    std::unordered_set<std::string> walked;
    bool decoded = false;
    for (const auto& database : battlenet_install_roots(platform, context)) {
      d.roots_examined.push_back(database.text());
      auto bytes = files.read_file(database);
      if (!bytes) {
        if (is_not_found_error(bytes.error())) continue;
        record_scan_issue(d, "read_product_db(" + database.text() + ")", bytes.error());
        record_scan_io_error(database.text(), bytes.error(), d);
        continue;
      }
      auto products = parse_product_db(*bytes);
      if (!products) {
        record_scan_issue_str(d, "parse_product_db(" + database.text() + ")",
                              codec::proto_error_text(products.error()));
        d.count(RejectReason::Malformed);
        continue;
      }
      decoded = true;
      for (const auto& product : *products) {
        if (walk.cap_reached) break;
        if (!is_battlenet_game_product(product)) continue;
        const std::string_view install_text = text::trim_white_space(product.install_path);
        if (install_text.empty()) {
          record_scan_issue_str(d, "product_db(" + product.uid + ")", "missing install path");
          d.count(RejectReason::Malformed);
          continue;
        }
        const WinPath install(install_text);
        if (!is_directory(files, install)) {
          d.count(RejectReason::NotFound);
          continue;
        }
        WinPath folder = install;
        if (const auto sub = text::trim_white_space(product.game_subfolder); !sub.empty()) {
          if (WinPath joined = install.join(sub); is_directory(files, joined)) folder = std::move(joined);
        }
        if (!walked.insert(canonical_path_key(files, folder).key).second) continue;
        shared_store_walk(files, folder, context.games_registry, walk, target, "");
      }
    }
    if (!decoded) {
      for (const auto& entry : list_blizzard_uninstall_entries(platform, d)) {
        if (walk.cap_reached) break;
        if (!entry.install_location) {
          record_scan_issue_str(d, "blizzard_uninstall_entry", "missing InstallLocation");
          d.count(RejectReason::Malformed);
          continue;
        }
        if (!is_directory(files, *entry.install_location)) {
          d.count(RejectReason::NotFound);
          continue;
        }
        if (!walked.insert(canonical_path_key(files, *entry.install_location).key).second) continue;
        const std::string label(entry.display_name ? text::trim_white_space(*entry.display_name) : std::string_view());
        shared_store_walk(files, *entry.install_location, context.games_registry, walk, target, label);
      }
    }
    if (walk.cap_reached) record_store_cap_reached(d, "battlenet");
  }
  ProviderOutput out;
  out.summary = finish_explicit_scan(std::move(d), "battlenet", kBattlenetScannerTarget, "Battle.net", start);
  out.candidates = std::move(target.candidates);
  return out;
}

std::vector<std::string> battlenet_catalog_keys(const platform::Platform& platform, const ScannerContext& context) {
  std::vector<std::string> keys;
  for (const auto& database : battlenet_install_roots(platform, context)) {
    const std::string key = normalize_path_key(database.text());
    keys.push_back("battlenet:root:" + key);
    if (auto meta = platform.files->metadata(database))
      keys.push_back("battlenet:db:" + key + ":" + std::to_string(unix_seconds(meta->last_write_time)) + ":" +
                     std::to_string(meta->size));
  }
  return keys;
}

}  // namespace vexa::app::installed_apps
