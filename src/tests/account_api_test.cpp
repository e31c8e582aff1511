#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <zstd.h>

#include "libs/json/reader.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/wmi.h"
#include "libs/runtime/log.h"
#include "src/auth/account_api/conventions.h"
#include "src/auth/account_api/envelope.h"
#include "src/auth/account_api/games_registry_wait.h"
#include "src/auth/account_api/gate.h"
#include "src/auth/account_commands.h"
#include "src/auth/device.h"
#include "src/auth/email_verification.h"
#include "src/auth/logout.h"
#include "src/auth/session_mutation.h"
#include "src/auth/sign_in.h"
#include "src/main/second_start.h"
#include "src/pipe_handler/dispatch.h"
#include "src/state/shared_state.h"
#include "src/tests/auth_support.h"
#include "src/tests/pipe_handler_objects_support.h"
#include "tests/fakes/account_api.h"

namespace vexa::app {
namespace {

using namespace auth;
using namespace std::chrono_literals;
using contract::EmailVerificationRequirement;
using contract::EmailVerificationStatus;
using http::testing::FakeResponse;

const std::regex kAccountNameKey("^account_name:[0-9]+:[A-Za-z0-9+/]{39}=$");

// ---- Envelope --------------------------------------------------------------------------------

AccountApiMessageKey test_key() {
  AccountApiMessageKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

std::string tag_of(std::string_view bytes, const AccountApiMessageKey& key) {
  unsigned char tag[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), tag, &length);
  return std::string(reinterpret_cast<char*>(tag), length);
}

// A body sealed around `frame` (any bytes) with a matching tag.
std::string sealed_frame(std::string frame, const AccountApiMessageKey& key) { return frame + tag_of(frame, key); }

TEST(AccountEnvelope, RoundTripsAndCompressesAtTheTopLevel) {
  const std::string payload(100'000, 'v');
  auto sealed = encode_api_request(payload, test_key());
  ASSERT_TRUE(sealed.has_value());
  EXPECT_LT(sealed->size(), 1'000u);
  auto opened = decode_api_response(*sealed, test_key());
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_text();
  EXPECT_EQ(*opened, payload);

  auto empty = encode_api_request("", test_key());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(decode_api_response(*empty, test_key()).value_or("x"), "");
}

TEST(AccountEnvelope, RefusesShortForgedAndUnfinishedBodies) {
  EXPECT_EQ(decode_api_response(std::string(31, '\0'), test_key()).error().kind, AuthErrorKind::PayloadTooShort);
  auto empty_frame = decode_api_response(sealed_frame("", test_key()), test_key());
  ASSERT_FALSE(empty_frame.has_value());
  EXPECT_EQ(empty_frame.error().debug_text(), "Io(zstd stream did not finish)");

  auto sealed = encode_api_request("a short record for the tag test", test_key());
  ASSERT_TRUE(sealed.has_value());
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string forged = *sealed;
    forged[i] = static_cast<char>(forged[i] ^ 0x01);
    auto got = decode_api_response(forged, test_key());
    ASSERT_FALSE(got.has_value()) << "byte " << i;
    EXPECT_EQ(got.error().kind, AuthErrorKind::VerifyFailed) << "byte " << i;
  }
  AccountApiMessageKey other = test_key();
  other[0] ^= 0xFF;
  EXPECT_EQ(decode_api_response(*sealed, other).error().kind, AuthErrorKind::VerifyFailed);

  const std::string frame = sealed->substr(0, sealed->size() - 32);
  auto truncated = decode_api_response(sealed_frame(frame.substr(0, frame.size() - 3), test_key()), test_key());
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().kind, AuthErrorKind::Io);

  auto garbage = decode_api_response(sealed_frame("not a zstd frame at all", test_key()), test_key());
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, AuthErrorKind::Io);
}

TEST(AccountEnvelope, DecodesUpToEightMebibytesAndNoMore) {
  for (const std::size_t size : {kEnvelopeMaxPayloadBytes, kEnvelopeMaxPayloadBytes + 1}) {
    SCOPED_TRACE(size);
    // Made at a fast level: the cap is the decoder's, whatever level made the frame.
    const std::string payload(size, 'x');
    std::string frame(ZSTD_compressBound(size), '\0');
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 1);
    ASSERT_FALSE(ZSTD_isError(n));
    frame.resize(n);
    auto got = decode_api_response(sealed_frame(frame, test_key()), test_key());
    if (size == kEnvelopeMaxPayloadBytes) {
      ASSERT_TRUE(got.has_value()) << got.error().debug_text();
      EXPECT_EQ(got->size(), size);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, AuthErrorKind::PayloadTooLarge);
    }
  }
}

