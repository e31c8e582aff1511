// vexa_host.exe: this machine's counterpart of the Windows installer and a few host utilities,
// acting on VEXA_HOST_ROOT (or --root DIR).
//   vexa_host.exe install [--user NAME] [--service-binary PATH | --no-service]
//   vexa_host.exe prepare                       the bare machine (no product folders)
//   vexa_host.exe windows-path HOST_PATH        prints the Windows form of a host path
//   vexa_host.exe host-path WINDOWS_PATH        prints the host form of a Windows path
//   vexa_host.exe protect|unprotect IN OUT      data protection for the running account
//   vexa_host.exe follow-log FILE [--from BYTES] prints FILE from byte BYTES on, then what is
//                                               appended, until standard output closes
//   vexa_host.exe ui-language NAME|clear        poses the user's UI language ("de-DE")
//   vexa_host.exe boot-time RFC3339|clear       poses the boot moment ("2026-12-15T08:12:03.456Z")
//   vexa_host.exe system-restore on|off         switches System Restore on or off
//   vexa_host.exe token UID admin enabled|deny-only|absent
//                                               the Administrators group in the tokens of the
//                                               uid's processes: enabled, for deny only, or none
//                                               (the other groups: a user's defaults)
//   vexa_host.exe elevation accept|decline      the user's answer to later elevation prompts
//                                               ("runas"; decline: error 1223)
//   vexa_host.exe cpu-binding PID               prints the process's default CPU sets and affinity:
//                                               "cpu_sets=258,259 affinity=0x3 system=0xff"
//                                               (no CPU sets: "cpu_sets= ...")
//   vexa_host.exe displays set FILE             replaces the display table with FILE's JSON array
//                                               (host_display_config.h) and empties the call log
//   vexa_host.exe displays fail CALL CODE [COUNT|* [SKIP]]
//                                               fails CALL (set_config, change_settings,
//                                               change_settings.DISPLAYn, set_hdr,
//                                               set_advanced_color, query_config, buffer_sizes,
//                                               enum_settings, ...) with CODE (a Windows number,
//                                               or a negative DISP_CHANGE answer), COUNT times
//                                               or until cleared, after SKIP calls that pass
//   vexa_host.exe displays clear-faults         removes every display fault
//   vexa_host.exe displays show                 one line per display: "\\.\DISPLAY1 0:1:10
//                                               current=1920x1080@60 persisted=1920x1080@60 hdr=off"
//                                               (" inactive" appended for an inactive one)
//   vexa_host.exe displays log                  the changes received, one line each
//                                               ("SetDisplayConfig flags=0x15a0 result=0")
// Exit codes: 0 success, 1 usage, 2 the operation failed (its Windows error is printed).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/host/host_data_protection.h"
#include "libs/platform/host/host_display_config.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/host_shell_settings.h"
#include "libs/platform/host/host_system_info.h"
#include "libs/platform/host/host_system_restore.h"
#include "libs/platform/host/install.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/token_table.h"
#include "libs/platform/host/unique_fd.h"

namespace host = vexa::platform::host;
using vexa::platform::WinError;
using vexa::platform::WinPath;

