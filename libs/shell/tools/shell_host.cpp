// shell_host.exe: a small desktop program on the shell, for end-to-end tests and for looking at
// the shell by hand: the placeholder front-end, the plug-ins, and window `main` shown.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "libs/json/writer.h"
#include "libs/platform/file_system.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/processes.h"
#include "libs/runtime/log.h"
#include "libs/shell/gtk/gtk_backend.h"
#include "libs/shell/plugins/deep_link.h"
#include "libs/shell/plugins/opener.h"
#include "libs/shell/plugins/process.h"
#include "libs/shell/plugins/single_instance.h"
#include "libs/shell/plugins/store_sync.h"
#include "libs/shell/shell.h"

namespace {

// Builds a shell from a context filled in by hand, adds plug-ins and commands, opens main and
// stays in the shell's run loop until an exit is asked for. From there the page sets the pace:
// placeholder_shown starts the probes, each probe_result sends the next one, and the end of the
// list leads to the snapshot or the exit. The command handlers share the probe position and the
// snapshot thread through their captures. Files in the root's desktop folder let an outside
// process follow along.
constexpr const char* kUsage = R"(usage: shell_host.exe [options] [ARGS...]

A desktop program on the shell with the placeholder front-end: it registers the deep-link scheme
"vexa" for the user, adds the deep-link, opener, process and store-sync plug-ins (pages of the
four program windows may call plugin:process|exit and |restart), creates window "main" and shows
it. The back-end follows VEXA_SHELL (headless|gtk; default: gtk when a display exists); the
headless back-end starts its loopback host with VEXA_TEST_BRIDGE=1. The host root is
VEXA_HOST_ROOT. Once running it writes <root>/desktop/host_ready.

Commands the page may call: placeholder_ping {text} (answers {pong, window} and emits
placeholder_event {seen:1}), placeholder_shown, quit {code}.

options:
  --single-instance     one instance per user: a second start hands its arguments and working
                        folder to the first (which writes them to <root>/desktop/second_start.json)
                        and exits 0
  --tray                a tray icon "main_tray_app" (menu: Open, Quit; Quit ends the program with 0)
  --prevent-exits N     prevent the first N exit requests (run events)
  --probe SIZE,...      once the page has shown its answer, have it send a string of each SIZE
                        characters through the bridge and back (command echo); each outcome is a
                        line of <root>/desktop/probe_results.jsonl ({size, ok, length|error});
                        then exit 0
  --snapshot PNG        GTK only: once the page has shown its answer (and the probes are done),
                        write a snapshot of main to PNG and exit 0
  --log                 log to standard error
  --help                this text

exit code: the code the exit was asked with (2147483647 for a restart); 2 for usage errors, 1 when
the shell cannot start
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa;
  bool single_instance = false;
  bool tray = false;
  int prevent_exits = 0;
  std::optional<std::filesystem::path> snapshot;
  std::vector<std::uint64_t> probes;
  std::vector<std::string> arguments{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--tray") {
      tray = true;
    } else if (a == "--single-instance") {
      single_instance = true;
    } else if (a == "--prevent-exits" && i + 1 < argc) {
      prevent_exits = std::atoi(argv[++i]);
    } else if (a == "--probe" && i + 1 < argc) {
      std::string list = argv[++i];
      // For "10,200" the first round reads 10 and moves `start` to 3; the second finds no comma,
      // reads 200 and stops. The `<=` lets a trailing comma yield one last empty piece, which
      // counts as 0: "5," gives 5 and 0.
      for (std::size_t start = 0; start <= list.size();) {
        const auto comma = list.find(',', start);
        probes.push_back(std::strtoull(list.substr(start, comma - start).c_str(), nullptr, 10));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a == "--snapshot" && i + 1 < argc) {
      snapshot = argv[++i];
    } else if (a == "--log") {
      log::init(log::Config{.mirror_to_stderr = true});
    } else {
      // An option that needs a value but is the last word fails its test above and ends up here as
      // a plain argument.
      arguments.push_back(a);
    }
  }
  const auto root = platform::host::host_root();
  // Has to come before create_directories, which makes missing parent folders too and would create
  // an absent root by itself.
  if (!platform::host::host_root_exists(root)) {
    std::cerr << platform::host::host_root_not_found_text(root) << "\n";
    return 1;
  }
  std::error_code made;
  std::filesystem::create_directories(root / "desktop", made);
  auto platform = platform::host::make_platform(root);
  const platform::WinPath exe =
      platform.processes->current_executable().value_or(platform::WinPath("C:\\VEXA\\VEXA.exe"));

