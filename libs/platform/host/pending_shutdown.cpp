/*
 * Keeps at most one pending shutdown in a small text file that processes share. Writing and taking
 * both rely on rename being atomic within a directory: a reader sees a whole record, and only one
 * process can carry a given file away.
 */
#include "libs/platform/host/pending_shutdown.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace vexa::platform::host {
namespace {

std::filesystem::path state_file(const std::filesystem::path& root) { return root / "machine" / "pending_shutdown"; }

}  // namespace

std::optional<PendingShutdown> read_pending_shutdown(const std::filesystem::path& root) {
  std::ifstream in(state_file(root));
  PendingShutdown pending;
  // Fields are split at whitespace, so a kind that is empty or contains a space would not read
  // back.
  if (!(in >> pending.kind >> pending.delay_seconds >> pending.due_unix_seconds)) return std::nullopt;
  return pending;
}

bool write_pending_shutdown(const std::filesystem::path& root, const PendingShutdown& pending) {
  std::error_code ec;
  std::filesystem::create_directories(state_file(root).parent_path(), ec);
  const auto temporary = state_file(root).string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << pending.kind << ' ' << pending.delay_seconds << ' ' << pending.due_unix_seconds << '\n';
    // A failed open or write shows up here, before the rename, so the previous state stays in
    // place.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, state_file(root), ec);
  return !ec;
}

bool clear_pending_shutdown(const std::filesystem::path& root) {
  std::error_code ec;
  return std::filesystem::remove(state_file(root), ec);
}

bool take_pending_shutdown(const std::filesystem::path& root, const PendingShutdown& pending) {
  std::error_code ec;
  const auto taken = state_file(root).string() + ".taken." + std::to_string(::getpid());
  // Of several processes racing here, one rename succeeds and the rest find no file. The process
  // id keeps their target names apart.
  std::filesystem::rename(state_file(root), taken, ec);
  if (ec) return false;  // another took it, or it was called off
  PendingShutdown read;
  bool same = false;
  {
    std::ifstream in(taken);
    same = static_cast<bool>(in >> read.kind >> read.delay_seconds >> read.due_unix_seconds) && read == pending;
  }
  // Another restart taken by mistake goes back, unless a newer one has taken its place (link
  // never replaces a file).
  if (!same) (void)::link(taken.c_str(), state_file(root).c_str());
  // After a link back, this removes only the second name; the restored file remains.
  std::filesystem::remove(taken, ec);
  return same;
}

}  // namespace vexa::platform::host
