/*
 * Answers the front end's overlay commands, from appearance, placement and profiles to overlay
 * items, external overlays and hotkeys. A dispatched invocation is matched against one constant
 * table and started with the shared `OverlayContext`, which the command's task or job keeps alive
 * until it has answered. Appearance and placement changes become `OverlayMessage` values on a
 * bounded queue, and some are also written to the option store so that a profile or position read
 * finds them later. Item and game changes run on the blocking pool under a mutex from the context.
 * Hotkey commands edit a watched table and, for a registration, wait for the overlay program's
 * report before answering.
 */
#include "src/overlay/overlay_commands.h"

#include <array>
#include <bit>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "common/text/process_key.h"
#include "libs/hotkey/hotkey.h"
#include "libs/json/writer.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/white_space.h"
#include "src/app/command_tables.h"
#include "src/contract/overlay_item.h"
#include "src/contract/unit_variant.h"
#include "src/options/option_store.h"
#include "src/options/overlay_settings.h"
#include "src/overlay/graph_overlay.h"
#include "src/overlay/overlay_context.h"
#include "src/overlay/overlay_runtime.h"
#include "src/overlay/overlay_session.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {
namespace {

namespace msg = overlay::message;
using overlay::OverlayMessage;
using overlay::OverlayTarget;

constexpr std::string_view kTarget = kOverlayCommandsTarget;
// Log target for the lines of `apply_profile` and `set_overlay_profile`; the other commands log
// under `kTarget`.
constexpr std::string_view kHelpersTarget = "VEXA::overlay::windows::helpers";
// A binding failure quotes the page's text again (the token it could not read): quoted up to here.
constexpr std::size_t kQuotedFailureBytes = 256;

// The context a command's entry took, held by the command's task or job until it answers.
using HandedContext = std::shared_ptr<const OverlayContext>;

// An argument read with a contract reader, refused with the shell's argument error.
template <class T, class Reader>
std::expected<T, std::string> read_arg(const shell::Invocation& inv, std::string_view key, Reader reader) {
  // Two failures are told apart here: a value the shell cannot hand over keeps the shell's own
  // error, while a value the contract reader refuses gets the composed text, for example "invalid
  // args `target` for command `move_overlay`: ..." followed by the reader's reason.
  auto raw = shell::arg<json::Value>(inv, key);
  if (!raw) return std::unexpected(raw.error());
  auto got = reader(*raw);
  if (!got)
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, inv.command, got.error().text));
  return std::move(*got);
}

// Used for log lines only: an external target with id 7 reads "External(7)".
std::string target_text(const OverlayTarget& target) {
  return target.is_external() ? fmt::format("External({})", target.external_id()) : "Statistics";
}

// Stores the value as four bytes, lowest byte first, whatever the machine's own byte order:
// 0x7D000000 becomes 00 00 00 7D. Floats go through here as their bit pattern, so whoever reads a
// key must know which of the two it holds.
std::expected<void, std::string> write_u32_option(const store::Tree& tree, std::string_view key, std::uint32_t v) {
  const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  auto written = tree.insert(key, std::span<const std::uint8_t>(bytes));
  if (!written) return std::unexpected(written.error().text);
  return {};
}

// The refusal of the simple setters and `set_overlay_monitor` when the queue does not take their
// message: the caller gets a JSON null instead of an error text.
void reject_null(const shell::Invocation& inv) { inv.reject_value(json::Value(nullptr)); }

// Queues one message, waiting for room at most the link's command deadline; false when the queue
// is closed or stayed full (no overlay program takes the messages).
asio::awaitable<bool> queue(const OverlayContext& ctx, OverlayMessage message) {
  // A copy in the coroutine's own frame, so the pending send works on a sender that lives as long
  // as the wait does.
  auto sender = ctx.messages->sender;
  // Without a link in the context the default deadline applies; with one, the link decides, and
  // `register_hotkey` later waits by that same deadline.
  const auto deadline = ctx.link ? ctx.link->command_deadline() : kOverlayCommandDeadline;
  auto sent = co_await runtime::with_timeout(deadline, sender.on_send(std::move(message)));
  // Two layers of result: an empty `sent` means the deadline passed, and only that case is logged.
  // A send that finished in time can still have failed because the queue is closed, which the last
  // line turns into false.
  if (!sent) {
    log::warn(kTarget, "overlay message queue stayed full for {} ms: the overlay program is not reachable",
              deadline.count());
    co_return false;
  }
  co_return sent->has_value();
}

OptionDatabase& options(const OverlayContext& ctx) { return *ctx.options; }

// --- Appearance and placement ---------------------------------------------------------------------

// An appearance setter's message from its arguments.
using SetterReader = std::expected<OverlayMessage, std::string> (*)(const shell::Invocation&);

