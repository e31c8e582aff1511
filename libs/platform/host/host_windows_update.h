#pragma once
// The Windows Update Agent on this machine: its state is "<root>/windows_update.json",
//
//   {"updates": [{"id": "KB5034441", "title": "...", "installed": false}],
//    "download_result": 2, "install_result": 2,
//    "reboot_required": false, "search_mode": "completes", "search_result_code": 2,
//    "faults": {"CreateSession": 2147500037, "Search": ..., "Download": ..., "Install": ...}}
//
// read afresh by every call. "IsInstalled=0" finds the updates not installed, "IsInstalled=1"
// the others; another criteria text is WU_E_INVALID_CRITERIA (0x80240032). A download answers
// `download_result`; an installation answers `install_result` and, when that is 2 or 3, marks its
// updates installed. A fault makes its call fail with that HRESULT. Every call is appended to
// "<root>/windows_update_calls.jsonl" ({"call": "Search"}; {"call": "BeginSearch", "value": criteria}).
//
// The asynchronous search (begin_search) counts the updates its criteria's "IsInstalled=" clause
// selects and completes with `search_result_code` on a thread of the job, unless `search_mode` is
// "never_completes" (an abort completes it with result code 5) or "abort_ignored" (nothing
// completes it). The calls of the search fail by fault files "wu.<op>" (faults.h) holding an
// HRESULT: wu.{reboot_required,set_client_application_id,begin_search,end_search,request_abort,
// is_completed}; e.g. 2149842953 (0x80240009, another search running), 2149842975 (0x8024001F, no
// connection), 2147943458 (0x80070422, the service disabled), 2149843010 (0x8024002E, turned off
// by policy). A "hold" file "wu.search_complete" keeps a search running until it is removed.
// Test handles below.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/win_error.h"
#include "libs/platform/windows_update.h"

namespace vexa::platform::host {

[[nodiscard]] std::unique_ptr<UpdateAgent> make_update_agent(const std::filesystem::path& root);

struct StoredUpdate {
  std::string id;
  std::string title;
  bool installed = false;
};

struct UpdateAgentState {
  std::vector<StoredUpdate> updates;
  std::int32_t download_result = update_result::kSucceeded;
  std::int32_t install_result = update_result::kSucceeded;
  bool reboot_required = false;
  std::string search_mode = "completes";  // "completes", "never_completes", "abort_ignored"
  std::int32_t search_result_code = update_result::kSucceeded;
  std::optional<std::uint32_t> create_session_fault;
  std::optional<std::uint32_t> search_fault;
  std::optional<std::uint32_t> download_fault;
  std::optional<std::uint32_t> install_fault;
};

[[nodiscard]] WinResult<void> set_update_agent_state(const std::filesystem::path& root, const UpdateAgentState& state);
[[nodiscard]] UpdateAgentState update_agent_state(const std::filesystem::path& root);
// The calls so far ("CreateSession", "Search", "Download", "Install"), in order.
[[nodiscard]] std::vector<std::string> update_agent_calls(const std::filesystem::path& root);

}  // namespace vexa::platform::host
