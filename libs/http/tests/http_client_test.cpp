#include "libs/http/http_client.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/http/tests/fake_http_server.h"
#include "tests/support/temp_folder.h"

namespace vexa::http {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;
using namespace std::chrono_literals;

TEST(HttpClient, GetSendsPathAgentAndHeadersAndReadsTheAnswer) {
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 200, .headers = {{"X-Answer", "42"}}, .body = "hello"});

  Request request;
  request.url = server.base_url() + "/windows/x86_64/1.2.3";
  request.user_agent = "VEXA-Test/1.0";
  request.headers = {{"x-branch", "beta"}};
  auto response = Client{}.send(request);

  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->header("x-answer"), "42");
  EXPECT_EQ(response->header("missing"), std::nullopt);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/windows/x86_64/1.2.3");
  EXPECT_EQ(seen[0].header("User-Agent"), "VEXA-Test/1.0");
  EXPECT_EQ(seen[0].header("x-branch"), "beta");
}

TEST(HttpClient, PostCarriesItsBody) {
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 201});
  Request request{.method = Method::Post, .url = server.base_url() + "/api", .body = R"({"a":1})"};
  request.headers = {{"Content-Type", "application/json"}};
  auto response = Client{}.send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 201);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST(HttpClient, BodyWithoutADeclaredTypeGoesOutWithoutContentType) {
  FakeHttpServer server;
  for (const Method method : {Method::Post, Method::Put, Method::Patch}) {
    SCOPED_TRACE(static_cast<int>(method));
    server.respond(FakeResponse{.status = 200});
    auto response = Client{}.send(Request{.method = method, .url = server.base_url() + "/api", .body = "\x01\x02"});
    ASSERT_TRUE(response.has_value()) << response.error().text;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.header("Content-Type"), std::nullopt) << request.method;
    EXPECT_EQ(request.body, "\x01\x02");
  }
}

TEST(HttpClient, StatusesOtherThanSuccessAreAnswersNotErrors) {
  FakeHttpServer server;
  for (const int status : {204, 404, 500}) {
    SCOPED_TRACE(status);
    server.respond(FakeResponse{.status = status});
    auto response = Client{}.send(Request{.url = server.base_url() + "/"});
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status, status);
  }
}

TEST(HttpClient, RefusesControlCharactersInHeadersBeforeSending) {
  FakeHttpServer server;
  struct Case {
    std::string_view name;
    Header header;
    std::string user_agent;
  };
  const Case cases[] = {
      {"cr_lf_in_value", {"x-branch", "beta\r\nx-evil: 1"}, ""},
      {"lf_in_value", {"x-branch", "beta\nx"}, ""},
      {"nul_in_value", {"x-branch", std::string("be\0ta", 5)}, ""},
      {"colon_in_name", {"x:y", "1"}, ""},
      {"empty_name", {"", "1"}, ""},
      {"crlf_in_user_agent", {"x-ok", "1"}, "agent\r\nx-evil: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request{.url = server.base_url() + "/", .headers = {c.header}, .user_agent = c.user_agent};
    auto response = Client{}.send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ErrorKind::InvalidRequest);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ReportsAClosedPortAsConnectFailure) {
  std::string url;
  {
    FakeHttpServer server;
    url = server.base_url() + "/";
  }
  auto response = Client{}.send(Request{.url = url});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::Connect);
  EXPECT_FALSE(response.error().text.empty());
}

TEST(HttpClient, EndsASlowAnswerAtTheTotalTimeout) {
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 200, .delay = 3s});
  Request request{.url = server.base_url() + "/"};
  request.total_timeout = 150ms;
  auto response = Client{}.send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::Timeout);
}

TEST(HttpClient, RefusesABodyOverTheLimit) {
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 200, .body = std::string(4096, 'x')});
  Request request{.url = server.base_url() + "/"};
  request.max_response_bytes = 1024;
  auto response = Client{}.send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::ResponseTooLarge);
}

TEST(HttpClient, DiscardingTheBodyEndsAtTheHeadersWhateverTheBodySize) {
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 200, .headers = {{"X-Answer", "42"}}, .body = std::string(1 << 20, 'x')});
  Request request{.url = server.base_url() + "/"};
  request.max_response_bytes = 1024;
  request.discard_body = true;
  auto response = Client{}.send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("X-Answer"), "42");
  EXPECT_EQ(response->body, "");

  // A body-less answer is no different.
  server.respond(FakeResponse{.status = 204});
  auto empty = Client{}.send(request);
  ASSERT_TRUE(empty.has_value()) << empty.error().text;
  EXPECT_EQ(empty->status, 204);
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAskedAndKeepsTheLastHeaders) {
  FakeHttpServer server;
  server.set_handler([](const testing::RecordedRequest& r) {
    if (r.target == "/old") return FakeResponse{.status = 302, .headers = {{"Location", "/new"}, {"X-Hop", "1"}}};
    return FakeResponse{.status = 200, .body = "moved"};
  });
  auto plain = Client{}.send(Request{.url = server.base_url() + "/old"});
  ASSERT_TRUE(plain.has_value()) << plain.error().text;
  EXPECT_EQ(plain->status, 302);

  auto followed = Client{}.send(Request{.url = server.base_url() + "/old", .follow_redirects = true});
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved");
  EXPECT_EQ(followed->header("X-Hop"), std::nullopt);
}

TEST(HttpClient, TrustsTheCertificateFileNamedBySslCertFile) {
  TempFolder folder;
  const auto tls = testing::make_self_signed_certificate(folder.path());
  FakeHttpServer server(tls);
  server.respond(FakeResponse{.status = 204});
  const Request request{.url = server.base_url() + "/secure"};

  ::unsetenv("SSL_CERT_FILE");
  auto untrusted = Client{}.send(request);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind, ErrorKind::Tls);

  ::setenv("SSL_CERT_FILE", tls.certificate_pem.c_str(), 1);
  auto trusted = Client{}.send(request);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(trusted.has_value()) << trusted.error().text;
  EXPECT_EQ(trusted->status, 204);
}

TEST(HttpPath, EscapesEverythingButUnreservedCharacters) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"1.2.3-beta_1~x", "1.2.3-beta_1~x"},
      {"../../admin", "..%2F..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"1.0?x=1#f", "1.0%3Fx%3D1%23f"},
      {"a b\r\n", "a%20b%0D%0A"},
      {"\xc3\xa9", "%C3%A9"},
      {"%41", "%2541"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_path_segment(c.in), c.want);
  }
}

}  // namespace
}  // namespace vexa::http