namespace {

// The uid's token record with a user's default groups and the Administrators group as asked.
int set_admin_group(const std::filesystem::path& root, std::uint32_t uid, std::string_view state) {
  namespace attr = vexa::platform::group_attr;
  constexpr std::uint32_t kOn = attr::kMandatory | attr::kEnabledByDefault | attr::kEnabled;
  const host::TokenTable table(root);
  auto record = table.find_uid(uid).value_or(host::TokenRecord{});
  std::vector<vexa::platform::TokenGroup> groups = {{std::string(host::kEveryoneSid), kOn},
                                                    {std::string(host::kUsersSid), kOn},
                                                    {std::string(host::kInteractiveSid), kOn},
                                                    {std::string(host::kAuthenticatedUsersSid), kOn}};
  if (state == "enabled") groups.push_back({std::string(host::kAdministratorsSid), kOn | attr::kOwner});
  if (state == "deny-only") groups.push_back({std::string(host::kAdministratorsSid), attr::kUseForDenyOnly});
  record.groups = std::move(groups);
  table.set_uid(uid, record);
  return 0;
}

int usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: vexa_host.exe [--root DIR] install [--user NAME] [--service-binary PATH | --no-service]\n"
      "       vexa_host.exe [--root DIR] prepare | windows-path HOST_PATH | host-path WINDOWS_PATH\n"
      "       vexa_host.exe [--root DIR] protect|unprotect IN OUT\n"
      "       vexa_host.exe follow-log FILE [--from BYTES]\n"
      "       vexa_host.exe [--root DIR] ui-language NAME|clear | boot-time RFC3339|clear\n"
      "       vexa_host.exe [--root DIR] system-restore on|off\n"
      "       vexa_host.exe [--root DIR] elevation accept|decline\n"
      "       vexa_host.exe [--root DIR] token UID admin enabled|deny-only|absent\n"
      "       vexa_host.exe [--root DIR] cpu-binding PID    prints cpu_sets=IDS affinity=0xMASK system=0xMASK\n"
      "       vexa_host.exe [--root DIR] displays set FILE | fail CALL CODE [COUNT|* [SKIP]] | clear-faults | show | "
      "log\n"
      "Only install and prepare create a missing root; the other commands need an existing one.\n",
      out);
  return 1;
}

int failed(std::string_view what, WinError error) {
  fmt::print(stderr, "{} failed: {} [{}]\n", what, vexa::platform::windows_error_text(error), error.code);
  return 2;
}

int print_cpu_binding(const std::filesystem::path& root, std::uint32_t pid) {
  host::HostProcesses processes(root);
  host::HostCpuSets cpu_sets(root);
  auto process = processes.open(pid, vexa::platform::process_access::kQueryLimitedInformation);
  if (!process) return failed("open process", process.error());
  std::uint32_t count = 0;
  std::vector<std::uint32_t> ids(64);
  if (auto got = cpu_sets.get_process_default_cpu_sets(**process, ids, count); !got) {
    if (got.error().code != vexa::platform::win::kInsufficientBuffer) return failed("cpu sets", got.error());
    ids.resize(count);
    if (auto again = cpu_sets.get_process_default_cpu_sets(**process, ids, count); !again)
      return failed("cpu sets", again.error());
  }
  ids.resize(count);
  auto affinity = cpu_sets.get_process_affinity_mask(**process);
  if (!affinity) return failed("affinity", affinity.error());
  std::string list;
  for (std::size_t i = 0; i < ids.size(); ++i) list += fmt::format("{}{}", i == 0 ? "" : ",", ids[i]);
  fmt::print("cpu_sets={} affinity=0x{:x} system=0x{:x}\n", list, affinity->process_mask, affinity->system_mask);
  return 0;
}

std::filesystem::path own_folder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The log follower of scripts/run. Unlike `tail -F`, it notices that its reader has gone even
// while the file is quiet (a pipe whose reading end closed polls as POLLERR, a hung-up terminal
// as POLLHUP) and ends then, so that the script goes on to stop what it started. A file that is
// replaced or shortened is followed from its start.
int follow_log(const std::filesystem::path& file, off_t from) {
  constexpr auto kPollInterval = std::chrono::milliseconds(200);
  ::signal(SIGPIPE, SIG_IGN);
  host::UniqueFd fd;
  ino_t inode = 0;
  off_t at = from;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    if (!fd.valid()) {
      fd = host::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat st {};
      if (fd.valid() && ::fstat(fd.get(), &st) == 0) {
        inode = st.st_ino;
        if (st.st_size < at) at = 0;
        ::lseek(fd.get(), at, SEEK_SET);
      }
    }
    bool replaced = false;
    if (fd.valid()) {
      struct stat now {};
      struct stat open_file {};
      replaced = ::stat(file.c_str(), &now) != 0 || now.st_ino != inode;
      if (::fstat(fd.get(), &open_file) == 0 && open_file.st_size < at) {
        at = 0;
        ::lseek(fd.get(), 0, SEEK_SET);
      }
      for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!write_all(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n))) return 0;
        at += n;
      }
      if (replaced) {
        fd = host::UniqueFd();
        at = 0;
      }
    }
    pollfd out{STDOUT_FILENO, 0, 0};
    if (::poll(&out, 1, static_cast<int>(kPollInterval.count())) > 0 && (out.revents & (POLLERR | POLLHUP)) != 0)
      return 0;
  }
}

