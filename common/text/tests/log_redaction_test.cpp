#include "common/text/log_redaction.h"

#include <gtest/gtest.h>

namespace vexa::text {
namespace {

TEST(RedactLogText, KeysAndLinkParametersAreRedacted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"private_key: [1, 2, 3]", "private_key: [REDACTED]"},
      {"peer public_key:[9] up", "peer public_key:[REDACTED] up"},
      {"\"preshared_key\" : Some( [7, 8]) done", "\"preshared_key\" : Some( [REDACTED]) done"},
      {"PRIVATE_KEY: [1, 2", "PRIVATE_KEY: [REDACTED]"},
      {"a private_key: [1] b public_key: [2]", "a private_key: [REDACTED] b public_key: [REDACTED]"},
      // Not a key: part of a longer word, no colon, or a value that is not bracketed.
      {"my_private_key: [1]", "my_private_key: [1]"},
      {"private_key [1]", "private_key [1]"},
      {"private_key: \"abc\"", "private_key: \"abc\""},
      {"open vexa://join?code=1#top now", "open vexa://join?[REDACTED]#[REDACTED] now"},
      {"(vexa:x#frag)", "(vexa:x#[REDACTED])"},
      {"vexa:plain link", "vexa:plain link"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(redact_log_text(in), want) << in;
}

}  // namespace
}  // namespace vexa::text
