#pragma once
// Job objects on this machine: a job keeps the processes assigned to it (by pid and start time,
// so a reused pid is never taken for a member) and, at each call, adopts every live process whose
// parent is a member: a child joins its parent's job as on Windows, and stays in it when its
// parent ends. CPU time is read from /proc/<pid>/stat (utime + stime and the waited-for
// children's cutime + cstime) and the last reading of each member is kept, so ended members still
// count. Terminate sends SIGKILL to every live member until none is left.
// Fault names: "job.create", "job.assign", "job.query", "job.terminate".

#include <filesystem>
#include <memory>

#include "libs/platform/job_objects.h"

namespace vexa::platform::host {

[[nodiscard]] std::unique_ptr<JobObjects> make_job_objects(const std::filesystem::path& root);

}  // namespace vexa::platform::host
