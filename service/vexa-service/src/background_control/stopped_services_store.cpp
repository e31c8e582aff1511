#include "service/vexa-service/src/background_control/stopped_services_store.h"

#include "libs/runtime/log.h"

namespace vexa::service::background_control {

std::string_view failure_name(StoppedServicesReadFailure failure) {
  return failure == StoppedServicesReadFailure::Unavailable ? "Unavailable" : "Malformed";
}

StoppedServicesStore::StoppedServicesStore(std::optional<store::Database> database, DatabaseProvider provider)
    : database_(std::move(database)), provider_(std::move(provider)) {}

std::optional<store::Tree> StoppedServicesStore::current_tree() {
  std::lock_guard lock(mutex_);
  if (!database_ && provider_) database_ = provider_();
  if (!database_) return std::nullopt;
  return database_->default_tree();
}

std::expected<std::vector<StoppedService>, StoppedServicesReadFailure> StoppedServicesStore::load() {
  const auto unavailable = std::unexpected(StoppedServicesReadFailure::Unavailable);
  auto tree = current_tree();
  if (!tree) return unavailable;
  auto value = tree->get(kStoppedServicesKey);
  if (!value) return unavailable;
  if (!*value) return std::vector<StoppedService>{};
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>((*value)->data()), (*value)->size());
  if (auto entries = decode_stopped_services_ledger(bytes)) return std::move(*entries);
  if (!tree->remove(kStoppedServicesKey)) return unavailable;
  if (!database_->flush()) return unavailable;
  // The restore duty of every service it listed is lost: leave a trace of it.
  log::error("vexa_service::background_control::service_control",
             "background_control: stopped-services ledger discarded; the services it listed are not restored");
  discarded_.store(true);
  return std::vector<StoppedService>{};
}

std::expected<void, StoppedServicesReadFailure> StoppedServicesStore::save(const std::vector<StoppedService>& entries) {
  auto tree = current_tree();
  if (!tree) return std::unexpected(StoppedServicesReadFailure::Unavailable);
  const auto bytes = encode_stopped_services_ledger(entries);
  if (!tree->insert(kStoppedServicesKey, std::span<const std::uint8_t>(bytes)) || !database_->flush())
    return std::unexpected(StoppedServicesReadFailure::Unavailable);
  return {};
}

std::expected<void, StoppedServicesReadFailure> StoppedServicesStore::clear() {
  auto tree = current_tree();
  if (!tree || !tree->remove(kStoppedServicesKey) || !database_->flush())
    return std::unexpected(StoppedServicesReadFailure::Unavailable);
  return {};
}

bool StoppedServicesStore::take_discarded() { return discarded_.exchange(false); }

}  // namespace vexa::service::background_control
