#pragma once
// VerQueryValueW: a value of a file's version-information block (the bytes GetFileVersionInfoW
// fills, a tree of VS_VERSIONINFO nodes) by its sub-block path, such as
// "\StringFileInfo\040904b0\ProductName" or "\" for the fixed file information. Path parts are
// matched to node keys ignoring ASCII case, as Windows does. Reads the block only; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vexa::platform {

struct VersionValue {
  std::span<const std::uint8_t> data;  // from the value's start to the end of its node
  std::uint32_t length = 0;            // UTF-16 units of a text value, bytes of a binary one
  bool text = false;
};

// nullopt when the path names no node or the block is malformed where the walk goes.
[[nodiscard]] std::optional<VersionValue> ver_query_value(std::span<const std::uint8_t> block,
                                                          std::u16string_view sub_block);

}  // namespace vexa::platform
