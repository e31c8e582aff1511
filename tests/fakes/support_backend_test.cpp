// The support backend fake's control routes that report received messages and script answers,
// spoken to over loopback HTTP as the front-end's browser checks do.

#include "tests/fakes/support_backend.h"

#include <gtest/gtest.h>

#include "libs/http/http_client.h"
#include "libs/json/reader.h"
#include "tests/fakes/account_api.h"

namespace vexa::fakes {
namespace {

using http::Client;
using http::Method;
using http::Request;

const std::string kBoundary = "b0undary";

// A message form: the text field and one file part holding a zstd frame's first bytes.
std::string form_body() {
  // A delimiter is "--" plus the boundary, and the last one ends in a further "--". The line break
  // before a delimiter belongs to it, so the text part counts 11 bytes. The file part needs its
  // explicit length of 10: built from the literal alone, the string would end at the zero byte
  // after four.
  return "--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhello there\r\n"
         "--" +
         kBoundary +
         "\r\nContent-Disposition: form-data; name=\"attachments[]\"; filename=\"debug.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         std::string("\x28\xB5\x2F\xFD\x00\x01\x02\x03\x04\x05", 10) + "\r\n--" + kBoundary + "--\r\n";
}

// A failed request is recorded with EXPECT, since ASSERT can't be used in a function that returns
// a value. The caller then goes on with a default response.
http::Response send(Request request) {
  auto response = Client{}.send(request);
  EXPECT_TRUE(response.has_value());
  return response ? *response : http::Response{};
}

// The boundary in the header must be the one `form_body` uses, and the token must carry the
// support prefix, or the route answers 401 instead of taking the form.
http::Response post_message(const SupportBackend& backend) {
  return send(Request{.method = Method::Post,
                      .url = backend.base_url() + std::string(kChatMessagesRoute),
                      .headers = {{"Authorization", "Bearer " + std::string(kSupportTokenPrefix) + "t1"},
                                  {"Content-Type", "multipart/form-data; boundary=" + kBoundary}},
                      .body = form_body()});
}

TEST(SupportBackendControl, MessagesReportsEveryPartWithoutTheBearer) {
  SupportBackend backend;
  EXPECT_EQ(send(Request{.url = backend.base_url() + "/control/messages"}).body, "[]");
  // Ends the test on failure, as the report below would have no message to show.
  ASSERT_EQ(post_message(backend).status, 200);

  const auto report = send(Request{.url = backend.base_url() + "/control/messages"});
  EXPECT_EQ(report.status, 200);
  // Compared as exact text, so member order and spacing count too. The file part has 10 bytes but
  // its head shows only the first eight; the text part gives its content instead, with null for
  // the file name and type.
  EXPECT_EQ(report.body,
            R"([{"fields":[)"
            R"({"name":"text","size":11,"filename":null,"content_type":null,"content":"hello there"},)"
            R"({"name":"attachments[]","size":10,"filename":"debug.bin","content_type":"application/octet-stream",)"
            R"("head":"28 B5 2F FD 00 01 02 03"}]}])");
  EXPECT_EQ(report.body.find(kSupportTokenPrefix), std::string::npos);
}

TEST(SupportBackendControl, AnswerScriptsTheRoutesNextAnswersInOrder) {
  SupportBackend backend;
  // The query picks the route and status; `body` becomes the body of the scripted answer. The 200
  // checked below is the control route's own status, not the scripted one.
  const auto answer = [&](std::string query, std::string body) {
    return send(Request{.method = Method::Post, .url = backend.base_url() + "/control/answer?" + query, .body = body});
  };
  EXPECT_EQ(answer("route=messages&status=429", "{}").status, 200);
  EXPECT_EQ(answer("route=messages&status=500", R"({"error":"boom"})").status, 200);

  // Each post takes one answer off the queue: 429, then 500, and the third finds it empty and gets
  // the default 200.
  const auto first = post_message(backend);
  EXPECT_EQ(first.status, 429);
  const auto second = post_message(backend);
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, R"({"error":"boom"})");
  EXPECT_EQ(post_message(backend).status, 200);
  // Refused answers are still recorded as received.
  EXPECT_EQ(backend.messages().size(), 3u);
}

TEST(SupportBackendControl, AnswerRefusesAnUnknownRouteOrABadNumber) {
  SupportBackend backend;
  // Each query breaks one rule: a route that can't be scripted, a status below 100, a status that
  // is no number, a negative delay, and no route at all.
  for (const std::string query : {"route=socket&status=500", "route=messages&status=99", "route=messages&status=abc",
                                  "route=history&status=500&delay_ms=-1", "status=500"}) {
    const auto got = send(Request{.method = Method::Post, .url = backend.base_url() + "/control/answer?" + query});
    EXPECT_EQ(got.status, 400) << query;
  }
  // A default answer here shows that no refused query left one queued for the messages route.
  EXPECT_EQ(post_message(backend).status, 200);
}

}  // namespace
}  // namespace vexa::fakes
