#include "service/vexa-service/src/frame_monitor/windows/helpers.h"

#include <utility>

#include "common/recording/recording_boost.h"
#include "common/recording/recording_file.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"

namespace vexa::service::frame_monitor::windows {
namespace {

using diagnostics::IoError;
using diagnostics::IoErrorKind;

IoError act_as_client_failure(std::string text) {
  return IoError::custom(IoErrorKind::PermissionDenied, std::move(text));
}

PersistenceOutcome load(const PersistenceContext& context, const std::string& folder, const std::string& id,
                        const file_operation::Load& op) {
  auto loaded =
      recording::load_recording_file(*context.files, platform::WinPath(folder), id, (op.details_only & 1) != 0);
  if (loaded) return outcome::Loaded{std::make_unique<ipc::Recording>(std::move(*loaded))};
  if (loaded.error().kind == IoErrorKind::NotFound) return outcome::Removed{};
  return outcome::Failed{std::move(loaded.error())};
}

PersistenceOutcome rename(const PersistenceContext& context, const std::string& folder, const std::string& id,
                          const file_operation::Rename& op) {
  const platform::WinPath folder_path(folder);
  auto loaded = recording::load_recording_file(*context.files, folder_path, id, false);
  if (!loaded) return outcome::Failed{std::move(loaded.error())};
  auto recording = std::make_unique<ipc::Recording>(std::move(*loaded));
  const auto summary = recording::decode_boost_summary_floats(recording->summary_floats);
  const std::optional<std::string_view> title =
      op.title.empty() ? std::nullopt : std::optional<std::string_view>(op.title);
  recording::encode_boost_summary_floats(*recording, title, summary);
  auto saved =
      recording::save_recording_file(*context.files, *recording, folder_path,
                                     recording::RecordingSaveMode{recording::RecordingSaveMode::Kind::Resave, id});
  if (!saved) return outcome::Failed{std::move(saved.error())};
  switch (op.reply) {
    case RenameReply::Full: return outcome::Loaded{std::move(recording)};
    case RenameReply::DetailsOnly:
      return outcome::Loaded{std::make_unique<ipc::Recording>(recording::make_details_only(*recording))};
    case RenameReply::None: break;
  }
  return outcome::Done{};
}

PersistenceOutcome remove(const PersistenceContext& context, const std::string& folder, const std::string& id) {
  auto removed = context.files->remove_file(platform::WinPath(folder).join(id));
  if (removed) return outcome::Removed{};
  auto error = IoError::from_os(removed.error());
  if (error.kind == IoErrorKind::NotFound) return outcome::Removed{};
  return outcome::Failed{std::move(error)};
}

}  // namespace

PersistenceOutcome run_recording_file_operation(const PersistenceContext& context, const std::string& folder,
                                                const SharedClientIdentity& identity, const std::string& id,
                                                const RecordingFileOperation& operation) {
  std::optional<PersistenceOutcome> result;
  auto acted = context.act_as_client(identity, [&] {
    result = std::visit(
        [&](const auto& op) -> PersistenceOutcome {
          using Op = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<Op, file_operation::Load>) {
            return load(context, folder, id, op);
          } else if constexpr (std::is_same_v<Op, file_operation::Rename>) {
            return rename(context, folder, id, op);
          } else {
            return remove(context, folder, id);
          }
        },
        operation);
  });
  if (!acted) return outcome::Failed{act_as_client_failure(std::move(acted.error()))};
  return std::move(*result);
}

std::expected<void, diagnostics::IoError> run_recording_save(const PersistenceContext& context, const std::string& id,
                                                             const std::string& folder,
                                                             const SharedClientIdentity& identity,
                                                             std::unique_ptr<ipc::Recording> recording) {
  std::expected<void, IoError> saved;
  auto acted = context.act_as_client(identity, [&] {
    saved = recording::save_recording_file(*context.files, *recording, platform::WinPath(folder),
                                           recording::RecordingSaveMode{recording::RecordingSaveMode::Kind::Save, id});
    recording.reset();
  });
  if (!acted) return std::unexpected(act_as_client_failure(std::move(acted.error())));
  return saved;
}

asio::awaitable<void> run_persistence_worker(runtime::Receiver<PersistenceJob> jobs,
                                             runtime::Sender<PersistenceResult> results, PersistenceContext context) {
  for (;;) {
    auto next = co_await jobs.recv();
    if (!next) break;
    PersistenceJob job = std::move(*next);
    if (auto* save = std::get_if<SaveRecording>(&job)) {
      const std::string id = save->id;
      auto handle = context.pool->spawn([context, job = std::move(*save)]() mutable {
        return run_recording_save(context, job.id, job.folder, job.identity, std::move(job.recording));
      });
      auto joined = co_await handle.join();
      std::expected<void, IoError> saved =
          joined ? std::move(*joined) : std::unexpected(IoError::custom(IoErrorKind::Other, joined.error().text));
      if (saved) {
        log::info(kHelpersLogTarget, "successfully saved recording id={}", id);
      } else {
        log::error(kHelpersLogTarget, "failed to save recording {}: {}", id, saved.error().text());
      }
      continue;
    }
    auto& op = std::get<FileOperation>(job);
    if (std::holds_alternative<file_operation::Load>(op.operation) && (!op.folder_ref || !op.folder_ref->alive())) {
      continue;
    }
    PersistenceResult result{.counted = op.counted,
                             .generation = op.generation,
                             .id = op.id,
                             .folder_ref = op.folder_ref,
                             .outcome = outcome::Removed{}};
    auto handle = context.pool->spawn([context, job = std::move(op)]() mutable {
      return run_recording_file_operation(context, job.folder, job.identity, job.id, job.operation);
    });
    auto joined = co_await handle.join();
    if (joined) {
      result.outcome = std::move(*joined);
    } else {
      result.outcome = outcome::Failed{IoError::custom(IoErrorKind::Other, joined.error().text)};
    }
    if (const auto* failed = std::get_if<outcome::Failed>(&result.outcome)) {
      log::error(kHelpersLogTarget, "recording file operation failed for {}: {}", result.id, failed->error.text());
    }
    (void)results.try_send(std::move(result));
  }
}

}  // namespace vexa::service::frame_monitor::windows
