#pragma once
// One command call from a page: name, JSON arguments (camelCase keys), the calling window and a
// responder that answers exactly once. Handlers run on the UI thread and may hand the invocation
// (it is movable and cheap) to any other thread; the answer is delivered to the page on the UI
// thread. An invocation dropped without an answer rejects with "command was dropped without an
// answer", so a page never waits for ever.

#include <cxxabi.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include <fmt/core.h>

#include "libs/json/reader.h"
#include "libs/json/value.h"

namespace vexa::shell {

class Shell;

// How an answer leaves: ok with the rendered JSON value, or an error with the rendered JSON value.
using AnswerSink = std::function<void(bool ok, std::string rendered_json)>;

class Responder {
 public:
  Responder() = default;
  explicit Responder(AnswerSink sink);
  [[nodiscard]] bool answered() const;
  // True when this call delivered the answer; a second answer is dropped.
  bool resolve_rendered(std::string json_text);
  bool reject_rendered(std::string json_text);

 private:
  struct Slot {
    AnswerSink sink;
    std::atomic<bool> answered{false};
    ~Slot();
  };
  std::shared_ptr<Slot> slot_;
};

struct Invocation {
  std::string command;
  json::Value args = json::Value::object();
  std::string window_label;
  bool local = true;  // from one of the program's own pages
  Shell* shell = nullptr;
  Responder responder;

  void resolve(const json::Value& value) const;
  void resolve_null() const;
  // Rejects with the text as a JSON string.
  void reject(std::string_view text) const;
  void reject_value(const json::Value& value) const;
};

// The argument `key` of the invocation, read with the strict reader. Errors carry the texts
// "invalid args `K` for command `C`: command C missing required key K" and
// "invalid args `K` for command `C`: <reader's message>".
template <class T>
[[nodiscard]] std::expected<T, std::string> arg(const Invocation& inv, std::string_view key) {
  const json::Value* member = nullptr;
  if (inv.args.is_object()) {
    auto it = inv.args.find(key);
    if (it != inv.args.end()) member = &*it;
  }
  if (member == nullptr)
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                       inv.command, inv.command, key));
  auto got = json::read<T>(*member);
  if (!got)
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, inv.command, got.error().text));
  return std::move(*got);
}

// An optional argument: absent or null gives nullopt.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, std::string> optional_arg(const Invocation& inv, std::string_view key) {
  if (!inv.args.is_object()) return std::optional<T>{};
  auto it = inv.args.find(key);
  if (it == inv.args.end() || it->is_null()) return std::optional<T>{};
  auto got = arg<T>(inv, key);
  if (!got) return std::unexpected(got.error());
  return std::optional<T>(std::move(*got));
}

[[nodiscard]] std::string type_name_of(const std::type_info& type);

}  // namespace vexa::shell
