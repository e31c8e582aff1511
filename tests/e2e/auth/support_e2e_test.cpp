// The support chat and the diagnostics archive end to end: the real VEXA.exe signed in against the
// fake identity provider, its support token from the fake account API, its chat requests answered
// by the fake support backend (all on loopback, HTTPS trusted through SSL_CERT_FILE), driven as
// the window `main`.

#include <future>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zstd.h>
#include <asio.hpp>

#include "libs/codec/decoder.h"
#include "libs/json/reader.h"
#include "libs/platform/host/host_images.h"
#include "tests/e2e/auth/account_desktop.h"
#include "tests/fakes/account_api.h"
#include "tests/fakes/support_backend.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::FakeResponse;

// An 8 MiB upload is some 33 MB of JSON through the bridge: slow in a sanitizer build.
constexpr std::chrono::milliseconds kLargeUploadAnswer{240'000};

// The tests hand these bytes over under several names and MIME types, so that what is declared and
// what is stored can disagree.
const std::vector<std::uint8_t> kOnePixelGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                                0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                                0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// Each byte becomes one JSON number, so {1, 255} gives [1,255]. The value starts as an array,
// which makes empty input [] and not null.
json::Value bytes_json(const std::vector<std::uint8_t>& bytes) {
  json::Value out = json::Value::array();
  for (auto b : bytes) out.push_back(b);
  return out;
}

// The archive read back: (name or "#kind", contents) in order.
std::vector<std::pair<std::string, std::string>> read_archive(const std::string& frame) {
  // The output buffer is sized from the frame header. Both sentinels are enormous unsigned values,
  // so they have to be ruled out before the allocation. An empty frame counts as an error and
  // reads as no entries.
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return {};
  std::vector<std::uint8_t> payload(size);
  // ZSTD_decompress reports failure through its size result as well, so comparing it with the
  // declared size catches an error and a short result alike.
  if (ZSTD_decompress(payload.data(), payload.size(), frame.data(), frame.size()) != size) return {};
  codec::Decoder d(payload, codec::ChargeSchedule::desktop());
  std::vector<std::pair<std::string, std::string>> out;
  // The entry count comes first in the payload. If it cannot be read, the loop does not run and
  // the result is empty.
  const auto count = d.length();
  for (std::uint64_t i = 0; count && i < *count; ++i) {
    // The decoder only moves forward, so the reads must keep this order: variant, contents, then
    // the name or kind that follows the contents.
    const auto index = d.variant_index();
    const auto bytes = d.bytes();
    // A broken entry ends the reading but keeps the entries before it, so callers check the number
    // of entries before they index into the list.
    if (!index || !bytes) break;
    const std::string contents(bytes->begin(), bytes->end());
    // Variant 0 carries a text name; any other carries a number, so kind 1 is listed as "#1". An
    // unreadable key becomes "?" or "#99": the entry keeps its place and the comparison in the
    // test shows the failure.
    if (*index == 0)
      out.emplace_back(d.str().value_or("?"), contents);
    else
      out.emplace_back("#" + std::to_string(d.u64().value_or(99)), contents);
  }
  return out;
}

// Adds a fake account API and a fake support backend to the desktop fixture. A test starts the
// program, opens `main` through window(), signs in if it needs a session, then invokes commands
// and compares both the answers and what the fakes recorded.
class SupportE2e : public AccountDesktop {
 protected:
  SupportE2e() : AccountDesktop("vexa-support-e2e") {}

  void SetUp() override {
    // A fatal failure in the base only returns from the base's own SetUp. The macro ends this one
    // too, before the fakes are built on an incomplete root.
    ASSERT_NO_FATAL_FAILURE(AccountDesktop::SetUp());
    api_ = std::make_unique<fakes::AccountApi>(tls_, fakes::AccountApi::key_from_root(root_.root()));
    backend_ = std::make_unique<fakes::SupportBackend>(tls_);
  }

  std::vector<std::string> env() const override {
    // Extends the base's list with the addresses of both fakes, so it can be called only after
    // SetUp has built them.
    auto all = AccountDesktop::env();
    all.push_back("VEXA_ACCOUNT_API_URL=" + api_->base_url());
    all.push_back("VEXA_SUPPORT_URL=" + backend_->base_url());
    return all;
  }

  // Subscribes to auth_state_change before the caller can sign in or out, so that next() can later
  // pick up the event. Returns null if there is no such window, which is why each test asserts the
  // result first.
  std::unique_ptr<shell::BridgeClient> window(const std::string& label) {
    auto w = root_.window(label);
    if (w) {
      EXPECT_TRUE(w->listen("auth_state_change").has_value());
    }
    return w;
  }
  // Counts since the fake was built, not since the last call; a test that wants the requests of
  // one step takes the difference.
  std::size_t token_requests() const { return api_->requests_to(api_->paths().support_token_path).size(); }
  // Other grants are posted to the same /oauth/token target, so the form body has to be read to
  // count the refreshes alone.
  std::size_t refresh_grants() const {
    std::size_t n = 0;
    for (const auto& r : provider_->requests())
      if (r.target == "/oauth/token" && fakes::form_fields(r.body)["grant_type"] == "refresh_token") ++n;
    return n;
  }
  // Uploads the bytes and returns the id to use in ref(). A refusal is recorded as a non-fatal
  // failure and gives an empty id, so the test goes on.
  std::string store(shell::BridgeClient& main, const std::string& name, const std::vector<std::uint8_t>& data,
                    const std::string& mime) {
    auto got = main.invoke("store_attachment_data",
                           json::Value{{"filename", name}, {"data", bytes_json(data)}, {"mimeType", mime}},
                           kLargeUploadAnswer);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().dump());
    return got ? (*got)["id"].get<std::string>() : std::string();
  }
  // Leaves conversationId out; a test that continues a conversation adds it to the result. The
  // echoId is the same for every message built here.
  static json::Value send_args(std::string text, json::Value attachments = json::Value::array()) {
    return json::Value{
        {"text", std::move(text)}, {"locale", "en-GB"}, {"echoId", "e-1"}, {"attachments", std::move(attachments)}};
  }
  // The id selects the stored upload, while the filename is the one the message carries: a file
  // stored as pic.gif and referenced as x.png arrives as x.png.
  static json::Value ref(const std::string& id, const std::string& name) {
    return json::Value{{"id", id}, {"filename", name}};
  }

  // Both are null until SetUp, since they are built from the base fixture's TLS material and root.
  std::unique_ptr<fakes::AccountApi> api_;
  std::unique_ptr<fakes::SupportBackend> backend_;
};