int displays_command(const std::filesystem::path& root, const std::vector<std::string>& args) {
  const auto& verb = args.size() >= 2 ? args[1] : std::string();
  if (verb == "set" && args.size() == 3) {
    std::ifstream in(args[2]);
    auto table = nlohmann::json::parse(in, nullptr, false);
    if (!in || !host::set_display_table(root, table)) {
      fmt::print(stderr, "displays set: {} is not a JSON array of display entries\n", args[2]);
      return 2;
    }
    return 0;
  }
  if (verb == "fail" && args.size() >= 4 && args.size() <= 6) {
    std::int64_t code = 0;
    std::optional<std::uint32_t> count;
    std::uint32_t skip = 0;
    auto read_u32 = [](const std::string& text, std::uint32_t& out) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
      return ec == std::errc() && end == text.data() + text.size();
    };
    const auto& text = args[3];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc() || end != text.data() + text.size() || code < INT32_MIN || code > UINT32_MAX) return usage();
    if (args.size() >= 5 && args[4] != "*") {
      std::uint32_t n = 0;
      if (!read_u32(args[4], n)) return usage();
      count = n;
    }
    if (args.size() == 6 && !read_u32(args[5], skip)) return usage();
    const auto dot = args[2].find('.');
    const auto op = args[2].substr(0, dot);
    const auto object = dot == std::string::npos ? std::string() : args[2].substr(dot + 1);
    const bool set = host::FaultTable(root).set("display", op, static_cast<std::uint32_t>(code), count, object, skip);
    return set ? 0 : failed("displays fail", WinError{vexa::platform::win::kAccessDenied});
  }
  if (verb == "clear-faults" && args.size() == 2) {
    host::FaultTable(root).clear_all("display");
    return 0;
  }
  if (verb == "show" && args.size() == 2) {
    auto mode = [](const vexa::platform::DisplayDeviceMode& m) {
      return fmt::format("{}x{}@{}", m.width, m.height, m.frequency);
    };
    for (const auto& d : host::read_display_table(root))
      fmt::print("{} {} current={} persisted={} hdr={}{}\n", d.device, d.id, mode(d.current), mode(d.persisted),
                 d.hdr_enabled ? "on" : "off", d.active ? "" : " inactive");
    return 0;
  }
  if (verb == "log" && args.size() == 2) {
    for (const auto& call : host::read_display_calls(root)) fmt::print("{}\n", host::display_call_text(call));
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path root = host::host_root();
  if (args.size() >= 2 && args[0] == "--root") {
    root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "/?") {
    usage(stdout);
    return 0;
  }
  if (command == "follow-log" && (args.size() == 2 || (args.size() == 4 && args[2] == "--from"))) {
    long long from = 0;
    if (args.size() == 4) {
      const auto& text = args[3];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), from);
      if (ec != std::errc() || end != text.data() + text.size() || from < 0) return usage();
    }
    return follow_log(args[1], static_cast<off_t>(from));
  }
  // Installation (and the bare machine) create a root; everything else acts on an existing one.
  if (command != "install" && command != "prepare" && !host::host_root_exists(root)) {
    fmt::print(stderr, "{}\n", host::host_root_not_found_text(root));
    return 2;
  }

  if (command == "install") {
    host::InstallOptions options{root, {}, own_folder() / "vexa_service.exe"};
    options.system_tools_folder = own_folder();
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--user" && i + 1 < args.size()) {
        options.user_name = args[++i];
      } else if (args[i] == "--service-binary" && i + 1 < args.size()) {
        options.service_executable = args[++i];
      } else if (args[i] == "--no-service") {
        options.service_executable.clear();
      } else {
        return usage();
      }
    }
    if (!options.service_executable.empty()) {
      // Checked before anything is created: a mistyped path must not leave a registration that
      // can never start.
      std::error_code ec;
      if (!std::filesystem::is_regular_file(options.service_executable, ec) ||
          ::access(options.service_executable.c_str(), X_OK) != 0) {
        fmt::print(stderr, "install failed: service binary not found or not executable: {}\n",
                   options.service_executable.string());
        return 2;
      }
    }
    auto result = host::install_product(options);
    if (!result) return failed("install", result.error());
    fmt::print("host root: {}\nproduct folder: {}\nmaker folder: {}\n", root.string(), result->product_folder.text(),
               result->maker_folder.text());
    if (result->service_image) fmt::print("service {}: {}\n", host::kServiceName, result->service_image->text());
    return 0;
  }
  if (command == "prepare" && args.size() == 1) {
    auto prepared = host::prepare_host_root(root);
    return prepared ? 0 : failed("prepare", prepared.error());
  }
  if (command == "windows-path" && args.size() == 2) {
    fmt::print("{}\n", host::DriveTable(root).to_windows(std::filesystem::absolute(args[1])).text());
    return 0;
  }
  if (command == "host-path" && args.size() == 2) {
    auto location = host::DriveTable(root).to_host(WinPath(args[1]));
    if (!location) return failed("host-path", location.error());
    fmt::print("{}\n", location->path.string());
    return 0;
  }
  if ((command == "protect" || command == "unprotect") && args.size() == 3) {
    std::ifstream in(args[1], std::ios::binary);
    if (!in) return failed("read " + args[1], WinError{vexa::platform::win::kFileNotFound});
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    host::HostDataProtection protection(root);
    auto output = command == "protect" ? protection.protect(input) : protection.unprotect(input);
    if (!output) return failed(command, output.error());
    std::ofstream(args[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(output->data()), static_cast<std::streamsize>(output->size()));
    return 0;
  }
  if (command == "cpu-binding" && args.size() == 2) {
    std::uint32_t pid = 0;
    const auto& text = args[1];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size()) return usage();
    return print_cpu_binding(root, pid);
  }
  if (command == "displays") return displays_command(root, args);
  if (command == "system-restore" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    auto set = host::set_system_restore_enabled(root, args[1] == "on");
    return set ? 0 : failed("system-restore", set.error());
  }
  if (command == "token" && args.size() == 4 && args[2] == "admin" &&
      (args[3] == "enabled" || args[3] == "deny-only" || args[3] == "absent")) {
    std::uint32_t uid = 0;
    const auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), uid);
    if (ec != std::errc() || end != args[1].data() + args[1].size()) return usage();
    return set_admin_group(root, uid, args[3]);
  }
  if (command == "elevation" && args.size() == 2 && (args[1] == "accept" || args[1] == "decline")) {
    if (host::set_elevation_answer(root, args[1] == "accept")) return 0;
    fmt::print(stderr, "elevation failed: the root cannot be written\n");
    return 2;
  }
  if ((command == "ui-language" || command == "boot-time") && args.size() == 2) {
    const auto file = command == "ui-language" ? host::ui_language_file(root) : host::boot_time_file(root);
    std::error_code ec;
    if (args[1] == "clear") {
      std::filesystem::remove(file, ec);
      return 0;
    }
    if (command == "boot-time" && !host::parse_utc_rfc3339(args[1])) {
      fmt::print(stderr, "boot-time needs a UTC time such as 2026-12-15T08:12:03.456Z\n");
      return 1;
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << args[1];
    return 0;
  }
  return usage();
}
