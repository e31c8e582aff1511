#pragma once
// Front-end stores for tests that only read them: writes, files and change watches are refused,
// so a test fake supplies `get` alone.

#include <string>

#include "src/stores/frontend_stores.h"

namespace vexa::app::testing {

class ReadOnlyStores : public FrontendStores {
 public:
  std::expected<void, std::string> set(std::string_view, std::string_view, json::Value) override {
    return std::unexpected(std::string("read-only"));
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override {
    return std::unexpected(std::string("no file"));
  }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override {
    return std::unexpected(std::string("no watch"));
  }
};

}  // namespace vexa::app::testing