TEST_F(SupportE2e, TokenAndHistoryAnswersMapToTheirCodes) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->invoke("get_natter_token", json::Value::object()).error(),
            json::Value("ERROR_AUTH_NOT_AUTHENTICATED"));
  sign_in(*main);

  auto token = main->invoke("get_natter_token", json::Value::object());
  ASSERT_TRUE(token.has_value()) << token.error().dump();
  std::vector<std::string> keys;
  for (auto it = token->begin(); it != token->end(); ++it) keys.push_back(it.key());
  // The names are compared as a list, so a missing key, an additional key or another order fails.
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "wsUrl", "httpUrl"}));
  EXPECT_EQ((*token)["httpUrl"], backend_->base_url());
  // The page's socket goes to the same TLS server: wss://, never a plain ws://.
  ASSERT_TRUE(backend_->base_url().starts_with("https://"));
  EXPECT_EQ((*token)["wsUrl"], "wss://" + backend_->base_url().substr(8));

  // Only the 403 becomes a code of its own. Other statuses are reported with number and reason
  // phrase, and 599, which has no standard phrase, shows the placeholder text.
  const struct {
    std::string_view name;
    FakeResponse answer;
    std::string want;
  } token_cases[] = {
      {"403", FakeResponse{.status = 403}, "ERROR_AUTH"},
      {"500", FakeResponse{.status = 500}, "Failed to obtain support token: 500 Internal Server Error"},
      {"599", FakeResponse{.status = 599}, "Failed to obtain support token: 599 <unknown status code>"},
  };
  for (const auto& c : token_cases) {
    SCOPED_TRACE(c.name);
    api_->script(api_->paths().support_token_path, c.answer);
    EXPECT_EQ(main->invoke("get_natter_token", json::Value::object()).error(), json::Value(c.want));
  }

  // `answers` are scripted in order, each for one request, and after them the fake gives its
  // normal answer. `tokens` is the number of support tokens the fetch asks for: a 401 fetches a
  // second token and tries once more, so 2, while 403, 404 and an unreadable body are final after
  // 1.
  const struct {
    std::string_view name;
    std::vector<FakeResponse> answers;
    std::string want;
    std::size_t tokens;
  } history_cases[] = {
      {"401 then 200", {FakeResponse{.status = 401}}, "", 2},
      {"401 twice", {FakeResponse{.status = 401}, FakeResponse{.status = 401}}, "support_session_expired", 2},
      {"403", {FakeResponse{.status = 403}}, "support_session_expired", 1},
      {"404", {FakeResponse{.status = 404}}, "Failed to fetch chat history: 404 Not Found", 1},
      {"no messages", {fakes::SupportBackend::json(200, "{}")}, "Failed to parse response from chat service", 1},
  };
  for (const auto& c : history_cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases have already raised the count, so each case measures from its own start.
    const auto before = token_requests();
    for (const auto& a : c.answers) backend_->script(fakes::kChatHistoryRoute, a);
    auto got = main->invoke("fetch_natter_history", json::Value::object());
    // An empty `want` stands for success: the retry reached the fake's normal answer, whose
    // history is empty.
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().dump();
      EXPECT_EQ((*got)["messages"], json::Value::array());
    } else {
      EXPECT_EQ(got.error(), json::Value(c.want));
    }
    EXPECT_EQ(token_requests() - before, c.tokens);
  }

  // Taken before the 401 is scripted, so that the refresh it causes is the only one counted below.
  const auto grants = refresh_grants();
  api_->script(api_->paths().support_token_path, fakes::AccountApi::json(401, R"({"error":"ExpiredSignature"})"));
  EXPECT_EQ(main->invoke("get_natter_token", json::Value::object()).error(), json::Value("ERROR_AUTH_REFRESH_PENDING"));
  // The command answers with the pending code without waiting for the refresh, so the provider's
  // record has to be polled. After 20 seconds the loop gives up and the comparison below fails
  // instead of the test hanging.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (refresh_grants() == grants && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(refresh_grants(), grants + 1);
  // The support token handed out earlier must not have reached the program's log.
  EXPECT_EQ(root_.log().find((*token)["token"].get<std::string>()), std::string::npos);
}

