// Sign-in end to end: the real VEXA.exe against the fake identity provider on loopback HTTPS
// (trusted through SSL_CERT_FILE), driven as the windows `main` and `vpn_tray`; the redirect
// comes back as a second start, as the browser would hand it over.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "libs/json/reader.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_credentials.h"
#include "libs/platform/utf16.h"
#include "tests/e2e/auth/account_desktop.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

// Follows a session from the authorize URL through the redirect, storage, restart and logout, with
// the redirect handed over as the argument of a second process. Outcomes are read in four places:
// window events, the provider's request list, the stored credential rows and the log. Credentials
// live under the root, which outlasts a single program run, so a test can stop the program and
// start it again on what the last run left. The provider's request list also spans these runs, so
// its counts are totals for the whole test unless taken from a remembered size.
class AuthE2e : public AccountDesktop {
 protected:
  AuthE2e() : AccountDesktop("vexa-auth-e2e") {}

  std::unique_ptr<shell::BridgeClient> window(const std::string& label) {
    auto w = root_.window(label);
    if (w) {
      EXPECT_TRUE(w->listen("auth_state_change").has_value());
      // Failed sign-ins are announced as error_event, so a window needs this second subscription
      // for the login-failed checks.
      EXPECT_TRUE(w->listen("error_event").has_value());
    }
    return w;
  }

  std::vector<platform::host::StoredCredentialRow> rows() const {
    // A listing that fails reads as an empty store, and has_row() then answers false.
    auto listed = platform::host::list_stored_credentials(root_.root());
    return listed ? *listed : std::vector<platform::host::StoredCredentialRow>{};
  }
  bool has_row(std::string_view target) const {
    auto all = rows();
    return std::ranges::any_of(all, [&](const auto& r) { return r.target_name == target; });
  }
  std::size_t requests_to(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : provider_->requests())
      if (r.method == method && r.target.substr(0, r.target.find('?')) == path) ++n;
    return n;
  }
  // "METHOD target" of every request the provider took after the first `known`.
  std::vector<std::string> asked_since(std::size_t known) const {
    std::vector<std::string> out;
    // One snapshot serves both the bound and the entries, so a request arriving meanwhile cannot
    // upset the loop. Callers pass a size they took from requests() earlier.
    const auto all = provider_->requests();
    for (std::size_t i = known; i < all.size(); ++i) out.push_back(all[i].method + " " + all[i].target);
    return out;
  }

  // Signs in through the provider with a second start; returns the profile both windows got.
  json::Value sign_in(shell::BridgeClient& main, shell::BridgeClient& tray) {
    // This overload hides the base's one-window sign_in(), so tests of this class pass both
    // windows.
    auto url = main.invoke("get_auth_url", json::Value::object());
    EXPECT_TRUE(url.has_value());
    const std::string location = provider_->follow_authorize(url->get<std::string>());
    // Checked right before the redirect is handed over: a tray window that had closed by then
    // would otherwise show up as a missing event 20 s later.
    EXPECT_TRUE(tray.is_open()) << root_.log();
    second_start({location});
    auto on_main = next(main, "auth_state_change");
    auto on_tray = next(tray, "auth_state_change");
    EXPECT_TRUE(on_main.has_value()) << root_.log();
    EXPECT_TRUE(on_tray.has_value());
    EXPECT_EQ(on_main, on_tray);
    // Kept so that a test can send the very same redirect, code and state included, a second time.
    last_location_ = location;
    return on_main.value_or(json::Value());
  }

  void expect_no_secret_in_log() const {
    const std::string log = root_.log();
    for (const auto& secret : provider_->secrets()) EXPECT_EQ(log.find(secret), std::string::npos);
  }

  std::string last_location_;
};

