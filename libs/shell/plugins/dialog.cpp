/*
 * Turns page commands into system dialogs. A handler first builds a complete request from the
 * arguments and rejects bad ones at once, on the calling thread. It then starts a detached thread
 * that shows the dialog and answers the invocation. The handlers share only the Dialogs object,
 * which several threads may therefore use at the same time.
 */
#include "libs/shell/plugins/dialog.h"

#include <thread>

#include "libs/json/reader.h"
#include "libs/shell/plugins/command_plugin.h"

namespace vexa::shell {
namespace {

// Lenient about single fields: one of the wrong type is passed over and the request keeps its
// default. Only `options` itself must be an object when given.
std::expected<platform::FileDialogRequest, std::string> file_request(const Invocation& inv) {
  platform::FileDialogRequest r;
  auto options = optional_arg<json::Value>(inv, "options");
  if (!options) return std::unexpected(options.error());
  // Two layers: the outer one holds a reading error, the inner one is empty when the page gave no
  // options, which leaves the default request.
  if (!*options) return r;
  const json::Value& o = **options;
  if (!o.is_object())
    return std::unexpected(fmt::format("invalid args `options` for command `{}`: expected an object", inv.command));
  if (auto it = o.find("title"); it != o.end() && it->is_string()) r.title = it->get<std::string>();
  if (auto it = o.find("defaultPath"); it != o.end() && it->is_string()) r.default_path = it->get<std::string>();
  if (auto it = o.find("multiple"); it != o.end() && it->is_boolean()) r.multiple = it->get<bool>();
  if (auto it = o.find("directory"); it != o.end() && it->is_boolean()) r.directory = it->get<bool>();
  if (auto it = o.find("filters"); it != o.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      platform::FileFilter filter;
      filter.name = f.value("name", "");
      if (auto e = f.find("extensions"); e != f.end() && e->is_array())
        for (const auto& x : *e)
          if (x.is_string()) filter.extensions.push_back(x.get<std::string>());
      // A filter without an extension list is still added, with no extensions.
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

std::expected<platform::MessageRequest, std::string> message_request(const Invocation& inv,
                                                                     platform::MessageButtons buttons) {
  platform::MessageRequest r;
  r.buttons = buttons;
  auto text = arg<std::string>(inv, "message");
  if (!text) return std::unexpected(text.error());
  r.text = *text;
  auto title = optional_arg<std::string>(inv, "title");
  if (!title) return std::unexpected(title.error());
  r.title = title->value_or("");
  auto kind = optional_arg<std::string>(inv, "kind");
  if (!kind) return std::unexpected(kind.error());
  // An absent or unknown kind matches neither text and leaves the request's default kind.
  if (*kind == "warning")
    r.kind = platform::MessageKind::Warning;
  else if (*kind == "error")
    r.kind = platform::MessageKind::Error;
  return r;
}

class DialogPlugin final : public CommandPlugin {
 public:
  explicit DialogPlugin(std::shared_ptr<platform::Dialogs> dialogs) : CommandPlugin("dialog") {
    command("open", [dialogs](Invocation inv) {
      auto request = file_request(inv);
      if (reject_on_error(inv, request)) return;
      // The handler returns while the dialog is still open, so the thread owns copies of the
      // invocation and the request and a shared reference to the dialogs.
      std::thread([dialogs, inv, request = *request] {
        auto got = dialogs->pick_open(request);
        if (!got) return inv.reject("dialog failed: " + platform::windows_error_text(got.error()));
        // An error was handled above; an empty result here means that the user cancelled.
        if (!*got) return inv.resolve_null();
        // The answer's shape follows the request, not the number of picks: one file gives a list
        // of one with `multiple`, else a plain text.
        if (request.multiple) {
          json::Value list = json::Value::array();
          for (auto& p : **got) list.push_back(p);
          return inv.resolve(list);
        }
        // Guards front(), which must not be called on an empty list.
        if ((*got)->empty()) return inv.resolve_null();
        inv.resolve(json::Value((*got)->front()));
      }).detach();
    });
    command("save", [dialogs](Invocation inv) {
      auto request = file_request(inv);
      if (reject_on_error(inv, request)) return;
      std::thread([dialogs, inv, request = *request] {
        auto got = dialogs->pick_save(request);
        if (!got) return inv.reject("dialog failed: " + platform::windows_error_text(got.error()));
        if (!*got) return inv.resolve_null();
        inv.resolve(json::Value(**got));
      }).detach();
    });
    // Makes the handler for one set of buttons; the three commands below differ in nothing else.
    auto message = [dialogs](platform::MessageButtons buttons) {
      return [dialogs, buttons](Invocation inv) {
        auto request = message_request(inv, buttons);
        if (reject_on_error(inv, request)) return;
        std::thread([dialogs, inv, request = *request] {
          auto got = dialogs->message(request);
          if (!got) return inv.reject("dialog failed: " + platform::windows_error_text(got.error()));
          inv.resolve(json::Value(*got));
        }).detach();
      };
    };
    command("message", message(platform::MessageButtons::Ok));
    command("confirm", message(platform::MessageButtons::OkCancel));
    command("ask", message(platform::MessageButtons::YesNo));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<platform::Dialogs> dialogs) {
  return std::make_unique<DialogPlugin>(std::move(dialogs));
}

}  // namespace vexa::shell
