/*
 * Pins the exact wording of the background-control summary and of the debug forms, so a change to
 * spacing, plurals, field names or quoting in either fails here.
 */
#include "overlay/value_texts.h"

#include <gtest/gtest.h>

namespace vexa::overlay_program {
namespace {

using overlay::BackgroundControlSummary;
using overlay::OverlayValue;
namespace value = overlay::value;

TEST(ValueTexts, BackgroundControlIsSingularOnlyForOne) {
  struct Case {
    std::uint64_t isolated, paused;
    std::string_view want;
  };
  // The two counts vary separately, which shows that each noun follows its own number, and that
  // zero takes the plural.
  const Case cases[] = {{0, 0, "0 isolated processes, 0 paused services"},
                        {1, 1, "1 isolated process, 1 paused service"},
                        {1, 0, "1 isolated process, 0 paused services"},
                        {3, 1, "3 isolated processes, 1 paused service"}};
  for (const auto& c : cases)
    EXPECT_EQ(format_background_control(BackgroundControlSummary{c.isolated, c.paused}), c.want);
}

TEST(ValueTexts, DebugFormsNameVariantsAndEscapeTexts) {
  EXPECT_EQ(debug_form(overlay::OverlayDataSource::Fps), "Fps");
  EXPECT_EQ(debug_form(OverlayValue(value::LiveBoost{overlay::LiveBoostStatus::Active})), "LiveBoostStatus(Active)");
  // The quote inside the text comes out with a backslash before it, while the outer quotes stay
  // bare: a"b prints as "a\"b".
  EXPECT_EQ(debug_form(std::optional<OverlayValue>(value::String{"a\"b"})), "Some(String(\"a\\\"b\"))");
  EXPECT_EQ(debug_form(std::optional<OverlayValue>()), "None");
  // The name appears twice because the alternative's own name wraps a payload record that prints
  // its name as well.
  EXPECT_EQ(debug_form(OverlayValue(value::BackgroundControl{{3, 1}})),
            "BackgroundControlSummary(BackgroundControlSummary { isolated_processes: 3, paused_services: 1 })");
  EXPECT_EQ(debug_form(overlay::OverlayItem{7, "say \"hi\"", overlay::OverlayDataSource::CpuLoad, 2}),
            "OverlayItem { id: 7, label: \"say \\\"hi\\\"\", data_source: CpuLoad, index: 2 }");
}

}  // namespace
}  // namespace vexa::overlay_program
