#include "common/optimizer/network.h"

#include <utility>

#include <fmt/core.h>

#include "libs/platform/child_output.h"
#include "libs/runtime/log.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::optimizer {
namespace {

constexpr std::size_t kSummaryLimitBytes = 200;

OptimizerRunError network_failed(std::string text) {
  return OptimizerRunError::with_text(OptimizerRunError::Kind::NetworkAdminRequestFailed, std::move(text));
}

OptimizerRunError network_failed(platform::HResult hr) { return network_failed(wmi_error(hr).text()); }

// The text of a property, or the failure of reading it (a missing or non-text property included).
std::expected<std::string, platform::HResult> text_property(const platform::WmiObject& object, std::string_view name) {
  auto got = object.get(name);
  if (!got) return std::unexpected(got.error());
  const auto* text = std::get_if<std::string>(&got->first.data);
  if (got->first.type != platform::vt::kBstr || text == nullptr)
    return std::unexpected(platform::HResult{platform::wbem::kTypeMismatch});
  return *text;
}

// The out-parameter ReturnValue; a method without one counts as 0.
std::expected<std::uint32_t, platform::HResult> call_method(platform::WmiServices& services, std::string_view path,
                                                            std::string_view method) {
  auto out = services.exec_method(path, method, std::nullopt);
  if (!out) return std::unexpected(out.error());
  if (!*out) return 0u;
  auto value = (*out)->get("ReturnValue");
  if (!value) return std::unexpected(value.error());
  if (const auto* s = std::get_if<std::int64_t>(&value->first.data)) return static_cast<std::uint32_t>(*s);
  if (const auto* u = std::get_if<std::uint64_t>(&value->first.data)) return static_cast<std::uint32_t>(*u);
  return std::unexpected(platform::HResult{platform::wbem::kTypeMismatch});
}

std::string_view bytes_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads both output pipes to their ends (the child shared with the caller, which may return first).
asio::awaitable<platform::ChildOutput> read_outputs(std::shared_ptr<platform::ChildProcess> child) {
  auto reading = platform::collect_child_streams(*child, SIZE_MAX);
  auto streams = co_await std::move(reading);
  co_return platform::ChildOutput{std::move(streams.first), std::move(streams.second), 0};
}

struct Started {
  std::shared_ptr<platform::ChildProcess> child;
  runtime::TaskHandle<platform::ChildOutput> reader;
};

std::expected<Started, OptimizerRunError> start_tool(const NetworkTools& tools, const asio::any_io_executor& executor,
                                                     std::string_view program, std::span<const std::string> args) {
  platform::SpawnOptions options;
  options.image = tools.system_folder.join(std::string(program) + ".exe");
  options.arguments.assign(args.begin(), args.end());
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto spawned = tools.processes->spawn(executor, options);
  if (!spawned) return std::unexpected(network_failed(platform::os_error_text(spawned.error())));
  std::shared_ptr<platform::ChildProcess> child = std::move(*spawned);
  auto reader = runtime::spawn(executor, read_outputs(child));
  return Started{std::move(child), std::move(reader)};
}

// Waits for the exit within the limit; on time-out the child is terminated and, when that
// worked, awaited without limit. nullopt: timed out.
asio::awaitable<std::expected<std::optional<std::uint32_t>, OptimizerRunError>> wait_within_limit(
    const NetworkTools& tools, platform::ChildProcess& child) {
  auto waiting = platform::wait_for_exit(child, tools.exit_poll_interval);
  auto exited = co_await runtime::with_timeout(
      std::chrono::duration_cast<runtime::Clock::duration>(tools.command_limit), std::move(waiting));
  if (!exited) {
    if (child.terminate(1)) {
      auto reaping = platform::wait_for_exit(child, tools.exit_poll_interval);
      (void)co_await std::move(reaping);
    }
    co_return std::optional<std::uint32_t>{};
  }
  if (!*exited) co_return std::unexpected(network_failed(platform::os_error_text(exited->error())));
  auto code = child.exit_code();
  if (!code) co_return std::unexpected(network_failed(platform::os_error_text(code.error())));
  co_return std::optional<std::uint32_t>(*code);
}

asio::awaitable<std::expected<void, OptimizerRunError>> run_ipconfig(const NetworkTools& tools, std::string argument) {
  const auto executor = co_await asio::this_coro::executor;
  const std::vector<std::string> args{argument};
  // The output is not used; it is drained so that a talkative run never blocks on its pipe.
  auto started = start_tool(tools, executor, "ipconfig", args);
  if (!started) co_return std::unexpected(started.error());
  auto waiting = wait_within_limit(tools, *started->child);
  auto code = co_await std::move(waiting);
  if (!code) co_return std::unexpected(code.error());
  if (!*code) co_return std::unexpected(network_failed(fmt::format("ipconfig {} timed out", argument)));
  if (**code != 0)
    co_return std::unexpected(network_failed(
        fmt::format("ipconfig {} failed with exit code Some({})", argument, static_cast<std::int32_t>(**code))));
  co_return std::expected<void, OptimizerRunError>{};
}

// g++ 12 destroys some temporaries of a co_await's full expression twice: the awaited work is
// always a named local here, and nothing but plain values is made inside the expression.
asio::awaitable<std::expected<void, OptimizerRunError>> join_blocking(
    runtime::TaskHandle<std::expected<void, OptimizerRunError>> task) {
  auto joined = co_await task.join();
  if (!joined) co_return std::unexpected(network_failed(joined.error().text));
  co_return std::move(*joined);
}

asio::awaitable<std::expected<void, OptimizerRunError>> flush_dns(const NetworkTools& tools) {
  std::shared_ptr<platform::WmiLocator> wmi = tools.wmi;
  auto task = runtime::spawn_blocking(*tools.pool, [wmi]() -> std::expected<void, OptimizerRunError> {
    auto cleared = clear_dns_client_cache(*wmi);
    if (!cleared) return std::unexpected(network_failed(cleared.error().text()));
    return {};
  });
  auto joining = join_blocking(std::move(task));
  co_return co_await std::move(joining);
}

asio::awaitable<std::expected<void, OptimizerRunError>> restart_adapters_on_pool(const NetworkTools& tools) {
  std::shared_ptr<platform::WmiLocator> wmi = tools.wmi;
  auto task = runtime::spawn_blocking(*tools.pool, [wmi] { return restart_network_adapters(*wmi); });
  auto joining = join_blocking(std::move(task));
  co_return co_await std::move(joining);
}

}  // namespace