TEST_F(SupportE2e, MessagesCarrySanitisedFilesAndTheStatusesDecideTheirFate) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  sign_in(*main);

  const std::string gif = store(*main, "pic.gif", kOnePixelGif, "image/png");
  // The blanks before and the newline after the text check the trimming: the backend must receive
  // just "hello".
  auto args = send_args("  hello\n", json::Value::array({ref(gif, "x.png")}));
  // A negative id shows that the value is carried with its sign, both in the form field and in the
  // answer.
  args["conversationId"] = -7;
  auto sent = main->invoke("send_natter_message", args);
  ASSERT_TRUE(sent.has_value()) << sent.error().dump();
  EXPECT_EQ(sent->dump(), R"({"message_id":1,"conversation_id":-7})");
  const auto messages = backend_->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].field("text")->content, "hello");
  EXPECT_EQ(messages[0].field("locale")->content, "en-GB");
  EXPECT_EQ(messages[0].field("echo_id")->content, "e-1");
  EXPECT_EQ(messages[0].field("conversation_id")->content, "-7");
  ASSERT_EQ(messages[0].files().size(), 1u);
  EXPECT_EQ(messages[0].files()[0]->filename, "x.png");
  // The stored bytes began with 0x47, so a PNG signature here shows that the picture was encoded
  // anew and not passed through.
  EXPECT_EQ(messages[0].files()[0]->content.substr(0, 4), "\x89PNG");

  const std::string id = store(*main, "x.png", kOnePixelGif, "image/png");
  json::Value five = json::Value::array();
  // All five references name one stored file, so the limit of 4 counts references and not distinct
  // files.
  for (int i = 0; i < 5; ++i) five.push_back(ref(id, "x.png"));
  EXPECT_EQ(main->invoke("send_natter_message", send_args("hi", five)).error(),
            json::Value("Maximum 4 attachments allowed per message"));
  // Still the one message from above: the refusal came before anything was sent.
  EXPECT_EQ(backend_->messages().size(), 1u);

  // The order matters because every case sends the same stored file. After 429 and 400 the file is
  // kept, or the next send would not reach its scripted answer; 409 uses it up, so it has to come
  // last. The 400 case also shows that "message" is preferred to "error".
  for (const auto& [answer, want] : std::vector<std::pair<FakeResponse, std::string>>{
           {FakeResponse{.status = 429}, "rate_limited"},
           {fakes::SupportBackend::json(400, R"({"message":"m","error":"e"})"), "m"},
           {FakeResponse{.status = 409}, "duplicate_send"}}) {
    backend_->script(fakes::kChatMessagesRoute, answer);
    EXPECT_EQ(main->invoke("send_natter_message", send_args("hi", json::Value::array({ref(id, "x.png")}))).error(),
              json::Value(want));
  }
  // Nothing is scripted here: the error comes from the file that the 409 above removed.
  EXPECT_EQ(main->invoke("send_natter_message", send_args("hi", json::Value::array({ref(id, "x.png")}))).error(),
            json::Value("Attachment 'x.png' not found or expired"));
}