std::expected<OverlayMessage, std::string> read_font_height(const shell::Invocation& inv) {
  auto height = shell::arg<std::int32_t>(inv, "height");
  if (!height) return std::unexpected(height.error());
  log::debug(kTarget, "setting overlay font height to {}", *height);
  return msg::SetFontHeight{*height};
}

// Both colours travel in one message, so a missing or unreadable `color2` refuses the whole
// command and the first colour is not applied alone.
std::expected<OverlayMessage, std::string> read_font_color(const shell::Invocation& inv) {
  auto color1 = shell::arg<std::uint32_t>(inv, "color1");
  if (!color1) return std::unexpected(color1.error());
  auto color2 = shell::arg<std::uint32_t>(inv, "color2");
  if (!color2) return std::unexpected(color2.error());
  log::debug(kTarget, "setting overlay font colors to ({}, {})", *color1, *color2);
  return msg::SetFontColor{*color1, *color2};
}

std::expected<OverlayMessage, std::string> read_background_color(const shell::Invocation& inv) {
  auto color = shell::arg<std::uint32_t>(inv, "color");
  if (!color) return std::unexpected(color.error());
  log::debug(kTarget, "setting overlay background color to {}", *color);
  return msg::SetBackgroundColor{*color};
}

std::expected<OverlayMessage, std::string> read_vertical(const shell::Invocation& inv) {
  auto vertical = shell::arg<bool>(inv, "vertical");
  if (!vertical) return std::unexpected(vertical.error());
  log::debug(kTarget, "setting overlay vertical={}", *vertical);
  return msg::SetVertical{*vertical};
}

// The reader is a template argument, so each instantiation is a plain coroutine function that
// `as_task` can take. Nothing is written to the option store here: the command only forwards the
// value, and a bad argument is refused before anything is queued.
template <SetterReader Read>
asio::awaitable<void> simple_setter(shell::Invocation inv, HandedContext ctx) {
  auto message = Read(inv);
  if (!message) co_return inv.reject(message.error());
  if (!co_await queue(*ctx, std::move(*message))) co_return reject_null(inv);
  inv.resolve_null();
}

asio::awaitable<void> set_overlay_monitor(shell::Invocation inv, HandedContext ctx) {
  auto monitor = shell::arg<std::uint64_t>(inv, "monitor");
  if (!monitor) co_return inv.reject(monitor.error());
  auto target = read_arg<OverlayTarget>(inv, "target", contract::read_overlay_target);
  if (!target) co_return inv.reject(target.error());
  // Only the statistics overlay's monitor is kept in the options, where `apply_profile` reads it
  // back. The write result is dropped on purpose of the flow: a failed write does not keep the
  // message from going out.
  if (!target->is_external())
    (void)write_u32_option(options(*ctx).tree, kOverlayMonitorKey, static_cast<std::uint32_t>(*monitor));
  log::debug(kTarget, "setting monitor {} for overlay {}", *monitor, target_text(*target));
  if (!co_await queue(*ctx, msg::SetMonitor{*monitor, *target})) co_return reject_null(inv);
  inv.resolve_null();
}

// Reads all three arguments before it stores or sends anything, so a bad `y` leaves the stored `x`
// as it was. As with the monitor, only the statistics overlay's position is stored; an external
// overlay's move is just forwarded.
asio::awaitable<void> move_overlay(shell::Invocation inv, HandedContext ctx) {
  auto target = read_arg<OverlayTarget>(inv, "target", contract::read_overlay_target);
  if (!target) co_return inv.reject(target.error());
  auto x = shell::arg<double>(inv, "x");
  if (!x) co_return inv.reject(x.error());
  auto y = shell::arg<double>(inv, "y");
  if (!y) co_return inv.reject(y.error());
  // Narrowed once, and the same floats are then stored and sent, so the stored position equals the
  // one in the message bit for bit. For example 1.0 is stored as the bits 0x3F800000.
  const auto fx = static_cast<float>(*x);
  const auto fy = static_cast<float>(*y);
  if (!target->is_external()) {
    const auto& tree = options(*ctx).tree;
    (void)write_u32_option(tree, kOverlayXKey, std::bit_cast<std::uint32_t>(fx));
    (void)write_u32_option(tree, kOverlayYKey, std::bit_cast<std::uint32_t>(fy));
  }
  log::debug(kTarget, "moving overlay {} to ({}, {})", target_text(*target), fx, fy);
  if (!co_await queue(*ctx, msg::Move{fx, fy, *target})) co_return inv.reject("Failed to send Move message to overlay");
  inv.resolve_null();
}