diagnostics::WindowsError wmi_error(platform::HResult hr) { return diagnostics::WindowsError::from({hr.code}); }

std::expected<void, diagnostics::WindowsError> clear_dns_client_cache(platform::WmiLocator& wmi) {
  auto services = wmi.connect_server(kStandardCimv2);
  if (!services) return std::unexpected(wmi_error(services.error()));
  // The out-parameters are dropped unread: a cache that reports a problem still counts as cleared.
  auto cleared = (*services)->exec_method("MSFT_DNSClientCache", "Clear", std::nullopt);
  if (!cleared) return std::unexpected(wmi_error(cleared.error()));
  return {};
}

std::expected<void, OptimizerRunError> restart_adapter(platform::WmiServices& services, std::string_view adapter_path) {
  auto value = call_method(services, adapter_path, "Restart");
  if (!value) return std::unexpected(network_failed(value.error()));
  if (*value != 0) return std::unexpected(network_failed(fmt::format("Restart returned {}", *value)));
  return {};
}

std::expected<void, OptimizerRunError> disable_enable_adapter(platform::WmiServices& services,
                                                              std::string_view adapter_path) {
  auto disabled = call_method(services, adapter_path, "Disable");
  if (!disabled) return std::unexpected(network_failed(disabled.error()));
  if (*disabled != 0)
    return std::unexpected(network_failed(fmt::format("Disable failed for {}: {}", adapter_path, *disabled)));
  auto enabled = call_method(services, adapter_path, "Enable");
  if (!enabled) return std::unexpected(network_failed(enabled.error()));
  if (*enabled != 0)
    return std::unexpected(network_failed(fmt::format("Enable failed for {}: {}", adapter_path, *enabled)));
  return {};
}

