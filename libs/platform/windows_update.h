#pragma once
// The Windows Update Agent as the optimizer uses it: a session (IUpdateSession) whose searcher
// finds the updates a criteria text selects, whose downloader fetches a collection and whose
// installer installs it. Each call fails with an HRESULT (and the description of the error
// information it left, when there is one); a download or installation that ran reports its
// OperationResultCode (0 not started, 1 in progress, 2 succeeded, 3 succeeded with errors,
// 4 failed, 5 aborted) and its own HRESULT. A session is used from one thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform {

namespace update_result {
inline constexpr std::int32_t kNotStarted = 0;
inline constexpr std::int32_t kInProgress = 1;
inline constexpr std::int32_t kSucceeded = 2;
inline constexpr std::int32_t kSucceededWithErrors = 3;
inline constexpr std::int32_t kFailed = 4;
inline constexpr std::int32_t kAborted = 5;
}  // namespace update_result

// A failed agent call: its HRESULT and the error information's description ("" when none).
struct UpdateAgentError {
  std::uint32_t hresult = 0;
  std::string description;
  friend bool operator==(const UpdateAgentError&, const UpdateAgentError&) = default;
};
template <typename T>
using UpdateAgentResult = std::expected<T, UpdateAgentError>;

struct UpdateEntry {
  std::string update_id;
  std::string title;
  friend bool operator==(const UpdateEntry&, const UpdateEntry&) = default;
};

// IDownloadResult / IInstallationResult.
struct UpdateOperationResult {
  std::int32_t result_code = update_result::kNotStarted;
  std::uint32_t hresult = 0;
  bool reboot_required = false;  // installations only
};

// An asynchronous search (ISearchJob), started by UpdateSession::begin_search.
class UpdateSearchJob {
 public:
  virtual ~UpdateSearchJob() = default;
  [[nodiscard]] virtual UpdateAgentResult<void> request_abort() = 0;
  [[nodiscard]] virtual UpdateAgentResult<bool> is_completed() = 0;
};

// ISearchResult: its ResultCode (update_result) and Updates.Count.
struct UpdateSearchOutcome {
  std::int32_t result_code = update_result::kNotStarted;
  std::int32_t update_count = 0;
};

class UpdateSession {
 public:
  virtual ~UpdateSession() = default;
  // put_ClientApplicationID: the name the agent logs the session's calls under.
  [[nodiscard]] virtual UpdateAgentResult<void> set_client_application_id(std::string_view id) = 0;
  // CreateUpdateSearcher + BeginSearch(criteria, callback, empty state): `on_completed` is called
  // once, on a thread of the agent, when the search has completed (also after an abort). The
  // session and the job outlive every call of `on_completed`.
  [[nodiscard]] virtual UpdateAgentResult<std::unique_ptr<UpdateSearchJob>> begin_search(
      std::string_view criteria, std::function<void()> on_completed) = 0;
  // EndSearch(job): the completed search's result.
  [[nodiscard]] virtual UpdateAgentResult<UpdateSearchOutcome> end_search(UpdateSearchJob& job) = 0;
  // CreateUpdateSearcher + Search(criteria) + get_Updates ("IsInstalled=0" and "IsInstalled=1"
  // are the criteria the agent is asked here).
  [[nodiscard]] virtual UpdateAgentResult<std::vector<UpdateEntry>> search(std::string_view criteria) = 0;
  // CreateUpdateDownloader + put_Updates + Download.
  [[nodiscard]] virtual UpdateAgentResult<UpdateOperationResult> download(std::span<const UpdateEntry> updates) = 0;
  // CreateUpdateInstaller + put_Updates + Install.
  [[nodiscard]] virtual UpdateAgentResult<UpdateOperationResult> install(std::span<const UpdateEntry> updates) = 0;
};

class UpdateAgent {
 public:
  virtual ~UpdateAgent() = default;
  // CoCreateInstance(CLSID_UpdateSession).
  [[nodiscard]] virtual UpdateAgentResult<std::unique_ptr<UpdateSession>> create_session() = 0;
  // CoCreateInstance(CLSID_SystemInformation) + get_RebootRequired: whether Windows waits for a
  // restart to finish installing updates.
  [[nodiscard]] virtual UpdateAgentResult<bool> reboot_required() = 0;
};

}  // namespace vexa::platform