  shell::Context context;
  shell::WindowEntry main_entry;
  main_entry.label = "main";
  main_entry.url = "index.html";
  main_entry.title = "VEXA";
  main_entry.width = 640;
  main_entry.height = 360;
  context.windows.push_back(main_entry);
  // Each key below is granted to the same four labels, though only main has a window entry in this
  // context.
  const std::vector<std::string> windows = {"graph_overlay", "main", "pip_controls", "vpn_tray"};
  for (const char* key : {"plugin:process|exit", "plugin:process|restart", "plugin:opener|open_url",
                          "plugin:store-sync|load", "plugin:store-sync|patch"})
    context.permissions.grant(key, shell::Grant{true, windows});
  context.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  context.deep_link_schemes = {"vexa"};
  context.assets = shell::placeholder_assets();

  // The context is moved away here; later code reads its parts through shell.context() instead.
  auto built = shell::Shell::create(std::move(context), shell::make_backend_from_env(platform.files, nullptr, root));
  if (!built) {
    std::cerr << "shell_host: " << built.error().text << "\n";
    return 1;
  }
  // The object belongs to `built`, and the handlers below hold this reference, so `built` must
  // stay alive until run() has returned and the snapshot thread is joined. The variable does not
  // hide the namespace: a name before `::` is looked up among namespaces and types only.
  auto& shell = **built;
  if (single_instance) {
    shell::SingleInstanceOptions o;
    // Copied, not moved, because the deep-link object below needs the same list.
    o.arguments = arguments;
    std::error_code ec;
    o.working_folder = platform.files ? std::filesystem::current_path(ec).string() : "";
    o.on_second_start = [root](shell::Shell&, std::vector<std::string> args, std::string cwd) {
      json::Writer w;
      w.begin_object().key("args").begin_array();
      for (const auto& a : args) w.string(a);
      w.end_array().key("cwd").string(cwd).end_object();
      // Opened without append, so the file holds the latest second start only.
      std::ofstream(root / "desktop" / "second_start.json") << w.text() << "\n";
    };
    shell.add_plugin(shell::make_single_instance_plugin(platform.single_instance, std::move(o)));
  }
  auto deep_link =
      std::make_shared<shell::DeepLink>(platform.registry, exe, shell.context().deep_link_schemes, arguments);
  // Failing to register the scheme ends the program with 1, before any window exists.
  if (auto r = deep_link->register_scheme("vexa"); !r) {
    std::cerr << "shell_host: " << r.error() << "\n";
    return 1;
  }
  shell.add_plugin(shell::make_deep_link_plugin(deep_link));
  shell.add_plugin(
      shell::make_opener_plugin(std::make_shared<shell::Opener>(platform.url_launcher, shell.context().opener_scope)));
  shell.add_plugin(shell::make_process_plugin());
  shell.add_plugin(shell::make_store_sync_plugin(std::make_shared<shell::StoreSync>(
      shell::StoreSyncOptions{platform.files, platform::WinPath("C:\\Users\\Public\\VEXA\\stores"), {}, {}})));

