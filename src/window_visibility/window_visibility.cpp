/*
 * Tracks, per window label, whether a window is on screen, and numbers the changes. A page's
 * command runs on the UI thread, where it creates the window's record or brings it up to date and
 * answers with it. From then on an observer turns size, show and position messages into one posted
 * notice, and handling that notice compares, counts and publishes. The command and the observer
 * share the record, so they draw on the same revision counter.
 */
#include "src/window_visibility/window_visibility.h"

#include <array>
#include <map>
#include <memory>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "src/app/command_tables.h"

namespace vexa::app {
namespace {

using Observation = WindowVisibilityObservation;

// Empty when no window carries the label. A minimised window can still be marked visible, so both
// flags are needed: visible and minimised gives false.
std::optional<bool> shown_now(shell::Shell& shell, std::string_view label) {
  auto record = shell.window(label);
  if (!record) return std::nullopt;
  return record->visible && !record->minimized;
}

void on_message(shell::Shell& shell, WindowVisibilityObservations& all, const std::shared_ptr<Observation>& seen,
                std::uint32_t message) {
  switch (message) {
    case shell::kWmSize:
    case shell::kWmShowWindow:
    case shell::kWmWindowPosChanged:
      if (seen->notice_pending) return;
      if (auto posted = shell.post_window_message(seen->label, seen->notice); !posted) {
        log::warn(kWindowVisibilityTarget, "could not queue window visibility update: {}", posted.error().text);
        return;
      }
      // Set only after the post succeeded; set earlier, a failed post would block every later
      // notice for this window.
      seen->notice_pending = true;
      return;
    case shell::kWmNcDestroy: {
      // The label may already belong to a newer window with its own record, so the entry is erased
      // only if it is this observer's.
      if (auto it = all.by_label.find(seen->label); it != all.by_label.end() && it->second == seen)
        all.by_label.erase(it);
      return;
    }
    default: break;
  }
  if (message != seen->notice) return;
  // Cleared before the state is read, so a later change can post a new notice.
  seen->notice_pending = false;
  const auto shown = shown_now(shell, seen->label);
  // Only the value at the time of the notice counts. From shown at revision 3, a hide and show
  // before the notice sends nothing, while a lasting hide sends false with revision 4.
  if (!shown || *shown == seen->shown) return;
  seen->shown = *shown;
  ++seen->revision;
  if (auto sent = publish_window_visibility(shell, seen->label, {seen->shown, seen->revision}); !sent)
    log::warn(kWindowVisibilityTarget, "could not publish window visibility: {}", sent.error());
}

}  // namespace

json::Value window_visibility_json(const WindowVisibility& visibility) {
  json::Value out = json::Value::object();
  out["shown"] = visibility.shown;
  out["revision"] = visibility.revision;
  return out;
}

std::expected<void, std::string> publish_window_visibility(shell::Shell& shell, std::string_view label,
                                                           const WindowVisibility& visibility) {
  if (auto sent = shell.emit_to(label, kWindowVisibilityEvent, window_visibility_json(visibility)); !sent)
    return std::unexpected(sent.error().text);
  return {};
}

std::expected<WindowVisibility, std::string> observe_window_visibility(
    shell::Shell& shell, const std::shared_ptr<WindowVisibilityObservations>& all, std::string_view label) {
  const auto shown = shown_now(shell, label);
  if (!shown) return std::unexpected(fmt::format("window `{}` not found", label));
  if (auto it = all->by_label.find(label); it != all->by_label.end()) {
    Observation& seen = *it->second;
    // Updating the record here also keeps a notice still in the queue silent, because it then
    // finds no difference.
    if (*shown != seen.shown) {
      seen.shown = *shown;
      ++seen.revision;
    }
    return WindowVisibility{seen.shown, seen.revision};
  }
  auto notice = shell.register_window_message(kWindowVisibilityMessage);
  if (!notice) return std::unexpected(notice.error().text);
  auto seen = std::make_shared<Observation>(Observation{std::string(label), *shown, 0, *notice, false});
  // The observer shares ownership of the records but holds the shell by reference, so the shell
  // must outlive it.
  auto installed = shell.install_window_observer(
      label, [&shell, all, seen](std::uint32_t message) { on_message(shell, *all, seen, message); });
  if (!installed) return std::unexpected(std::string(kObserveFailedText));
  // Stored only once the observer is installed; after a failure no record remains and the next
  // call tries again.
  all->by_label.emplace(std::string(label), seen);
  return WindowVisibility{*shown, 0};
}

void get_native_window_visibility_command(shell::Invocation inv) {
  shell::Shell* shell = inv.shell;
  auto observations = shell::state_arg<WindowVisibilityObservations>(inv, "observations");
  if (!observations) return inv.reject(observations.error());
  // The job holds its own copy of the invocation, which leaves `inv` usable for the rejection
  // below if posting fails.
  auto job = [inv, all = std::move(*observations)]() {
    auto got = observe_window_visibility(*inv.shell, all, inv.window_label);
    if (!got) return inv.reject(got.error());
    inv.resolve(window_visibility_json(*got));
  };
  if (shell->on_ui_thread()) return job();
  if (auto posted = shell->run_on_ui(job); !posted) inv.reject(posted.error().text);
}

namespace {

constexpr std::array<NamedCommand, 1> kDefaultCommands = {{
    {"get_native_window_visibility", get_native_window_visibility_command},
}};

}  // namespace

CommandTable window_visibility_default_commands() { return named_command_table<kDefaultCommands>(); }

}  // namespace vexa::app
