/*
 * Checks how a packed asset table answers page requests: which stored file a path resolves to,
 * which script hashes it offers, and how a content security policy is built from them. Tables come
 * either from the packed fixture, from AssetTable::from_files, or from a PackedAssets put together
 * by hand where the stored bytes must be damaged. Expected contents are read from the fixture
 * folder at run time, so that folder and the packed table have to stay in step. The remaining
 * tests cover the pieces under a lookup: the key index, percent decoding and the search for inline
 * scripts.
 */
#include "libs/shell/assets.h"

#include <filesystem>
#include <fstream>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "libs/runtime/utf8.h"
#include "libs/shell/asset_index.h"

namespace vexa::shell {

AssetTable fixture_assets();  // packed from tests/data/asset_fixture by asset_pack

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// `rel` must not start with a slash: joining an absolute path with `/` would discard the test
// folder before it. A file that can't be opened gives an empty vector, so a wrong name shows up as
// a mismatch of bytes or hashes in the calling test.
std::vector<std::uint8_t> fixture_file(const std::string& rel) {
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / "asset_fixture" / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, PackedRoutesResolveAsThePagesExpect) {
  const AssetTable table = fixture_assets();
  // Adding a file to the fixture or removing one changes this count, even if no route below
  // mentions it.
  ASSERT_EQ(table.size(), 10u);
  struct Case {
    std::string_view request, key, type;
  };
  // Resolution undoes percent escapes, drops a query or fragment, ignores a trailing slash and
  // tries the name with `.html`. So `/settings/%76pn` becomes `/settings/vpn` (0x76 is `v`) and
  // ends at `/settings/vpn.html`. What still matches nothing gets the home page, and `/404x` shows
  // that it takes no error status or error page to do so.
  const Case kCases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/vpn_tray", "/vpn_tray.html", "text/html"},
      {"/my-pc/cpu", "/my-pc/cpu.html", "text/html"},
      {"/my-pc/cpu/", "/my-pc/cpu.html", "text/html"},
      {"/health", "/health.html", "text/html"},
      {"/health/", "/health.html", "text/html"},
      {"/settings/%76pn", "/settings/vpn.html", "text/html"},
      {"/analyze.txt?_rsc=x", "/analyze.txt", "text/plain"},
      {"/analyze.txt#part", "/analyze.txt", "text/plain"},
      {"/nowhere/x", "/index.html", "text/html"},
      {"/404x", "/index.html", "text/html"},
      {"/_next/static/chunks/a.js", "/_next/static/chunks/a.js", "text/javascript"},
      {"/_next/static/media/inter.woff2", "/_next/static/media/inter.woff2", "font/woff2"},
      // A missing script falls back to the home page, served as the page it is.
      {"/_next/static/chunks/gone.js", "/index.html", "text/html"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    auto got = table.get(c.request);
    // Stops the test here on a failed lookup, since the lines below dereference the result.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->key, c.key);
    EXPECT_EQ(got->content_type, c.type);
    // The key's leading slash is cut off to give the relative path that fixture_file needs.
    EXPECT_EQ(got->bytes, fixture_file(std::string(c.key.substr(1))));
  }
}

TEST(AssetTable, ScriptHashesAreOnePerScriptAndMatchOpenSsl) {
  const AssetTable table = fixture_assets();
  std::vector<std::string> want;
  // The comparison below is sensitive to order, so the table has to list `a.js` before `b.js`, as
  // here.
  for (const char* script : {"_next/static/chunks/a.js", "_next/static/chunks/b.js"}) {
    const auto bytes = fixture_file(script);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    // A SHA-256 digest of 32 bytes encodes to 44 base64 characters, and EVP_EncodeBlock adds a
    // NUL, so 45 bytes are used. The returned length leaves the NUL out, which is why the string
    // is built from `n`.
    unsigned char encoded[64];
    const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    want.push_back("'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'");
  }
  const auto got = table.script_hashes();
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want);
  // The home page's inline script, and nothing for pages without one.
  const auto home = table.page_hashes("/index.html");
  ASSERT_EQ(home.size(), 1u);
  // The hash covers just the text between the tags. One byte more or less, such as a newline,
  // would give another hash and a browser would refuse to run the script.
  EXPECT_EQ(std::string(home[0]), script_hash(bytes_of("self.__boot=1")));
  EXPECT_TRUE(table.page_hashes("/health.html").empty());
}

