/*
 * Checks how Battle.net installs are found, from the raw bytes of the product database up to
 * finished candidates. Small writers build Protocol Buffers messages, so each test states a
 * database as nested values and can then cut or corrupt it. The parser tests feed these bytes in
 * directly, while the scan tests store them on a fixture host root beside Blizzard uninstall
 * entries in the registry. A database that cannot be parsed makes the scan turn to those entries;
 * one that parses but holds just the launcher's own products does not.
 */
#include "src/installed_apps/scanners/battlenet.h"

#include <gtest/gtest.h>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;
using platform::WinPath;
using testing::app_of;
using testing::context_with_games;
using testing::rejected;
using Bytes = std::vector<std::uint8_t>;

// The database location used when no override is given. The scan reports it in this spelling in
// roots_examined and in error texts, while catalog keys hold it in lower case with forward
// slashes.
constexpr std::string_view kDatabase = "C:\\ProgramData\\Battle.net\\Agent\\product.db";

// Protocol Buffers writing for the fixtures.
void put_varint(Bytes& out, std::uint64_t value) {
  // A varint holds seven bits per byte, lowest first, with 0x80 set on each byte that has a
  // successor. For 300 the first byte is 0xAC, the cast dropping the higher bits, and the
  // remaining 2 follows as 0x02.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  // The last byte has the top bit clear. Zero skips the loop and is still written as one byte.
  out.push_back(static_cast<std::uint8_t>(value));
}
// Writes a length-delimited field, wire type 2. The tag is the field number shifted by three plus
// the type: field 1 gives 0x0A and field 13 gives 0x6A. Nested messages use this too, so an inner
// message must be finished before it is put into the outer one, as its size comes first.
void put_bytes(Bytes& out, std::uint64_t field, const Bytes& bytes) {
  put_varint(out, field << 3 | 2);
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// The text is copied byte for byte without a UTF-8 check, which lets tests store invalid
// sequences.
void put_text(Bytes& out, std::uint64_t field, std::string_view text) {
  put_bytes(out, field, Bytes(text.begin(), text.end()));
}
// Writes a varint field, wire type 0, so the tag is just the shifted field number: 0x08 for field
// 1.
void put_number(Bytes& out, std::uint64_t field, std::uint64_t value) {
  put_varint(out, field << 3);
  put_varint(out, value);
}

// Builds a complete database with one product, wrapped as top-level field 1. The path and
// subfolder sit in the settings message, field 3; the two flags sit in a message inside the state
// message, field 4.
Bytes product(std::string_view uid, std::string_view code, std::string_view path, bool installed, bool playable,
              std::string_view subfolder = "") {
  Bytes record;
  put_text(record, 1, uid);
  put_text(record, 2, code);
  Bytes settings;
  put_text(settings, 1, path);
  // An empty subfolder leaves the field out altogether, so the reader has to supply the empty
  // default.
  if (!subfolder.empty()) put_text(settings, 13, subfolder);
  put_bytes(record, 3, settings);
  Bytes flags;
  put_number(flags, 1, installed ? 1 : 0);
  // Playable is written as 2 and must still read as true, so the reader has to take nonzero values
  // beyond 1.
  put_number(flags, 2, playable ? 2 : 0);
  Bytes state;
  put_bytes(state, 1, flags);
  put_bytes(record, 4, state);
  Bytes out;
  put_bytes(out, 1, record);
  return out;
}

// Messages placed end to end form one message whose repeated fields add up, so joining
// single-product databases gives one database with the products in order.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ParseProductDb, DecodesTheFieldsItKnowsAndSkipsTheRest) {
  EXPECT_EQ(parse_product_db({}).value(), std::vector<BattleNetProduct>{});
  // Field 1 with length 0 is a product with all fields at their defaults. Empty input, by
  // contrast, is a valid database with no products.
  EXPECT_EQ(parse_product_db(Bytes{0x0A, 0x00}).value(), std::vector<BattleNetProduct>{BattleNetProduct{}});

  Bytes record;
  put_text(record, 1, "wow");
  put_number(record, 9, 5);  // unknown varint field
  Bytes first_settings, second_settings;
  // The settings message appears twice. The second replaces the first as a whole instead of being
  // merged with it, so the subfolder _old_ must be gone from the result.
  put_text(first_settings, 1, "C:\\Old");
  put_text(first_settings, 13, "_old_");
  put_text(second_settings, 1, "C:\\Wow");
  put_bytes(record, 3, first_settings);
  put_bytes(record, 3, second_settings);
  Bytes flags1, flags2, state;
  // The repeated flags behave the same way: the second message names just playable, so the
  // installed flag of the first does not survive.
  put_number(flags1, 1, 2);
  put_number(flags2, 2, 1);
  put_bytes(state, 1, flags1);
  put_bytes(state, 1, flags2);
  put_bytes(record, 4, state);
  Bytes db;
  put_text(db, 2, "top-level field 2");
  put_number(db, 1, 7);  // field 1 as a varint is skipped
  put_bytes(db, 1, record);
  const auto got = parse_product_db(db);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  // The code was not written at all and reads as an empty string.
  EXPECT_EQ((*got)[0], (BattleNetProduct{"wow", "", "C:\\Wow", "", false, true}));
}