// Null when no definition carries the id. The two callers differ on that: `set_overlay_enabled`
// logs it and goes on, `external_overlay_show_path` refuses the command.
const ExternalOverlayDefinition* find_definition(const ExternalOverlayRegistryState& registry, std::uint64_t id) {
  for (const auto& d : registry.definitions())
    if (d.id == id) return &d;
  return nullptr;
}

std::shared_ptr<ExternalOverlayHost> external_host(const OverlayContext& ctx) {
  return make_shell_external_overlay_host(ctx.shell, ctx.stores ? ctx.stores : unavailable_frontend_stores(), ctx.pip);
}

asio::awaitable<void> set_overlay_enabled(shell::Invocation inv, HandedContext ctx) {
  auto enabled = shell::arg<bool>(inv, "enabled");
  if (!enabled) co_return inv.reject(enabled.error());
  auto target = read_arg<OverlayTarget>(inv, "target", contract::read_overlay_target);
  if (!target) co_return inv.reject(target.error());
  // Only switching an external overlay off has work to do on this side. Switching one on, and
  // either change to the statistics overlay, consists of the `Enable` message alone.
  if (target->is_external() && !*enabled) {
    const auto& registry = ctx->external_overlays;
    const auto* definition = find_definition(*registry, target->external_id());
    if (definition == nullptr) {
      log::debug(kTarget, "set_overlay_enabled: no external overlay config for id {}", target->external_id());
    } else {
      // The flag is cleared before the window is closed, so an `external_overlay_show_path` that
      // checks it from here on skips the attach. If the close fails, the command is refused with
      // the flag already false and no `Enable` queued.
      registry->set_visible(definition->id, false);
      if (!external_host(*ctx)->close_window(*definition))
        co_return inv.reject("Failed to close external overlay window");
    }
  }
  log::info(kTarget, "setting overlay {} enabled={}", target_text(*target), *enabled);
  if (!co_await queue(*ctx, msg::Enable{*enabled, *target}))
    co_return inv.reject("Failed to send Enable message to overlay");
  inv.resolve_null();
}

// The option values a named profile overwrites. Position and monitor are not among them, so
// changing profile leaves the overlay where it is.
struct Profile {
  std::string_view name;
  std::uint32_t background, font, font2;
  std::int32_t height;
};
// Names are compared exactly, including case. "Custom" has no entry because `apply_profile`
// handles it before searching.
constexpr std::array<Profile, 3> kProfiles = {Profile{"Default", 0x7D000000, 0xFFFFFFFF, 0xDCFFFFFF, 24},
                                              Profile{"Minimal", 0x00000000, 0xFFFFFFFF, 0xDCFFFFFF, 20},
                                              Profile{"Colorful", 0x46000000, 0xFF00FFFF, 0xFFFFFF00, 24}};

