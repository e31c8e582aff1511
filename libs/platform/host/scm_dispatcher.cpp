#include "libs/platform/host/scm_dispatcher.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <thread>

#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa_platform::host::scm";

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

}  // namespace

std::optional<ServiceLaunchMarker> launch_marker_from_environment() {
  const char* name = std::getenv(kScmServiceEnv);
  const char* instance = std::getenv(kScmInstanceEnv);
  if (name == nullptr || instance == nullptr || *name == '\0') return std::nullopt;
  ServiceLaunchMarker marker{name, 0};
  const std::string_view text(instance);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), marker.instance);
  if (ec != std::errc() || end != text.data() + text.size() || marker.instance <= 0) return std::nullopt;
  return marker;
}

// Ends this start attempt at the manager, so that its StartService returns the error at once.
WinResult<void> HostServiceDispatcher::fail_start(ScmStore& store, std::uint32_t code) {
  auto tx = sqlite::Transaction::begin(store.db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto row = store.find(marker_->service_name);
  if (!row) return std::unexpected(row.error());
  if (*row && (*row)->instance == marker_->instance && (*row)->dispatcher_pid == 0 &&
      (*row)->status.current_state == svc::kStartPending) {
    ServiceRecord& r = **row;
    r.status = ServiceStatus{r.status.service_type, svc::kStopped, 0, code, 0, 0, 0};
    r.process_id = 0;
    if (auto u = store.update(r); !u) return u;
    if (auto h = store.append_history(r, "service"); !h) return h;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  return {};
}

WinResult<void> HostServiceDispatcher::run_service_dispatcher(std::string_view name, ServiceMain service_main) {
  // Started from a shell, not by the manager: Windows answers 1063 here.
  if (!marker_) return fail(win::kFailedServiceControllerConnect);
  {
    std::lock_guard lock(mutex_);
    if (used_) return fail(win::kServiceAlreadyRunning);
    used_ = true;
  }
  auto store = ScmStore::open(root_);
  if (!store) return std::unexpected(store.error());
  if (auto f = store->check_fault("StartServiceCtrlDispatcher", name); !f) {
    (void)fail_start(*store, f.error().code);
    return f;
  }
  if (!same_service_name(marker_->service_name, name)) {
    log::error(kLogTarget, "started for service {} but dispatches {}", marker_->service_name, name);
    (void)fail_start(*store, win::kServiceNotInExe);
    return fail(win::kServiceNotInExe);
  }
  const auto endpoint =
      root_ / "scm" / ("ctl-" + std::to_string(::getpid()) + "-" + std::to_string(marker_->instance) + ".sock");
  auto listener = ControlListener::listen(endpoint);
  if (!listener) {
    (void)fail_start(*store, listener.error().code);
    return std::unexpected(listener.error());
  }

  std::vector<std::string> args;
  {
    auto tx = sqlite::Transaction::begin(store->db());
    if (!tx) return std::unexpected(scm_db_error(tx.error()));
    auto row = store->find(marker_->service_name);
    if (!row) return std::unexpected(row.error());
    // A marker inherited from the service by a child, or from an abandoned start, is stale.
    if (!*row || (*row)->instance != marker_->instance || (*row)->dispatcher_pid != 0 ||
        (*row)->status.current_state != svc::kStartPending)
      return fail(win::kFailedServiceControllerConnect);
    ServiceRecord& r = **row;
    r.dispatcher_pid = ::getpid();
    r.control_endpoint = endpoint.string();
    if (auto u = store->update(r); !u) return u;
    if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
    args.push_back(r.name);
    args.insert(args.end(), r.start_args.begin(), r.start_args.end());
  }
  {
    std::lock_guard lock(mutex_);
    store_.emplace(std::move(*store));
    service_name_ = args.front();
    dispatching_ = true;
    stopped_ = false;
    listener_ = &*listener;
  }
  log::info(kLogTarget, "service {} connected to the service control manager", args.front());

  std::thread main_thread([&] {
    runtime::set_current_thread_name("service-main");
    service_main(args);
    // A main that returns ends the dispatch even when it never reported SERVICE_STOPPED.
    listener->stop();
  });
  listener->serve([this](const ControlRequest& request) -> std::uint32_t {
    ServiceControlHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    // Before the handler is registered the service can accept no control.
    if (!handler) return win::kServiceCannotAcceptCtrl;
    return handler(request.control, request.event_type, request.event_data);
  });
  main_thread.join();

  std::lock_guard lock(mutex_);
  if (!stopped_) {
    log::error(kLogTarget, "service {} returned from its main without reporting SERVICE_STOPPED", service_name_);
    (void)report(ServiceStatus{svc::kWin32OwnProcess, svc::kStopped, 0, win::kProcessAborted, 0, 0, 0});
  }
  dispatching_ = false;
  listener_ = nullptr;
  handler_ = nullptr;
  store_.reset();
  return {};
}

WinResult<ServiceStatusHandle> HostServiceDispatcher::register_control_handler(std::string_view name,
                                                                               ServiceControlHandler handler) {
  std::lock_guard lock(mutex_);
  if (!dispatching_ || !same_service_name(name, service_name_)) return fail(win::kServiceDoesNotExist);
  if (auto f = store_->check_fault("RegisterServiceCtrlHandler", name); !f) return std::unexpected(f.error());
  handler_ = std::move(handler);
  return ServiceStatusHandle{service_name_, true};
}

WinResult<void> HostServiceDispatcher::set_service_status(const ServiceStatusHandle& handle,
                                                          const ServiceStatus& status) {
  if (!handle.valid) return fail(win::kInvalidHandle);
  if (status.current_state < svc::kStopped || status.current_state > svc::kPaused) return fail(win::kInvalidData);
  std::lock_guard lock(mutex_);
  if (!dispatching_ || !same_service_name(handle.name, service_name_)) return fail(win::kInvalidHandle);
  if (auto f = store_->check_fault("SetServiceStatus", service_name_); !f) return f;
  if (auto r = report(status); !r) return r;
  if (status.current_state == svc::kStopped) {
    stopped_ = true;
    listener_->stop();
  }
  return {};
}

WinResult<void> HostServiceDispatcher::report(const ServiceStatus& status) {
  auto tx = sqlite::Transaction::begin(store_->db());
  if (!tx) return std::unexpected(scm_db_error(tx.error()));
  auto row = store_->find(service_name_);
  if (!row) return std::unexpected(row.error());
  // Only the dispatcher the row names may report: once the manager has ended this start (its
  // starter died before the service connected), a late report would bring back a service that
  // was already declared stopped.
  if (!*row || (*row)->instance != marker_->instance || (*row)->dispatcher_pid != ::getpid())
    return fail(win::kInvalidHandle);
  ServiceRecord& r = **row;
  r.status = status;
  if (r.status.service_type == 0) r.status.service_type = svc::kWin32OwnProcess;
  if (r.process_id == 0 && status.current_state != svc::kStopped) r.process_id = static_cast<std::uint32_t>(::getpid());
  if (status.current_state == svc::kStopped) {
    r.process_id = 0;
    r.dispatcher_pid = 0;
    r.control_endpoint.clear();
  }
  if (auto h = store_->append_history(r, "service"); !h) return h;
  if (status.current_state == svc::kStopped && r.marked_for_delete) {
    if (auto d = store_->remove(r.id); !d) return d;
  } else if (auto u = store_->update(r); !u) {
    return u;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(scm_db_error(c.error()));
  return {};
}

}  // namespace vexa::platform::host
