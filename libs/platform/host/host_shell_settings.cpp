/*
 * Keeps the shell state of one host root in files: flags, app bar state and feature states in one
 * JSON object, the elevation answer in a file of its own, and a log of what programs told the
 * shell. Setters go through change_state, which loads the whole object, edits it and saves it
 * under state_lock. Getters load it afresh under the same lock, so edits made through the free
 * functions at the end show up in the next read. Calls that can be made to fail ask the fault
 * table before they touch state or log. Absent or mistyped state falls back to defaults.
 */
#include "libs/platform/host/host_shell_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include <asio/io_context.hpp>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_processes.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kFacility = "shell";

std::filesystem::path state_path(const std::filesystem::path& root) { return root / "shell" / "state.json"; }
std::filesystem::path log_path(const std::filesystem::path& root) { return root / "shell" / "shell.log"; }
std::filesystem::path elevation_path(const std::filesystem::path& root) { return root / "shell" / "elevation"; }

// The file holds one word, and reading it with >> drops the newline after it. A missing or empty
// file leaves the answer empty, which counts as accepted; only the exact word "decline" refuses.
bool elevation_accepted(const std::filesystem::path& root) {
  std::ifstream in(elevation_path(root));
  std::string answer;
  in >> answer;
  return answer != "decline";
}

// The state file is small and read whole; a process-wide lock keeps this process's read-change-write
// steps apart (the state belongs to the one desktop session).
std::mutex& state_lock() {
  // Constructed on first use, so no other static can reach it too early. The mutex is not
  // recursive: code that holds it, a change callback included, must not call state_flag or
  // change_state.
  static std::mutex mu;
  return mu;
}

