#pragma once
// The system's own dialogs: message boxes and the file pickers. Each call blocks until the user
// answers, so callers make it off their UI loop. A picker the user cancels answers nullopt.
// Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

struct FileFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // "png", "jpg"
};

struct FileDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  bool multiple = false;   // open only
  bool directory = false;  // open only: pick folders
};

enum class MessageButtons : std::uint8_t { Ok, OkCancel, YesNo };
enum class MessageKind : std::uint8_t { Info, Warning, Error };

struct MessageRequest {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  [[nodiscard]] virtual WinResult<std::optional<std::vector<std::string>>> pick_open(
      const FileDialogRequest& request) = 0;
  [[nodiscard]] virtual WinResult<std::optional<std::string>> pick_save(const FileDialogRequest& request) = 0;
  // True for OK or Yes.
  [[nodiscard]] virtual WinResult<bool> message(const MessageRequest& request) = 0;
};

}  // namespace vexa::platform
