// sc.exe on this machine: the Windows service control tool over the service table of
// VEXA_HOST_ROOT. Takes Windows' argument forms ("sc create NAME binPath= PATH start= auto"),
// prints what the real tool prints where people and scripts read it, and exits with the
// Windows error number of a failed call (0 on success; 1 for numbers above 255).

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/scm_manager.h"
#include "libs/platform/service_control.h"

namespace {

using namespace vexa::platform;
using vexa::platform::host::HostServiceControlManager;

constexpr int kInvalidCommandLine = 1639;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int failed(std::string_view call, std::uint32_t code) {
  fmt::print("[SC] {} FAILED {}:\n\n{}\n\n", call, code, service_error_text(code));
  return static_cast<int>(code);
}

void print_usage() {
  fmt::print(
      "DESCRIPTION:\n        SC is a command line program used for communicating with the\n"
      "        Service Control Manager and services.\nUSAGE:\n"
      "        sc <server> [command] [service name] <option1> <option2>...\n\n"
      "        Commands: query, queryex, qc, start, stop, control, create, config, delete\n"
      "        query/queryex without a service name lists services: state= <active|inactive|all>\n"
      "        create/config options: binPath= <path> start= <demand|auto|delayed-auto|disabled>\n"
      "                               DisplayName= <name> type= <own|share> error= <normal|severe|critical|ignore>\n");
}

int usage(std::string_view command) {
  print_usage();
  if (!command.empty()) fmt::print("\n[SC] unknown or incomplete command: {}\n", command);
  return kInvalidCommandLine;
}

bool asks_for_help(std::string_view arg) {
  return arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help" || iequals(arg, "help");
}

std::string accepted_flags(std::uint32_t accepted) {
  return fmt::format("({}, {}, {})", accepted & svc::kAcceptStop ? "STOPPABLE" : "NOT_STOPPABLE",
                     accepted & svc::kAcceptPauseContinue ? "PAUSABLE" : "NOT_PAUSABLE",
                     accepted & svc::kAcceptShutdown ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
}

void print_status(std::string_view name, const ServiceStatus& s, const std::uint32_t* pid,
                  const std::string* display_name = nullptr) {
  fmt::print("\nSERVICE_NAME: {}\n", name);
  if (display_name != nullptr) fmt::print("DISPLAY_NAME: {}\n", *display_name);
  fmt::print("        TYPE               : {:x}  {}\n", s.service_type, service_type_name(s.service_type));
  fmt::print("        STATE              : {}  {}\n", s.current_state, service_state_name(s.current_state));
  fmt::print("                                {}\n", accepted_flags(s.controls_accepted));
  fmt::print("        WIN32_EXIT_CODE    : {}  (0x{:x})\n", s.win32_exit_code, s.win32_exit_code);
  fmt::print("        SERVICE_EXIT_CODE  : {}  (0x{:x})\n", s.service_specific_exit_code, s.service_specific_exit_code);
  fmt::print("        CHECKPOINT         : 0x{:x}\n", s.check_point);
  fmt::print("        WAIT_HINT          : 0x{:x}\n", s.wait_hint_ms);
  if (pid != nullptr) {
    fmt::print("        PID                : {}\n", *pid);
    fmt::print("        FLAGS              :\n");
  }
}

// "key= value" pairs after the service name; keys compare without regard to case.
struct Options {
  std::optional<std::string> bin_path, start, display_name, type, error;
  bool ok = true;
};

Options parse_options(const std::vector<std::string>& args, std::size_t from) {
  Options o;
  for (std::size_t i = from; i < args.size(); i += 2) {
    const auto& key = args[i];
    if (i + 1 >= args.size() || key.empty() || key.back() != '=') {
      o.ok = false;
      return o;
    }
    const auto& value = args[i + 1];
    if (iequals(key, "binPath="))
      o.bin_path = value;
    else if (iequals(key, "start="))
      o.start = value;
    else if (iequals(key, "DisplayName="))
      o.display_name = value;
    else if (iequals(key, "type="))
      o.type = value;
    else if (iequals(key, "error="))
      o.error = value;
    else
      o.ok = false;
  }
  return o;
}

struct StartChoice {
  std::uint32_t start_type;
  bool delayed;
};
std::optional<StartChoice> parse_start(std::string_view v) {
  if (iequals(v, "boot")) return StartChoice{svc::kBootStart, false};
  if (iequals(v, "system")) return StartChoice{svc::kSystemStart, false};
  if (iequals(v, "auto")) return StartChoice{svc::kAutoStart, false};
  if (iequals(v, "delayed-auto")) return StartChoice{svc::kAutoStart, true};
  if (iequals(v, "demand")) return StartChoice{svc::kDemandStart, false};
  if (iequals(v, "disabled")) return StartChoice{svc::kDisabled, false};
  return std::nullopt;
}
std::optional<std::uint32_t> parse_type(std::string_view v) {
  if (iequals(v, "own")) return svc::kWin32OwnProcess;
  if (iequals(v, "share")) return svc::kWin32ShareProcess;
  if (iequals(v, "kernel")) return svc::kKernelDriver;
  if (iequals(v, "filesys")) return svc::kFileSystemDriver;
  return std::nullopt;
}
std::optional<std::uint32_t> parse_error_control(std::string_view v) {
  if (iequals(v, "ignore")) return svc::kErrorIgnore;
  if (iequals(v, "normal")) return svc::kErrorNormal;
  if (iequals(v, "severe")) return svc::kErrorSevere;
  if (iequals(v, "critical")) return svc::kErrorCritical;
  return std::nullopt;
}

std::optional<std::uint32_t> parse_control(std::string_view v) {
  if (iequals(v, "paramchange")) return svc::kControlParamChange;
  if (iequals(v, "netbindadd")) return svc::kControlNetBindAdd;
  if (iequals(v, "netbindremove")) return svc::kControlNetBindRemove;
  if (iequals(v, "netbindenable")) return svc::kControlNetBindEnable;
  if (iequals(v, "netbinddisable")) return svc::kControlNetBindDisable;
  std::uint32_t code = 0;
  for (char c : v) {
    if (c < '0' || c > '9' || code > 100000) return std::nullopt;
    code = code * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v.empty()) return std::nullopt;
  return code;
}

// "sc query [state= active|inactive|all]": every Win32 service in that state, in the manager's
// enumeration order (active ones unless told otherwise).
int list_services(HostServiceControlManager& scm, const ScManagerHandle& manager, const std::vector<std::string>& args,
                  bool extended) {
  std::uint32_t states = svc::kStateActive;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (!iequals(args[i], "state=") || i + 1 >= args.size()) return usage(args[0]);
    const auto& v = args[i + 1];
    if (iequals(v, "active"))
      states = svc::kStateActive;
    else if (iequals(v, "inactive"))
      states = svc::kStateInactive;
    else if (iequals(v, "all"))
      states = svc::kStateAll;
    else
      return usage(args[0]);
  }
  auto listed = scm.enumerate_services_status(manager, svc::kWin32, states);
  if (!listed) return failed("EnumServicesStatus", listed.error().code);
  for (const auto& entry : *listed)
    print_status(entry.service_name, entry.status.status, extended ? &entry.status.process_id : nullptr,
                 &entry.display_name);
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.empty() || asks_for_help(args[0])) {
    print_usage();
    return 0;
  }
  const std::string& command = args[0];
  const bool listing =
      (iequals(command, "query") || iequals(command, "queryex")) && (args.size() == 1 || iequals(args[1], "state="));
  if (args.size() < 2 && !listing) return usage(command);
  if (args.size() >= 2 && asks_for_help(args[1])) {
    print_usage();
    return 0;
  }
  const auto root = vexa::platform::host::host_root();
  if (!vexa::platform::host::host_root_exists(root)) {
    fmt::print(stderr, "[SC] {}\n", vexa::platform::host::host_root_not_found_text(root));
    return static_cast<int>(win::kPathNotFound);
  }
  auto opened = HostServiceControlManager::open(root);
  if (!opened) return failed("OpenSCManager", opened.error().code);
  auto& scm = **opened;
  const bool creating = iequals(command, "create");
  auto manager = scm.open_manager(creating ? svc::kScManagerCreateService | svc::kScManagerConnect
                                           : svc::kScManagerConnect | (listing ? svc::kScManagerEnumerateService : 0));
  if (!manager) return failed("OpenSCManager", manager.error().code);
  if (listing) return list_services(scm, *manager, args, iequals(command, "queryex"));
  const std::string& name = args[1];