// Covers three refusals: too many bytes, an image that cannot be read, and an image that is too
// wide. 8 MiB is 8 * 1024 * 1024 = 8,388,608 bytes, so the first upload is one byte over.
TEST_F(SupportE2e, UploadsAreBoundedAtEightMebibytes) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  sign_in(*main);
  // The bridge carries the byte past the limit to the command (the limit itself: the unit tests).
  auto over = main->invoke(
      "store_attachment_data",
      json::Value{
          {"filename", "f"}, {"data", bytes_json(std::vector<std::uint8_t>(8'388'609))}, {"mimeType", "text/plain"}},
      kLargeUploadAnswer);
  EXPECT_EQ(over.error(), json::Value("File 'f' exceeds 8MB size limit"));
  // No bytes at all pass the size limit, so the refusal comes from the image check that the
  // declared MIME type brings in.
  auto wide = main->invoke("store_attachment_data",
                           json::Value{{"filename", "f"}, {"data", json::Value::array()}, {"mimeType", "image/png"}});
  EXPECT_EQ(wide.error(),
            json::Value("Invalid or corrupted image 'f': Failed to read image dimensions: The image format could not "
                        "be determined"));
  // One pixel over the 8192 limit in width and a single row high: 8193 * 4 = 32,772 raw bytes, far
  // below the upload limit, so only the dimension check can refuse it. The codec makes it a
  // well-formed PNG whose dimensions can be read.
  auto strip = platform::host::make_image_codec()->encode_png(
      platform::RgbaImage{8193, 1, std::vector<std::uint8_t>(8193u * 4u, 0xff)});
  ASSERT_TRUE(strip.has_value());
  EXPECT_EQ(main->invoke("store_attachment_data",
                         json::Value{{"filename", "f"}, {"data", bytes_json(*strip)}, {"mimeType", "image/png"}})
                .error(),
            json::Value("Invalid or corrupted image 'f': Image dimensions 8193x1 exceed maximum allowed 8192x8192"));
}

