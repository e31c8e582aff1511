#include "src/optimizer/redistributables.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <random>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"

namespace vexa::app::optimizer {
namespace {

constexpr std::string_view kTarget = "VEXA::optimizer::windows::optimizations";
constexpr std::size_t kHashChunkBytes = 64 * 1024;
constexpr std::int32_t kShowMinimized = 2;  // SW_SHOWMINIMIZED
constexpr double kDownloadSharePercent = 80;
constexpr double kInstallSharePercent = 20;

// The vendors' download addresses. The digest of each row must be the SHA-256 of the file its
// address serves, recorded when the catalogue is released; a row whose digest is not recorded yet
// (empty) is listed as not installable and refused before anything is downloaded, since its
// download could only fail its check.
constexpr const char* kDigestToBeRecorded = "";
const std::vector<RedistributableEntry> kCatalogue = {
    {"vc2005_x86", "VC++ 2005 x86",
     "https://download.microsoft.com/download/8/B/4/8B42259F-5D70-43F4-AC2E-4B208FD8D66A/vcredist_x86.EXE",
     "vcredist2005_x86.exe", "/Q", kDigestToBeRecorded},
    {"vc2005_x64", "VC++ 2005 x64",
     "https://download.microsoft.com/download/8/B/4/8B42259F-5D70-43F4-AC2E-4B208FD8D66A/vcredist_x64.EXE",
     "vcredist2005_x64.exe", "/Q", kDigestToBeRecorded},
    {"vc2008_x86", "VC++ 2008 x86",
     "https://download.microsoft.com/download/5/D/8/5D8C65CB-C849-4025-8E95-C3966CAFD8AE/vcredist_x86.exe",
     "vcredist2008_x86.exe", "/Q", kDigestToBeRecorded},
    {"vc2008_x64", "VC++ 2008 x64",
     "https://download.microsoft.com/download/5/D/8/5D8C65CB-C849-4025-8E95-C3966CAFD8AE/vcredist_x64.exe",
     "vcredist2008_x64.exe", "/Q", kDigestToBeRecorded},
    {"vc2010_x86", "VC++ 2010 x86",
     "https://download.microsoft.com/download/1/6/5/165255E7-1014-4D0A-B094-B6A430A6BFFC/vcredist_x86.exe",
     "vcredist2010_x86.exe", "/q /norestart", kDigestToBeRecorded},
    {"vc2010_x64", "VC++ 2010 x64",
     "https://download.microsoft.com/download/1/6/5/165255E7-1014-4D0A-B094-B6A430A6BFFC/vcredist_x64.exe",
     "vcredist2010_x64.exe", "/q /norestart", kDigestToBeRecorded},
    {"vc2012_x86", "VC++ 2012 x86",
     "https://download.microsoft.com/download/1/6/B/16B06F60-3B20-4FF2-B699-5E9B7962F9AE/VSU_4/vcredist_x86.exe",
     "vcredist2012_x86.exe", "/install /quiet /norestart", kDigestToBeRecorded},
    {"vc2012_x64", "VC++ 2012 x64",
     "https://download.microsoft.com/download/1/6/B/16B06F60-3B20-4FF2-B699-5E9B7962F9AE/VSU_4/vcredist_x64.exe",
     "vcredist2012_x64.exe", "/install /quiet /norestart", kDigestToBeRecorded},
    {"vc2013_x86", "VC++ 2013 x86", "https://aka.ms/highdpimfc2013x86enu", "vcredist2013_x86.exe",
     "/install /quiet /norestart", kDigestToBeRecorded},
    {"vc2013_x64", "VC++ 2013 x64", "https://aka.ms/highdpimfc2013x64enu", "vcredist2013_x64.exe",
     "/install /quiet /norestart", kDigestToBeRecorded},
    {"vc14_x86", "VC++ v14 (latest) x86", "https://aka.ms/vs/17/release/vc_redist.x86.exe", "vc_redist.x86.exe",
     "/install /quiet /norestart", kDigestToBeRecorded},
    {"vc14_x64", "VC++ v14 (latest) x64", "https://aka.ms/vs/17/release/vc_redist.x64.exe", "vc_redist.x64.exe",
     "/install /quiet /norestart", kDigestToBeRecorded},
    {"directx_web", "DirectX End-User Runtime",
     "https://download.microsoft.com/download/1/7/1/1718CCC4-6315-4D8E-9543-8E28A4E18C4C/dxwebsetup.exe",
     "dxwebsetup.exe", "/Q", kDigestToBeRecorded},
    {"dotnet_framework_48", ".NET Framework 4.8 Runtime", "https://go.microsoft.com/fwlink/?linkid=2088631",
     "NDP48-x86-x64-AllOS-ENU.exe", "/q /norestart", kDigestToBeRecorded},
    {"dotnet_desktop_runtime_9_0_11_x64", ".NET Desktop Runtime",
     "https://builds.dotnet.microsoft.com/dotnet/WindowsDesktop/9.0.11/windowsdesktop-runtime-9.0.11-win-x64.exe",
     "windowsdesktop-runtime-9.0.11-win-x64.exe", "/install /quiet /norestart", kDigestToBeRecorded},
};

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string error_text(platform::WinError e) { return platform::os_error_text(e); }

// ".tmp" and six random letters and digits, as the system's temporary-folder helper names them.
std::string temp_folder_name() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(kChars[pick(random)]);
  return name;
}

// A finished download: its folder goes when the download is dropped; its installer stays held
// read-shared from its check until then.
struct Download {
  const RedistributableEntry* entry = nullptr;
  platform::WinPath folder;
  platform::WinPath path;
  std::unique_ptr<platform::FileReader> hold;
};

// Removes the temporary folders it holds when it goes (the run's end, a failure, a time-out).
struct TemporaryFolders {
  std::shared_ptr<platform::FileSystem> files;
  std::vector<Download> downloads;
  std::vector<platform::WinPath> pending;  // the folder of the download in progress
  ~TemporaryFolders() {
    for (auto& d : downloads) {
      d.hold.reset();
      (void)files->remove_all(d.folder);
    }
    for (const auto& folder : pending) (void)files->remove_all(folder);
  }
};

struct DownloadOutcome {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> content_length;
};

// The Content-Length the response declared, when it is a number.
std::optional<std::uint64_t> declared_length(const http::Response& response) {
  auto length = response.header("Content-Length");
  if (!length || length->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *length) {
    if (c < '0' || c > '9' || n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// One download into `path` (blocking). Progress goes to `progress` per chunk when the length is
// known, else once at the end.
std::expected<DownloadOutcome, std::string> download_to_file(const http::Client& client, platform::FileStreams& streams,
                                                             const RedistributableEntry& entry,
                                                             const platform::WinPath& path, double share,
                                                             const std::function<bool(float)>& progress,
                                                             const std::atomic<bool>& stop) {
  DownloadOutcome outcome;
  std::unique_ptr<platform::FileWriter> file;
  std::optional<std::string> failure;
  auto create = [&]() -> bool {
    auto created = streams.create_file(path);
    if (!created) {
      const std::string error = error_text(created.error());
      log::error(kTarget, "[Redist] file create failed id={} path={}: {}", entry.id, path.text(), error);
      failure = fmt::format("file create failed id={} path={}: {}", entry.id, path.text(), error);
      return false;
    }
    file = std::move(*created);
    return true;
  };
  http::Request request;
  request.method = http::Method::Get;
  request.url = entry.url;
  request.follow_redirects = true;
  request.total_timeout = std::chrono::hours(1);  // the run's own limit ends a slow download
  request.on_body_chunk = [&](const http::Response& response, std::string_view chunk) {
    if (stop.load()) return false;
    if (response.status < 200 || response.status > 299) return false;
    if (!file) {
      outcome.content_length = declared_length(response);
      if (!create()) return false;
    }
    if (auto written = file->write(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
        !written) {
      log::error(kTarget, "[Redist] write failed id={}: {}", entry.id, error_text(written.error()));
      failure = fmt::format("write failed id={}: {}", entry.id, error_text(written.error()));
      return false;
    }
    const auto max = std::numeric_limits<std::uint64_t>::max();
    outcome.bytes = chunk.size() > max - outcome.bytes ? max : outcome.bytes + chunk.size();
    if (outcome.content_length && *outcome.content_length > 0) {
      const double delta = static_cast<double>(chunk.size()) / static_cast<double>(*outcome.content_length) * share;
      if (!progress(static_cast<float>(delta))) {
        failure = "failed to emit";
        return false;
      }
    }
    return true;
  };
  auto response = client.send(request);
  if (failure) return std::unexpected(*failure);
  if (!response && file) {
    // The body had begun: the transfer broke while its stream was read.
    log::error(kTarget, "[Redist] stream read failed id={}: {}", entry.id, response.error().text);
    return std::unexpected(fmt::format("download read failed id={}: {}", entry.id, response.error().text));
  }
  if (!response) {
    log::error(kTarget, "[Redist] request failed id={} url={}: {}", entry.id, entry.url, response.error().text);
    return std::unexpected(fmt::format("download failed id={} url={}: {}", entry.id, entry.url, response.error().text));
  }
  if (response->status < 200 || response->status > 299) {
    log::error(kTarget, "[Redist] non-success HTTP status id={} status={} url={}", entry.id, response->status,
               entry.url);
    return std::unexpected(fmt::format("download failed id={} url={}: HTTP {}", entry.id, entry.url, response->status));
  }
  if (response->stopped_by_caller) return std::unexpected(std::string("download stopped"));
  if (!file) {
    // An empty body never reached the chunk callback: the file is created empty here.
    outcome.content_length = declared_length(*response);
    if (!create()) return std::unexpected(*failure);
  }
  if (!outcome.content_length || *outcome.content_length == 0)
    if (!progress(static_cast<float>(share))) return std::unexpected(std::string("failed to emit"));
  if (auto flushed = file->flush(); !flushed) {
    log::error(kTarget, "[Redist] flush failed id={}: {}", entry.id, error_text(flushed.error()));
    return std::unexpected(fmt::format("write failed id={}: {}", entry.id, error_text(flushed.error())));
  }
  return outcome;
}

}  // namespace

const std::vector<RedistributableEntry>& builtin_redistributables() { return kCatalogue; }

bool installable(const RedistributableEntry& entry) { return !entry.expected_sha256_hex.empty(); }

std::vector<RedistributableEntry> redistributables_catalogue(platform::FileSystem& files, bool debug_build) {
  std::vector<RedistributableEntry> out = kCatalogue;
  if (!debug_build) return out;
  auto text = files.read_text(platform::WinPath(kTestCatalogPath));
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) {
    log::warn(kTarget, "[Redist] test catalogue ignored: not a JSON object");
    return out;
  }
  for (auto& row : out) {
    auto it = doc->find(row.id);
    if (it == doc->end() || !it->is_object()) continue;
    if (auto url = it->find("url"); url != it->end() && url->is_string()) row.url = url->get<std::string>();
    if (auto sha = it->find("sha256"); sha != it->end() && sha->is_string())
      row.expected_sha256_hex = sha->get<std::string>();
  }
  log::info(kTarget, "[Redist] test catalogue applied from {}", kTestCatalogPath);
  return out;
}

json::Value redistributables_json(std::span<const RedistributableEntry> catalogue) {
  json::Value list = json::Value::array();
  for (const auto& e : catalogue) {
    json::Value row = json::Value::object();
    row["id"] = e.id;
    row["label"] = e.label;
    row["url"] = e.url;
    row["filename"] = e.filename;
    row["silent_args"] = e.silent_args;
    row["installable"] = installable(e);
    list.push_back(std::move(row));
  }
  return list;
}

std::expected<std::vector<RedistributableEntry>, std::string> select_redistributables(
    std::span<const RedistributableEntry> catalogue, std::span<const std::string> ids) {
  if (ids.empty()) return std::unexpected(std::string("no redistributables selected"));
  std::vector<RedistributableEntry> out;
  for (const auto& id : ids) {
    auto it = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& e) { return e.id == id; });
    if (it == catalogue.end()) return std::unexpected(std::string("unknown redistributable id"));
    if (!installable(*it))
      return std::unexpected(
          fmt::format("redistributable id={} cannot be installed: its SHA-256 digest is not known", it->id));
    out.push_back(*it);
  }
  return out;
}

platform::WinResult<std::string> sha256_hex(platform::FileReader& reader) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(platform::WinError{platform::win::kNotEnoughMemory});
  std::vector<std::uint8_t> buffer(kHashChunkBytes);
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::expected<std::unique_ptr<platform::FileReader>, std::string> verify_installer(platform::FileStreams& streams,
                                                                                   const RedistributableEntry& entry,
                                                                                   const platform::WinPath& path) {
  if (!is_lower_hex_digest(entry.expected_sha256_hex))
    return std::unexpected(
        fmt::format("integrity check misconfigured for redistributable id={}: expected_sha256_hex must be 64 lowercase "
                    "hex characters",
                    entry.id));
  auto reader = streams.open_read_shared(path);
  if (!reader)
    return std::unexpected(fmt::format("integrity check: open failed id={} path={}: {}", entry.id, path.text(),
                                       error_text(reader.error())));
  auto actual = sha256_hex(**reader);
  if (!actual)
    return std::unexpected(fmt::format("integrity check: read failed id={} path={}: {}", entry.id, path.text(),
                                       error_text(actual.error())));
  if (*actual != entry.expected_sha256_hex) {
    log::error(kTarget, "[Redist] SHA-256 mismatch id={} expected={} actual={}", entry.id, entry.expected_sha256_hex,
               *actual);
    return std::unexpected(fmt::format(
        "integrity verification failed for redistributable id={}: SHA-256 mismatch (expected {}, actual {})", entry.id,
        entry.expected_sha256_hex, *actual));
  }
  log::info(kTarget, "[Redist] SHA-256 verified id={}", entry.id);
  return std::move(*reader);
}

std::expected<std::string, std::string> install_command_arguments(std::span<const InstallPart> parts) {
  std::string chain;
  for (const auto& part : parts) {
    const std::string& path = part.path.text();
    if (path.find_first_of("%!\"^") != std::string::npos)
      return std::unexpected(
          fmt::format("install failed: installer path cannot be run by the command prompt: {}", path));
    if (!chain.empty()) chain += " & ";
    // Each installer's code is read at once (delayed expansion); the first one that is neither
    // success nor success-pending-restart ends the prompt with it.
    chain += fmt::format("\"{}\" {} & if !errorlevel! neq 0 if !errorlevel! neq 3010 exit !errorlevel!", path,
                         part.silent_args);
  }
  return fmt::format("/v:on /c \"{}\"", chain);
}

std::expected<std::uint32_t, std::string> run_elevated_install_command(platform::ShellSettings& shell,
                                                                       std::string_view arguments) {
  auto started = shell.shell_execute_process("runas", platform::WinPath("cmd.exe"), arguments, kShowMinimized);
  if (!started || !*started) {
    const std::string error = started ? std::string("no process") : error_text(started.error());
    log::error(kTarget, "[Redist] shell_execute failed: {}", error);
    return std::unexpected("install failed: " + error);
  }
  auto& process = **started;
  for (;;) {
    auto ended = process.wait(std::chrono::hours(24));
    if (!ended) return std::unexpected("install failed: " + error_text(ended.error()));
    if (*ended) break;
  }
  auto code = process.exit_code();
  if (!code) return std::unexpected("install failed: " + error_text(code.error()));
  return *code;
}

asio::awaitable<std::expected<void, std::string>> install_redistributables(const RedistributableInstaller& in,
                                                                           std::vector<RedistributableEntry> entries,
                                                                           RedistributableRunSink sink) {
  if (!sink.stage(ipc::ActionStage::RedistributableDownload)) co_return std::unexpected(std::string("failed to emit"));
  const double share = kDownloadSharePercent / static_cast<double>(entries.size());
  TemporaryFolders folders{in.files, {}, {}};
  // Set when this frame goes (a time-out): a running download stops at its next chunk.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  struct StopOnExit {
    std::shared_ptr<std::atomic<bool>> stop;
    ~StopOnExit() { stop->store(true); }
  } stop_on_exit{stop};

