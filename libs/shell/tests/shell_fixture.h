#pragma once
// A headless shell in a temporary host root, with the loopback host, a few test commands and a
// test plug-in; torn down (exit 0) at the end of each test.

#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "libs/shell/client/bridge_client.h"
#include "libs/shell/headless/headless_backend.h"
#include "libs/shell/shell.h"
#include "tests/support/temp_folder.h"

namespace vexa::shell::testing {

inline const std::vector<std::string> kAppWindows = {"graph_overlay", "main", "pip_controls", "vpn_tray"};

inline Context test_context() {
  Context c;
  WindowEntry main;
  main.label = "main";
  main.url = "index.html";
  main.title = "VEXA";
  main.width = 1600;
  main.height = 1200;
  main.min_width = 900;
  main.min_height = 700;
  main.decorations = false;
  c.windows.push_back(main);
  WindowEntry tray;
  tray.label = "vpn_tray";
  tray.url = "/vpn_tray";
  tray.width = 300;
  tray.height = 460;
  tray.resizable = false;
  tray.always_on_top = true;
  tray.skip_taskbar = true;
  c.windows.push_back(tray);
  for (const char* key : {"plugin:window|show", "plugin:window|hide", "plugin:window|title"})
    c.permissions.grant(key, Grant{true, kAppWindows});
  c.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.assets = placeholder_assets();
  return c;
}

// A stand-in plug-in named "window" with the commands the tests need.
class FakeWindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool has_command(std::string_view c) const override {
    return c == "show" || c == "hide" || c == "title" || c == "set_always_on_top";
  }
  void invoke(std::string_view command, Invocation inv) override { inv.resolve(json::Value(std::string(command))); }
};

// A headless shell's life in a test: created over a context in a temporary host root, ended with
// exit 0 after the test. While it runs the last page going away does not end it (as while a tray
// icon exists).
class HeadlessShellFixture : public ::testing::Test {
 protected:
  void launch(Context context, bool loopback = true) {
    auto shell = Shell::create(std::move(context), make_headless_backend(HeadlessOptions{root_, loopback}));
    ASSERT_TRUE(shell.has_value()) << shell.error().text;
    shell_ = std::move(*shell);
    shell_->on_run_event([](const RunEvent& e) {
      if (e.kind == RunEvent::Kind::ExitRequested && !e.code) e.prevent();
    });
    shell_->add_command("__flush__", [](Invocation inv) { inv.resolve_null(); });
    if (loopback) {
      auto endpoint = read_bridge_endpoint(root_);
      ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
      endpoint_ = *endpoint;
    }
  }

  void TearDown() override {
    if (shell_) {
      shell_->request_exit(0);
      shell_->run();
      shell_.reset();
    }
  }

  std::unique_ptr<BridgeClient> connect(std::string label = "main") {
    BridgeClient::Options o;
    o.label = std::move(label);
    auto c = BridgeClient::connect(endpoint_, o);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? std::move(*c) : nullptr;
  }

  TempFolder temp_{"vexa-shell-test"};
  const std::filesystem::path root_ = temp_.path();
  std::unique_ptr<Shell> shell_;
  BridgeEndpoint endpoint_;
};

// The shell of `test_context()` with a few test commands and the stand-in window plug-in.
class ShellFixture : public HeadlessShellFixture {
 protected:
  void SetUp() override { start(true); }

  void start(bool loopback) {
    launch(test_context(), loopback);
    if (!shell_) return;
    shell_->add_command("echo", [](Invocation inv) { inv.resolve(inv.args); });
    shell_->add_command("get_flag", [](Invocation inv) {
      auto key = arg<std::string>(inv, "key");
      if (!key) return inv.reject(key.error());
      inv.resolve(json::Value(*key == "on"));
    });
    shell_->add_command("background_service_control", [](Invocation inv) {
      auto run = arg<bool>(inv, "run");
      if (!run) return inv.reject(run.error());
      inv.reject("service not connected");
    });
    shell_->add_command("prepare_main_window", [](Invocation inv) {
      auto generation = arg<std::uint64_t>(inv, "generation");
      if (!generation) return inv.reject(generation.error());
      inv.resolve(json::Value(true));
    });
    shell_->add_command("later", [](Invocation inv) {
      std::thread([inv] { inv.resolve(json::Value("from another thread")); }).detach();
    });
    shell_->add_command("placeholder_ping", [this](Invocation inv) {
      json::Value answer = json::Value::object();
      answer["pong"] = inv.args.value("text", "");
      answer["window"] = inv.window_label;
      inv.resolve(answer);
      json::Value payload = json::Value::object();
      payload["seen"] = 1;
      (void)shell_->emit("placeholder_event", payload);
    });
    shell_->add_plugin(std::make_unique<FakeWindowPlugin>());
  }
};

}  // namespace vexa::shell::testing