// Bodies whose first frame does not state the whole payload: one frame without its size, and two
// frames one after the other (each stating only its own). Both open to the whole payload.
TEST(AccountEnvelope, FramesWithoutTheWholeSizeUpFrontOpenToTheWholePayload) {
  const auto compress = [](std::string_view payload, bool state_size) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, state_size ? 1 : 0);
    std::string frame(ZSTD_compressBound(payload.size()), '\0');
    const std::size_t n = ZSTD_compress2(cctx.get(), frame.data(), frame.size(), payload.data(), payload.size());
    EXPECT_FALSE(ZSTD_isError(n));
    frame.resize(ZSTD_isError(n) ? 0 : n);
    return frame;
  };
  const std::string first(70'000, 'a');
  const std::string second = "then a second record of another kind";
  struct Case {
    const char* name;
    std::string frames;
    std::string payload;
  };
  const Case cases[] = {
      {"no stated size", compress(first, false), first},
      {"two frames", compress(first, true) + compress(second, true), first + second},
      {"an empty frame, then another", compress("", true) + compress(second, true), second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_api_response(sealed_frame(c.frames, test_key()), test_key());
    ASSERT_TRUE(got.has_value()) << got.error().debug_text();
    EXPECT_EQ(*got, c.payload);
  }
}

// ---- Conventions -----------------------------------------------------------------------------

TEST(AccountConventions, RequestIdsCarryNameSecondsAndFreshRandomBase64) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string a = make_request_id("account_name");
  const std::string b = make_request_id("account_name");
  EXPECT_TRUE(std::regex_match(a, kAccountNameKey)) << a;
  EXPECT_TRUE(std::regex_match(b, kAccountNameKey)) << b;
  EXPECT_NE(a.substr(a.rfind(':')), b.substr(b.rfind(':')));
  const auto seconds = std::stoll(a.substr(13, a.rfind(':') - 13));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, before + 5);
  EXPECT_TRUE(make_request_id("connection").starts_with("connection:"));
}

TEST(AccountConventions, JsonBodiesAreCompactAndSortedAndBuilderErrorsStopTheRequest) {
  AccountRequest request{http::Request{.method = http::Method::Post, .url = "https://x.invalid/a"}, std::nullopt};
  json::Value body = json::Value::object();
  body["zeta"] = 1;
  body["Alpha"] = json::Value{{"b", 2}, {"a", 1}};
  body["alpha"] = "x";
  request = attach_json_body(std::move(request), body);
  EXPECT_EQ(request.request.body, R"({"Alpha":{"a":1,"b":2},"alpha":"x","zeta":1})");
  ASSERT_EQ(request.request.headers.size(), 1u);
  EXPECT_EQ(request.request.headers[0], (http::Header{"content-type", "application/json"}));

  AccountRequest typed{http::Request{.headers = {{"Content-Type", "application/x"}}}, std::nullopt};
  typed = attach_json_body(std::move(typed), body);
  EXPECT_EQ(typed.request.headers.size(), 1u) << "a content type already there stays the only one";

  request = insert_idempotency_key_header(std::move(request), "bad\nkey");
  ASSERT_TRUE(request.builder_error.has_value());
  request = insert_capabilities_header(std::move(request));
  EXPECT_EQ(request.request.headers.size(), 1u) << "a request carrying an error passes builders unchanged";

  AccountRequest good{};
  good = insert_idempotency_key_header(std::move(good), make_request_id("connection"));
  good = insert_capabilities_header(std::move(good));
  ASSERT_EQ(good.request.headers.size(), 2u);
  EXPECT_EQ(good.request.headers[1], (http::Header{"X-VEXA-Capabilities", "email-verification-required"}));
}

TEST(AccountConventions, ErrorResponsesReadAsObjectOrArray) {
  struct Case {
    std::string_view body;
    bool ok;
    std::optional<std::uint32_t> retry_after;
  };
  const Case cases[] = {
      {R"({"message":"m","error":"e"})", true, std::nullopt},
      {R"( {"error":"e","message":"m","retry_after":null} )", true, std::nullopt},
      {R"({"error":"e","message":"m","retry_after":30,"other":[1]})", true, 30},
      {R"(["e","m",30])", true, 30},
      {R"({"error":"e","message":"m","retry_after":-1})", false, std::nullopt},
      {R"({"error":"e","message":"m","retry_after":4294967296})", false, std::nullopt},
      {R"({"error":"e"})", false, std::nullopt},
      {R"(["e","m"])", false, std::nullopt},
      {R"({"error":"e","message":"m"} x)", false, std::nullopt},
      {R"({"error":"e","error":"f","message":"m"})", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = parse_error_response(c.body);
    ASSERT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(got->retry_after, c.retry_after);
    }
  }
}

TEST(AccountGate, ErrorMembersMatchExactly) {
  EXPECT_TRUE(json_error_is(R"({"error":"ExpiredSignature","x":1})", "ExpiredSignature"));
  EXPECT_FALSE(json_error_is(R"({"error":"expiredsignature"})", "ExpiredSignature"));
  EXPECT_FALSE(json_error_is(R"({"error":["ExpiredSignature"]})", "ExpiredSignature"));
  EXPECT_FALSE(json_error_is(R"({"message":"ExpiredSignature"})", "ExpiredSignature"));
  EXPECT_FALSE(json_error_is(R"(ExpiredSignature)", "ExpiredSignature"));
  EXPECT_FALSE(json_error_is(R"(["ExpiredSignature"])", "ExpiredSignature"));
}

