/*
 * Gathers logs, a sensor dump, an optional hardware report and JSON views of options, system and
 * processes into one binary list, compresses it with zstd and either returns it or writes it to a
 * chosen path. Log texts are cut to their tail and stripped of other users' profile names before
 * they enter the list, and process paths in such profiles are dropped. File work runs as jobs on
 * the blocking pool, awaited one at a time, while the coroutine keeps the results until they are
 * encoded. A source that cannot be read leaves an empty, substitute or absent entry. Only a
 * missing LocalAppData folder, a compression error or a failed write ends the export with an
 * error.
 */
#include "src/debug_export/debug_export.h"

#include <array>
#include <filesystem>
#include <memory>

#include <zstd.h>

#include <fmt/format.h>

#include "common/text/log_redaction.h"
#include "libs/codec/encoder.h"
#include "libs/json/writer.h"
#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unscramble.h"
#include "libs/runtime/utf8.h"
#include "src/app/app.h"
#include "src/app/data_folder.h"
#include "src/app/own_data.h"
#include "src/app/process_flags.h"
#include "src/contract/options_record.h"
#include "src/contract/system_record.h"
#include "src/options/options_record.h"
#include "src/state/process_snapshot.h"
#include "src/state/shared_state.h"

namespace vexa::app::debug_export {
namespace {

using ExportResult = std::expected<std::optional<std::vector<std::uint8_t>>, std::string>;

// Turned back by unscramble_str with the same key in write_debug_export. The first two are file
// names joined to the user's data folder, the other three are complete paths.
inline constexpr auto kUpdateCheckLogName = scramble(kDesktopKey, "update_check.log");
inline constexpr auto kOverlayLogName = scramble(kDesktopKey, "overlay.log");
inline constexpr auto kServiceLogPath = scramble(kDesktopKey, "C:\\ProgramData\\VEXA\\service.log");
inline constexpr auto kSensorWorkerLogPath = scramble(kDesktopKey, "C:\\ProgramData\\VEXA\\sensor_worker.log");
inline constexpr auto kSensorDumpPath = scramble(kDesktopKey, "C:\\ProgramData\\VEXA\\sensors1.bin");
constexpr std::size_t kCompressChunkBytes = 8192;

// Works on ASCII alone and ignores the locale; other bytes, UTF-8 sequences included, pass
// unchanged. iequals therefore treats accented letters in different case as different.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Where a profile folder name ends: a separator, a quote, white space or a control character.
bool ends_name(char c) {
  return is_separator(c) || c == '"' || c == '\'' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

// The profile folder names at `text`: for each "X:\Users\<name>" the offset and length of <name>.
std::vector<std::pair<std::size_t, std::size_t>> profile_names(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  constexpr std::size_t kPrefix = 9;  // "C:\Users\"
  // The bound guarantees that the nine prefix characters and at least one more exist, so the fixed
  // offsets below stay inside the text.
  for (std::size_t i = 0; i + kPrefix < text.size(); ++i) {
    const char drive = ascii_lower(text[i]);
    // For "C:\Users\guest\a.txt" the drive letter is at 0, the colon at 1, separators at 2 and 8,
    // and "Users" at 3 to 7. The name then starts at 9 and has length 5.
    if (drive < 'a' || drive > 'z' || text[i + 1] != ':' || !is_separator(text[i + 2]) ||
        !iequals(text.substr(i + 3, 5), "users") || !is_separator(text[i + 8]))
      continue;
    const std::size_t start = i + kPrefix;
    std::size_t end = start;
    while (end < text.size() && !ends_name(text[end])) ++end;
    if (end > start) out.emplace_back(start, end - start);
    // After a name the scan goes on at its end, as the loop adds one to end - 1, so the pairs come
    // out ascending and never overlap. After an empty name it moves on by a single character.
    i = end == start ? i : end - 1;
  }
  return out;
}

// With an empty current_user, as when the profile folder is unknown, every name except "public"
// and "default" counts as foreign. A failed lookup thus hides more, not less.
bool is_foreign_profile(std::string_view name, std::string_view current_user) {
  return !iequals(name, current_user) && !iequals(name, "public") && !iequals(name, "default");
}

std::string pretty_processes(const std::vector<ipc::ProcessSnapshotEntry>& processes) {
  json::Writer w(json::Style::Pretty);
  write_process_snapshot(w, processes);
  return std::move(w).take();
}

// A log's text for the archive: the tail rule, then the redactions.
std::string archive_log_text(platform::FileSystem& files, const platform::WinPath& path, std::string_view user) {
  auto bytes = files.read_file(path);
  if (!bytes) return {};
  // The tail is a copy of its own, which is what allows the whole file's bytes to be released
  // next. Cutting before redacting also limits the redaction work to the tail.
  std::string tail = log_tail(as_chars(*bytes));
  *bytes = {};  // released before the next log is read
  return redact_other_profiles(text::redact_log_text(tail), user);
}

std::string options_json(const std::shared_ptr<OptionDatabase>& tree) {
  // A null tree takes the same path as a failed build: the error is logged and options.json holds
  // a small object with the reason, so the archive still gets its entry.
  std::expected<contract::OptionsRecord, std::string> record =
      tree ? build_options_record(*tree) : std::unexpected(std::string("the option database is not available"));
  if (record) return contract::render_options_record(*record, json::Style::Pretty);
  log::error(kDebugExportTarget, "failed to load options for debug export: {}", record.error());
  json::Writer w;
  w.begin_object();
  w.key("details").string(record.error());
  w.key("error").string("failed to load options");
  w.end_object();
  return std::move(w).take();
}

std::string system_json(const std::shared_ptr<LastSystemSnapshot>& state) {
  if (!state) return "null";
  std::shared_ptr<const system::System> system;
  {
    // The lock covers only the copying of the pointer. Rendering works on the const snapshot,
    // which the copied pointer keeps alive even if the state moves on to a newer one.
    std::lock_guard lock(state->mu);
    system = state->system;
  }
  // "null" keeps system.json valid JSON when there is no snapshot yet.
  if (!system) return "null";
  return contract::system_json(*system, json::Style::Pretty);
}

asio::awaitable<std::vector<ipc::ProcessSnapshotEntry>> process_list(const DebugExportSources& sources) {
  if (!sources.process_state) co_return std::vector<ipc::ProcessSnapshotEntry>{};
  // The last known list, copied under the lock and empty if there never was one. The lock is
  // released when the lambda returns, so it is not held across the co_await below.
  const auto last = [&] {
    std::lock_guard lock(sources.process_state->mu);
    return sources.process_state->processes.value_or(std::vector<ipc::ProcessSnapshotEntry>{});
  };
  if (!sources.message_sender) co_return last();
  // A fresh list is preferred; if fetching fails, the stored one is used and the export goes on.
  auto fresh = co_await fetch_process_snapshot(sources.message_sender->sender, sources.process_state,
                                               service_connected_flag().load());
  if (!fresh) co_return last();
  co_return std::move(*fresh);
}

std::string current_user_name(platform::KnownFolders& folders) {
  auto profile = folders.get(platform::KnownFolder::Profile);
  // The last component of the profile path, so "guest" for C:\Users\guest, or empty when the
  // folder cannot be had.
  return profile ? std::string(profile->file_name()) : std::string();
}

}  // namespace

// Has to follow encode_debug_entries field by field, as it sizes the reservation there. With
// one-byte varints, a single file of 3 bytes named "a.txt" takes 1 for the count, 1 for the
// variant, 1 + 3 for the contents and 1 + 5 for the name: 12.
std::size_t encoded_size(std::span<const DebugEntry> entries) {
  std::size_t size = codec::varint_size(entries.size());
  for (const auto& entry : entries) {
    size += 1;
    if (const auto* file = std::get_if<FileEntry>(&entry)) {
      size += codec::varint_size(file->contents.size()) + file->contents.size();
      size += codec::varint_size(file->name.size()) + file->name.size();
    } else {
      const auto& artifact = std::get<ArtifactEntry>(entry);
      size += codec::varint_size(artifact.bytes.size()) + artifact.bytes.size() + codec::varint_size(artifact.kind);
    }
  }
  return size;
}

std::vector<std::uint8_t> encode_debug_entries(std::span<const DebugEntry> entries) {
  std::vector<std::uint8_t> out;
  out.reserve(encoded_size(entries));
  codec::Encoder e(out);
  e.length(entries.size());
  // The contents come before the name, and the variant index ahead of both says which fields
  // follow. A reader relies on this order, so changing it changes the archive format.
  for (const auto& entry : entries) {
    if (const auto* file = std::get_if<FileEntry>(&entry)) {
      e.variant_index(0);
      e.bytes(file->contents);
      e.str(file->name);
    } else {
      const auto& artifact = std::get<ArtifactEntry>(entry);
      e.variant_index(1);
      e.bytes(artifact.bytes);
      e.u64(artifact.kind);
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> compress_archive(std::span<const std::uint8_t> payload) {
  // The deleter frees the context on every return below, the error ones included.
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!cctx) return std::unexpected(std::string("failed to create the zstd compressor"));
  if (auto r = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kArchiveCompressionLevel); ZSTD_isError(r))
    return std::unexpected(std::string(ZSTD_getErrorName(r)));
  // Both settings have to be made before compression starts. The pledged size lets zstd record the
  // content size in the frame, and it must equal the bytes really fed in, or finishing the frame
  // fails.
  if (auto r = ZSTD_CCtx_setPledgedSrcSize(cctx.get(), payload.size()); ZSTD_isError(r))
    return std::unexpected(std::string(ZSTD_getErrorName(r)));
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, kCompressChunkBytes> chunk{};
  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  // The input keeps its position between rounds while the output chunk starts empty each time. The
  // return value is what is still to be flushed, so zero means the frame is complete. A frame of
  // 20000 bytes needs at least three rounds with chunks of 8192.
  for (;;) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    const std::size_t remaining = ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_end);
    if (ZSTD_isError(remaining)) return std::unexpected(std::string(ZSTD_getErrorName(remaining)));
    out.insert(out.end(), chunk.data(), chunk.data() + o.pos);
    if (remaining == 0) return out;
  }
}

std::string log_tail(std::string_view bytes) {
  // A log that is not valid UTF-8 as a whole is dropped entirely, even if its tail would be
  // readable.
  if (!is_utf8(bytes)) return {};
  if (bytes.size() <= kMaxLogBytes) return std::string(bytes);
  // At least 1 here, because the shorter case has returned, so reading bytes[cut - 1] below stays
  // in range.
  std::size_t cut = bytes.size() - kMaxLogBytes;
  while (cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) ++cut;
  // A cut that falls right behind a line feed keeps the full tail. With a limit of 10,
  // "abc\ndefghijklm" (14 bytes) cuts at 4 and keeps all of "defghijklm". Otherwise the partial
  // first line is skipped, and a tail without any line feed gives an empty text.
  if (bytes[cut - 1] == '\n') return std::string(bytes.substr(cut));
  const std::size_t line_feed = bytes.find('\n', cut);
  if (line_feed == std::string_view::npos) return {};
  return std::string(bytes.substr(line_feed + 1));
}

std::string redact_other_profiles(std::string_view text, std::string_view current_user) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // Copies the stretch up to each foreign name, puts the marker in its place and resumes behind
  // it. Names that are not foreign are passed over and go out with the next stretch. This relies
  // on the ascending, separate pairs of profile_names.
  for (const auto& [start, length] : profile_names(text)) {
    if (!is_foreign_profile(text.substr(start, length), current_user)) continue;
    out.append(text.substr(copied, start - copied));
    out.append(text::kRedacted);
    copied = start + length;
  }
  out.append(text.substr(copied));
  return out;
}