// Callers hold state_lock. A missing file, text that does not parse (the false argument turns
// parse exceptions off) and a top-level value that is no object all give an empty object, so
// lookups fall to their defaults and the next save replaces the bad content.
nlohmann::json load_state(const std::filesystem::path& root) {
  std::ifstream in(state_path(root));
  if (!in) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(in, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

// Writes a temporary file beside the target and renames it over, so that a reader meets the old
// state or the new one, not a half-written one. Callers hold state_lock, since the temporary name
// is fixed.
bool save_state(const std::filesystem::path& root, const nlohmann::json& state) {
  std::error_code ec;
  std::filesystem::create_directories(state_path(root).parent_path(), ec);
  const auto temp = state_path(root).string() + ".tmp";
  {
    // A directory that could not be created shows up here as a failed open, so its error code is
    // not looked at.
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << state.dump();
    if (!out) return false;
  }
  // The block above has closed the stream, so its buffered text is handed over before the file
  // takes its final name. The rename sets ec anew, which makes the result that of this step alone.
  std::filesystem::rename(temp, state_path(root), ec);
  return !ec;
}

// True unless the member is stored as the boolean false: an absent member, or one of another type
// such as 0, counts as on.
bool state_flag(const std::filesystem::path& root, const char* name) {
  std::lock_guard lock(state_lock());
  auto state = load_state(root);
  auto it = state.find(name);
  return it == state.end() || !it->is_boolean() || it->get<bool>();
}

// Loading, changing and saving under one lock keeps a change to another member, made by another
// thread, from being lost.
bool change_state(const std::filesystem::path& root, const std::function<void(nlohmann::json&)>& change) {
  std::lock_guard lock(state_lock());
  auto state = load_state(root);
  change(state);
  return save_state(root, state);
}

// One line per call, written with one append so that lines of several processes never mix.
void append_log(const std::filesystem::path& root, const nlohmann::ordered_json& entry) {
  std::error_code ec;
  std::filesystem::create_directories(log_path(root).parent_path(), ec);
  const std::string line = entry.dump() + "\n";
  const int fd = ::open(log_path(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Logging is best effort: a call that cannot be logged still goes on and reports no error.
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

constexpr std::uint32_t kNoAssociation = 1155;  // ERROR_NO_ASSOCIATION

class HostShellSettings final : public ShellSettings {
 public:
  // faults_ is built from root_, not from the moved-from parameter, which works because root_ is
  // declared first.
  explicit HostShellSettings(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<bool> window_animations() override {
    if (auto f = faults_.take(kFacility, "window_animations")) return std::unexpected(*f);
    return state_flag(root_, "windowAnimations");
  }
  WinResult<void> set_window_animations(bool on) override {
    return set_flag("set_window_animations", "windowAnimations", on);
  }
  WinResult<bool> window_arranging() override {
    if (auto f = faults_.take(kFacility, "window_arranging")) return std::unexpected(*f);
    return state_flag(root_, "windowArranging");
  }
  WinResult<void> set_window_arranging(bool on) override {
    return set_flag("set_window_arranging", "windowArranging", on);
  }

  // The parser stores non-negative integers as unsigned, so only those are taken; an absent
  // member, -1 or a string gives kAppBarAlwaysOnTop.
  std::uint32_t app_bar_state() override {
    std::lock_guard lock(state_lock());
    auto state = load_state(root_);
    auto it = state.find("appBarState");
    if (it == state.end() || !it->is_number_unsigned()) return kAppBarAlwaysOnTop;
    return it->get<std::uint32_t>();
  }
  void set_app_bar_state(std::uint32_t value) override {
    (void)change_state(root_, [&](nlohmann::json& s) { s["appBarState"] = value; });
  }

  // nullopt stands for a missing query function, whereas a feature without a usable entry still
  // gives a result that carries its id and the default flags.
  std::optional<FeatureQuery> query_feature_configuration(std::uint32_t feature_id) override {
    if (faults_.take(kFacility, "query_feature")) return std::nullopt;
    std::lock_guard lock(state_lock());
    auto state = load_state(root_);
    FeatureQuery q;
    q.configuration.feature_id = feature_id;
    auto features = state.find("features");
    if (features == state.end() || !features->is_object()) return q;
    auto it = features->find(std::to_string(feature_id));
    if (it == features->end() || !it->is_number_unsigned()) return q;
    // The enabled state takes two bits, 4 and 5, of the flags: a stored 2 becomes 0x20 and a 1
    // becomes 0x10. The mask keeps a larger stored number from spilling into the bits above.
    q.configuration.flags = (it->get<std::uint32_t>() & 0x3) << 4;
    return q;
  }

  void broadcast_setting_change(std::string_view area, std::chrono::milliseconds) override {
    append_log(root_, {{"op", "setting_change"}, {"area", std::string(area)}});
  }
  void notify_association_changed() override { append_log(root_, {{"op", "assoc_changed"}}); }
  // Only logs, with op "open" whatever the verb is; nothing is started. It shares its fault name
  // with shell_execute_process.
  WinResult<void> shell_execute(std::string_view verb, std::string_view file) override {
    if (auto f = faults_.take(kFacility, "shell_execute")) return std::unexpected(*f);
    append_log(root_, {{"op", "open"}, {"verb", std::string(verb)}, {"file", std::string(file)}});
    return {};
  }

  // "open" of a program starts it for real through the process facility (which records it), with
  // the parameters as its one argument when there are any; "runas" does the same once the
  // elevation switch accepts (ERROR_CANCELLED when it declines) and is listed in the log with its
  // answer. A bare file name is looked for in C:\Windows\System32, as Windows' search path does.
  // Other verbs have no handler here (1155).
  WinResult<std::unique_ptr<ProcessHandle>> shell_execute_process(std::string_view verb, const WinPath& file,
                                                                  std::string_view parameters,
                                                                  std::int32_t show_command) override {
    if (auto f = faults_.take(kFacility, "shell_execute")) return std::unexpected(*f);
    (void)show_command;  // the started program runs without a window state here
    if (verb != "open" && verb != "runas") return std::unexpected(WinError{kNoAssociation});
    if (verb == "runas") {
      const bool accepted = elevation_accepted(root_);
      // Logged before the refusal below, so that a declined request leaves its line too.
      append_log(root_, {{"op", "runas"},
                         {"file", file.text()},
                         {"parameters", std::string(parameters)},
                         {"answer", accepted ? "accepted" : "declined"}});
      if (!accepted) return std::unexpected(WinError{win::kCancelled});
    }
    SpawnOptions options;
    // "notepad.exe" becomes "C:\Windows\System32\notepad.exe", while a name with a backslash
    // anywhere is used as it stands.
    options.image =
        file.text().find('\\') == std::string::npos ? WinPath("C:\\Windows\\System32").join(file.text()) : file;
    if (!parameters.empty()) options.arguments.emplace_back(parameters);
    // The child's streams are not piped, so the executor runs nothing.
    static asio::io_context unused;
    // The context is static because an executor refers to its context, and the process handle may
    // outlive this call.
    auto child = make_processes(root_)->spawn(unused.get_executor(), options);
    if (!child) return std::unexpected(child.error());
    return std::unique_ptr<ProcessHandle>(std::move(*child));
  }

 private:
  // The fault is taken before the write, so an injected failure leaves the state unchanged. A save
  // that fails is reported as access denied.
  WinResult<void> set_flag(std::string_view op, const char* name, bool on) {
    if (auto f = faults_.take(kFacility, op)) return std::unexpected(*f);
    if (!change_state(root_, [&](nlohmann::json& s) { s[name] = on; }))
      return std::unexpected(WinError{win::kAccessDenied});
    return {};
  }

  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<ShellSettings> make_shell_settings(const std::filesystem::path& root) {
  return std::make_shared<HostShellSettings>(root);
}

// Gives the entries in the order they were written; a missing log gives an empty list.
std::vector<ShellLogEntry> read_shell_log(const std::filesystem::path& root) {
  std::vector<ShellLogEntry> out;
  std::ifstream in(log_path(root));
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    // value() below throws on anything but an object, so a blank or broken line has to be skipped
    // first.
    if (!entry.is_object()) continue;
    ShellLogEntry e;
    e.op = entry.value("op", "");
    // An area marks a setting change; otherwise the file is taken, and an entry with neither gets
    // an empty text.
    e.text = entry.contains("area") ? entry.value("area", "") : entry.value("file", "");
    e.verb = entry.value("verb", "");
    e.parameters = entry.value("parameters", "");
    e.answer = entry.value("answer", "");
    out.push_back(std::move(e));
  }
  return out;
}

// Indexing creates the "features" object and the entry when they are absent and replaces an
// earlier state. The id becomes decimal text, the form query_feature_configuration looks up:
// 61754985 is stored under "61754985".
bool set_shell_feature(const std::filesystem::path& root, std::uint32_t feature_id, std::uint32_t enabled_state) {
  return change_state(root, [&](nlohmann::json& s) { s["features"][std::to_string(feature_id)] = enabled_state; });
}

// Needs no state_lock, as the answer lives outside the state file. Truncating makes the last
// answer the one that counts.
bool set_elevation_answer(const std::filesystem::path& root, bool accept) {
  std::error_code ec;
  std::filesystem::create_directories(elevation_path(root).parent_path(), ec);
  std::ofstream out(elevation_path(root), std::ios::trunc);
  out << (accept ? "accept" : "decline") << "\n";
  return static_cast<bool>(out);
}

bool set_app_bar_state(const std::filesystem::path& root, std::uint32_t state) {
  return change_state(root, [&](nlohmann::json& s) { s["appBarState"] = state; });
}

}  // namespace vexa::platform::host
