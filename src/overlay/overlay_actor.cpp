/*
 * Runs one coroutine that drives the overlay program over its transport. It sends the opening
 * settings, hotkeys and items, then waits in a loop for incoming frames, registered-hotkey
 * changes, clock ticks, messages to forward and the stop signal. `Actor` keeps the state of one
 * run: the wanted bindings, those last sent and those found unavailable. All sends are made from
 * this coroutine, so messages leave in the order it handles events. Leaving the loop by `break`
 * leads to `Quit`, while a `co_return` inside it ends the run without one.
 */
#include "src/overlay/overlay_actor.h"

#include <cstring>
#include <variant>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "src/options/option_store.h"
#include "src/options/overlay_settings.h"

namespace vexa::app {
namespace {

namespace msg = overlay::message;

constexpr std::string_view kTarget = "VEXA::overlay::windows";
constexpr std::string_view kExternalTarget = "VEXA::overlay::windows::external";

using SendResult = std::expected<void, std::string>;

// Callers pass a named message: a temporary in a co_await operand is destroyed twice by this
// compiler (GCC 12).
asio::awaitable<SendResult> send_to_overlay(OverlayTransport& transport, const overlay::OverlayMessage& message) {
  // Turns the typed transport error into text. The final `Quit` calls the transport directly
  // because it needs the error's kind.
  auto sent = co_await transport.send(message);
  if (!sent) co_return std::unexpected(describe_overlay_send_error(sent.error()));
  co_return SendResult{};
}

// The frames the overlay program writes, handed over one at a time; the last item is the end of
// the stream or the read error.
asio::awaitable<void> frame_reader(std::shared_ptr<platform::PipeStream> pipe, runtime::Sender<OverlayFrame> out) {
  while (true) {
    auto frame = co_await ipc::read_pipe_frame(*pipe, codec::kOverlayFrames, nullptr);
    // Worked out before the frame is moved from in the next line. An error and an empty optional
    // both end the stream, yet each is still sent so the actor can tell which it was.
    const bool last = !frame || !*frame;
    // A failed send means that nobody receives any more, so the reader ends as well.
    if (!co_await out.send(std::move(frame)) || last) co_return;
  }
}

// Text that does not parse counts as unset, so a bad option falls back to the default instead of
// failing the start. An external overlay without a binding gets no entry.
HotkeyMap wanted_built_in_hotkeys(const store::Tree& options, const ExternalOverlayRegistryState* registry,
                                  ExternalOverlayHost* host) {
  HotkeyMap wanted;
  std::optional<hotkey::Hotkey> statistics;
  if (auto text = get_option_text(options, kOverlayKeybindKey)) {
    if (auto parsed = hotkey::parse_hotkey(*text)) statistics = *parsed;
  }
  // This fallback is built directly rather than parsed, so the statistics hotkey has an entry in
  // every case.
  wanted[kStatisticsHotkeyId] = statistics.value_or(
      hotkey::Hotkey{hotkey::kModControl | hotkey::kModShift, {hotkey::HotkeyKey::Kind::Virtual, 0x59}});
  std::optional<hotkey::Hotkey> pip;
  if (auto text = get_option_text(options, "pipClickThroughKeybind")) {
    if (auto parsed = hotkey::parse_hotkey(*text)) pip = *parsed;
  }
  if (!pip) {
    if (auto parsed = hotkey::parse_hotkey(kDefaultPipClickThroughKeybind)) pip = *parsed;
  }
  if (pip) wanted[kPipClickThroughHotkeyId] = *pip;
  if (registry != nullptr && host != nullptr) {
    for (const auto& d : registry->definitions()) {
      // Assigned after the built-in entries, so an external overlay's id must differ from theirs
      // or it would replace one.
      if (auto binding = host->hotkey(d)) wanted[static_cast<std::int32_t>(d.id)] = *binding;
    }
  }
  return wanted;
}

// Keeps references to the transport and the channels, which must outlive it. `registered_` starts
// empty, so the first `resync` sends a `SetHotKey` for each resolved binding.
class Actor {
 public:
  Actor(OverlayTransport& transport, OverlayChannels& channels, OverlayActorInputs in)
      : transport_(transport), channels_(channels), in_(std::move(in)) {}

