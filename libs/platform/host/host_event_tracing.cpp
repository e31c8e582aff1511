#include "libs/platform/host/host_event_tracing.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/process_machine.h"
#include "libs/platform/host/spawn_records.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/named_thread.h"

namespace vexa::platform::host {
namespace {

constexpr std::size_t kQueueLimit = 4096;
constexpr std::uint32_t kInvalidHandleStatus = 6;
// What a record takes of a buffer besides its user data (the event header and its extended items).
constexpr std::size_t kRecordHeaderBytes = 96;

void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The session marker's file name: the UTF-8 name with "%" and "/" escaped.
std::string marker_file_name(std::u16string_view name) {
  std::string out;
  for (char c : utf16_to_utf8(name)) {
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

struct OwnedRecord {
  std::uint16_t id = 0;
  std::uint8_t version = 0;
  std::uint32_t process_id = 0;
  std::vector<std::uint8_t> data;
};

// What the connector feed reads of a process's stat line (/proc/<pid>/stat): its state, its
// parent and its start time in clock ticks since boot. Read into a buffer on the stack and taken
// apart in place: the feed reads the line of every start of this machine.
struct StatFacts {
  char state = 0;
  std::uint32_t parent_pid = 0;
  std::int64_t start_ticks = 0;
};

std::optional<StatFacts> read_stat_facts(std::uint32_t pid) {
  char path[32];
  *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/stat", pid).out = '\0';
  const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  char buffer[1024];  // the line is about 300 bytes; the command name at most 64
  ssize_t got = 0;
  do {
    got = ::read(file.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  std::string_view line(buffer, static_cast<std::size_t>(got));
  // Fields are counted after the parenthesised command name, which may hold blanks and ')'.
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  line.remove_prefix(close + 1);
  std::string_view fields[20];
  for (auto& field : fields) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    const auto end = std::min(line.find_first_of(" \n"), line.size());
    field = line.substr(0, end);
    line.remove_prefix(end);
  }
  StatFacts facts;
  if (fields[0].size() != 1) return std::nullopt;
  facts.state = fields[0][0];
  auto number = [](std::string_view text, auto& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
  };
  if (!number(fields[1], facts.parent_pid) || !number(fields[19], facts.start_ticks)) return std::nullopt;
  return facts;
}

struct SeenProcess {
  std::int64_t start_ticks = 0;
  std::uint64_t sequence = 0;
  FileTime creation_time = 0;
  std::string image_path;  // Windows form
};

}  // namespace

struct HostEventTracing::State {
  struct Session {
    std::uint64_t handle = 0;
    std::u16string name;
    std::filesystem::path marker;
    std::string marker_text;  // what this session wrote: a marker of the same name made later is another's
    std::uint32_t buffer_kib = 0, minimum_buffers = 0, maximum_buffers = 0, log_file_mode = 0, flush_timer = 0;
    bool enabled = false;
    bool stopped = false;
    std::deque<OwnedRecord> queue;
    std::size_t queued_bytes = 0;  // what the queued records fill of a buffer
    // The flush timer runs from the session's start; `first_queued` is when the buffer being
    // filled got its first record.
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point first_queued;
    std::uint32_t events_lost = 0;
    std::uint32_t buffers_lost = 0;  // injected only
    std::uint32_t buffers_written = 0;
    ProcessFeed feed = ProcessFeed::None;
    std::uint32_t feed_port = 0;  // the connector feed's socket, woken when the session stops; 0: none
    std::thread poller;
  };
  // A consumer in ProcessTrace sleeps on `wake_timer` (a one-shot timer of the monotonic clock,
  // which steady_clock reads): whoever changes what it waits for sets the timer to when the
  // consumer has to act, so that the first record of a buffer sets it to that buffer's flush and
  // the consumer wakes once, at the flush, however its records arrive. `wake_at` is when it is
  // set to go off (the clock's end: not set).
  struct Trace {
    std::shared_ptr<Session> session;
    TraceLogFile* log_file = nullptr;
    bool closed = false;
    bool processing = false;
    UniqueFd wake_timer;  // while processing
    std::chrono::steady_clock::time_point wake_at = std::chrono::steady_clock::time_point::max();
  };

  State(std::filesystem::path r, ProcessFeedOptions o)
      : root(std::move(r)),
        poll_interval(o.poll_interval),
        reconcile_interval(o.reconcile_interval),
        spawn_record_wait(o.spawn_record_wait),
        real_processes(o.real_processes),
        drives(root),
        faults(root),
        machine(root) {}

  std::filesystem::path root;
  std::chrono::milliseconds poll_interval;
  std::chrono::milliseconds reconcile_interval;
  std::chrono::milliseconds spawn_record_wait;
  bool real_processes;
  DriveTable drives;
  FaultTable faults;
  ProcessMachine machine;  // the feed reports this machine's processes only
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions;  // session handle -> session; guarded by mu
  std::map<std::uint64_t, std::shared_ptr<Trace>> traces;      // processing handle -> trace; guarded by mu
  std::uint64_t next_handle = 1;                               // guarded by mu

  [[nodiscard]] std::filesystem::path marker_for(std::u16string_view name) const {
    return root / "etw_sessions" / marker_file_name(name);
  }

  std::shared_ptr<Session> find_by_name_locked(std::u16string_view name) {
    for (auto& [handle, s] : sessions)
      if (s->name == name && !s->stopped) return s;
    return nullptr;
  }

  void fill_properties_locked(const Session& s, std::span<std::uint8_t> properties) {
    if (properties.size() < trace_properties::kRecordBytes) return;
    namespace tp = trace_properties;
    write_le_u32(properties, tp::kBufferSize, s.buffer_kib);
    write_le_u32(properties, tp::kMinimumBuffers, s.minimum_buffers);
    write_le_u32(properties, tp::kMaximumBuffers, s.maximum_buffers);
    write_le_u32(properties, tp::kLogFileMode, s.log_file_mode);
    write_le_u32(properties, tp::kFlushTimer, s.flush_timer);
    write_le_u32(properties, tp::kNumberOfBuffers, s.minimum_buffers);
    write_le_u32(properties, tp::kFreeBuffers, s.minimum_buffers);
    write_le_u32(properties, tp::kEventsLost, s.events_lost);
    write_le_u32(properties, tp::kBuffersWritten, s.buffers_written);
    write_le_u32(properties, tp::kLogBuffersLost, 0);
    write_le_u32(properties, tp::kRealTimeBuffersLost, s.buffers_lost);
    const std::uint32_t name_at = read_le_u32(properties, tp::kLoggerNameOffset);
    const auto name_bytes = utf16_to_le_bytes(s.name);
    if (name_at >= tp::kRecordBytes && name_at + name_bytes.size() + 2 <= properties.size()) {
      std::copy(name_bytes.begin(), name_bytes.end(), properties.begin() + name_at);
      properties[name_at + name_bytes.size()] = 0;
      properties[name_at + name_bytes.size() + 1] = 0;
    }
  }

  // Marks the session stopped and wakes its consumers; the caller joins the poller afterwards.
  void stop_locked(Session& s) {
    s.stopped = true;
    std::error_code ec;
    if (marker_is_ours(s)) std::filesystem::remove(s.marker, ec);
    if (s.feed_port != 0) wake_feed(s.feed_port);
    cv.notify_all();  // the fallback feed waits for the stop
    wake_consumers_locked(s, kAtOnce);
  }

  void push_locked(Session& s, OwnedRecord record) {
    if (s.queue.size() >= kQueueLimit) {
      ++s.events_lost;
      wake_consumers_locked(s, kAtOnce);
      return;
    }
    s.queued_bytes += kRecordHeaderBytes + record.data.size();
    const bool first = s.queue.empty();
    if (first) s.first_queued = std::chrono::steady_clock::now();
    s.queue.push_back(std::move(record));
    // Only the first record and a full buffer change when the consumer has to take the buffer.
    if (buffer_full(s))
      wake_consumers_locked(s, kAtOnce);
    else if (first)
      wake_consumers_locked(s, next_flush(s));
  }

  static constexpr std::chrono::steady_clock::time_point kAtOnce{};

  // Sets the wake-up timer of each consumer of `s` in ProcessTrace to go off at `at` (kAtOnce: now)
  // unless it goes off earlier already.
  void wake_consumers_locked(const Session& s, std::chrono::steady_clock::time_point at) {
    for (auto& [handle, trace] : traces)
      if (trace->session.get() == &s && trace->processing) set_wake_timer_locked(*trace, at);
  }

  static void set_wake_timer_locked(Trace& trace, std::chrono::steady_clock::time_point at) {
    if (!trace.wake_timer.valid() || at >= trace.wake_at) return;
    trace.wake_at = at;
    // An absolute time already past goes off at once; zero would disarm the timer instead.
    const auto ns =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(), 1);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    (void)::timerfd_settime(trace.wake_timer.get(), TFD_TIMER_ABSTIME, &when, nullptr);
  }

  static bool buffer_full(const Session& s) {
    return s.queue.size() >= kQueueLimit || s.queued_bytes >= std::size_t{s.buffer_kib} * 1024;
  }

  // The period of the session's flush timer: milliseconds under the millisecond flag, else
  // seconds; none when zero.
  static std::chrono::milliseconds flush_period(const Session& s) {
    if ((s.log_file_mode & kEventTraceUseMsFlushTimer) != 0) return std::chrono::milliseconds(s.flush_timer);
    return std::chrono::seconds(s.flush_timer);
  }

  // When the buffer being filled reaches the consumer unless it fills first: at the first tick of
  // the flush timer after its first record. The timer is periodic from the session's start, as the
  // system's logger flushes every buffer holding events at each tick, so a lone record waits half
  // a period on average, not a whole one from its own arrival.
  static std::chrono::steady_clock::time_point next_flush(const Session& s) { return tick_after(s, s.first_queued); }

  // The first tick of the session's flush timer after `at` (`at` itself without a timer).
  static std::chrono::steady_clock::time_point tick_after(const Session& s, std::chrono::steady_clock::time_point at) {
    const auto period = flush_period(s);
    if (period <= std::chrono::milliseconds::zero()) return at;
    const auto ticks = (at - s.started) / period + 1;
    return s.started + ticks * period;
  }

  // The image of the process that started at `ticks`, remembered for the process facility's
  // answers once it has ended, while its starter has not reaped it yet.
  std::string image_of(std::uint32_t pid, std::int64_t ticks) const {
    if (auto target = exe_path(pid)) {
      std::string image = drives.to_windows(*target).text();
      remember_seen_start(pid, ticks, image);
      return image;
    }
    std::ifstream cmdline(fmt::format("/proc/{}/cmdline", pid));
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    return argv0;
  }

  // The live processes of this machine now: pid -> (start ticks, parent pid). Zombies count as ended.
  std::map<std::uint32_t, std::pair<std::int64_t, std::uint32_t>> scan() const {
    std::map<std::uint32_t, std::pair<std::int64_t, std::uint32_t>> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      // Another machine's process or a kernel thread, as the listening feed knows: not read again.
      if (machine.kept_as_foreign(static_cast<std::uint32_t>(pid))) continue;
      const std::uint64_t ends_before = ProcessMachine::ends_seen();
      auto fields = proc_stat_fields(static_cast<std::uint32_t>(pid));
      if (!fields || fields->size() < 20 || (*fields)[0] == "Z" || (*fields)[0] == "X") continue;
      try {
        const std::int64_t ticks = std::stoll((*fields)[19]);
        // A kernel thread runs no program: never reported.
        if (is_kernel_thread(*fields)) {
          ProcessMachine::keep_kernel_thread(static_cast<std::uint32_t>(pid), ticks, ends_before);
          continue;
        }
        // Reported once it runs its own program, as the connector feed reports it at its exec:
        // before, its image and environment are its parent's.
        if (runs_no_program_yet(*fields)) continue;
        if (machine.owns(static_cast<std::uint32_t>(pid), ticks) == false) continue;
        out[static_cast<std::uint32_t>(pid)] = {ticks, static_cast<std::uint32_t>(std::stoul((*fields)[1]))};
      } catch (const std::exception&) {}
    }
    ::closedir(proc);
    return out;
  }

  static std::uint64_t sequence_of(std::uint32_t pid, std::int64_t start_ticks) {
    return static_cast<std::uint64_t>(start_ticks) << 22 | (pid & 0x3FFFFF);
  }

  static OwnedRecord start_record(std::uint32_t pid, const SeenProcess& p, std::uint32_t parent_pid,
                                  std::uint64_t parent_sequence) {
    return OwnedRecord{
        kProcessStartEventId, 3, pid,
        kernel_process_start_data(pid, p.sequence, p.creation_time, parent_pid, parent_sequence, p.image_path)};
  }

  static OwnedRecord stop_record(std::uint32_t pid, const SeenProcess& p, FileTime exit_time) {
    std::string name = p.image_path;
    if (auto slash = name.find_last_of('\\'); slash != std::string::npos) name = name.substr(slash + 1);
    return OwnedRecord{kProcessStopEventId, 2, pid,
                       kernel_process_stop_data(pid, p.sequence, p.creation_time, exit_time, name)};
  }

  // The processes running now, which produce no start record.
  std::map<std::uint32_t, SeenProcess> initial_processes() const {
    std::map<std::uint32_t, SeenProcess> seen;
    for (const auto& [pid, facts] : scan()) seen[pid] = describe(pid, facts.first);
    return seen;
  }

  SeenProcess describe(std::uint32_t pid, std::int64_t ticks) const {
    return SeenProcess{ticks, sequence_of(pid, ticks),
                       creation_time_from_start_ticks(static_cast<std::uint64_t>(ticks)), image_of(pid, ticks)};
  }

  // One pass over /proc against `seen` (pid -> what was seen of it): stop records for processes
  // gone, start records for processes new. Entries without an image (kernel threads) are never
  // reported.
  void reconcile(Session& session, std::map<std::uint32_t, SeenProcess>& seen) {
    const auto now = scan();
    std::vector<OwnedRecord> records;
    const FileTime exit_time = filetime_from_unix(std::time(nullptr), 0);
    for (auto it = seen.begin(); it != seen.end();) {
      auto current = now.find(it->first);
      if (current == now.end() || current->second.first != it->second.start_ticks) {
        if (!it->second.image_path.empty()) records.push_back(stop_record(it->first, it->second, exit_time));
        it = seen.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [pid, facts] : now) {
      if (seen.contains(pid)) continue;
      SeenProcess p = describe(pid, facts.first);
      if (!p.image_path.empty()) {
        std::uint64_t parent_sequence = 0;
        if (auto parent = now.find(facts.second); parent != now.end())
          parent_sequence = sequence_of(facts.second, parent->second.first);
        records.push_back(start_record(pid, p, facts.second, parent_sequence));
      }
      seen[pid] = std::move(p);
    }
    std::lock_guard lock(mu);
    for (auto& r : records) push_locked(session, std::move(r));
  }

  // True when the session must end: stopped here, or its marker removed (stopped by name from
  // elsewhere), which stops it here too.
  bool ended(Session& session) {
    std::lock_guard lock(mu);
    if (session.stopped) return true;
    if (!marker_is_ours(session)) {
      stop_locked(session);
      return true;
    }
    return false;
  }

  // The session's marker is still there, not one that a later session of the same name made
  // after this one was stopped by name.
  static bool marker_is_ours(const Session& session) {
    std::ifstream in(session.marker);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text == session.marker_text;
  }

  // The fallback feed: a pass every poll interval. Without real processes only the session's end
  // is watched.
  void poll(const std::shared_ptr<Session>& session, std::map<std::uint32_t, SeenProcess> seen) {
    const auto interval = real_processes ? poll_interval : reconcile_interval;
    for (;;) {
      {
        std::unique_lock lock(mu);
        cv.wait_for(lock, interval, [&] { return session->stopped; });
      }
      if (ended(*session)) break;
      if (real_processes) reconcile(*session, seen);
    }
  }

  // A process whose exec event was read after it had ended, before the host that started it had
  // written its spawn record (the host writes it once the spawn returns, and a starter that is
  // slow to run again leaves a short-lived child ended first): its start waits for the record,
  // looked for again once the watch on the records names its pid (the watch is read after 1, 2,
  // 4 ... ms; without a watch each start is looked for so), until `spawn_record_wait` has passed.
  struct PendingStart {
    std::uint64_t exec_ns = 0;
    std::chrono::steady_clock::time_point given_up_at;
    std::chrono::steady_clock::time_point next_look;
    std::chrono::milliseconds gap{1};
    std::optional<FileTime> exit_time;  // once its exit event is read
  };
  using PendingStarts = std::map<std::uint32_t, PendingStart>;
  // The start ticks of parents read by the connector feed that are not among the processes it
  // reports (another machine's starter: a shell, a build): each is read once, not at every child
  // it starts. An entry holds until its process's exit event (then its id can be another
  // process's), and all are dropped when the kernel dropped events.
  using ParentStarts = std::unordered_map<std::uint32_t, std::int64_t>;
  static constexpr std::size_t kParentStartsLimit = 4096;

  // A process that ran its program (exec) at `exec_ns`: reported at once, its image read while it
  // lives, else (ended before the event was read) from what the host recorded when it started it.
  // `ended`: its exit event came with this one, so nothing of it is left to read under /proc.
  // `faults_looked_at`: whether the fault folder held something at the first look during this
  // read of events (none yet: looked at here); an empty one then cannot park this call, so it is
  // not looked at again.
  void on_exec(Session& session, std::map<std::uint32_t, SeenProcess>& seen, PendingStarts& pending,
               ParentStarts& parents, std::uint32_t pid, std::uint64_t exec_ns, bool ended,
               std::optional<bool>& faults_looked_at) {
    // Its environment, read for the program it runs now, says which machine it is on: a process of
    // another machine costs this one read. One that has ended already has none left (its spawn
    // record below tells).
    if (!ended && machine.owns_now(pid) == false) return;
    // One look at the fault folder for both holds: a hold set while the first one parks this
    // call is still seen by the second.
    bool faults_set = false;
    if (!faults_looked_at)
      faults_set = *(faults_looked_at = !faults.folder_empty());
    else
      faults_set = *faults_looked_at && !faults.folder_empty();
    const std::string qualifier = faults_set ? std::to_string(pid) : std::string();
    if (faults_set) (void)faults.take("etw", "exec", qualifier);  // holds only
    // A start still waiting under this pid is an earlier process's, whose id is taken again.
    if (auto earlier = pending.find(pid); earlier != pending.end()) {
      settle(session, seen, parents, pid, earlier->second, true);
      pending.erase(earlier);
    }
    // At most as many wait as records can queue; beyond that, a start without its record goes
    // unreported.
    if (!report_exec(session, seen, parents, pid, exec_ns, ended) && pending.size() < kQueueLimit) {
      const auto now = std::chrono::steady_clock::now();
      pending[pid] = PendingStart{exec_ns, now + spawn_record_wait, now + std::chrono::milliseconds(1)};
    }
    if (faults_set) faults.hold_after("etw", "exec", qualifier);
  }

  // Reports the start of `pid`, or (false) finds nothing yet to report it with. `gone`: its exit
  // event has been read, so only its spawn record can tell of it.
  bool report_exec(Session& session, std::map<std::uint32_t, SeenProcess>& seen, ParentStarts& parents,
                   std::uint32_t pid, std::uint64_t exec_ns, bool gone) {
    std::int64_t ticks = 0;
    std::uint32_t parent_pid = 0;
    bool read = false;
    bool ended = gone;
    if (gone) {
      // Nothing to read under /proc; but one seen before (a pass, an earlier exec) may still be a
      // zombie whose start time says that this exec adds nothing.
      if (seen.contains(pid)) return report_exec(session, seen, parents, pid, exec_ns, false);
    } else if (auto facts = read_stat_facts(pid)) {
      ticks = facts->start_ticks;
      parent_pid = facts->parent_pid;
      read = true;
      ended = facts->state == 'Z' || facts->state == 'X';
    }
    const auto known = seen.find(pid);
    if (read && known != seen.end() && known->second.start_ticks == ticks) return true;
    SeenProcess p;
    // An ended process has no program or arguments left to read: its spawn record tells.
    if (read && !ended) p = describe(pid, ticks);
    if (p.image_path.empty()) {
      auto spawned = find_spawn(root, pid, exec_ns);
      if (!spawned) return false;
      parent_pid = spawned->parent_pid;
      p = from_spawn(pid, *spawned);
    }
    if (known != seen.end() && known->second.start_ticks == p.start_ticks) return true;
    auto record = start_record(pid, p, parent_pid, parent_sequence(seen, parents, parent_pid));
    seen[pid] = std::move(p);
    std::lock_guard lock(mu);
    push_locked(session, std::move(record));
    return true;
  }

  static SeenProcess from_spawn(std::uint32_t pid, const SpawnRecord& spawned) {
    return SeenProcess{spawned.start_ticks, sequence_of(pid, spawned.start_ticks),
                       creation_time_from_start_ticks(static_cast<std::uint64_t>(spawned.start_ticks)), spawned.image};
  }

  static std::uint64_t parent_sequence(const std::map<std::uint32_t, SeenProcess>& seen, ParentStarts& parents,
                                       std::uint32_t parent_pid) {
    if (auto parent = seen.find(parent_pid); parent != seen.end()) return parent->second.sequence;
    if (auto parent = parents.find(parent_pid); parent != parents.end()) return sequence_of(parent_pid, parent->second);
    if (auto facts = read_stat_facts(parent_pid)) {
      // An ended parent's id can be taken again before its exit event is read: not kept.
      if (facts->state != 'Z' && facts->state != 'X') {
        if (parents.size() >= kParentStartsLimit) parents.clear();
        parents[parent_pid] = facts->start_ticks;
      }
      return sequence_of(parent_pid, facts->start_ticks);
    }
    return 0;
  }

  // One more look for a waiting start's spawn record (`last`: its pid is another process's now, so
  // it has ended). Found: its start is reported, and its stop once it has ended; else false.
  bool settle(Session& session, std::map<std::uint32_t, SeenProcess>& seen, ParentStarts& parents, std::uint32_t pid,
              const PendingStart& waiting, bool last) {
    auto spawned = find_spawn(root, pid, waiting.exec_ns);
    if (!spawned) return false;
    SeenProcess p = from_spawn(pid, *spawned);
    std::vector<OwnedRecord> records{
        start_record(pid, p, spawned->parent_pid, parent_sequence(seen, parents, spawned->parent_pid))};
    // Its exit event not read yet: its stop comes with it, or from a pass if the kernel dropped it.
    // The pid already taken by a later process (seen by a pass) means it has ended too.
    if (waiting.exit_time || last || seen.contains(pid)) {
      records.push_back(stop_record(pid, p, waiting.exit_time.value_or(filetime_from_unix(std::time(nullptr), 0))));
    } else {
      seen[pid] = std::move(p);
    }
    std::lock_guard lock(mu);
    for (auto& r : records) push_locked(session, std::move(r));
    return true;
  }

  // Looks again for the waiting starts that are due; drops those waited for long enough. Returns
  // when the next look is due (the clock's end when none waits).
  std::chrono::steady_clock::time_point settle_due(Session& session, std::map<std::uint32_t, SeenProcess>& seen,
                                                   ParentStarts& parents, PendingStarts& pending) {
    auto next = std::chrono::steady_clock::time_point::max();
    const auto now = std::chrono::steady_clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      auto& waiting = it->second;
      if (waiting.next_look <= now) {
        if (settle(session, seen, parents, it->first, waiting, false) || now >= waiting.given_up_at) {
          it = pending.erase(it);
          continue;
        }
        waiting.gap *= 2;
        waiting.next_look = std::min(now + waiting.gap, waiting.given_up_at);
      }
      next = std::min(next, waiting.next_look);
      ++it;
    }
    return next;
  }

  // A watch on the folder of spawn records: a waiting start is looked for again only once a record
  // of its pid is written, and one read of the watch serves every start that waits. Invalid when
  // no watch can be had.
  UniqueFd watch_spawn_records() const {
    const auto folder = root / "spawned";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch.valid() || ::inotify_add_watch(watch.get(), folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
      return UniqueFd();
    return watch;
  }

  // The waiting starts whose spawn records were written since the last call, as the watch names
  // them (every one when the watch lost events or its folder), looked for again; those waited for long enough
  // (from `spawn_record_wait` to a quarter more, so that they are dropped in groups) are dropped.
  // Returns when the next are to be dropped.
  std::chrono::steady_clock::time_point settle_written(Session& session, std::map<std::uint32_t, SeenProcess>& seen,
                                                       ParentStarts& parents, PendingStarts& pending, int watch,
                                                       bool readable, std::chrono::steady_clock::time_point give_up) {
    const auto slack = spawn_record_wait / 4;
    bool every = false;
    alignas(inotify_event) char buffer[8192];
    while (readable) {
      const ssize_t got = ::read(watch, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += sizeof(inotify_event) + event->len;
        if ((event->mask & IN_Q_OVERFLOW) != 0) every = true;
        // The folder itself went (a root emptied by hand): watched again once it is made again,
        // and whatever was written meanwhile is looked for.
        if ((event->mask & IN_IGNORED) != 0) {
          every = true;
          std::error_code ec;
          std::filesystem::create_directories(root / "spawned", ec);
          (void)::inotify_add_watch(watch, (root / "spawned").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        }
        if (every || event->len == 0) continue;
        std::uint32_t pid = 0;
        const std::string_view name(event->name, std::strlen(event->name));
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc{} || end != name.data() + name.size()) continue;  // a record being written
        if (auto waiting = pending.find(pid);
            waiting != pending.end() && settle(session, seen, parents, pid, waiting->second, false))
          pending.erase(waiting);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!every && now < give_up) return give_up;
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = pending.begin(); it != pending.end();) {
      if ((every && settle(session, seen, parents, it->first, it->second, false)) || now >= it->second.given_up_at) {
        it = pending.erase(it);
        continue;
      }
      next = std::min(next, it->second.given_up_at + slack);
      ++it;
    }
    return next;
  }

  // An exec or exit event of a whole process, as one call to the connector read it.
  struct BatchEvent {
    std::uint32_t pid = 0;
    std::uint64_t exec_ns = 0;
    bool exec = false;
    bool ended = false;  // an exec whose exit follows it in the same call
  };

  // Marks each exec that an exit of its pid follows in `batch`: that process is gone (the kernel
  // sends the exit once the process has let go of its memory and files), so its environment, stat
  // line and program cannot be read any more. A few dozen events: a look back over those after.
  static void mark_ended_in_batch(std::vector<BatchEvent>& batch) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!batch[i].exec) continue;
      for (std::size_t j = i + 1; j < batch.size(); ++j) {
        if (batch[j].pid != batch[i].pid) continue;
        // The next event of that pid: its exit ends this process; another exec is of the same
        // process, which that exec's own mark covers.
        batch[i].ended = !batch[j].exec;
        break;
      }
    }
  }

