// The account API end to end: the real VEXA.exe signed in against the fake identity provider,
// its commands answered by the fake account API (both on loopback HTTPS, trusted through
// SSL_CERT_FILE), driven as the window `main`.

#include <gtest/gtest.h>

#include <regex>

#include "libs/json/reader.h"
#include "libs/platform/host/wmi.h"
#include "tests/e2e/auth/account_desktop.h"
#include "tests/fakes/account_api.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

using http::testing::FakeResponse;

// Drives the account commands of a running program and compares what comes back with answers
// scripted beforehand in the fake account API. The fixture adds that API to the base's root,
// certificate and identity provider, and env() passes its address to the program, so start() has
// to come after SetUp(). A test scripts an answer for a path, invokes the command through the
// window, then checks the value or error, the announced auth_state_change, the requests the fakes
// recorded and the log. Scripted answers and window events are used up in order, so the steps of a
// test depend on those before them.
class AccountApiE2e : public AccountDesktop {
 protected:
  AccountApiE2e() : AccountDesktop("vexa-account-e2e") {}

  void SetUp() override {
    // The macro ends this set-up when the base's install failed; a plain call would go on to build
    // the API from a root and certificate that were never made.
    ASSERT_NO_FATAL_FAILURE(AccountDesktop::SetUp());
    api_ = std::make_unique<fakes::AccountApi>(tls_, fakes::AccountApi::key_from_root(root_.root()));
  }

  std::vector<std::string> env() const override {
    // The base's start() and second_start() both take their environment from this override, so a
    // second process gets the same API address as the first.
    auto all = AccountDesktop::env();
    all.push_back("VEXA_ACCOUNT_API_URL=" + api_->base_url());
    return all;
  }

  std::unique_ptr<shell::BridgeClient> window(const std::string& label) {
    auto w = root_.window(label);
    if (w) {
      // Listening starts before the test's first command, so that next() can pick up the
      // announcements that command causes. A window that did not open is returned as null for the
      // test to assert on.
      EXPECT_TRUE(w->listen("auth_state_change").has_value());
    }
    return w;
  }

  std::size_t refresh_grants() const {
    std::size_t n = 0;
    // The sign-in's code exchange posts to /oauth/token too, so the grant type in the body
    // decides: after one sign-in and one refresh the count is 1, not 2.
    for (const auto& r : provider_->requests())
      if (r.target == "/oauth/token" && fakes::form_fields(r.body)["grant_type"] == "refresh_token") ++n;
    return n;
  }

  void answer_check(FakeResponse r) { api_->script(api_->paths().email_verification_check_path, std::move(r)); }
  // Tests compare this count around an invoke: when it does not move, the command was refused
  // inside the program and nothing reached the API.
  std::size_t checks_sent() const { return api_->requests_to(api_->paths().email_verification_check_path).size(); }
  static json::Value code(std::string_view c) { return json::Value{{"code", c}}; }

  std::unique_ptr<fakes::AccountApi> api_;
};

