#include "src/context_menu/context_menu_actions.h"

#include <optional>
#include <utility>

#include "common/context_menu/entry_actions.h"
#include "common/context_menu/presets.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/log.h"

namespace vexa::app::context_menu {
namespace {

namespace cm = ipc::context_menu;
using ::vexa::context_menu::apply_context_menu_entry_action;

// The slot of one request, removed on every way out.
class PendingSlot {
 public:
  PendingSlot(std::shared_ptr<PendingActionResults> pending, std::uint64_t id)
      : pending_(std::move(pending)), id_(id), answer_(pending_->register_slot(id)) {}
  ~PendingSlot() { pending_->remove(id_); }
  PendingSlot(const PendingSlot&) = delete;
  PendingSlot& operator=(const PendingSlot&) = delete;
  runtime::Receiver<PendingActionResults::Outcome>& answer() { return answer_; }

 private:
  std::shared_ptr<PendingActionResults> pending_;
  std::uint64_t id_;
  runtime::Receiver<PendingActionResults::Outcome> answer_;
};

asio::awaitable<ActionOutcome> queue_and_wait(ipc::ClientMessage message, runtime::Sender<ipc::ClientMessage> queue,
                                              runtime::Receiver<PendingActionResults::Outcome>& answer) {
  auto sent = co_await queue.send(std::move(message));
  if (!sent) co_return ActionOutcome(std::unexpect, "service_unreachable");
  auto outcome = co_await answer.recv();
  if (!outcome) co_return ActionOutcome(std::unexpect, "service_unavailable");
  if (*outcome) co_return ActionOutcome(std::unexpect, std::move(**outcome));
  co_return ActionOutcome();
}

}  // namespace

bool is_local_context_menu_action(const ipc::ContextMenuAction& action) {
  return std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, cm::SetAddonHidden>)
          return true;
        else if constexpr (std::is_same_v<T, cm::SetPresetHidden>)
          return ::vexa::context_menu::is_shell_extension_preset(a.preset);
        else
          return a.scope == ipc::ContextMenuScope::User;
      },
      static_cast<const ipc::ContextMenuAction::variant&>(action));
}

ActionOutcome apply_local_context_menu_action(platform::Registry& registry, const ipc::ContextMenuAction& action) {
  const auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  auto applied = apply_context_menu_entry_action(registry, hkcu, action);
  if (applied) return {};
  const std::string code(applied.error().code_text());
  log::error(kCommandsTarget, "Context-menu command failed ({}): {}", code, applied.error().display_text());
  return std::unexpected(code);
}

asio::awaitable<ActionOutcome> request_context_menu_action(ipc::ContextMenuAction action, ContextMenuServiceLink link) {
  if (!link.connected || !link.connected() || !link.sender || !link.pending)
    co_return ActionOutcome(std::unexpect, "service_unavailable");
  const std::uint64_t issued_at_ms = platform::tick_count_ms();
  const std::uint64_t id = link.pending->next_request_id();
  PendingSlot slot(link.pending, id);
  ipc::ClientMessage message(
      ipc::client::ContextMenuAction{.request_id = id, .issued_at_ms = issued_at_ms, .action = std::move(action)});
  runtime::TimeSource& clock = link.clock != nullptr ? *link.clock : *runtime::steady_clock();
  auto done =
      co_await runtime::with_timeout(clock, link.wait, queue_and_wait(std::move(message), *link.sender, slot.answer()));
  ActionOutcome outcome = done ? std::move(*done) : ActionOutcome(std::unexpect, "service_timeout");
  if (!outcome) log::error(kCommandsTarget, "Context-menu service action failed ({})", outcome.error());
  co_return outcome;
}

asio::awaitable<ActionOutcome> apply_context_menu_action(platform::Registry& registry, ipc::ContextMenuAction action,
                                                         ContextMenuServiceLink link) {
  if (is_local_context_menu_action(action)) co_return apply_local_context_menu_action(registry, action);
  co_return co_await request_context_menu_action(std::move(action), std::move(link));
}

}  // namespace vexa::app::context_menu
