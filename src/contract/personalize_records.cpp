/*
 * Writes the personalise page's records as JSON and reads the section names the front-end asks by.
 * `write_record` opens an object and passes a `MemberWriter` to the record's `fields`, which calls
 * it once per member; for nested records and lists of records it calls `write_record` again, so
 * the two recurse until plain values remain. Display and monitor data are joined by hand, because
 * their place differs between the status and the sections record.
 */
#include "src/contract/personalize_records.h"

#include <type_traits>

#include "src/contract/record_form.h"
#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {

// Declared ahead because `MemberWriter` and `write_record` call each other.
template <class T>
void write_record(json::Writer& w, const T& record);

// Writes each member a record's `fields` names, by the member's type.
struct MemberWriter {
  json::Writer& w;

  // A character pointer would also land here, since its conversion to bool ranks above the one to
  // `std::string`; text members therefore have to be `std::string`.
  void operator()(std::string_view key, bool v) { w.key(key).boolean(v); }
  // Other number types, such as a 64-bit integer or a float, match the three scalar overloads
  // equally well and do not compile until they get an overload of their own.
  void operator()(std::string_view key, std::int32_t v) { w.key(key).i64(v); }
  void operator()(std::string_view key, std::uint32_t v) { w.key(key).u64(v); }
  void operator()(std::string_view key, const std::string& v) { w.key(key).string(v); }
  // An optional of another type falls through to the class overload at the end and fails to
  // compile, as it has no `fields`.
  void operator()(std::string_view key, const std::optional<std::uint32_t>& v) {
    w.key(key);
    if (v)
      w.u64(*v);
    else
      w.null();
  }
  // Preferred to the template below for lists of strings, which have no `fields` to walk.
  void operator()(std::string_view key, const std::vector<std::string>& v) {
    w.key(key).begin_array();
    for (const auto& text : v) w.string(text);
    w.end_array();
  }
  template <class T>
  void operator()(std::string_view key, const std::vector<T>& v) {
    w.key(key).begin_array();
    for (const auto& item : v) write_record(w, item);
    w.end_array();
  }
  // Takes nested records such as `StartFolders`. Strings and vectors are classes too, but the
  // overloads above are the better match for them.
  template <class T>
  requires std::is_class_v<T>
  void operator()(std::string_view key, const T& v) {
    w.key(key);
    write_record(w, v);
  }
};

template <class T>
void write_record(json::Writer& w, const T& record) {
  // Needs a name because `fields` takes its visitor by non-const reference.
  MemberWriter members{w};
  w.begin_object();
  T::fields(members, record);
  w.end_object();
}

// Adds two members to an object the caller has already opened, and neither opens nor closes one
// itself.
void write_monitors_members(json::Writer& w, const Monitors& monitors) {
  w.key("monitors");
  write_display_list(w, monitors.monitors);
  write_optional_text(w, "monitorsError", monitors.error);
}

template <class T, class Write>
void write_section(json::Writer& w, std::string_view key, const std::optional<T>& section, Write write) {
  // A section that is not set leaves no trace, not even a null.
  if (!section) return;
  w.key(key);
  write(w, *section);
}

}  // namespace

std::expected<WindowsCustomizeSection, json::JsonError> read_windows_customize_section(const json::Value& v) {
  auto index = read_unit_variant(v, kWindowsCustomizeSectionNames);
  if (!index) return std::unexpected(std::move(index.error()));
  // The position in `kWindowsCustomizeSectionNames` is the enumerator's value, so "taskbar" at 1
  // gives Taskbar.
  return static_cast<WindowsCustomizeSection>(*index);
}

std::expected<std::vector<WindowsCustomizeSection>, json::JsonError> read_windows_customize_sections(
    const json::Value& v) {
  return read_list<WindowsCustomizeSection>(v, read_windows_customize_section);
}

