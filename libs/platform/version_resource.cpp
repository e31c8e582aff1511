#include "libs/platform/version_resource.h"

#include <algorithm>
#include <cstddef>

namespace vexa::platform {
namespace {

constexpr std::size_t kHeaderBytes = 6;  // wLength, wValueLength, wType

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

char16_t ascii_fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// One node of the tree: its key, value and the range of its children, all inside `node`.
struct Node {
  std::span<const std::uint8_t> node;
  std::size_t key_at = kHeaderBytes;
  std::size_t key_units = 0;
  std::size_t value_at = 0;
  std::uint16_t value_length = 0;
  bool text = false;
  std::size_t children_at = 0;

  [[nodiscard]] bool key_is(std::u16string_view wanted) const {
    if (key_units != wanted.size()) return false;
    for (std::size_t i = 0; i < key_units; ++i)
      if (ascii_fold(static_cast<char16_t>(le16(node, key_at + 2 * i))) != ascii_fold(wanted[i])) return false;
    return true;
  }
};

// The node at the start of `bytes`; nullopt when its header or key does not fit.
std::optional<Node> read_node(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  const std::size_t length = le16(bytes, 0);
  if (length < kHeaderBytes || length > bytes.size()) return std::nullopt;
  Node n{.node = bytes.first(length)};
  n.value_length = le16(bytes, 2);
  n.text = le16(bytes, 4) == 1;
  std::size_t at = kHeaderBytes;
  while (true) {
    if (at + 2 > length) return std::nullopt;  // a key without its NUL
    if (le16(bytes, at) == 0) break;
    at += 2;
    ++n.key_units;
  }
  n.value_at = std::min(align4(at + 2), length);
  const std::size_t value_bytes = n.text ? std::size_t{n.value_length} * 2 : n.value_length;
  n.children_at = std::min(align4(n.value_at + value_bytes), length);
  return n;
}

}  // namespace

std::optional<VersionValue> ver_query_value(std::span<const std::uint8_t> block, std::u16string_view sub_block) {
  auto node = read_node(block);
  if (!node) return std::nullopt;
  while (!sub_block.empty()) {
    const std::size_t start = sub_block.find_first_not_of(u'\\');
    if (start == std::u16string_view::npos) break;
    sub_block.remove_prefix(start);
    const std::size_t end = sub_block.find(u'\\');
    const std::u16string_view part = sub_block.substr(0, end);
    sub_block.remove_prefix(end == std::u16string_view::npos ? sub_block.size() : end);
    std::optional<Node> found;
    for (std::size_t at = node->children_at; at < node->node.size();) {
      auto child = read_node(node->node.subspan(at));
      if (!child) return std::nullopt;
      if (child->key_is(part)) {
        found = child;
        break;
      }
      at = align4(at + child->node.size());
    }
    if (!found) return std::nullopt;
    node = found;
  }
  return VersionValue{node->node.subspan(node->value_at), node->value_length, node->text};
}

}  // namespace vexa::platform
