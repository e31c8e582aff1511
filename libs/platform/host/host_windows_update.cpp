#include "libs/platform/host/host_windows_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kInvalidCriteria = 0x80240032;  // WU_E_INVALID_CRITERIA

fs::path state_file(const fs::path& root) { return root / "windows_update.json"; }
fs::path calls_file(const fs::path& root) { return root / "windows_update_calls.jsonl"; }

std::optional<std::uint32_t> fault(const Json& faults, const char* name) {
  if (!faults.contains(name)) return std::nullopt;
  return faults.at(name).get<std::uint32_t>();
}

void record(const fs::path& root, std::string_view call) {
  const std::string line = Json{{"call", call}}.dump() + "\n";
  const int fd = ::open(calls_file(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

UpdateAgentError failure(std::uint32_t hresult) { return UpdateAgentError{hresult, {}}; }

class HostUpdateSession final : public UpdateSession {
 public:
  explicit HostUpdateSession(fs::path root) : root_(std::move(root)) {}

  UpdateAgentResult<std::vector<UpdateEntry>> search(std::string_view criteria) override {
    record(root_, "Search");
    const auto state = update_agent_state(root_);
    if (state.search_fault) return std::unexpected(failure(*state.search_fault));
    bool installed = false;
    if (criteria == "IsInstalled=1")
      installed = true;
    else if (criteria != "IsInstalled=0")
      return std::unexpected(failure(kInvalidCriteria));
    std::vector<UpdateEntry> out;
    for (const auto& u : state.updates)
      if (u.installed == installed) out.push_back({u.id, u.title});
    return out;
  }

  UpdateAgentResult<UpdateOperationResult> download(std::span<const UpdateEntry>) override {
    record(root_, "Download");
    const auto state = update_agent_state(root_);
    if (state.download_fault) return std::unexpected(failure(*state.download_fault));
    return UpdateOperationResult{state.download_result, 0, false};
  }

  UpdateAgentResult<UpdateOperationResult> install(std::span<const UpdateEntry> updates) override {
    record(root_, "Install");
    auto state = update_agent_state(root_);
    if (state.install_fault) return std::unexpected(failure(*state.install_fault));
    if (state.install_result == update_result::kSucceeded || state.install_result == update_result::kSucceededWithErrors) {
      for (auto& stored : state.updates)
        for (const auto& u : updates)
          if (stored.id == u.update_id) stored.installed = true;
      if (!set_update_agent_state(root_, state)) return std::unexpected(failure(win::kEFail));
    }
    return UpdateOperationResult{state.install_result, 0, false};
  }

 private:
  fs::path root_;
};

class HostUpdateAgent final : public UpdateAgent {
 public:
  explicit HostUpdateAgent(fs::path root) : root_(std::move(root)) {}
  UpdateAgentResult<std::unique_ptr<UpdateSession>> create_session() override {
    record(root_, "CreateSession");
    if (auto f = update_agent_state(root_).create_session_fault) return std::unexpected(failure(*f));
    return std::unique_ptr<UpdateSession>(std::make_unique<HostUpdateSession>(root_));
  }

 private:
  fs::path root_;
};

}  // namespace

std::unique_ptr<UpdateAgent> make_update_agent(const fs::path& root) { return std::make_unique<HostUpdateAgent>(root); }

UpdateAgentState update_agent_state(const fs::path& root) {
  UpdateAgentState state;
  std::ifstream in(state_file(root));
  if (!in) return state;
  try {
    std::stringstream text;
    text << in.rdbuf();
    const Json j = Json::parse(text.str());
    for (const auto& u : j.value("updates", Json::array()))
      state.updates.push_back({u.at("id").get<std::string>(), u.value("title", std::string()), u.value("installed", false)});
    state.download_result = j.value("download_result", update_result::kSucceeded);
    state.install_result = j.value("install_result", update_result::kSucceeded);
    const Json faults = j.value("faults", Json::object());
    state.create_session_fault = fault(faults, "CreateSession");
    state.search_fault = fault(faults, "Search");
    state.download_fault = fault(faults, "Download");
    state.install_fault = fault(faults, "Install");
  } catch (const std::exception&) {
    // A broken file is an agent without updates.
  }
  return state;
}

WinResult<void> set_update_agent_state(const fs::path& root, const UpdateAgentState& state) {
  Json j;
  j["updates"] = Json::array();
  for (const auto& u : state.updates) j["updates"].push_back(Json{{"id", u.id}, {"title", u.title}, {"installed", u.installed}});
  j["download_result"] = state.download_result;
  j["install_result"] = state.install_result;
  Json faults = Json::object();
  if (state.create_session_fault) faults["CreateSession"] = *state.create_session_fault;
  if (state.search_fault) faults["Search"] = *state.search_fault;
  if (state.download_fault) faults["Download"] = *state.download_fault;
  if (state.install_fault) faults["Install"] = *state.install_fault;
  j["faults"] = std::move(faults);
  const fs::path temp = state_file(root).string() + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << j.dump(2) << "\n";
    if (!out) return std::unexpected(WinError{win::kAccessDenied});
  }
  std::error_code ec;
  fs::rename(temp, state_file(root), ec);
  if (ec) return std::unexpected(WinError{win::kAccessDenied});
  return {};
}

std::vector<std::string> update_agent_calls(const fs::path& root) {
  std::vector<std::string> out;
  std::ifstream in(calls_file(root));
  std::string line;
  while (std::getline(in, line)) {
    try {
      out.push_back(Json::parse(line).at("call").get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return out;
}

}  // namespace vexa::platform::host
