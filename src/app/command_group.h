#pragma once
// Command tables and the one dispatch every command group shares.
//
// An area's command group is a fixed table of commands, each a name and a start. The area exports
// the table as a `CommandTable` (its names and its handler); the router joins the areas' tables.
// The handler is `dispatch_group` over the table with the group's one look-up: the context its
// commands work on, taken once and handed to the command's start. For a name the table lists the
// invocation is answered (at once, or later by what the start set going) and the dispatch returns
// true; for any other name it is left unanswered and the dispatch returns false.
//
// An invocation that carries no shell reaches no state: it is refused with the shell's state error
// for the state the command takes first (`shell::state_arg` gives the same text), as every command
// is refused that cannot take its state.
//
// Tables are constant, built at compile time; any thread, concurrently.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "libs/shell/shell.h"

namespace vexa::app {

// The name under which a command takes the program's services (`AppServices`): the refusal of an
// invocation that cannot take them names it.
inline constexpr std::string_view kAppField = "app";

// What an area exports: the names it serves, in table order, and the handler that serves them.
// The handler returns false, leaving the invocation unanswered, for a name it does not serve.
struct CommandTable {
  std::span<const std::string_view> names;
  bool (*handler)(shell::Invocation);
};

// A command that takes nothing from its area's dispatch: the general commands of an area, which
// the default dispatcher serves.
struct NamedCommand {
  std::string_view name;
  void (*run)(shell::Invocation);
};

// The names of a table of commands (any type with a `name`), in table order.
template <class Command, std::size_t N>
[[nodiscard]] constexpr std::array<std::string_view, N> command_names(const std::array<Command, N>& table) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
  return names;
}

// The command of `table` named exactly `name` (same length, same bytes), or null.
template <class Command, std::size_t N>
[[nodiscard]] constexpr const Command* find_command(const std::array<Command, N>& table, std::string_view name) {
  for (const auto& command : table)
    if (command.name == name) return &command;
  return nullptr;
}

// Runs the general command named `name` of `table`; false (the invocation unanswered) for another.
template <std::size_t N>
bool run_named_command(const std::array<NamedCommand, N>& table, shell::Invocation inv) {
  const NamedCommand* command = find_command(table, inv.command);
  if (command == nullptr) return false;
  command->run(std::move(inv));
  return true;
}

namespace command_group_internal {
template <const auto& Table>
inline constexpr auto kNames = command_names(Table);
template <const auto& Table>
bool run(shell::Invocation inv) {
  return run_named_command(Table, std::move(inv));
}
}  // namespace command_group_internal

// The names of `Table` (a constant table of commands), kept for the program's life.
template <const auto& Table>
[[nodiscard]] constexpr std::span<const std::string_view> names_of() {
  return command_group_internal::kNames<Table>;
}

// The exported table of the general commands `Table` (a constant std::array of NamedCommand).
template <const auto& Table>
[[nodiscard]] CommandTable named_command_table() {
  return {names_of<Table>(), command_group_internal::run<Table>};
}

// The dispatch of a command group. `field` names the group's state in the refusal of an invocation
// without a shell. `take(command, inv)` is the group's look-up: the context handed to the command's
// `start`, or the text the invocation is refused with. A start takes the invocation and either the
// context as taken or, when the context is a pointer, what it points to.
template <class Command, std::size_t N, class Take>
bool dispatch_group(const std::array<Command, N>& table, std::string_view field, shell::Invocation inv, Take&& take) {
  const Command* command = find_command(table, inv.command);
  if (command == nullptr) return false;
  if (inv.shell == nullptr) {
    inv.reject(shell::missing_state_text(inv, field));
    return true;
  }
  auto context = take(*command, std::as_const(inv));
  if (!context) {
    inv.reject(context.error());
    return true;
  }
  using Start = decltype(command->start);
  if constexpr (std::is_invocable_v<Start, shell::Invocation, decltype(*context)>)
    command->start(std::move(inv), *context);
  else
    command->start(std::move(inv), **context);
  return true;
}

}  // namespace vexa::app