TEST_F(AccountApiE2e, EmailVerificationChecksMapEveryAnswerAndKeepTheSessionFlag) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  auto signed_out = main->invoke("check_email_verification", json::Value::object());
  ASSERT_FALSE(signed_out.has_value());
  // Signed out, the error is a bare string; the failures further down are objects with a code
  // member. A page has to tell the two shapes apart.
  EXPECT_EQ(signed_out.error(), json::Value("ERROR_AUTH_NOT_AUTHENTICATED"));
  EXPECT_EQ(checks_sent(), 0u);
  // Besides signing in, this takes the sign-in's own auth_state_change off the window, so the
  // later next() calls do not mistake it for a verification status.
  sign_in(*main);

  struct Case {
    std::string_view name;
    FakeResponse answer;
    json::Value want;
  };
  // The wait comes from the header (120) or the body (30), and a leading plus is accepted (+5
  // gives 5). A date is not converted to seconds but gives 60. A 503 has its own code without a
  // wait, while a 500 and a 200 whose body is null both end as remote_failure.
  const Case cases[] = {
      {"429 header", FakeResponse{.status = 429, .headers = {{"Retry-After", "120"}}},
       json::Value{{"code", "email_verification_rate_limited"}, {"retry_after", 120}}},
      {"429 body", fakes::AccountApi::json(429, R"({"error":"slow","message":"m","retry_after":30})"),
       json::Value{{"code", "email_verification_rate_limited"}, {"retry_after", 30}}},
      {"429 plus", FakeResponse{.status = 429, .headers = {{"Retry-After", "+5"}}},
       json::Value{{"code", "email_verification_rate_limited"}, {"retry_after", 5}}},
      {"429 date", FakeResponse{.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}},
       json::Value{{"code", "email_verification_rate_limited"}, {"retry_after", 60}}},
      {"503", FakeResponse{.status = 503}, code("email_verification_unavailable")},
      {"500", FakeResponse{.status = 500}, code("remote_failure")},
      {"null", fakes::AccountApi::json(200, "null"), code("remote_failure")},
  };
  // The header of the second case goes with the body that overrides it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResponse answer = c.answer;
    // With 45 in the header and 30 in the body the expected retry_after is 30, which proves that
    // the body wins.
    if (c.name == "429 body") answer.headers.push_back({"Retry-After", "45"});
    answer_check(answer);
    auto got = main->invoke("check_email_verification", json::Value::object());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }

  // This answer leaves out email and resend_available_at. The command still succeeds and hands
  // both to the page as null.
  answer_check(fakes::AccountApi::json(
      200, R"({"email_verified":false,"requirement":"verification_required","enforced":true,"blocked":true})"));
  auto partial = main->invoke("check_email_verification", json::Value::object());
  ASSERT_TRUE(partial.has_value()) << partial.error().dump();
  EXPECT_TRUE((*partial)["email"].is_null());
  EXPECT_TRUE((*partial)["resend_available_at"].is_null());
  // Taking this event here also matters for the next step: left in the queue, it would be read as
  // the announcement of the 403 below.
  ASSERT_TRUE(next(*main, "auth_state_change").has_value()) << "the first status is announced";

  // The caller sees no more than the general remote_failure for this 403. That the session now
  // needs verification reaches the window through the event, whose flag is true.
  answer_check(fakes::AccountApi::json(403, R"({"error":"email_verification_required","message":"verify first"})"));
  auto refused = main->invoke("check_email_verification", json::Value::object());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), code("remote_failure"));
  auto marked = next(*main, "auth_state_change");
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ((*marked)["email_verification_required"], true);

  const std::string verified =
      R"({"email":"ada@example.invalid","email_verified":true,"requirement":"verified","enforced":true,)"
      R"("blocked":false,"resend_available_at":null,"held_by_another_account":false})";
  answer_check(fakes::AccountApi::json(200, verified));
  // A verified status lifts the flag that the 403 set, without a new sign-in.
  ASSERT_TRUE(main->invoke("check_email_verification", json::Value::object()).has_value());
  auto cleared = next(*main, "auth_state_change");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ((*cleared)["email_verification_required"], false);
  answer_check(fakes::AccountApi::json(200, verified));
  ASSERT_TRUE(main->invoke("check_email_verification", json::Value::object()).has_value());
  // Waiting for something that must not come takes the whole limit, hence 1 s here in place of the
  // default 20 s.
  EXPECT_FALSE(next(*main, "auth_state_change", 1s).has_value()) << "an identical status announces nothing";

  // An expired token: one refresh grant; while the provider holds it, nothing is sent.
  provider_->set_refresh_delay(8s);
  // The delay is set before this 401 because the 401 is what leads to the refresh. The error is
  // ERROR_AUTH inside a code object, unlike the bare string of the signed-out case.
  answer_check(fakes::AccountApi::json(401, R"({"error":"ExpiredSignature"})"));
  auto expired = main->invoke("check_email_verification", json::Value::object());
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error(), code("ERROR_AUTH"));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (refresh_grants() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // The grant may arrive after the command has answered, so it is polled for. The 5 s limit lies
  // below the provider's 8 s delay, so the grant is counted while its answer is still held back.
  EXPECT_EQ(refresh_grants(), 1u);
  // Taken after the 401 was answered, so the expired check is already included and the skipped one
  // must leave the number as it is.
  const std::size_t sent = checks_sent();
  auto skipped = main->invoke("check_email_verification", json::Value::object());
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error(), code("ERROR_AUTH"));
  EXPECT_EQ(checks_sent(), sent);
  EXPECT_TRUE(root_.wait_for_log(
      "ERROR [VEXA::auth] User's access token is confirmed expired or refresh is unavailable. Skipping request."));
  for (const auto& secret : provider_->secrets()) EXPECT_EQ(root_.log().find(secret), std::string::npos);
}

