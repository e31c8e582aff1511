#pragma once
// The headless host's tray icons as an end-to-end test sees them: the records under
// "<root>/desktop/trays/" and the loopback host's tray-event handle, which delivers a click or a
// menu choice to the program's handlers and answers once they ran.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/json/reader.h"
#include "libs/shell/client/bridge_client.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {

// The record of tray icon `id`, none while it does not exist.
inline std::optional<json::Value> tray_record(const std::filesystem::path& root, const std::string& id) {
  const auto path = root / "desktop" / "trays" / (id + ".json");
  if (!std::filesystem::exists(path)) return std::nullopt;
  auto parsed = json::parse(read_file(path));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The menu's entries as texts, separators as "-"; none while the icon does not exist.
inline std::optional<std::vector<std::string>> tray_menu(const std::filesystem::path& root, const std::string& id) {
  auto record = tray_record(root, id);
  if (!record) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : (*record)["menu"])
    out.push_back(item["separator"].get<bool>() ? "-" : item["text"].get<std::string>());
  return out;
}

// Waits (generously) until the icon's menu reads `want`; nullopt `want` waits for the icon to go.
inline bool wait_tray_menu(const std::filesystem::path& root, const std::string& id,
                           const std::optional<std::vector<std::string>>& want,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (tray_menu(root, id) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Delivers one tray event (the handle's JSON form) to the host at `endpoint` (read once after the
// program started: a second start rewrites the bridge file); the HTTP status, 200 once the
// handlers ran, 0 when nothing answered.
inline unsigned send_tray_event(const shell::BridgeEndpoint& endpoint, const json::Value& event) {
  auto answer = shell::http_request("POST", endpoint.url + "__vexa/tray-event?token=" + endpoint.token, event.dump());
  if (!answer) std::cerr << "tray event " << event.dump() << " not delivered: " << answer.error() << "\n";
  return answer ? answer->status : 0;
}

inline json::Value icon_event(const std::string& tray, const std::string& button, const std::string& state, double x,
                              double y, const std::string& units = "Physical") {
  return json::Value{{"tray", tray},
                     {"kind", "Click"},
                     {"button", button},
                     {"state", state},
                     {"rect", {{"units", units}, {"x", x}, {"y", y}, {"width", 24}, {"height", 24}}}};
}

inline json::Value menu_choice(const std::string& tray, const std::string& item) {
  return json::Value{{"tray", tray}, {"kind", "MenuItem"}, {"item", item}};
}

}  // namespace vexa::e2e
