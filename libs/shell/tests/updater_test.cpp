// The updater against the fake update server: the endpoint template, the manifest, the signature
// check at download, and the installer receiving only verified packages.

#include <gtest/gtest.h>

#include "libs/platform/host/host_desktop.h"
#include "libs/shell/plugins/minisign.h"
#include "libs/shell/plugins/updater.h"
#include "libs/shell/tests/shell_fixture.h"
#include "tests/fakes/update_server.h"

namespace vexa::shell {
namespace {

// The span views the characters without copying them, so the text must outlive it; callers here
// pass named strings or literals.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, AcceptsBothSignatureFormsOfTheKeyAndNothingElse) {
  fakes::MinisignSigner key, other;
  const std::string data = "the package";
  EXPECT_TRUE(verify_minisign(key.public_key_file(), key.sign(bytes(data), true), bytes(data)));
  EXPECT_TRUE(verify_minisign(key.public_key_base64(), key.sign_base64(bytes(data)), bytes(data)));
  EXPECT_TRUE(verify_minisign(key.public_key_file(), key.sign(bytes(data), false), bytes(data)));

  // Only the case of the last letter differs, so the length is the same and the refusal has to
  // come from the signature over the content.
  EXPECT_EQ(verify_minisign(key.public_key_file(), key.sign(bytes(data)), bytes("the packagE")).error(),
            "the signature does not match the data");
  EXPECT_EQ(verify_minisign(other.public_key_file(), key.sign(bytes(data)), bytes(data)).error(),
            "the signature was made with another key");
  // The trusted comment stands as plain text in the signature. Swapping it for one of the same 11
  // characters leaves the data and its own signature intact, so only the check of the comment can
  // fail.
  std::string edited = key.sign(bytes(data), true, "timestamp:1");
  edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(verify_minisign(key.public_key_file(), edited, bytes(data)).error(),
            "the signature's trusted comment does not match");
  // For an empty key or an unreadable signature just the refusal is pinned, not its wording.
  EXPECT_FALSE(verify_minisign("", key.sign(bytes(data)), bytes(data)).has_value());
  EXPECT_FALSE(verify_minisign(key.public_key_file(), "garbage", bytes(data)).has_value());
}

class UpdaterTest : public ::testing::Test {
 protected:
  // An empty endpoint list falls back to the fake server's template. The running version is fixed
  // at 1.2.3, which the tests use as the reference for newer, same and older releases. The
  // installer works below root_, the same folder that installed_updates() reads.
  Updater make(std::string key, std::vector<std::string> endpoints = {}) {
    UpdaterOptions o;
    o.settings.endpoints = endpoints.empty() ? std::vector<std::string>{server_.endpoint_template()} : endpoints;
    o.settings.public_key = std::move(key);
    o.current_version = "1.2.3";
    return Updater(o, platform::host::make_update_installer(root_));
  }

