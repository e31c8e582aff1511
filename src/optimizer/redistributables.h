#pragma once
// The runtime redistributables of the health page: the built-in catalogue of 15 installers, the
// `list_redistributables` answer, and the `install_redistributables` health action, which
// downloads each selected installer into a temporary folder of its own, checks its SHA-256 digest
// and runs all of them in one elevated command prompt. The desktop program does this itself, as
// the signed-in user; the service is not involved.
//
// Safety: an installer runs only once its digest matched, and stays open with read-only sharing
// from its check until the elevated command has ended, so nothing can swap it in the user-writable
// temporary folder in between. The elevated command stops at the first installer that fails
// (exit code other than 0 and 3010) and ends with that code.
//
// The installer runs as one task (the caller's executor); downloads and the install command block
// on the runtime's blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "common/ipc/optimizer_events.h"
#include "libs/http/http_client.h"
#include "libs/json/value.h"
#include "libs/platform/file_streams.h"
#include "libs/platform/file_system.h"
#include "libs/platform/shell_settings.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/runtime.h"

namespace vexa::app::optimizer {

struct RedistributableEntry {
  std::string id;
  std::string label;
  std::string url;
  std::string filename;
  std::string silent_args;
  std::string expected_sha256_hex;
  friend bool operator==(const RedistributableEntry&, const RedistributableEntry&) = default;
};

// The 15 rows in their fixed order.
[[nodiscard]] const std::vector<RedistributableEntry>& builtin_redistributables();

// Where a debug build reads a test catalogue, {"<id>": {"url": "...", "sha256": "..."}}, whose
// members replace the built-in address and digest of their rows (release builds never read it).
inline constexpr std::string_view kTestCatalogPath = "C:\\ProgramData\\VEXA\\redistributables.test.json";

// The catalogue in force: the built-in rows, in a debug build with the test catalogue applied.
// A test catalogue that cannot be read as that object changes nothing.
[[nodiscard]] std::vector<RedistributableEntry> redistributables_catalogue(platform::FileSystem& files,
                                                                           bool debug_build);

// True when the row's digest is known, so that its download can pass its check.
[[nodiscard]] bool installable(const RedistributableEntry& entry);

// [{"id", "label", "url", "filename", "silent_args", "installable"}, ...]: the digest is not
// shown, only whether it is known.
[[nodiscard]] json::Value redistributables_json(std::span<const RedistributableEntry> catalogue);

// The rows of `ids`, in selection order: "no redistributables selected" for none,
// "unknown redistributable id" for an id not in the catalogue, and a refusal naming a row that is
// not installable.
[[nodiscard]] std::expected<std::vector<RedistributableEntry>, std::string> select_redistributables(
    std::span<const RedistributableEntry> catalogue, std::span<const std::string> ids);

// Checks the installer at `path` against the entry's digest, reading it in 64 KiB pieces through a
// read-shared handle, which comes back open on success.
[[nodiscard]] std::expected<std::unique_ptr<platform::FileReader>, std::string> verify_installer(
    platform::FileStreams& streams, const RedistributableEntry& entry, const platform::WinPath& path);

// SHA-256 of everything `reader` yields, in 64 KiB reads, as 64 lower-case hex digits.
[[nodiscard]] platform::WinResult<std::string> sha256_hex(platform::FileReader& reader);

// One verified download, in install order.
struct InstallPart {
  platform::WinPath path;
  std::string silent_args;
};
// The command prompt's argument text: "/v:on /c \"...\"", each part the quoted installer path and
// its switches, followed by a test that ends the prompt with the first failing exit code. A path
// that the prompt would expand ("%", "!") or end ("\"") is refused.
[[nodiscard]] std::expected<std::string, std::string> install_command_arguments(std::span<const InstallPart> parts);

// The run's reports to the front-end; each answers false when its event could not be emitted.
struct RedistributableRunSink {
  std::function<bool(std::string_view text)> details;  // optimizer_details
  std::function<bool(ipc::ActionStage stage)> stage;
  std::function<bool(float increment)> progress;
};

struct RedistributableDurations {
  std::chrono::milliseconds run_limit{300'000};
  std::chrono::milliseconds tick_interval{500};
  std::chrono::milliseconds install_time_per_entry{3'000};
};

struct RedistributableInstaller {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<const http::Client> http;
  std::shared_ptr<platform::FileSystem> files;
  std::shared_ptr<platform::FileStreams> streams;
  std::shared_ptr<platform::ShellSettings> shell;
  platform::WinPath temp_folder;  // the system temporary folder
  RedistributableDurations durations;
};

// Downloads, checks and installs `entries` (at least one); the error is the run's failure text.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> install_redistributables(
    const RedistributableInstaller& installer, std::vector<RedistributableEntry> entries, RedistributableRunSink sink);

// `install_redistributables` under the run limit: "redistributables install timed out (300s)".
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> run_install_redistributables(
    const RedistributableInstaller& installer, std::vector<RedistributableEntry> entries, RedistributableRunSink sink);

// Starts `cmd` elevated (verb "runas", minimised) with `arguments` and waits for its exit code
// (blocking). "install failed: " + the shell's error when it cannot be started.
[[nodiscard]] std::expected<std::uint32_t, std::string> run_elevated_install_command(platform::ShellSettings& shell,
                                                                                     std::string_view arguments);

}  // namespace vexa::app::optimizer
