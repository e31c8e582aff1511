#include "libs/platform/host/host_job_objects.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/linux_process.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

// Every process holds one job at most on this machine, as a process in a job could not join another
// one before Windows 8.
std::mutex g_members_mutex;
std::set<std::pair<pid_t, std::int64_t>> g_members;

struct ProcStat {
  pid_t parent = 0;
  char state = '?';
  std::uint64_t cpu_ticks = 0;  // utime + stime + cutime + cstime
  std::int64_t start_ticks = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
  // Read through the stream, not a buffer iterator: a process ending during the read fails the
  // read (ESRCH), which the stream reports as its state while a buffer iterator throws.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = std::move(read).str();
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  ProcStat s;
  std::string skip;
  fields >> s.state >> s.parent;
  for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt (fields 5-13)
  std::uint64_t utime = 0, stime = 0;
  std::int64_t cutime = 0, cstime = 0;
  fields >> utime >> stime >> cutime >> cstime;
  for (int i = 0; i < 4; ++i) fields >> skip;  // priority .. itrealvalue (fields 18-21)
  fields >> s.start_ticks;
  if (!fields) return std::nullopt;
  s.cpu_ticks = utime + stime + static_cast<std::uint64_t>(std::max<std::int64_t>(cutime + cstime, 0));
  return s;
}

class HostJobObject final : public JobObject {
 public:
  explicit HostJobObject(fs::path root) : faults_(std::move(root)) {}
  ~HostJobObject() override {
    if (kill_on_close_) (void)terminate(1);
    std::lock_guard lock(g_members_mutex);
    for (const auto& [key, member] : members_) g_members.erase(key);
  }

  WinResult<void> set_kill_on_close(bool kill) override {
    kill_on_close_ = kill;
    return {};
  }

  WinResult<void> assign(const ProcessHandle& process) override {
    if (auto f = faults_.take("job", "assign")) return std::unexpected(*f);
    const auto pid = static_cast<pid_t>(process.pid());
    const auto stat = read_stat(pid);
    if (!stat) return std::unexpected(WinError{win::kInvalidParameter});
    std::lock_guard lock(g_members_mutex);
    const auto key = std::pair{pid, stat->start_ticks};
    if (g_members.contains(key) && !members_.contains(key)) return std::unexpected(WinError{win::kAccessDenied});
    g_members.insert(key);
    members_[key] = Member{stat->cpu_ticks, true, stat->state};
    return {};
  }

  WinResult<JobAccounting> accounting() override {
    if (auto f = faults_.take("job", "query")) return std::unexpected(*f);
    refresh();
    JobAccounting out;
    std::uint64_t ticks = 0;
    for (const auto& [key, member] : members_) {
      ticks += member.cpu_ticks;
      out.active_processes += member.alive ? 1 : 0;
    }
    out.total_processes = static_cast<std::uint32_t>(members_.size());
    // Clock ticks to 100-ns units; the split between user and kernel time is not kept.
    out.total_user_time_100ns = ticks * (10'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
    return out;
  }

  WinResult<void> terminate(std::uint32_t /*exit_code*/) override {
    if (auto f = faults_.take("job", "terminate")) return std::unexpected(*f);
    freeze();
    // Children started while the kills go out join too: repeat until no member is left alive.
    for (int round = 0; round < 100; ++round) {
      refresh();
      bool any = false;
      for (const auto& [key, member] : members_) {
        if (!member.alive) continue;
        any = true;
        ::kill(key.first, SIGKILL);
      }
      if (!any) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
  }

 private:
  struct Member {
    std::uint64_t cpu_ticks = 0;
    bool alive = true;
    char state = '?';
  };

  static bool stopped(char state) { return state == 'T' || state == 't'; }

  // A member killed while its fork completes would leave the new child re-parented, out of the
  // job's reach. So every member is stopped first (a stopped process starts nothing), and the
  // children they made meanwhile are adopted and stopped too, until a reading taken after every
  // member was seen stopped finds no new member. A member that cannot be stopped in time (one
  // in an uninterruptible wait) is killed with the rest.
  void freeze() {
    bool all_stopped_before = false;
    for (int round = 0; round < 2000; ++round) {
      const auto known = members_.size();
      refresh();
      bool all_stopped = true;
      for (const auto& [key, member] : members_) {
        if (!member.alive || stopped(member.state)) continue;
        all_stopped = false;
        ::kill(key.first, SIGSTOP);
      }
      // The reading that saw them all stopped may have listed /proc before a last fork ended:
      // one more reading after it must find nothing new.
      if (all_stopped && all_stopped_before && members_.size() == known) return;
      all_stopped_before = all_stopped;
      if (!all_stopped) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  // Adopts the live children of members and takes a fresh reading of every member.
  void refresh() {
    std::map<pid_t, ProcStat> live;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const auto name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (auto s = read_stat(pid)) live[pid] = *s;
    }
    std::lock_guard lock(g_members_mutex);
    for (auto& [key, member] : members_) {
      auto it = live.find(key.first);
      member.alive = it != live.end() && it->second.start_ticks == key.second && it->second.state != 'Z' &&
                     it->second.state != 'X';
      if (!member.alive) continue;
      member.cpu_ticks = std::max(member.cpu_ticks, it->second.cpu_ticks);
      member.state = it->second.state;
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, stat] : live) {
        const auto key = std::pair{pid, stat.start_ticks};
        if (members_.contains(key) || stat.state == 'Z') continue;
        const bool parent_is_member = std::any_of(members_.begin(), members_.end(), [&](const auto& m) {
          return m.first.first == stat.parent && m.second.alive;
        });
        if (!parent_is_member) continue;
        members_[key] = Member{stat.cpu_ticks, true, stat.state};
        g_members.insert(key);
        grew = true;
      }
    }
  }

  FaultTable faults_;
  bool kill_on_close_ = false;
  std::map<std::pair<pid_t, std::int64_t>, Member> members_;
};

class HostJobObjects final : public JobObjects {
 public:
  explicit HostJobObjects(fs::path root) : root_(std::move(root)), faults_(root_) {}
  WinResult<std::unique_ptr<JobObject>> create() override {
    if (auto f = faults_.take("job", "create")) return std::unexpected(*f);
    return std::unique_ptr<JobObject>(std::make_unique<HostJobObject>(root_));
  }

 private:
  fs::path root_;
  FaultTable faults_;
};

}  // namespace

std::unique_ptr<JobObjects> make_job_objects(const fs::path& root) { return std::make_unique<HostJobObjects>(root); }

}  // namespace vexa::platform::host
