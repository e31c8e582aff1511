#pragma once
// Where most desktop-area fixtures start: a headless shell on an installed host root, with the
// app's platform and a runtime managed, and the option database beside it.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "libs/platform/host/install.h"
#include "libs/platform/host/machine.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/app/app.h"
#include "src/context/app_context.h"
#include "src/options/option_database.h"

namespace vexa::app::testing {

// Installs the product under `root` and starts a headless shell on it with a runtime of `workers`
// threads named `runtime_name`. Empty, with the failure reported to the running test, when a step fails.
[[nodiscard]] inline std::unique_ptr<shell::Shell> make_app_shell(const std::filesystem::path& root,
                                                                  std::string runtime_name, std::size_t workers) {
  if (!platform::host::install_product({root, {}, {}}).has_value()) {
    ADD_FAILURE() << "cannot install the product under " << root;
    return nullptr;
  }
  auto created = shell::Shell::create(generate_context({}), shell::make_headless_backend({root, false}));
  if (!created.has_value()) {
    ADD_FAILURE() << "cannot create the headless shell";
    return nullptr;
  }
  auto app = std::make_shared<AppServices>();
  app->platform = platform::host::make_platform(root);
  app->runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{std::move(runtime_name), workers, {}});
  (*created)->manage(app);
  return std::move(*created);
}

// An app shell on a fresh temporary root (make_app_shell, one worker); at its end the runtime is
// shut down and the root removed.
class TempAppShell {
 public:
  explicit TempAppShell(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(root_);
    shell_ = make_app_shell(root_, name, 1);
  }
  ~TempAppShell() {
    if (shell_) services(*shell_).runtime->shutdown();
    shell_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempAppShell(const TempAppShell&) = delete;
  TempAppShell& operator=(const TempAppShell&) = delete;
  [[nodiscard]] shell::Shell* get() const { return shell_.get(); }
  [[nodiscard]] shell::Shell& operator*() const { return *shell_; }
  [[nodiscard]] shell::Shell* operator->() const { return shell_.get(); }
  explicit operator bool() const { return shell_ != nullptr; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<shell::Shell> shell_;
};

// Opens `root`/options.db and hands it to `shell`; empty, with the failure reported, when it cannot be opened.
[[nodiscard]] inline std::shared_ptr<OptionDatabase> manage_option_database(shell::Shell& shell,
                                                                            const std::filesystem::path& root) {
  auto opened = open_option_database(root / "options.db");
  if (!opened.has_value()) {
    ADD_FAILURE() << "cannot open the option database: " << opened.error();
    return nullptr;
  }
  auto db = std::make_shared<OptionDatabase>(*opened);
  shell.manage(db);
  return db;
}

}  // namespace vexa::app::testing