  for (const auto& entry : entries) {
    if (!sink.details("Downloading " + entry.label + "...")) co_return std::unexpected(std::string("failed to emit"));
    log::info(kTarget, "[Redist] fetch start id={} url={} filename={}", entry.id, entry.url, entry.filename);
    const auto folder = in.temp_folder.join(temp_folder_name());
    if (!in.files->create_directory(folder)) co_return std::unexpected(std::string("temp dir failed"));
    folders.pending.push_back(folder);
    const auto path = folder.join(entry.filename);
    log::info(kTarget, "[Redist] temp path id={} path={}", entry.id, path.text());

    auto job = in.runtime->spawn_blocking(
        [http = in.http, streams = in.streams, entry, path, share, progress = sink.progress, stop] {
          return download_to_file(*http, *streams, entry, path, share, progress, *stop);
        });
    auto downloaded = co_await job.join();
    if (!downloaded) co_return std::unexpected(std::string("background task failed"));
    if (!*downloaded) co_return std::unexpected(downloaded->error());

    auto size_job = in.runtime->spawn_blocking([files = in.files, path] { return files->metadata(path); });
    auto metadata = co_await size_job.join();
    if (!metadata) co_return std::unexpected(std::string("background task failed"));
    if (!*metadata) {
      log::error(kTarget, "[Redist] metadata id={} path={}: {}", entry.id, path.text(), error_text(metadata->error()));
      co_return std::unexpected(
          fmt::format("metadata failed id={} path={}: {}", entry.id, path.text(), error_text(metadata->error())));
    }
    const std::uint64_t size = (*metadata)->size;
    if (size == 0) {
      const auto& got = **downloaded;
      log::warn(kTarget,
                "[Redist] downloaded file is empty (possible bad response) id={} path={} content_length_hint={} "
                "bytes_tracked={}",
                entry.id, path.text(), got.content_length ? fmt::format("{}", *got.content_length) : "none", got.bytes);
      co_return std::unexpected(fmt::format("downloaded file empty id={} path={}", entry.id, path.text()));
    }
    log::info(kTarget, "[Redist] download complete id={} size_bytes={} path={}", entry.id, size, path.text());
    auto verify_job = in.runtime->spawn_blocking(
        [streams = in.streams, entry, path] { return verify_installer(*streams, entry, path); });
    auto verified = co_await verify_job.join();
    if (!verified) co_return std::unexpected(std::string("background task failed"));
    if (!*verified) co_return std::unexpected(verified->error());
    folders.pending.pop_back();
    folders.downloads.push_back(Download{&entry, folder, path, std::move(**verified)});
  }