  if (creating || iequals(command, "config")) {
    const auto o = parse_options(args, 2);
    if (!o.ok || (creating && !o.bin_path)) return usage(command);
    std::optional<StartChoice> start;
    std::optional<std::uint32_t> type, error_control;
    if (o.start && !(start = parse_start(*o.start))) return usage(command);
    if (o.type && !(type = parse_type(*o.type))) return usage(command);
    if (o.error && !(error_control = parse_error_control(*o.error))) return usage(command);
    ServiceHandle service;
    if (creating) {
      NewService s;
      s.name = name;
      s.display_name = o.display_name.value_or("");
      s.service_type = type.value_or(svc::kWin32OwnProcess);
      s.start_type = start ? start->start_type : svc::kDemandStart;
      s.error_control = error_control.value_or(svc::kErrorNormal);
      s.binary_path_name = *o.bin_path;
      auto made = scm.create_service(*manager, s);
      if (!made) return failed("CreateService", made.error().code);
      service = *made;
    } else {
      auto found = scm.open_service(*manager, name, svc::kServiceChangeConfig | svc::kServiceQueryConfig);
      if (!found) return failed("OpenService", found.error().code);
      service = *found;
      ServiceConfigChange change;
      change.service_type = type;
      change.error_control = error_control;
      change.binary_path_name = o.bin_path;
      change.display_name = o.display_name;
      if (start) change.start_type = start->start_type;
      if (auto r = scm.change_service_config(service, change); !r) return failed("ChangeServiceConfig", r.error().code);
    }
    if (start && (start->delayed || !creating)) {
      if (auto r = scm.change_delayed_auto_start(service, start->delayed); !r)
        return failed("ChangeServiceConfig2", r.error().code);
    }
    fmt::print("[SC] {} SUCCESS\n", creating ? "CreateService" : "ChangeServiceConfig");
    return 0;
  }