bool is_other_profile_path(std::string_view path, std::string_view current_user) {
  for (const auto& [start, length] : profile_names(path))
    if (is_foreign_profile(path.substr(start, length), current_user)) return true;
  return false;
}

std::string processes_json(const std::vector<ipc::ProcessSnapshotEntry>& processes, std::string_view current_user) {
  // Changes a copy and leaves the caller's list as it was. The process stays listed and loses its
  // whole path, whereas in logs only the profile name is replaced.
  std::vector<ipc::ProcessSnapshotEntry> shown = processes;
  for (auto& p : shown)
    if (p.executable_path && is_other_profile_path(*p.executable_path, current_user)) p.executable_path.reset();
  return pretty_processes(shown);
}

asio::awaitable<ExportResult> export_debug_archive(shell::Shell& shell, std::optional<platform::WinPath> target,
                                                   DebugExportSources sources) {
  // Stays empty when ProgramData cannot be had; the export then carries no hardware entry and logs
  // no warning about it.
  std::optional<platform::WinPath> hardware_report;
  if (auto program_data = services(shell).platform.known_folders->get(platform::KnownFolder::ProgramData))
    hardware_report = program_data->join(kHardwareReportRelativePath);
  co_return co_await write_debug_export(shell, std::move(target), std::move(sources), std::move(hardware_report));
}