// The fallback for unknown paths depends on `/index.html` being in the table. Without it, an
// unknown path and the root give the same error, and so does a default-constructed table, which
// holds no files.
TEST(AssetTable, WithoutAHomePageAMissingPathIsNotFound) {
  const auto table = AssetTable::from_files({{"/vpn_tray.html", bytes_of("tray")}, {"/app.js", bytes_of("x")}});
  EXPECT_EQ(table.get("/vpn_tray")->key, "/vpn_tray.html");
  EXPECT_EQ(table.get("/nowhere").error(), "asset not found");
  EXPECT_EQ(table.get("/").error(), "asset not found");
  EXPECT_EQ(AssetTable().get("/").error(), "asset not found");
}

TEST(AssetTable, DamagedStreamFailsOnlyItsRequest) {
  const auto good = brotli_compress(bytes_of("<html>home</html>"), 5);
  // The good stream comes first and five bytes that do not decode follow it, so the damaged entry
  // starts at offset `good.size()` and is 5 bytes long.
  const std::vector<std::uint8_t> blob = [&] {
    std::vector<std::uint8_t> b = good;
    b.insert(b.end(), {0x1b, 0xff, 0xff, 0xff, 0x00});
    return b;
  }();
  // Keys and entries are listed in the same order, which differs from the order of the streams in
  // the blob: an entry finds its bytes by offset, not by position.
  const std::string_view keys[] = {"/broken.js", "/index.html"};
  const PackedEntry entries[] = {{"/broken.js", good.size(), 5}, {"/index.html", 0, good.size()}};
  const auto index = build_asset_index(keys);
  const AssetTable table(PackedAssets{entries, index.displacements, index.slots, blob.data(), {}, {}});
  // The key is known, so this is reported as damage and not answered with the home page, although
  // the table has one. The intact page beside it still decodes.
  EXPECT_EQ(table.get("/broken.js").error(), "damaged brotli stream");
  EXPECT_EQ(table.get("/")->bytes, bytes_of("<html>home</html>"));
}

TEST(AssetIndex, EveryKeyOfALargeTableIsFoundAndNoOtherIs) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  // Multiplying by 7919 spreads the numbers out while keeping the keys distinct: 0, 7919, 15838
  // and so on. All files hold the same single byte, so the count of 1000 hashes below also shows
  // that equal hashes are not merged.
  for (int i = 0; i < 1000; ++i)
    files.push_back({"/_next/static/chunks/" + std::to_string(i * 7919) + ".js", bytes_of("x")});
  const auto table = AssetTable::from_files(files, 1);
  EXPECT_EQ(table.script_hashes().size(), 1000u);
  for (const auto& [key, _] : files) EXPECT_TRUE(table.contains(key)) << key;
  // Unlike get, contains takes the key literally, with no fallback or clean-up. `1.js` is no
  // multiple of 7919, and `0.js ` differs from a stored key only by its trailing space.
  for (const char* absent : {"/", "/_next/static/chunks/1.js", "/_next/static/chunks/0.js ", ""})
    EXPECT_FALSE(table.contains(absent)) << absent;
}

