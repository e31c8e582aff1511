/*
 * Drives sign-in, refresh, sign-out and second starts through the real account code against the
 * loopback provider. A sign-in follows an authorize address, parses the redirect, takes the
 * pending sign-in of its state and exchanges the code; the tests then read the shell's shared
 * state, the credential rows, the provider's request log and the collected events. Token expiry
 * and back-off run on the manual clock, while waits for worker threads use real time. The later
 * fixtures build on the sign-in one and add the refresh manager or the second start's context. The
 * plain tests cover parsing, timing, stored secrets and the profile record without a shell.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "libs/json/reader.h"
#include "libs/platform/host/faults.h"
#include "src/auth/auth_commands.h"
#include "src/auth/credentials.h"
#include "src/auth/logout.h"
#include "src/auth/refresh_manager.h"
#include "src/auth/session.h"
#include "src/auth/sign_in.h"
#include "src/contract/auth_records.h"
#include "src/main/lifecycle_contexts.h"
#include "src/main/second_start.h"
#include "src/main_window/main_window.h"
#include "src/setup/area_contexts.h"
#include "src/tests/auth_support.h"
#include "src/tests/startup_support.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using namespace auth;
using namespace std::chrono_literals;
using testing::AuthFixture;

// The code and state of a redirect address.
struct Redirect {
  std::string code;
  std::string state;
};
// Records a failure without stopping the test and hands back an empty Redirect, so an address that
// lacks its code or state shows up as a failed expectation and not as a read through an empty
// optional.
Redirect redirect_of(const std::string& location) {
  auto url = parse_redirect_url(location);
  EXPECT_TRUE(url && url->code && url->state) << location;
  return url && url->code && url->state ? Redirect{*url->code, *url->state} : Redirect{};
}

// Hides the base fixture's `sign_in`, which asserts success and waits for the announcement. This
// one returns the exchange's result, so refusals can be examined, and does not wait for
// `auth_state_change`; a test that needs the event asks `events` for it.
class SignInTest : public AuthFixture {
 protected:
  // One sign-in through the provider, as far as the exchange's result.
  std::expected<ExchangeOutcome, AuthError> sign_in() {
    // The order is fixed: `get_auth_url` records the pending sign-in under a fresh state,
    // following the address yields the code with that state, and taking the pending entry uses it
    // up. A second exchange therefore needs a new address.
    const auto redirect = redirect_of(provider_->follow_authorize(get_auth_url(*auth_)));
    auto pending = take_pending_sign_in(*auth_, redirect.state);
    EXPECT_TRUE(pending.has_value());
    // ASSERT cannot be used in a function that returns a value, so the failed expectation is
    // followed by an error result. Going on would dereference the missing pending sign-in.
    if (!pending) return std::unexpected(AuthError::of(AuthErrorKind::Auth));
    return run(run_token_exchange(*auth_, CodeLogin{redirect.code, *pending}));
  }
  // Returns the session by value, read under the shared lock, so the caller holds no lock while
  // comparing. Two calls are two separate looks: with the refresh manager running, the session may
  // change between them.
  std::optional<State> installed() {
    auto shared = shell_->state<SharedAuthState>();
    std::shared_lock lock(shared->mu);
    return shared->state;
  }
};

// The VPN, the tray and the support chat read these from the shell: were they other objects than
// the ones the area works on, those areas would see no sign-in and take a lock nobody else takes.
TEST_F(SignInTest, ObjectsOtherAreasReadFromTheShellAreTheContextsOwn) {
  EXPECT_EQ(shell_->state<SharedAuthState>(), auth_->state);
  EXPECT_EQ(shell_->state<AuthSessionGeneration>(), auth_->generation);
  EXPECT_EQ(shell_->state<AuthSessionLock>(), auth_->lock);
  EXPECT_EQ(shell_->state<AuthRefreshSignalSender>(), auth_->refresh_signal);
  EXPECT_EQ(shell_->state<AccountHttpClient>(), auth_->http);
}

// offline_access is granted by an OpenID provider only with prompt=consent: without it a provider
// as shipped issues no refresh token and the session ends with the program.
TEST_F(SignInTest, AuthorizationUrlCarriesTheFiveParametersThenStateNonceChallengeAndConsent) {
  const std::string url = get_auth_url(*auth_);
  const std::string prefix = provider_->base_url() +
                             "/authorize?audience=https%3A%2F%2Fapi.test.invalid&scope=openid%20profile%20email%20"
                             "offline_access&response_type=code&client_id=client-under-test&redirect_uri=vexa%3A%2F%2F"
                             "auth%2Fcallback&state=";
  // Has to be fatal: `substr` below throws when the address is shorter than the prefix.
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const auto rest = url.substr(prefix.size());
  const auto nonce_at = rest.find("&nonce=");
  const auto challenge_at = rest.find("&code_challenge=");
  ASSERT_NE(nonce_at, std::string::npos);
  ASSERT_NE(challenge_at, std::string::npos);
  // `rest` begins right after `state=`, so the offset of `&nonce=` is the length of the state. 32
  // bytes are 256 bits; at 6 bits a character that is 42.7, hence 43 characters without padding.
  EXPECT_EQ(nonce_at, 43u) << "32 random bytes in base64url";
  EXPECT_TRUE(rest.ends_with("&code_challenge_method=S256&prompt=consent")) << rest;
  EXPECT_NE(get_auth_url(*auth_), url) << "every sign-in gets its own state";
}

TEST_F(SignInTest, PendingSignInsAreUsedUpBoundedAndExpire) {
  const auto first = redirect_of(provider_->follow_authorize(get_auth_url(*auth_)));
  EXPECT_TRUE(take_pending_sign_in(*auth_, first.state).has_value());
  EXPECT_FALSE(take_pending_sign_in(*auth_, first.state).has_value()) << "a state is used once";

  // The first state was taken above, so this one is the oldest entry still held when the loop
  // starts.
  const auto oldest = redirect_of(provider_->follow_authorize(get_auth_url(*auth_)));
  // With `oldest` already held, the loop's last address is entry `kMaxPendingSignIns` + 1, the one
  // that goes over the bound. One turn fewer would just fill the list and leave `oldest` in place.
  for (std::size_t i = 0; i < kMaxPendingSignIns; ++i) (void)get_auth_url(*auth_);
  EXPECT_FALSE(take_pending_sign_in(*auth_, oldest.state).has_value()) << "the ninth pushes the oldest out";

  const auto late = redirect_of(provider_->follow_authorize(get_auth_url(*auth_)));
  // One second past the lifetime, on the manual clock: the entry is refused for its age, since
  // nothing was added after it that could have pushed it out.
  clock_->advance(kPendingSignInLifetime + 1s);
  EXPECT_FALSE(take_pending_sign_in(*auth_, late.state).has_value());
}

TEST_F(SignInTest, CodeLoginInstallsTheSessionStoresTheTokenAndCachesTheKey) {
  auto outcome = sign_in();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().debug_text();
  EXPECT_EQ(*outcome, ExchangeOutcome::Installed);

  auto state = installed();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->sub, "user|42");
  EXPECT_EQ(state->name, "Ada Player");
  // The default account carries the reset claim; the test of a standard provider below covers its
  // absence, which reads as false.
  EXPECT_TRUE(state->password_reset_available);
  EXPECT_TRUE(state->access_token.starts_with("at-"));
  // The first login is attempt 1, and the session takes that number as its generation. The shell's
  // generation counter must agree with it, as other code compares the two to recognise a stale
  // session.
  EXPECT_EQ(state->generation, 1u);
  EXPECT_EQ(shell_->state<AuthSessionGeneration>()->value.load(), 1u);
  EXPECT_EQ(shell_->state<AuthRefreshSignalSender>()->sender.get().kind, AuthRefreshSignal::Kind::Ready);
  EXPECT_TRUE(auth_->bootstrap->sender.get());
  auto expiry = auth_->token_expiry->sender.get();
  ASSERT_TRUE(expiry.has_value());
  // Exact equality works because the manual clock moves only when a test advances it. The 3000 s
  // are what the timing test below gives for a token of 3600 s: refreshed 600 s before it ends.
  EXPECT_EQ(expiry->refresh_at, clock_->now() + 3000s);
  // Generation and signed-in flag are sent as one value, so a reader cannot pair the flag with the
  // wrong session: {1, true} here, {2, false} after the first sign-out in the logout test.
  EXPECT_EQ(auth_->service_state->sender.get(), (std::pair<std::uint64_t, bool>{1, true}));

  // The token request: the keys in order, the verifier with them.
  std::vector<std::string> keys;
  // `keys` is overwritten by each token request, so it ends as the last one's fields; there has
  // been a single exchange at this point.
  for (const auto& r : provider_->requests())
    if (r.target == "/oauth/token") {
      EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
      keys = fakes::form_field_names(r.body);
    }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"audience", "client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
  EXPECT_EQ(requests_to("GET", "/.well-known/jwks.json"), 1u);
  // Three rows come of one sign-in: the refresh token, and the provider's signing key split into
  // modulus and exponent.
  for (const char* target : {"VEXA-user.VEXA", "VEXA-n.VEXA", "VEXA-e.VEXA"}) EXPECT_TRUE(has_row(target)) << target;
  EXPECT_TRUE(read_refresh_token(services(*shell_).platform.credentials)->starts_with("rt-"));

  const auto announced = events("auth_state_change", 1);
  ASSERT_EQ(announced.size(), 1u);
  auto profile = json::parse(announced[0]);
  ASSERT_TRUE(profile.has_value());
  std::vector<std::string> members;
  // Collected in the order they were written, so the comparison below pins the order of the
  // members as well as their names.
  for (const auto& [k, v] : profile->items()) members.push_back(k);
  EXPECT_EQ(members,
            (std::vector<std::string>{"sub", "name", "email", "picture", "password_reset_available", "token_generation",
                                      "email_verification_required", "email_verification"}));
  // The check on the installed session above shows that the provider's access tokens start with
  // `at-`, so looking for that prefix would find the token in whatever member it slipped into.
  EXPECT_EQ(announced[0].find("at-"), std::string::npos) << "no window gets the access token";

  // The next sign-in verifies with the cached key.
  ASSERT_TRUE(sign_in().has_value());
  // The count runs from the provider's start. Still 1 after a second sign-in means that no key was
  // fetched for it.
  EXPECT_EQ(requests_to("GET", "/.well-known/jwks.json"), 1u);
  EXPECT_EQ(installed()->token_generation, 2u);
}

TEST_F(SignInTest, RefusedOrBadTokensInstallNothing) {
  struct Case {
    std::string_view name;
    fakes::TokenFault fault;
    // Compared whole, not as a prefix, so a token refused for a different reason than the intended
    // one fails its case.
    std::string want;  // the error's debug text
    std::int64_t expired_by = 61;
  };
  const Case cases[] = {
      {"hs256", fakes::TokenFault::Hs256, "Jwt(InvalidAlgorithm)"},
      {"rs512", fakes::TokenFault::Rs512, "Jwt(InvalidAlgorithm)"},
      {"expired_61_s", fakes::TokenFault::Expired, "Jwt(ExpiredSignature)", 61},
      {"no_audience", fakes::TokenFault::NoAudience, "Jwt(MissingRequiredClaim(\"aud\"))"},
      {"wrong_audience", fakes::TokenFault::WrongAudience, "Jwt(InvalidAudience)"},
      {"no_nonce", fakes::TokenFault::NoNonce, "Jwt(InvalidNonce)"},
      {"wrong_nonce", fakes::TokenFault::WrongNonce, "Jwt(InvalidNonce)"},
      {"wrong_issuer", fakes::TokenFault::WrongIssuer, "Jwt(InvalidIssuer)"},
  };
  // The cases share one shell and none may install anything, so a session let in by one case would
  // also show up in those after it. Each turn replaces the previous fault and signs in with an
  // address of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_->set_fault(c.fault, 400, "", c.expired_by);
    auto outcome = sign_in();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().debug_text(), c.want);
    EXPECT_FALSE(installed().has_value());
    // The row matters as much as the session: a refresh token left behind by a refused sign-in
    // could be used to restore a session at the next start.
    EXPECT_FALSE(has_row("VEXA-user.VEXA"));
  }
  // The other side of the limit: 61 s past expiry was refused above and 59 s is accepted here,
  // which places the leeway between the two.
  provider_->set_fault(fakes::TokenFault::Expired, 400, "", 59);
  EXPECT_TRUE(sign_in().has_value()) << "59 s past expiry is inside the leeway";
}

// A standard OpenID provider issues neither the program's own claim nor, without consent to
// offline access, a refresh token: the user is signed in all the same.
TEST_F(SignInTest, AStandardProviderSignsInWithoutTheResetClaimOrARefreshToken) {
  provider_->set_fault(fakes::TokenFault::NoResetFlag);
  auto outcome = sign_in();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().debug_text();
  ASSERT_TRUE(installed().has_value());
  EXPECT_FALSE(installed()->password_reset_available) << "an absent claim reads as false";
  // Groundwork for the second half: a token has to be stored for the first account, or the NoEntry
  // check at the end would hold without anything having been removed.
  ASSERT_TRUE(read_refresh_token(services(*shell_).platform.credentials).has_value());

  provider_->set_account(fakes::ProviderAccount{.sub = "user|43"});
  // Replaces the earlier fault rather than adding to it, which is why the reset claim is back to
  // true for this second account.
  provider_->set_fault(fakes::TokenFault::NoRefreshToken);
  outcome = sign_in();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().debug_text();
  EXPECT_EQ(*outcome, ExchangeOutcome::Installed);
  EXPECT_EQ(installed()->sub, "user|43");
  EXPECT_TRUE(installed()->password_reset_available);
  auto stored = read_refresh_token(services(*shell_).platform.credentials);
  ASSERT_FALSE(stored.has_value()) << "the earlier account's refresh token must not refresh this session";
  EXPECT_EQ(stored.error().kind, CredentialErrorKind::NoEntry);
}

TEST(IdTokenKeys, KeysOfAnotherTypeArePassedOver) {
  // Four keys, two kept. The EC and oct entries are passed over by their `kty`, although they have
  // no `n` and `e`; the RSA key is read; the last has no `kty` but does have `n` and `e`, and is
  // read too. The order of the set is kept, so the indexes below are fixed.
  const std::string body =
      R"({"keys":[{"kty":"EC","crv":"P-256","kid":"ec","x":"AQ","y":"AQ"},)"
      R"({"kty":"oct","kid":"mac","k":"c2VjcmV0"},{"kty":"RSA","kid":"rsa","n":"AQAB","e":"AQAB"},)"
      R"({"kid":"untyped","n":"Ag","e":"AQAB"}]})";
  auto keys = read_jwks(body);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].kid, "rsa");
  EXPECT_EQ((*keys)[1].kid, "untyped");
  // Skipping is for other key types. A key that says RSA but lacks `n` fails the whole set instead
  // of dropping out of it quietly.
  EXPECT_FALSE(read_jwks(R"({"keys":[{"kty":"RSA","kid":"rsa","e":"AQAB"}]})").has_value())
      << "an RSA key without its modulus is still a broken set";
}

TEST_F(SignInTest, TokenRequestsAreFormBodies) {
  ASSERT_TRUE(sign_in().has_value());
  // Read before the refresh runs, so the later comparison is with the token that was sent,
  // whatever the store holds afterwards.
  const auto token = read_refresh_token(services(*shell_).platform.credentials);
  ASSERT_TRUE(token.has_value());
  // A refresh names the account and the generation of the session it is for, unlike a code login,
  // which brings its pending sign-in.
  TokenExchangeRequest refresh = SessionRefresh{*token, installed()->sub, installed()->generation};
  auto refreshed = run(run_token_exchange(*auth_, std::move(refresh)));
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().debug_text();
  std::vector<std::map<std::string, std::string>> bodies;
  for (const auto& r : provider_->requests())
    if (r.target == "/oauth/token") {
      EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
      bodies.push_back(fakes::form_fields(r.body));
    }
  // Fatal, because the two bodies are indexed below: first the code exchange, then the refresh.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["grant_type"], "authorization_code");
  EXPECT_EQ(bodies[0]["redirect_uri"], "vexa://auth/callback") << "percent-encoded on the way, decoded here";
  EXPECT_EQ(bodies[1]["grant_type"], "refresh_token");
  EXPECT_EQ(bodies[1]["refresh_token"], *token);
  // A space becomes %20 and not a plus sign, `é` is encoded as its two UTF-8 bytes C3 and A9, and
  // an empty value keeps its key and equals sign, giving `c=`.
  EXPECT_EQ(form_body(std::vector<std::pair<std::string_view, std::string_view>>{{"a b", "x&y=z/é"}, {"c", ""}}),
            "a%20b=x%26y%3Dz%2F%C3%A9&c=");
}

TEST_F(SignInTest, RotatedKeySignsInAfterOneRefetch) {
  ASSERT_TRUE(sign_in().has_value());
  provider_->rotate_key();
  auto outcome = sign_in();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().debug_text();
  // One fetch for the first sign-in and one when the cached key no longer fits the rotated one. A
  // third would mean the refetch was repeated; a single one, that the new token was checked
  // against the old key.
  EXPECT_EQ(requests_to("GET", "/.well-known/jwks.json"), 2u);
}

TEST_F(SignInTest, OlderLoginFinishingLastIsDiscarded) {
  const auto first = redirect_of(provider_->follow_authorize(get_auth_url(*auth_)));
  auto first_pending = take_pending_sign_in(*auth_, first.state);
  // Two logins were counted (1 and 2); the answers of the first arrive after the second began.
  auth_->login_attempts->value.fetch_add(2);
  LoginCandidate late;
  late.user.sub = "user|old";
  late.user.access_token = "old-token";
  // The candidate belongs to attempt 1 while the counter stands at 2. `install_session` sees that
  // a newer login has begun and discards it, so a slow answer cannot replace the later user's
  // session.
  late.user.generation = 1;
  late.bound_to_login_attempt = true;
  late.expires_in = 3600;
  EXPECT_EQ(run(install_session(*auth_, late)), ExchangeOutcome::Discarded);
  EXPECT_FALSE(installed().has_value());
  ASSERT_TRUE(run(run_token_exchange(*auth_, CodeLogin{first.code, *first_pending})).has_value());
  // The counter was moved to 2 by hand and this exchange counts itself as the next attempt, so its
  // session gets generation 3. Building the address and taking the pending sign-in do not count.
  EXPECT_EQ(installed()->generation, 3u);
}

TEST(TokenResponse, ReadsSuccessAndRefusals) {
  struct Case {
    std::string_view name;
    http::Response response;
    std::string want;  // debug text of the error, empty for success
  };
  auto answer = [](long status, std::string body, bool over = false) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    r.body_over_limit = over;
    return r;
  };
  // A refusal keeps its status and takes a code only from a JSON body whose `error` is a string;
  // HTML, an empty or oversized body and a number all give None. A 2xx answer that does not fit
  // the expected object is an Http error, and that includes a 204 without a body.
  const Case cases[] = {
      {"invalid_grant", answer(400, R"({"error":"invalid_grant","error_description":"x"})"),
       R"(OAuthToken { status: 400, code: Some("invalid_grant") })"},
      {"html_403", answer(403, "<html>denied</html>"), "OAuthToken { status: 403, code: None }"},
      {"empty_429", answer(429, ""), "OAuthToken { status: 429, code: None }"},
      {"over_limit_500", answer(500, "", true), "OAuthToken { status: 500, code: None }"},
      {"non_string_error", answer(400, R"({"error":7})"), "OAuthToken { status: 400, code: None }"},
      {"fractional_expiry", answer(200, R"({"access_token":"a","id_token":"i","expires_in":3600.5})"), "Http("},
      {"negative_expiry", answer(200, R"({"access_token":"a","id_token":"i","expires_in":-1})"), "Http("},
      {"two_objects", answer(200, R"({"access_token":"a","id_token":"i","expires_in":1}{})"), "Http("},
      {"empty_success", answer(204, ""), "Http("},
      {"missing_id_token", answer(200, R"({"access_token":"a","expires_in":1})"), "Http("},
      {"null_refresh_token", answer(200, R"({"access_token":"a","id_token":"i","refresh_token":null,"expires_in":5})"),
       ""},
      {"extra_member", answer(200, R"({"access_token":"a","id_token":"i","expires_in":5,"scope":"x"})"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_token_response(c.response);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().debug_text();
      // Neither successful case brings a refresh token: one has it as null, the other leaves it
      // out, and both must read as absent.
      EXPECT_FALSE(got->refresh_token.has_value());
      EXPECT_EQ(got->expires_in, 5u);
    } else {
      ASSERT_FALSE(got.has_value());
      // Only the start is compared, since the Http cases list no more than the kind of error; what
      // follows the bracket is left open.
      EXPECT_TRUE(got.error().debug_text().starts_with(c.want)) << got.error().debug_text();
    }
  }
}

TEST(SessionTiming, RefreshInstantFollowsTheTokenLifetime) {
  // The functions take the time and the jitter as arguments, so the epoch serves as `now` and no
  // clock is needed.
  const runtime::Clock::time_point now{};
  // The rows fit two rules and a floor. Above 600 s the refresh comes 600 s before the end: 3600
  // gives 3000 and 601 gives 1. At 600 s or less it comes at half the lifetime: 600 gives 300. The
  // result is not below 1 s, so lifetimes of 1 and 0 do not make the manager refresh without a
  // pause.
  const std::pair<std::uint64_t, std::chrono::seconds> cases[] = {
      {3600, 3000s}, {601, 1s}, {600, 300s}, {1, 1s}, {0, 1s}};
  for (const auto& [lifetime, after] : cases) {
    SCOPED_TRACE(lifetime);
    EXPECT_EQ(refresh_instant(now, lifetime), now + after);
  }
  // The jitter is added to a base of 1000 ms that doubles from the second failure on. Counts 0 and
  // 1 share the base, so count 1 with 500 ms of jitter gives 1500, and count 5 gives 1000 * 2^4 =
  // 16000.
  EXPECT_EQ(refresh_backoff(0, 0ms), 1000ms);
  EXPECT_EQ(refresh_backoff(1, 500ms), 1500ms);
  EXPECT_EQ(refresh_backoff(5, 0ms), 16000ms);
  EXPECT_EQ(refresh_backoff(6, 0ms), 32000ms);
  // A large count has to stay at the 32 s ceiling. Doubling 59 times before applying the limit
  // would overflow 64 bits.
  EXPECT_EQ(refresh_backoff(60, 0ms), 32000ms);
}

class SessionTest : public SignInTest {};

TEST_F(SessionTest, ChecksTellARefreshedTokenFromANewSession) {
  EXPECT_FALSE(run(read_auth_session(*auth_)).has_value()) << "signed out";
  ASSERT_TRUE(sign_in().has_value());
  auto snapshot = run(read_auth_session(*auth_));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(run(read_auth_session_checked(*auth_, *snapshot)).has_value());
  {
    // Stands in for a refresh: the access token changes while the generation stays. The block ends
    // before the next calls so that the exclusive lock is released before they read the same
    // state.
    auto shared = shell_->state<SharedAuthState>();
    std::unique_lock lock(shared->mu);
    shared->state->access_token = "refreshed";
  }
  // The two checks differ on purpose. `await_auth_state` accepts the same session with a newer
  // token, while `read_auth_session_checked` refuses as soon as the token is no longer the
  // snapshot's.
  EXPECT_TRUE(run(await_auth_state(*auth_, *snapshot)).has_value());
  EXPECT_FALSE(run(read_auth_session_checked(*auth_, *snapshot)).has_value());
  ASSERT_TRUE(sign_in().has_value());
  EXPECT_FALSE(run(await_auth_state(*auth_, *snapshot)).has_value()) << "a new login is a new session";
}

TEST_F(SessionTest, RefreshRequestsAreSentOncePerGeneration) {
  ASSERT_TRUE(sign_in().has_value());
  // A reference into the sender that the shell and the context keep alive, so it stays valid after
  // the handle returned by `state` is gone.
  const auto& signal = shell_->state<AuthRefreshSignalSender>()->sender;
  using Kind = AuthRefreshSignal::Kind;
  run(request_auth_refresh(*auth_, 1));
  EXPECT_EQ(signal.get(), (AuthRefreshSignal{Kind::RefreshRequested, 1}));
  // Subscribed after the first request, which therefore counts as seen; from here on `has_changed`
  // reports just what is sent later.
  auto watcher = signal.subscribe();
  run(request_auth_refresh(*auth_, 1));
  EXPECT_FALSE(watcher.has_changed()) << "a second request for the same generation sends nothing";
  run(request_auth_refresh(*auth_, 7));
  EXPECT_FALSE(watcher.has_changed()) << "a stale generation is dropped";
  // Set by hand to look like a refresh already running for generation 2. `mark_seen` then clears
  // the change this makes, or the check below would report the test's own write.
  signal.set(AuthRefreshSignal{Kind::Refreshing, 2});
  watcher.mark_seen();
  run(request_auth_refresh(*auth_, 1));
  EXPECT_FALSE(watcher.has_changed()) << "a newer refresh already runs";
}

class LogoutTest : public SignInTest {};

TEST_F(LogoutTest, EndsTheSessionAndAFailedDeleteLeavesNothingToRestore) {
  ASSERT_TRUE(sign_in().has_value());
  platform::host::FaultTable(root_).set("cred", "delete", platform::win::kAccessDenied, 1);
  // `logout_cleanup` expects its caller to hold the auth lock. The guard lives in the coroutine's
  // frame until the clean-up has finished. The lambda captures nothing and takes the context by
  // reference, which is sound because `run` blocks until the coroutine is done.
  auto guard_and_clean = [](const AuthContext& auth) -> asio::awaitable<void> {
    auto guard = co_await auth.lock->mutex.lock();
    co_await logout_cleanup(auth);
  };
  run(guard_and_clean(*auth_));
  EXPECT_FALSE(installed().has_value());
  EXPECT_EQ(shell_->state<AuthSessionGeneration>()->value.load(), 2u);
  // Signing out counts as an attempt too. A login begun before it then carries an older number,
  // and `install_session` discards it instead of signing the user back in.
  EXPECT_EQ(auth_->login_attempts->value.load(), 2u);
  EXPECT_EQ(shell_->state<AuthRefreshSignalSender>()->sender.get().kind, AuthRefreshSignal::Kind::SignedOut);
  EXPECT_FALSE(auth_->token_expiry->sender.get().has_value());
  EXPECT_EQ(auth_->service_state->sender.get(), (std::pair<std::uint64_t, bool>{2, false}));
  auto stored = read_refresh_token(services(*shell_).platform.credentials);
  ASSERT_FALSE(stored.has_value());
  // An empty stored secret also reads as NoEntry, as the credentials test below shows, so this
  // demands that nothing usable is left and not that the row itself is gone.
  EXPECT_EQ(stored.error().kind, CredentialErrorKind::NoEntry);
  EXPECT_EQ(events("auth_state_change", 2).back(), "null");

  // Signed out already: the clean-up still runs and still announces.
  run(guard_and_clean(*auth_));
  // The generation moves on even with no session to end, so work still under way for an earlier
  // number stays stale.
  EXPECT_EQ(shell_->state<AuthSessionGeneration>()->value.load(), 3u);
  EXPECT_EQ(events("auth_state_change", 3).size(), 3u);
}

// Signing out ends the session on this machine only: the identity provider hears nothing of it,
// so no request can keep the auth lock (and every sign-in or refresh behind it) waiting.
TEST_F(LogoutTest, SignOutSendsTheProviderNothing) {
  ASSERT_TRUE(sign_in().has_value());
  ASSERT_TRUE(read_refresh_token(services(*shell_).platform.credentials).has_value());
  // The log only grows, so the entries from this index on are the requests made during the
  // sign-out.
  const auto before = provider_->requests().size();
  run([](const AuthContext& auth) -> asio::awaitable<void> {
    auto guard = co_await auth.lock->mutex.lock();
    co_await logout_cleanup(auth);
  }(*auth_));
  EXPECT_FALSE(installed().has_value());
  EXPECT_EQ(read_refresh_token(services(*shell_).platform.credentials).error().kind, CredentialErrorKind::NoEntry);
  const auto requests = provider_->requests();
  for (std::size_t i = before; i < requests.size(); ++i)
    ADD_FAILURE() << "the provider was asked " << requests[i].method << " " << requests[i].target;
}

class RefreshManagerTest : public SignInTest {
 protected:
  // Started by the test and not by SetUp, so that a test can first sign in, set a fault or wipe
  // the state. The jitter function returns 0 ms, which makes the manager's wake-ups exact enough
  // to compare.
  void start_manager() {
    token_ = runtime::CancellationToken();
    task_ = services(*shell_).runtime->spawn(
        refresh_manager(auth_, receivers_->token_expiry, receivers_->refresh_signal, *token_,
                        RefreshManagerOptions{RefreshDurations{}, [](std::chrono::milliseconds) { return 0ms; }}));
  }
  void TearDown() override {
    // Cancel, then join, then the base's TearDown: the join itself runs on the runtime, which the
    // base shuts down, and the manager must have ended before the context and the shell go. Both
    // optionals are empty when a test did not start the manager.
    if (token_) token_->cancel();
    if (task_) (void)run(task_->join());
    SignInTest::TearDown();
  }
  // Advances the clock once the manager waits on it, by exactly its next wake-up. The wake-up is
  // read in the same look that finds the wait: the manager's loop drops and re-arms its deadline
  // whenever one of its signals changes, so a wait counted a moment ago may be gone.
  void advance_to_next_wake() {
    std::optional<runtime::Clock::time_point> next;
    // A failure here returns from this helper alone; the test goes on, already marked as failed.
    ASSERT_TRUE(eventually([&] {
      next = clock_->next_wake();
      return next.has_value();
    }));
    clock_->advance(*next - clock_->now());
  }
  // The manager runs on the runtime's workers; its effects are looked for until they show.
  template <class F>
  bool eventually(F done) {
    // Measured in real time, because the manual clock stands still while the test waits and would
    // never reach a limit.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::yield();
    }
    // One more look after the limit, in case this thread was held up and the effect appeared in
    // the meantime.
    return done();
  }
  std::optional<runtime::CancellationToken> token_;
  std::optional<runtime::TaskHandle<void>> task_;
};

TEST_F(RefreshManagerTest, WithoutStoredTokenTheStartSettlesAsUnavailable) {
  start_manager();
  advance_to_next_wake();  // the first attempt, 50 ms after the start
  const auto& signal = shell_->state<AuthRefreshSignalSender>()->sender;
  ASSERT_TRUE(eventually([&] { return signal.get().kind == AuthRefreshSignal::Kind::Unavailable; }));
  // The start counts as settled even though no session came of it, so whatever waits for the
  // bootstrap is let go for a signed-out user too.
  EXPECT_TRUE(eventually([&] { return auth_->bootstrap->sender.get(); }));
  const auto started = clock_->now();
  advance_to_next_wake();
  EXPECT_EQ(clock_->now() - started, 1000ms) << "the first retry after the first back-off";
  // Without a stored token there is nothing to send, so neither the first attempt nor the retry
  // may reach the provider.
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 0u);
}

TEST_F(RefreshManagerTest, StoredTokenRestoresTheSessionAtStart) {
  ASSERT_TRUE(sign_in().has_value());
  {
    auto shared = shell_->state<SharedAuthState>();
    std::unique_lock lock(shared->mu);
    shared->state.reset();  // as after a restart: only the stored token is left
  }
  // A new process counts from zero. Left at 1, the numbers would describe a program that had
  // already signed in, which is not the case under test.
  shell_->state<AuthSessionGeneration>()->value.store(0);
  auth_->login_attempts->value.store(0);
  start_manager();
  advance_to_next_wake();
  ASSERT_TRUE(eventually([&] { return installed().has_value(); }));
  EXPECT_EQ(installed()->sub, "user|42");
  // One request from the code sign-in above and one from the refresh at start.
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 2u);
}

// The session ends as by a sign-out, and while the manager holds the auth lock it asks the
// provider nothing more: the refused refresh grant is the attempt's only request.
TEST_F(RefreshManagerTest, RefusedRefreshTokenEndsTheSession) {
  ASSERT_TRUE(sign_in().has_value());
  provider_->revoke_refresh_tokens();
  const auto before = provider_->requests().size();
  start_manager();
  advance_to_next_wake();
  ASSERT_TRUE(eventually([&] { return !installed().has_value(); }));
  // Waited for separately: the session can be seen to be gone before its row has been removed.
  EXPECT_TRUE(eventually([&] { return !has_row("VEXA-user.VEXA"); }));
  EXPECT_EQ(events("auth_state_change", 2).back(), "null");
  EXPECT_EQ(shell_->state<AuthRefreshSignalSender>()->sender.get().kind, AuthRefreshSignal::Kind::SignedOut);
  // Taken once the manager's classification of the refusal has let it go.
  run([](const AuthContext& auth) -> asio::awaitable<void> { auto guard = co_await auth.lock->mutex.lock(); }(*auth_));
  std::vector<std::string> asked;
  const auto requests = provider_->requests();
  for (std::size_t i = before; i < requests.size(); ++i) asked.push_back(requests[i].method + " " + requests[i].target);
  EXPECT_EQ(asked, std::vector<std::string>{"POST /oauth/token"});
}

TEST_F(RefreshManagerTest, TransientFailuresBackOffThenWaitForTheSlowRetry) {
  ASSERT_TRUE(sign_in().has_value());
  provider_->set_fault(fakes::TokenFault::Refuse, 500, R"({"error":"server_error"})");
  std::size_t posts = requests_to("POST", "/oauth/token");
  start_manager();
  advance_to_next_wake();  // the start-up attempt
  // The clock may move on only after the attempt has reached the provider; otherwise two attempts
  // could not be told apart in the count.
  ASSERT_TRUE(eventually([&] { return requests_to("POST", "/oauth/token") == posts + 1; }));
  ++posts;
  // Five waits that double from 1 s to 16 s, as `refresh_backoff` gives for counts 1 to 5, and
  // then 300 s where the next doubling would have been 32 s. With the start-up attempt that makes
  // seven requests.
  const std::chrono::milliseconds backoffs[] = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 300000ms};
  for (const auto want : backoffs) {
    SCOPED_TRACE(want.count());
    const auto before = clock_->now();
    advance_to_next_wake();
    // The clock was advanced by exactly the distance to the manager's next wake-up, so the
    // difference is the wait the manager chose.
    EXPECT_EQ(clock_->now() - before, want);
    ASSERT_TRUE(eventually([&] { return requests_to("POST", "/oauth/token") == posts + 1; }));
    ++posts;
  }
  EXPECT_TRUE(installed().has_value()) << "a server failure never ends the session";
}

TEST(RedirectUrl, ParsesTheQueryAsFormData) {
  struct Case {
    std::string_view text;
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::string host;
  };
  // In the first row %2B decodes to a plus and the bare plus to a space, so `a%2Bb+c` reads `a+b
  // c`, and the first of two `code` values wins. The second row lowercases the host and drops the
  // fragment. In the third a missing code is no error; the caller has to check for it.
  const Case cases[] = {
      {"vexa://auth/callback?x=1&code=a%2Bb+c&code=second&state=s1", "a+b c", "s1", "auth"},
      {"https://EXAMPLE.invalid/cb?state=z&code=q#frag", "q", "z", "example.invalid"},
      {"vexa://auth/callback?state=only", std::nullopt, "only", "auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_redirect_url(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->code, c.code);
    EXPECT_EQ(url->state, c.state);
    EXPECT_EQ(url->host, c.host);
  }
  EXPECT_FALSE(parse_redirect_url("not a url").has_value());
  EXPECT_FALSE(parse_redirect_url("/relative?code=1").has_value());
}

TEST(SecondStart, EventsAreTestedInTheirOrder) {
  // The place of an argument does not matter, the order of the tests does: `--shutdown` wins over
  // a redirect and over `--debug-file`, and a `code` in the query makes even the update address a
  // redirect. Host and state are not judged here; that is left to the handling of the redirect. A
  // relaunch needs the program's name alone, and an empty list is unrecognized.
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"VEXA.exe", "vexa://auth/callback?code=1", "--shutdown"}, "shutdown"},
      {{"VEXA.exe", "--debug-file", "--shutdown"}, "shutdown"},
      {{"VEXA.exe", "--debug-file"}, "debug_file"},
      {{"VEXA.exe", "vexa://auth/callback?code=1&state=2"}, "oauth_redirect"},
      {{"VEXA.exe", "https://other.invalid/?code=1"}, "oauth_redirect"},
      {{"VEXA.exe"}, "relaunch"},
      {{}, "unrecognized"},
      {{"VEXA.exe", "vexa://auth/callback?state=2"}, "unrecognized"},
      {{"VEXA.exe", "vexa://update-available"}, "update_prompt"},
      {{"VEXA.exe", "VEXA://Update-Available/"}, "update_prompt"},
      {{"VEXA.exe", "vexa://update-available?code=1"}, "oauth_redirect"},
      {{"VEXA.exe", "vexa://update-available/more"}, "unrecognized"},
      {{"VEXA.exe", "vexa://update-available", "--debug-file"}, "debug_file"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(second_start_event(args), want);
  }
}

// The second start's context is registered as the program's start registers it, once the
// account area's objects and the main window's are.
class SecondStartTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    // A fatal failure in the base's SetUp leaves only that function. Without this check the start
    // phases would run on a shell that may not exist.
    if (HasFatalFailure()) return;
    made_.emplace(testing::run_startup_phases(*shell_, {}, account_));
    // Put into `made_` first, because the second start's context is built from these objects and
    // has to find the main window among them.
    made_->setup.main_window = manage_main_window_context(*shell_, *made_);
    (void)manage_second_start_context(*shell_, *made_);
  }
  void TearDown() override {
    // The start's objects are let go while the shell and its runtime still stand; the base's
    // TearDown then takes those down.
    made_.reset();
    SignInTest::TearDown();
  }

  std::optional<StartupObjects> made_;
};

TEST_F(SecondStartTest, OnlyARedirectThisProgramAskedForSignsIn) {
  const std::string location = provider_->follow_authorize(get_auth_url(*auth_));
  const auto redirect = redirect_of(location);
  // Carries the genuine code and state, so the host is the one thing that can get it refused. The
  // refusal must also leave the pending sign-in in place, or the genuine redirect further down
  // would fail.
  const std::string other_host = "vexa://elsewhere/callback?code=" + redirect.code + "&state=" + redirect.state;
  handle_single_instance_invocation(*shell_, {"VEXA.exe", other_host}, "");
  handle_single_instance_invocation(*shell_, {"VEXA.exe", "vexa://auth/callback?code=x&state=unknown"}, "");
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 0u);

  handle_single_instance_invocation(*shell_, {"VEXA.exe", location}, "");
  ASSERT_EQ(events("auth_state_change", 1).size(), 1u);
  // The same address again: its state was taken by the first delivery, so it is dropped before a
  // request is made.
  handle_single_instance_invocation(*shell_, {"VEXA.exe", location}, "");
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 1u) << "a code is used once";
}

TEST_F(SecondStartTest, AWrongStateDoesNotUseUpTheCode) {
  const std::string location = provider_->follow_authorize(get_auth_url(*auth_));
  const auto redirect = redirect_of(location);
  // The provider would accept this code, so the state has to be checked before the exchange;
  // sending it first would spend the code and make the genuine redirect useless.
  handle_single_instance_invocation(*shell_,
                                    {"VEXA.exe", "vexa://auth/callback?code=" + redirect.code + "&state=forged"}, "");
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 0u);
  handle_single_instance_invocation(*shell_, {"VEXA.exe", location}, "");
  EXPECT_EQ(events("auth_state_change", 1).size(), 1u) << "the genuine redirect still signs in";
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 1u);
}

TEST_F(SecondStartTest, ASignInEndedAtTheProviderIsAnnounced) {
  const auto first = redirect_of(provider_->follow_authorize(get_auth_url(*auth_)));
  // Not ours: no pending sign-in of that state, or another address.
  handle_single_instance_invocation(*shell_, {"VEXA.exe", "vexa://auth/callback?error=access_denied&state=unknown"},
                                    "");
  // Uses the real state on a foreign host. It may neither announce an error nor take the pending
  // sign-in, which the genuine refusal below still needs.
  handle_single_instance_invocation(
      *shell_, {"VEXA.exe", "vexa://elsewhere/callback?error=access_denied&state=" + first.state}, "");
  EXPECT_TRUE(events_now("error_event").empty());

  handle_single_instance_invocation(
      *shell_,
      {"VEXA.exe", "vexa://auth/callback?error=access_denied&error_description=User%20cancelled&state=" + first.state},
      "");
  const auto announced = events("error_event", 1);
  ASSERT_EQ(announced.size(), 1u);
  // Payloads are JSON, so a plain string arrives with its quotes.
  EXPECT_EQ(announced[0], "\"login-failed\"");
  EXPECT_FALSE(take_pending_sign_in(*auth_, first.state).has_value()) << "the cancelled sign-in is used up";
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 0u);
  EXPECT_TRUE(events_now("auth_state_change").empty());
}

TEST_F(SecondStartTest, TheUpdateToastsLinkAsksTheMainWindowForItsUpdatePrompt) {
  std::promise<void> asked;
  auto future = asked.get_future();
  // Setting a promise twice throws, so just the first event sets it, even if the request is sent
  // again.
  std::atomic<bool> once{false};
  shell_->listen(std::string(kUpdatePromptRequestedEvent), [&](std::string_view, const std::string&) {
    if (!once.exchange(true)) asked.set_value();
  });
  handle_single_instance_invocation(*shell_, {"VEXA.exe", "vexa://update-available"}, "");
  EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(shell_->window(kMainWindowLabel).has_value()) << "the main window came up";
  EXPECT_TRUE(events_now("error_event").empty()) << "not taken for a broken sign-in redirect";
  EXPECT_EQ(requests_to("POST", "/oauth/token"), 0u);
}

TEST_F(SecondStartTest, FailedSignInAnnouncesLoginFailedOnce) {
  provider_->set_fault(fakes::TokenFault::WrongAudience);
  handle_single_instance_invocation(*shell_, {"VEXA.exe", provider_->follow_authorize(get_auth_url(*auth_))}, "");
  // `events` waits for at least one and returns what has been collected by then, so the size check
  // also catches a second announcement that is already there.
  const auto failures = events("error_event", 1);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "\"login-failed\"");
  EXPECT_TRUE(events_now("auth_state_change").empty());
}

TEST(AuthCredentials, TextsRoundTripAndEmptyReadsAsAbsent) {
  const auto root =
      std::filesystem::temp_directory_path() / ("vexa-auth-cred-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(root);
  ASSERT_TRUE(platform::host::prepare_host_root(root).has_value());
  std::shared_ptr<platform::CredentialStore> shared = platform::host::make_credential_store(root);
  EXPECT_EQ(read_refresh_token(shared).error().kind, CredentialErrorKind::NoEntry);
  // Mixes one-, three- and four-byte UTF-8 characters; the last lies outside the basic plane and
  // needs a surrogate pair in the stored UTF-16.
  ASSERT_TRUE(write_refresh_token(shared, "tök€n-𝄞"));
  EXPECT_EQ(read_refresh_token(shared).value(), "tök€n-𝄞");
  ASSERT_TRUE(credential_entry(shared, kRefreshTokenUser)->write_secret(""));
  EXPECT_EQ(read_refresh_token(shared).error().kind, CredentialErrorKind::NoEntry);
  // The empty secret above reads as absent although its row is still there: the first delete finds
  // a row to remove, the second finds none.
  EXPECT_EQ(delete_refresh_token(shared).has_value(), true);
  EXPECT_EQ(delete_refresh_token(shared).error().kind, CredentialErrorKind::NoEntry);

  auto jwks = make_credential_jwks_storage(shared);
  EXPECT_FALSE(jwks->load().has_value());
  // The key is kept in two entries, so a write cut off between them can leave a modulus without
  // its exponent. Such a half must read as no cache, not as a key.
  ASSERT_TRUE(credential_entry(shared, kJwksModulusUser)->write_secret("n-only"));
  EXPECT_FALSE(jwks->load().has_value()) << "one entry alone is an empty cache";
  ASSERT_TRUE(jwks->save("modulus", "AQAB"));
  EXPECT_EQ(jwks->load(), (std::pair<std::string, std::string>{"modulus", "AQAB"}));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// A stored secret is text only when it is whole UTF-16LE: an odd byte or an unpaired surrogate
// anywhere refuses the read, and nothing is repaired.
TEST(AuthCredentials, OnlyWellFormedUtf16ReadsAsText) {
  const TempFolder root("vexa-auth-cred");
  ASSERT_TRUE(platform::host::prepare_host_root(root.path()).has_value());
  std::shared_ptr<platform::CredentialStore> shared = platform::host::make_credential_store(root.path());
  const auto entry = credential_entry(shared, kRefreshTokenUser);
  ASSERT_TRUE(entry.has_value());
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> text;  // nullopt: refused as not text
  };
  // The malformed rows put the fault at the start, in the middle or at the end, and some are
  // followed by valid units, so a check of the length or of the last unit alone would let some of
  // them through.
  const Case cases[] = {
      {"pair", {'a', 0, 0x34, 0xD8, 0x1E, 0xDD}, "a\xF0\x9D\x84\x9E"},
      {"bmp", {0xAC, 0x20}, "\xE2\x82\xAC"},
      {"odd byte count", {'a', 0, 'b'}, std::nullopt},
      {"high surrogate last", {'a', 0, 0x34, 0xD8}, std::nullopt},
      {"high surrogate before a letter", {0x34, 0xD8, 'a', 0}, std::nullopt},
      {"low surrogate alone", {0x1E, 0xDD, 'a', 0}, std::nullopt},
      {"pair reversed", {0x1E, 0xDD, 0x34, 0xD8}, std::nullopt},
      {"two high surrogates", {0x34, 0xD8, 0x34, 0xD8, 0x1E, 0xDD}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written to the store directly, as the entry's own `write_secret` takes text and could not
    // produce these malformed bytes.
    ASSERT_TRUE(shared->write({.target_name = entry->target_name(), .user_name = "refresh", .secret = c.bytes}));
    const auto read = entry->read_secret();
    if (c.text) {
      EXPECT_EQ(read, *c.text);
    } else {
      ASSERT_FALSE(read.has_value());
      // Kept apart from NoEntry: a damaged secret is reported as such and not taken for a user who
      // has no stored token.
      EXPECT_EQ(read.error().kind, CredentialErrorKind::BadEncoding);
    }
  }
}

TEST(AuthRecords, ProfileMatchesTheFrontEndFixtureAndNeverCarriesTheToken) {
  const auto repo = std::filesystem::path(VEXA_TEST_DATA_DIR).parent_path().parent_path().parent_path();
  std::ifstream in(repo / "frontend/src/contract/fixtures/received/auth_state.json");
  std::stringstream text;
  text << in.rdbuf();
  auto fixture = json::parse(text.str());
  // Also stops the test when the fixture file could not be opened, since the text is then empty,
  // and makes sure of the two entries indexed below.
  ASSERT_TRUE(fixture.has_value() && fixture->is_array() && fixture->size() == 2);

  // Sets only the subject and the generation besides the token, so the first fixture entry shows
  // how the unset members are written.
  contract::State bare;
  bare.sub = "user|42";
  // A marker that the search below would find if the profile ever carried the token; `full` is
  // copied from `bare` and so has it as well.
  bare.access_token = "at-must-not-appear";
  bare.token_generation = 1;
  contract::State full = bare;
  full.name = "Ada Player";
  full.email = "ada@example.invalid";
  full.picture = "https://pictures.example.invalid/ada.png";
  full.password_reset_available = true;
  full.token_generation = 7;
  full.email_verification_required = true;
  full.email_verification = contract::EmailVerificationStatus{
      "ada@example.invalid", false, contract::EmailVerificationRequirement::VerificationRequired, true, true,
      std::nullopt,          false};
  const contract::State* states[] = {&bare, &full};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string written = contract::serialize_auth_profile(*states[i]);
    // The fixture is parsed and rendered again, so line breaks and indentation in the file make no
    // difference to the comparison.
    EXPECT_EQ(written, json::render((*fixture)[i]));
    EXPECT_EQ(written.find("at-must-not-appear"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexa::app
