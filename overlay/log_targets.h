/*
 * Holds compile-time string views that the overlay's sources pass as the first argument of their
 * log calls.
 */
#pragma once
// The log targets of the overlay program: the module paths its lines name.

#include <string_view>

namespace vexa::overlay_program {

// The bare prefix; the other targets add `::` and an area name, so a prefix match on this one
// takes in all of them.
inline constexpr std::string_view kTargetMain = "vexa_overlay_x86_64_pc_windows_msvc";
inline constexpr std::string_view kTargetRuntime = "vexa_overlay_x86_64_pc_windows_msvc::runtime";
inline constexpr std::string_view kTargetPipeSession = "vexa_overlay_x86_64_pc_windows_msvc::pipe_session";
inline constexpr std::string_view kTargetStatistics = "vexa_overlay_x86_64_pc_windows_msvc::statistics_overlay";
inline constexpr std::string_view kTargetExternal = "vexa_overlay_x86_64_pc_windows_msvc::external_overlay";
inline constexpr std::string_view kTargetBaseOverlay = "vexa_overlay_x86_64_pc_windows_msvc::base_overlay";
inline constexpr std::string_view kTargetUtil = "vexa_overlay_x86_64_pc_windows_msvc::util";

}  // namespace vexa::overlay_program
