#include "libs/runtime/select.h"

#include <unordered_map>

namespace vexa::runtime::detail {

// Knows every parked handler of one execution context, so that tearing the context down destroys
// them like asio destroys its own pending operations (otherwise a coroutine parked on an event that
// never fires would outlive its context and leak its frames).
class ParkerService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ParkerService(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(Parker* parker) {
    std::lock_guard lock(mu_);
    armed_.emplace(parker, parker->weak_from_this());
  }
  void remove(Parker* parker) {
    std::lock_guard lock(mu_);
    armed_.erase(parker);
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<Parker>> parkers;
    {
      std::lock_guard lock(mu_);
      for (auto& [raw, weak] : armed_) {
        if (auto p = weak.lock()) parkers.push_back(std::move(p));
      }
      armed_.clear();
    }
    std::vector<std::unique_ptr<Parker::Pending>> pending;
    for (auto& p : parkers) {
      std::lock_guard lock(p->mu_);
      if (p->pending_) pending.push_back(std::move(p->pending_));
    }
    // Destroying a handler destroys its coroutine frames, which may release parkers and touch
    // sources: done with no lock held.
    pending.clear();
  }

  std::mutex mu_;
  std::unordered_map<Parker*, std::weak_ptr<Parker>> armed_;  // parker -> itself, while parked
};

asio::execution_context::id ParkerService::id;

Parker::Parker(asio::any_io_executor executor)
    : executor_(std::move(executor)),
      service_(&asio::use_service<ParkerService>(asio::query(executor_, asio::execution::context))) {}

void Parker::wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  // Posting under mu_ keeps the service's shutdown from destroying the context in between: a
  // handler is either taken by the shutdown or fully posted before it.
  if (pending_) complete_locked({});
}

void Parker::reset() {
  std::lock_guard lock(mu_);
  woken_ = false;
}

asio::awaitable<void> Parker::park() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [self = shared_from_this()](auto handler) { self->arm(std::move(handler)); }, asio::use_awaitable);
}

void Parker::cancel_parked() {
  std::lock_guard lock(mu_);
  if (pending_) complete_locked(asio::error::operation_aborted);
}

void Parker::armed_locked() { service_->add(this); }

void Parker::complete_locked(std::error_code ec) {
  auto pending = std::move(pending_);
  service_->remove(this);
  pending->complete(ec);
}

void Waiters::add(const std::shared_ptr<Parker>& parker) {
  if (std::find(list_.begin(), list_.end(), parker) == list_.end()) list_.push_back(parker);
}

void Waiters::remove(const Parker& parker) {
  std::erase_if(list_, [&](const auto& p) { return p.get() == &parker; });
}

void Waiters::wake(const std::vector<std::shared_ptr<Parker>>& parkers) {
  for (const auto& p : parkers) p->wake();
}

std::minstd_rand& select_random() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return random;
}

}  // namespace vexa::runtime::detail
