#pragma once
// A plug-in whose commands are a table of handlers by name; the plug-ins of this folder build on
// it. Handlers run on the UI thread (see Plugin::invoke).

#include <map>
#include <string>
#include <string_view>

#include "libs/shell/shell.h"

namespace vexa::shell {

class CommandPlugin : public Plugin {
 public:
  explicit CommandPlugin(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] bool has_command(std::string_view command) const override { return handlers_.contains(command); }
  void invoke(std::string_view command, Invocation invocation) override {
    auto it = handlers_.find(command);
    if (it == handlers_.end()) return invocation.reject(fmt::format("Command plugin:{}|{} not found", name_, command));
    Invocation keep = invocation;
    try {
      it->second(std::move(invocation));
    } catch (const std::exception& e) {
      keep.reject(fmt::format("command plugin:{}|{} failed: {}", name_, command, e.what()));
    }
  }

 protected:
  void command(std::string name, CommandHandler handler) {
    handlers_.insert_or_assign(std::move(name), std::move(handler));
  }

 private:
  std::string name_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// Rejects `inv` with the error of `got` and returns true when it holds one.
template <class T>
bool reject_on_error(const Invocation& inv, const std::expected<T, std::string>& got) {
  if (got) return false;
  inv.reject(got.error());
  return true;
}

}  // namespace vexa::shell
