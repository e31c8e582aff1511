#pragma once
// The headless back-end: for tests, tools and machines without a display. Windows are records
// mirrored to "<root>/desktop/windows/<label>.json"; monitors come from
// "<root>/desktop/monitors.json" (one 1920x1080 monitor at (0, 0), scale 1.0, when absent; a
// damaged file fails the query); tray icons are records in "<root>/desktop/trays/" (tray_records.h).
//
// With `loopback_host` (VEXA_TEST_BRIDGE=1) it also runs the loopback host: HTTP and WebSocket
// on 127.0.0.1 at a random port, libsoup 3 on the shell's UI loop. Its address and a random
// per-run token go to "<root>/desktop/bridge.json" (mode 0600, {"url":...,"token":...}) as the
// host starts, or with `publish_when_serving` only once the shell is told this process serves
// (Shell::serving), so a later start that hands over and ends leaves the running instance's file
// alone; the file is removed at stop only by the back-end that wrote it. Every
// request must carry the token (query "token", cookie "vexa_bridge_token" or "Authorization:
// Bearer"), compared in constant time, and an Origin header, when present, must be the host's
// own; anything else is answered 403. Pages are the context's asset table with the bootstrap
// injected; "/bridge?label=L" is the WebSocket of a page of window L (created from its context
// entry, or as a bare record, when absent); when the last page of a window closes, the window is
// destroyed. Local files of the asset scope are served below "/asset/" (the rest of the path is
// the Windows path, percent-encoded, as `resolve_scoped_asset` reads it), like the GTK back-end's
// asset scheme: a path outside the scope, or any path without `files`, is answered 403 with the
// refusal text. Release builds refuse to start the host (one ERROR line, no host).
//
// Tray test handle: "POST /__vexa/tray-event" with a tray event as JSON (tray_records.h) delivers
// it to the shell's tray handlers as a click or menu choice of the native icon would, and answers
// 200 once they ran, 404 when no icon has that id, 400 for a body that is no tray event.
//
// Faults (faults.h) of the native window operations: facility "window", operations
// "register_message", "subclass", "post_message", and "autofill" (the webview's general-autofill
// switch, which the record mirrors as "generalAutofill"); facility "tray", operation "create"
// (qualifier: the icon's id) fails building a tray icon. A window's initialization scripts follow
// the bootstrap in the same script file.
//
// All methods run on the shell's UI thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

struct HeadlessOptions {
  std::filesystem::path root;  // the host root
  bool loopback_host = false;
  std::shared_ptr<platform::FileSystem> files;            // maps the asset paths' Windows paths
  std::shared_ptr<platform::KnownFolders> known_folders;  // the asset scope's folder variables
  bool publish_when_serving = false;                      // the bridge file at Shell::serving, not at start
};

// Options from the environment: VEXA_TEST_BRIDGE=1, and the host root `root` (empty: read from
// VEXA_HOST_ROOT, host_root()), so a program that has read it once passes it on.
[[nodiscard]] HeadlessOptions headless_options_from_env(std::filesystem::path root = {});

[[nodiscard]] std::unique_ptr<Backend> make_headless_backend(HeadlessOptions options);

// Test handles over the records a headless shell keeps in `root`.
[[nodiscard]] std::filesystem::path windows_folder(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path bridge_file(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path monitors_file(const std::filesystem::path& root);
[[nodiscard]] std::optional<WindowRecord> read_window_record(const std::filesystem::path& root, std::string_view label);
void write_monitors(const std::filesystem::path& root, const std::vector<Monitor>& monitors);
[[nodiscard]] std::expected<std::vector<Monitor>, ShellError> read_monitors(const std::filesystem::path& root);

}  // namespace vexa::shell
