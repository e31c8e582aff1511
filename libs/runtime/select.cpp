#include "libs/runtime/select.h"

#include <atomic>

namespace vexa::runtime::detail {

// Knows every parked handler of one execution context, so that tearing the context down destroys
// them like asio destroys its own pending operations (otherwise a coroutine parked on an event that
// never fires would outlive its context and leak its frames). The parked parkers form a list
// through the parkers themselves: parking adds no allocation.
class ParkerService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ParkerService(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(Parker* parker) {
    std::lock_guard lock(mu_);
    if (parker->listed_) return;
    parker->prev_parked_ = nullptr;
    parker->next_parked_ = head_;
    if (head_ != nullptr) head_->prev_parked_ = parker;
    head_ = parker;
    parker->listed_ = true;
  }
  void remove(Parker* parker) {
    std::lock_guard lock(mu_);
    unlink_locked(parker);
  }

 private:
  void unlink_locked(Parker* parker) {
    if (!parker->listed_) return;
    if (parker->prev_parked_ != nullptr) {
      parker->prev_parked_->next_parked_ = parker->next_parked_;
    } else {
      head_ = parker->next_parked_;
    }
    if (parker->next_parked_ != nullptr) parker->next_parked_->prev_parked_ = parker->prev_parked_;
    parker->prev_parked_ = parker->next_parked_ = nullptr;
    parker->listed_ = false;
  }

  void shutdown() override {
    std::vector<std::shared_ptr<Parker>> parkers;
    {
      std::lock_guard lock(mu_);
      while (head_ != nullptr) {
        Parker* p = head_;
        unlink_locked(p);
        // A parker whose last reference is going is on its way out of the list already.
        if (auto alive = p->weak_from_this().lock()) parkers.push_back(std::move(alive));
      }
    }
    // Destroying a handler destroys its coroutine frames, which may release parkers and touch
    // sources: done with no lock held, while `parkers` keeps each parker (and the handler's
    // storage in it) alive.
    for (auto& p : parkers) {
      Parker::Pending* pending = nullptr;
      {
        std::lock_guard lock(p->mu_);
        pending = std::exchange(p->pending_, nullptr);
      }
      if (pending != nullptr) p->destroy_pending(pending);
    }
    parkers.clear();
  }

  std::mutex mu_;
  Parker* head_ = nullptr;  // guarded by mu_
};

asio::execution_context::id ParkerService::id;

namespace {

std::atomic<std::uint64_t> parkers_made{0};

ParkerService* service_of(const asio::any_io_executor& executor) {
  return &asio::use_service<ParkerService>(asio::query(executor, asio::execution::context));
}

// The parkers this thread's ended waits handed back; a few, for waits nested in one another.
// A wait that ends while the thread's own objects are being destroyed (a context torn down from a
// thread-local's destructor) keeps nothing.
constexpr std::size_t kKeptParkers = 4;
thread_local bool kept_parkers_gone = false;
struct KeptParkers {
  ~KeptParkers() {
    kept_parkers_gone = true;
    list.clear();
  }
  std::vector<std::shared_ptr<Parker>> list;
};
thread_local KeptParkers kept_parkers;

}  // namespace

Parker::Parker(asio::any_io_executor executor) : executor_(std::move(executor)), service_(service_of(executor_)) {
  parkers_made.fetch_add(1, std::memory_order_relaxed);
}

Parker::~Parker() {
  if (service_ != nullptr && listed_) service_->remove(this);
  if (pending_ != nullptr) destroy_pending(pending_);
}

std::uint64_t Parker::made() { return parkers_made.load(std::memory_order_relaxed); }

void Parker::bind(asio::any_io_executor executor) {
  service_ = service_of(executor);
  executor_ = std::move(executor);
}

void Parker::destroy_pending(Pending* pending) {
  if (static_cast<void*>(pending) == static_cast<void*>(pending_space_)) {
    pending->~Pending();
  } else {
    delete pending;
  }
}

void Parker::wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  // Posting under mu_ keeps the service's shutdown from destroying the context in between: a
  // handler is either taken by the shutdown or fully posted before it.
  if (pending_ != nullptr) complete_locked({});
}

void Parker::wake_in_handler() {
  Pending* pending = nullptr;
  {
    std::lock_guard lock(mu_);
    woken_ = true;
    if (pending_ == nullptr) return;
    pending = std::exchange(pending_, nullptr);
    service_->remove(this);
  }
  pending->dispatch(*this, {});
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
  if (pending_ != nullptr) complete_locked(asio::error::operation_aborted);
}

void Parker::armed_locked() { service_->add(this); }

void Parker::complete_locked(std::error_code ec) {
  Pending* pending = std::exchange(pending_, nullptr);
  service_->remove(this);
  pending->complete(ec);
  // Still under mu_: the resumed coroutine may park again on another thread, in the same storage.
  destroy_pending(pending);
}

std::shared_ptr<Parker> acquire_parker(asio::any_io_executor executor) {
  if (!kept_parkers_gone) {
    auto& list = kept_parkers.list;
    // A kept parker that a source still holds (a wake on its way, or the waker that resumed this
    // very coroutine) stays kept: it is free again once that wake is done.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (it->use_count() != 1) continue;
      std::shared_ptr<Parker> parker = std::move(*it);
      list.erase(std::next(it).base());
      parker->bind(std::move(executor));
      return parker;
    }
  }
  return std::make_shared<Parker>(std::move(executor));
}

void release_parker(std::shared_ptr<Parker> parker) {
  if (!parker || kept_parkers_gone || kept_parkers.list.size() >= kKeptParkers) return;
  kept_parkers.list.push_back(std::move(parker));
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
