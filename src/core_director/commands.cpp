#include "src/core_director/commands.h"

#include <array>
#include <bit>
#include <vector>

#include "libs/json/writer.h"
#include "src/app/command_tables.h"
#include "src/contract/cpu_topology_records.h"
#include "src/core_director/core_director_context.h"
#include "src/core_director/recommended_profiles.h"
#include "src/core_director/thread_status/parser.h"

namespace vexa::app::core_director {
namespace {

std::uint64_t bit_length(codec::u128 mask) {
  const auto high = static_cast<std::uint64_t>(mask >> 64);
  if (high != 0) return 128 - static_cast<std::uint64_t>(std::countl_zero(high));
  return 64 - static_cast<std::uint64_t>(std::countl_zero(static_cast<std::uint64_t>(mask)));
}

std::optional<std::uint64_t> first_named_bit_length(std::span<const system::NamedCpuMask> named_masks,
                                                    std::string_view name) {
  for (const auto& m : named_masks)
    if (m.name == name && m.mask != 0) return bit_length(m.mask);
  return std::nullopt;
}

// Runs `answer` on the core director's context as a task of the program's runtime and resolves
// with the JSON text it returns. The command's one look-up: the context, taken here.
template <class Answer>
void answer_as_task(shell::Invocation inv, Answer answer) {
  auto context = shell::state_arg<CoreDirectorContext>(inv, "coreDirector");
  if (!context) return inv.reject(context.error());
  std::shared_ptr<const CoreDirectorContext> c = std::move(*context);
  auto runtime = c->app->runtime;
  (void)runtime->spawn(
      [](std::shared_ptr<const CoreDirectorContext> c, shell::Invocation i, Answer a) -> asio::awaitable<void> {
        (void)i.responder.resolve_rendered(a(*c));
        co_return;
      }(std::move(c), std::move(inv), std::move(answer)));
}

}  // namespace

std::uint64_t topology_thread_count(std::span<const system::NamedCpuMask> named_masks, std::uint64_t hint) {
  if (hint != 0) return hint;
  if (named_masks.empty()) return 0;
  if (auto all = first_named_bit_length(named_masks, "All")) return *all;
  if (auto no_smt = first_named_bit_length(named_masks, "All no SMT")) return *no_smt;
  std::uint64_t widest = 0;
  for (const auto& m : named_masks) widest = std::max(widest, bit_length(m.mask));
  return widest;
}

std::string cpu_topologies_text(const GameMasks& masks) {
  json::Writer w;
  contract::write_cpu_topologies(
      w, {masks.named_masks, topology_thread_count(masks.named_masks, masks.thread_count_hint.value_or(0))});
  return std::move(w).take();
}

void get_cpu_topologies_command(shell::Invocation inv) {
  answer_as_task(std::move(inv),
                 [](const CoreDirectorContext& c) { return cpu_topologies_text(resolve_game_masks(*c.cpu_info)); });
}

void get_recommended_masks_command(shell::Invocation inv) {
  auto game = shell::arg<std::string>(inv, "game");
  if (!game) return inv.reject(game.error());
  answer_as_task(std::move(inv), [game = std::move(*game)](const CoreDirectorContext& c) {
    const GameMasks masks = resolve_game_masks(*c.cpu_info);
    const CpuFacts facts = read_cpu_facts(*c.system_snapshot);
    return recommended_masks_text(*c.recommended_profiles, game, facts, masks.named_masks);
  });
}

void get_recommended_profiles_batch_command(shell::Invocation inv) {
  auto games = shell::arg<std::vector<std::string>>(inv, "games");
  if (!games) return inv.reject(games.error());
  answer_as_task(std::move(inv), [games = std::move(*games)](const CoreDirectorContext& c) {
    const GameMasks masks = resolve_game_masks(*c.cpu_info);
    const CpuFacts facts = read_cpu_facts(*c.system_snapshot);
    return recommended_profiles_batch_text(*c.recommended_profiles, games, facts, masks.named_masks);
  });
}

namespace {

constexpr std::array<NamedCommand, 4> kDefaultCommands = {{
    {"get_cpu_topologies", get_cpu_topologies_command},
    {"get_cpu_thread_status", get_cpu_thread_status_command},
    {"get_recommended_masks", get_recommended_masks_command},
    {"get_recommended_profiles_batch", get_recommended_profiles_batch_command},
}};

}  // namespace

}  // namespace vexa::app::core_director

namespace vexa::app {

CommandTable core_director_default_commands() { return named_command_table<core_director::kDefaultCommands>(); }

}  // namespace vexa::app