asio::awaitable<ExportResult> write_debug_export(shell::Shell& shell, std::optional<platform::WinPath> target,
                                                 DebugExportSources sources,
                                                 std::optional<platform::WinPath> hardware_report) {
  auto& platform = services(shell).platform;
  auto local = platform.known_folders->get(platform::KnownFolder::LocalAppData);
  // The one source whose absence stops the export, as the first three log paths are built from it.
  if (!local) co_return std::unexpected(std::string("failed to get data_local_dir"));
  const platform::WinPath data_folder = local->join(unscramble_str(kDesktopKey, kMakerFolderName));
  const platform::WinPath app_log = data_folder.join(unscramble_str(kDesktopKey, kLogFileName));
  const platform::WinPath update_log = data_folder.join(unscramble_str(kDesktopKey, kUpdateCheckLogName));
  const platform::WinPath overlay_log = data_folder.join(unscramble_str(kDesktopKey, kOverlayLogName));
  const platform::WinPath service_log(unscramble_str(kDesktopKey, kServiceLogPath));
  const platform::WinPath sensor_log(unscramble_str(kDesktopKey, kSensorWorkerLogPath));
  const platform::WinPath sensor_dump(unscramble_str(kDesktopKey, kSensorDumpPath));
  const std::string user = current_user_name(*platform.known_folders);
  auto files = platform.files;

  // Each file operation runs on the blocking pool, one after another. (Jobs are built as named
  // values before they are awaited: the compiler mishandles lambda temporaries inside co_await.)
  auto rt = services(shell).runtime;
  std::string log_texts[5];
  // The positions tie each path to its text in log_texts and to the named references after the
  // loop, so the three have to change together.
  const platform::WinPath* log_paths[5] = {&app_log, &update_log, &overlay_log, &service_log, &sensor_log};
  for (int i = 0; i < 5; ++i) {
    // The job owns copies of the path and the user name, so it does not refer to this coroutine's
    // variables while it runs on another thread.
    auto job = rt->spawn_blocking([files, path = *log_paths[i], user] { return archive_log_text(*files, path, user); });
    auto done = co_await job.join();
    // If the job itself fails, the text stays empty, just as for a log that could not be read.
    if (done) log_texts[i] = std::move(*done);
  }
  const std::string& app_text = log_texts[0];
  const std::string& update_text = log_texts[1];
  const std::string& overlay_text = log_texts[2];
  const std::string& service_text = log_texts[3];
  const std::string& sensor_text = log_texts[4];

  using Bytes = std::vector<std::uint8_t>;
  Bytes dump;
  {
    // An unreadable dump becomes an empty vector, and its entry is written all the same.
    auto job = rt->spawn_blocking([files, sensor_dump] { return files->read_file(sensor_dump).value_or(Bytes{}); });
    auto done = co_await job.join();
    if (done) dump = std::move(*done);
  }
  std::optional<Bytes> hardware;
  if (hardware_report) {
    using Read = std::expected<Bytes, std::string>;
    // The return type is spelled out because the two returns have different types, which a lambda
    // cannot deduce by itself.
    auto job = rt->spawn_blocking([files, path = *hardware_report]() -> Read {
      auto bytes = files->read_file(path);
      if (!bytes) return std::unexpected(platform::os_error_text(bytes.error()));
      return std::move(*bytes);
    });
    auto done = co_await job.join();
    // Folds a failed job and a failed read into one error, so a single warning covers both and
    // hardware stays empty.
    Read read = done ? std::move(*done) : Read(std::unexpect, done.error().text);
    if (read)
      hardware = std::move(*read);
    else
      log::warn(kDebugExportTarget, "hardware XML report unavailable for debug export: {}", read.error());
  }

  const std::string options = options_json(sources.tree);
  const std::string system = system_json(sources.system_state);
  const std::vector<ipc::ProcessSnapshotEntry> process_entries = co_await process_list(sources);
  const std::string processes = processes_json(process_entries, user);

  // Makes a view and no copy: the texts must be named variables that live until the entries are
  // encoded.
  const auto span_of = [](std::string_view text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  std::vector<DebugEntry> entries = {
      FileEntry{span_of(app_text), "app_log.txt"},         FileEntry{span_of(update_text), "update_check.txt"},
      FileEntry{span_of(service_text), "service_log.txt"}, FileEntry{span_of(sensor_text), "sensor_worker_log.txt"},
      FileEntry{span_of(overlay_text), "overlay_log.txt"}, ArtifactEntry{dump, 0},
      FileEntry{span_of(system), "system.json"},           FileEntry{span_of(options), "options.json"},
      FileEntry{span_of(processes), "processes.json"},
  };
  // Added last and only when it was read, so its absence does not shift the other entries. Its
  // kind 1 sets it apart from the sensor dump's 0.
  if (hardware) entries.push_back(ArtifactEntry{*hardware, 1});
  const Bytes payload = encode_debug_entries(entries);
  auto archive = compress_archive(payload);
  if (!archive) co_return std::unexpected(std::move(archive.error()));
  // Without a target the caller gets the archive bytes. With one, success is an empty optional, so
  // a value there means that nothing was written to disk.
  if (!target) co_return std::optional<Bytes>(std::move(*archive));

  using Written = std::expected<void, std::string>;
  // The archive is moved into the job and is no longer available here afterwards. own_data is
  // called while the job is being built, on the coroutine's side and not on the pool.
  auto job =
      rt->spawn_blocking([files, path = *target, own = own_data(shell), bytes = std::move(*archive)]() -> Written {
        auto done = write_destination_file(*files, path, own, bytes);
        if (!done) return std::unexpected(std::move(done.error().text));
        return {};
      });
  auto done = co_await job.join();
  // A job that failed to run and a write that was refused or failed both end as one text, which is
  // logged and returned.
  Written written = done ? std::move(*done) : Written(std::unexpect, done.error().text);
  if (!written) {
    log::error(kDebugExportTarget, "failed to write debug entries: {}", written.error());
    co_return std::unexpected(std::move(written.error()));
  }
  co_return std::optional<Bytes>();
}

}  // namespace vexa::app::debug_export
