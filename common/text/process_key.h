#pragma once
// The process key: the one name by which both programs compare executables and paths (games,
// tracked keys, recordings, boost snapshots, ledgers). The key of "C:\Games\Foo.EXE" and of
// "foo.exe" is "foo". Pure; any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vexa::text {

// Trimmed of white space (Unicode), leading and trailing quotes removed, NULs dropped, the part
// after the last '\' or '/', trimmed again, a final ".exe" (any ASCII case) and trailing dots
// removed, lower-cased (full Unicode). Never fails; "" gives "".
[[nodiscard]] std::string normalize_path_string(std::string_view name_or_path);

// The keys of the names a caller meets again and again (every frame of a game carries its image
// name): each name is normalised once. Holds at most `capacity` names and forgets them all when a
// new one would exceed that. One thread at a time; a returned key stays valid until the next call.
class ProcessKeyCache {
 public:
  explicit ProcessKeyCache(std::size_t capacity = 64) : capacity_(capacity) {}
  ProcessKeyCache(const ProcessKeyCache& other) : capacity_(other.capacity_), keys_(other.keys_) {}
  ProcessKeyCache(ProcessKeyCache&& other) noexcept
      : capacity_(other.capacity_), keys_(std::move(other.keys_)), last_(other.last_) {
    other.keys_.clear();
    other.last_ = nullptr;
  }
  ProcessKeyCache& operator=(const ProcessKeyCache& other);
  ProcessKeyCache& operator=(ProcessKeyCache&& other) noexcept;
  ~ProcessKeyCache() = default;

  [[nodiscard]] const std::string& key_of(std::string_view name_or_path);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::size_t capacity_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> keys_;
  // The entry of the latest call (a game's frames come one after another): found again without hashing.
  const std::pair<const std::string, std::string>* last_ = nullptr;
};

}  // namespace vexa::text
