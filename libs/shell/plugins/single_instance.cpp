#include "libs/shell/plugins/single_instance.h"

#include <cstdlib>
#include <thread>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"

namespace vexa::shell {
namespace {

constexpr std::string_view kTarget = "VEXA::shell::single_instance";

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(std::shared_ptr<platform::SingleInstance> facility, SingleInstanceOptions options)
      : facility_(std::move(facility)), options_(std::move(options)) {
    if (!options_.exit_process)
      options_.exit_process = [](int code) {
        log::flush_sync();
        std::_Exit(code);
      };
  }

  std::string_view name() const override { return "single-instance"; }
  bool has_command(std::string_view) const override { return false; }
  void invoke(std::string_view, Invocation inv) override { inv.reject("plugin single-instance has no commands"); }

  void attach(Shell& shell) override {
    const std::string identity = options_.identity.empty() ? shell.context().identifier : options_.identity;
    auto on_message = [&shell, callback = options_.on_second_start](std::string message) {
      auto hand_over = parse_hand_over(message);
      if (!hand_over) {
        log::warn(kTarget, "unreadable single-instance message ignored");
        return;
      }
      if (!callback) return;
      // A second start can come while this program is still starting: it is handled once it runs.
      auto posted = shell.post_once_running([&shell, callback, h = std::move(*hand_over)]() mutable {
        callback(shell, std::move(h.arguments), std::move(h.working_folder));
      });
      if (!posted) log::warn(kTarget, "second start's arguments dropped: {}", posted.error().text);
    };
    auto claimed = facility_->claim(identity, on_message);
    if (claimed) {
      take_claim(std::move(*claimed));
      return;
    }
    if (claimed.error().code != platform::win::kAlreadyExists) {
      // Nothing to hand over to and no way to be sure: run as the only instance.
      log::warn(kTarget, "single-instance claim failed: {}", platform::windows_error_text(claimed.error()));
      return;
    }
    const std::string message = render_hand_over(options_.arguments, options_.working_folder);
    for (int attempt = 0; attempt < options_.tries; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(options_.interval);
      if (facility_->deliver(identity, message)) {
        log::info(kTarget, "handed the arguments to the running instance");
        options_.exit_process(0);
        return;
      }
      // The holder may have ended meanwhile (a start that only handed a request over holds the
      // identity for a moment): then this start takes its place.
      if (auto again = facility_->claim(identity, on_message)) {
        take_claim(std::move(*again));
        return;
      }
    }
    log::info(kTarget, "another instance holds the program but did not answer; exiting");
    options_.exit_process(0);
  }

  void detach(Shell&) override { claim_.reset(); }

 private:
  // This start holds the program's identity: it is the instance, unless it only carries a request
  // for a running instance, which then does not exist.
  void take_claim(std::unique_ptr<platform::InstanceClaim> claim) {
    if (options_.hand_over_only) {
      claim.reset();
      log::info(kTarget, "no running instance to hand the arguments to; exiting");
      options_.exit_process(0);
      return;
    }
    claim_ = std::move(claim);
  }

  std::shared_ptr<platform::SingleInstance> facility_;
  SingleInstanceOptions options_;
  std::unique_ptr<platform::InstanceClaim> claim_;
};

}  // namespace

std::string render_hand_over(const std::vector<std::string>& arguments, const std::string& working_folder) {
  json::Writer w;
  w.begin_object().key("args").begin_array();
  for (const auto& a : arguments) w.string(a);
  w.end_array().key("cwd").string(working_folder).end_object();
  return w.text();
}

std::optional<HandOver> parse_hand_over(std::string_view message) {
  auto v = json::parse(message);
  if (!v || !v->is_object()) return std::nullopt;
  auto args = v->find("args");
  auto cwd = v->find("cwd");
  if (args == v->end() || !args->is_array() || cwd == v->end() || !cwd->is_string()) return std::nullopt;
  HandOver out;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    out.arguments.push_back(a.get<std::string>());
  }
  out.working_folder = cwd->get<std::string>();
  return out;
}

std::unique_ptr<Plugin> make_single_instance_plugin(std::shared_ptr<platform::SingleInstance> facility,
                                                    SingleInstanceOptions options) {
  return std::make_unique<SingleInstancePlugin>(std::move(facility), std::move(options));
}

}  // namespace vexa::shell
