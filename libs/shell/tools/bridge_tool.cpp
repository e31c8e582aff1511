// bridge_tool.exe: speaks the desktop shell's bridge protocol as a page of one window, against
// the loopback host of a headless shell started with VEXA_TEST_BRIDGE=1 in the same host root.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/platform/host/host_root.h"
#include "libs/shell/client/bridge_client.h"

namespace {

// Turns one command line into one exchange over the shell's bridge: results go to standard output
// as JSON lines, error text goes to standard error, and the outcome is the exit code. The
// arguments are first sorted into options and positional words, then the endpoint is read from the
// root and the connection is made. Only after that is the command word looked at, so a misspelt
// command is reported as such only when a shell could be reached.
constexpr const char* kUsage = R"(usage: bridge_tool.exe [options] COMMAND ...

Speaks the desktop shell's bridge protocol as a page of one window. The shell must run the
headless back-end with VEXA_TEST_BRIDGE=1; its address and token are read from
<root>/desktop/bridge.json (root: --root, else VEXA_HOST_ROOT).

commands:
  invoke CMD [ARGS]          invoke command CMD with the JSON object ARGS (default {});
                             prints {"ok":true|false,"value":...}; exit 0 when resolved, 1 when
                             rejected
  listen EVENT [--count N]   subscribe to EVENT and print each event as
                             {"event":...,"payload":...}, one line each, until N arrived
                             (default 1) or the time-out passed (exit 1)
  emit EVENT [PAYLOAD]       emit EVENT with the JSON PAYLOAD (default null) to every window,
                             or with --target LABEL to one

options:
  --root DIR          host root holding desktop/bridge.json
  --label LABEL       the window this tool acts as (default main)
  --target LABEL      emit: the one window to send to
  --timeout-ms N      how long invoke and listen wait (default 30000)
  --help              this text

exit codes: 0 success, 1 rejected or timed out, 2 usage or connection error
)";

// Hands back the exit code so that a caller can write `return fail_usage(...)`. It also serves
// failures that are not bad arguments, such as an unreadable endpoint or a refused listen or emit,
// so those end with 2 as well.
int fail_usage(const std::string& text) {
  std::cerr << "bridge_tool: " << text << "\n"
            << "try --help\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  std::string label = "main";
  std::optional<std::string> target;
  long timeout_ms = 30000;
  long count = 1;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures `i` by reference: taking a value also moves the argument loop past it. It is empty
    // only when the option is the last word. The next word is taken as it stands, so `--label
    // --root` makes the label "--root".
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)name;
      return std::string(argv[++i]);
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--root") {
      auto v = value("--root");
      if (!v) return fail_usage("--root needs a folder");
      root = *v;
    } else if (a == "--label") {
      auto v = value("--label");
      if (!v) return fail_usage("--label needs a label");
      label = *v;
    } else if (a == "--target") {
      auto v = value("--target");
      if (!v) return fail_usage("--target needs a label");
      target = *v;
    } else if (a == "--timeout-ms") {
      auto v = value("--timeout-ms");
      if (!v) return fail_usage("--timeout-ms needs a number");
      timeout_ms = std::strtol(v->c_str(), nullptr, 10);
    } else if (a == "--count") {
      auto v = value("--count");
      if (!v) return fail_usage("--count needs a number");
      count = std::strtol(v->c_str(), nullptr, 10);
    } else {
      // Whatever matched no option lands here, dashed words included, so options may stand before,
      // between or after the command's own words.
      positional.push_back(a);
    }
  }
  if (positional.empty()) return fail_usage("no command");
  // Filled in only after the loop, so --root wins wherever it stands on the command line.
  if (root.empty()) root = vexa::platform::host::host_root();
  auto endpoint = vexa::shell::read_bridge_endpoint(root);
  if (!endpoint) return fail_usage(endpoint.error());
  vexa::shell::BridgeClient::Options options;
  options.label = label;
  auto client = vexa::shell::BridgeClient::connect(*endpoint, options);
  if (!client) {
    std::cerr << "bridge_tool: cannot connect: " << client.error() << "\n";
    return 2;
  }
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  const std::string& command = positional[0];
  if (command == "invoke") {
    if (positional.size() < 2) return fail_usage("invoke needs a command name");
    // Without ARGS the command gets an empty object. Text that does not parse ends the tool with 2
    // before anything is sent.
    vexa::json::Value args = vexa::json::Value::object();
    if (positional.size() > 2) {
      auto parsed = vexa::json::parse(positional[2]);
      if (!parsed) return fail_usage("ARGS: " + parsed.error().text);
      args = *parsed;
    }
    auto answer = (*client)->invoke(positional[1], args, timeout);
    vexa::json::Writer w;
    // Resolved value and rejection share the key "value"; a reader has to look at "ok", or at the
    // exit code, to tell them apart.
    w.begin_object()
        .key("ok")
        .boolean(answer.has_value())
        .key("value")
        .value(answer ? *answer : answer.error())
        .end_object();
    std::cout << w.text() << "\n";
    return answer ? 0 : 1;
  }
  if (command == "listen") {
    if (positional.size() < 2) return fail_usage("listen needs an event name");
    if (auto ok = (*client)->listen(positional[1]); !ok) return fail_usage(ok.error());
    // The full time-out is passed anew for each event, so it bounds the gap between events and not
    // the whole run: --count 3 with 30000 may take about 90 seconds. A count of 0 or less ends at
    // once with 0. Events printed before a time-out stay printed, although the exit code is then
    // 1.
    for (long seen = 0; seen < count; ++seen) {
      auto event = (*client)->next_event(timeout);
      if (!event) return 1;
      vexa::json::Writer w;
      w.begin_object().key("event").string(event->event).key("payload").value(event->payload).end_object();
      // std::endl flushes each line, so a program reading through a pipe sees an event when it
      // arrives and not when the tool ends.
      std::cout << w.text() << std::endl;
    }
    return 0;
  }
  if (command == "emit") {
    if (positional.size() < 2) return fail_usage("emit needs an event name");
    vexa::json::Value payload(nullptr);
    if (positional.size() > 2) {
      auto parsed = vexa::json::parse(positional[2]);
      if (!parsed) return fail_usage("PAYLOAD: " + parsed.error().text);
      payload = *parsed;
    }
    // An empty optional stands for every window. The view points into `target`, which lives until
    // main returns.
    if (auto ok =
            (*client)->emit(positional[1], payload, target ? std::optional<std::string_view>(*target) : std::nullopt);
        !ok)
      return fail_usage(ok.error());
    // An empty invoke round trip makes sure the emit left before the socket closes.
    (void)(*client)->invoke("__flush__", vexa::json::Value::object(), timeout);
    // The result of the round trip above is dropped on purpose: it matters only that an answer
    // came back or the time-out passed, so a rejection of "__flush__" does not change the exit
    // code.
    return 0;
  }
  return fail_usage("unknown command " + command);
}
