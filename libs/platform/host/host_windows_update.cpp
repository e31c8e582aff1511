/*
 * Plays the Windows Update Agent from a JSON state file that is read again for each call, so a
 * change to the file shows in the next call. A call is first appended to the log, then checked for
 * a posed failure, and then answered from the state. An agent creates sessions, and a session
 * searches, downloads and installs at once or starts a search job that completes by itself or
 * through an abort. Session and job share no objects: the job carries the outcome counted when it
 * began, and end_search collects it from there.
 */
#include "libs/platform/host/host_windows_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kInvalidCriteria = 0x80240032;      // WU_E_INVALID_CRITERIA
constexpr std::uint32_t kOperationInProgress = 0x80240009;  // WU_E_OPERATIONINPROGRESS
constexpr std::uint32_t kEInvalidArg = 0x80070057;
constexpr std::string_view kFacility = "wu";

fs::path state_file(const fs::path& root) { return root / "windows_update.json"; }
fs::path calls_file(const fs::path& root) { return root / "windows_update_calls.jsonl"; }

// A key that is absent poses no fault. A value that is not a number makes get throw, which the
// catch in update_agent_state takes.
std::optional<std::uint32_t> fault(const Json& faults, const char* name) {
  if (!faults.contains(name)) return std::nullopt;
  return faults.at(name).get<std::uint32_t>();
}

