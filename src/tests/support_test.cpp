/*
 * Exercises the support commands from their small pure helpers up to whole sign-in, upload, send
 * and chat-feed runs against in-process fakes. The pure tests call the form encoder, result
 * reader, attachment store and image sanitiser directly. The fixture tests share one shell, one
 * attachment store on a hand-driven clock and one log file, so that a command's answer, the
 * requests the fakes recorded, the files left in the store and the logged lines can be compared.
 * Most of these tests sign in first, because the commands refuse a signed-out caller before any
 * request. The socket tests add a second backend without TLS and speak raw WebSocket frames to it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "libs/json/reader.h"
#include "libs/platform/host/host_images.h"
#include "libs/runtime/log.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/logout.h"
#include "src/auth/sign_in.h"
#include "src/commands/profile_commands.h"
#include "src/main/second_start.h"
#include "src/setup/area_contexts.h"
#include "src/state/attachment_store.h"
#include "src/state/shared_state.h"
#include "src/support/commands.h"
#include "src/support/image_sanitizer.h"
#include "src/support/support_config.h"
#include "src/tests/auth_support.h"
#include "src/tests/startup_support.h"
#include "tests/fakes/account_api.h"
#include "tests/fakes/support_backend.h"

namespace vexa::app {
namespace {

using namespace auth;
using namespace support;
using namespace std::chrono_literals;
using http::testing::FakeResponse;

// The smallest GIF: one white pixel.
const std::vector<std::uint8_t> kOnePixelGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                                0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                                0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// Fills every byte with 0x40 and then overwrites each fourth byte, starting at index 3, with
// `alpha`. A 3x2 picture is 24 bytes with its alpha at 3, 7, 11, 15, 19 and 23. A failed encode
// marks the test as failed and yields an empty vector, so the caller carries on without
// dereferencing an empty result.
std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255) {
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0x40)};
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = alpha;
  auto png = platform::host::make_image_codec()->encode_png(image);
  EXPECT_TRUE(png.has_value());
  return png ? *png : std::vector<std::uint8_t>{};
}

// A BMP whose header claims `width` x `height` (24 bits) with one row of pixels behind it: enough
// for the header checks, which come before any decoding.
std::vector<std::uint8_t> bmp_header_of(std::int32_t width, std::int32_t height) {
  // The header comes to 54 bytes: 2 for the mark, 16 for the next four words, 8 for width and
  // height, 4 for planes and bit depth, and 24 for the six zero words. That is why the pixel
  // offset written below is 54. Both lambdas append the low byte first, as BMP is little-endian:
  // 54 becomes 36 00 00 00 in hex.
  std::vector<std::uint8_t> b = {'B', 'M'};
  const auto u32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&b](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  u32(0);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  u32(static_cast<std::uint32_t>(height));
  u16(1);
  u16(24);
  for (int i = 0; i < 6; ++i) u32(0);
  // 64 bytes of filler stand in for pixels, whatever size the header claims, so an 8192x4883 case
  // costs 118 bytes rather than over 100 MB.
  b.resize(b.size() + 64, 0x10);
  return b;
}

// ---- Pure parts ----------------------------------------------------------------------------------

TEST(SupportForm, EncodesPartsInOrderWithEscapedFileNames) {
  // The second part's content begins with a zero byte, so its length is given explicitly; built
  // from a plain literal it would end up empty. Its file name holds a quote, a CR and an LF, the
  // characters that could end the quoted name or start a header line of their own.
  const FormPart parts[] = {
      {"text", "hi", {}, {}},
      {"attachments[]", std::string("\x00\x01", 2), "a\"b\r\n.png", "image/png"},
  };
  // The text part has neither a filename nor a Content-Type line, since both are empty in its
  // FormPart. In the file name the quote turns into %22, CR into %0D and LF into %0A, while the
  // body bytes go through unchanged. The last boundary carries two extra hyphens to end the form.
  const std::string want =
      "--B\r\n"
      "Content-Disposition: form-data; name=\"text\"\r\n"
      "\r\n"
      "hi\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"attachments[]\"; filename=\"a%22b%0D%0A.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n" +
      std::string("\x00\x01", 2) +
      "\r\n"
      "--B--\r\n";
  EXPECT_EQ(encode_form(parts, "B"), want);
}

TEST(SupportForm, BoundaryIsFourRandomHexWords) {
  // Four groups of 16 lowercase hex digits with three hyphens between them make 67 characters. The
  // second call below has to give another value, so a constant boundary of the right shape would
  // still fail.
  const std::regex shape("^[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}$");
  const std::string a = make_form_boundary();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, make_form_boundary());
}

TEST(SupportForm, MimeTypesMustBeWellFormed) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // A parameter needs a name and a value, and a quoted value may hold a semicolon or an escaped
  // quote but has to be closed. The entry with CR LF matters because the type is written into a
  // header line of the form, where a line break would begin another header.
  const Case cases[] = {
      {"image/png", true},
      {"text/plain; charset=utf-8", true},
      {"a/b;x=\"q;\\\"\"", true},
      {"png", false},
      {"image/", false},
      {"/png", false},
      {"image/png; charset", false},
      {"image/png\r\nX: y", false},
      {"image png/x", false},
      {"a/b; x=\"open", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_well_formed_mime_type(c.text), c.ok) << c.text;
}

TEST(SupportSendResult, ReadsObjectsAndArraysStrictly) {
  // Unknown members such as "x" are ignored, the array form is read by position, and negative ids
  // are valid.
  EXPECT_EQ(read_natter_send_result(R"({"message_id":12,"conversation_id":34,"x":1})").value(),
            (NatterSendResult{12, 34}));
  EXPECT_EQ(read_natter_send_result("[5,-6]").value(), (NatterSendResult{5, -6}));
  // Strings and fractions do not count as ids, a repeated member is refused rather than resolved
  // to one of its values, and nothing may follow the closing brace. 9223372036854775808 is one
  // more than the largest signed 64-bit integer, so it has to fail instead of wrapping round.
  for (std::string_view bad : {"", R"({"message_id":"12","conversation_id":1})", R"({"message_id":1})",
                               R"({"message_id":1.5,"conversation_id":1})", R"({"message_id":1,"conversation_id":1} x)",
                               R"({"message_id":1,"message_id":2,"conversation_id":1})",
                               R"({"message_id":9223372036854775808,"conversation_id":1})"})
    EXPECT_FALSE(read_natter_send_result(bad).has_value()) << bad;
}

TEST(SupportConfigTest, WebSocketAddressIsTheSameAddressWithItsScheme) {
  // Only the scheme changes, https to wss and http to ws; host and port stay as they are,
  // including a port that is not the scheme's default.
  EXPECT_EQ(websocket_address("https://chat.example.invalid:8443"), "wss://chat.example.invalid:8443");
  EXPECT_EQ(websocket_address("http://127.0.0.1:9"), "ws://127.0.0.1:9");
  // A code without a known reason phrase still gives a full text, which the error messages and log
  // lines further down rely on.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(404), "404 Not Found");
}

// ---- Attachment store ------------------------------------------------------------------------------

TEST(AttachmentStoreTest, SweepsAtExpiryAndBoundsTheTotal) {
  // The manual clock moves only through advance(), so ages are exact and the test can stand on the
  // very second of expiry.
  auto clock = std::make_shared<runtime::ManualClock>();
  AttachmentStore store(clock);
  auto old_one = store.store_attachment(std::vector<std::uint8_t>(10), "old", "text/plain", "a");
  ASSERT_TRUE(old_one.has_value());
  clock->advance(1s);
  auto young = store.store_attachment(std::vector<std::uint8_t>(10), "young", "text/plain", "b");
  ASSERT_TRUE(young.has_value());
  clock->advance(kAttachmentExpiry - 1s);  // old: 1800 s, young: 1799 s

  // Storing sweeps first and then checks the total. The old file has just reached the expiry age
  // and goes, as the limit is inclusive; the young one is a second short of it and stays. Its 10
  // bytes plus a file of the full maximum are then 10 bytes over.
  auto refused = store.store_attachment(std::vector<std::uint8_t>(kMaxTotalAttachmentBytes), "big", "x/y", "a");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Total attachment size would exceed 50MB limit");
  EXPECT_FALSE(store.get_attachment(*old_one, "a").has_value()) << "the sweep stands after a refusal";
  EXPECT_TRUE(store.get_attachment(*young, "b").has_value());
  // 10 bytes held plus the maximum less 10 is exactly the maximum, so the total may reach the
  // limit but not pass it.
  EXPECT_TRUE(store.store_attachment(std::vector<std::uint8_t>(kMaxTotalAttachmentBytes - 10), "fits", "x/y", "a"));
}

TEST(AttachmentStoreTest, OwnersSeeAndRemoveOnlyTheirOwnFiles) {
  auto clock = std::make_shared<runtime::ManualClock>();
  AttachmentStore store(clock);
  const auto a1 = store.store_attachment({1, 2, 3}, "a1", "text/plain", "a").value();
  const auto a2 = store.store_attachment({4}, "a2", "text/plain", "a").value();
  const auto b1 = store.store_attachment({5}, "b1", "text/plain", "b").value();
  // The fixed 4 opens the third group and one of 8, 9, a or b opens the fourth, which are the
  // version and variant marks of a random UUID.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (const auto& id : {a1, a2, b1}) EXPECT_TRUE(std::regex_match(id, uuid)) << id;

  EXPECT_FALSE(store.get_attachment(a1, "b").has_value());
  // Owner b asks to remove one id that belongs to a and one that does not exist. Neither is an
  // error and neither changes anything, so a1 is still there afterwards with its bytes intact.
  const std::string foreign[] = {a1, "missing"};
  store.remove_attachments(foreign, "b");
  ASSERT_TRUE(store.get_attachment(a1, "a").has_value());
  EXPECT_EQ(store.get_attachment(a1, "a")->data, (std::vector<std::uint8_t>{1, 2, 3}));
  // Two hours is well past the 1800 second expiry, yet the file can still be read: expired files
  // go when something is stored, not when they are looked up.
  clock->advance(2h);
  EXPECT_TRUE(store.get_attachment(a1, "a").has_value()) << "a lookup never sweeps";

  store.remove_user_attachments("a");
  EXPECT_FALSE(store.get_attachment(a1, "a").has_value());
  EXPECT_FALSE(store.get_attachment(a2, "a").has_value());
  EXPECT_TRUE(store.get_attachment(b1, "b").has_value());
}

// ---- Image sanitising ------------------------------------------------------------------------------

TEST(ImageSanitizer, ReencodesToTheDeclaredFormat) {
  auto codec = platform::host::make_image_codec();
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> input;
    SanitizedFormat out;
    std::optional<platform::ImageFormat> want;
  };
  // The inputs differ in alpha on purpose: 10 for JPEG, which has to drop it, and 0 for GIF, so a
  // fully transparent picture must survive the round trip too. The one GIF input shows that the
  // output follows the requested format and not the input's own.
  const Case cases[] = {
      {"gif as png", kOnePixelGif, SanitizedFormat::Png, platform::ImageFormat::Png},
      {"png as jpeg", png_of(3, 2, 10), SanitizedFormat::Jpeg, platform::ImageFormat::Jpeg},
      {"png as webp", png_of(3, 2), SanitizedFormat::WebP, platform::ImageFormat::WebP},
      {"png as gif", png_of(3, 2, 0), SanitizedFormat::Gif, platform::ImageFormat::Gif},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sanitize_image(*codec, c.input, c.out);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(codec->format_of_bytes(*got), c.want);
    auto decoded = codec->decode(*got);
    ASSERT_TRUE(decoded.has_value());
    // Packs both dimensions into one number so that a single check covers them: 3x2 gives 3 * 1000
    // + 2 = 3002, and the one-pixel GIF gives 1001.
    EXPECT_EQ(decoded->width * 1000 + decoded->height, c.name == "gif as png" ? 1001u : 3002u);
    if (c.out == SanitizedFormat::Jpeg) {
      EXPECT_EQ(decoded->rgba[3], 255) << "JPEG holds no alpha";
    }
  }
}

TEST(ImageSanitizer, RefusesOversizedAndUnreadablePictures) {
  auto codec = platform::host::make_image_codec();
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> input;
    std::string want;
  };
  // A PNG's signature takes 8 bytes and its IHDR chunk 25, so a cut at 40 leaves the dimensions
  // readable and breaks the data after them. That gets the picture past the size checks and makes
  // it fail in the decoding step, which has a message of its own.
  std::vector<std::uint8_t> truncated = png_of(4, 4);
  truncated.resize(40);
  // Each side is checked against 8192 and the product against 40 megapixels. 8192 x 4883 is
  // 40,001,536 pixels, just over the limit with both sides allowed, while the message prints whole
  // megapixels and so shows 40. Bytes of no known format, including none at all, fail earlier,
  // when the dimensions are read.
  const Case cases[] = {
      {"8193x1", png_of(8193, 1), "Image dimensions 8193x1 exceed maximum allowed 8192x8192"},
      {"1x8193", png_of(1, 8193), "Image dimensions 1x8193 exceed maximum allowed 8192x8192"},
      {"8192x4883", bmp_header_of(8192, 4883), "Image has 40 megapixels, exceeding maximum of 40 megapixels"},
      {"8193x1 bmp", bmp_header_of(8193, 1), "Image dimensions 8193x1 exceed maximum allowed 8192x8192"},
      {"empty", {}, "Failed to read image dimensions: The image format could not be determined"},
      {"text", {'h', 'i'}, "Failed to read image dimensions: The image format could not be determined"},
      {"truncated", truncated, "Failed to decode image: the image data is invalid or truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sanitize_image(*codec, c.input, SanitizedFormat::Png);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

// ---- Commands against the fakes ----------------------------------------------------------------------

class SupportTest : public testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the code below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    api_ = std::make_unique<fakes::AccountApi>(tls_);
    backend_ = std::make_unique<fakes::SupportBackend>(tls_);
    auth_->account_api.config.base_url = api_->base_url();
    SupportConfig config{backend_->base_url(), websocket_address(backend_->base_url()), 5s};
    store_clock_ = std::make_shared<runtime::ManualClock>();
    // The same store is given to the auth context here and to the startup phases below. Logging
    // out works through the auth context and the commands through the shell, so two separate
    // stores would leave an account's files behind after a logout.
    auth_->attachments = std::make_shared<AttachmentStore>(store_clock_);
    const auto made = testing::run_startup_phases(
        *shell_, ProgramObjects{.support_config = std::make_shared<SupportConfig>(config)}, account_,
        runtime::make_channel<ipc::ClientMessage>(4).first,
        [this](StartupObjects& phases) { phases.desktop.attachments = auth_->attachments; });
    support_ = manage_support_context(*shell_, made);
    log_path_ = root_ / "support-test.log";
    log::init(log::Config{.file = log_path_, .max_level = log::Level::Debug});
  }
  // Undoes SetUp in reverse: the log was opened last and is closed first, then the backend, then
  // the account API, and the base fixture at the end. Resetting a fake that was never built, after
  // a SetUp that stopped early, does nothing.
  void TearDown() override {
    log::shutdown();
    backend_.reset();
    api_.reset();
    AuthFixture::TearDown();
  }

  // Walks the whole browser flow without a browser: the provider follows the authorize address,
  // the redirect it answers with yields a code and a state, the state picks out the pending
  // sign-in, and the code is exchanged for tokens. An ASSERT that fails here marks the test as
  // failed but returns only from this helper.
  void sign_in() {
    const std::string location = provider_->follow_authorize(get_auth_url(*auth_));
    auto url = parse_redirect_url(location);
    ASSERT_TRUE(url && url->code && url->state);
    auto pending = take_pending_sign_in(*auth_, *url->state);
    ASSERT_TRUE(pending.has_value());
    auto done = run(run_token_exchange(*auth_, CodeLogin{*url->code, *pending}));
    ASSERT_TRUE(done.has_value()) << done.error().debug_text();
  }
  // Copies the token while holding the shared lock, so the string stays valid after the lock is
  // released. Gives an empty string when nobody is signed in.
  std::string access_token() {
    auto shared = shell_->state<SharedAuthState>();
    std::shared_lock lock(shared->mu);
    return shared->state ? shared->state->access_token : std::string();
  }
  // The flush comes first so that lines still waiting to be written are in the file before it is
  // read; without it a search could miss a line that was logged.
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Counts over the whole life of the fixture, so tests that loop over cases compare the
  // difference before and after a call.
  std::size_t token_requests() const { return api_->requests_to(api_->paths().support_token_path).size(); }
  void answer_token(FakeResponse r) { api_->script(api_->paths().support_token_path, std::move(r)); }
  // Sets the refresh state directly, which lets a test reach a state such as Unavailable without
  // running a refresh.
  void set_refresh_signal(AuthRefreshSignal::Kind kind) {
    shell_->state<AuthRefreshSignalSender>()->sender.set(AuthRefreshSignal{kind, 0});
  }

  // Goes through the real command, so size limits and image sanitising apply; tests that need to
  // get round those write to the store itself. A failure marks the test and gives an empty id.
  std::string store(std::string filename, std::vector<std::uint8_t> data, std::string mime) {
    auto id = run(store_attachment_data(*support_, std::move(filename), std::move(data), std::move(mime)));
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or("");
  }
  std::expected<NatterSendResult, std::string> send(NatterSendInput input) {
    return run(send_natter_message(*support_, std::move(input)));
  }
  // The conversation id is left unset, so a test that wants the form to carry one has to fill it
  // in.
  static NatterSendInput message(std::string text, std::vector<AttachmentReference> refs = {}) {
    return NatterSendInput{std::move(text), "en-GB", "echo-1", std::nullopt, std::move(refs)};
  }
  // The signed-in account's identifier, which the store uses as the owner of its files. It needs a
  // session: value() throws when there is none.
  std::string sub() { return run(read_auth_session(*auth_)).value().sub; }

  std::unique_ptr<fakes::AccountApi> api_;
  std::unique_ptr<fakes::SupportBackend> backend_;
  // Built after the registrations above, as the setup builds it.
  std::shared_ptr<const SupportContext> support_;
  std::shared_ptr<runtime::ManualClock> store_clock_;
  std::filesystem::path log_path_;
};

// Each command checks the session before anything else, so even an unknown attachment id gives the
// same error, and neither fake sees a request.
TEST_F(SupportTest, SignedOutCommandsSendNothing) {
  EXPECT_EQ(run(get_natter_token(*support_)).error(), "ERROR_AUTH_NOT_AUTHENTICATED");
  EXPECT_EQ(run(fetch_natter_history(*support_)).error(), "ERROR_AUTH_NOT_AUTHENTICATED");
  EXPECT_EQ(send(message("hi")).error(), "ERROR_AUTH_NOT_AUTHENTICATED");
  EXPECT_EQ(run(store_attachment_data(*support_, "f", {1}, "text/plain")).error(), "ERROR_AUTH_NOT_AUTHENTICATED");
  EXPECT_EQ(run(clear_attachment_data(*support_, {"x"})).error(), "ERROR_AUTH_NOT_AUTHENTICATED");
  EXPECT_TRUE(api_->requests().empty());
  EXPECT_TRUE(backend_->requests_to(fakes::kChatHistoryRoute).empty());
}

TEST_F(SupportTest, TokenComesWithBothAddressesInOrder) {
  sign_in();
  auto got = run(get_natter_token(*support_));
  ASSERT_TRUE(got.has_value()) << got.error();
  // The keys are collected by iteration because their order is part of what is checked; looking
  // each one up by name would pass in any order.
  std::vector<std::string> keys;
  for (auto it = got->begin(); it != got->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "wsUrl", "httpUrl"}));
  EXPECT_TRUE((*got)["token"].get<std::string>().starts_with("sup_"));
  EXPECT_EQ((*got)["httpUrl"], backend_->base_url());
  EXPECT_EQ((*got)["wsUrl"], "wss://" + backend_->base_url().substr(8));
  const auto sent = api_->requests_to(api_->paths().support_token_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer " + access_token());
  const std::string log = log_text();
  // Neither the support token nor the account's access token may turn up in the log, even at the
  // debug level this fixture sets.
  EXPECT_EQ(log.find((*got)["token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(log.find(access_token()), std::string::npos);
}

TEST_F(SupportTest, TokenRefusalsMapToCodes) {
  sign_in();
  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::string want;
  };
  // Each near miss for a refresh is here: the right error name on a 403, another name on a 401, no
  // body at all, and the right name in a body of more than 70,000 bytes. All of them give plain
  // ERROR_AUTH. A 200 has to hold exactly one string token with nothing after the object, or it
  // counts as unreadable.
  const Case cases[] = {
      {"403 expired", fakes::AccountApi::json(403, R"({"error":"ExpiredSignature"})"), "ERROR_AUTH"},
      {"401 other", fakes::AccountApi::json(401, R"({"error":"Nope"})"), "ERROR_AUTH"},
      {"401 empty", FakeResponse{.status = 401}, "ERROR_AUTH"},
      {"401 huge",
       fakes::AccountApi::json(401, R"({"error":"ExpiredSignature","p":")" + std::string(70'000, 'x') + "\"}"),
       "ERROR_AUTH"},
      {"500", FakeResponse{.status = 500}, "Failed to obtain support token: 500 Internal Server Error"},
      {"599", FakeResponse{.status = 599}, "Failed to obtain support token: 599 <unknown status code>"},
      {"empty object", fakes::AccountApi::json(200, "{}"), "Failed to parse support token response"},
      {"null token", fakes::AccountApi::json(200, R"({"token":null})"), "Failed to parse support token response"},
      {"number token", fakes::AccountApi::json(200, R"({"token":5})"), "Failed to parse support token response"},
      {"twice", fakes::AccountApi::json(200, R"({"token":"a","token":"b"})"), "Failed to parse support token response"},
      {"trailing", fakes::AccountApi::json(200, R"({"token":"a"} x)"), "Failed to parse support token response"},
      {"empty body", FakeResponse{.status = 200}, "Failed to parse support token response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_token(c.answer);
    auto got = run(get_natter_token(*support_));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
  // Checked once after the loop: a single case that had asked for a refresh would have moved the
  // signal away from Ready.
  EXPECT_EQ(shell_->state<AuthRefreshSignalSender>()->sender.get().kind, AuthRefreshSignal::Kind::Ready)
      << "only an expired signature on a 401 asks for a refresh";
  answer_token(fakes::AccountApi::json(200, R"({"token":"sup_x","extra":1})"));
  EXPECT_EQ((*run(get_natter_token(*support_)))["token"], "sup_x");
  EXPECT_NE(log_text().find("Support token request failed with status 599 <unknown status code>"), std::string::npos);
}

TEST_F(SupportTest, ExpiredSignatureAsksForOneRefreshAndPendingRefreshSendsNothing) {
  sign_in();
  // Only one refusal is scripted, and it is used up by the first call. The calls after it fail
  // because of the signal that call raised, not because of another answer from the server.
  answer_token(fakes::AccountApi::json(401, R"({"error":"ExpiredSignature"})"));
  EXPECT_EQ(run(get_natter_token(*support_)).error(), "ERROR_AUTH_REFRESH_PENDING");
  EXPECT_EQ(shell_->state<AuthRefreshSignalSender>()->sender.get().kind, AuthRefreshSignal::Kind::RefreshRequested);
  EXPECT_EQ(token_requests(), 1u);
  // While a refresh is pending or unavailable, both commands stop before the network, which is why
  // the token count is still 1 at the end and the history route was never asked.
  EXPECT_EQ(run(get_natter_token(*support_)).error(), "ERROR_AUTH_REFRESH_PENDING");
  EXPECT_EQ(run(fetch_natter_history(*support_)).error(), "ERROR_AUTH_REFRESH_PENDING");
  set_refresh_signal(AuthRefreshSignal::Kind::Unavailable);
  EXPECT_EQ(run(get_natter_token(*support_)).error(), "ERROR_AUTH_REFRESH_UNAVAILABLE");
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_TRUE(backend_->requests_to(fakes::kChatHistoryRoute).empty());
}

TEST_F(SupportTest, SnapshotOfAnEndedSessionIsRefused) {
  sign_in();
  // Taken before the logout and used after it, like a command that read its session and was then
  // overtaken. The request compares the snapshot with the present state and refuses it, so no
  // token is fetched for a session that has ended.
  auto snapshot = run(read_auth_session(*auth_));
  ASSERT_TRUE(snapshot.has_value());
  run(logout_cleanup(*auth_));
  EXPECT_EQ(run(request_support_token(*support_, *snapshot)).error(), "ERROR_AUTH");
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(SupportTest, HistoryIsWrittenAnewWithEveryMember) {
  sign_in();
  // "extra" and "unknown" are members the reader does not know, and many known ones are absent.
  // The expected text below drops the first kind and writes the second as null in a fixed order,
  // so the page finds every member whatever the server left out.
  backend_->set_history(
      R"({"conversation_id":7,"extra":true,"messages":[{"id":1,"conversation_id":7,"content":"hi","message_type":0,)"
      R"("is_private":true,"attachments":[{"id":3,"data_url":"https://x.invalid/a"}],"unknown":1}]})");
  auto got = run(fetch_natter_history(*support_));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->dump(),
            R"({"conversation_id":7,"messages":[{"id":1,"conversation_id":7,"content":"hi","message_type":0,)"
            R"("created_at":null,"sender":null,"is_private":true,"attachments":[{"id":3,"name":null,"file_type":null,)"
            R"("file_size":null,"extension":null,"data_url":"https://x.invalid/a"}],"echo_id":null,)"
            R"("detected_language":null,"conversation_status":null}],"agent_last_seen_at":null,)"
            R"("contact_last_seen_at":null})");
  const auto sent = backend_->requests_to(fakes::kChatHistoryRoute);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].header("Authorization").value_or("").starts_with("Bearer sup_"));
}

TEST_F(SupportTest, HistoryReacquiresTheTokenOnce) {
  sign_in();
  struct Case {
    std::string_view name;
    std::vector<FakeResponse> answers;
    std::optional<std::string> error;
    std::size_t tokens, fetches;
  };
  // Only a 401 buys a second try, with a fresh token, and only once: two tokens and two fetches at
  // most. A 403 is final at once. The first case scripts just the 401, so its second fetch gets
  // the fake's own default answer, an empty history.
  const Case cases[] = {
      {"401 then 200", {FakeResponse{.status = 401}}, std::nullopt, 2, 2},
      {"401 twice", {FakeResponse{.status = 401}, FakeResponse{.status = 401}}, "support_session_expired", 2, 2},
      {"401 then 403", {FakeResponse{.status = 401}, FakeResponse{.status = 403}}, "support_session_expired", 2, 2},
      {"403", {FakeResponse{.status = 403}}, "support_session_expired", 1, 1},
      {"404",
       {FakeResponse{.status = 404, .body = "no such chat"}},
       "Failed to fetch chat history: 404 Not Found",
       1,
       1},
      {"no messages",
       {fakes::SupportBackend::json(200, R"({"conversation_id":1})")},
       "Failed to parse response from chat service",
       1,
       1},
      {"trailing",
       {fakes::SupportBackend::json(200, R"({"messages":[]} [])")},
       "Failed to parse response from chat service",
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes keep all requests of the test, so the counts are taken before each case and
    // subtracted afterwards.
    const std::size_t tokens_before = token_requests();
    const std::size_t fetches_before = backend_->requests_to(fakes::kChatHistoryRoute).size();
    for (const auto& a : c.answers) backend_->script(fakes::kChatHistoryRoute, a);
    auto got = run(fetch_natter_history(*support_));
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->dump(),
                R"({"conversation_id":null,"messages":[],"agent_last_seen_at":null,"contact_last_seen_at":null})");
    }
    EXPECT_EQ(token_requests() - tokens_before, c.tokens);
    EXPECT_EQ(backend_->requests_to(fakes::kChatHistoryRoute).size() - fetches_before, c.fetches);
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("Natter history failed with status 404 Not Found: no such chat"), std::string::npos);
  EXPECT_NE(log.find("Natter history rejected the support token; reacquiring once."), std::string::npos);
}

TEST_F(SupportTest, SendCarriesTheFormAndSanitisedFiles) {
  sign_in();
  // GIF bytes declared as image/png: the upload re-encodes them, so the file sent later has to
  // begin with the PNG signature.
  const std::string gif = store("stored.gif", kOnePixelGif, "image/png");
  const std::string text_file = store("notes.txt", {'a', 'b'}, "text/plain");
  // The text is wrapped in an ideographic space, a no-break space, a paragraph separator and a
  // line feed, which must all be trimmed to leave "hello". The references give file names other
  // than the stored ones, to show which of the two is sent.
  NatterSendInput input = message("\u3000\u00a0 hello\u2029\n", {{gif, "x.png"}, {text_file, "n\".txt"}});
  input.conversation_id = -7;
  auto got = send(input);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->conversation_id, -7);

  const auto messages = backend_->messages();
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  std::vector<std::string> names;
  for (const auto& f : m.fields) names.push_back(f.name);
  // The text fields come first and the files last, in the order of the references.
  EXPECT_EQ(names, (std::vector<std::string>{"text", "locale", "echo_id", "conversation_id", "attachments[]",
                                             "attachments[]"}));
  EXPECT_EQ(m.field("text")->content, "hello");
  EXPECT_EQ(m.field("locale")->content, "en-GB");
  EXPECT_EQ(m.field("echo_id")->content, "echo-1");
  EXPECT_EQ(m.field("conversation_id")->content, "-7");
  EXPECT_FALSE(m.field("text")->filename.has_value());
  const auto files = m.files();
  // The form carries the name from the message, x.png, and not the stored one, stored.gif; the log
  // line checked at the end names the stored one.
  EXPECT_EQ(files[0]->filename, "x.png");
  EXPECT_EQ(files[0]->content_type, "image/png");
  EXPECT_EQ(files[0]->content.substr(0, 4), "\x89PNG");
  EXPECT_EQ(files[1]->filename, "n%22.txt");
  EXPECT_EQ(files[1]->content, "ab");
  EXPECT_EQ(shell_->state<AttachmentStore>()->size(), 0u) << "sent files leave the store";
  EXPECT_NE(log_text().find("Retrieved attachment 0 from store: filename=stored.gif, size="), std::string::npos);
}

// A page names its files: a megabyte of name is one bounded line in the log (and in the answer),
// never the megabyte, so a few uploads cannot push the log's history out of its files.
TEST_F(SupportTest, PageFileNamesAreLoggedBounded) {
  sign_in();
  // 1 << 20 is 1,048,576, the byte count that the shortened form must report after the first 128
  // characters.
  const std::string name(1 << 20, 'n');
  const std::string mime(1 << 20, 'm');  // no type at all: the send refuses it
  const std::string quoted = std::string(128, 'n') + "... (1048576 bytes)";
  // Compared by their heads, so that a failure shows a line rather than the megabyte.
  const auto head = [](const auto& got) { return got ? std::string("a success") : got.error().substr(0, 512); };
  const std::string kept = store(name, {'a', 'b'}, mime);
  // Compared inside EXPECT_TRUE so that a mismatch prints false and not two megabyte-long names.
  // Shortening is for messages only; the store keeps the name whole.
  EXPECT_TRUE(shell_->state<AttachmentStore>()->get_attachment(kept, sub())->filename == name) << "stored whole";
  EXPECT_EQ(head(run(store_attachment_data(*support_, name, {'x'}, "image/png"))),
            "Invalid or corrupted image '" + quoted +
                "': Failed to read image dimensions: The image format could not be determined");
  EXPECT_EQ(
      head(run(store_attachment_data(*support_, name, std::vector<std::uint8_t>(kMaxUploadBytes + 1), "text/plain"))),
      "File '" + quoted + "' exceeds 8MB size limit");
  // Two ways for a send to fail with a long name: the stored type is not a MIME type, and the id,
  // itself a megabyte long, is unknown. The answers quote the name, while the overlong id appears
  // only in the log.
  EXPECT_EQ(head(send(message("hi", {{kept, name}}))), "Invalid file type for '" + quoted + "'");
  EXPECT_EQ(head(send(message("hi", {{std::string(1 << 20, 'i'), name}}))),
            "Attachment '" + quoted + "' not found or expired");

  const std::string log = log_text();
  for (const std::string& line :
       {"Storing attachment: filename=" + quoted + ", size=2, mime=mmmm",
        "Storing attachment: id=" + kept + ", filename=" + quoted + ", size=2, mime=mmmm",
        "Failed to sanitize image '" + quoted + "'",
        "Invalid MIME type for attachment 0: not a MIME type: \"" + std::string(128, 'm') + "... (1048576 bytes)\"",
        "Retrieved attachment 0 from store: filename=" + quoted,
        "Attachment not found in store: " + std::string(128, 'i') + "... (1048576 bytes)"}) {
    SCOPED_TRACE(line.substr(0, 60));
    EXPECT_NE(log.find(line), std::string::npos);
  }
  std::istringstream lines(log);
  // Goes over every line in the file, not just those searched for above, so a new log statement
  // that writes a whole name or type would fail here.
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1024u) << line.substr(0, 200);
}

TEST_F(SupportTest, SendRefusesBeforeSendingAnything) {
  sign_in();
  const std::string id = store("a.txt", {'a'}, "text/plain");
  // Put straight into the store under the signed-in owner, with a type that has no slash. The type
  // is judged when the message is sent, so this file is found and then refused.
  const std::string bad_type = shell_->state<AttachmentStore>()->store_attachment({1}, "p", "png", sub()).value();
  struct Case {
    std::string_view name;
    NatterSendInput input;
    std::string want;
  };
  // The five references repeat one valid id, so it is the number of references that counts, not
  // the number of different files. The blank text holds Unicode spaces as well as ASCII ones.
  const Case cases[] = {
      {"blank", message(" \r\n\u3000\u205f "), "Message content or attachments required"},
      {"five", message("hi", std::vector<AttachmentReference>(5, {id, "a"})),
       "Maximum 4 attachments allowed per message"},
      {"unknown id", message("hi", {{"nope", "x.png"}}), "Attachment 'x.png' not found or expired"},
      {"bad type", message("hi", {{bad_type, "p.png"}}), "Invalid file type for 'p.png'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.input).error(), c.want);
  }
  EXPECT_TRUE(backend_->requests_to(fakes::kChatMessagesRoute).empty());
  // Both files are still stored: a message refused before sending costs the user no upload.
  EXPECT_EQ(shell_->state<AttachmentStore>()->size(), 2u);
  // Blank text is allowed once there is a file. The text field is then sent empty, while the unset
  // conversation id is left out of the form altogether, for which field() gives a null pointer.
  auto blank_with_file = send(message(" \n", {{id, "a.txt"}}));
  ASSERT_TRUE(blank_with_file.has_value()) << blank_with_file.error();
  EXPECT_EQ(backend_->messages().at(0).field("text")->content, "");
  EXPECT_EQ(backend_->messages().at(0).field("conversation_id"), nullptr);
}

TEST_F(SupportTest, SendStatusesDecideWhatHappensToTheFiles) {
  sign_in();
  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::string want;
    bool files_kept;
  };
  // For a 400 the error is the first that fits: a string "message", a string "error", the body
  // itself, or "Invalid request" for an empty body. Message 1 is not a string, so "e" is used, and
  // the stray byte ff becomes the replacement character ef bf bd. Files stay after a refusal that
  // allows another try; they go after a 409 and after a success status whose answer cannot be
  // read.
  const Case cases[] = {
      {"400 message", fakes::SupportBackend::json(400, R"({"message":"m","error":"e"})"), "m", true},
      {"400 error", fakes::SupportBackend::json(400, R"({"message":1,"error":"e"})"), "e", true},
      {"400 object", fakes::SupportBackend::json(400, "{}"), "{}", true},
      {"400 text", FakeResponse{.status = 400, .body = "bad \xff"}, "bad \xef\xbf\xbd", true},
      {"400 empty", FakeResponse{.status = 400}, "Invalid request", true},
      {"429", FakeResponse{.status = 429}, "rate_limited", true},
      {"401", FakeResponse{.status = 401}, "Failed to send message: 401 Unauthorized", true},
      {"500", FakeResponse{.status = 500}, "Failed to send message: 500 Internal Server Error", true},
      {"409", FakeResponse{.status = 409}, "duplicate_send", false},
      {"204", FakeResponse{.status = 204}, "Failed to parse response from chat service", false},
      {"string id", fakes::SupportBackend::json(200, R"({"message_id":"1","conversation_id":2})"),
       "Failed to parse response from chat service", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = store("x.png", kOnePixelGif, "image/png");
    backend_->script(fakes::kChatMessagesRoute, c.answer);
    const std::size_t tokens_before = token_requests();
    EXPECT_EQ(send(message("hi", {{id, "x.png"}})).error(), c.want);
    // Unlike the history fetch, a send is not repeated after a 401; a repeat could post the
    // message twice.
    EXPECT_EQ(token_requests() - tokens_before, 1u) << "one token, no resend";
    // Nothing is scripted for this second send, so the fake accepts it. Its outcome therefore
    // depends only on whether the first send left the file in the store.
    auto again = send(message("hi", {{id, "x.png"}}));
    if (c.files_kept) {
      EXPECT_TRUE(again.has_value()) << again.error();
    } else {
      EXPECT_EQ(again.error(), "Attachment 'x.png' not found or expired");
    }
  }
}

TEST_F(SupportTest, SendAnsweredWhileSigningOutStillResolves) {
  sign_in();
  const std::string id = store("a.txt", {'a'}, "text/plain");
  runtime::Runtime& rt = *services(*shell_).runtime;
  // The callback runs while the send is waiting for its answer and blocks until the cleanup is
  // done, so the session and the account's files are surely gone before the reply arrives. The
  // send must still return the server's result instead of failing on the ended session.
  backend_->on_message([&] { testing::await_on(rt, logout_cleanup(*auth_)); });
  auto got = send(message("hi", {{id, "a.txt"}}));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->message_id, 1);
  EXPECT_EQ(shell_->state<AttachmentStore>()->size(), 0u);
}

TEST_F(SupportTest, DebugLogForSupportIsStoredForTheSignedInAccount) {
  auto store_ref = shell_->state<AttachmentStore>();
  // Without an account there is no owner to store the log under, so the command fails and leaves
  // the store empty.
  EXPECT_EQ(run(generate_debug_log_for_support(*shell_, *auth_, {}, store_ref)).error(), "not authenticated");
  EXPECT_EQ(store_ref->size(), 0u);
  sign_in();
  auto got = run(generate_debug_log_for_support(*shell_, *auth_, {}, store_ref));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ((*got)["filename"], "debug.bin");
  EXPECT_EQ((*got)["mime_type"], "application/octet-stream");
  auto stored = store_ref->get_attachment((*got)["id"].get<std::string>(), sub());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->mime_type, "application/octet-stream");
  ASSERT_GE(stored->data.size(), 4u);
  // A zstd frame begins with the bytes 28 b5 2f fd; the first and the last of these are checked,
  // after the size check above has made sure that they exist.
  EXPECT_EQ(stored->data[0], 0x28) << "a zstd frame";
  EXPECT_EQ(stored->data[3], 0xFD);
}

TEST_F(SupportTest, UploadLimitsAndLogout) {
  sign_in();
  auto store_ref = shell_->state<AttachmentStore>();
  // Exactly the limit is accepted and one byte more is refused, so the comparison must not be off
  // by one.
  EXPECT_FALSE(store("f", std::vector<std::uint8_t>(kMaxUploadBytes), "text/plain").empty());
  EXPECT_EQ(
      run(store_attachment_data(*support_, "f", std::vector<std::uint8_t>(kMaxUploadBytes + 1), "text/plain")).error(),
      "File 'f' exceeds 8MB size limit");
  EXPECT_EQ(run(store_attachment_data(*support_, "f", png_of(8193, 1), "image/png")).error(),
            "Invalid or corrupted image 'f': Image dimensions 8193x1 exceed maximum allowed 8192x8192");
  EXPECT_EQ(run(store_attachment_data(*support_, "e", {}, "image/png")).error(),
            "Invalid or corrupted image 'e': Failed to read image dimensions: The image format could not be "
            "determined");
  EXPECT_NE(log_text().find("Failed to sanitize image 'f': Image dimensions 8193x1"), std::string::npos);
  // "image/jpg" is not among the types that are re-encoded, unlike "image/jpeg", so these GIF
  // bytes are kept although they do not match the declared type.
  const std::string kept = store("keep.jpg", kOnePixelGif, "image/jpg");
  EXPECT_EQ(store_ref->get_attachment(kept, sub())->data, kOnePixelGif) << "other types are kept byte for byte";
  const std::string transparent = store("t.jpg", png_of(2, 2, 0), "image/jpeg");
  // A JPEG file starts with ff, whereas the PNG that went in starts with 89, so the first byte
  // alone shows the conversion.
  EXPECT_EQ(store_ref->get_attachment(transparent, sub())->data.at(0), 0xFF) << "stored as JPEG";

  // Clears the earlier uploads so that the sums below are exact. The 50,000,000 bytes go straight
  // into the store because the command would refuse a single file of that size.
  store_ref->remove_user_attachments(sub());
  ASSERT_TRUE(store_ref->store_attachment(std::vector<std::uint8_t>(50'000'000), "big", "x/y", sub()));
  // The limit is 50 * 1,048,576 = 52,428,800 bytes. With 50,000,000 held, 2,428,800 more just fits
  // and 2,428,801 is one byte over.
  EXPECT_EQ(run(store_attachment_data(*support_, "g", std::vector<std::uint8_t>(2'428'801), "text/plain")).error(),
            "Total attachment size would exceed 50MB limit");
  EXPECT_FALSE(store("g", std::vector<std::uint8_t>(2'428'800), "text/plain").empty());

  store_ref->remove_user_attachments(sub());
  const std::string mine = store("m", {1}, "text/plain");
  const std::string other = store_ref->store_attachment({1}, "o", "text/plain", "someone-else").value();
  // Clearing an id that belongs to someone else reports success and removes nothing, so the answer
  // does not tell the caller whether the id exists.
  EXPECT_TRUE(run(clear_attachment_data(*support_, {other})).has_value());
  EXPECT_TRUE(store_ref->get_attachment(other, "someone-else").has_value()) << "another account's id stays";
  run(logout_cleanup(*auth_));
  EXPECT_FALSE(store_ref->get_attachment(mine, "").has_value());
  // Two files were stored since the last clearing, one for each owner. One is left after the
  // logout, and the next check shows that it is the other account's.
  EXPECT_EQ(store_ref->size(), 1u);
  EXPECT_TRUE(store_ref->get_attachment(other, "someone-else").has_value());
}

}  // namespace
}  // namespace vexa::app

namespace vexa::app {
namespace {

// A minimal WebSocket client over a blocking loopback socket (masked text frames out, unmasked
// frames in).
class TestSocket {
 public:
  // The answer's status line, e.g. "HTTP/1.1 101 Switching Protocols".
  std::string open(unsigned short port, std::string_view target) {
    // The key in the request is fixed, so the Sec-WebSocket-Accept value that belongs to it is a
    // constant as well and can be searched for in the answer. A failed connect or write throws and
    // ends the test.
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
        target);
    asio::write(socket_, asio::buffer(request));
    asio::error_code ec;
    // With an error code passed in, a server that closes early does not throw; what has arrived so
    // far is then taken as the head.
    asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n\r\n", ec);
    const auto head_end = buffer_.find("\r\n\r\n");
    const std::string head = buffer_.substr(0, head_end);
    // Drops only the head and its blank line. The first frame can arrive in the same read as the
    // 101, and its bytes have to stay in the buffer for next().
    buffer_.erase(0, head_end == std::string::npos ? buffer_.size() : head_end + 4);
    accept_ = head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos;
    return head.substr(0, head.find("\r\n"));
  }
  [[nodiscard]] bool accepted() const { return accept_; }

  // (opcode, payload) of the next frame.
  std::pair<int, std::string> next() {
    // Blocks until a whole frame is buffered, asking for more as each part tells how much is
    // needed: two bytes, then the longer length if there is one, then the payload. A closed
    // connection throws out of the read.
    fill(2);
    std::size_t length = static_cast<std::uint8_t>(buffer_[1]) & 0x7F;
    std::size_t header = 2;
    // A 7-bit length of 126 means that the real one is in the next two bytes, high byte first: 01
    // 2c is 1 * 256 + 44 = 300.
    if (length == 126) {
      fill(4);
      length = (std::size_t(std::uint8_t(buffer_[2])) << 8) | std::uint8_t(buffer_[3]);
      header = 4;
    }
    fill(header + length);
    // The low four bits of the first byte are the opcode, 1 for text and 8 for close; the bits
    // above them, such as the final-frame flag, are dropped.
    std::pair<int, std::string> out{std::uint8_t(buffer_[0]) & 0x0F, buffer_.substr(header, length)};
    buffer_.erase(0, header + length);
    return out;
  }
  // The text must be at most 125 bytes, because its size shares one byte with the mask bit: 40
  // bytes gives 0x80 | 40 = 0xa8. 0x81 marks a final text frame. A client has to mask its payload,
  // so each byte is XORed with the mask in turn; '{' (7b) under mask byte 1 is sent as 7a.
  void send_text(std::string_view text) {
    std::string frame{static_cast<char>(0x81), static_cast<char>(0x80 | text.size())};
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    asio::write(socket_, asio::buffer(frame));
  }

 private:
  // May read past `n`; the surplus stays in the buffer for the next frame. read_some throws when
  // the peer has closed, so the loop cannot spin on an ended connection.
  void fill(std::size_t n) {
    while (buffer_.size() < n) {
      char chunk[4096];
      const std::size_t got = socket_.read_some(asio::buffer(chunk));
      buffer_.append(chunk, got);
    }
  }
  // Has to be declared before the socket, which is built from it and must be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::string buffer_;
  bool accept_ = false;
};

unsigned short port_of(const std::string& base_url) {
  return static_cast<unsigned short>(std::stoi(base_url.substr(base_url.rfind(':') + 1)));
}

// Adds a backend without TLS, since TestSocket writes straight to a TCP socket. The token command
// still goes through the TLS fakes of the base fixture.
class SupportSocketTest : public SupportTest {
 protected:
  void SetUp() override {
    SupportTest::SetUp();
    if (HasFatalFailure()) return;
    plain_ = std::make_unique<fakes::SupportBackend>();
  }
  void TearDown() override {
    plain_.reset();
    SupportTest::TearDown();
  }
  // Posts to the plain backend's control routes, by which a test makes the server push a frame,
  // close a socket or refuse new ones.
  std::expected<http::Response, http::Error> control(std::string path, std::string body = {}) {
    return http::Client().send(
        http::Request{.method = http::Method::Post, .url = plain_->base_url() + path, .body = std::move(body)});
  }
  std::unique_ptr<fakes::SupportBackend> plain_;
};

TEST_F(SupportSocketTest, IssuedTokenOpensALiveFeedThatTheControlRouteDrives) {
  sign_in();
  // Has to be set before the socket opens, because the server sends the history as its first
  // frame.
  plain_->set_history(R"({"conversation_id":3,"messages":[]})");
  auto token = run(get_natter_token(*support_));
  ASSERT_TRUE(token.has_value()) << token.error();
  const std::string issued = (*token)["token"];
  // With heartbeats off, the next frame read is the one the test caused; they are switched on
  // below only for as long as it takes to see one.
  plain_->set_heartbeats(false, 5ms);
  TestSocket socket;
  EXPECT_EQ(socket.open(port_of(plain_->base_url()), "/ws/chat?token=" + issued), "HTTP/1.1 101 Switching Protocols");
  EXPECT_TRUE(socket.accepted());
  EXPECT_EQ(socket.next(), (std::pair<int, std::string>{1, R"({"type":"history","conversation_id":3,"messages":[]})"}));

  socket.send_text(R"({"type":"subscribe","conversation_id":3})");
  auto pushed = control("/control/push?token=" + issued, R"({"type":"typing","data":{"is_agent":true}})");
  ASSERT_TRUE(pushed.has_value());
  // The answer counts the sockets reached, so 1 shows that the push found the feed opened with
  // this token.
  EXPECT_EQ(pushed->body, R"({"sent":1})");
  EXPECT_EQ(socket.next().second, R"({"type":"typing","data":{"is_agent":true}})");
  plain_->set_heartbeats(true, 5ms);
  EXPECT_EQ(socket.next().second, R"({"type":"heartbeat"})");
  plain_->set_heartbeats(false, 5ms);
  // Records what clients sent, unmasked by the server; pushes and heartbeats go the other way and
  // are not in it, hence one frame.
  const auto frames = plain_->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].token, issued);
  EXPECT_EQ(frames[0].text, R"({"type":"subscribe","conversation_id":3})");

  ASSERT_TRUE(control("/control/close?token=" + issued + "&code=4001").has_value());
  // More heartbeats may have been sent before they were switched off, so text frames are skipped
  // until something else arrives. The close payload is the code with its high byte first: 4001 is
  // 0f a1.
  std::pair<int, std::string> closing = socket.next();
  while (closing.first == 1) closing = socket.next();
  EXPECT_EQ(closing, (std::pair<int, std::string>{8, std::string("\x0f\xa1", 2)}));

  // From here on the server refuses the handshake itself, so a new socket gets a 403 status line
  // instead of a 101, even with a token that worked before.
  ASSERT_TRUE(control("/control/refuse?on=1").has_value());
  TestSocket refused;
  EXPECT_EQ(refused.open(port_of(plain_->base_url()), "/ws/chat?token=" + issued), "HTTP/1.1 403 Forbidden");
}

TEST_F(SupportSocketTest, UnknownTokenIsClosedWithPolicyViolation) {
  TestSocket socket;
  // The handshake succeeds even for a token nobody issued; the refusal comes afterwards as a close
  // frame, which lets a client read the reason code.
  EXPECT_EQ(socket.open(port_of(plain_->base_url()), "/ws/chat?token=forged"), "HTTP/1.1 101 Switching Protocols");
  const auto frame = socket.next();
  EXPECT_EQ(frame.first, 8);
  // 03 f0 is 3 * 256 + 240 = 1008, the policy violation code. Only these two bytes are compared,
  // as a close frame may carry a reason text after them.
  EXPECT_EQ(frame.second.substr(0, 2), std::string("\x03\xf0", 2));
  EXPECT_EQ(plain_->open_sockets(), 0u);
}

}  // namespace
}  // namespace vexa::app
