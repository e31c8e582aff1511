#include "service/vexa-service/src/stored_system/last_system.h"

#include <span>

#include "libs/system/system_codec.h"

namespace vexa::service::stored_system {

system::System build_default_system_record() { return system::System{}; }

system::System load_last_system(const std::optional<store::Database>& database) {
  if (!database) return build_default_system_record();
  auto stored = database->default_tree().get(kLastSystemKey);
  if (!stored || !*stored) return build_default_system_record();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>((*stored)->data()), (*stored)->size());
  if (auto decoded = system::decode_stored_system(bytes)) return std::move(*decoded);
  return build_default_system_record();
}

}  // namespace vexa::service::stored_system