// Text fields keep valid UTF-8 as it is and replace each invalid sequence with U+FFFD, whether
// the text is plain ASCII or not.
TEST(ParseProductDb, TextFieldsAreValidUtf8) {
  struct Case {
    std::string_view name, stored, read;
  };
  // The literals with 0xFF and U+FFFD are split before B because B is a hex digit and would be
  // taken into the escape. In the cut sequence, the two bytes left of a three-byte character
  // become a single U+FFFD.
  const Case cases[] = {
      {"plain ASCII", "C:\\Games\\Wow", "C:\\Games\\Wow"},
      {"empty", "", ""},
      {"accented letters", "C:\\Spiele\\H\xC3\xB6hle", "C:\\Spiele\\H\xC3\xB6hle"},
      {"an invalid byte among ASCII",
       "C:\\A\xFF"
       "B",
       "C:\\A\xEF\xBF\xBD"
       "B"},
      {"a cut sequence at the end", "C:\\\xE6\x97", "C:\\\xEF\xBF\xBD"},
      {"a control character", "C:\\\x01X", "C:\\\x01X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // The first product carries the stored text as code, path and subfolder, the second as uid, so
    // all four text fields are tried with each case.
    const auto got = parse_product_db(join({product("ascii", c.stored, c.stored, true, false, c.stored),
                                            product(c.stored, "code", "C:\\B", false, true)}));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 2u);
    const std::string read(c.read);
    EXPECT_EQ((*got)[0], (BattleNetProduct{"ascii", read, read, read, true, false}));
    EXPECT_EQ((*got)[1], (BattleNetProduct{read, "code", "C:\\B", "", false, true}));
  }
}

TEST(ParseProductDb, FirstErrorReturnsNoProducts) {
  const Bytes good = product("a", "a", "C:\\A", true, false);
  Bytes cut = join({good, product("b", "b", "C:\\B", true, false)});
  // The second product's length prefix now promises three bytes more than are left. The first
  // product is complete, but the call still returns an error and not a partial list.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(codec::proto_error_text(parse_product_db(cut).error()), "truncated payload");
  Bytes group = good;
  // The tag is 1 << 3 | 3, a group start, which this reader does not support.
  group.push_back(0x0B);  // field 1, wire type 3
  EXPECT_EQ(codec::proto_error_text(parse_product_db(group).error()), "unsupported wire type 3");
  Bytes overflow = good;
  // Each 0xFF carries seven bits and announces another byte. Ten of them make 70 bits with more to
  // come, which no 64-bit value can hold.
  overflow.insert(overflow.end(), 10, 0xFF);
  overflow.push_back(0x01);
  EXPECT_EQ(codec::proto_error_text(parse_product_db(overflow).error()), "varint exceeds 64 bits");
}

