#include "src/stores/frontend_stores.h"

namespace vexa::app {
namespace {

class UnavailableStores final : public FrontendStores {
 public:
  std::expected<json::Value, std::string> get(std::string_view, std::string_view) override { return fail(); }
  std::expected<void, std::string> set(std::string_view, std::string_view, json::Value) override { return fail(); }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override { return fail(); }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return fail(); }

 private:
  static std::unexpected<std::string> fail() { return std::unexpected(std::string(kStoresUnavailable)); }
};

}  // namespace

std::shared_ptr<FrontendStores> unavailable_frontend_stores() { return std::make_shared<UnavailableStores>(); }

}  // namespace vexa::app
