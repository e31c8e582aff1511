#pragma once
// Processes on this machine, from /proc: the image path from /proc/<pid>/exe (never the
// 15-character comm), parents and start times from /proc/<pid>/stat, memory from
// /proc/<pid>/status, the owner from the real uid of /proc/<pid>/status through the root's
// account table (accounts.h). Open processes and children are held by pidfds, so no call can reach a
// later process that reused the id. Children are started with posix_spawn.
// Fault names: process.{snapshot,open,spawn,terminate,owner}.

#include <filesystem>
#include <memory>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/process_machine.h"
#include "libs/platform/processes.h"

namespace vexa::platform::host {

class HostProcesses final : public Processes {
 public:
  explicit HostProcesses(std::filesystem::path root);
  WinResult<std::vector<ProcessEntry>> snapshot() override;
  WinResult<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override;
  WinResult<std::unique_ptr<ChildProcess>> spawn(const asio::any_io_executor& executor,
                                                 const SpawnOptions& options) override;
  WinResult<WinPath> current_executable() override;
  std::uint32_t current_process_id() override;

  // The session of the process's account: the token table's record of the pid or its uid, else 0
  // for LocalSystem and 1 for every other account.
  WinResult<std::uint32_t> session_id(std::uint32_t pid) override;

 private:
  std::filesystem::path root_;
  DriveTable drives_;
  FaultTable faults_;
  ProcessMachine machine_;
};

[[nodiscard]] std::unique_ptr<Processes> make_processes(const std::filesystem::path& root);

}  // namespace vexa::platform::host
