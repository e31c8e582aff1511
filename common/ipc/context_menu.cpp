/*
 * Bounds the recursion while an entry tree is decoded.
 */
#include "common/ipc/context_menu.h"

namespace vexa::ipc {

codec::DecodeResult<void> read(codec::Decoder& d, ContextMenuEntryDefinition& out, std::uint64_t declared_item) {
  thread_local int nesting = 0;
  // `nesting` counts the enclosing entries: level 33 enters with 32 and passes, level 34 finds 33
  // and fails.
  if (nesting > kMaxContextMenuNesting)
    return std::unexpected(codec::DecodeError::other("context-menu entry is nested too deeply"));
  ++nesting;
  auto result = codec::read(d, out, declared_item);
  --nesting;
  return result;
}

}  // namespace vexa::ipc
