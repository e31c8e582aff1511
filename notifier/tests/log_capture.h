#pragma once
// Sends the process's log (WARN and above, as the notifier configures it) to a file of the test
// and reads it back once the writer has finished.

#include <filesystem>
#include <string>

#include "libs/runtime/log.h"
#include "notifier/tests/notifier_fixture.h"

namespace vexa::notifier::testing {

class LogCapture {
 public:
  explicit LogCapture(std::filesystem::path file) : file_(std::move(file)) {
    log::Config config;
    config.file = file_;
    config.open_mode = log::OpenMode::Truncate;
    config.max_level = log::Level::Warn;
    log::init(std::move(config));
  }
  ~LogCapture() { log::shutdown(); }

  // Everything logged so far; ends the capture.
  std::string text() {
    log::shutdown();
    return read_host_file(file_).value_or("");
  }

 private:
  std::filesystem::path file_;
};

}  // namespace vexa::notifier::testing