void write_start_settings(json::Writer& w, const StartSettings& s) { write_record(w, s); }
void write_taskbar_settings(json::Writer& w, const TaskbarSettings& s) { write_record(w, s); }
void write_explorer_settings(json::Writer& w, const ExplorerSettings& s) { write_record(w, s); }
void write_look_settings(json::Writer& w, const LookSettings& s) { write_record(w, s); }
void write_desktop_settings(json::Writer& w, const DesktopSettings& s) { write_record(w, s); }
void write_multitasking_settings(json::Writer& w, const MultitaskingSettings& s) { write_record(w, s); }
void write_lock_screen_settings(json::Writer& w, const LockScreenSettings& s) { write_record(w, s); }
void write_suggestions_settings(json::Writer& w, const SuggestionsSettings& s) { write_record(w, s); }
void write_privacy_settings(json::Writer& w, const PrivacySettings& s) { write_record(w, s); }
void write_system_settings(json::Writer& w, const SystemSettings& s) { write_record(w, s); }
void write_power_settings(json::Writer& w, const PowerSettings& s) { write_record(w, s); }
void write_pip_window_info(json::Writer& w, const PipWindowInfo& window) { write_record(w, window); }
void write_window_visibility_state(json::Writer& w, const WindowVisibilityState& state) { write_record(w, state); }

void write_display_list(json::Writer& w, const std::vector<DisplayInfo>& displays) {
  w.begin_array();
  for (const auto& display : displays) write_record(w, display);
  w.end_array();
}

void write_display_record(json::Writer& w, const DisplaySettings& s, const Monitors& monitors) {
  // Does by hand what `write_record` does, because the monitor members have to go in before the
  // object is closed.
  MemberWriter members{w};
  w.begin_object();
  DisplaySettings::fields(members, s);
  write_monitors_members(w, monitors);
  w.end_object();
}

void write_windows_customize_status(json::Writer& w, const WindowsCustomizeStatus& status) {
  MemberWriter members{w};
  w.begin_object();
  members("windowsBuild", status.windows_build);
  members("installedPackages", status.installed_packages);
  members("start", status.start);
  members("taskbar", status.taskbar);
  members("explorer", status.explorer);
  members("look", status.look);
  members("desktop", status.desktop);
  // Not passed to `members`, which would write the five options without the monitors.
  w.key("display");
  write_display_record(w, status.display, status.monitors);
  members("multitasking", status.multitasking);
  members("lockScreen", status.lock_screen);
  members("suggestions", status.suggestions);
  members("privacy", status.privacy);
  members("system", status.system);
  members("power", status.power);
  w.end_object();
}

void write_windows_customize_sections(json::Writer& w, const WindowsCustomizeSections& s) {
  w.begin_object();
  write_section(w, "start", s.start, write_start_settings);
  write_section(w, "taskbar", s.taskbar, write_taskbar_settings);
  write_section(w, "explorer", s.explorer, write_explorer_settings);
  write_section(w, "look", s.look, write_look_settings);
  write_section(w, "desktop", s.desktop, write_desktop_settings);
  // Uses a lambda because `write_display_record` would need the monitors as well; here they are an
  // optional part of their own.
  write_section(w, "display", s.display, [](json::Writer& out, const DisplaySettings& d) { write_record(out, d); });
  // Bypasses `write_section` because the monitors add two keys to this object instead of one key
  // with a nested value.
  if (s.monitors) write_monitors_members(w, *s.monitors);
  write_section(w, "multitasking", s.multitasking, write_multitasking_settings);
  write_section(w, "lockScreen", s.lock_screen, write_lock_screen_settings);
  write_section(w, "suggestions", s.suggestions, write_suggestions_settings);
  write_section(w, "privacy", s.privacy, write_privacy_settings);
  write_section(w, "system", s.system, write_system_settings);
  write_section(w, "power", s.power, write_power_settings);
  w.end_object();
}

}  // namespace vexa::app::contract