TEST(EmailVerificationWait, RetryAfterCountsOnlyPlainSeconds) {
  struct Case {
    std::string_view value;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {{"120", 120},       {"  45\t", 45}, {"+5", 5},     {"4294967295", 4294967295u},
                        {"4294967296", {}}, {"-1", {}},     {"45s", {}},   {"1.5", {}},
                        {"", {}},           {"+", {}},      {"4\x01", {}}, {"Wed, 21 Oct 2026 07:28:00 GMT", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(retry_after_seconds(c.value), c.want);
  }
}

TEST(EmailVerificationWait, BodyWinsOverTheHeaderThenSixtySeconds) {
  struct Case {
    std::string_view name;
    std::optional<std::string> header;
    std::string body;
    bool over_limit;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"header alone", "120", "", false, 120},
      {"body wins", "45", R"({"error":"rate_limited","message":"m","retry_after":30})", false, 30},
      {"body without retry_after", " 45 ", R"({"error":"rate_limited","message":"m"})", false, 45},
      {"date", "Wed, 21 Oct 2026 07:28:00 GMT", "", false, 60},
      {"too large", "4294967296", "", false, 60},
      {"body over the limit", "45", "", true, 45},
      {"nothing", std::nullopt, "not json", false, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response r{.status = 429, .body = c.body, .body_over_limit = c.over_limit};
    if (c.header) r.headers.push_back({"retry-after", *c.header});
    const AuthError e = rate_limited_error(r);
    EXPECT_EQ(e.kind, AuthErrorKind::EmailVerificationRateLimited);
    EXPECT_EQ(e.retry_after_seconds, c.want);
  }
}

TEST(EmailVerificationErrors, MapToTheFrontEndCodes) {
  AuthError limited = AuthError::of(AuthErrorKind::EmailVerificationRateLimited);
  limited.retry_after_seconds = 60;
  EXPECT_EQ(email_verification_error(limited).to_json().dump(),
            R"({"code":"email_verification_rate_limited","retry_after":60})");
  EXPECT_EQ(email_verification_error(AuthError::of(AuthErrorKind::Auth)).to_json().dump(), R"({"code":"ERROR_AUTH"})");
  EXPECT_EQ(email_verification_error(AuthError::of(AuthErrorKind::EmailVerificationUnavailable)).to_json().dump(),
            R"({"code":"email_verification_unavailable"})");
  EXPECT_EQ(email_verification_error(AuthError::wrapping(AuthErrorKind::Json, "x")).to_json().dump(),
            R"({"code":"remote_failure"})");
  EXPECT_EQ(email_verification_error(AuthError::of(AuthErrorKind::EmailVerificationRequired)).code, "remote_failure");
}

// ---- Readers of the status -------------------------------------------------------------------

TEST(AuthRecords, EmailVerificationStatusReadsObjectsAndArrays) {
  struct Case {
    std::string_view json;
    std::string_view want;  // written back, or the refusal
  };
  const Case cases[] = {
      {R"({"email_verified":true,"requirement":"verified","enforced":false,"blocked":false})",
       R"({"email":null,"email_verified":true,"requirement":"verified","enforced":false,"blocked":false,)"
       R"("resend_available_at":null,"held_by_another_account":false})"},
      {R"({"email":"a@b","email_verified":false,"requirement":"Verified","enforced":true,"blocked":true,)"
       R"("resend_available_at":"2026-12-18T10:00:00Z","held_by_another_account":true,"retry_after":5,"sent":true})",
       R"({"email":"a@b","email_verified":false,"requirement":"unknown","enforced":true,"blocked":true,)"
       R"("resend_available_at":"2026-12-18T10:00:00Z","held_by_another_account":true})"},
      {R"({"email_verified":true,"requirement":{"grandfathered":null},"enforced":false,"blocked":false})",
       R"({"email":null,"email_verified":true,"requirement":"grandfathered","enforced":false,"blocked":false,)"
       R"("resend_available_at":null,"held_by_another_account":false})"},
      {R"([null,true,"classification_pending",false,false,null])",
       R"({"email":null,"email_verified":true,"requirement":"classification_pending","enforced":false,)"
       R"("blocked":false,"resend_available_at":null,"held_by_another_account":false})"},
      {R"(["e",false,"pending",true,true,null,true])",
       R"({"email":"e","email_verified":false,"requirement":"unknown","enforced":true,"blocked":true,)"
       R"("resend_available_at":null,"held_by_another_account":true})"},
      {R"([null,true,"verified",false,false])",
       "invalid length 5, expected struct EmailVerificationStatus with 7 elements"},
      {R"([null,true,"verified",false,false,null,false,1])",
       "invalid length 8, expected struct EmailVerificationStatus with 7 elements"},
      {R"({"email_verified":true,"requirement":"verified","blocked":false})", "missing field `enforced`"},
      {R"({"requirement":"verified"})", "missing field `email_verified`"},
      {R"({"email_verified":true,"requirement":{},"enforced":false,"blocked":false})",
       "invalid value: map, expected map with a single key"},
      {R"({"email_verified":true,"requirement":{"a":null,"b":null},"enforced":false,"blocked":false})",
       "invalid value: map, expected map with a single key"},
      {R"({"email_verified":true,"requirement":{"verified":1},"enforced":false,"blocked":false})",
       "invalid type: integer `1`, expected unit variant"},
      {R"({"email_verified":true,"requirement":3,"enforced":false,"blocked":false})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"email_verified":"yes","requirement":"verified","enforced":false,"blocked":false})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"null", "invalid type: null, expected struct EmailVerificationStatus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.has_value());
    auto got = contract::read_email_verification_status(*value);
    if (got)
      EXPECT_EQ(contract::serialize_email_verification_status(*got), c.want);
    else
      EXPECT_EQ(got.error().text, c.want);
  }
}

TEST(AuthRecords, ResendAnswerNeedsSentAndTheStatusMembers) {
  auto read = [](std::string_view text) { return read_email_verification_resend(*json::parse(text)); };
  auto ok = read(R"({"sent":false,"email_verified":true,"requirement":"verified","enforced":false,"blocked":false})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(serialize_email_verification_resend(*ok),
            R"({"email":null,"email_verified":true,"requirement":"verified","enforced":false,"blocked":false,)"
            R"("resend_available_at":null,"held_by_another_account":false,"sent":false})");
  EXPECT_EQ(read(R"({"email_verified":true,"requirement":"verified","enforced":false,"blocked":false})").error().text,
            "missing field `sent`");
  EXPECT_FALSE(read(R"([null,true,"verified",false,false,null,false,true])").has_value()) << "no array form";
}

// ---- Settings ------------------------------------------------------------------------------------

TEST(AccountApiSettings, KeysComeFromSettingsOnlyWithTheirExactLength) {
  const auto root = std::filesystem::temp_directory_path() / ("vexa-account-keys-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  auto registry = platform::host::HostRegistry::open(root);
  ASSERT_TRUE(registry.has_value());
  auto created = (*registry)->create_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                         kVexaSettingsKey, platform::reg::kKeyAllAccess);
  ASSERT_TRUE(created.has_value());
  const std::vector<std::uint8_t> iv(16, 0x11), short_key(31, 0x22);
  ASSERT_TRUE((*registry)->set_value(created->key, kUpdateTokenIvValue, platform::RegistryValue::binary(iv)));
  ASSERT_TRUE((*registry)->set_value(created->key, kMessageKeyValue, platform::RegistryValue::binary(short_key)));
  ASSERT_TRUE((*registry)->set_value(created->key, kUpdateTokenKeyValue,
                                     platform::RegistryValue::string("0123456789abcdef0123456789abcdef")));
  const auto builtin = builtin_account_keys();
  const auto keys = load_account_keys(**registry);
  EXPECT_TRUE(std::ranges::equal(keys.update_token_iv, iv));
  EXPECT_EQ(keys.message_key, builtin.message_key) << "31 bytes are ignored";
  EXPECT_EQ(keys.update_token_key, builtin.update_token_key) << "a text is ignored";
  EXPECT_NE(builtin.message_key, AccountApiMessageKey{});
  created->key = platform::RegistryKey();  // closed before its registry goes
  registry->reset();
  std::filesystem::remove_all(root);
}

// ---- Machine identifier ------------------------------------------------------------------------

TEST(MachineIdentifier, TakesTheFirstStringUuidAndEncryptsItStably) {
  const auto root = std::filesystem::temp_directory_path() / ("vexa-machine-id-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  platform::host::HostWmi wmi(root);
  const platform::host::WmiClassData product{
      "Win32_ComputerSystemProduct",
      {{"UUID", platform::cim::kString}, {"IdentifyingNumber", platform::cim::kString}},
      {json::Value::object(), json::Value{{"UUID", "4C4C4544-0042-3510-8052-B4C04F4B4C32"}}}};
  ASSERT_TRUE(wmi.set_class(kCimv2, product).has_value());
  auto uuid = read_machine_uuid(wmi);
  ASSERT_TRUE(uuid.has_value()) << uuid.error().debug_text();
  EXPECT_EQ(*uuid, "4C4C4544-0042-3510-8052-B4C04F4B4C32");
  auto id = compute_machine_id(wmi);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(compute_machine_id(wmi).value(), *id);

  const auto keys = builtin_account_keys();
  const std::string token = encrypt_update_token(*uuid, keys.update_token_key, keys.update_token_iv);
  EXPECT_EQ(token.size(), 96u);
  EXPECT_TRUE(std::regex_match(token, std::regex("^[0-9a-f]+$")));
  EXPECT_EQ(encrypt_update_token(*uuid, keys.update_token_key, keys.update_token_iv), token);
  EXPECT_EQ(encrypt_update_token(std::string(32, 'a'), keys.update_token_key, keys.update_token_iv).size(), 96u)
      << "a whole block of padding after 32 bytes";

  ASSERT_TRUE(
      wmi.set_class(kCimv2,
                    platform::host::WmiClassData{"Win32_ComputerSystemProduct", {{"UUID", platform::cim::kString}}, {}})
          .has_value());
  EXPECT_EQ(compute_machine_id(wmi).error().kind, AuthErrorKind::MissingHWID);
  ASSERT_TRUE(wmi.remove_class(kCimv2, "Win32_ComputerSystemProduct").has_value());
  EXPECT_EQ(read_machine_uuid(wmi).error().debug_text(), "Wmi(HRESULT 0x80041010)");
  std::filesystem::remove_all(root);
}

// ---- Games registry wait -------------------------------------------------------------------------

TEST(GamesRegistryWait, ReturnsAtOnceWithGamesOrReadinessAndTimesOutOtherwise) {
  runtime::Runtime rt(runtime::RuntimeOptions{"games-wait-test", 1, {}});
  runtime::ManualClock clock;
  AvailableGamesState games;
  GamesRegistryReady ready{runtime::make_watch<bool>(false).first};

  games.games = json::Value::array({json::Value{{"key", "game"}}});
  EXPECT_FALSE(testing::await_on(rt, wait_for_games_registry(500ms, games, ready, clock)));
  EXPECT_EQ(clock.waiting(), 0u);

  games.games = json::Value::array();
  auto timed = std::async(std::launch::async,
                          [&] { return testing::await_on(rt, wait_for_games_registry(500ms, games, ready, clock)); });
  while (clock.waiting() == 0) std::this_thread::yield();
  clock.advance(499ms);
  EXPECT_EQ(timed.wait_for(0ms), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_TRUE(timed.get());

  auto woken = std::async(std::launch::async,
                          [&] { return testing::await_on(rt, wait_for_games_registry(500ms, games, ready, clock)); });
  while (clock.waiting() == 0) std::this_thread::yield();
  clock.advance(100ms);
  ready.sender.set(true);
  EXPECT_FALSE(woken.get());
  EXPECT_FALSE(testing::await_on(rt, wait_for_games_registry(500ms, games, ready, clock))) << "already ready";
  rt.shutdown();
}

class GamesRegistryDispatch : public testing::AuthFixture {};

TEST_F(GamesRegistryDispatch, OnlyANonEmptyRegistryRaisesReadiness) {
  shell_->manage(std::make_shared<AvailableGamesState>());
  pipe_handler::DispatchState state;
  const auto& ready = shell_->state<GamesRegistryReady>()->sender;
  ASSERT_TRUE(pipe_handler::dispatch_server_message(testing::pipe_handler_objects_of(*shell_), state,
                                                    ipc::ServerMessage{ipc::server::GamesRegistry{}})
                  .has_value());
  EXPECT_FALSE(ready.get());
  ipc::server::GamesRegistry one;
  one.games["game"] = ipc::GameEntry{"Game", std::nullopt};
  ASSERT_TRUE(
      pipe_handler::dispatch_server_message(testing::pipe_handler_objects_of(*shell_), state, ipc::ServerMessage{one})
          .has_value());
  EXPECT_TRUE(ready.get());
  std::lock_guard lock(shell_->state<AvailableGamesState>()->mu);
  EXPECT_EQ(shell_->state<AvailableGamesState>()->games.size(), 1u);
}

// ---- Commands against the fakes ------------------------------------------------------------------

class AccountApiTest : public testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    if (HasFatalFailure()) return;
    api_ = std::make_unique<fakes::AccountApi>(tls_);
    auth_->account_api.config.base_url = api_->base_url();
    log_path_ = root_ / "account-test.log";
    log::init(log::Config{.file = log_path_, .max_level = log::Level::Info});
  }
  void TearDown() override {
    log::shutdown();
    api_.reset();
    AuthFixture::TearDown();
  }

  std::optional<State> installed() {
    auto shared = shell_->state<SharedAuthState>();
    std::shared_lock lock(shared->mu);
    return shared->state;
  }
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::size_t log_count(std::string_view needle) {
    const std::string text = log_text();
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  std::expected<json::Value, json::Value> check() {
    return run(run_email_verification_request(
        *auth_, {"email_verification_check", api_->paths().email_verification_check_path, false}));
  }
  std::expected<json::Value, json::Value> resend() {
    return run(run_email_verification_request(
        *auth_, {"email_verification_resend", api_->paths().email_verification_resend_path, true}));
  }
  void answer_check(FakeResponse r) { api_->script(api_->paths().email_verification_check_path, std::move(r)); }
  std::size_t checks_sent() const { return api_->requests_to(api_->paths().email_verification_check_path).size(); }

  static json::Value code(std::string_view c) { return json::Value{{"code", c}}; }

  std::unique_ptr<fakes::AccountApi> api_;
  std::filesystem::path log_path_;
};

constexpr std::string_view kVerifiedStatus =
    R"({"email":"ada@example.invalid","email_verified":true,"requirement":"verified","enforced":true,)"
    R"("blocked":false,"resend_available_at":null,"held_by_another_account":false})";

TEST_F(AccountApiTest, SignedOutChecksSendNothing) {
  EXPECT_EQ(check().error(), json::Value("ERROR_AUTH_NOT_AUTHENTICATED"));
  EXPECT_EQ(resend().error(), json::Value("ERROR_AUTH_NOT_AUTHENTICATED"));
  EXPECT_TRUE(api_->requests().empty());
}

TEST_F(AccountApiTest, CheckSendsTheBearerAloneStoresTheStatusAndAnnouncesOnlyChanges) {
  sign_in();
  answer_check(fakes::AccountApi::json(
      200, R"({"email_verified":false,"requirement":"verification_required","enforced":true,"blocked":true,"x":1})"));
  auto first = check();
  ASSERT_TRUE(first.has_value()) << first.error().dump();
  EXPECT_EQ(first->dump(),
            R"({"email":null,"email_verified":false,"requirement":"verification_required","enforced":true,)"
            R"("blocked":true,"resend_available_at":null,"held_by_another_account":false})");
  const auto sent = api_->requests_to(api_->paths().email_verification_check_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer " + installed()->access_token);
  EXPECT_FALSE(sent[0].header("X-VEXA-Capabilities").has_value());
  EXPECT_FALSE(sent[0].header("Idempotency-Key").has_value());

  auto after_first = events("auth_state_change", 2);
  ASSERT_EQ(after_first.size(), 2u) << "the first status always announces";
  auto profile = json::parse(after_first[1]);
  EXPECT_EQ((*profile)["email_verification"]["blocked"], true);

  answer_check(fakes::AccountApi::json(
      200, R"({"email_verified":false,"requirement":"verification_required","enforced":true,"blocked":true})"));
  ASSERT_TRUE(check().has_value());
  EXPECT_EQ(events_now("auth_state_change").size(), 2u) << "the same status again announces nothing";
}

TEST_F(AccountApiTest, FailuresMapToCodes) {
  sign_in();
  struct Case {
    std::string_view name;
    FakeResponse answer;
    json::Value want;
  };
  const Case cases[] = {
      {"429 header", FakeResponse{.status = 429, .headers = {{"Retry-After", "120"}}}, json::Value::object()},
      {"429 body wins",
       FakeResponse{.status = 429,
                    .headers = {{"Retry-After", "45"}},
                    .body = R"({"error":"rate_limited","message":"slow down","retry_after":30})"},
       json::Value::object()},
      {"429 plus", FakeResponse{.status = 429, .headers = {{"Retry-After", "+5"}}}, json::Value::object()},
      {"429 date", FakeResponse{.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}},
       json::Value::object()},
      {"503", FakeResponse{.status = 503, .headers = {{"Retry-After", "7"}}}, code("email_verification_unavailable")},
      {"502", FakeResponse{.status = 502}, code("email_verification_unavailable")},
      {"500", FakeResponse{.status = 500}, code("remote_failure")},
      {"404", FakeResponse{.status = 404}, code("remote_failure")},
      {"403 other", fakes::AccountApi::json(403, R"({"error":"nope"})"), code("ERROR_AUTH")},
      {"401 other", fakes::AccountApi::json(401, R"({"error":"InvalidToken"})"), code("ERROR_AUTH")},
      {"body null", fakes::AccountApi::json(200, "null"), code("remote_failure")},
      {"missing enforced", fakes::AccountApi::json(200, R"({"email_verified":true,"requirement":"x","blocked":false})"),
       code("remote_failure")},
      {"trailing", fakes::AccountApi::json(200, std::string(kVerifiedStatus) + " x"), code("remote_failure")},
  };
  const std::uint32_t waits[] = {120, 30, 5, 60};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    answer_check(c.answer);
    auto got = check();
    ASSERT_FALSE(got.has_value());
    json::Value want = c.want;
    if (i < 4) want = json::Value{{"code", "email_verification_rate_limited"}, {"retry_after", waits[i]}};
    EXPECT_EQ(got.error(), want);
  }
  EXPECT_EQ(events_now("auth_state_change").size(), 1u) << "failures change nothing";
  EXPECT_EQ(shell_->state<AuthRefreshSignalSender>()->sender.get().kind, AuthRefreshSignal::Kind::Ready);
  EXPECT_EQ(log_count("email_verification_check unavailable: upstream returned 503 Service Unavailable"), 1u);
  EXPECT_EQ(log_count("email verification request failed: "), 5u);
  EXPECT_EQ(log_count("email_verification_check rejected: forbidden"), 1u);
  EXPECT_EQ(log_count("email_verification_check rejected: Auth"), 1u);
}

TEST_F(AccountApiTest, ExpiredTokenAsksForOneRefreshAndLaterRequestsWaitForIt) {
  sign_in();
  answer_check(fakes::AccountApi::json(401, R"({"error":"ExpiredSignature"})"));
  EXPECT_EQ(check().error(), code("ERROR_AUTH"));
  const auto signal = shell_->state<AuthRefreshSignalSender>()->sender.get();
  EXPECT_EQ(signal.kind, AuthRefreshSignal::Kind::RefreshRequested);
  EXPECT_EQ(signal.generation, installed()->generation);

  EXPECT_EQ(check().error(), code("ERROR_AUTH"));
  EXPECT_EQ(checks_sent(), 1u) << "nothing is sent while the token is known to be expired";
  EXPECT_EQ(log_count("User's access token is confirmed expired or refresh is unavailable. Skipping request."), 1u);
  const std::string log = log_text();
  EXPECT_EQ(log.find(installed()->access_token), std::string::npos);
}

TEST_F(AccountApiTest, VerificationRefusalMarksTheSessionAndAVerifiedStatusClearsIt) {
  sign_in();
  answer_check(fakes::AccountApi::json(403, R"({"error":"email_verification_required","message":"verify"})"));
  EXPECT_EQ(check().error(), code("remote_failure"));
  auto marked = events("auth_state_change", 2);
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ((*json::parse(marked[1]))["email_verification_required"], true);
  EXPECT_EQ(log_count("email_verification_check rejected: email verification required"), 1u);

  // A blocking status leaves the flag alone; a verified one clears it even when equal.
  const std::string blocking =
      R"({"email_verified":false,"requirement":"verification_required","enforced":true,"blocked":true})";
  answer_check(fakes::AccountApi::json(200, blocking));
  ASSERT_TRUE(check().has_value());
  EXPECT_TRUE(installed()->email_verification_required);
  EXPECT_EQ(events("auth_state_change", 3).size(), 3u);

  answer_check(fakes::AccountApi::json(200, std::string(kVerifiedStatus)));
  ASSERT_TRUE(check().has_value());
  auto cleared = events("auth_state_change", 4);
  ASSERT_EQ(cleared.size(), 4u);
  EXPECT_EQ((*json::parse(cleared[3]))["email_verification_required"], false);
  answer_check(fakes::AccountApi::json(200, std::string(kVerifiedStatus)));
  ASSERT_TRUE(check().has_value());
  EXPECT_EQ(events_now("auth_state_change").size(), 4u);
}

TEST_F(AccountApiTest, ResendAnswersTheStatusWithSent) {
  sign_in();
  auto ok = resend();
  ASSERT_TRUE(ok.has_value()) << ok.error().dump();
  EXPECT_EQ((*ok)["sent"], true);
  EXPECT_EQ(ok->size(), 8u);
  api_->script(api_->paths().email_verification_resend_path,
               fakes::AccountApi::json(200, std::string(kVerifiedStatus)));
  EXPECT_EQ(resend().error(), code("remote_failure")) << "sent is required";
  EXPECT_EQ(installed()->email_verification->email_verified, false) << "the failed answer stored nothing";
}

TEST_F(AccountApiTest, AnswersOfAnEndedSessionChangeNothing) {
  sign_in();
  auto snapshot = run(read_auth_session(*auth_));
  ASSERT_TRUE(snapshot.has_value());
  {
    auto guard = run([](const AuthContext& auth) -> asio::awaitable<bool> {
      auto g = co_await auth.lock->mutex.lock();
      co_await logout_cleanup(auth);
      co_return true;
    }(*auth_));
    ASSERT_TRUE(guard);
  }
  const auto before = events("auth_state_change", 2).size();  // the sign-in's and the logout's
  ASSERT_EQ(before, 2u);
  run(apply_session_mutation(*auth_, *snapshot,
                             *contract::read_email_verification_status(*json::parse(kVerifiedStatus))));
  EXPECT_EQ(events_now("auth_state_change").size(), before);
  EXPECT_EQ(log_count("Auth: rejecting stale session mutation"), 1u);

  sign_in();
  auto fresh = run(read_auth_session(*auth_));
  ASSERT_TRUE(fresh.has_value());
  SessionSnapshot other = *fresh;
  other.sub = "user|other";
  run(note_email_verification_required(*auth_, other));
  EXPECT_EQ(log_count("Auth: session mutation skipped; user absent or changed"), 1u);
  EXPECT_FALSE(installed()->email_verification_required);
}

TEST_F(AccountApiTest, UpdateUsernameStoresTheAnsweredName) {
  sign_in();
  auto done = run(update_username(*auth_, " Ann "));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(installed()->name, "Ann");
  auto changed = events("auth_state_change", 2);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ((*json::parse(changed[1]))["name"], "Ann");

  ASSERT_TRUE(run(update_username(*auth_, "Bob")).has_value());
  const auto sent = api_->requests_to(api_->paths().update_account_name_path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(sent[0].body, R"({"name":" Ann "})");
  EXPECT_EQ(sent[0].header("content-type").value_or(""), "application/json");
  EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer " + installed()->access_token);
  const std::string key0(sent[0].header("Idempotency-Key").value_or(""));
  const std::string key1(sent[1].header("Idempotency-Key").value_or(""));
  EXPECT_TRUE(std::regex_match(key0, kAccountNameKey)) << key0;
  EXPECT_NE(key0, key1);
}

TEST_F(AccountApiTest, UpdateUsernameFailuresLeaveTheSession) {
  EXPECT_EQ(run(update_username(*auth_, "Ann")).error(), "UserState empty");
  sign_in();
  const auto path = api_->paths().update_account_name_path;
  api_->script(path, fakes::AccountApi::json(200, R"({"other":"Ann"})"));
  EXPECT_EQ(run(update_username(*auth_, "Ann")).error(), "failed to update account name");
  api_->script(path, fakes::AccountApi::json(500, ""));
  EXPECT_EQ(run(update_username(*auth_, "Ann")).error(), "failed to update account name");
  api_->script(path, fakes::AccountApi::json(401, R"({"error":"nope"})"));
  EXPECT_EQ(run(update_username(*auth_, "Ann")).error(), "ERROR_AUTH");
  EXPECT_EQ(installed()->name, "Ada Player");
  EXPECT_EQ(log_count("failed to update account name: Http("), 2u);
  EXPECT_EQ(events_now("auth_state_change").size(), 1u);
}

TEST_F(AccountApiTest, ResetPasswordPostsTheThreeMembersAndReportsRefusals) {
  EXPECT_EQ(run(reset_password(*auth_)).error(), "UserState empty");
  sign_in();
  ASSERT_TRUE(run(reset_password(*auth_)).has_value());
  std::vector<http::testing::RecordedRequest> posts;
  for (const auto& r : provider_->requests())
    if (r.target == "/dbconnections/change_password") posts.push_back(r);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"client_id":"client-under-test","connection":"Username-Password-Authentication",)"
                           R"("email":"ada@example.invalid"})");
  provider_->set_change_password_status(400);
  EXPECT_EQ(run(reset_password(*auth_)).error(), "failed to send reset request");
  EXPECT_EQ(log_count("password reset request refused with status 400"), 1u);

  {
    auto shared = shell_->state<SharedAuthState>();
    std::unique_lock lock(shared->mu);
    shared->state->password_reset_available = false;
  }
  EXPECT_EQ(run(reset_password(*auth_)).error(), "reset not available");
  {
    auto shared = shell_->state<SharedAuthState>();
    std::unique_lock lock(shared->mu);
    shared->state->email.reset();
  }
  EXPECT_EQ(run(reset_password(*auth_)).error(), "email address not set");
}

TEST_F(AccountApiTest, FeatureFlagsReadObjectOrArrayWithoutSigningIn) {
  const auto path = api_->paths().public_feature_flags_path;
  const std::vector<std::string> ab = {"a", "b"};
  api_->script(path, fakes::AccountApi::json(200, R"({"flags":["a","b"],"x":1})"));
  EXPECT_EQ(run(get_public_feature_flags(*auth_)).value_or(std::vector<std::string>{}), ab);
  api_->script(path, fakes::AccountApi::json(200, R"([["a","b"]])"));
  EXPECT_EQ(run(get_public_feature_flags(*auth_)).value_or(std::vector<std::string>{}), ab);
  api_->script(path, fakes::AccountApi::json(200, R"({"flags":["a",1]})"));
  EXPECT_EQ(run(get_public_feature_flags(*auth_)).error().kind, AuthErrorKind::Http);
  api_->script(path, fakes::AccountApi::json(200, R"({"x":[]})"));
  EXPECT_EQ(run(get_public_feature_flags(*auth_)).error().debug_text(),
            "Http(error decoding response body: missing field `flags`)");
  api_->script(path, FakeResponse{.status = 404});
  EXPECT_EQ(run(get_public_feature_flags(*auth_)).error().debug_text(),
            "Http(HTTP status client error (404 Not Found) for url (" + api_->base_url() + path + "))");
  const auto sent = api_->requests_to(path);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
}

TEST_F(AccountApiTest, UpdateTokenIsStableAndFailsWithoutTheProductClass) {
  platform::host::HostWmi wmi(root_);
  ASSERT_TRUE(
      wmi.set_class(kCimv2,
                    platform::host::WmiClassData{"Win32_ComputerSystemProduct",
                                                 {{"UUID", platform::cim::kString}},
                                                 {json::Value{{"UUID", "03000200-0400-0500-0006-000700080009"}}}})
          .has_value());
  auto first = run(update_token(*auth_));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->size(), 96u);
  EXPECT_EQ(run(update_token(*auth_)).value_or(""), *first);

  ASSERT_TRUE(wmi.remove_class(kCimv2, "Win32_ComputerSystemProduct").has_value());
  EXPECT_EQ(run(update_token(*auth_)).error(), "Auth: failed to get update token");
  EXPECT_EQ(log_count("failed to get update token: Wmi("), 1u);
}

}  // namespace
}  // namespace vexa::app
