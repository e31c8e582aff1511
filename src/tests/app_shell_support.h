#pragma once
// Where most desktop-area fixtures start: a headless shell on an installed host root, with the
// app's platform and a runtime managed, and the option database beside it.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "libs/platform/host/install.h"
#include "libs/platform/host/machine.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/app/app.h"
#include "src/context/app_context.h"
#include "src/setup/option_database.h"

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