TEST(BattlenetGameFilter, SkipsTheLaunchersOwnProducts) {
  // The code is compared without surrounding blanks and without regard to case. In the next line
  // the uid alone is enough to refuse a product whose code looks like a game.
  EXPECT_FALSE(is_battlenet_game_product({"x", " Agent ", "", "", true, true}));
  EXPECT_FALSE(is_battlenet_game_product({"CATALOGS", "wow", "", "", true, true}));
  // A product that is neither installed nor playable is no game; one of the two flags is enough.
  EXPECT_FALSE(is_battlenet_game_product({"wow", "wow", "", "", false, false}));
  EXPECT_TRUE(is_battlenet_game_product({"wow", "wow", "", "", false, true}));
  // Each of the first three entries fails for its own reason: a path in the launcher's Agent
  // folder, even with forward slashes, a launcher code, and a path that is blank after trimming.
  // The fourth stays, with the blanks around its path removed.
  const std::vector<BattleNetProduct> products = {
      {"a", "wow", "C:/ProgramData/Battle.net/Agent", "", true, false},
      {"b", "agent_beta", "C:\\Games\\B", "", true, false},
      {"c", "c", "  ", "", true, false},
      {"d", "d", "  D:\\Games\\Diablo ", "", true, false},
  };
  EXPECT_EQ(scan_battlenet_product_db(products), std::vector<WinPath>{WinPath("D:\\Games\\Diablo")});
}

TEST(BattlenetInstallRoots, OverridesNameFoldersOrFiles) {
  platform::host::testing::TempRoot root;
  const auto platform = platform::host::make_platform(root.path());
  EXPECT_EQ(battlenet_install_roots(platform, {}), std::vector<WinPath>{WinPath(kDatabase)});
  ScannerContext context;
  // Overrides replace the default location. A folder gets product.db appended, while a path that
  // already ends in that name, in whatever case, is taken as the file itself.
  context.provider_overrides["battlenet"] = {WinPath("C:\\BN"), WinPath("D:\\x\\PRODUCT.DB")};
  EXPECT_EQ(battlenet_install_roots(platform, context),
            (std::vector<WinPath>{WinPath("C:\\BN\\product.db"), WinPath("D:\\x\\PRODUCT.DB")}));
}

