#pragma once
// The provider "battlenet": games installed through the Battle.net launcher, from its agent's
// product database ("%ProgramData%\Battle.net\Agent\product.db", Protocol Buffers wire format).
// Installed or playable game products have their install folder (or its game subfolder) walked
// for the executables the games catalogue knows; only when no database could be decoded are the
// Blizzard uninstall entries walked instead. The database reader and `scan_battlenet_product_db`
// also serve the disk-usage scanner. Log target VEXA::installed_apps::scanners::battlenet.
// Blocking; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/codec/proto_reader.h"
#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kBattlenetScannerTarget = "VEXA::installed_apps::scanners::battlenet";

// One product record of the database; missing fields are empty or false.
struct BattleNetProduct {
  std::string uid;             // field 1
  std::string product_code;    // field 2
  std::string install_path;    // field 3 . 1
  std::string game_subfolder;  // field 3 . 13
  bool installed = false;      // field 4 . 1 . 1
  bool playable = false;       // field 4 . 1 . 2
  friend bool operator==(const BattleNetProduct&, const BattleNetProduct&) = default;
};

// The decode error; its texts are proto_error_text ("truncated payload", ...).
using ProductDbError = codec::ProtoError;

// Every top-level field 1 (length-delimited) is one product, in file order. The first error ends
// the decode and no product is returned.
[[nodiscard]] std::expected<std::vector<BattleNetProduct>, ProductDbError> parse_product_db(
    std::span<const std::uint8_t> bytes);
// The next product list among `paths` from `cursor` on: each file read whole and decoded; files
// that cannot be read or decoded are skipped. Nothing when no path is left.
[[nodiscard]] std::optional<std::vector<BattleNetProduct>> next_product_db_listing(
    platform::FileSystem& files, std::span<const platform::WinPath> paths, std::size_t& cursor);
// Not one of the launcher's own products ("agent", "bna", ... by uid or code) and installed or
// playable.
[[nodiscard]] bool is_battlenet_game_product(const BattleNetProduct& product);
// The database files: each override under "battlenet" (a folder gets "product.db" appended), else
// the expanded default; empty when the default does not expand.
[[nodiscard]] std::vector<platform::WinPath> battlenet_install_roots(const platform::Platform& platform,
                                                                     const ScannerContext& context);
// The install folders of the game products, trimmed, leaving out the agent and its folder.
[[nodiscard]] std::vector<platform::WinPath> scan_battlenet_product_db(std::span<const BattleNetProduct> products);

[[nodiscard]] ProviderOutput battlenet_scan(const platform::Platform& platform, const ScannerContext& context);
// "battlenet:root:<db key>" and, when the file's metadata reads, "battlenet:db:<db key>:<unix s>:<size>".
[[nodiscard]] std::vector<std::string> battlenet_catalog_keys(const platform::Platform& platform,
                                                              const ScannerContext& context);

}  // namespace vexa::app::installed_apps