std::expected<void, OptimizerRunError> restart_network_adapters(platform::WmiLocator& wmi) {
  auto services = wmi.connect_server(kStandardCimv2);
  if (!services) return std::unexpected(network_failed(services.error()));
  auto rows = (*services)->exec_query("WQL", kAdapterQuery,
                                      platform::wbem::kFlagForwardOnly | platform::wbem::kFlagReturnImmediately);
  if (!rows) return std::unexpected(network_failed(rows.error()));
  std::vector<Win32Adapter> adapters;
  for (;;) {
    auto row = (*rows)->next();
    if (!row) return std::unexpected(network_failed(row.error()));
    if (!*row) break;
    auto path = text_property(**row, "__Path");
    if (!path) return std::unexpected(network_failed(path.error()));
    auto name = text_property(**row, "Name");
    if (!name) return std::unexpected(network_failed(name.error()));
    adapters.push_back({std::move(*path), std::move(*name)});
  }
  log::info(kNetworkLogTarget, "Found {} adapters to restart: {}", adapters.size(), debug::dbg(adapters));
  for (const auto& adapter : adapters) {
    log::info(kNetworkLogTarget, "Restarting adapter: {} ({})", adapter.name, adapter.path);
    auto restarted = restart_adapter(**services, adapter.path);
    if (restarted) continue;
    log::warn(kNetworkLogTarget, "Restart method failed for {} ({}), falling back to Disable+Enable: {}", adapter.name,
              adapter.path, restarted.error().message());
    auto cycled = disable_enable_adapter(**services, adapter.path);
    if (!cycled)
      log::warn(kNetworkLogTarget, "Disable+Enable also failed for {} ({}), skipping: {}", adapter.name, adapter.path,
                cycled.error().message());
  }
  return {};
}

std::string command_display_text(std::string_view program, std::span<const std::string> args) {
  std::string out(program);
  for (const auto& a : args) {
    out.push_back(' ');
    out += a;
  }
  return out;
}

std::string output_failure_summary(std::span<const std::uint8_t> out, std::span<const std::uint8_t> err) {
  const std::string joined = utf8_lossy(bytes_text(out)) + "\n" + utf8_lossy(bytes_text(err));
  std::string_view rest = text::trim_white_space(joined);
  std::string summary;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_white_space(line);
    if (line.empty()) continue;
    if (!summary.empty()) summary += " | ";
    summary += line;
  }
  if (summary.size() <= kSummaryLimitBytes) return summary;
  std::size_t cut = kSummaryLimitBytes;
  // Back to the start of the character the limit falls in.
  while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80) --cut;
  return summary.substr(0, cut) + "...";
}

asio::awaitable<std::expected<void, OptimizerRunError>> run_network_admin_command(const NetworkTools& tools,
                                                                                  std::string program,
                                                                                  std::vector<std::string> args) {
  const auto executor = co_await asio::this_coro::executor;
  auto started = start_tool(tools, executor, program, args);
  if (!started) co_return std::unexpected(started.error());
  auto waiting = wait_within_limit(tools, *started->child);
  auto code = co_await std::move(waiting);
  if (!code) co_return std::unexpected(code.error());
  const std::string display = command_display_text(program, args);
  if (!*code) co_return std::unexpected(network_failed(fmt::format("Command `{}` timed out", display)));
  if (network_admin_command_succeeded(program, args, **code)) co_return std::expected<void, OptimizerRunError>{};

  auto joining = started->reader.join();
  auto output = co_await std::move(joining);
  if (!output) co_return std::unexpected(network_failed(output.error().text));
  const std::string head = fmt::format("Command `{}` exited with code {}", display, static_cast<std::int32_t>(**code));
  const std::string summary = output_failure_summary(output->out.bytes, output->err.bytes);
  co_return std::unexpected(network_failed(fmt::format("{} failed{}", head, summary.empty() ? "" : ": " + summary)));
}

asio::awaitable<std::expected<void, OptimizerRunError>> run_network_admin_request(const NetworkTools& tools,
                                                                                  ipc::NetworkAdminRequest request) {
  switch (request) {
    case ipc::NetworkAdminRequest::FlushDns: {
      auto flushing = flush_dns(tools);
      co_return co_await std::move(flushing);
    }
    case ipc::NetworkAdminRequest::RestartAdapter: {
      auto restarting = restart_adapters_on_pool(tools);
      co_return co_await std::move(restarting);
    }
    case ipc::NetworkAdminRequest::NetworkReset: break;
  }
  auto winsock_reset = run_network_admin_command(tools, "netsh", {"winsock", "reset"});
  if (auto r = co_await std::move(winsock_reset); !r) co_return r;
  auto int_ip_reset = run_network_admin_command(tools, "netsh", {"int", "ip", "reset"});
  if (auto r = co_await std::move(int_ip_reset); !r) co_return r;
  auto flushing = flush_dns(tools);
  if (auto r = co_await std::move(flushing); !r) co_return r;
  log::info(kNetworkLogTarget, "releasing IPv4 configuration");
  auto release = run_ipconfig(tools, "/release");
  if (auto r = co_await std::move(release); !r) co_return r;
  log::info(kNetworkLogTarget, "renewing IPv4 configuration");
  auto renew = run_ipconfig(tools, "/renew");
  if (auto r = co_await std::move(renew); !r) co_return r;
  co_return std::expected<void, OptimizerRunError>{};
}

}  // namespace vexa::optimizer