  shell.add_command("placeholder_ping", [&shell](shell::Invocation inv) {
    json::Value answer = json::Value::object();
    answer["pong"] = inv.args.value("text", "");
    answer["window"] = inv.window_label;
    // The event first: a page that shows the answer has the event already.
    json::Value payload = json::Value::object();
    payload["seen"] = 1;
    (void)shell.emit("placeholder_event", payload);
    inv.resolve(answer);
  });
  // After the page has shown its answer: the probes one after the other, then the snapshot.
  auto next_probe = std::make_shared<std::size_t>(0);
  std::thread snapshot_thread;
  // Decides how the run ends once no probe is left. A snapshot takes precedence and brings its own
  // exit; with probes alone the exit code is 0. With neither option nothing happens and the
  // program keeps running.
  auto finish = [&shell, &snapshot_thread, snapshot, probes] {
    if (snapshot) {
      // Off the UI thread: the snapshot waits for it. Joined before the shell goes.
      if (snapshot_thread.joinable()) return;
      // The page may report itself shown more than once, for instance after a reload. Assigning to
      // a std::thread that is still joinable terminates the process, so the check above lets only
      // the first arrival start one.
      snapshot_thread = std::thread([&shell, png = *snapshot] {
        auto r = shell::snapshot_window(shell, "main", png);
        if (!r) std::cerr << "shell_host: snapshot failed: " << r.error().text << "\n";
        shell.request_exit(r ? 0 : 1);
      });
    } else if (!probes.empty()) {
      shell.request_exit(0);
    }
  };
  // Both commands below hold a copy of this lambda, and the shared pointer makes the copies
  // advance one position. With --probe 10,200, placeholder_shown sends 10, the first probe_result
  // sends 200, and the second finds position 2 of 2 and calls finish.
  auto send_probe = [&shell, probes, next_probe, finish] {
    if (*next_probe >= probes.size()) return finish();
    json::Value payload = json::Value::object();
    payload["size"] = probes[(*next_probe)++];
    (void)shell.emit("placeholder_probe", payload);
  };
  shell.add_command("placeholder_shown", [send_probe](shell::Invocation inv) {
    inv.resolve_null();
    send_probe();
  });
  shell.add_command("echo", [](shell::Invocation inv) { inv.resolve(inv.args); });
  shell.add_command("probe_result", [root, send_probe](shell::Invocation inv) {
    // The temporary stream closes at the end of the statement, so the line is written out before
    // the next probe starts. Append mode keeps the lines of earlier runs.
    std::ofstream(root / "desktop" / "probe_results.jsonl", std::ios::app) << json::render(inv.args) << "\n";
    inv.resolve_null();
    send_probe();
  });
  shell.add_command("quit", [&shell](shell::Invocation inv) {
    auto code = shell::arg<std::int32_t>(inv, "code");
    // A missing or unfit code rejects the call and leaves the program running.
    if (!code) return inv.reject(code.error());
    // Answered before the exit is requested, so that the shutdown does not leave the page's call
    // pending.
    inv.resolve_null();
    shell.request_exit(*code);
  });
  // std::atomic cannot be copied; behind a shared pointer the handler stays copyable and its
  // copies keep one count.
  auto prevented = std::make_shared<std::atomic<int>>(0);
  shell.on_run_event([prevent_exits, prevented](const shell::RunEvent& e) {
    if (e.kind != shell::RunEvent::Kind::ExitRequested) return;
    // With --prevent-exits 2 the first two requests are stopped and the third goes through.
    // Requests from finish, the quit command and the tray count alike.
    if (prevented->load() < prevent_exits) {
      ++*prevented;
      e.prevent();
    }
  });
  // Created after the commands and the run-event handler are in place, so the page finds them from
  // its first call.
  auto window = shell.create_window_from_context("main");
  if (!window) {
    std::cerr << "shell_host: " << window.error().text << "\n";
    return 1;
  }
  (void)shell.show("main");
  if (tray) {
    shell::TrayIcon icon;
    icon.id = "main_tray_app";
    icon.tooltip = "VEXA";
    icon.icon.width = icon.icon.height = 16;
    // One solid colour: 256 pixels of four bytes make the 1024 bytes that a 16 by 16 RGBA image
    // needs.
    for (int i = 0; i < 16 * 16; ++i) icon.icon.rgba.insert(icon.icon.rgba.end(), {0x1e, 0x87, 0xe3, 0xff});
    // The ids "open" and "quit" are what the tray handler below compares with; change them
    // together.
    icon.menu = {{"open", "Open VEXA"}, {"", "", true, true}, {"quit", "Quit"}};
    // A tray that cannot be created is reported but does not stop the program.
    if (auto r = shell.create_tray(icon); !r) std::cerr << "shell_host: " << r.error().text << "\n";
    shell.on_tray_event([&shell](const shell::TrayEvent& e) {
      if (e.kind == shell::TrayEvent::Kind::MenuItem && e.item_id == "quit") shell.request_exit(0);
      if (e.kind == shell::TrayEvent::Kind::MenuItem && e.item_id == "open") (void)shell.show("main");
    });
  }
  // Written last before the loop, when commands, window and tray have been set up, so a waiting
  // process can take its appearance as the start signal and read the process id from it. It is
  // removed again after run() returns.
  std::ofstream(root / "desktop" / "host_ready") << ::getpid() << "\n";
  const int code = shell.run();
  // Destroying a joinable std::thread would also terminate the process, so a started snapshot is
  // waited for even when the exit came from elsewhere.
  if (snapshot_thread.joinable()) snapshot_thread.join();
  std::error_code ec;
  // The error_code overload does not throw, so a marker that is already gone cannot change the
  // exit code.
  std::filesystem::remove(root / "desktop" / "host_ready", ec);
  log::flush_sync();
  return code;
}
