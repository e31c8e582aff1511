#include "libs/runtime/unscramble.h"

#include "libs/runtime/panic.h"
#include "libs/runtime/utf8.h"

namespace vexa {

std::string unscramble_str(const ScrambleKey& key, std::span<const std::uint8_t> stored) {
  std::string text(stored.size(), '\0');
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto k = i == 0 ? key.first : key.table[scramble_table_index(i)];
    text[i] = static_cast<char>(stored[i] ^ k);
  }
  if (!is_utf8(text)) panic("scrambled text of {} bytes does not unscramble to UTF-8", stored.size());
  return text;
}

}  // namespace vexa