TEST_F(AuthE2e, SignInThroughASecondStartReachesBothWindowsAndStoresNothingInTheClear) {
  auto program = start();
  auto main = window("main");
  auto tray = window("vpn_tray");
  ASSERT_TRUE(main && tray);

  // This URL is examined and never followed; sign_in() asks for another one. The single token
  // request counted below shows that the abandoned attempt led to no exchange.
  auto url = main->invoke("get_auth_url", json::Value::object());
  ASSERT_TRUE(url.has_value());
  const std::string text = url->get<std::string>();
  // The prefix stops at state= because the values of state, nonce and code challenge are not
  // pinned. The audience's :// must appear as %3A%2F%2F and the blanks of the scope as %20.
  const std::string prefix = provider_->base_url() +
                             "/authorize?audience=https%3A%2F%2Fapi.e2e.invalid&scope=openid%20profile%20email%20"
                             "offline_access&response_type=code&client_id=e2e-client&redirect_uri=vexa%3A%2F%2Fauth%2F"
                             "callback&state=";
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_NE(text.find("&nonce="), std::string::npos);
  EXPECT_TRUE(text.ends_with("&code_challenge_method=S256&prompt=consent")) << text;

  const json::Value profile = sign_in(*main, *tray);
  std::vector<std::string> members;
  for (const auto& [k, v] : profile.items()) members.push_back(k);
  // Vectors are compared in order, so a member that is added, dropped or moved fails here.
  EXPECT_EQ(members,
            (std::vector<std::string>{"sub", "name", "email", "picture", "password_reset_available", "token_generation",
                                      "email_verification_required", "email_verification"}));
  EXPECT_EQ(profile["sub"], "user|42");
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 1u);
  EXPECT_EQ(requests_to("GET", "/.well-known/jwks.json"), 1u);
  for (const auto& r : provider_->requests()) {
    if (r.target != "/oauth/token") continue;
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    const auto keys = fakes::form_field_names(r.body);
    // The exact list also proves that no client secret is sent; the code_verifier, which belongs
    // to the S256 challenge in the URL, takes its place.
    EXPECT_EQ(keys, (std::vector<std::string>{"audience", "client_id", "code", "code_verifier", "grant_type",
                                              "redirect_uri"}));
  }
  for (const char* target : {"VEXA-user.VEXA", "VEXA-n.VEXA", "VEXA-e.VEXA"}) EXPECT_TRUE(has_row(target)) << target;
  for (const auto& row : rows()) {
    for (const auto& secret : provider_->secrets()) {
      // A secret kept as wide text would escape a search for its UTF-8 bytes: "at" is 61 74 there
      // but 61 00 74 00 in UTF-16LE. The search returning the end means it was not found.
      const auto wide = platform::utf8_to_utf16le(secret);
      EXPECT_EQ(std::search(row.protected_secret.begin(), row.protected_secret.end(), wide.begin(), wide.end()),
                row.protected_secret.end());
    }
  }
  auto state = main->invoke("get_auth_state", json::Value::object());
  ASSERT_TRUE(state.has_value());
  // The state asked for on demand and the announced profile must agree, so a window opened later
  // can rely on get_auth_state.
  EXPECT_EQ(*state, profile);

  // The same redirect again, a redirect for another host, and one for a state nobody asked for.
  second_start({last_location_});
  // Waiting for this line makes sure the repeated redirect was dealt with before the next ones are
  // sent and the token requests are counted.
  EXPECT_TRUE(root_.wait_for_log("ignoring duplicated login redirect code"));
  second_start({"vexa://elsewhere/callback?code=fresh&state=x"});
  second_start({"vexa://auth/callback?code=other&state=unknown"});
  EXPECT_TRUE(root_.wait_for_log("ignoring login redirect without a pending sign-in"));
  // Still the one exchange of the sign-in: none of the three extra redirects reached the token
  // endpoint.
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 1u);

  // Signing out is this machine's business: the provider is asked nothing, only its logout page
  // is opened in the browser.
  const std::size_t asked = provider_->requests().size();
  auto logout = main->invoke("logout", json::Value{{"doBrowser", true}});
  ASSERT_TRUE(logout.has_value()) << logout.error().dump();
  EXPECT_TRUE(logout->is_null());
  // A null payload is the announcement of being signed out. It differs from the empty optional
  // next() returns after its time limit, so a missing event fails this check.
  EXPECT_EQ(next(*main, "auth_state_change"), json::Value(nullptr));
  EXPECT_FALSE(has_row("VEXA-user.VEXA"));
  EXPECT_EQ(asked_since(asked), std::vector<std::string>{});
  // The logout page shows up in this record of opened pages, while the provider's request list
  // stays empty because nothing in the test loads the page.
  const std::string opened = read_file(root_.root() / "desktop" / "opened.jsonl");
  EXPECT_NE(opened.find(provider_->base_url() + "/oidc/logout"), std::string::npos) << opened;
  auto after = main->invoke("get_auth_state", json::Value::object());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), "Auth");
  expect_no_secret_in_log();
}

