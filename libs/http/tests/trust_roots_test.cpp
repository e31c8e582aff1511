/*
 * Exercises the HTTP client against a FakeHttpServer: which roots TrustRoots::load gathers and
 * whether a TLS request then succeeds, how a limit on the response body is applied, and how
 * request headers are sent and described. The TLS tests use a TlsServer, whose self-signed
 * certificate makes a request succeed only when that certificate is among the roots given to the
 * client. Tests that check a status set the answer with respond before they send.
 */
#include "libs/http/trust_roots.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libs/http/http_client.h"
#include "libs/http/tests/fake_http_server.h"
#include "tests/support/temp_folder.h"

namespace vexa::http {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

// A server with a certificate made for this test, and the roots to reach it.
struct TlsServer {
  // Declaration order matters: the certificate is written into folder, and server starts from
  // files. Destruction runs in reverse, so the server is gone before its folder.
  TempFolder folder{"vexa-http-trust"};
  testing::TlsFiles files = testing::make_self_signed_certificate(folder.path());
  FakeHttpServer server{files};
};

TEST(TrustRoots, BuiltInListIsEmbeddedAndParses) {
  EXPECT_NE(builtin_root_pem().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
  auto roots = TrustRoots::load(TrustRoots::Sources{.builtin = true});
  // A floor rather than an exact count, so the embedded list may change size without breaking the
  // test.
  EXPECT_GT(roots->builtin_count(), 100u);
  EXPECT_EQ(roots->platform_count(), 0u);
}

TEST(TrustRoots, CertFileReplacesTheSystemStoreAndTheBuiltInListStays) {
  TlsServer tls;
  auto roots = TrustRoots::load(TrustRoots::Sources{.cert_file = tls.files.certificate_pem,
                                                    .system_bundle = "/etc/ssl/certs/ca-certificates.crt"});
  // The self-signed certificate is the only one in cert_file. Had system_bundle been read as well,
  // its roots would be added to this count.
  EXPECT_EQ(roots->platform_count(), 1u);
  EXPECT_GT(roots->builtin_count(), 100u);
  tls.server.respond(FakeResponse{.status = 204});
  auto got = Client(ClientOptions{.trust_roots = roots}).send(Request{.url = tls.server.base_url() + "/"});
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->status, 204);
}

TEST(TrustRoots, DeferredRootsAreGatheredOnceAtTheFirstRequest) {
  TlsServer tls;
  auto deferred = std::make_shared<const DeferredTrustRoots>(
      TrustRoots::Sources{.cert_file = tls.files.certificate_pem, .builtin = false});
  tls.server.respond(FakeResponse{.status = 204});
  auto got = Client(ClientOptions{.deferred_trust_roots = deferred}).send(Request{.url = tls.server.base_url() + "/"});
  ASSERT_TRUE(got.has_value()) << got.error().text;
  // Compares the addresses the two shared pointers hold, not the contents: a second load would
  // build another object and fail here.
  EXPECT_EQ(deferred->get(), deferred->get());
  EXPECT_EQ(deferred->get()->platform_count(), 1u);
}

TEST(TrustRoots, CertDirReadsEveryPemFileAndSkipsWhatDoesNotParse) {
  TlsServer tls;
  TempFolder dir("vexa-http-trust-dir");
  std::filesystem::copy_file(tls.files.certificate_pem, dir.path() / "private-root.pem");
  // The markers are right but the body does not decode, so this file adds nothing. Each file is
  // parsed on its own, so the count below is 1 whichever file the directory lists first.
  std::ofstream(dir.path() / "garbage.pem") << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  auto roots = TrustRoots::load(TrustRoots::Sources{.cert_dir = dir.path(), .builtin = false});
  EXPECT_EQ(roots->platform_count(), 1u);
  auto got = Client(ClientOptions{.trust_roots = roots}).send(Request{.url = tls.server.base_url() + "/"});
  ASSERT_TRUE(got.has_value()) << got.error().text;
}

TEST(TrustRoots, ServerOutsideTheRootsIsRefused) {
  TlsServer tls;
  auto roots = TrustRoots::load(TrustRoots::Sources{.builtin = true});
  auto got = Client(ClientOptions{.trust_roots = roots}).send(Request{.url = tls.server.base_url() + "/"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::Tls);
  // The handshake fails before any HTTP is sent, so the server must have recorded no request.
  EXPECT_TRUE(tls.server.requests().empty());
}

TEST(HttpBodyLimit, KeepsStatusAndHeadersAndDropsWhatPassesTheLimit) {
  FakeHttpServer server;
  // `only_unsuccessful` goes into the request's BodyLimit; `over` and `body_size` are the expected
  // outcome. A body over the limit is dropped whole, not cut, hence size 0 in those cases.
  struct Case {
    std::string_view name;
    FakeResponse answer;
    bool only_unsuccessful;
    bool over;
    std::size_t body_size;
  };
  // 65536 bytes equal the limit and still pass; 65537 is the smallest body that exceeds it.
  const std::string limit_body(65536, 'a');
  const std::string over_body(65537, 'a');
  // Announces 70,000 bytes but sends 10: read, the exchange would wait for the rest and fail.
  const FakeResponse announced_only{.status = 500, .headers = {{"Content-Length", "70000"}}, .body = "0123456789"};
  // The chunks hold 0x8000 = 32768 and 0x8001 = 32769 bytes, 65537 together. No length is
  // announced and neither chunk passes the limit alone, so only a running total over both can
  // notice it.
  const std::string chunked =
      "8000\r\n" + std::string(0x8000, 'c') + "\r\n8001\r\n" + std::string(0x8001, 'c') + "\r\n0\r\n\r\n";
  const Case cases[] = {
      {"exactly_the_limit", FakeResponse{.status = 400, .body = limit_body}, true, false, 65536},
      {"one_byte_over", FakeResponse{.status = 400, .body = over_body}, true, true, 0},
      {"announced_larger_is_not_read", announced_only, true, true, 0},
      {"chunked_crossing_the_limit",
       FakeResponse{.status = 403, .headers = {{"Transfer-Encoding", "chunked"}}, .body = chunked}, true, true, 0},
      {"success_is_not_limited_when_only_unsuccessful", FakeResponse{.status = 200, .body = over_body}, true, false,
       65537},
      {"success_limited_too", FakeResponse{.status = 200, .body = over_body}, false, true, 0},
      {"empty_body", FakeResponse{.status = 429}, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond(c.answer);
    Request request{.url = server.base_url() + "/oauth/token"};
    request.body_limit = Request::BodyLimit{65536, c.only_unsuccessful};
    auto got = Client{}.send(request);
    // Passing the limit is not an error: the exchange still yields a response with its status, and
    // body_over_limit carries the news.
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->status, c.answer.status);
    EXPECT_EQ(got->body_over_limit, c.over);
    EXPECT_EQ(got->body.size(), c.body_size);
  }
}

TEST(HttpClientOptions, Http1OnlyWithoutUserAgentAndSensitiveValuesNeverDescribed) {
  FakeHttpServer server;
  server.respond(FakeResponse{.status = 200, .body = "{}"});
  Client client(ClientOptions{.http1_only = true, .overall_timeout = std::chrono::milliseconds(30'000)});
  Request request{.url = server.base_url() + "/x"};
  request.headers = {{"Authorization", "Bearer secret-token"}, {"Accept", "*/*"}};
  ASSERT_TRUE(client.send(request).has_value());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The request names no User-Agent, so finding one here would mean the client added its own.
  EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
  const std::string described = describe_headers(request.headers);
  EXPECT_EQ(described.find("secret-token"), std::string::npos);
  // The exact text also fixes the order of the headers and the absence of a newline after the last
  // one.
  EXPECT_EQ(described, "Authorization: <redacted>\nAccept: */*");
  // The lower-case name shows that the match does not depend on the usual spelling `Cookie`.
  EXPECT_TRUE(is_sensitive_header("cookie"));
  EXPECT_FALSE(is_sensitive_header("Content-Type"));
}

}  // namespace
}  // namespace vexa::http