  asio::awaitable<SendResult> start(const std::vector<overlay::OverlayItemEntry>& entries) {
    // A flag left from an earlier run would make `toggle_external` skip `InitializeExternal` for
    // an overlay program that has not received it.
    if (in_.registry) {
      const auto count = in_.registry->reset_initialized();
      log::debug(kExternalTarget, "reset initialized flag for {} overlay runtime(s)", count);
    }
    const overlay::OverlayMessage init = initial_statistics_message(*in_.options);
    if (auto sent = co_await send_to_overlay(transport_, init); !sent) co_return sent;
    log::debug(kTarget, "sent InitializeStatistics to overlay");
    wanted_ = wanted_built_in_hotkeys(*in_.options, in_.registry.get(), in_.host.get());
    // Marked as seen because the `resync` below already handles this value, so the loop need not
    // handle it again as a change.
    const HotkeyMap registered = channels_.hotkeys.get_and_mark_seen();
    if (auto synced = co_await resync(registered); !synced) co_return synced;
    // The whole list in as few messages as the frame limit allows: one message holding a list
    // stored by an older build would be dropped, and the overlay would never get the items.
    for (auto& part : overlay::split_add_item(entries)) {
      const overlay::OverlayMessage add = std::move(part);
      if (auto sent = co_await send_to_overlay(transport_, add); !sent) co_return sent;
    }
    co_return SendResult{};
  }

  // Resolves the wanted set against the current layout and brings the overlay program in line.
  asio::awaitable<SendResult> resync(const HotkeyMap& registered) {
    // Without the windows interface nothing can be resolved, so no hotkey is sent, and that counts
    // as success.
    if (!in_.windows) co_return SendResult{};
    auto resolution = resolve_overlay_hotkeys(wanted_, registered, unavailable_, *in_.windows);
    unavailable_ = std::move(resolution.unavailable);
    // An id unset or bound anew waits for a new report: an old one would answer for it.
    if (in_.reports) {
      // Compares with `registered_` before the sync below overwrites it. Forgetting comes before
      // the sends, so the answer to a new binding cannot be wiped by mistake.
      for (const auto& [id, binding] : registered_) {
        auto it = resolution.resolved.find(id);
        if (it == resolution.resolved.end() || it->second != binding) in_.reports->forget(id);
      }
    }
    // `registered_` goes by reference and takes the resolved set only once the whole sync has
    // succeeded.
    co_return co_await sync_overlay_hotkeys(transport_, registered_, resolution.resolved);
  }

  void forget_reports() {
    if (in_.reports) in_.reports->clear();
  }

  // Whether the loop goes on; an error ends the actor without `Quit`.
  asio::awaitable<std::expected<bool, std::string>> on_frame(const std::vector<std::uint8_t>& frame) {
    // Tried before the plain ids, since a report has its own layout. Reports with error 0 are
    // recorded too, so a success is known as well as a refusal.
    if (auto report = overlay::decode_hotkey_report(frame)) {
      if (report->error != 0)
        log::warn(kTarget, "overlay program refused hotkey id={} (modifiers={}, vk={}): error {}", report->id,
                  report->modifiers, report->virtual_key, report->error);
      if (in_.reports) in_.reports->record(report->id, {report->modifiers, report->virtual_key}, report->error);
      co_return true;
    }
    // What is left must be a bare 4-byte id. A frame of another size is dropped and the loop goes
    // on.
    if (frame.size() != 4) co_return true;
    std::int32_t id = 0;
    std::memcpy(&id, frame.data(), 4);  // little-endian on every target of this program
    if (id == overlay::kHeartbeatId) co_return true;
    log::debug(kTarget, "overlay actor received frame id={}", id);
    if (in_.registry && in_.host) {
      // External overlays are matched before the built-in ids. A failure in the toggle is passed
      // up and ends the actor.
      for (const auto& d : in_.registry->definitions()) {
        if (static_cast<std::int32_t>(d.id) != id) continue;
        auto toggled = co_await toggle_external(d);
        if (!toggled) co_return std::unexpected(toggled.error());
        co_return true;
      }
    }
    if (id == kPipClickThroughHotkeyId) {
      if (in_.host) in_.host->on_pip_hotkey();
      co_return true;
    }
    // Checked before the emit so that a shutdown is logged as such and not as a failed send. False
    // leaves the loop in the orderly way, with `Quit`.
    if (in_.app_token.is_cancelled()) {
      log::info(kTarget, "skipping hotkey emit during shutdown");
      co_return false;
    }
    if (!in_.emit_hotkey || !in_.emit_hotkey(id)) {
      log::warn(kTarget, "failed to send hotkey to manager");
      co_return false;
    }
    co_return true;
  }