TEST(PercentDecode, ReplacesWhatIsNotUtf8AndKeepsStrayPercents) {
  struct Case {
    std::string_view in, want;
  };
  // An escape needs two hex digits after the percent sign; otherwise the characters stay as they
  // are, as with `%zz`, `50%` and `%4`. Decoding comes before the UTF-8 check, so `%C3%A9` joins
  // into one letter while a lone `%FF` becomes U+FFFD, three bytes long.
  const Case kCases[] = {
      {"settings/%76pn", "settings/vpn"},
      {"a%2Fb", "a/b"},
      {"%zz", "%zz"},
      {"50%", "50%"},
      {"%4", "%4"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a%C3", "a\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) EXPECT_EQ(percent_decode(c.in), c.want) << c.in;
}

// A decoded path that is not UTF-8 reads as every other text of the program reads it: one U+FFFD
// for each maximal subpart of an ill-formed sequence (what a browser's decoder answers too).
TEST(PercentDecode, ReplacesIllFormedBytesAsTheSharedDecoderDoes) {
  struct Case {
    std::string_view bytes;
    std::string want;
  };
  constexpr std::string_view R = "\xEF\xBF\xBD";
  const std::string r2 = std::string(R) + std::string(R), r3 = r2 + std::string(R), r4 = r3 + std::string(R);
  // The long row goes: F1 80 80, E1 80 and C2 are three cut sequences, giving r3; the 80 after `b`
  // gives one mark, and 80 BF after `c` gives two. Its literal is split because a hex escape takes
  // in all hex digits that follow, so `\xC2b` would be read as a single escape.
  const Case kCases[] = {
      {"\xC0\x80", r2},                        // overlong NUL: C0 never leads
      {"\xC1\xBF", r2},                        // overlong: C1 never leads
      {"\xE0\x80\x80", r3},                    // overlong three-byte form
      {"\xF0\x80\x80\x80", r4},                // overlong four-byte form
      {"\xED\xA0\x80", r3},                    // a surrogate
      {"\xF4\x90\x80\x80", r4},                // past U+10FFFF
      {"\xE2\x82", std::string(R)},            // a cut sequence is one subpart
      {"\xE2\x82\x41", std::string(R) + "A"},  // so is one broken before its last byte
      {"\x80\xBF", r2},                        // lone continuation bytes
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + r3 + "b" + std::string(R) + "c" + r2 + "d"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},  // well-formed text is kept
  };
  for (const auto& c : kCases) {
    std::string encoded;
    // The cast gives the formatter a number from 0 to 255 whatever the sign of char, so the byte
    // E2 is written as `%E2`.
    for (const char byte : c.bytes) encoded += fmt::format("%{:02X}", static_cast<unsigned char>(byte));
    SCOPED_TRACE(encoded);
    EXPECT_EQ(percent_decode(encoded), c.want);
    EXPECT_EQ(utf8_lossy(c.bytes), c.want);
  }
}

TEST(ContentSecurityPolicy, PagesCarryTheHashesAndOtherFilesNone) {
  const AssetTable table = fixture_assets();
  const std::optional<std::string> base = "script-src 'self'; object-src 'none'; base-uri 'none'";
  const auto page = table.get("/");
  const auto policy = content_security_policy(base, table, *page);
  ASSERT_TRUE(policy.has_value());
  const auto scripts = table.script_hashes();
  // The hashes join the script-src directive after its own sources: first those of the script
  // files, then those of the page's inline scripts. The other directives pass through unchanged.
  EXPECT_EQ(*policy, "script-src 'self' " + std::string(scripts[0]) + " " + std::string(scripts[1]) + " " +
                         std::string(table.page_hashes("/index.html")[0]) + "; object-src 'none'; base-uri 'none'");
  // A script gets no policy even with a base given, and a page gets none without a base.
  EXPECT_EQ(content_security_policy(base, table, *table.get("/_next/static/chunks/a.js")), std::nullopt);
  EXPECT_EQ(content_security_policy(std::nullopt, table, *page), std::nullopt);
}

TEST(InlineScriptHashes, TakeOnlyScriptsWithContentAndNoSource) {
  // Tag names match in any case and attributes are allowed, but `<scripts>` is another element and
  // `data-src` is not `src`. The empty script yields no hash, so three remain, in document order.
  const std::string html =
      "<script src=\"/a.js\"></script><SCRIPT>one()</SCRIPT><script type=\"module\" >two()</script>"
      "<script></script><scripts>no</scripts><script data-src=\"x\">three()</script>";
  const auto got = inline_script_hashes(html);
  const std::vector<std::string> want = {script_hash(bytes_of("one()")), script_hash(bytes_of("two()")),
                                         script_hash(bytes_of("three()"))};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vexa::shell