// A message the backend accepts while the account signs out still resolves with its answer.
TEST_F(SupportE2e, AMessageAcceptedDuringASignOutResolvesWithItsAnswer) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  sign_in(*main);
  auto held = fakes::SupportBackend::json(200, R"({"message_id":41,"conversation_id":9})");
  // Holds the answer back long enough for the logout to fall between the backend's receipt of the
  // message and its reply.
  held.delay = 3s;
  backend_->script(fakes::kChatMessagesRoute, held);
  // invoke() blocks until its answer, so the send needs its own thread. `sending` is declared
  // after `main` and destroyed before it, and its destructor waits for the thread, so the captured
  // reference stays valid even if an assertion ends the test early.
  auto sending =
      std::async(std::launch::async, [&main] { return main->invoke("send_natter_message", send_args("bye")); });
  // The logout may start only once the backend has the message; earlier, the send could find the
  // account already signed out.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (backend_->messages().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(backend_->messages().size(), 1u) << root_.log();
  // The page's calls may overlap: the logout is answered while the send waits for its answer.
  auto logout = main->invoke("logout", json::Value{{"doBrowser", false}});
  ASSERT_TRUE(logout.has_value()) << logout.error().dump() << root_.log();
  auto sent = sending.get();
  ASSERT_TRUE(sent.has_value()) << sent.error().dump();
  // The ids 41 and 9 come from the scripted answer, so the reply is the backend's own and not one
  // made up at the sign-out.
  EXPECT_EQ(sent->dump(), R"({"message_id":41,"conversation_id":9})");
  EXPECT_EQ(main->invoke("get_natter_token", json::Value::object()).error(),
            json::Value("ERROR_AUTH_NOT_AUTHENTICATED"));
}

TEST_F(SupportE2e, SigningOutRemovesTheAccountsFiles) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  sign_in(*main);
  const std::string id = store(*main, "x.png", kOnePixelGif, "image/gif");
  ASSERT_TRUE(main->invoke("logout", json::Value{{"doBrowser", false}}).has_value());
  // Takes the event of the sign-out, so that it is not still queued when the second sign-in
  // begins.
  ASSERT_TRUE(next(*main, "auth_state_change").has_value()) << root_.log();
  sign_in(*main);
  // The id was valid before the logout. A new session must get the same error as for an expired
  // file, and the backend must see no message.
  EXPECT_EQ(main->invoke("send_natter_message", send_args("hi", json::Value::array({ref(id, "x.png")}))).error(),
            json::Value("Attachment 'x.png' not found or expired"));
  EXPECT_TRUE(backend_->messages().empty());
}

TEST_F(SupportE2e, DiagnosticsArchiveGoesToTheChosenPathAndTheDesktop) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  // Three levels above the maker folder lies the user's profile; its last component is the user
  // name needed for the Windows path below.
  const auto profile = root_.maker_folder().parent_path().parent_path().parent_path();
  const auto desktop = profile / "Desktop";
  std::filesystem::create_directories(desktop);
  {
    // The inner scope closes the stream, so the text is written out before the export reads the
    // log.
    std::ofstream log(root_.maker_folder() / "overlay.log");
    log << "private_key: [1, 2]\nopen vexa://auth/callback?code=abc\nC:\\Users\\other\\x\n";
  }
  const std::string user = profile.filename().string();
  // The Windows spelling of the `desktop` folder above: the program writes through this path and
  // the test reads the result through the host path.
  const std::string target = "C:\\Users\\" + user + "\\Desktop\\export.bin";
  auto exported = main->invoke("export_debug_info", json::Value{{"path", target}});
  ASSERT_TRUE(exported.has_value()) << exported.error().dump() << root_.log();
  const auto entries = read_archive(read_file(desktop / "export.bin"));
  // Entries up to index 8 are read below, so the test must stop here if the archive was unreadable
  // or short.
  ASSERT_GE(entries.size(), 9u) << "zstd frame with the entry list";
  EXPECT_EQ(entries[0].first, "app_log.txt");
  EXPECT_EQ(entries[4].first, "overlay_log.txt");
  // Only the sensitive part of each line is replaced: the key's array, the query of the callback
  // and the user name in the path. The text around them must survive.
  EXPECT_EQ(entries[4].second,
            "private_key: [REDACTED]\nopen vexa://auth/callback?[REDACTED]\nC:\\Users\\[REDACTED]\\x\n");
  EXPECT_EQ(entries[5].first, "#0");
  EXPECT_EQ(entries[6], (std::pair<std::string, std::string>{"system.json", "null"}));
  auto options = json::parse(entries[7].second);
  ASSERT_TRUE(options.has_value()) << entries[7].second;
  EXPECT_EQ(options->size(), 57u);
  EXPECT_EQ(entries[8].first, "processes.json");

  // No path is passed this time; the program picks a file name on the desktop itself, so the test
  // waits for the log line and then searches the folder.
  second_start({"--debug-file"});
  ASSERT_TRUE(root_.wait_for_log("debug file exported successfully")) << root_.log();
  std::size_t found = 0;
  for (const auto& f : std::filesystem::directory_iterator(desktop)) {
    const std::string name = f.path().filename().string();
    // The prefix has 11 characters and the suffix 4, which leaves exactly 15 for the part that
    // varies. The earlier export.bin does not match.
    if (name.starts_with("vexa_debug_") && name.ends_with(".bin") && name.size() == 30) ++found;
  }
  EXPECT_EQ(found, 1u);
}