  void on_exit(Session& session, std::map<std::uint32_t, SeenProcess>& seen, PendingStarts& pending,
               ParentStarts& parents, const ProcessMachine::Vouch& vouch, std::uint32_t pid) {
    // What was kept of it no longer holds: its id can be another process's next.
    vouch.forget(pid);
    parents.erase(pid);
    if (auto waiting = pending.find(pid); waiting != pending.end()) {
      waiting->second.exit_time = filetime_from_unix(std::time(nullptr), 0);
      return;
    }
    auto known = seen.find(pid);
    if (known == seen.end()) return;
    auto record = stop_record(pid, known->second, filetime_from_unix(std::time(nullptr), 0));
    seen.erase(known);
    std::lock_guard lock(mu);
    push_locked(session, std::move(record));
  }

  // The connector feed: events as they come, a pass every reconcile interval and after the kernel
  // dropped events. Only thread-group leaders count (other tasks are threads). Each wake-up is one
  // call that waits for the first message and takes every other one already there; the socket's
  // receive time-out (the reconcile interval, or less while a start waits for its spawn record)
  // ends a wait with no event, and the session's stop sends this socket a message of its own
  // (`wake_feed`).
  void listen(const std::shared_ptr<Session>& session, std::map<std::uint32_t, SeenProcess> seen, UniqueFd socket,
              ProcessMachine::Vouch vouch) {
    auto next_pass = std::chrono::steady_clock::now() + reconcile_interval;
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max<std::chrono::milliseconds>(reconcile_interval, std::chrono::milliseconds(1)));
    std::chrono::microseconds timeout{};
    auto wait_at_most = [&](std::chrono::microseconds wanted) {
      wanted = std::clamp(wanted, std::chrono::microseconds(100), longest);
      // A wait that ends somewhat early costs a turn of the loop, a change of it a system call:
      // changed only when it would end too late, or at less than half the time wanted.
      if (timeout <= wanted && timeout * 2 > wanted) return;
      timeout = wanted;
      const timeval receive_timeout{static_cast<time_t>(timeout.count() / 1000000),
                                    static_cast<suseconds_t>(timeout.count() % 1000000)};
      (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
    };
    wait_at_most(longest);
    PendingStarts pending;
    ParentStarts parents;
    // Watched before any start can wait, so that no record written meanwhile goes unnoticed.
    const UniqueFd records = watch_spawn_records();
    auto give_up = std::chrono::steady_clock::time_point::max();
    // While starts wait, the watch is read after 1 ms, then at twice the gap each time up to
    // kLongestLook, from 1 ms again once another start waits: on a busy machine one read serves
    // every start that waits, and the wake-ups for events do the looking.
    constexpr std::chrono::milliseconds kLongestLook{64};
    auto next_look = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds look_gap{1};
    // Up to kBatch messages taken in one call: on a busy machine each wake-up finds several.
    constexpr unsigned kBatch = 32;
    constexpr std::size_t kMessageSize = 1024;  // a connector message is under 100 bytes
    alignas(nlmsghdr) std::uint8_t base[kBatch * kMessageSize];
    iovec parts[kBatch];
    sockaddr_nl senders[kBatch];
    mmsghdr messages[kBatch];
    // The events of one call, in their order; kept between calls so that its room is made once.
    std::vector<BatchEvent> batch;
    batch.reserve(kBatch);
    // Set after the kernel dropped events: what is queued is taken without waiting, then a pass.
    bool dropped = false;
    for (;;) {
      for (unsigned i = 0; i < kBatch; ++i) {
        parts[i] = iovec{base + i * kMessageSize, kMessageSize};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      }
      const int got = ::recvmmsg(socket.get(), messages, kBatch, dropped ? MSG_DONTWAIT : MSG_WAITFORONE, nullptr);
      {
        std::lock_guard lock(mu);
        if (session->stopped) break;
      }
      if (got < 0 && errno == ENOBUFS) {
        dropped = true;
        vouch.lost();
        parents.clear();
        continue;
      }
      const std::size_t waiting_before = pending.size();
      batch.clear();
      for (int i = 0; i < got; ++i) {
        // Only the kernel's messages are events: another program can send this socket messages
        // too (the session's stop does), which must not end or start a process here.
        if (messages[i].msg_hdr.msg_namelen < sizeof(sockaddr_nl) || senders[i].nl_pid != 0) continue;
        auto remaining = messages[i].msg_len;
        for (auto* h = reinterpret_cast<nlmsghdr*>(base + static_cast<std::size_t>(i) * kMessageSize);
             NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
          if (h->nlmsg_type != NLMSG_DONE) continue;
          const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(h));
          if (message->id.idx != CN_IDX_PROC || message->len < sizeof(proc_event)) continue;
          // The event follows the 20-byte connector header, so it is not aligned for its type.
          proc_event event{};
          std::memcpy(&event, message->data, sizeof event);
          if (event.what == proc_event::PROC_EVENT_EXEC &&
              event.event_data.exec.process_pid == event.event_data.exec.process_tgid) {
            batch.push_back(
                BatchEvent{static_cast<std::uint32_t>(event.event_data.exec.process_tgid), event.timestamp_ns, true});
          } else if (event.what == proc_event::PROC_EVENT_EXIT &&
                     event.event_data.exit.process_pid == event.event_data.exit.process_tgid) {
            batch.push_back(BatchEvent{static_cast<std::uint32_t>(event.event_data.exit.process_tgid), 0, false});
          }
        }
      }
      mark_ended_in_batch(batch);
      std::optional<bool> faults_looked_at;
      for (const auto& event : batch) {
        if (event.exec)
          on_exec(*session, seen, pending, parents, event.pid, event.exec_ns, event.ended, faults_looked_at);
        else
          on_exit(*session, seen, pending, parents, vouch, event.pid);
      }
      if (pending.empty()) {
        give_up = next_look = std::chrono::steady_clock::time_point::max();
        wait_at_most(longest);
      } else if (records.valid()) {
        const auto now = std::chrono::steady_clock::now();
        if (pending.size() > waiting_before || next_look == std::chrono::steady_clock::time_point::max()) {
          look_gap = std::chrono::milliseconds(1);
          next_look = std::min(next_look, now + look_gap);
        }
        if (give_up == std::chrono::steady_clock::time_point::max()) give_up = now;
        if (now >= next_look || now >= give_up) {
          give_up = settle_written(*session, seen, parents, pending, records.get(), now >= next_look, give_up);
          if (now >= next_look) {
            look_gap = std::min(look_gap * 2, kLongestLook);
            next_look = now + look_gap;
          }
        }
        wait_at_most(pending.empty() ? longest
                                     : std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::min(next_look, give_up) - std::chrono::steady_clock::now()));
      } else {
        const auto next_look = settle_due(*session, seen, parents, pending);
        wait_at_most(pending.empty() ? longest
                                     : std::chrono::duration_cast<std::chrono::microseconds>(
                                           next_look - std::chrono::steady_clock::now()));
      }
      // A pass only once nothing is queued (fewer than asked for, or none: the wait timed out), so
      // that no older event is applied over what it finds.
      if (got >= static_cast<int>(kBatch)) continue;
      if (dropped || std::chrono::steady_clock::now() >= next_pass) {
        dropped = false;
        if (ended(*session)) break;
        reconcile(*session, seen);
        next_pass = std::chrono::steady_clock::now() + reconcile_interval;
      }
    }
  }

  // Ends the wait of the connector feed listening on `port`: a message from another socket, which
  // the feed takes for no event (the kernel's come from port 0) and which passes its filter. When it
  // cannot be sent (the feed's queue is full, which wakes it anyway), the wait still ends at its
  // time-out.
  static void wake_feed(std::uint32_t port) {
    UniqueFd sender(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
    if (!sender.valid()) return;
    alignas(nlmsghdr) std::uint8_t wake[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(wake);
    header->nlmsg_len = sizeof wake;
    header->nlmsg_type = NLMSG_DONE;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_event);
    proc_event event{};
    event.what = proc_event::PROC_EVENT_EXIT;  // of no process: pid and tgid 0, as the filter lets by
    std::memcpy(message->data, &event, sizeof event);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = port;
    (void)::sendto(sender.get(), wake, sizeof wake, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // A kernel filter on the connector socket that keeps exec and exit events of whole processes
  // (the thread that ran or ended is its group's leader) and drops everything else: forks, threads,
  // identity and name changes. Socket filters read words from the message as network-order values,
  // so the constants are compared in that order too; pid == tgid compares two words read alike.
  static bool attach_process_event_filter(int socket) {
    constexpr std::uint32_t kEventAt = NLMSG_LENGTH(0) + offsetof(cn_msg, data) + offsetof(proc_event, what);
    constexpr std::uint32_t kPidAt = NLMSG_LENGTH(0) + offsetof(cn_msg, data) + offsetof(proc_event, event_data);
    constexpr std::uint32_t kTgidAt = kPidAt + sizeof(std::int32_t);
    static_assert(offsetof(proc_event, event_data.exec.process_pid) ==
                  offsetof(proc_event, event_data.exit.process_pid));
    static_assert(offsetof(proc_event, event_data.exec.process_tgid) ==
                  offsetof(proc_event, event_data.exit.process_tgid));
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kEventAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXEC), 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXIT), 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kTgidAt),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kPidAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return ::setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
  }

  // A socket subscribed to the kernel's process events, or the Windows error of the refusal.
  WinResult<UniqueFd> open_connector() const {
    if (auto fault = faults.take("etw", "connector")) return std::unexpected(*fault);
    UniqueFd socket(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
    if (!socket.valid()) return std::unexpected(win_error_from_errno(errno));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return std::unexpected(win_error_from_errno(errno));
    // Only the events the feed uses reach this process: a busy machine creates and ends threads
    // far more often than processes, and each message let through wakes the feed.
    if (!attach_process_event_filter(socket.get())) return std::unexpected(win_error_from_errno(errno));
    // Room for bursts (a build starts thousands of processes); larger than the default when allowed.
    const int bytes = 4 << 20;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
      (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // netlink header, connector header, then the operation (cn_msg ends in a flexible array).
    alignas(nlmsghdr) std::uint8_t listen[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(listen);
    header->nlmsg_len = sizeof listen;
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = static_cast<std::uint32_t>(::getpid());
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &op, sizeof op);
    if (::send(socket.get(), listen, sizeof listen, 0) < 0) return std::unexpected(win_error_from_errno(errno));
    return socket;
  }
};

HostEventTracing::HostEventTracing(std::filesystem::path root, ProcessFeedOptions options)
    : state_(std::make_shared<State>(std::move(root), options)) {}

HostEventTracing::~HostEventTracing() {
  std::vector<std::shared_ptr<State::Session>> sessions;
  {
    std::lock_guard lock(state_->mu);
    for (auto& [handle, s] : state_->sessions) {
      if (!s->stopped) state_->stop_locked(*s);
      sessions.push_back(s);
    }
  }
  for (auto& s : sessions)
    if (s->poller.joinable()) s->poller.join();
}

std::uint32_t HostEventTracing::start_trace(std::uint64_t& session, std::u16string_view name,
                                            std::span<std::uint8_t> properties) {
  namespace tp = trace_properties;
  if (auto fault = state_->faults.take("etw", "start")) return fault->code;
  if (name.empty() || properties.size() < tp::kRecordBytes) return win::kInvalidParameter;
  const std::uint32_t block_size = read_le_u32(properties, tp::kWnodeBufferSize);
  const std::uint32_t mode = read_le_u32(properties, tp::kLogFileMode);
  if (block_size < tp::kRecordBytes || block_size > properties.size() ||
      read_le_u32(properties, tp::kLoggerNameOffset) < tp::kRecordBytes || (mode & kEventTraceRealTimeMode) == 0)
    return win::kInvalidParameter;
  auto s = std::make_shared<State::Session>();
  s->name = std::u16string(name);
  s->marker = state_->marker_for(name);
  s->buffer_kib = read_le_u32(properties, tp::kBufferSize);
  s->minimum_buffers = read_le_u32(properties, tp::kMinimumBuffers);
  s->maximum_buffers = read_le_u32(properties, tp::kMaximumBuffers);
  s->log_file_mode = mode;
  s->flush_timer = read_le_u32(properties, tp::kFlushTimer);
  s->started = std::chrono::steady_clock::now();
  std::lock_guard lock(state_->mu);
  std::error_code ec;
  if (state_->find_by_name_locked(name) || std::filesystem::exists(s->marker, ec)) return win::kAlreadyExists;
  std::filesystem::create_directories(s->marker.parent_path(), ec);
  s->marker_text =
      fmt::format("{} {:016x}\n", ::getpid(), std::random_device{}() * 0x100000000ull ^ std::random_device{}());
  {
    std::ofstream marker(s->marker, std::ios::trunc);
    marker << s->marker_text;
    if (!marker) return win::kAccessDenied;
  }
  s->handle = state_->next_handle++;
  state_->sessions[s->handle] = s;
  state_->fill_properties_locked(*s, properties);
  session = s->handle;
  return 0;
}

std::uint32_t HostEventTracing::control_trace(std::uint64_t session, std::u16string_view name,
                                              std::span<std::uint8_t> properties, std::uint32_t control_code) {
  if (control_code != kEventTraceControlQuery && control_code != kEventTraceControlStop) return win::kInvalidParameter;
  if (auto fault = state_->faults.take("etw", control_code == kEventTraceControlStop ? "stop" : "query"))
    return fault->code;
  std::shared_ptr<State::Session> s;
  {
    std::lock_guard lock(state_->mu);
    if (session != 0) {
      auto it = state_->sessions.find(session);
      if (it != state_->sessions.end() && !it->second->stopped) s = it->second;
    } else {
      s = state_->find_by_name_locked(name);
    }
    if (!s) {
      std::error_code ec;
      // A session of another program (or of an earlier run): only its name is known here.
      if (session == 0 && control_code == kEventTraceControlStop &&
          std::filesystem::remove(state_->marker_for(name), ec))
        return 0;
      if (session == 0 && control_code == kEventTraceControlQuery &&
          std::filesystem::exists(state_->marker_for(name), ec))
        return 0;
      return kErrorWmiInstanceNotFound;
    }
    state_->fill_properties_locked(*s, properties);
    if (control_code == kEventTraceControlQuery) return 0;
    state_->stop_locked(*s);
    state_->sessions.erase(s->handle);
  }
  if (s->poller.joinable() && s->poller.get_id() != std::this_thread::get_id()) s->poller.join();
  return 0;
}

bool HostEventTracing::running(std::uint64_t session) {
  std::lock_guard lock(state_->mu);
  auto it = state_->sessions.find(session);
  if (it == state_->sessions.end() || it->second->stopped) return false;
  if (!State::marker_is_ours(*it->second)) {
    state_->stop_locked(*it->second);
    return false;
  }
  return true;
}

std::uint32_t HostEventTracing::enable_trace_ex2(std::uint64_t session, const Guid& provider,
                                                 std::uint32_t control_code, std::uint8_t /*level*/,
                                                 std::uint64_t match_any_keyword, std::uint64_t match_all_keyword,
                                                 std::uint32_t /*timeout_ms*/) {
  if (auto fault = state_->faults.take("etw", "enable")) return fault->code;
  if (control_code != kEventControlCodeEnableProvider) return win::kInvalidParameter;
  const bool wants_processes = provider == kKernelProcessProvider &&
                               (match_any_keyword == 0 || (match_any_keyword & kWineventKeywordProcess) != 0) &&
                               (match_all_keyword & ~kWineventKeywordProcess) == 0;
  // The connector listens before the running processes are taken, and both before the call
  // returns, so every process started afterwards is reported (one the pass already saw, once).
  const bool real = wants_processes && state_->real_processes;
  std::optional<WinResult<UniqueFd>> connector;
  if (real) connector = state_->open_connector();
  // From here on every exec and end reaches the feed, so what the first pass keeps is vouched for.
  std::optional<ProcessMachine::Vouch> vouch;
  if (connector && *connector) vouch.emplace();
  auto initial = real ? state_->initial_processes() : std::map<std::uint32_t, SeenProcess>{};
  std::lock_guard lock(state_->mu);
  auto it = state_->sessions.find(session);
  if (it == state_->sessions.end() || it->second->stopped) return win::kInvalidHandle;
  auto s = it->second;
  if (wants_processes && !s->enabled) {
    s->enabled = true;
    sockaddr_nl bound{};
    socklen_t bound_size = sizeof bound;
    if (connector && *connector &&
        ::getsockname((*connector)->get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0 &&
        bound.nl_pid != 0) {
      s->feed = ProcessFeed::Connector;
      s->feed_port = bound.nl_pid;
      s->poller = std::thread([state = state_, s, initial = std::move(initial), socket = std::move(**connector),
                               vouch = std::move(*vouch)]() mutable {
        runtime::set_current_thread_name("etw-process-feed");
        state->listen(s, std::move(initial), std::move(socket), std::move(vouch));
      });
    } else {
      s->feed = state_->real_processes ? ProcessFeed::Poll : ProcessFeed::Injected;
      s->poller = std::thread([state = state_, s, initial = std::move(initial)]() mutable {
        runtime::set_current_thread_name("etw-process-poll");
        state->poll(s, std::move(initial));
      });
    }
  }
  return 0;
}

std::uint64_t HostEventTracing::open_trace(TraceLogFile& log_file, std::uint32_t& last_error) {
  if (auto fault = state_->faults.take("etw", "open")) {
    last_error = fault->code;
    return kInvalidProcessTraceHandle;
  }
  if ((log_file.process_trace_mode & kProcessTraceModeRealTime) == 0) {
    last_error = win::kInvalidParameter;
    return kInvalidProcessTraceHandle;
  }
  std::lock_guard lock(state_->mu);
  auto s = state_->find_by_name_locked(log_file.logger_name);
  if (!s) {
    last_error = kErrorWmiInstanceNotFound;
    return kInvalidProcessTraceHandle;
  }
  auto trace = std::make_shared<State::Trace>();
  trace->session = s;
  trace->log_file = &log_file;
  const std::uint64_t handle = state_->next_handle++;
  state_->traces[handle] = trace;
  return handle;
}

std::uint32_t HostEventTracing::process_trace(std::uint64_t handle) {
  if (auto fault = state_->faults.take("etw", "process")) return fault->code;
  UniqueFd wake_timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
  if (!wake_timer.valid()) return win_error_from_errno(errno).code;
  std::shared_ptr<State::Trace> trace;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->traces.find(handle);
    if (it == state_->traces.end() || it->second->closed || it->second->processing) return kInvalidHandleStatus;
    trace = it->second;
    trace->processing = true;
    trace->wake_timer = std::move(wake_timer);
    trace->wake_at = std::chrono::steady_clock::time_point::max();
  }
  auto& session = *trace->session;
  TraceLogFile* log_file = trace->log_file;
  std::uint32_t status = 0;
  std::uint32_t lost_delivered = 0;
  std::deque<OwnedRecord> buffer;
  while (true) {
    std::unique_lock lock(state_->mu);
    // A buffer reaches the consumer when it is full or the flush timer ticks, as the system's
    // real-time sessions deliver: a burst of records is one wake-up, not one each. A change of
    // the lost count alone is delivered at once; an idle session costs nothing.
    for (;;) {
      if (trace->closed || session.stopped || State::buffer_full(session)) break;
      if (session.queue.empty() ? session.events_lost != lost_delivered
                                : std::chrono::steady_clock::now() >= State::next_flush(session))
        break;
      State::set_wake_timer_locked(
          *trace, session.queue.empty() ? std::chrono::steady_clock::time_point::max() : State::next_flush(session));
      lock.unlock();
      std::uint64_t expirations = 0;
      while (::read(trace->wake_timer.get(), &expirations, sizeof expirations) < 0 && errno == EINTR) {}
      lock.lock();
      trace->wake_at = std::chrono::steady_clock::time_point::max();
    }
    if (trace->closed) {
      status = win::kCancelled;
      break;
    }
    buffer.swap(session.queue);
    session.queued_bytes = 0;
    if (!buffer.empty()) ++session.buffers_written;
    const bool stopped = session.stopped;
    log_file->events_lost = lost_delivered = session.events_lost;
    lock.unlock();
    for (const auto& r : buffer) {
      if (log_file->event_record_callback == nullptr) break;
      EventRecord record;
      record.provider_id = kKernelProcessProvider;
      record.id = r.id;
      record.version = r.version;
      record.process_id = r.process_id;
      record.user_data = r.data;
      record.user_context = log_file->context;
      log_file->event_record_callback(&record);
    }
    buffer.clear();
    if (log_file->buffer_callback != nullptr && log_file->buffer_callback(log_file) == 0) {
      status = win::kCancelled;
      break;
    }
    if (stopped) break;
  }
  std::lock_guard lock(state_->mu);
  trace->processing = false;
  trace->wake_timer = UniqueFd();
  if (trace->closed) state_->traces.erase(handle);
  return status;
}

std::uint32_t HostEventTracing::close_trace(std::uint64_t handle) {
  std::lock_guard lock(state_->mu);
  auto it = state_->traces.find(handle);
  if (it == state_->traces.end() || it->second->closed) return kInvalidHandleStatus;
  it->second->closed = true;
  State::set_wake_timer_locked(*it->second, State::kAtOnce);
  if (it->second->processing) return kErrorCtxClosePending;
  state_->traces.erase(it);
  return 0;
}

std::uint32_t HostEventTracing::inject_record(std::u16string_view session_name, InjectedRecord record) {
  std::lock_guard lock(state_->mu);
  auto s = state_->find_by_name_locked(session_name);
  if (!s) return kErrorWmiInstanceNotFound;
  state_->push_locked(*s, OwnedRecord{record.id, record.version, record.process_id, std::move(record.user_data)});
  return 0;
}

std::uint32_t HostEventTracing::inject_losses(std::u16string_view session_name, std::uint32_t events,
                                              std::uint32_t buffers) {
  std::lock_guard lock(state_->mu);
  auto s = state_->find_by_name_locked(session_name);
  if (!s) return kErrorWmiInstanceNotFound;
  s->events_lost += events;
  s->buffers_lost += buffers;
  state_->wake_consumers_locked(*s, State::kAtOnce);
  return 0;
}

UniqueFd HostEventTracing::watch_session_markers() const {
  const auto folder = state_->root / "etw_sessions";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch.valid() ||
      ::inotify_add_watch(watch.get(), folder.c_str(),
                          IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF) < 0)
    return UniqueFd();
  return watch;
}

