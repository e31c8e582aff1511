#pragma once
// Which simulated machine a real process of this computer belongs to. Each host root is a machine
// of its own: a process belongs to the root its environment's VEXA_HOST_ROOT names, and one whose
// environment names none to the default root. So the process table, the process-event feed and
// the tools of one root see only that machine's processes, not every program of the computer (nor
// the processes of another root, such as another test's).
//
// A process whose environment cannot be read (another account's, read without the right to) is
// counted on every machine, as before roots were told apart. The answer is kept per process id and
// start time, so each process's environment is read once; an exec (which can change the
// environment) is read again by the caller that sees it (`owns_now`).
//
// While a process-event feed listens to the kernel's exec and exit events (`Vouch`), an answer kept
// from then on stays right until its process execs (read again through `owns_now`) or ends (the feed
// forgets it): such a process that is not this machine's, another root's or a kernel thread, is
// passed over without any look at it, not even at its start time (`kept_as_foreign`). Events lost
// or the feed's end take back what was vouched for; what is read afterwards is vouched for again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::platform::host {

// What the environment of `pid` says of its root: the VEXA_HOST_ROOT value ("" when it names none),
// or nullopt when the environment cannot be read or is empty (an ended process has none left).
[[nodiscard]] std::optional<std::string> read_process_root(std::uint32_t pid);

class ProcessMachine {
 public:
  explicit ProcessMachine(const std::filesystem::path& root);

  // Whether the process `pid` that started at `start_ticks` runs on this machine; the answer is
  // kept for that process. nullopt when its environment cannot be read now.
  [[nodiscard]] std::optional<bool> owns(std::uint32_t pid, std::int64_t start_ticks) const;
  // As `owns`, reading the environment now (after an exec, which can change it); what was kept of
  // the process is dropped, to be read again at its next `owns`.
  [[nodiscard]] std::optional<bool> owns_now(std::uint32_t pid) const;
  // Whether a VEXA_HOST_ROOT value ("" for none) names this machine.
  [[nodiscard]] bool named_by(std::string_view root_value) const;
  // True when an answer a listening feed vouches for says `pid` is no process of this machine: one
  // of another root, or a kernel thread. False when nothing such is kept (look at the process).
  [[nodiscard]] bool kept_as_foreign(std::uint32_t pid) const;
  // Keeps that the process `pid` that started at `start_ticks` is a kernel thread (on no machine),
  // as read after `ends_seen` gave `ends_before`.
  static void keep_kernel_thread(std::uint32_t pid, std::int64_t start_ticks, std::uint64_t ends_before);
  // A count of the ends the feeds have told of, taken before reading a process: what is read of one
  // that ended meanwhile (its id free for another) is kept but not vouched for.
  [[nodiscard]] static std::uint64_t ends_seen();

  // Held by a feed from the moment it is subscribed to the exec and exit events of every process of
  // the computer until it stops reading them.
  class Vouch {
   public:
    Vouch();
    ~Vouch();
    Vouch(Vouch&& other) noexcept;
    Vouch& operator=(Vouch&&) = delete;
    Vouch(const Vouch&) = delete;
    // The process `pid` ended: nothing kept of it stays.
    void forget(std::uint32_t pid) const;
    // The kernel dropped events: nothing kept so far is vouched for any more.
    void lost() const;

   private:
    bool held_ = true;
  };

 private:
  std::string root_;  // lexically normal, without a trailing separator
  bool is_default_ = false;
};

}  // namespace vexa::platform::host
