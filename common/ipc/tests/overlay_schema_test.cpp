/*
 * Pins the text that describes the overlay's message layout and the handshake envelopes built
 * around it. The first test checks the start of that text and some fragments; the second checks
 * that the two envelopes still match although their package versions differ.
 */
#include "common/ipc/overlay_schema.h"

#include <gtest/gtest.h>

#include "common/ipc/schema.h"
#include "libs/codec/handshake.h"

namespace vexa::ipc {
namespace {

TEST(OverlaySchema, DescriptionFollowsTheMessageDefinitions) {
  const auto& description = overlay_message_schema_description();
  EXPECT_TRUE(description.starts_with("OverlayMessage@0<InitializeStatistics{background_color:u32,font_color:u32,"))
      << description;
  EXPECT_NE(description.find("Show{show:bool,target:OverlayTarget@0<Statistics{}|External{id:u64}>}"),
            std::string::npos)
      << description;
  EXPECT_NE(description.find("OverlayDataSource(CpuTemperature,CpuLoad,"), std::string::npos) << description;
}

TEST(OverlaySchema, EnvelopesDifferOnlyInTheirPackageText) {
  const auto desktop = desktop_overlay_handshake_envelope();
  const auto program = overlay_program_handshake_envelope();
  EXPECT_EQ(desktop.package_version, "1.2.3");
  EXPECT_EQ(program.package_version, "0.10.0");
  EXPECT_EQ(desktop.primary_to_secondary_signature.size(), 64u);
  EXPECT_EQ(desktop.secondary_to_primary_signature.size(), 64u);
  EXPECT_NE(desktop.primary_to_secondary_signature, desktop.secondary_to_primary_signature);
  // The overlay messages have a fingerprint of their own, distinct from that of the client
  // messages on the service pipe.
  EXPECT_NE(desktop.primary_to_secondary_signature, client_message_schema_fingerprint());
  EXPECT_TRUE(codec::compare_handshake(desktop, program).matched());
}

}  // namespace
}  // namespace vexa::ipc
