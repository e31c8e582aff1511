#pragma once
// The service table of this machine: <root>/scm.db, shared by the manager side (any process
// that opens the manager: sc.exe, the desktop program, tests) and the service side (the
// dispatcher inside the service process). Rows carry the configuration and the last reported
// status; every status change is also appended to a history that tests read. Each change is
// one IMMEDIATE transaction, so several processes can work on one table.
//
// Internal to the host: product code goes through ServiceControlManager / ServiceDispatcher.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/linux_process.h"  // process_start_ticks, process_alive
#include "libs/platform/service_control.h"
#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {

// Environment marker with which the manager starts a service process: the service name and
// the start instance. A dispatcher claims the instance once, so a copy of the marker inherited
// by a grandchild is worth nothing.
inline constexpr const char* kScmServiceEnv = "VEXA_SCM_SERVICE";
inline constexpr const char* kScmInstanceEnv = "VEXA_SCM_INSTANCE";

struct ServiceRecord {
  std::int64_t id = 0;
  std::string name;
  std::string display_name;
  std::string image_path;  // the command line as configured (binPath)
  std::uint32_t start_type = svc::kDemandStart;
  bool delayed_auto_start = false;
  std::uint32_t error_control = svc::kErrorNormal;
  ServiceStatus status{svc::kWin32OwnProcess, svc::kStopped, 0, win::kServiceNeverStarted, 0, 0, 0};
  std::uint32_t process_id = 0;
  std::int64_t process_start_ticks = 0;
  std::int64_t instance = 0;  // counts starts
  std::int64_t dispatcher_pid = 0;
  std::string control_endpoint;  // the dispatcher's control socket
  std::vector<std::string> start_args;
  bool marked_for_delete = false;
  std::uint32_t denied_access = 0;  // rights OpenService refuses (5)
  std::string load_order_group;
  std::vector<std::string> dependencies;
  // The process that put the service in START_PENDING and has yet to record the service's
  // process: when it dies in between, nothing would ever report, so the service counts as stopped.
  std::int64_t starter_pid = 0;
  std::int64_t starter_start_ticks = 0;
};

struct StatusHistoryEntry {
  std::int64_t time_ms = 0;  // Unix milliseconds
  std::string source;        // "manager" or "service"
  ServiceStatus status;
  std::uint32_t process_id = 0;
};

// One injected failure: `operation` is the API call's name ("OpenSCManager", "OpenService",
// "CreateService", "StartService", "ControlService", "QueryServiceStatus",
// "QueryServiceConfig", "ChangeServiceConfig", "ChangeServiceConfig2", "DeleteService",
// "EnumServicesStatus" (never per service), "StartServiceCtrlDispatcher",
// "RegisterServiceCtrlHandler", "SetServiceStatus"), `service` a service name or "*"; `skip`
// matching calls succeed first, then `remaining` calls fail (-1: all). A config query makes two
// "QueryServiceConfig" calls, as on Windows: its size query, then the read (skip 1 fails the read). "hold" parks any of
// them before it acts; "hold-after" is honoured by "ChangeServiceConfig", "ChangeServiceConfig2" and "ControlService"
// once they acted.
//
// Faults live in the root's fault folder (faults.h): "scm.<operation>" for any service, else
// "scm.<operation>.<service name in lower case>"; a call tries its service's file first:
//   echo "1055 1 2" > "$VEXA_HOST_ROOT/faults/scm.StartService.vexaservice"
struct ScmFault {
  std::string operation;
  std::string service = "*";
  std::uint32_t error = 0;
  std::int64_t remaining = -1;
  std::int64_t skip = 0;
};

// A service name as it appears in a fault's file name (ASCII letters in lower case).
[[nodiscard]] std::string scm_fault_name(std::string_view service);

class ScmStore {
 public:
  [[nodiscard]] static WinResult<ScmStore> open(const std::filesystem::path& root);

  [[nodiscard]] sqlite::Database& db() { return db_; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  [[nodiscard]] WinResult<std::optional<ServiceRecord>> find(std::string_view name);
  [[nodiscard]] WinResult<std::vector<std::string>> names();
  [[nodiscard]] WinResult<std::int64_t> insert(const ServiceRecord& record);
  [[nodiscard]] WinResult<void> update(const ServiceRecord& record);
  [[nodiscard]] WinResult<void> remove(std::int64_t id);
  [[nodiscard]] WinResult<bool> display_name_taken(std::string_view display_name, std::int64_t except_id);
  [[nodiscard]] WinResult<void> append_history(const ServiceRecord& record, std::string_view source);
  [[nodiscard]] WinResult<std::vector<StatusHistoryEntry>> history(std::string_view name);

  // When the row says a process runs the service but that process is gone, the service is
  // STOPPED with ERROR_PROCESS_ABORTED, as Windows reports a crashed service. Writes the row.
  [[nodiscard]] WinResult<void> reconcile_process(ServiceRecord& record);

  [[nodiscard]] WinResult<void> check_fault(std::string_view operation, std::string_view service);
  // Waits while a "hold-after" file of the operation exists, once the call acted.
  void hold_after(std::string_view operation, std::string_view service);
  [[nodiscard]] WinResult<void> inject_fault(const ScmFault& fault);

 private:
  ScmStore(std::filesystem::path root, sqlite::Database db)
      : root_(std::move(root)), faults_(root_), db_(std::move(db)) {}
  std::filesystem::path root_;
  FaultTable faults_;
  sqlite::Database db_;
};

// The SQLite failure as the service API reports it: 1055 busy, 5 denied, 1065 otherwise.
[[nodiscard]] WinError scm_db_error(const sqlite::Error& e);

// Name comparison of the service table: ASCII letters without regard to case.
[[nodiscard]] bool same_service_name(std::string_view a, std::string_view b);

}  // namespace vexa::platform::host
