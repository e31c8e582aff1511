#pragma once
// The Windows Update Agent on this machine: its state is "<root>/windows_update.json",
//
//   {"updates": [{"id": "KB5034441", "title": "...", "installed": false}],
//    "download_result": 2, "install_result": 2,
//    "faults": {"CreateSession": 2147500037, "Search": ..., "Download": ..., "Install": ...}}
//
// read afresh by every call. "IsInstalled=0" finds the updates not installed, "IsInstalled=1"
// the others; another criteria text is WU_E_INVALID_CRITERIA (0x80240032). A download answers
// `download_result`; an installation answers `install_result` and, when that is 2 or 3, marks its
// updates installed. A fault makes its call fail with that HRESULT. Every call is appended to
// "<root>/windows_update_calls.jsonl" ({"call": "Search", "updates": N}). Test handles below.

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