// Works in two steps: a named profile first overwrites its four options, then five messages are
// built by reading the options back. "Custom" skips the first step and so resends what is stored.
// With "Minimal", background 0x00000000 and height 20 are written before any message is made.
// `name` is a view into the caller's string, which stays alive because the caller awaits this
// coroutine.
asio::awaitable<std::expected<void, std::string>> apply_profile(const OverlayContext& ctx, std::string_view name) {
  const auto& tree = options(ctx).tree;
  if (name != "Custom") {
    auto it = std::find_if(kProfiles.begin(), kProfiles.end(), [&](const Profile& p) { return p.name == name; });
    if (it == kProfiles.end()) co_return std::unexpected("unknown profile");
    // The first failed write ends the command before any message is queued; keys written before it
    // keep their new values.
    for (auto [key, v] : {std::pair{kOverlayBackgroundColorKey, it->background},
                          std::pair{kOverlayFontColorKey, it->font}, std::pair{kOverlayFontColor2Key, it->font2},
                          std::pair{kOverlayFontHeightKey, static_cast<std::uint32_t>(it->height)}})
      if (auto written = write_u32_option(tree, key, v); !written) co_return std::unexpected(written.error());
  }
  // All five values are read before the first wait, so an option changed while a send is pending
  // does not mix into this batch. A key that is not stored falls back to its default, which for
  // position and monitor is 0.
  const std::array<OverlayMessage, 5> messages = {
      msg::SetBackgroundColor{
          read_stored_int_option(tree, kOverlayBackgroundColorKey).value_or(kDefaultOverlayBackgroundColor)},
      msg::SetFontColor{read_stored_int_option(tree, kOverlayFontColorKey).value_or(kDefaultOverlayFontColor),
                        read_stored_int_option(tree, kOverlayFontColor2Key).value_or(kDefaultOverlayFontColor2)},
      msg::Move{read_stored_float_option(tree, kOverlayXKey).value_or(0.0f),
                read_stored_float_option(tree, kOverlayYKey).value_or(0.0f), OverlayTarget::statistics()},
      msg::SetMonitor{read_stored_int_option(tree, kOverlayMonitorKey).value_or(0), OverlayTarget::statistics()},
      msg::SetFontHeight{read_overlay_integer_option(tree).value_or(kDefaultOverlayFontHeight)}};
  // The deadline counts for each message, not for the batch, and the first failure ends the loop.
  // Messages already queued stay queued. The error text is "channel closed" for a timeout as well,
  // since `queue` reports both as false.
  for (const auto& message : messages)
    if (!co_await queue(ctx, message)) co_return std::unexpected("channel closed");
  log::info(kHelpersTarget, "applied overlay profile: {}", text::quote_bounded(name));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> set_overlay_profile(shell::Invocation inv, HandedContext ctx) {
  auto profile = shell::arg<std::string>(inv, "profile");
  if (!profile) co_return inv.reject(profile.error());
  auto applied = co_await apply_profile(*ctx, *profile);
  if (!applied) {
    log::error(kHelpersTarget, "failed to set overlay_profile: {}", applied.error());
    co_return inv.reject(applied.error());
  }
  inv.resolve_null();
}

// Attaches an external overlay's window to the overlay program and asks for it to be shown. An
// unknown id is an error, but a known overlay that is not marked visible is a success with nothing
// done, so a late call after a disable does not bring it back.
asio::awaitable<void> external_overlay_show_path(shell::Invocation inv, HandedContext ctx) {
  auto id = shell::arg<std::uint32_t>(inv, "externalId");
  if (!id) co_return inv.reject(id.error());
  const auto& registry = ctx->external_overlays;
  const auto* definition = find_definition(*registry, *id);
  if (definition == nullptr) {
    log::debug(kTarget, "external_overlay_show_path: no config for id {}", *id);
    co_return inv.reject(fmt::format("Unknown external overlay id {}", *id));
  }
  log::debug(kTarget, "external_overlay_show_path: found config for id {}", *id);
  if (!registry->is_visible(*id)) {
    log::debug(kTarget, "external_overlay_show_path: id {} not visible, skipping", *id);
    co_return inv.resolve_null();
  }
  auto handle = external_host(*ctx)->window_handle(*definition);
  if (!handle)
    co_return inv.reject(
        fmt::format("External overlay window {} not found for id {}: {}", definition->name, *id, handle.error()));
  log::debug(kTarget, "found HWND {} for external overlay {} (id {})", *handle, definition->name, *id);
  // The handle is queued ahead of `Show`, and the actor forwards messages in order, so the overlay
  // program hears which window belongs to the id before it is asked to show it.
  if (!co_await queue(*ctx, msg::SetExternalWindow{*id, *handle}))
    co_return inv.reject("Failed to send SetExternalWindow: channel closed");
  if (!co_await queue(*ctx, msg::Show{true, OverlayTarget::external(*id)}))
    co_return inv.reject("Failed to send Show: channel closed");
  log::info(kTarget, "external overlay {} (id {}) attached HWND {} and requested show", definition->name, *id, *handle);
  inv.resolve_null();
}

// --- Items ------------------------------------------------------------------------------------------

void answer_items(shell::Invocation& inv, const std::expected<std::vector<overlay::OverlayItem>, std::string>& result) {
  // The item list is written straight to JSON text and passed on as already rendered, without
  // building a `json::Value` in between.
  if (!result) return inv.reject(result.error());
  json::Writer w;
  contract::write_overlay_items(w, *result);
  inv.responder.resolve_rendered(w.text());
}

// An item command's mutation from its arguments.
using MutationReader = std::expected<OverlayItemMutation, std::string> (*)(const shell::Invocation&);

std::expected<OverlayItemMutation, std::string> read_delete(const shell::Invocation& inv) {
  auto id = shell::arg<std::int32_t>(inv, "id");
  if (!id) return std::unexpected(id.error());
  return mutation::Delete{*id};
}

std::expected<OverlayItemMutation, std::string> read_reorder(const shell::Invocation& inv) {
  auto ids = shell::arg<std::vector<std::int32_t>>(inv, "ids");
  if (!ids) return std::unexpected(ids.error());
  return mutation::Reorder{std::move(*ids)};
}

std::expected<OverlayItemMutation, std::string> read_upsert_many(const shell::Invocation& inv) {
  auto items = read_arg<std::vector<overlay::OverlayItem>>(inv, "items", contract::read_overlay_items);
  if (!items) return std::unexpected(items.error());
  return mutation::Upsert{std::move(*items)};
}

// Shared by add, update and single upsert, which take the same "item" argument and differ only in
// the mutation they wrap it in.
std::expected<overlay::OverlayItem, std::string> read_item(const shell::Invocation& inv) {
  return read_arg<overlay::OverlayItem>(inv, "item", contract::read_overlay_item);
}

std::expected<OverlayItemMutation, std::string> read_add(const shell::Invocation& inv) {
  auto item = read_item(inv);
  if (!item) return std::unexpected(item.error());
  return mutation::Add{std::move(*item)};
}

std::expected<OverlayItemMutation, std::string> read_update(const shell::Invocation& inv) {
  auto item = read_item(inv);
  if (!item) return std::unexpected(item.error());
  return mutation::Update{std::move(*item)};
}

// Wraps the item in a list of one, so the single and the many form of upsert go through the same
// mutation.
std::expected<OverlayItemMutation, std::string> read_upsert_one(const shell::Invocation& inv) {
  auto item = read_item(inv);
  if (!item) return std::unexpected(item.error());
  return mutation::Upsert{{std::move(*item)}};
}

// Reads the mutation, then runs it on the blocking pool; the job answers the invocation.
template <MutationReader Read>
void item_command(shell::Invocation inv, HandedContext ctx) {
  // Arguments are read on the dispatching thread, so a bad one is refused without starting a job.
  // The lambda holds its own copies of `inv` and `ctx`, which keeps the mutex and everything else
  // in the context alive until the job has answered; it is `mutable` so that the mutation can be
  // moved out.
  auto change = Read(inv);
  if (!change) return inv.reject(change.error());
  auto& runtime = *ctx->runtime;
  (void)runtime.spawn_blocking([inv, ctx, change = std::move(*change)]() mutable {
    answer_items(inv,
                 apply_overlay_item_mutation(ctx->item_mutations->mu, overlay_items_context(*ctx), std::move(change)));
  });
}

void set_overlay_item_game_command(shell::Invocation inv, HandedContext ctx) {
  auto id = shell::arg<std::int32_t>(inv, "id");
  if (!id) return inv.reject(id.error());
  auto game = shell::arg<std::string>(inv, "game");
  if (!game) return inv.reject(game.error());
  auto& runtime = *ctx->runtime;
  (void)runtime.spawn_blocking([inv, ctx, id = *id, game = std::move(*game)] {
    // Takes the same mutex as the item commands, because a game binding refers to an item by its
    // id and both kinds of change work on the same items context.
    auto bound = set_overlay_item_game(ctx->item_mutations->mu, overlay_items_context(*ctx), id, game);
    if (!bound) return inv.reject(bound.error());
    inv.resolve_null();
  });
}

void get_overlay_item_games(const shell::Invocation& inv, const OverlayContext& ctx) {
  // JSON object keys are strings, so item id 7 appears as "7". With no bindings the answer is an
  // empty object, not null.
  json::Value games = json::Value::object();
  for (const auto& [id, game] : ctx.statistics->item_games()) games[std::to_string(id)] = game;
  inv.resolve(games);
}

// Binds a graph item to a game, or removes its binding when `game` is absent. Removing an id that
// has no binding still succeeds, as `erase` then does nothing.
void set_graph_overlay_item_game_command(shell::Invocation inv, const OverlayContext& ctx) {
  auto id = shell::arg<std::int32_t>(inv, "id");
  if (!id) return inv.reject(id.error());
  auto game = shell::optional_arg<std::string>(inv, "game");
  if (!game) return inv.reject(game.error());
  auto source = read_arg<overlay::OverlayDataSource>(
      inv, "dataSource", [](const json::Value& v) -> std::expected<overlay::OverlayDataSource, json::JsonError> {
        // The position in the name list is cast directly to the enum, so the order of
        // `kOverlayDataSourceNames` must match the values of `OverlayDataSource`; moving a name
        // would silently select another source.
        auto index = contract::read_unit_variant(v, contract::kOverlayDataSourceNames);
        if (!index) return std::unexpected(index.error());
        return static_cast<overlay::OverlayDataSource>(*index);
      });
  if (!source) return inv.reject(source.error());
  const auto& stores = ctx.stores;
  // Held from before the read until after the write. The whole map is read, changed and written
  // back, so without the lock two calls could start from the same map and the later write would
  // drop the earlier binding.
  std::lock_guard held(ctx.graph_associations->mu);
  // The source only matters when a game is being set; a binding can be removed whatever valid
  // source the item has now.
  if (*game && !is_game_data_source(*source))
    return inv.reject(fmt::format("graph overlay item {} is not a game source", *id));
  if (!stores)
    return inv.reject(fmt::format("failed to read graph overlay runtime store key {}: {}", kAssociatedGamesKey,
                                  "store plug-in unavailable"));
  auto bindings = read_graph_overlay_associations(*stores);
  if (!bindings) return inv.reject(bindings.error());
  // The path is normalized before it is stored, so spellings that normalize alike are stored
  // alike.
  if (*game)
    (*bindings)[*id] = text::normalize_path_string(**game);
  else
    bindings->erase(*id);
  if (auto written = write_graph_overlay_associations(*stores, *bindings); !written) return inv.reject(written.error());
  inv.resolve_null();
}

// --- Inline commands --------------------------------------------------------------------------------

struct BindingFailure {
  std::optional<hotkey::HotkeyError> binding;  // none: OverlayUnavailable
  // Text for the log; the front end receives `code()` instead. A default-constructed failure
  // stands for the overlay being unavailable in both.
  [[nodiscard]] std::string text() const {
    return binding ? "Binding(" + hotkey::hotkey_error_text(*binding) + ")" : "OverlayUnavailable";
  }
  [[nodiscard]] json::Value code() const {
    return hotkey_error_code(binding ? hotkey_error_kind(*binding) : HotkeyErrorCode::OverlayUnavailable);
  }
};

// Resolving against the foreground layout serves only as a check here: the parsed binding is
// returned, not the resolved one. The layout can change later, and the actor resolves the wanted
// set again for each layout. Without a window manager only the syntax is checked.
std::expected<hotkey::Hotkey, hotkey::HotkeyError> resolve_binding(const OverlayContext& ctx, std::string_view text) {
  auto parsed = hotkey::parse_hotkey(text);
  if (!parsed) return parsed;
  const auto& windows = ctx.windows;
  if (!windows) return parsed;
  auto resolved = hotkey::scan_code_to_virtual_key(*parsed, hotkey::foreground_keyboard_layout(*windows), *windows);
  if (!resolved) return std::unexpected(resolved.error());
  return parsed;
}

// A dry run of the check `register_hotkey` makes: the hotkey table is not touched and the overlay
// program is not asked.
void validate_hotkey(const shell::Invocation& inv, const OverlayContext& ctx) {
  auto text = shell::arg<std::string>(inv, "hotkey");
  if (!text) return inv.reject(text.error());
  auto resolved = resolve_binding(ctx, *text);
  if (!resolved) {
    log::debug(kTarget, "invalid hotkey {}: {}", text::quote_bounded(*text),
               text::quote_bounded(hotkey::hotkey_error_text(resolved.error()), kQuotedFailureBytes));
    return inv.reject_value(hotkey_error_code(hotkey_error_kind(resolved.error())));
  }
  inv.resolve_null();
}

// Sets id -> binding in `registered_hotkeys`, publishing only a real change.
std::expected<void, BindingFailure> write_binding(const OverlayContext& ctx, std::int32_t id,
                                                  std::optional<hotkey::Hotkey> binding) {
  const auto& table = ctx.hotkeys;
  // With no receiver left, nobody would act on the change, so it is refused and the table stays as
  // it was.
  if (table->sender.receiver_count() == 0) return std::unexpected(BindingFailure{});
  (void)table->sender.send_if_modified([&](HotkeyTable& map) {
    // Returning false suppresses the publication. Setting id 69 to a new binding inserts and
    // publishes; the same binding again finds an equal value and does not. An unregistration
    // stores an empty optional and keeps the key, so it too counts as a change the first time.
    auto [it, inserted] = map.try_emplace(id, binding);
    if (!inserted && it->second == binding) return false;
    it->second = binding;
    return true;
  });
  return {};
}

// What `binding` is under the foreground layout now: the combination the overlay actor asks for.
std::optional<hotkey::ResolvedHotkey> asked_combination(const OverlayContext& ctx, const hotkey::Hotkey& binding) {
  const auto& windows = ctx.windows;
  if (!windows) return std::nullopt;
  auto resolved = hotkey::scan_code_to_virtual_key(binding, hotkey::foreground_keyboard_layout(*windows), *windows);
  if (!resolved) return std::nullopt;
  return *resolved;
}

// Runs in three stages: check the text, make the binding wanted, then wait for the overlay
// program's verdict. Each stage has its own refusal, and a refusal after the second leaves the
// binding in the table.
asio::awaitable<void> register_hotkey(shell::Invocation inv, HandedContext ctx) {
  auto id = shell::arg<std::int32_t>(inv, "id");
  if (!id) co_return inv.reject(id.error());
  auto text = shell::arg<std::string>(inv, "hotkey");
  if (!text) co_return inv.reject(text.error());
  auto resolved = resolve_binding(*ctx, *text);
  auto written = resolved ? write_binding(*ctx, *id, *resolved)
                          : std::expected<void, BindingFailure>(std::unexpected(BindingFailure{resolved.error()}));
  // The binding stays wanted (an overlay program that connects registers it), but it is reported
  // registered only once the overlay program served says its RegisterHotKey succeeded.
  const auto link = ctx->link;
  // Tested after the write, not before, because the binding is to stay wanted even while no
  // overlay program is connected.
  if (written && link && !link->connected()) written = std::unexpected(BindingFailure{});
  if (!written) {
    log::error(kTarget, "failed to register hotkey {} for id {}: {}", text::quote_bounded(*text), *id,
               text::quote_bounded(written.error().text(), kQuotedFailureBytes));
    co_return inv.reject_value(written.error().code());
  }
  const auto reports = ctx->hotkey_reports;
  // `resolved` holds a value here: a failed one was turned into a failed `written` above and has
  // already returned.
  const auto asked = asked_combination(*ctx, *resolved);
  // Without a link, a report store or a combination to look for there is nothing to wait on, so
  // the command succeeds once the binding is in the table.
  if (!link || !reports || !asked) co_return inv.resolve_null();
  // Named: a temporary in a co_await operand is destroyed twice by this compiler (GCC 12).
  const auto clock = runtime::steady_clock();
  // Waits by id and combination together, since the same id may have had another binding before
  // and a report about that one would say nothing about this one.
  const auto reported = co_await reports->wait_for(*id, *asked, link->command_deadline(), *clock);
  if (!reported) {
    log::error(kTarget, "failed to register hotkey {} for id {}: the overlay program did not report within {} ms",
               text::quote_bounded(*text), *id, link->command_deadline().count());
    co_return inv.reject_value(hotkey_error_code(HotkeyErrorCode::OverlayUnavailable));
  }
  // Zero means the registration succeeded; any other value is a Windows error code, for example
  // 1409 (ERROR_HOTKEY_ALREADY_REGISTERED) when another program owns the combination.
  if (*reported != 0) {
    log::error(kTarget, "failed to register hotkey {} for id {}: the overlay program's registration failed ({})",
               text::quote_bounded(*text), *id, platform::os_error_text(platform::WinError{*reported}));
    co_return inv.reject_value(hotkey_error_code(refused_registration_kind(*reported)));
  }
  inv.resolve_null();
}

// Answers as soon as the table is changed and, unlike `register_hotkey`, does not wait for the
// overlay program to drop the key.
void unregister_hotkey(const shell::Invocation& inv, const OverlayContext& ctx) {
  auto id = shell::arg<std::int32_t>(inv, "id");
  if (!id) return inv.reject(id.error());
  if (auto written = write_binding(ctx, *id, std::nullopt); !written) {
    log::error(kTarget, "failed to unregister hotkey for id {}: {}", *id, written.error().text());
    return inv.reject_value(written.error().code());
  }
  inv.resolve_null();
}

// Answers [x, y] from the options, so it tells the statistics overlay's last stored position, not
// one asked from the overlay program. A coordinate that was never stored reads as 0.
void get_overlay_position(shell::Invocation inv, HandedContext ctx) {
  const auto& tree = options(*ctx).tree;
  json::Writer w;
  w.begin_array();
  w.f32(read_stored_float_option(tree, kOverlayXKey).value_or(0.0f));
  w.f32(read_stored_float_option(tree, kOverlayYKey).value_or(0.0f));
  w.end_array();
  inv.responder.resolve_rendered(w.text());
}

void get_monitor_names(const shell::Invocation& inv) {
  std::vector<std::string> descriptions;
  // A failed monitor query is answered with an empty list, not a refusal, and monitors without
  // descriptions are skipped.
  if (auto monitors = inv.shell->monitors()) {
    for (const auto& monitor : *monitors) {
      if (!monitor.physical_descriptions) continue;
      for (const auto& d : *monitor.physical_descriptions) descriptions.push_back(d);
    }
  }
  auto names = distinct_monitor_names(descriptions);
  log::debug(kTarget, "found {} monitor(s)", names.size());
  json::Value list = json::Value::array();
  for (auto& n : names) list.push_back(std::move(n));
  inv.resolve(list);
}

}  // namespace

