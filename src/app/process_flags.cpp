#include "src/app/process_flags.h"

namespace vexa::app {

std::atomic<bool>& service_connected_flag() {
  static std::atomic<bool> connected{false};
  return connected;
}

std::atomic<bool>& update_in_progress_flag() {
  static std::atomic<bool> updating{false};
  return updating;
}

runtime::Notify& update_abandoned_signal() {
  static runtime::Notify abandoned;
  return abandoned;
}

std::atomic<bool>& exit_requested_flag() {
  static std::atomic<bool> requested{false};
  return requested;
}

void request_app_exit(shell::Shell& shell) {
  if (exit_requested_flag().exchange(true)) return;
  shell.request_exit(kQuitExitCode);
}

}  // namespace vexa::app

namespace vexa::app::pipe_handler {
namespace {

std::atomic<bool>& watchdog_stop_mark() {
  static std::atomic<bool> mark{false};
  return mark;
}

}  // namespace

void expect_watchdog_service_stop() { watchdog_stop_mark().store(true); }
void clear_watchdog_service_stop() { watchdog_stop_mark().store(false); }
bool watchdog_service_stop_expected() { return watchdog_stop_mark().load(); }

}  // namespace vexa::app::pipe_handler