TEST_F(AuthE2e, BadTokensAnnounceLoginFailedAndInstallNothing) {
  auto program = start();
  auto main = window("main");
  auto tray = window("vpn_tray");
  ASSERT_TRUE(main && tray);
  const fakes::TokenFault faults[] = {fakes::TokenFault::Hs256, fakes::TokenFault::WrongIssuer};
  // Every round asks for a URL of its own, since a redirect is accepted just for a sign-in that is
  // still pending.
  for (const auto fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    provider_->set_fault(fault);
    auto url = main->invoke("get_auth_url", json::Value::object());
    ASSERT_TRUE(url.has_value());
    second_start({provider_->follow_authorize(url->get<std::string>())});
    // next() drops events of other names while it waits, so a wrongly announced profile would go
    // unseen here; the get_auth_state after the loop covers that case.
    EXPECT_EQ(next(*main, "error_event"), json::Value("login-failed"));
    EXPECT_FALSE(has_row("VEXA-user.VEXA"));
  }
  auto state = main->invoke("get_auth_state", json::Value::object());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "Auth");

  // No refresh token (offline access not granted) is no bad token: signed in, nothing stored.
  provider_->set_fault(fakes::TokenFault::NoRefreshToken);
  auto url = main->invoke("get_auth_url", json::Value::object());
  ASSERT_TRUE(url.has_value());
  second_start({provider_->follow_authorize(url->get<std::string>())});
  auto profile = next(*main, "auth_state_change");
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ((*profile)["sub"], "user|42");
  // The missing row is the expected result here, not a failure: without a refresh token there is
  // nothing to restore a session from at a later start.
  EXPECT_FALSE(has_row("VEXA-user.VEXA"));
  expect_no_secret_in_log();
}

TEST_F(AuthE2e, RestartRestoresTheSessionAndARefusedRefreshEndsIt) {
  {
    // The block bounds the first run: the program is told to shut down and waited for, so the next
    // start on the same root does not meet a running one.
    auto program = start();
    auto main = window("main");
    auto tray = window("vpn_tray");
    ASSERT_TRUE(main && tray);
    (void)sign_in(*main, *tray);
    second_start({"--shutdown"});
    EXPECT_TRUE(program->wait().has_value());
  }
  {
    auto program = start();
    auto main = window("main");
    ASSERT_TRUE(main);
    auto state = main->invoke("get_auth_state", json::Value{{"refresh", false}});
    ASSERT_TRUE(state.has_value()) << state.error().dump();
    // This run never signed in, so the profile can come from nowhere but what the first run
    // stored.
    EXPECT_EQ((*state)["sub"], "user|42");
    second_start({"--shutdown"});
    EXPECT_TRUE(program->wait().has_value());
  }
  // Revoked while no program runs, so the refusal meets the third start's own refresh and not the
  // session of the second.
  provider_->revoke_refresh_tokens();
  {
    // Measured before the start, because the refresh grant is sent during start-up, ahead of any
    // command from the window.
    const std::size_t asked = provider_->requests().size();
    auto program = start();
    auto main = window("main");
    ASSERT_TRUE(main);
    // The row and the request list are checked after this line appears; looking earlier could
    // catch the session before it was ended.
    EXPECT_TRUE(root_.wait_for_log("RefreshManager: terminal refresh-token rejection, invalidating session"));
    EXPECT_FALSE(has_row("VEXA-user.VEXA"));
    // The refused refresh grant is all the provider heard: the session ended here only.
    EXPECT_EQ(asked_since(asked), std::vector<std::string>{"POST /oauth/token"});
    auto state = main->invoke("get_auth_state", json::Value::object(), 2s);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "Auth");
  }
  expect_no_secret_in_log();
}

TEST_F(AuthE2e, LogoutWithAFailingDeleteRestoresNothingAtTheNextStart) {
  {
    auto program = start();
    auto main = window("main");
    auto tray = window("vpn_tray");
    ASSERT_TRUE(main && tray);
    (void)sign_in(*main, *tray);
    // Set after the sign-in, so that storing the session is undisturbed and the fault is in place
    // when logout deletes the credentials.
    ASSERT_TRUE(platform::host::FaultTable(root_.root()).set("cred", "delete", 5, 1));
    auto logout = main->invoke("logout", json::Value{{"doBrowser", false}});
    // Logout succeeds for the caller although the delete failed; the failure is found in the log
    // alone.
    ASSERT_TRUE(logout.has_value());
    EXPECT_TRUE(root_.wait_for_log("Auth: failed to clear stored refresh token on logout"));
    second_start({"--shutdown"});
    EXPECT_TRUE(program->wait().has_value());
  }
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  auto state = main->invoke("get_auth_state", json::Value::object());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "Auth");
  // The list covers both runs, so 1 is the sign-in's code exchange. A second start that used a
  // leftover refresh token would make it 2.
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 1u) << "nothing was refreshed";
}

}  // namespace
}  // namespace vexa::e2e