bool HostEventTracing::consumed(std::u16string_view session_name) const {
  std::lock_guard lock(state_->mu);
  auto s = state_->find_by_name_locked(session_name);
  return s && std::ranges::any_of(state_->traces,
                                  [&](const auto& t) { return t.second->session == s && t.second->processing; });
}

ProcessFeed HostEventTracing::feed(std::u16string_view session_name) const {
  std::lock_guard lock(state_->mu);
  auto s = state_->find_by_name_locked(session_name);
  return s ? s->feed : ProcessFeed::None;
}

std::vector<std::uint8_t> kernel_process_start_data(std::uint32_t pid, std::uint64_t sequence, FileTime creation_time,
                                                    std::uint32_t parent_pid, std::uint64_t parent_sequence,
                                                    std::string_view image_path) {
  // SID S-1-5-18 (LocalSystem): revision 1, one sub-authority.
  const auto image = utf8_to_utf16le(image_path);
  std::vector<std::uint8_t> data(56 + 4 + image.size() + 2, 0);
  put(data, 0, pid, 4);
  put(data, 4, sequence, 8);
  put(data, 12, creation_time, 8);
  put(data, 20, parent_pid, 4);
  put(data, 24, parent_sequence, 8);
  data[48] = 1;
  data[49] = 1;
  data[55] = 5;  // identifier authority NT (big-endian 6 bytes)
  put(data, 56, 18, 4);
  std::copy(image.begin(), image.end(), data.begin() + 60);
  return data;
}

std::vector<std::uint8_t> kernel_process_stop_data(std::uint32_t pid, std::uint64_t sequence, FileTime creation_time,
                                                   FileTime exit_time, std::string_view image_name) {
  std::vector<std::uint8_t> data(84 + image_name.size() + 1, 0);
  put(data, 0, pid, 4);
  put(data, 4, sequence, 8);
  put(data, 12, creation_time, 8);
  put(data, 20, exit_time, 8);
  std::copy(image_name.begin(), image_name.end(), data.begin() + 84);
  return data;
}

std::unique_ptr<EventTracing> make_event_tracing(const std::filesystem::path& root) {
  return std::make_unique<HostEventTracing>(root);
}

}  // namespace vexa::platform::host
