#include "common/recording/recording_id.h"

#include <gtest/gtest.h>

namespace vexa::recording {
namespace {

TEST(RecordingId, EveryUuidFormGivesTheCanonicalTextAndAnythingElseItsReason) {
  constexpr std::string_view kCanonical = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  struct Case {
    std::string_view id;
    std::string_view want;  // the canonical id or the refusal
  };
  const Case cases[] = {
      {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", kCanonical},
      {"6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B", kCanonical},
      {"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}", kCanonical},
      {"URN:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", kCanonical},
      {" \t6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b\xE2\x80\x83", kCanonical},  // EM SPACE trimmed too
      {"  ", "recording id is empty"},
      {std::string_view("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b-6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"),
       "recording id too long"},
      {"..\\6f1c2a3b", "recording id contains invalid characters"},
      {"a/b", "recording id contains invalid characters"},
      {std::string_view("a\0b", 3), "recording id contains invalid characters"},
      {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4g", "recording id is not a valid uuid"},
      {"6f1c2a3b4d5e-4f60-8a7b-9c0d1e2f3a4b0", "recording id is not a valid uuid"},
      {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b.tmp", "recording id is not a valid uuid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = validate_recording_id(c.id);
    EXPECT_EQ(got.has_value() ? *got : got.error(), c.want);
  }
}

}  // namespace
}  // namespace vexa::recording
