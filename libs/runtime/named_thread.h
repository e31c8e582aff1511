#pragma once
// NamedThread: a dedicated thread with a name, joined when its owner lets it go.
//
// For work that blocks inside Windows calls (event-tracing consumers, the network-change monitor,
// the disk scan, the log writer). The name is visible to the thread itself through
// `current_thread_name()`, which crash and panic reports print. The body may take a
// std::stop_token, which the destructor signals before it joins; a body that never looks at it
// must end by other means (its owner's own stop event) or the destructor waits for it.
// An exception escaping the body ends the process (std::terminate), like any thread's.

#include <concepts>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace vexa::runtime {

// The calling thread's name; "<unnamed>" for a thread that was never named.
[[nodiscard]] const std::string& current_thread_name();
// Names the calling thread (the main thread names itself "main").
void set_current_thread_name(std::string name);

class NamedThread {
 public:
  NamedThread() = default;

  template <typename F>
  requires std::invocable<F&, std::stop_token> || std::invocable<F&> NamedThread(std::string name, F body)
      : name_(std::move(name)), thread_([name = name_, body = std::move(body)](std::stop_token stop) mutable {
          set_current_thread_name(std::move(name));
          if constexpr (std::invocable<F&, std::stop_token>) {
            body(std::move(stop));
          } else {
            body();
          }
        }) {}

  NamedThread(NamedThread&&) noexcept = default;
  // Stops and joins the thread held before.
  NamedThread& operator=(NamedThread&&) noexcept = default;
  // Requests stop, then joins.
  ~NamedThread() = default;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool joinable() const { return thread_.joinable(); }
  void request_stop() { thread_.request_stop(); }
  void join() { thread_.join(); }
  [[nodiscard]] std::thread::id id() const { return thread_.get_id(); }

 private:
  std::string name_;
  std::jthread thread_;
};

}  // namespace vexa::runtime
