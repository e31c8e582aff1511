/*
 * Plays the Windows display configuration calls over a JSON table of monitors kept under the root,
 * with no real screen involved. Queries load the table anew, while changes go through one locked
 * read, change and write cycle, so separate processes share the same monitors. An injected fault
 * can answer in place of the table. Each changing call is then appended to a log, whatever its
 * result, and the free functions at the end let tests set the table and read back both table and
 * log.
 */
#include "libs/platform/host/host_display_config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kFacility = "display";
// ERROR_BAD_CONFIGURATION: no workable source and target modes for the supplied configuration.
constexpr std::uint32_t kBadConfiguration = 1610;

// The lock has a file of its own because each write replaces the table by a rename: a lock taken
// on the table would stay with the replaced file and no longer exclude anyone opening the new one.
std::filesystem::path table_path(const std::filesystem::path& root) { return root / "desktop" / "monitors.json"; }
std::filesystem::path calls_path(const std::filesystem::path& root) { return root / "desktop" / "display_calls.log"; }
std::filesystem::path lock_path(const std::filesystem::path& root) { return root / "desktop" / "monitors.lock"; }

// One table entry, decoded. `current` is the mode in effect and `persisted` the stored one that a
// reset returns to; `modes` is the complete list of modes a change may ask for.
struct Display {
  nlohmann::json raw;  // the entry as stored, so that members of other readers survive a change
  DisplayPath path;
  std::string device;
  std::string friendly_name;
  DisplayDeviceMode current;
  DisplayDeviceMode persisted;
  std::vector<DisplayDeviceMode> modes;
  bool hdr_supported = false;
  bool hdr_enabled = false;
};

// Takes exactly three integers, [width, height, frequency], so [1920, 1080, 60] is read and [1920,
// 1080] or [1920, 1080, 59.94] gives nothing. Callers skip such an entry or keep their default.
std::optional<DisplayDeviceMode> read_mode(const nlohmann::json& m) {
  if (!m.is_array() || m.size() != 3 || !m[0].is_number_integer() || !m[1].is_number_integer() ||
      !m[2].is_number_integer())
    return std::nullopt;
  return DisplayDeviceMode{m[0].get<std::int32_t>(), m[1].get<std::int32_t>(), m[2].get<std::int32_t>()};
}
// The inverse of read_mode. The mask in `fields` is not written, so a mode that went through JSON
// no longer tells which members its caller had set.
nlohmann::json mode_json(const DisplayDeviceMode& m) { return nlohmann::json::array({m.width, m.height, m.frequency}); }

// Takes no lock: writers swap in a complete file by rename, so a reader gets the old table or the
// new one. A missing file stands for one 1920x1080 display at 60, while a file that does not parse
// to an array gives no displays at all.
std::vector<Display> read_table(const std::filesystem::path& root) {
  nlohmann::json table = nlohmann::json::array();
  if (std::ifstream in(table_path(root)); in) {
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_array()) table = std::move(parsed);
  } else {
    table.push_back({{"name", "\\\\.\\DISPLAY1"}, {"width", 1920}, {"height", 1080}});
  }
  std::vector<Display> out;
  // Counts only the entries that are objects. It supplies the source id and the default target id,
  // so without explicit ids the first two displays are 1000 and 1001, and reordering the table
  // changes which display an id means.
  std::uint32_t index = 0;
  for (const auto& m : table) {
    if (!m.is_object()) continue;
    Display d;
    d.raw = m;
    d.path.flags = m.value("active", true) ? kDisplayPathActive : 0;
    // The pair is stored high part first: [0, 5] gives adapter_high 0 and adapter_low 5. Anything
    // but a two-element array falls back to low part 1.
    if (auto luid = m.find("adapterLuid"); luid != m.end() && luid->is_array() && luid->size() == 2) {
      d.path.adapter_high = (*luid)[0].get<std::int32_t>();
      d.path.adapter_low = (*luid)[1].get<std::uint32_t>();
    } else {
      d.path.adapter_low = 1;
    }
    d.path.target_id = m.value("targetId", 1000u + index);
    d.path.source_id = index;
    d.device = m.value("name", std::string());
    d.friendly_name = m.value("friendlyName", std::string());
    d.current = {m.value("width", 0), m.value("height", 0), m.value("refresh", 60)};
    // Without a readable "persisted" member the stored mode equals the current one, so a reset
    // leaves such a display as it is.
    d.persisted = d.current;
    if (auto p = m.find("persisted"); p != m.end())
      if (auto mode = read_mode(*p)) d.persisted = *mode;
    // A list that is present is taken as it stands, less its unreadable entries; an empty one
    // therefore offers nothing and each request for a specific mode is refused. Without a list the
    // current mode is the only one offered.
    if (auto modes = m.find("modes"); modes != m.end() && modes->is_array()) {
      for (const auto& mode : *modes)
        if (auto read = read_mode(mode)) d.modes.push_back(*read);
    } else {
      d.modes.push_back(d.current);
    }
    d.hdr_supported = m.value("hdrSupported", false);
    d.hdr_enabled = m.value("hdrEnabled", false);
    out.push_back(std::move(d));
    ++index;
  }
  return out;
}

