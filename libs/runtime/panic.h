#pragma once
// Panics: failures that end the thread or task they happen on, logged at ERROR under the target
// `panic` as
//     thread '<name>' panicked at '<message>': <file>:<line>
// with the thread's given name, "main" for the process's main thread and "<unnamed>" otherwise.
//
// - `panic(fmt, args...)` reports the panic where it happens and throws `vexa::Panic`, which
//   unwinds to the thread or task entry. Entries are wrapped (`catch_panic`, `spawn_thread`,
//   `catch_panic_async`, `run_main`) so that the panic ends only that thread or task, and any
//   other exception that escapes an entry is reported the same way there.
// - `VEXA_ASSERT(cond)` is for broken invariants: it reports, flushes the log synchronously and
//   aborts the process.
// - `install_panic_hook()` sends panic reports to the log (before it, they go to standard error)
//   and installs a std::terminate handler that reports the escaping exception like a panic,
//   flushes the log synchronously and aborts.
//
// The hook is process-wide state; everything else here works on the calling thread.

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/core.h>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>

#include "libs/runtime/named_thread.h"

namespace vexa {

// Exit code of a program whose main thread panicked.
inline constexpr int kPanicExitCode = 101;
inline constexpr std::string_view kPanicTarget = "panic";

// The name panics of the calling thread are reported under: the name given by
// runtime::set_current_thread_name (NamedThread, spawn_thread and the runtime's pools give one),
// else "main" for the process's main thread and "<unnamed>" for any other.
[[nodiscard]] std::string thread_name();

// What a panic left behind: its message and where it happened.
struct PanicInfo {
  std::string message;
  std::string file;
  std::uint32_t line = 0;
  friend bool operator==(const PanicInfo&, const PanicInfo&) = default;
};

// The text of a panic report: "thread 'T' panicked at 'M': F:L".
[[nodiscard]] std::string panic_text(std::string_view thread, const PanicInfo& panic);

// Reports a panic of the calling thread: to the log once the hook is installed, else to
// standard error.
void report_panic(const PanicInfo& panic);

// Routes panic reports to the log and installs the terminate handler. Idempotent.
void install_panic_hook();

// Reports and throws a Panic.
[[noreturn]] void panic_with(PanicInfo info);

// The exception a panic unwinds with. Not derived from std::exception, so that error handling
// that catches std::exception does not swallow it by accident. Thrown only by `panic`, which
// has reported it already.
class Panic {
 public:
  [[nodiscard]] const PanicInfo& info() const noexcept { return *info_; }

 private:
  explicit Panic(PanicInfo info) : info_(std::make_shared<const PanicInfo>(std::move(info))) {}
  friend void panic_with(PanicInfo info);
  std::shared_ptr<const PanicInfo> info_;
};

namespace detail {
template <typename... Args>
struct PanicFormat {
  template <typename S>
  consteval PanicFormat(const S& text, std::source_location where = std::source_location::current())
      : format(text), location(where) {}
  fmt::format_string<Args...> format;
  std::source_location location;
};

[[noreturn]] void assert_failed(std::string message, std::source_location where);

// Turns whatever escaped an entry into a PanicInfo, reporting it unless it is a Panic (reported
// when thrown). `where` stands in for the location, which a C++ exception does not carry.
PanicInfo absorb_exception(std::exception_ptr error, std::source_location where);

bool is_cancellation(const std::exception_ptr& error);
}  // namespace detail

// panic("queue {} lost its receiver", name): reports at the caller's location and throws.
template <typename... Args>
[[noreturn]] void panic(detail::PanicFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  panic_with(PanicInfo{fmt::format(f.format, std::forward<Args>(args)...), f.location.file_name(), f.location.line()});
}

// Runs `body` on the calling thread. An exception that leaves it is reported as a panic and
// returned; the value of `body` otherwise.
template <typename F>
[[nodiscard]] auto catch_panic(F&& body, std::source_location where = std::source_location::current())
    -> std::expected<std::invoke_result_t<F>, PanicInfo> {
  using T = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<T>) {
      std::invoke(std::forward<F>(body));
      return {};
    } else {
      return std::invoke(std::forward<F>(body));
    }
  } catch (...) {
    return std::unexpected(detail::absorb_exception(std::current_exception(), where));
  }
}

// The entry of a program's main thread: runs `body` and returns its exit code, or
// kPanicExitCode when it panicked.
template <typename F>
[[nodiscard]] int run_main(F&& body, std::source_location where = std::source_location::current()) {
  auto result = catch_panic(std::forward<F>(body), where);
  return result ? *result : kPanicExitCode;
}

class JoinHandle;
// Starts a thread named `name` (nullopt: unnamed) running `body`, its entry wrapped by
// catch_panic.
template <typename F>
[[nodiscard]] JoinHandle spawn_thread(std::optional<std::string> name, F body,
                                      std::source_location where = std::source_location::current());

// A thread whose entry is wrapped by catch_panic (unlike runtime::NamedThread, whose escaping
// exception ends the process through the terminate handler). The owner joins it: `join` says whether the
// thread ended normally or by a panic; the destructor joins a thread nobody joined or detached.
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  ~JoinHandle();

  [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
  [[nodiscard]] std::thread::id id() const noexcept { return thread_.get_id(); }
  std::expected<void, PanicInfo> join();
  // For threads that live as long as the process (nothing waits for them).
  void detach();

 private:
  template <typename F>
  friend JoinHandle spawn_thread(std::optional<std::string> name, F body, std::source_location where);
  std::thread thread_;
  std::shared_ptr<std::optional<PanicInfo>> outcome_;
};

template <typename F>
JoinHandle spawn_thread(std::optional<std::string> name, F body, std::source_location where) {
  JoinHandle handle;
  handle.outcome_ = std::make_shared<std::optional<PanicInfo>>();
  handle.thread_ =
      std::thread([name = std::move(name), body = std::move(body), where, outcome = handle.outcome_]() mutable {
        if (name) runtime::set_current_thread_name(std::move(*name));
        auto result = catch_panic(std::move(body), where);
        if (!result) *outcome = std::move(result.error());
      });
  return handle;
}

// Wraps a task of the asynchronous runtime: an exception that escapes `task` is reported as a
// panic (on the runtime thread that ran it) and returned. Cancellation (operation_aborted) is
// not a panic: it propagates unchanged.
template <typename T>
asio::awaitable<std::expected<T, PanicInfo>> catch_panic_async(
    asio::awaitable<T> task, std::source_location where = std::source_location::current()) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return std::expected<T, PanicInfo>{};
    } else {
      T value = co_await std::move(task);
      co_return std::expected<T, PanicInfo>{std::move(value)};
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (detail::is_cancellation(error)) std::rethrow_exception(error);
  co_return std::unexpected(detail::absorb_exception(error, where));
}

}  // namespace vexa

// Checks an invariant; when it does not hold, reports "assertion failed: <cond>" (and the
// optional formatted detail) as a panic, flushes the log and aborts.
#define VEXA_ASSERT(cond, ...)                                                        \
  do {                                                                                \
    if (!(cond)) [[unlikely]] {                                                       \
      ::vexa::detail::assert_failed(std::string("assertion failed: " #cond)           \
                                        __VA_OPT__(+": " + fmt::format(__VA_ARGS__)), \
                                    std::source_location::current());                 \
    }                                                                                 \
  } while (false)
