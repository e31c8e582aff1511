#include "common/optimizer/updates.h"

#include <cstdio>

#include <fmt/core.h>

#include "common/diagnostics/io_error.h"

namespace vexa::optimizer {
namespace {

OptimizerRunError install_failed(std::string text) {
  return OptimizerRunError::with_text(OptimizerRunError::Kind::InstallUpdatesFailed, std::move(text));
}

// The error information's description when the call left one, else the HRESULT's message.
OptimizerRunError install_failed(const platform::UpdateAgentError& e) {
  if (!e.description.empty()) return install_failed(e.description);
  return install_failed(diagnostics::windows_error(platform::WinError{e.hresult}).text());
}

}  // namespace

void print_to_stdout(std::string_view line) {
  fmt::print("{}\n", line);
  std::fflush(stdout);
}

std::expected<void, OptimizerRunError> install_updates(platform::UpdateAgent& agent, const PrintLine& print_line) {
  auto session = agent.create_session();
  if (!session) return std::unexpected(install_failed(session.error()));
  auto updates = (*session)->search(kUpdateSearchCriteria);
  if (!updates) return std::unexpected(install_failed(updates.error()));
  if (updates->empty()) {
    print_line("No updates found");
    return {};
  }
  print_line(fmt::format("Found {} updates", updates->size()));

  auto downloaded = (*session)->download(*updates);
  if (!downloaded) return std::unexpected(install_failed(downloaded.error()));
  print_line(fmt::format("Download result: IDownloadResult({})", static_cast<const void*>(&*downloaded)));
  if (downloaded->result_code != platform::update_result::kSucceeded)
    return std::unexpected(
        install_failed(fmt::format("download finished with result code {}", downloaded->result_code)));

  auto installed = (*session)->install(*updates);
  if (!installed) return std::unexpected(install_failed(installed.error()));
  print_line(fmt::format("Install result: IInstallationResult({})", static_cast<const void*>(&*installed)));
  if (installed->result_code != platform::update_result::kSucceeded)
    return std::unexpected(
        install_failed(fmt::format("installation finished with result code {}", installed->result_code)));
  return {};
}

}  // namespace vexa::optimizer