  if (iequals(command, "start")) {
    auto service = scm.open_service(*manager, name, svc::kServiceStart | svc::kServiceQueryStatus);
    if (!service) return failed("OpenService", service.error().code);
    const std::vector<std::string> start_args(args.begin() + 2, args.end());
    if (auto r = scm.start_service(*service, start_args); !r) return failed("StartService", r.error().code);
    auto status = scm.query_service_status(*service);
    if (!status) return failed("QueryServiceStatusEx", status.error().code);
    print_status(service->name, status->status, &status->process_id);
    return 0;
  }

  if (iequals(command, "stop") || iequals(command, "control")) {
    std::uint32_t control = svc::kControlStop;
    if (iequals(command, "control")) {
      if (args.size() < 3) return usage(command);
      auto parsed = parse_control(args[2]);
      if (!parsed) return failed("ControlService", win::kInvalidParameter);
      control = *parsed;
    }
    const std::uint32_t access = control == svc::kControlStop        ? svc::kServiceStop
                                 : control >= svc::kFirstUserControl ? svc::kServiceUserDefinedControl
                                                                     : svc::kServicePauseContinue;
    auto service = scm.open_service(*manager, name, access | svc::kServiceQueryStatus);
    if (!service) return failed("OpenService", service.error().code);
    auto status = scm.control_service(*service, control);
    if (!status) return failed("ControlService", status.error().code);
    print_status(service->name, *status, nullptr);
    return 0;
  }

  if (iequals(command, "query") || iequals(command, "queryex")) {
    auto service = scm.open_service(*manager, name, svc::kServiceQueryStatus);
    if (!service) return failed("EnumQueryServicesStatus:OpenService", service.error().code);
    auto status = scm.query_service_status(*service);
    if (!status) return failed("QueryServiceStatus", status.error().code);
    print_status(service->name, status->status, iequals(command, "queryex") ? &status->process_id : nullptr);
    return 0;
  }

  if (iequals(command, "qc")) {
    auto service = scm.open_service(*manager, name, svc::kServiceQueryConfig);
    if (!service) return failed("OpenService", service.error().code);
    auto config = scm.query_service_config(*service);
    if (!config) return failed("QueryServiceConfig", config.error().code);
    const bool delayed = scm.query_delayed_auto_start(*service).value_or(false);
    fmt::print("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: {}\n", service->name);
    fmt::print("        TYPE               : {:x}  {}\n", config->service_type,
               service_type_name(config->service_type));
    fmt::print("        START_TYPE         : {}   {}{}\n", config->start_type,
               service_start_type_name(config->start_type),
               delayed && config->start_type == svc::kAutoStart ? "  (DELAYED)" : "");
    constexpr std::string_view kErrorNames[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
    fmt::print("        ERROR_CONTROL      : {}   {}\n", config->error_control,
               config->error_control < 4 ? kErrorNames[config->error_control] : "UNKNOWN");
    fmt::print("        BINARY_PATH_NAME   : {}\n", config->binary_path_name);
    fmt::print("        LOAD_ORDER_GROUP   : {}\n", config->load_order_group);
    fmt::print("        TAG                : {}\n", config->tag_id);
    fmt::print("        DISPLAY_NAME       : {}\n", config->display_name);
    fmt::print("        DEPENDENCIES       : {}\n", config->dependencies.empty() ? "" : config->dependencies.front());
    for (std::size_t i = 1; i < config->dependencies.size(); ++i)
      fmt::print("                           : {}\n", config->dependencies[i]);
    fmt::print("        SERVICE_START_NAME : {}\n", config->service_start_name);
    return 0;
  }

  if (iequals(command, "delete")) {
    auto service = scm.open_service(*manager, name, svc::kDelete);
    if (!service) return failed("OpenService", service.error().code);
    if (auto r = scm.delete_service(*service); !r) return failed("DeleteService", r.error().code);
    fmt::print("[SC] DeleteService SUCCESS\n");
    return 0;
  }
  return usage(command);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = run(args);
  std::fflush(stdout);
  // Windows exit codes are 32 bits, ours 8: an error number above 255 would be cut (1024 would
  // even read as success), so those exit with 1. The printed "FAILED <n>" line keeps the number.
  return code <= 255 ? code : 1;
}