// With the service running (and its sensor worker): the archive ends with the worker's hardware
// report, lists this program among the processes, and holds none of the session's secrets.
TEST_F(SupportE2e, DiagnosticsArchiveFromTheRunningServiceHoldsTheHardwareReportAndNoSecret) {
  auto program = start();
  auto main = window("main");
  ASSERT_TRUE(main);
  sign_in(*main);
  auto token = main->invoke("get_natter_token", json::Value::object());
  ASSERT_TRUE(token.has_value()) << token.error().dump();
  const std::string support_token = (*token)["token"].get<std::string>();

  const auto report = root_.root() / "drives" / "C" / "ProgramData" / "VEXA" / "hardware.xml";
  const auto until = std::chrono::steady_clock::now() + 60s;
  // Both conditions are needed: the connection can be up before the report is saved. The two
  // assertions after the loop tell which one was not met in time.
  while ((main->invoke("get_service_connection_status", json::Value::object()) != json::Value(true) ||
          !std::filesystem::exists(report)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(main->invoke("get_service_connection_status", json::Value::object()), json::Value(true)) << root_.log();
  ASSERT_TRUE(std::filesystem::exists(report)) << "the sensor worker saves its report once it has read the sensors";

  const auto desktop = root_.maker_folder().parent_path().parent_path().parent_path() / "Desktop";
  std::filesystem::create_directories(desktop);
  const std::string user = desktop.parent_path().filename().string();
  // The service's process list can miss the command's time on a loaded machine: the export then
  // carries "[]" and is asked again.
  std::vector<std::pair<std::string, std::string>> entries;
  bool lists_program = false;
  // Each attempt exports to the same path and replaces `entries`, so the checks after the loop see
  // the last archive. It stops as soon as the program's own pid and path are listed.
  for (int attempt = 0; attempt < 5 && !lists_program; ++attempt) {
    auto exported =
        main->invoke("export_debug_info", json::Value{{"path", "C:\\Users\\" + user + "\\Desktop\\with-service.bin"}});
    ASSERT_TRUE(exported.has_value()) << exported.error().dump() << root_.log();
    entries = read_archive(read_file(desktop / "with-service.bin"));
    // Exactly ten, one more than the nine the other archive test requires, because the hardware
    // report is appended at the end.
    ASSERT_EQ(entries.size(), 10u) << "the hardware report is the tenth entry";
    auto processes = json::parse(entries[8].second);
    ASSERT_TRUE(processes.has_value() && processes->is_array()) << entries[8].second.substr(0, 500);
    for (const auto& p : *processes)
      if (p["pid"] == program->pid() && p["executable_path"].is_string() &&
          p["executable_path"].get<std::string>().ends_with("\\VEXA.exe"))
        lists_program = true;
  }
  EXPECT_TRUE(lists_program) << "pid " << program->pid() << " in " << entries[8].second.substr(0, 2000);
  EXPECT_EQ(entries[8].first, "processes.json");
  EXPECT_EQ(entries[9].first, "#1");
  EXPECT_EQ(entries[9].second, read_file(report));

  std::vector<std::string> secrets = provider_->secrets();
  secrets.push_back(support_token);
  // With the support token added, at least three must come from the provider; a shorter list would
  // let the search below pass while checking too little.
  ASSERT_GE(secrets.size(), 4u);
  for (const auto& [name, contents] : entries)
    for (const auto& secret : secrets)
      EXPECT_EQ(contents.find(secret), std::string::npos) << name << " holds a secret of the session";
}

}  // namespace
}  // namespace vexa::e2e