// Numbers repeated names in input order: "A", "B", "A" gives "A", "B", "A (2)". Names are trimmed
// before they are counted, so " A" and "A" count as the same name, and blank ones are left out.
std::vector<std::string> distinct_monitor_names(const std::vector<std::string>& descriptions) {
  std::vector<std::string> names;
  std::map<std::string, std::size_t> seen;
  for (const auto& d : descriptions) {
    // A description is at most 128 UTF-16 units, cut at the first NUL.
    std::string_view text = d;
    // Cut before trimming, so that blanks in front of the NUL end up at the end of the text and
    // are removed too.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    const std::string trimmed(text::trim_white_space(text));
    if (trimmed.empty()) continue;
    // A new key starts at 0, so the first occurrence counts as 1 and keeps its plain name.
    const auto k = ++seen[trimmed];
    names.push_back(k == 1 ? trimmed : fmt::format("{} ({})", trimmed, k));
  }
  return names;
}

namespace {

// A command that answers on the dispatching thread, or starts the work that answers it; either
// way with the context its entry took.
using OverlayCommandBody = void (*)(shell::Invocation, HandedContext);

// Turns a coroutine command into a table entry that starts it on the runtime and returns at once.
template <asio::awaitable<void> (*Task)(shell::Invocation, HandedContext)>
void as_task(shell::Invocation inv, HandedContext ctx) {
  // The reference is taken before `ctx` is moved into the coroutine; reading it through `ctx` in
  // the same call could find the pointer already empty. The coroutine's own parameter then keeps
  // the context, and with it the runtime reference, valid.
  auto& runtime = *ctx->runtime;
  (void)runtime.spawn(Task(std::move(inv), std::move(ctx)));
}

struct OverlayCommand {
  std::string_view name;
  OverlayCommandBody start;
};

// The size must equal the number of entries: one too many does not compile, but one too few would
// leave an entry with an empty name and a null `start`. Entries run in one of three ways: directly
// on the dispatching thread, as a task when they wait on the queue or a report, or on the blocking
// pool for item and store changes.
constexpr std::array<OverlayCommand, 23> kCommands = {{
    {"validate_hotkey", [](shell::Invocation inv, HandedContext ctx) { validate_hotkey(inv, *ctx); }},
    {"register_hotkey", as_task<register_hotkey>},
    {"unregister_hotkey", [](shell::Invocation inv, HandedContext ctx) { unregister_hotkey(inv, *ctx); }},
    {"set_overlay_profile", as_task<set_overlay_profile>},
    {"move_overlay", as_task<move_overlay>},
    {"add_overlay_item", item_command<read_add>},
    {"upsert_overlay_item", item_command<read_upsert_one>},
    {"upsert_overlay_items", item_command<read_upsert_many>},
    {"update_overlay_item", item_command<read_update>},
    {"delete_overlay_item", item_command<read_delete>},
    {"reorder_overlay_items", item_command<read_reorder>},
    {"get_overlay_position", get_overlay_position},
    {"set_overlay_vertical", as_task<simple_setter<read_vertical>>},
    {"set_background_color", as_task<simple_setter<read_background_color>>},
    {"set_font_color", as_task<simple_setter<read_font_color>>},
    {"set_font_height", as_task<simple_setter<read_font_height>>},
    {"set_overlay_enabled", as_task<set_overlay_enabled>},
    {"get_monitor_names", [](shell::Invocation inv, HandedContext) { get_monitor_names(inv); }},
    {"set_overlay_monitor", as_task<set_overlay_monitor>},
    {"external_overlay_show_path", as_task<external_overlay_show_path>},
    {"set_graph_overlay_item_game",
     [](shell::Invocation inv, HandedContext ctx) {
       auto& runtime = *ctx->runtime;
       (void)runtime.spawn_blocking(
           [inv = std::move(inv), ctx = std::move(ctx)] { set_graph_overlay_item_game_command(inv, *ctx); });
     }},
    {"get_overlay_item_games",
     [](shell::Invocation inv, HandedContext ctx) {
       // The lambda captures nothing and takes its values as parameters, which are moved into the
       // coroutine frame. Captures would belong to the temporary lambda object and be gone before
       // the task runs.
       auto& runtime = *ctx->runtime;
       (void)runtime.spawn([](shell::Invocation i, HandedContext c) -> asio::awaitable<void> {
         get_overlay_item_games(i, *c);
         co_return;
       }(std::move(inv), std::move(ctx)));
     }},
    {"set_overlay_item_game", set_overlay_item_game_command},
}};

// The name of the group's state: the refusal of an invocation that cannot take it names it.
constexpr std::string_view kContextField = "overlay";

}  // namespace

// Taken from the same table that dispatch searches, so the announced names and the handled ones
// cannot drift apart.
std::span<const std::string_view> overlay_command_names() { return names_of<kCommands>(); }

bool dispatch_overlay_command(shell::Invocation inv) {
  // The group's one look-up: the context the setup registered, handed down to the command.
  return dispatch_group(kCommands, kContextField, std::move(inv),
                        [](const OverlayCommand&, const shell::Invocation& i) {
                          return shell::state_arg<OverlayContext>(i, kContextField);
                        });
}

CommandTable overlay_command_table() { return {overlay_command_names(), dispatch_overlay_command}; }

}  // namespace vexa::app