TEST_F(AccountApiE2e, AccountCommandsReachTheirServices) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);

  // Public flags need no session.
  const auto flags_path = api_->paths().public_feature_flags_path;
  // Two body shapes lead to the same list: an object whose flags member counts while x is ignored,
  // and a list nested in another list. The 404 queued third is what the call after the loop meets.
  api_->script(flags_path, fakes::AccountApi::json(200, R"({"flags":["a","b"],"x":1})"));
  api_->script(flags_path, fakes::AccountApi::json(200, R"([["a","b"]])"));
  api_->script(flags_path, FakeResponse{.status = 404});
  for (int i = 0; i < 2; ++i) {
    auto flags = main->invoke("get_public_feature_flags", json::Value::object());
    ASSERT_TRUE(flags.has_value()) << flags.error().dump();
    EXPECT_EQ(*flags, json::Value::array({"a", "b"}));
  }
  auto missing = main->invoke("get_public_feature_flags", json::Value::object());
  ASSERT_FALSE(missing.has_value());
  // The error text carries the full request address, so the expected string is put together from
  // the fake's base_url() at run time.
  EXPECT_EQ(missing.error(), json::Value("Http(HTTP status client error (404 Not Found) for url (" + api_->base_url() +
                                         flags_path + "))"));

  sign_in(*main);
  const auto name_path = api_->paths().update_account_name_path;
  api_->script(name_path, fakes::AccountApi::json(200, R"({"name":"Ann"})"));
  // The name goes out with its blanks, as the body check below shows, and the announced name is
  // the "Ann" of the API's answer.
  auto renamed = main->invoke("update_username", json::Value{{"name", " Ann "}});
  ASSERT_TRUE(renamed.has_value()) << renamed.error().dump();
  EXPECT_TRUE(renamed->is_null());
  auto changed = next(*main, "auth_state_change");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ((*changed)["name"], "Ann");
  const auto patches = api_->requests_to(name_path);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].method, "PATCH");
  EXPECT_EQ(patches[0].body, R"({"name":" Ann "})");
  // The 39 characters and the closing = make 40 base64 characters, which is 29 bytes. A missing
  // header becomes an empty string and fails the match.
  EXPECT_TRUE(std::regex_match(std::string(patches[0].header("Idempotency-Key").value_or("")),
                               std::regex("^account_name:[0-9]+:[A-Za-z0-9+/]{39}=$")));
  EXPECT_TRUE(patches[0].header("Authorization").value_or("").starts_with("Bearer at-"));
  // Status 200 is not enough: without a name in the answer the rename fails, and the session keeps
  // "Ann" instead of taking "Bob".
  api_->script(name_path, fakes::AccountApi::json(200, R"({})"));
  auto unnamed = main->invoke("update_username", json::Value{{"name", "Bob"}});
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_EQ(unnamed.error(), json::Value("failed to update account name"));
  EXPECT_EQ(main->invoke("get_auth_state", json::Value::object()).value_or(json::Value())["name"], "Ann");

  // This command goes to the identity provider, not to the account API, and names the signed-in
  // user's address although the caller passes none.
  ASSERT_TRUE(main->invoke("reset_password", json::Value::object()).has_value());
  std::string reset_body;
  // The loop keeps the last matching body, so it has to run before the refused call below sends
  // another one.
  for (const auto& r : provider_->requests())
    if (r.target == "/dbconnections/change_password") reset_body = r.body;
  EXPECT_EQ(reset_body, R"({"client_id":"e2e-client","connection":"Username-Password-Authentication",)"
                        R"("email":"ada@example.invalid"})");
  provider_->set_change_password_status(400);
  auto refused = main->invoke("reset_password", json::Value::object());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), json::Value("failed to send reset request"));

  // Opened on the root the program runs in, so the class set here is what the running program
  // finds at its next command.
  platform::host::HostWmi wmi(root_.root());
  ASSERT_TRUE(
      wmi.set_class("ROOT\\CIMV2",
                    platform::host::WmiClassData{"Win32_ComputerSystemProduct",
                                                 {{"UUID", platform::cim::kString}},
                                                 {json::Value{{"UUID", "4C4C4544-0042-3510-8052-B4C04F4B4C32"}}}})
          .has_value());
  auto token = main->invoke("update_token", json::Value::object());
  ASSERT_TRUE(token.has_value()) << token.error().dump();
  // 96 hex digits are 48 bytes. The call after it must return the same text, so the token does not
  // change while the session and the UUID stay the same.
  EXPECT_TRUE(std::regex_match(token->get<std::string>(), std::regex("^[0-9a-f]{96}$")));
  EXPECT_EQ(main->invoke("update_token", json::Value::object()).value_or(json::Value()), *token);
  // Two tokens were already handed out, yet the next call fails: the command depends on the UUID
  // each time and does not fall back on an earlier token.
  ASSERT_TRUE(wmi.remove_class("ROOT\\CIMV2", "Win32_ComputerSystemProduct").has_value());
  auto no_uuid = main->invoke("update_token", json::Value::object());
  ASSERT_FALSE(no_uuid.has_value());
  EXPECT_EQ(no_uuid.error(), json::Value("Auth: failed to get update token"));
  EXPECT_TRUE(root_.wait_for_log("WARN [VEXA::auth::commands] failed to get update token: Wmi("));
  // The cause is written to the log while the page gets a general text. Counting after the wait
  // shows one line from the failing call and none from the two good ones.
  EXPECT_EQ(root_.count_in_log("failed to get update token: "), 1u);
}

}  // namespace
}  // namespace vexa::e2e