  // Must stay declared before root_, which is initialised from it.
  TempFolder temp_{"vexa-updater-test"};
  const std::filesystem::path root_ = temp_.path();
  fakes::UpdateServer server_;
};

TEST_F(UpdaterTest, WithoutAKeyNothingIsCheckedOrDownloaded) {
  // A release is on offer, so the errors below can't come from a server with nothing to give.
  server_.publish(fakes::Release{});
  auto updater = make("");
  EXPECT_EQ(updater.check().error(), "updater has no public key configured");
  // The UpdateInfo is built by hand because check() returned none; download() has to refuse by
  // itself, and the empty request list shows that neither call reached the server.
  EXPECT_EQ(updater.download(UpdateInfo{"1.3.0", "1.2.3", "", "", server_.endpoint_template(), "x"}).error(),
            "updater has no public key configured");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterTest, VerifiedPackageReachesTheInstaller) {
  fakes::Release release;
  server_.publish(release);
  auto updater = make(server_.signer().public_key_base64());
  auto found = updater.check({{"x-branch", "stable"}});
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.3.0");
  EXPECT_EQ((*found)->body, "Faster boosts");
  ASSERT_EQ(server_.requests().size(), 1u);
  // The endpoint template is filled with target, architecture and running version; the extra
  // header given to check() travels with the same request.
  EXPECT_EQ(server_.requests()[0].target, "/windows/x86_64/1.2.3");
  EXPECT_EQ(server_.requests()[0].header("x-branch"), "stable");

  // A successful check() alone doesn't make anything installable; only a download that passed
  // verification does.
  EXPECT_EQ(updater.install().error(), "no verified update has been downloaded");
  auto size = updater.download(**found);
  ASSERT_TRUE(size.has_value()) << size.error();
  EXPECT_EQ(*size, 4096u);
  ASSERT_TRUE(updater.install());
  auto installed = platform::host::installed_updates(root_);
  ASSERT_EQ(installed.size(), 1u);
  // The comparison stops at the opening quote of the digest, so name and size are pinned but the
  // hash value is not. The 4096 bytes match what download() reported.
  EXPECT_TRUE(installed[0].starts_with(R"({"file":"VEXA_1.3.0_x64-setup.exe","bytes":4096,"sha256":")"))
      << installed[0];
}

TEST_F(UpdaterTest, TamperedPackageIsDroppedAndNeverInstalled) {
  fakes::Release release;
  release.tamper = true;
  server_.publish(release);
  auto updater = make(server_.signer().public_key_base64());
  auto found = updater.check();
  // The check still succeeds for a tampered package, since the signature is tested against the
  // data at download.
  ASSERT_TRUE(found && found->has_value());
  auto downloaded = updater.download(**found);
  ASSERT_FALSE(downloaded.has_value());
  EXPECT_EQ(downloaded.error(), "update signature check failed: the signature does not match the data");
  // The failed download leaves nothing behind for install(), which answers as if no download had
  // been made.
  EXPECT_EQ(updater.install().error(), "no verified update has been downloaded");
  EXPECT_TRUE(platform::host::installed_updates(root_).empty());

  // A key that is not the server's refuses the honest package as well.
  fakes::MinisignSigner stranger;
  release.tamper = false;
  server_.publish(release);
  auto wrong_key = make(stranger.public_key_base64());
  auto again = wrong_key.check();
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(wrong_key.download(**again).error(),
            "update signature check failed: the signature was made with another key");
}

TEST_F(UpdaterTest, NoUpdateWhenTheServerHasNothingNewer) {
  auto updater = make(server_.signer().public_key_base64());
  // check() has three outcomes: an error, success without an update, and success with one. Calling
  // value() throws on an error, so nullopt here means the server was asked and had nothing.
  EXPECT_EQ(updater.check().value(), std::nullopt);  // 204
  fakes::Release same;
  same.version = "1.2.3";
  server_.publish(same);
  EXPECT_EQ(updater.check().value(), std::nullopt);
}

TEST_F(UpdaterTest, AnOlderVersionIsOfferedOnlyWhenDowngradesAreAllowed) {
  auto updater = make(server_.signer().public_key_base64());
  fakes::Release older;
  older.version = "1.2.2";
  server_.publish(older);
  EXPECT_EQ(updater.check().value(), std::nullopt);
  // The second argument allows downgrades: 1.2.2 was passed over by the plain call above and is
  // now offered, while current_version still reports 1.2.3.
  auto found = updater.check({}, true);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->version, "1.2.2");
  EXPECT_EQ((*found)->current_version, "1.2.3");
  fakes::Release same;
  same.version = "1.2.3";
  server_.publish(same);
  // Allowing downgrades doesn't turn the running version into an update: 1.2.3 against 1.2.3 still
  // gives nothing.
  EXPECT_EQ(updater.check({}, true).value(), std::nullopt);
}

TEST_F(UpdaterTest, PlaceholdersAreFilledAlsoWhenPercentEncoded) {
  auto base = server_.endpoint_template();
  // Cuts the template before its first placeholder, leaving the server's base address to build
  // another endpoint on.
  base = base.substr(0, base.find("/{{"));
  // Mixes upper-case and lower-case escapes of the braces with plain ones, in the path and in the
  // query. The literal "v" has to survive next to its placeholder, and target is filled in both
  // places.
  auto updater = make(server_.signer().public_key_base64(),
                      {base + "/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/v{{current_version}}?t={{target}}"});
  EXPECT_EQ(updater.endpoint_urls(), std::vector<std::string>{base + "/windows/x86_64/v1.2.3?t=windows"});
}

}  // namespace
}  // namespace vexa::shell