bool write_json_atomically(const std::filesystem::path& path, const nlohmann::json& value) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary file lies in the same directory, since a rename replaces its target in one step
  // only within a file system. The process id keeps two processes from writing into the same
  // temporary file.
  const auto temp = path.string() + fmt::format(".{}.tmp", ::getpid());
  {
    // The inner scope closes the stream, and with that flushes it, before the rename makes the
    // file visible under its final name.
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << value.dump(2);
    if (!out) return false;
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

// Read, change and write the table under the root's file lock; `change` answers whether to write.
template <class F>
auto change_table(const std::filesystem::path& root, F&& change) {
  std::error_code ec;
  std::filesystem::create_directories(root / "desktop", ec);
  // Close-on-exec matters here: a child started meanwhile would otherwise inherit the descriptor
  // and keep the lock alive after this process closed its own.
  const int fd = ::open(lock_path(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::flock(fd, LOCK_EX);
  // Read only after the lock is requested, and written before it is released. With a read ahead of
  // the lock, two writers could start from the same table and the later one would undo the other's
  // change.
  auto displays = read_table(root);
  // Has to be asked before the write below creates the file. It tells the built-in default
  // display, which lacks the layout members, from entries that came from a stored table.
  const bool existed = std::filesystem::exists(table_path(root));
  // `change` returns a pair: the answer for the caller, then whether the table is to be written.
  // Edits made to `displays` are dropped when the second is false.
  auto result = change(displays);
  if (result.second) {
    nlohmann::json table = nlohmann::json::array();
    for (auto& d : displays) {
      auto entry = d.raw;
      if (!existed) entry.update({{"x", 0}, {"y", 0}, {"scale", 1.0}, {"primary", true}});
      entry["width"] = d.current.width;
      entry["height"] = d.current.height;
      entry["refresh"] = d.current.frequency;
      entry["persisted"] = mode_json(d.persisted);
      // Stores the list as it was read, before the change. Otherwise the next read would derive it
      // from the new current mode: a display at 1920x1080 reset to a persisted 1280x720 would from
      // then on offer 1280x720 alone.
      if (!entry.contains("modes")) {
        nlohmann::json modes = nlohmann::json::array();
        for (const auto& m : d.modes) modes.push_back(mode_json(m));
        entry["modes"] = std::move(modes);
      }
      entry["hdrEnabled"] = d.hdr_enabled;
      table.push_back(std::move(entry));
    }
    (void)write_json_atomically(table_path(root), table);
  }
  // Closing the descriptor also releases the lock.
  if (fd >= 0) ::close(fd);
  return result.first;
}

// Adds one JSON line per call. "mode" and "enabled" are left out when the call had none, and
// read_display_calls relies on that to restore them as empty.
void append_call(const std::filesystem::path& root, const DisplayCall& call) {
  nlohmann::ordered_json entry = {{"call", call.call}, {"target", call.target}, {"flags", call.flags}};
  if (call.mode) entry["mode"] = mode_json(*call.mode);
  if (call.enabled) entry["enabled"] = *call.enabled;
  entry["result"] = call.result;
  std::error_code ec;
  std::filesystem::create_directories(calls_path(root).parent_path(), ec);
  const std::string line = entry.dump() + "\n";
  // Append mode and a single write for the whole line put each record at the end of the file, also
  // when several processes log at once.
  const int fd = ::open(calls_path(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Identity is adapter and target id only. Flags, source id and mode indices are ignored, so a path
// that query_config filled in still finds its table entry.
bool same_target(const DisplayPath& a, const DisplayPath& b) {
  return a.adapter_low == b.adapter_low && a.adapter_high == b.adapter_high && a.target_id == b.target_id;
}
// Needs an exact match of all three numbers; no nearest mode is chosen. `fields` plays no part.
bool offers(const Display& d, const DisplayDeviceMode& m) {
  for (const auto& offered : d.modes)
    if (offered.width == m.width && offered.height == m.height && offered.frequency == m.frequency) return true;
  return false;
}
// "\\.\DISPLAY2" -> "DISPLAY2": the fault qualifier of one device.
std::string device_qualifier(std::string_view device) {
  if (auto at = device.rfind('\\'); at != std::string_view::npos) device.remove_prefix(at + 1);
  return std::string(device);
}

// Keeps no copy of the displays between calls, so a change by another process shows at the next
// call. It also means that the sizes from buffer_sizes may be outdated by the time query_config
// runs.
class HostDisplayConfig final : public DisplayConfig {
 public:
  explicit HostDisplayConfig(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<std::pair<std::uint32_t, std::uint32_t>> buffer_sizes() override {
    // A fault is looked for before the table is touched, here and in the other calls, so a faulted
    // call neither reads nor changes any display.
    if (auto f = faults_.take(kFacility, "buffer_sizes")) return std::unexpected(*f);
    const auto n = static_cast<std::uint32_t>(active().size());
    // Two modes per path, matching the source and target mode that query_config adds for each
    // active display: two displays need 2 paths and 4 modes.
    return std::pair{n, 2 * n};
  }
  WinResult<DisplayConfiguration> query_config(std::uint32_t path_capacity, std::uint32_t mode_capacity) override {
    if (auto f = faults_.take(kFacility, "query_config")) return std::unexpected(*f);
    DisplayConfiguration config;
    for (const auto& d : active()) {
      // A source mode and a target mode per path, the target's blanking that of a common timing.
      const auto w = static_cast<std::uint32_t>(std::max(d.current.width, 0));
      // Clamped like the width above, because a negative number from the table would turn into a
      // huge one when made unsigned.
      const auto h = static_cast<std::uint32_t>(std::max(d.current.height, 0));
      const auto hz = static_cast<std::uint32_t>(std::max(d.current.frequency, 0));
      auto path = d.path;
      // Indices point into the shared mode list, source first and target right after it: the first
      // path gets 0 and 1, the second 2 and 3. The two push_back calls below must keep that order.
      path.source_mode_index = static_cast<std::uint32_t>(config.modes.size());
      path.target_mode_index = path.source_mode_index + 1;
      path.target_refresh = {hz, 1};
      DisplayConfigMode source;
      source.kind = DisplayModeKind::Source;
      source.id = d.path.source_id;
      source.adapter_low = d.path.adapter_low;
      source.adapter_high = d.path.adapter_high;
      source.width = w;
      source.height = h;
      DisplayConfigMode target;
      target.kind = DisplayModeKind::Target;
      target.id = d.path.target_id;
      target.adapter_low = d.path.adapter_low;
      target.adapter_high = d.path.adapter_high;
      target.active_width = w;
      target.active_height = h;
      // With 1920x1080 at 60 the totals are 2200 and 1125, the line rate 67500 and the pixel rate
      // 148500000.
      target.total_width = w + 280;
      target.total_height = h + 45;
      target.v_sync = {hz, 1};
      target.h_sync = {target.total_height * hz, 1};
      // The first factor is widened so that the whole product is computed in 64 bits: 7680x4320 at
      // 144 comes to 5003337600, more than 32 bits hold.
      target.pixel_rate = std::uint64_t{target.total_width} * target.total_height * hz;
      config.paths.push_back(path);
      config.modes.push_back(source);
      config.modes.push_back(target);
    }
    // Capacities are checked against the finished lists, and too small a buffer yields the error
    // with no partial result. The caller is expected to ask for the sizes again, as the table may
    // have grown since.
    if (config.paths.size() > path_capacity || config.modes.size() > mode_capacity)
      return std::unexpected(WinError{win::kInsufficientBuffer});
    return config;
  }
  WinResult<std::string> source_device_name(const DisplayPath& path) override {
    if (auto f = faults_.take(kFacility, "source_name")) return std::unexpected(*f);
    auto d = find(path);
    if (!d) return std::unexpected(WinError{win::kInvalidParameter});
    return d->device;
  }
  WinResult<std::string> target_friendly_name(const DisplayPath& path) override {
    if (auto f = faults_.take(kFacility, "target_name")) return std::unexpected(*f);
    auto d = find(path);
    if (!d) return std::unexpected(WinError{win::kInvalidParameter});
    return d->friendly_name;
  }
  WinResult<AdvancedColorInfo2> advanced_color_info2(const DisplayPath& path) override {
    if (auto f = faults_.take(kFacility, "color_info2")) return std::unexpected(*f);
    auto d = find(path);
    if (!d) return std::unexpected(WinError{win::kInvalidParameter});
    AdvancedColorInfo2 info;
    info.high_dynamic_range_supported = d->hdr_supported;
    info.high_dynamic_range_user_enabled = d->hdr_enabled;
    info.active_color_mode = d->hdr_enabled ? 2 : 0;
    return info;
  }
  WinResult<AdvancedColorInfo> advanced_color_info(const DisplayPath& path) override {
    if (auto f = faults_.take(kFacility, "color_info")) return std::unexpected(*f);
    auto d = find(path);
    if (!d) return std::unexpected(WinError{win::kInvalidParameter});
    AdvancedColorInfo info;
    info.advanced_color_supported = d->hdr_supported;
    info.advanced_color_enabled = d->hdr_enabled;
    return info;
  }
  // Looks through the whole table, inactive displays included. Counting mode_number up from 0
  // lists the offered modes until kInvalidParameter marks the end; an unknown device gives the
  // same error at once.
  WinResult<DisplayDeviceMode> enum_display_settings(std::string_view device, std::int32_t mode_number) override {
    if (auto f = faults_.take(kFacility, "enum_settings")) return std::unexpected(*f);
    for (const auto& d : read_table(root_)) {
      if (d.device != device) continue;
      // The two special numbers are tested before the range check, which turns away any other
      // negative number.
      if (mode_number == kEnumCurrentSettings) return d.current;
      if (mode_number == kEnumRegistrySettings) return d.persisted;
      if (mode_number >= 0 && static_cast<std::size_t>(mode_number) < d.modes.size()) return d.modes[mode_number];
      return std::unexpected(WinError{win::kInvalidParameter});
    }
    return std::unexpected(WinError{win::kInvalidParameter});
  }

  WinResult<void> set_display_config(std::span<const DisplayPath> paths, std::span<const DisplayConfigMode> modes,
                                     std::uint32_t flags) override {
    std::uint32_t code = win::kSuccess;
    if (auto f = faults_.take(kFacility, "set_config"))
      code = f->code;
    else
      code = change_table(root_,
                          [&](std::vector<Display>& displays) { return apply_config(displays, paths, modes, flags); });
    // Logged on failure too, with the code the caller gets. The target stays empty since one call
    // can cover several displays.
    append_call(root_, DisplayCall{"SetDisplayConfig", "", flags, std::nullopt, std::nullopt, code});
    if (code != win::kSuccess) return std::unexpected(WinError{code});
    return {};
  }

  // Answers with a kDispChange code instead of a WinResult; an injected fault's code is passed on
  // as that answer.
  std::int32_t change_display_settings(std::optional<std::string_view> device, const DisplayDeviceMode* mode,
                                       std::uint32_t flags) override {
    std::int32_t answer = kDispChangeSuccessful;
    // Lets a fault be set for one device only. A call without a device, which resets all displays,
    // has an empty qualifier.
    const std::string qualifier = device ? device_qualifier(*device) : std::string();
    if (auto f = faults_.take(kFacility, "change_settings", qualifier))
      answer = static_cast<std::int32_t>(f->code);
    else
      answer = change_table(
          root_, [&](std::vector<Display>& displays) { return change_settings(displays, device, mode, flags); });
    // The mode is logged as the caller passed it, not as merged with the current mode, so members
    // not flagged in its `fields` may hold numbers that had no effect.
    append_call(root_, DisplayCall{"ChangeDisplaySettingsExW", device ? std::string(*device) : std::string(), flags,
                                   mode ? std::optional(*mode) : std::nullopt, std::nullopt, answer});
    return answer;
  }

  // Both switches set the same hdr_enabled. They differ in the fault name they listen to and in
  // the type number that goes to the log, 16 here and 10 for the other.
  WinResult<void> set_hdr_state(const DisplayPath& target, bool enabled) override {
    return switch_color(target, enabled, "set_hdr", 16);
  }
  WinResult<void> set_advanced_color_state(const DisplayPath& target, bool enabled) override {
    return switch_color(target, enabled, "set_advanced_color", 10);
  }

 private:
  static std::pair<std::uint32_t, bool> apply_config(std::vector<Display>& displays, std::span<const DisplayPath> paths,
                                                     std::span<const DisplayConfigMode> modes, std::uint32_t flags) {
    // Needs apply or validate; with both given, apply wins. Validation runs the same checks and
    // returns the same codes but never asks for the table to be written.
    if ((flags & kSdcApply) == 0 && (flags & kSdcValidate) == 0) return {win::kInvalidParameter, false};
    const bool apply = (flags & kSdcApply) != 0;
    if ((flags & kSdcUseSuppliedDisplayConfig) == 0) {
      // Without a supplied configuration all bits of the database mask must be set and both lists
      // must be empty. Each display, active or not, then returns to its persisted mode.
      if ((flags & kSdcUseDatabaseCurrent) != kSdcUseDatabaseCurrent || !paths.empty() || !modes.empty())
        return {win::kInvalidParameter, false};
      if (apply)
        for (auto& d : displays) d.current = d.persisted;
      return {win::kSuccess, apply};
    }
    if (paths.empty()) return {win::kInvalidParameter, false};
    // Changes are gathered first and carried out after the last path has passed, so one bad path
    // leaves all displays as they were. The pointers stay valid because `displays` is not resized
    // here.
    std::vector<std::pair<Display*, DisplayDeviceMode>> changes;
    for (const auto& path : paths) {
      // An inactive path is passed over before its indices are looked at. Its display keeps its
      // mode and stays active in the table.
      if ((path.flags & kDisplayPathActive) == 0) continue;
      Display* d = nullptr;
      for (auto& candidate : displays)
        if (same_target(candidate.path, path) && (candidate.path.flags & kDisplayPathActive) != 0) d = &candidate;
      if (d == nullptr) return {win::kInvalidParameter, false};
      // Checked before the lookups below, as the indices come from the caller and may lie outside
      // the supplied modes.
      if (path.source_mode_index >= modes.size() || path.target_mode_index >= modes.size())
        return {win::kInvalidParameter, false};
      const auto& source = modes[path.source_mode_index];
      const auto& target = modes[path.target_mode_index];
      if (source.kind != DisplayModeKind::Source || target.kind != DisplayModeKind::Target)
        return {win::kInvalidParameter, false};
      // The denominator is tested ahead of the division below. Source and target must agree in
      // size, so no scaling between them is accepted.
      if (path.target_refresh.denominator == 0 || target.active_width != source.width ||
          target.active_height != source.height)
        return {win::kInvalidParameter, false};
      // Table modes carry whole numbers, so the rational rate is rounded to the nearest:
      // 60000/1001 is about 59.94 and becomes 60, which matches an offered 60 but not an offered
      // 59.
      const auto hz = static_cast<std::int32_t>(
          std::lround(static_cast<double>(path.target_refresh.numerator) / path.target_refresh.denominator));
      const DisplayDeviceMode wanted{static_cast<std::int32_t>(source.width), static_cast<std::int32_t>(source.height),
                                     hz};
      if (!offers(*d, wanted)) return {kBadConfiguration, false};
      changes.emplace_back(d, wanted);
    }
    if (!apply) return {win::kSuccess, false};
    for (auto& [d, mode] : changes) {
      d->current = mode;
      // Without the save flag the change is temporary: a later reset brings back the old persisted
      // mode.
      if ((flags & kSdcSaveToDatabase) != 0) d->persisted = mode;
    }
    return {win::kSuccess, true};
  }

  static std::pair<std::int32_t, bool> change_settings(std::vector<Display>& displays,
                                                       std::optional<std::string_view> device,
                                                       const DisplayDeviceMode* mode, std::uint32_t flags) {
    // No device and no mode means all displays return to their persisted modes. This is also the
    // second step after modes were stored with kCdsNoReset.
    if (!device) {
      if (mode != nullptr) return {kDispChangeBadParam, false};
      for (auto& d : displays) d.current = d.persisted;
      return {kDispChangeSuccessful, true};
    }
    Display* d = nullptr;
    for (auto& candidate : displays)
      if (candidate.device == *device) d = &candidate;
    if (d == nullptr) return {kDispChangeBadParam, false};
    if (mode == nullptr) {
      d->current = d->persisted;
      return {kDispChangeSuccessful, true};
    }
    // Members not named in `fields` come from the current mode. At 1920x1080@60, a request with
    // only the frequency set to 144 asks for 1920x1080@144, and that full mode has to be offered.
    DisplayDeviceMode wanted = d->current;
    if ((mode->fields & kDmPelsWidth) != 0) wanted.width = mode->width;
    if ((mode->fields & kDmPelsHeight) != 0) wanted.height = mode->height;
    if ((mode->fields & kDmDisplayFrequency) != 0) wanted.frequency = mode->frequency;
    if (!offers(*d, wanted)) return {kDispChangeBadMode, false};
    // Three outcomes: without the registry flag only the current mode changes; with it both
    // change; with kCdsNoReset added only the persisted mode does, and the screen follows at the
    // next reset.
    const bool store = (flags & kCdsUpdateRegistry) != 0;
    const bool apply = !store || (flags & kCdsNoReset) == 0;
    if (store) d->persisted = wanted;
    if (apply) d->current = wanted;
    return {kDispChangeSuccessful, true};
  }

  // Common path of both colour switches. Inactive displays can be switched too, and one without
  // HDR support refuses with kNotSupported even when asked to turn it off.
  WinResult<void> switch_color(const DisplayPath& target, bool enabled, std::string_view op, std::uint32_t type) {
    std::uint32_t code = win::kSuccess;
    if (auto f = faults_.take(kFacility, op)) {
      code = f->code;
    } else {
      code = change_table(root_, [&](std::vector<Display>& displays) -> std::pair<std::uint32_t, bool> {
        for (auto& d : displays) {
          if (!same_target(d.path, target)) continue;
          if (!d.hdr_supported) return {win::kNotSupported, false};
          d.hdr_enabled = enabled;
          return {win::kSuccess, true};
        }
        return {win::kInvalidParameter, false};
      });
    }
    // The target is written as high:low:id, the form read_display_table returns, so a test can
    // match the two. `flags` carries the type number here, and the filled-in `enabled` marks the
    // record as a colour switch.
    append_call(root_, DisplayCall{"DisplayConfigSetDeviceInfo",
                                   fmt::format("{}:{}:{}", target.adapter_high, target.adapter_low, target.target_id),
                                   type, std::nullopt, enabled, code});
    if (code != win::kSuccess) return std::unexpected(WinError{code});
    return {};
  }

  // Filters after reading, so the remaining displays keep the source ids they have in the full
  // table; with the first of two inactive, the other is still source 1.
  std::vector<Display> active() const {
    auto all = read_table(root_);
    std::erase_if(all, [](const Display& d) { return (d.path.flags & kDisplayPathActive) == 0; });
    return all;
  }
  std::optional<Display> find(const DisplayPath& path) const {
    for (auto& d : read_table(root_))
      if (same_target(d.path, path)) return d;
    return std::nullopt;
  }

  // Must stay declared before faults_, which is constructed from it.
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<DisplayConfig> make_display_config(const std::filesystem::path& root) {
  return std::make_shared<HostDisplayConfig>(root);
}

// Refuses a table that is not an array, or that holds anything but objects, before touching the
// disk, so the previous table and log then survive.
bool set_display_table(const std::filesystem::path& root, const nlohmann::json& table) {
  if (!table.is_array()) return false;
  nlohmann::json filled = nlohmann::json::array();
  std::int64_t x = 0;
  for (const auto& entry : table) {
    if (!entry.is_object()) return false;
    auto e = entry;
    // Displays without an "x" are lined up from left to right: widths 1920, 2560 and 1280 give 0,
    // 1920 and 4480. An explicit "x" does not shift this running sum, which counts widths alone.
    if (!e.contains("x")) e["x"] = x;
    if (!e.contains("y")) e["y"] = 0;
    if (!e.contains("scale")) e["scale"] = 1.0;
    // Nothing has been added yet only at the first entry, so that one becomes primary by default
    // and later ones do not.
    if (!e.contains("primary")) e["primary"] = filled.empty();
    x += e.value("width", 0);
    filled.push_back(std::move(e));
  }
  std::error_code ec;
  std::filesystem::create_directories(root / "desktop", ec);
  // A new table starts with an empty call log, so that records of an earlier setup do not mix with
  // the next ones. A log that does not exist is no error.
  std::filesystem::remove(calls_path(root), ec);
  return write_json_atomically(table_path(root), filled);
}

// Lists inactive displays as well, with their state in a flag, unlike query_config.
std::vector<HostDisplayState> read_display_table(const std::filesystem::path& root) {
  std::vector<HostDisplayState> out;
  for (const auto& d : read_table(root))
    out.push_back({d.device, fmt::format("{}:{}:{}", d.path.adapter_high, d.path.adapter_low, d.path.target_id),
                   (d.path.flags & kDisplayPathActive) != 0, d.current, d.persisted, d.hdr_enabled});
  return out;
}

// Returns the calls in the order they were logged. A missing log gives an empty list, and a line
// that is not a JSON object is skipped.
std::vector<DisplayCall> read_display_calls(const std::filesystem::path& root) {
  std::vector<DisplayCall> out;
  std::ifstream in(calls_path(root));
  for (std::string line; std::getline(in, line);) {
    auto v = nlohmann::json::parse(line, nullptr, false);
    if (!v.is_object()) continue;
    DisplayCall call;
    call.call = v.value("call", std::string());
    call.target = v.value("target", std::string());
    call.flags = v.value("flags", 0u);
    if (auto m = v.find("mode"); m != v.end()) call.mode = read_mode(*m);
    if (auto e = v.find("enabled"); e != v.end() && e->is_boolean()) call.enabled = e->get<bool>();
    // Read as 64 bits because the log holds both unsigned error codes and signed kDispChange
    // answers.
    call.result = v.value("result", std::int64_t{0});
    out.push_back(std::move(call));
  }
  return out;
}

// One line for comparing or printing. A colour switch reads "DisplayConfigSetDeviceInfo 0:5:1000
// type=16 on result=0"; a mode change with flags 1 ends in "1920x1080@60 flags=0x1 result=0".
std::string display_call_text(const DisplayCall& call) {
  std::string text = call.call;
  if (!call.target.empty()) text += " " + call.target;
  if (call.mode) text += fmt::format(" {}x{}@{}", call.mode->width, call.mode->height, call.mode->frequency);
  if (call.enabled)
    text += fmt::format(" type={} {}", call.flags, *call.enabled ? "on" : "off");
  else
    text += fmt::format(" flags={:#x}", call.flags);
  return text + fmt::format(" result={}", call.result);
}

}  // namespace vexa::platform::host
