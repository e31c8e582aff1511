#pragma once
// The group readers of the Windows-customise status. Each reads live values on every call and
// always returns a complete record: a missing value takes the field's default silently, an
// unreadable one takes it with one WARN "Windows customization status: {}" (logged_reads.h).
// Synchronous; any thread.

#include "libs/platform/platform.h"
#include "src/contract/personalize_records.h"

namespace vexa::app::personalize {

[[nodiscard]] contract::StartSettings read_start_settings(const platform::Platform& p);
[[nodiscard]] contract::TaskbarSettings read_taskbar_settings(const platform::Platform& p);
[[nodiscard]] contract::ExplorerSettings read_explorer_settings(const platform::Platform& p);
[[nodiscard]] contract::LookSettings read_look_settings(const platform::Platform& p);
[[nodiscard]] contract::DesktopSettings read_desktop_settings(const platform::Platform& p);
[[nodiscard]] contract::DisplaySettings read_display_settings(const platform::Platform& p);
[[nodiscard]] contract::MultitaskingSettings read_multitasking_settings(const platform::Platform& p);
[[nodiscard]] contract::LockScreenSettings read_lock_screen_settings(const platform::Platform& p);
[[nodiscard]] contract::SuggestionsSettings read_suggestions_settings(const platform::Platform& p);
[[nodiscard]] contract::SystemSettings read_system_settings(const platform::Platform& p);
[[nodiscard]] bool read_location_services(platform::Registry& registry);
[[nodiscard]] bool read_recall_setting(platform::Registry& registry);
[[nodiscard]] contract::PrivacySettings read_privacy_settings(const platform::Platform& p);

}  // namespace vexa::app::personalize
