#pragma once
// The front-end's named JSON stores as the back-end uses them: a store's top-level keys, its file,
// its save deny list and change watches. They are kept by the shell's store persistence plug-in;
// `FrontendStores` is the narrow view the desktop program needs of it, registered as shared state.
// A program without that plug-in (tests of single areas) uses `unavailable_frontend_stores()`,
// which answers every call with "front-end store persistence is not available".
//
// Implementations are thread-safe; watch callbacks run on the thread that changed the store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/platform/file_system.h"
#include "libs/shell/plugins/store_sync.h"

namespace vexa::app {

inline constexpr std::string_view kStoresUnavailable = "front-end store persistence is not available";

class FrontendStores {
 public:
  virtual ~FrontendStores() = default;
  // The value of one top-level key; the error "key not found: KEY" when absent.
  [[nodiscard]] virtual std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set(std::string_view store, std::string_view key,
                                                             json::Value value) = 0;
  // Changes top-level keys of one store in place and stores them together. `change` gets the
  // values of `keys`, in order, nullopt for a key that is absent; it may fill an absent one but
  // never empties one it got, and every value is stored as it leaves it. A change that fails must
  // leave the values as it got them; nothing is then stored. The shell's stores commit all keys as one change (one
  // write of the file) without copying them; this default reads and sets key by key.
  using KeyChange = std::function<std::expected<void, std::string>(std::span<std::optional<json::Value>> values)>;
  [[nodiscard]] virtual std::expected<void, std::string> update(std::string_view store,
                                                                std::span<const std::string_view> keys,
                                                                const KeyChange& change);
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> file_path(std::string_view store) = 0;
  // The store is never written to disk again.
  virtual void deny_save(std::string_view store) = 0;
  // Calls `on_change` after every change of the store; returns the watch id.
  [[nodiscard]] virtual std::expected<std::uint64_t, std::string> watch(std::string_view store,
                                                                        std::function<void()> on_change) = 0;
};

[[nodiscard]] std::shared_ptr<FrontendStores> unavailable_frontend_stores();
// The stores of the shell's store-sync plug-in; file paths mapped through `files`.
[[nodiscard]] std::shared_ptr<FrontendStores> make_frontend_stores(std::shared_ptr<shell::StoreSync> sync,
                                                                   std::shared_ptr<platform::FileSystem> files);

}  // namespace vexa::app