// Logging is best effort: when the log cannot be opened the call goes on unrecorded. The entry is
// built as a whole line and appended by one write with O_APPEND, so processes sharing the log add
// at its end instead of overwriting one another. An empty value leaves the "value" key out.
void record(const fs::path& root, std::string_view call, std::string_view value = {}) {
  Json entry{{"call", call}};
  if (!value.empty()) entry["value"] = value;
  const std::string line = entry.dump() + "\n";
  const int fd = ::open(calls_file(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

UpdateAgentError failure(std::uint32_t hresult) { return UpdateAgentError{hresult, {}}; }

// Whether the installed-state clause of a criteria text selects installed updates; nullopt for a
// text without one. The other clauses (IsHidden=0, BrowseOnly=0, AutoSelectOnWebSites=1) hold for
// every stored update.
std::optional<bool> installed_clause(std::string_view criteria) {
  // The clause must open the text and be followed by nothing or by " and ". So "IsInstalled=1 and
  // IsHidden=0" gives true, while "IsInstalled=10" and "IsHidden=0 and IsInstalled=1" give
  // nullopt.
  if (criteria == "IsInstalled=1" || criteria.starts_with("IsInstalled=1 and ")) return true;
  if (criteria == "IsInstalled=0" || criteria.starts_with("IsInstalled=0 and ")) return false;
  return std::nullopt;
}

// One asynchronous search. Unless the agent is set never to complete, a thread of the job
// completes it (after "wu.search_complete", which a "hold" file parks); an abort completes it at
// once with result code 5 unless the agent ignores aborts.
class HostSearchJob final : public UpdateSearchJob {
 public:
  HostSearchJob(fs::path root, UpdateSearchOutcome outcome, std::string mode, std::function<void()> on_completed)
      : root_(std::move(root)),
        faults_(root_),
        mode_(std::move(mode)),
        outcome_(outcome),
        on_completed_(std::move(on_completed)) {
    // No thread is started in these two modes, so the destructor has nothing to join. With
    // "never_completes" only request_abort can still complete the job.
    if (mode_ == "never_completes" || mode_ == "abort_ignored") return;
    // The thread uses members through `this`, which is why the destructor has to join it. What
    // take returns is dropped: the call is made for the wait, and a code posed there does not
    // change the outcome.
    completer_ = std::thread([this] {
      (void)faults_.take(kFacility, "search_complete");
      complete(outcome_);
    });
  }
  // Joins before the members go away, so a held search keeps the destructor waiting until the hold
  // ends, even when an abort has already completed the job.
  ~HostSearchJob() override {
    if (completer_.joinable()) completer_.join();
  }

  UpdateAgentResult<void> request_abort() override {
    record(root_, "RequestAbort");
    if (auto f = faults_.take(kFacility, "request_abort")) return std::unexpected(failure(f->code));
    // Runs the completion callback on the caller's thread, before request_abort returns. If the
    // job's thread completed first, complete changes nothing and the earlier outcome stands.
    if (mode_ != "abort_ignored") complete(UpdateSearchOutcome{update_result::kAborted, 0});
    return {};
  }
  UpdateAgentResult<bool> is_completed() override {
    record(root_, "IsCompleted");
    if (auto f = faults_.take(kFacility, "is_completed")) return std::unexpected(failure(f->code));
    std::lock_guard lock(mu_);
    return completed_.has_value();
  }
  // The outcome once completed.
  std::optional<UpdateSearchOutcome> completed() {
    std::lock_guard lock(mu_);
    return completed_;
  }

 private:
  // The abort and the job's thread may both arrive here; the first one sets the outcome and the
  // other returns at the check, so the callback runs at most once.
  void complete(UpdateSearchOutcome outcome) {
    {
      std::lock_guard lock(mu_);
      if (completed_) return;
      completed_ = outcome;
    }
    // Called after the lock is released, because the callback may ask is_completed or completed,
    // and mu_ cannot be taken twice by one thread.
    on_completed_();
  }

  // Must stay declared before faults_, which the constructor initialises from this member after
  // the parameter has been moved away.
  fs::path root_;
  FaultTable faults_;
  std::string mode_;
  // Fixed by begin_search. It becomes completed_ when the search ends normally; an abort stores
  // its own outcome there instead.
  UpdateSearchOutcome outcome_;
  std::function<void()> on_completed_;
  std::mutex mu_;
  std::optional<UpdateSearchOutcome> completed_;  // guarded by mu_
  std::thread completer_;
};

// The asynchronous calls and set_client_application_id take their failures from fault files, while
// search, download and install take theirs from the "faults" object of the state file.
class HostUpdateSession final : public UpdateSession {
 public:
  explicit HostUpdateSession(fs::path root) : root_(std::move(root)), faults_(root_) {}

  UpdateAgentResult<void> set_client_application_id(std::string_view id) override {
    record(root_, "SetClientApplicationID", id);
    if (auto f = faults_.take(kFacility, "set_client_application_id")) return std::unexpected(failure(f->code));
    return {};
  }

  UpdateAgentResult<std::unique_ptr<UpdateSearchJob>> begin_search(std::string_view criteria,
                                                                   std::function<void()> on_completed) override {
    record(root_, "BeginSearch", criteria);
    if (auto f = faults_.take(kFacility, "begin_search")) return std::unexpected(failure(f->code));
    const auto installed = installed_clause(criteria);
    // An unknown criteria text is refused before a job exists, so on_completed is never called for
    // it.
    if (!installed) return std::unexpected(failure(kInvalidCriteria));
    const auto state = update_agent_state(root_);
    // With two updates not installed and one installed, "IsInstalled=0 and IsHidden=0" gives a
    // count of 2. Updates changed in the file after this point do not alter the running search.
    UpdateSearchOutcome outcome{state.search_result_code, 0};
    for (const auto& u : state.updates)
      if (u.installed == *installed) ++outcome.update_count;
    return std::unique_ptr<UpdateSearchJob>(
        std::make_unique<HostSearchJob>(root_, outcome, state.search_mode, std::move(on_completed)));
  }

  UpdateAgentResult<UpdateSearchOutcome> end_search(UpdateSearchJob& job) override {
    record(root_, "EndSearch");
    if (auto f = faults_.take(kFacility, "end_search")) return std::unexpected(failure(f->code));
    // A job of another implementation cannot be asked for its outcome and is answered with
    // E_INVALIDARG.
    auto* ours = dynamic_cast<HostSearchJob*>(&job);
    if (ours == nullptr) return std::unexpected(failure(kEInvalidArg));
    // EndSearch of a running search waits for it on Windows; here it is refused, as nothing
    // the callers do needs that wait.
    auto done = ours->completed();
    if (!done) return std::unexpected(failure(kOperationInProgress));
    return *done;
  }

  // Stricter than begin_search: only the two bare texts are accepted, so "IsInstalled=0 and
  // IsHidden=0" is refused here. A posed search fault wins over a bad criteria text.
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

  // The given updates are not looked at and the state is not written; the answer is the stored
  // result alone.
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
    // Any other result leaves the file as it was, so a later search still finds the updates not
    // installed. Ids the state does not know are passed over.
    if (state.install_result == update_result::kSucceeded ||
        state.install_result == update_result::kSucceededWithErrors) {
      for (auto& stored : state.updates)
        for (const auto& u : updates)
          if (stored.id == u.update_id) stored.installed = true;
      // The marks have to reach the file, as the next search reads it afresh; if they cannot be
      // written the installation is reported as failed.
      if (!set_update_agent_state(root_, state)) return std::unexpected(failure(win::kEFail));
    }
    return UpdateOperationResult{state.install_result, 0, false};
  }

 private:
  fs::path root_;
  FaultTable faults_;
};

class HostUpdateAgent final : public UpdateAgent {
 public:
  explicit HostUpdateAgent(fs::path root) : root_(std::move(root)) {}
  UpdateAgentResult<std::unique_ptr<UpdateSession>> create_session() override {
    record(root_, "CreateSession");
    // This fault comes from the state file, unlike that of reboot_required, which is a fault file.
    if (auto f = update_agent_state(root_).create_session_fault) return std::unexpected(failure(*f));
    return std::unique_ptr<UpdateSession>(std::make_unique<HostUpdateSession>(root_));
  }
  UpdateAgentResult<bool> reboot_required() override {
    record(root_, "RebootRequired");
    if (auto f = faults_.take(kFacility, "reboot_required")) return std::unexpected(failure(f->code));
    return update_agent_state(root_).reboot_required;
  }

 private:
  fs::path root_;
  // Built from root_, so root_ has to stay declared above it.
  FaultTable faults_{root_};
};

}  // namespace

std::unique_ptr<UpdateAgent> make_update_agent(const fs::path& root) { return std::make_unique<HostUpdateAgent>(root); }

// A missing file gives the defaults of UpdateAgentState. Within a file each missing key takes its
// default too, except an update's "id", without which parsing stops with an exception.
UpdateAgentState update_agent_state(const fs::path& root) {
  UpdateAgentState state;
  std::ifstream in(state_file(root));
  if (!in) return state;
  try {
    std::stringstream text;
    text << in.rdbuf();
    const Json j = Json::parse(text.str());
    for (const auto& u : j.value("updates", Json::array()))
      state.updates.push_back(
          {u.at("id").get<std::string>(), u.value("title", std::string()), u.value("installed", false)});
    state.download_result = j.value("download_result", update_result::kSucceeded);
    state.install_result = j.value("install_result", update_result::kSucceeded);
    state.reboot_required = j.value("reboot_required", false);
    state.search_mode = j.value("search_mode", std::string("completes"));
    state.search_result_code = j.value("search_result_code", update_result::kSucceeded);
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
  for (const auto& u : state.updates)
    j["updates"].push_back(Json{{"id", u.id}, {"title", u.title}, {"installed", u.installed}});
  j["download_result"] = state.download_result;
  j["install_result"] = state.install_result;
  j["reboot_required"] = state.reboot_required;
  j["search_mode"] = state.search_mode;
  j["search_result_code"] = state.search_result_code;
  // Only posed faults get a key, because reading takes an absent key as no fault; a state written
  // here therefore reads back the same.
  Json faults = Json::object();
  if (state.create_session_fault) faults["CreateSession"] = *state.create_session_fault;
  if (state.search_fault) faults["Search"] = *state.search_fault;
  if (state.download_fault) faults["Download"] = *state.download_fault;
  if (state.install_fault) faults["Install"] = *state.install_fault;
  j["faults"] = std::move(faults);
  // The text goes to a file named after the process and is then renamed over the state file, so a
  // reader finds either the old state or the new one. The inner block closes the stream, and so
  // flushes it, before the rename.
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

// Returns the names alone, without the values. A line that does not parse or has no "call" is
// skipped, and a missing log gives an empty list.
std::vector<std::string> update_agent_calls(const fs::path& root) {
  std::vector<std::string> out;
  std::ifstream in(calls_file(root));
  std::string line;
  while (std::getline(in, line)) {
    try {
      out.push_back(Json::parse(line).at("call").get<std::string>());
    } catch (const std::exception&) {}
  }
  return out;
}

}  // namespace vexa::platform::host
