#include "common/background_control/service_names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vexa::background_control {
namespace {

struct MatchCase {
  std::string_view pattern;
  std::string_view name;
  bool matches;
};
constexpr MatchCase kMatches[] = {
    {"CDPUserSvc_*", "CDPUserSvc_4f2a", true},
    {"CDPUserSvc_*", "cdpusersvc_4F2A", true},
    {"CDPUserSvc_*", "CDPUserSvc_", false},  // nothing after the prefix
    {"CDPUserSvc_*", "CDPUserSvc", false},
    {"CDPUserSvc_*", "CDPUserSvc_*", true},  // a name is never a pattern; "*" is just a character here
    {"WSearch", "wsearch", true},
    {"WSearch", "WSearch2", false},
    {"_*", "_x", true},
    {"*", "*", true},  // too short to be a template: plain equality
    {"*", "x", false},
    {"Ünïcode", "üNÏCODE", true},
    {"straße", "STRASSE", false},  // lower-casing, never case folding
};

TEST(ServiceNames, NamesMeetPatternsByTemplateOrCaseFreeEquality) {
  for (const auto& c : kMatches) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.name));
    EXPECT_EQ(service_name_matches_pattern(c.pattern, c.name), c.matches);
  }
}

TEST(ServiceNames, EqualityFoldsAsciiOnlyForAsciiTexts) {
  EXPECT_TRUE(eq_ignore_case("Spooler", "SPOOLER"));
  EXPECT_FALSE(eq_ignore_case("Spooler", "Spooler "));
  // Capital I with dot above lower-cases to two code points: "i" and a combining dot.
  EXPECT_TRUE(eq_ignore_case("\xC4\xB0x", "i\xCC\x87x"));
  EXPECT_FALSE(eq_ignore_case("\xC4\xB0x", "ix"));
}

struct NameCase {
  std::string_view name;
  bool per_user_instance;
  bool is_protected;
};
constexpr NameCase kNames[] = {
    {"CDPUserSvc_4f2a", true, false},
    {"onesyncsvc_77", true, false},
    {"BcastDVRUserService_1a", true, true},
    {"CaptureService_9", true, true},
    {"CDPUserSvc_*", false, false},          // the template's own text
    {"BcastDVRUserService_*", false, true},  // the protected template itself
    {"BcastDVRUserService", false, true},    // the template's name without "_*"
    {"bcastdvruserservice", false, true},
    {"CDPUserSvc", false, false},  // the name rule holds for protected templates only
    {"CDPUserSvc_", false, false},
    {"vexaservice", false, true},  // the service's own name in other letter case
    {"Winmgmt", false, true},
    {"ZorurododiSplitTunnel", false, true},
    {"WSearch", false, false},
    {"Spooler", false, false},
};

TEST(ServiceNames, PerUserInstancesAndProtectedNames) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_per_user_service_instance(c.name), c.per_user_instance);
    EXPECT_EQ(is_protected_service(c.name), c.is_protected);
  }
}

}  // namespace
}  // namespace vexa::background_control
