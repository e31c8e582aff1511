/*
 * A timer loop and the jobs it posts talk through two shared flags: `pending` marks a job that has
 * not run yet, `missed` an episode already logged. A tick that finds `pending` set posts nothing,
 * so jobs do not pile up behind a blocked thread.
 */
#include "src/setup/ui_heartbeat.h"

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/app/app.h"

namespace vexa::app {
namespace {

// Every 20th job leaves one line, so a healthy loop is visible in the log without flooding it.
constexpr std::uint8_t kHeartbeatLogEvery = 20;

void heartbeat_job(const std::shared_ptr<HeartbeatState>& state, std::uint32_t pid) {
  state->pending.store(false);
  if (state->missed.exchange(false)) log::info(kTarget, "ui event-loop heartbeat recovered: pid={}", pid);
  // The counter wraps from 255 to 0 and 0 is logged too, so the line after job 240 comes 16 jobs
  // later.
  const std::uint8_t ran = static_cast<std::uint8_t>(state->counter.fetch_add(1) + 1);
  if (ran % kHeartbeatLogEvery == 0) log::info(kTarget, "ui event-loop heartbeat: pid={}", pid);
}

}  // namespace

asio::awaitable<void> ui_heartbeat_task(UiHeartbeatInputs in) {
  for (;;) {
    auto woke = co_await runtime::select(in.token.on_cancelled(), in.clock->after(in.period));
    if (woke.index() == 0) co_return;
    bool expected = false;
    // Set before posting, because the job may run and clear the flag before `post` returns.
    if (!in.state->pending.compare_exchange_strong(expected, true)) {
      if (!in.state->missed.exchange(true))
        log::warn(kTarget, "ui event-loop heartbeat missed: pid={}; collect a process dump before restarting", in.pid);
      continue;
    }
    auto posted = in.post([state = in.state, pid = in.pid] { heartbeat_job(state, pid); });
    if (!posted) {
      // No job will run to clear the flag, so it is cleared here and the next tick posts again
      // instead of reporting a miss.
      in.state->pending.store(false);
      in.state->missed.store(false);
      log::warn(kTarget, "failed to schedule ui event-loop heartbeat: {}", posted.error());
    }
  }
}

}  // namespace vexa::app
