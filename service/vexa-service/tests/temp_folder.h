/*
 * Creates a uniquely named directory under the system temp path on construction and deletes it
 * with its contents on destruction.
 */
#pragma once
// A unique temporary folder per test, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vexa::service::testing {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp fills in the six X characters in place, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-service-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vexa::service::testing