 private:
  // Needs both registry and host, which `on_frame` has checked. For an enabled overlay that starts
  // hidden, the first press initializes it and opens its window, the second closes the window and
  // sends `Show` with false, and the third opens it without initializing again.
  asio::awaitable<SendResult> toggle_external(const ExternalOverlayDefinition& d) {
    // Read on each press, so a change in the front-end's store counts from the next press on.
    auto settings = in_.host->settings(d);
    if (!settings) {
      log::debug(kTarget, "external overlay {} (id {}): no settings, ignoring hotkey", d.name, d.id);
      co_return SendResult{};
    }
    if (!settings->enabled) {
      log::debug(kTarget, "external overlay {} (id {}): disabled, ignoring hotkey", d.name, d.id);
      co_return SendResult{};
    }
    if (!in_.registry->is_initialized(d.id)) {
      // Marked before the send. If the send fails the actor ends, and the next `start` clears the
      // flag.
      in_.registry->mark_initialized(d.id);
      const overlay::OverlayMessage init = msg::InitializeExternal{
          d.id, true, settings->x, settings->y, settings->selected_monitor, d.width, d.height, std::nullopt, d.capture};
      if (auto sent = co_await send_to_overlay(transport_, init); !sent) co_return sent;
      log::info(kTarget, "initializing external overlay {} (id {}) via hotkey", d.name, d.id);
    }
    if (in_.registry->is_visible(d.id)) {
      // The window closes before the overlay is told to hide. A result of false, no window there,
      // is accepted and the overlay is hidden all the same.
      auto closed = in_.host->close_window(d);
      if (!closed)
        co_return std::unexpected(
            fmt::format("Failed to close external overlay window {} (id {}): {}", d.name, d.id, closed.error()));
      in_.registry->set_visible(d.id, false);
      const overlay::OverlayMessage hide = msg::Show{false, overlay::OverlayTarget::external(d.id)};
      if (auto sent = co_await send_to_overlay(transport_, hide); !sent) co_return sent;
      log::info(kTarget, "hiding external overlay {} (id {}) via hotkey", d.name, d.id);
      co_return SendResult{};
    }
    // Shown without `Show`: the window's page sizes itself and then asks for the mirror with its
    // handle (external_overlay_show_path), so the overlay never mirrors an unsized or dead window.
    in_.registry->set_visible(d.id, true);
    // A window that is already there is kept, so a press does not create a second one.
    if (!in_.host->window_exists(d)) {
      if (auto created = in_.host->create_window(d); !created) co_return std::unexpected(created.error());
    }
    log::info(kTarget, "showing external overlay {} (id {}) via hotkey", d.name, d.id);
    co_return SendResult{};
  }