  std::string labels;
  std::vector<InstallPart> parts;
  for (const auto& d : folders.downloads) {
    if (!labels.empty()) labels += ", ";
    labels += d.entry->label;
    parts.push_back({d.path, d.entry->silent_args});
  }
  if (!sink.details("Installing: " + labels)) co_return std::unexpected(std::string("failed to emit"));
  if (!sink.stage(ipc::ActionStage::RedistributableInstall)) co_return std::unexpected(std::string("failed to emit"));
  auto arguments = install_command_arguments(parts);
  if (!arguments) co_return std::unexpected(arguments.error());

  // Spreads the install share over the expected install time, one step per tick after the first.
  const auto ticks = std::max<std::int64_t>(1, static_cast<std::int64_t>(entries.size()) *
                                                   in.durations.install_time_per_entry.count() /
                                                   std::max<std::int64_t>(1, in.durations.tick_interval.count()));
  const float step = static_cast<float>(kInstallSharePercent / static_cast<double>(ticks));
  runtime::Notify stop_ticker;
  auto ticker = runtime::spawn(co_await asio::this_coro::executor,
                               [](runtime::Notify stop, std::chrono::milliseconds period, float step,
                                  std::function<bool(float)> progress) -> asio::awaitable<void> {
                                 runtime::Interval interval(period);
                                 co_await interval.tick();  // the first tick is due at once and does nothing
                                 for (;;) {
                                   auto got = co_await runtime::select(stop.on_notified(), interval.on_tick());
                                   if (got.index() == 0) co_return;
                                   (void)progress(step);
                                 }
                               }(stop_ticker, in.durations.tick_interval, step, sink.progress));
  log::debug(kTarget, "[Redist] compound install command: cmd {}", *arguments);
  auto install_job = in.runtime->spawn_blocking(
      [shell = in.shell, args = *arguments] { return run_elevated_install_command(*shell, args); });
  auto installed = co_await install_job.join();
  stop_ticker.notify_one();
  (void)co_await ticker.join();
  if (!installed) co_return std::unexpected("install runtime error: " + installed.error().text);
  if (!*installed) co_return std::unexpected(installed->error());
  const std::uint32_t code = **installed;
  log::info(kTarget, "[Redist] cmd.exe exit code for compound install: {}", code);
  if (code != 0 && code != 3010) {
    log::error(kTarget, "[Redist] compound install reported failure exit code {}", code);
    co_return std::unexpected(
        fmt::format("install failed: cmd.exe exit code {} (0 success, 3010 success pending reboot)", code));
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> run_install_redistributables(
    const RedistributableInstaller& in, std::vector<RedistributableEntry> entries, RedistributableRunSink sink) {
  log::info(kTarget, "[Frontend][Health] Running install_redistributables");
  if (entries.empty()) co_return std::expected<void, std::string>{};
  auto done = co_await runtime::with_timeout(in.durations.run_limit,
                                             install_redistributables(in, std::move(entries), std::move(sink)));
  if (!done) {
    std::string limit;
    debug::append_duration(limit, in.durations.run_limit);
    co_return std::unexpected(fmt::format("redistributables install timed out ({})", limit));
  }
  co_return std::move(*done);
}

}  // namespace vexa::app::optimizer
