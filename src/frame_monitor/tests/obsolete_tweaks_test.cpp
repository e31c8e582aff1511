/*
 * Checks two functions that clean optimizer expectations: optimizer_tweak_is_current, which judges
 * one item and strips retired registry values from it in place, and
 * filter_obsolete_optimizer_tweaks, which returns what is left of a whole list. The builders below
 * make expectations that compare by value, so a test can state the exact remainder it wants.
 */
#include "src/frame_monitor/obsolete_tweaks.h"

#include <gtest/gtest.h>

namespace vexa::app::frame_monitor {
namespace {

using ipc::OptimizerTweak;
using ipc::VerificationCheck;
using ipc::VerificationExpectation;

VerificationCheck registry(std::string value_name) {
  ipc::check::Registry check;
  check.location.path = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
  check.location.value_name = std::move(value_name);
  return check;
}
VerificationCheck service_check(std::string name) {
  ipc::check::Service check;
  check.name = std::move(name);
  return check;
}
// The code is cast to the enum without a range check, which lets a test walk plain numbers.
VerificationExpectation tweak(std::uint8_t code, std::vector<VerificationCheck> checks) {
  return ipc::expectation::Tweak{static_cast<OptimizerTweak>(code), std::move(checks)};
}
VerificationExpectation service(std::string name) { return ipc::expectation::Service{std::move(name)}; }

TEST(ObsoleteOptimizerTweaks, RetiredKindsGoAndOtherKindsStayWhileTheyHaveChecks) {
  for (std::uint8_t code = 0; code <= 22; ++code) {
    SCOPED_TRACE(static_cast<int>(code));
    auto item = tweak(code, {registry("Value")});
    const bool retired = code == 1 || code == 2 || code == 4 || code == 6 || code == 7 || code == 9 || code == 10 ||
                         code == 11 || code == 15;
    EXPECT_EQ(optimizer_tweak_is_current(item), !retired);
    // A tweak with no checks is not current, whatever its kind.
    auto empty = tweak(code, {});
    EXPECT_FALSE(optimizer_tweak_is_current(empty));
  }
}

TEST(ObsoleteOptimizerTweaks, CopilotLosesItsTwoRetiredValuesAndGoesWhenNothingIsLeft) {
  // Kind 8 is not itself retired; it goes here because stripping both values leaves it without
  // checks.
  auto only_retired = tweak(8, {registry("ShowCopilotButton"), registry("DisableSearchBoxSuggestions")});
  EXPECT_FALSE(optimizer_tweak_is_current(only_retired));

  auto mixed = tweak(8, {registry("ShowCopilotButton"), registry("TurnOffWindowsCopilot"),
                         registry("showcopilotbutton"), service_check("ShowCopilotButton")});
  // This call must come before the comparison, since it is what removes the first check from
  // `mixed`.
  ASSERT_TRUE(optimizer_tweak_is_current(mixed));
  // Exact names only, and only registry checks name a value.
  EXPECT_EQ(mixed, tweak(8, {registry("TurnOffWindowsCopilot"), registry("showcopilotbutton"),
                             service_check("ShowCopilotButton")}));
}

TEST(ObsoleteOptimizerTweaks, TheListKeepsTheOrderOfWhatPassesAndTheHomeGroupServicesGo) {
  // The exact service names and kind 1 go, kind 8 loses one of its two checks, and the lower-case
  // service name and the empty Task pass through.
  std::vector<VerificationExpectation> list = {
      service("HomeGroupListener"), tweak(3, {registry("A")}),
      service("homegrouplistener"), tweak(1, {registry("B")}),
      service("HomeGroupProvider"), tweak(8, {registry("ShowCopilotButton"), registry("C")}),
      ipc::expectation::Task{},
  };
  const std::vector<VerificationExpectation> want = {tweak(3, {registry("A")}), service("homegrouplistener"),
                                                     tweak(8, {registry("C")}), ipc::expectation::Task{}};
  EXPECT_EQ(filter_obsolete_optimizer_tweaks(list), want);
  // Filtering a list that was already filtered changes nothing.
  EXPECT_EQ(filter_obsolete_optimizer_tweaks(want), want);
  EXPECT_TRUE(filter_obsolete_optimizer_tweaks({}).empty());
}

}  // namespace
}  // namespace vexa::app::frame_monitor
