#pragma once
// Desktop facilities of this machine, kept under "<root>/desktop/":
// - single instance: a Unix socket per user and identity in "instance/<uid>/" (folder mode 0700),
//   claimed through an exclusive lock on a file beside it; a message goes over one connection
//   (4-byte little-endian length, the bytes; answered with one byte) and is taken only from a
//   peer of the same uid;
// - the URL launcher appends what it opens to "opened.jsonl" ({"op":"open_url","url":...} or
//   {"op":"reveal","path":...}) and starts no browser of its own: a URL goes to the program
//   VEXA_HOST_OPENER names, if any, whose exit status answers (non-zero: 1155, nothing showed it);
// - dialogs answer from the queue "dialog_answers.jsonl" (one JSON answer per line, taken first
//   in first out: a list of paths or null for the open picker, a path or null for the save
//   picker, true or false for a message box); an empty queue answers as a cancel would, unless
//   VEXA_HOST_DIALOGS names a program that shows the dialog on this machine's screen (its
//   arguments and answers are written at HostDialogs). Every dialog shown is appended to
//   "dialogs_shown.jsonl". A dialog on screen keeps the program's windows from the user: a picker
//   asked for while one is shown is answered as cancelled, shows nothing and is not recorded.
// - an update install places the package as "updates/<file name>", appends one line
//   {"file":...,"bytes":N,"sha256":...} to "updates/installed.jsonl" and runs it: the product's
//   installer (product_setup.exe beside this program, product_setup.h) waits for this program to
//   end, installs the package's version and starts the service and this program again. Other
//   bytes (no setup package) are placed and recorded only. Errors: 2 when the installer is not
//   beside the program, 5 when the package cannot be placed.
// The functions below are the test handles over that state.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/dialogs.h"
#include "libs/platform/single_instance.h"
#include "libs/platform/update_installer.h"
#include "libs/platform/url_launcher.h"

namespace vexa::platform {
class FileSystem;
}

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<SingleInstance> make_single_instance(const std::filesystem::path& root);
[[nodiscard]] std::shared_ptr<UrlLauncher> make_url_launcher(const std::filesystem::path& root,
                                                             std::shared_ptr<FileSystem> files);
[[nodiscard]] std::shared_ptr<Dialogs> make_dialogs(const std::filesystem::path& root);
[[nodiscard]] std::shared_ptr<UpdateInstaller> make_update_installer(const std::filesystem::path& root);

// Holds `identity` for this user without receiving (an instance that hangs during start-up),
// until the returned object is destroyed. Empty when another holder has it.
class HeldInstance {
 public:
  virtual ~HeldInstance() = default;
};
[[nodiscard]] std::unique_ptr<HeldInstance> hold_instance_identity(const std::filesystem::path& root,
                                                                   std::string_view identity);

// One line of "opened.jsonl" each, in order: the JSON text as written.
[[nodiscard]] std::vector<std::string> opened_items(const std::filesystem::path& root);

// Appends one answer (JSON text) to the dialog queue.
void queue_dialog_answer(const std::filesystem::path& root, std::string_view answer_json);
// One line of "dialogs_shown.jsonl" each: {"kind":"open"|"save"|"message","title":...,...}.
[[nodiscard]] std::vector<std::string> shown_dialogs(const std::filesystem::path& root);

// One line of "updates/installed.jsonl" each.
[[nodiscard]] std::vector<std::string> installed_updates(const std::filesystem::path& root);

}  // namespace vexa::platform::host
