/*
 * Turns overlay values into text, both the short forms for drawing and the debug forms. The debug
 * overloads build on each other: an optional wraps the form of its value, and a value wraps the
 * form of its payload, which the shared debug writer produces.
 */
#include "overlay/value_texts.h"

#include <variant>

#include <fmt/core.h>

#include "libs/runtime/debug_text.h"

namespace vexa::overlay_program {

std::string_view live_boost_text(overlay::LiveBoostStatus status) {
  switch (status) {
    case overlay::LiveBoostStatus::Disabled: return "Disabled";
    case overlay::LiveBoostStatus::Inactive: return "Inactive";
    case overlay::LiveBoostStatus::Active: return "Active";
    case overlay::LiveBoostStatus::Releasing: return "Releasing";
  }
  return "Disabled";
}

std::string core_director_application_text(const overlay::CoreDirectorApplication& application) {
  // Every mode other than CpuSet reads as "Affinity".
  const std::string_view mode = application.mode == overlay::CoreDirectorMode::CpuSet ? "CPU Sets" : "Affinity";
  // The 0x is added here, so a mask that brought its own prefix would show it twice.
  if (!application.topology_name) return fmt::format("{} (0x{})", mode, application.mask);
  return fmt::format("{} ({}, 0x{})", mode, *application.topology_name, application.mask);
}

std::string format_background_control(const overlay::BackgroundControlSummary& summary) {
  return fmt::format("{} isolated {}, {} paused {}", summary.isolated_processes,
                     summary.isolated_processes == 1 ? "process" : "processes", summary.paused_services,
                     summary.paused_services == 1 ? "service" : "services");
}

std::string debug_form(overlay::OverlayDataSource source) { return debug::debug_string(source); }

std::string debug_form(const overlay::OverlayValue& value) {
  // A variant with a payload prints as its name with the payload in parentheses.
  return std::visit(
      [](const auto& alternative) {
        using T = std::decay_t<decltype(alternative)>;
        std::string payload;
        // Assigns rather than appends, and ignores the field's name, so this suits alternatives
        // that describe a single field; with several, only the last would remain.
        auto take = [&](std::string_view, const auto& field) { payload = debug::debug_string(field); };
        T::fields(take, alternative);
        // For an active live boost the payload is "Active" and the type name "LiveBoostStatus",
        // giving "LiveBoostStatus(Active)".
        return fmt::format("{}({})", T::kTypeName, payload);
      },
      static_cast<const overlay::OverlayValue::variant&>(value));
}

std::string debug_form(const std::optional<overlay::OverlayValue>& value) {
  return value ? fmt::format("Some({})", debug_form(*value)) : std::string("None");
}

std::string debug_form(const overlay::OverlayItem& item) { return debug::debug_string(item); }

}  // namespace vexa::overlay_program
