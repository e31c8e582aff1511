#pragma once
// On/off settings of the catalogue, with the ten machine-wide and policy ones that the service
// (running as LocalSystem) writes for the desktop, which runs without elevation. For those ten the
// desktop sends `WindowsCustomizeAdmin` with the requested boolean and waits for the answer; some
// write a part into the user's hive themselves, and most read the policy back to tell whether a
// policy still overrides the change. Every other key goes to the per-user writer.
// Asynchronous (it waits only for the service); the setting-change notification is the caller's.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/ipc/client_message.h"
#include "libs/platform/platform.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "src/personalize/bool_settings.h"
#include "src/state/service_requests.h"

namespace vexa::app::personalize {

// How a request reaches the service: whether a session is up, the outgoing queue, the program's
// waiting requests (where the answer comes back), the deadline.
struct ServiceLink {
  std::function<bool()> connected;
  runtime::Sender<ipc::ClientMessage> sender;
  std::shared_ptr<pipe_handler::ServiceRequests> requests;
  runtime::TimeSource* clock = nullptr;  // null: the steady clock
  runtime::Clock::duration wait = std::chrono::seconds(10);
};

// The request for one of the ten keys; false for any other.
[[nodiscard]] bool is_admin_setting(std::string_view key);

// "service_unavailable" without sending when the service is not connected.
[[nodiscard]] asio::awaitable<CustomizeResult> request_admin_op(ipc::WindowsCustomizeAdminOp op,
                                                                const ServiceLink& link);
[[nodiscard]] asio::awaitable<CustomizeResult> set_customize_bool(const platform::Platform& p, std::string key,
                                                                  bool enabled, ServiceLink link);

// The check of the user's Settings page visibility text before Home is shown or hidden: "failed"
// for a text the policy does not recognise, "settings_home_only_page" when Home is the only page a
// show-only policy leaves.
[[nodiscard]] CustomizeResult check_settings_home_policy(platform::Registry& registry, bool shown);

}  // namespace vexa::app::personalize