  OverlayTransport& transport_;
  OverlayChannels& channels_;
  OverlayActorInputs in_;
  // Built once in `start`, so options changed later do not reach it during this run; a `resync`
  // only resolves it anew.
  HotkeyMap wanted_;
  ResolvedHotkeyMap registered_;
  // Handed to each resolution and replaced by its result, so one `resync` knows what the last one
  // found unavailable.
  std::set<std::int32_t> unavailable_;
};

}  // namespace

// Each field falls back on its own, so one missing or unreadable option does not reset the others.
// With nothing stored, the statistics are enabled at position 0, 0.
overlay::message::InitializeStatistics initial_statistics_message(const store::Tree& options) {
  msg::InitializeStatistics m;
  m.background_color =
      read_stored_int_option(options, kOverlayBackgroundColorKey).value_or(kDefaultOverlayBackgroundColor);
  m.font_color = read_stored_int_option(options, kOverlayFontColorKey).value_or(kDefaultOverlayFontColor);
  m.font_color2 = read_stored_int_option(options, kOverlayFontColor2Key).value_or(kDefaultOverlayFontColor2);
  m.enabled = get_option_flag(options, kOverlayEnabledKey).value_or(true);
  m.x = read_stored_float_option(options, kOverlayXKey).value_or(0.0f);
  m.y = read_stored_float_option(options, kOverlayYKey).value_or(0.0f);
  m.font_height = read_overlay_integer_option(options).value_or(kDefaultOverlayFontHeight);
  m.vertical = get_option_flag(options, kOverlayVerticalKey).value_or(false);
  m.monitor = read_stored_int_option(options, kOverlayMonitorKey).value_or(0);
  return m;
}

asio::awaitable<std::expected<void, std::string>> sync_overlay_hotkeys(OverlayTransport& transport,
                                                                       ResolvedHotkeyMap& registered,
                                                                       const ResolvedHotkeyMap& wanted) {
  // Unsets go out before any set, so a combination moving between ids is free when its new owner
  // asks for it. From 1 to A and 2 to B towards 1 to B and 2 to C, the order is unset 1, unset 2,
  // set 1, set 2.
  for (const auto& [id, binding] : registered) {
    auto it = wanted.find(id);
    if (it != wanted.end() && it->second == binding) continue;
    const overlay::OverlayMessage unset = msg::UnsetHotKey{id};
    if (auto sent = co_await send_to_overlay(transport, unset); !sent) co_return sent;
  }
  for (const auto& [id, binding] : wanted) {
    auto it = registered.find(id);
    if (it != registered.end() && it->second == binding) continue;
    const overlay::OverlayMessage set = msg::SetHotKey{id, binding.modifiers, binding.virtual_key};
    if (auto sent = co_await send_to_overlay(transport, set); !sent) co_return sent;
  }
  // Reached only when all sends succeeded; unchanged bindings cause no message, so repeating the
  // call with the same set sends nothing.
  registered = wanted;
  co_return SendResult{};
}

asio::awaitable<std::expected<void, std::string>> overlay_actor(OverlayTransport& transport, OverlayChannels& channels,
                                                                runtime::CancellationToken stop,
                                                                std::vector<overlay::OverlayItemEntry> entries,
                                                                OverlayActorInputs in) {
  // Copied out here because `in` is moved into the actor two lines below.
  auto clock = in.clock;
  const auto interval = in.resolve_interval;
  Actor actor(transport, channels, std::move(in));
  actor.forget_reports();
  // Clears the reports on each way out, errors included, so none outlives the run it describes.
  // Declared after `actor`, it is destroyed while the actor still exists.
  struct ForgetOnExit {
    Actor& actor;
    ~ForgetOnExit() { actor.forget_reports(); }
  } forget_reports{actor};
  auto ticker = clock->interval(interval, runtime::MissedTicks::Skip);
  if (auto started = co_await actor.start(entries); !started) co_return started;

  const auto executor = co_await asio::this_coro::executor;
  // With room for one frame, the reader cannot run far ahead of the loop.
  auto [frames_tx, frames_rx] = runtime::make_channel<OverlayFrame>(1);
  auto reader = runtime::spawn(executor, frame_reader(transport.pipe(), std::move(frames_tx)));
  // The reader may still be waiting on the pipe when the actor ends, so it is aborted on each way
  // out.
  struct AbortOnExit {
    runtime::TaskHandle<void>& task;
    ~AbortOnExit() { task.abort(); }
  } abort_reader{reader};

  // The frame, tick and stop branches never close, so the loop never finds every branch disabled.
  bool hotkeys_open = true;
  bool messages_open = true;
  while (true) {
    // A closed channel would be ready at once in each pass and keep the loop spinning, so its
    // branch is switched off by its flag when it closes.
    auto event = co_await runtime::select(
        frames_rx.on_recv(), runtime::when(hotkeys_open, channels.hotkeys.on_changed()), ticker.on_tick(),
        runtime::when(messages_open, channels.messages.on_recv()), stop.on_cancelled());
    if (auto* got = std::get_if<0>(&event)) {
      // Three layers are peeled here: no item means the channel closed, an item holding an empty
      // optional means the stream ended, and an item holding an error is left for the check below.
      if (!*got || (**got && !***got)) {
        log::info(kTarget, "overlay transport stream ended");
        break;
      }
      const OverlayFrame& item = **got;
      if (!item) {
        log::warn(kTarget, "overlay transport frame error: {}", item.error().text());
        break;
      }
      auto go_on = co_await actor.on_frame(**item);
      if (!go_on) co_return std::unexpected(go_on.error());
      if (!*go_on) break;
    } else if (auto* changed = std::get_if<1>(&event)) {
      if (!*changed) {
        hotkeys_open = false;
        continue;
      }
      if (auto synced = co_await actor.resync(channels.hotkeys.get_and_mark_seen()); !synced) co_return synced;
    } else if (event.index() == 2) {
      // The tick resolves the same bindings against the current layout, so a layout change is
      // picked up without an event. Plain `get` leaves a pending change unseen, so its own branch
      // still fires.
      if (auto synced = co_await actor.resync(channels.hotkeys.get()); !synced) co_return synced;
    } else if (auto* message = std::get_if<3>(&event)) {
      if (!*message) {
        messages_open = false;
        continue;
      }
      // The name is taken before the message is moved from, as the error log needs it.
      const auto name = overlay::overlay_message_name(**message);
      const overlay::OverlayMessage forwarded = std::move(**message);
      if (auto sent = co_await send_to_overlay(transport, forwarded); !sent) {
        log::error(kTarget, "overlay actor failed to send {}", name);
        // Breaks rather than returns, so `Quit` is still tried and its result decides what the
        // actor reports.
        break;
      }
    } else {
      log::info(kTarget, "overlay_actor stop notified");
      break;
    }
  }
  const overlay::OverlayMessage quit = msg::Quit{};
  auto quit_sent = co_await transport.send(quit);
  // An overlay that closed its end has ended already: what `Quit` asks of it is done.
  if (!quit_sent && quit_sent.error().kind == OverlaySendError::Kind::Io && quit_sent.error().io.peer_closed()) {
    log::info(kTarget, "overlay closed its end before Quit");
    co_return SendResult{};
  }
  if (!quit_sent) co_return std::unexpected(describe_overlay_send_error(quit_sent.error()));
  co_return SendResult{};
}

}  // namespace vexa::app
