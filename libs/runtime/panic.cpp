#include "libs/runtime/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "libs/runtime/log.h"

namespace vexa {
namespace {

// Captured during static initialisation, which runs on the process's main thread.
const std::thread::id g_main_thread_id = std::this_thread::get_id();

std::atomic<bool> g_hook_installed{false};

// A C++ exception carries no throw site, and a terminate without one has none at all.
constexpr std::string_view kUnknownFile = "<unknown>";
// The message of a panic whose payload is not text.
constexpr std::string_view kNonTextPayload = "Box<Any>";

PanicInfo info_of_current_exception(std::source_location where, bool& already_reported) {
  already_reported = false;
  try {
    throw;
  } catch (const Panic& p) {
    already_reported = true;
    return p.info();
  } catch (const std::exception& e) {
    return PanicInfo{e.what(), where.file_name(), where.line()};
  } catch (...) {
    return PanicInfo{std::string(kNonTextPayload), where.file_name(), where.line()};
  }
}

[[noreturn]] void on_terminate() noexcept {
  static std::atomic<bool> entered{false};
  if (entered.exchange(true)) std::abort();  // a terminate inside the report: give up at once
  if (auto error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const Panic&) {
      // Reported when it was thrown.
    } catch (const std::exception& e) {
      report_panic(PanicInfo{e.what(), std::string(kUnknownFile), 0});
    } catch (...) {
      report_panic(PanicInfo{std::string(kNonTextPayload), std::string(kUnknownFile), 0});
    }
  } else {
    report_panic(PanicInfo{"terminate called without an active exception", std::string(kUnknownFile), 0});
  }
  log::flush_sync();
  std::abort();
}

}  // namespace

std::string thread_name() {
  // The runtime's stand-in for a thread nobody named.
  constexpr std::string_view kUnnamed = "<unnamed>";
  const auto& given = runtime::current_thread_name();
  if (given == kUnnamed && std::this_thread::get_id() == g_main_thread_id) return "main";
  return given;
}

std::string panic_text(std::string_view thread, const PanicInfo& panic) {
  return fmt::format("thread '{}' panicked at '{}': {}:{}", thread, panic.message, panic.file, panic.line);
}

void report_panic(const PanicInfo& panic) {
  const auto text = panic_text(thread_name(), panic);
  // With the hook the report goes to the log, unless the log would drop it (not started yet, or
  // already shut down while a thread still runs): a report is never lost.
  if (g_hook_installed.load() && log::enabled(log::Level::Error, kPanicTarget)) {
    log::write(log::Level::Error, kPanicTarget, text);
  } else {
    const auto line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void install_panic_hook() {
  g_hook_installed.store(true);
  std::set_terminate(on_terminate);
}

void panic_with(PanicInfo info) {
  report_panic(info);
  throw Panic(std::move(info));
}

namespace detail {

void assert_failed(std::string message, std::source_location where) {
  report_panic(PanicInfo{std::move(message), where.file_name(), where.line()});
  log::flush_sync();
  std::abort();
}

PanicInfo absorb_exception(std::exception_ptr error, std::source_location where) {
  bool already_reported = false;
  PanicInfo info;
  try {
    std::rethrow_exception(std::move(error));
  } catch (...) {
    info = info_of_current_exception(where, already_reported);
  }
  if (!already_reported) report_panic(info);
  return info;
}

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

JoinHandle::~JoinHandle() {
  if (thread_.joinable()) thread_.join();
}

std::expected<void, PanicInfo> JoinHandle::join() {
  thread_.join();
  if (outcome_ && *outcome_) return std::unexpected(**outcome_);
  return {};
}

void JoinHandle::detach() { thread_.detach(); }

}  // namespace vexa