class BattlenetScan : public testing::ScanFixture {
 protected:
  void write_database(const Bytes& bytes) {
    // The size is passed explicitly because the bytes can include zeros, such as a cleared flag,
    // that would end a C string.
    make_file(kDatabase, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Writes an uninstall entry with Blizzard as publisher. An empty location or name leaves that
  // value out of the registry, which is how a test makes an incomplete entry.
  void blizzard_entry(std::string_view id, std::string_view location, std::string_view name) {
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(id);
    set_string(PredefinedKey::LocalMachine, key, "Publisher", "Blizzard Entertainment");
    if (!location.empty()) set_string(PredefinedKey::LocalMachine, key, "InstallLocation", location);
    if (!name.empty()) set_string(PredefinedKey::LocalMachine, key, "DisplayName", name);
  }
};

TEST_F(BattlenetScan, GameProductsAreWalkedOnceInTheirSubfolder) {
  make_file("C:\\Games\\Wow\\_retail_\\Wow.exe");
  make_file("C:\\Games\\Wow\\Other\\WowClassic.exe");
  make_file("C:\\Games\\D4\\Diablo IV.exe");
  // The two wow products name the same folder and subfolder, so the folder is walked once.
  // WowClassic.exe is in the games list but lies outside _retail_ and is not found. The subfolder
  // of d4 does not exist, so its install folder is walked instead. The product gone has no folder
  // on disk and none has no path.
  write_database(join({product("wow", "wow", "C:\\Games\\Wow", true, false, "_retail_"),
                       product("wow2", "wow", "C:\\Games\\Wow", true, false, "_retail_"),
                       product("d4", "fenris", "C:\\Games\\D4", false, true, "_missing_"),
                       product("gone", "x", "C:\\Games\\Gone", true, true), product("none", "x", "", true, true)}));
  blizzard_entry("Wow", "C:\\Games\\Wow", "WoW");
  const auto out = battlenet_scan(platform_, context_with_games({"wow.exe", "wowclassic.exe", "diablo iv.exe"}));
  ASSERT_EQ(out.candidates.size(), 2u);
  EXPECT_EQ(app_of(out.candidates[0]).full_path, "C:\\Games\\Wow\\_retail_\\Wow.exe");
  // The uninstall entry says WoW, so the spelling Wow shows that its display name was not used
  // here.
  EXPECT_EQ(app_of(out.candidates[0]).name, "Wow");
  EXPECT_EQ(app_of(out.candidates[1]).full_path, "C:\\Games\\D4\\Diablo IV.exe");
  // The one NotFound is the folder of gone. The absent subfolder of d4 is not counted, since its
  // install folder was usable.
  EXPECT_EQ(rejected(out.summary, RejectReason::NotFound), 1u);
  EXPECT_EQ(out.summary.errors, std::vector<std::string>{"product_db(none): missing install path"});
  EXPECT_EQ(out.summary.roots_examined.front(), std::string(kDatabase));
}

TEST_F(BattlenetScan, CorruptDatabaseFallsBackToBlizzardUninstallEntries) {
  make_file("C:\\Games\\Wow\\Wow.exe");
  Bytes db = product("wow", "wow", "C:\\Games\\Wow", true, false);
  // The cut makes the record shorter than its length prefix, so the parser fails and the scan uses
  // the uninstall entries.
  db.resize(db.size() - 4);
  write_database(db);
  blizzard_entry("Wow", "C:\\Games\\Wow", " World of Warcraft ");
  // This entry has a publisher and nothing else. It adds an error but does not keep the good entry
  // from being accepted.
  blizzard_entry("Empty", "", "");
  const auto out = battlenet_scan(platform_, context_with_games({"wow.exe"}));
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(app_of(out.candidates[0]).name, "World of Warcraft");
  ASSERT_EQ(out.summary.errors.size(), 2u);
  EXPECT_EQ(out.summary.errors[0], "parse_product_db(" + std::string(kDatabase) + "): truncated payload");
  EXPECT_EQ(out.summary.errors[1], "blizzard_uninstall_entry: missing InstallLocation");
  // One count comes from the database and one from the entry without a location. Together with an
  // accepted candidate they make the status partial.
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 2u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(BattlenetScan, LauncherOnlyDatabaseIsEmptyWithoutFallback) {
  make_file("C:\\Games\\Wow\\Wow.exe");
  write_database(join({product("agent", "agent", "C:\\ProgramData\\Battle.net\\Agent", true, true),
                       product("bna", "bna", "C:\\Program Files (x86)\\Battle.net", true, true)}));
  // This entry and the Wow.exe above would yield a candidate if the fallback ran. The empty result
  // shows that a readable database settles the matter even without games in it.
  blizzard_entry("Wow", "C:\\Games\\Wow", "WoW");
  const auto out = battlenet_scan(platform_, context_with_games({"wow.exe"}));
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  EXPECT_EQ(out.summary.roots_examined, std::vector<std::string>{std::string(kDatabase)});
}

TEST_F(BattlenetScan, UnavailableCatalogueReadsNothingButKeysRemain) {
  write_database(product("wow", "wow", "C:\\Games\\Wow", true, false));
  // The default context has no games catalogue, so the scan does not open the database. The
  // catalog keys below still cover it.
  const auto out = battlenet_scan(platform_, {});
  EXPECT_TRUE(out.summary.roots_examined.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  const auto keys = battlenet_catalog_keys(platform_, {});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], "battlenet:root:c:/programdata/battle.net/agent/product.db");
  // The key ends with the database's size in bytes, so a change of length gives another key. The
  // part between path and size is not pinned here.
  EXPECT_TRUE(keys[1].starts_with("battlenet:db:c:/programdata/battle.net/agent/product.db:")) << keys[1];
  EXPECT_TRUE(keys[1].ends_with(":" + std::to_string(product("wow", "wow", "C:\\Games\\Wow", true, false).size())));
}

}  // namespace
}  // namespace vexa::app::installed_apps
