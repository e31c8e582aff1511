// The commands over one recording's frame data: statistics, hardware summary and frame chart.
// Each finds the recording under the map's shared lock, keeps its own snapshot handle and works
// on the blocking pool, so a long recording never holds the map or a command thread.

#include "libs/frametime/frame_chart.h"
#include "libs/frametime/frame_statistics.h"
#include "libs/frametime/hardware_statistics.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/events/emit.h"
#include "src/frame_monitor/commands.h"
#include "src/frame_monitor/frame_monitor_context.h"
#include "src/frame_monitor/recordings.h"

namespace vexa::app::frame_monitor {
namespace {

// The command's one look-up: the area's context (the shell's text for `recordings` when it or its
// map is missing).
std::shared_ptr<const FrameMonitorContext> context_or_reject(const shell::Invocation& inv) {
  auto found = shell::state_arg<FrameMonitorContext>(inv, "recordings");
  if (found && (*found)->recordings) return std::move(*found);
  inv.reject(found ? shell::missing_state_text(inv, "recordings") : found.error());
  return nullptr;
}

// The recording the invocation names, or nothing after answering with `not_found`.
RecordingSnapshot snapshot_or_reject(const shell::Invocation& inv, const FrameMonitorContext& c,
                                     std::string_view not_found) {
  auto id = shell::arg<std::string>(inv, "id");
  if (!id) {
    inv.reject(id.error());
    return nullptr;
  }
  auto snapshot = c.recordings->find(*id);
  if (!snapshot) inv.reject(not_found);
  return snapshot;
}

frametime::HardwareReadings readings_of(const ipc::HardwareSample& s) {
  return {s.cpu_load,      s.cpu_frequency, s.cpu_power,       s.cpu_temperature, s.gpu_load,
          s.gpu_frequency, s.gpu_power,     s.gpu_temperature, s.gpu_vram_usage,  s.ram_load};
}

}  // namespace

void recording_statistics_command(shell::Invocation inv) {
  auto use_fps = shell::arg<bool>(inv, "useFps");
  if (!use_fps) return inv.reject(use_fps.error());
  auto c = context_or_reject(inv);
  if (!c) return;
  auto snapshot = snapshot_or_reject(inv, *c, kStatisticsNotFound);
  if (!snapshot) return;
  (void)c->app->runtime->spawn_blocking(
      [inv = std::move(inv), snapshot = std::move(snapshot), use_fps = *use_fps]() mutable {
        const ipc::Recording& r = snapshot->record;
        const frametime::RecordingFrames frames{r.cpu_busy, r.cpu_wait, r.displayed_time, snapshot->frame_flags};
        auto statistics = frametime::compute_recording_statistics(frames, use_fps);
        if (!statistics) return inv.reject(kStatisticsTaskFailed);
        inv.responder.resolve_rendered(frametime::to_json(*statistics));
      });
}

void hardware_statistics_command(shell::Invocation inv) {
  auto c = context_or_reject(inv);
  if (!c) return;
  auto snapshot = snapshot_or_reject(inv, *c, kStatisticsNotFound);
  if (!snapshot) return;
  (void)c->app->runtime->spawn_blocking([inv = std::move(inv), snapshot = std::move(snapshot)]() mutable {
    std::vector<frametime::HardwareReadings> samples;
    samples.reserve(snapshot->record.hardware_samples.size());
    for (const auto& s : snapshot->record.hardware_samples) samples.push_back(readings_of(s));
    inv.responder.resolve_rendered(frametime::to_json(frametime::summarize_hardware(samples)));
  });
}

void frame_chart_command(shell::Invocation inv) {
  auto min = shell::arg<float>(inv, "min");
  if (!min) return inv.reject(min.error());
  auto max = shell::arg<float>(inv, "max");
  if (!max) return inv.reject(max.error());
  auto points = shell::arg<std::uint64_t>(inv, "numPoints");
  if (!points) return inv.reject(points.error());
  auto request_id = shell::arg<std::uint64_t>(inv, "requestId");
  if (!request_id) return inv.reject(request_id.error());
  auto c = context_or_reject(inv);
  if (!c) return;
  auto snapshot = snapshot_or_reject(inv, *c, kDetailsNotFound);
  if (!snapshot) return;
  auto id = shell::arg<std::string>(inv, "id").value();
  shell::Shell* shell = &c->shell;
  (void)c->app->runtime->spawn_blocking([shell, id = std::move(id), snapshot = std::move(snapshot), min = *min,
                                         max = *max, points = std::max<std::uint64_t>(*points, 2),
                                         request_id = *request_id] {
    const ipc::Recording& r = snapshot->record;
    const frametime::ChartFrames frames{r.started,  r.summary_floats, r.cpu_start,           r.cpu_busy,
                                        r.cpu_wait, r.displayed_time, snapshot->frame_flags, snapshot->display_data};
    const auto chart = frametime::frame_chart(frames, min, max, points);
    const std::string event = id + "-frame-chart";
    if (auto sent = emit_rendered_to_all_webviews(*shell, event, frametime::chart_payload_json(request_id, chart));
        !sent) {
      log::warn(kCommandsTarget, "emitting frame chart failed");
      log::debug(kCommandsTarget, "frame chart event {}: {}", event, sent.error().text);
    }
  });
  inv.resolve_null();
}

}  // namespace vexa::app::frame_monitor
