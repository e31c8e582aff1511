#pragma once
// Job objects: a set of processes managed together. A process assigned to a job stays in it, and
// every process it starts later joins it too. The job's accounting covers every process that ever
// ran in it (CPU time of the ended ones included), its active-process count the live ones; it can
// terminate them all at once, and with kill-on-close set it does so when the job is closed
// (destroyed). A job is used from one thread at a time.

#include <cstdint>
#include <memory>

#include "libs/platform/processes.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

// JOBOBJECT_BASIC_ACCOUNTING_INFORMATION, as far as it is used.
struct JobAccounting {
  std::uint64_t total_user_time_100ns = 0;
  std::uint64_t total_kernel_time_100ns = 0;
  std::uint32_t total_processes = 0;
  std::uint32_t active_processes = 0;
};

class JobObject {
 public:
  virtual ~JobObject() = default;
  // SetInformationJobObject(JobObjectExtendedLimitInformation) with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE.
  [[nodiscard]] virtual WinResult<void> set_kill_on_close(bool kill) = 0;
  // AssignProcessToJobObject; 5 when the process already belongs to another job.
  [[nodiscard]] virtual WinResult<void> assign(const ProcessHandle& process) = 0;
  // QueryInformationJobObject(JobObjectBasicAccountingInformation).
  [[nodiscard]] virtual WinResult<JobAccounting> accounting() = 0;
  // TerminateJobObject: every live process of the job ends with `exit_code`.
  [[nodiscard]] virtual WinResult<void> terminate(std::uint32_t exit_code) = 0;
};

class JobObjects {
 public:
  virtual ~JobObjects() = default;
  // CreateJobObjectW without a name.
  [[nodiscard]] virtual WinResult<std::unique_ptr<JobObject>> create() = 0;
};

}  // namespace vexa::platform
