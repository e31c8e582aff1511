#pragma once
// Waiting on events: `select` over several events, `wait` on one, and the parking mechanism under
// every awaitable of this library (channels, watches, tokens, notifications, task handles, timers).
//
// An *event* is a small value that can be polled: `poll(parker)` either takes the event's result
// now (taking an item off a channel, consuming a notification permit) or registers the parker with
// the event's source, which wakes it when the result may have become ready. Readiness is level
// triggered and sources wake every registered parker, so a parker that loses a race simply polls
// again; no wake-up is ever lost and nothing is consumed by an event that did not win.
//
// `select` polls its events in a fresh random order on every pass, so that when several are ready
// at once none is preferred over many rounds. Only the winning event consumes anything. Events
// that run work of their own (an awaitable branch) are cancelled when they lose and `select`
// waits until that work has ended before it returns, also when the `select` itself is cancelled
// or one of its events throws: work never outlives the wait that started it, nor what that wait's
// coroutine owns.
//
// Threads: events and parkers may be woken from any thread; the waiting coroutine is always
// resumed through its own executor, never inline in the waker's call, except by a waker that is
// itself a completion on that executor holding nothing (a ticker's timer, `wake_in_handler`). A
// parked wait honours asio cancellation (`TaskHandle::abort`), ending with
// asio::error::operation_aborted.
//
// A wait in a loop costs no allocation per pass: each wait hands its parker back to its thread and
// the next wait there takes it again (the one before it, while the waker that resumed the loop still
// holds it), and a parked handler is kept inside the parker.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <random>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <asio.hpp>

namespace vexa::runtime {
namespace detail {

class ParkerService;

// The wake-up point of one waiting coroutine. Owned by the waiting coroutine; sources hold shared
// references while it is registered with them. A wait that ends hands its parker back to its
// thread (`acquire_parker`, `release_parker`), so a wait in a loop parks on the same one or two
// parkers every time: parking itself allocates nothing.
class Parker : public std::enable_shared_from_this<Parker> {
 public:
  explicit Parker(asio::any_io_executor executor);
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;
  ~Parker();

  // The waiting coroutine's executor, for events that start timers or work. Only the owner uses
  // it, and drops it when its wait ends: a parker may outlive its execution context inside the
  // waiter list of a source, and an executor must not (a strand would touch its dead service).
  [[nodiscard]] const asio::any_io_executor& executor() const { return executor_; }
  void drop_executor() { executor_ = asio::any_io_executor(); }

  // Thread-safe. Marks the parker woken and resumes its parked coroutine, if any, on the
  // coroutine's executor.
  void wake();
  // The same for a waker that is itself a completion handler running on the coroutine's executor
  // and holds nothing (a timer's): the coroutine resumes right in this call where its executor
  // allows it, as it would have in the completion of an asio timer it awaited.
  void wake_in_handler();
  // Clears the woken mark; the owner calls it before polling its events again.
  void reset();
  // Suspends until woken; returns at once when woken since the last reset. Throws
  // std::system_error(operation_aborted) when the awaiting coroutine is cancelled.
  [[nodiscard]] asio::awaitable<void> park();

  // How many parkers this process has made: a wait in a loop makes one, not one per pass.
  [[nodiscard]] static std::uint64_t made();

 private:
  friend class ParkerService;
  friend std::shared_ptr<Parker> acquire_parker(asio::any_io_executor executor);

  // A parked completion handler with its type erased.
  struct Pending {
    virtual ~Pending() = default;
    // Posts the handler to its executor with `ec`.
    virtual void complete(std::error_code ec) = 0;
    // Destroys itself in `owner`, then runs the handler with `ec` here if its executor allows.
    virtual void dispatch(Parker& owner, std::error_code ec) = 0;
  };
  template <typename Handler>
  struct PendingImpl;

  template <typename Handler>
  void arm(Handler handler);
  void cancel_parked();
  // Takes a new wait's executor (the parker has none: its last wait dropped it).
  void bind(asio::any_io_executor executor);
  // All require mu_ held.
  void armed_locked();
  void complete_locked(std::error_code ec);
  template <typename Handler>
  Pending* make_pending_locked(Handler&& handler);
  void destroy_pending(Pending* pending);

  // The parked handler lives here when it fits (it does for a coroutine's), else on the heap.
  static constexpr std::size_t kPendingBytes = 128;

  asio::any_io_executor executor_;
  ParkerService* service_;
  std::mutex mu_;
  bool woken_ = false;          // guarded by mu_
  Pending* pending_ = nullptr;  // guarded by mu_; set while parked, in pending_space_ or on the heap
  alignas(std::max_align_t) std::byte pending_space_[kPendingBytes];
  // The service's list of parked parkers (guarded by the service's mutex).
  Parker* prev_parked_ = nullptr;
  Parker* next_parked_ = nullptr;
  bool listed_ = false;
};

template <typename Handler>
struct Parker::PendingImpl final : Pending {
  explicit PendingImpl(Handler&& h)
      : handler(std::move(h)),
        work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)) {}
  // Posted, not deferred: a waker on a worker may go on to block that worker (a nested wait of
  // its own), and a deferred resumption would wait behind it.
  void complete(std::error_code ec) override {
    asio::post(work, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }
  void dispatch(Parker& owner, std::error_code ec) override {
    // The resumed coroutine may park again in the same storage: this one is gone by then.
    Handler h = std::move(handler);
    auto w = std::move(work);
    owner.destroy_pending(this);
    asio::dispatch(w, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
  }
  Handler handler;
  // Keeps the coroutine's execution context running while the coroutine is parked.
  decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                        asio::execution::outstanding_work.tracked)) work;
};

// A parker for a new wait on `executor`: the one the calling thread's last wait handed back, when
// nothing else holds it any more, or a new one.
[[nodiscard]] std::shared_ptr<Parker> acquire_parker(asio::any_io_executor executor);
// Hands a parker whose wait has ended (its executor dropped) back to the calling thread.
void release_parker(std::shared_ptr<Parker> parker);

// The parkers registered with one source. Guarded by the source's own mutex; wake the taken
// parkers after releasing it.
class Waiters {
 public:
  void add(const std::shared_ptr<Parker>& parker);
  void remove(const Parker& parker);
  [[nodiscard]] std::vector<std::shared_ptr<Parker>> take() { return std::exchange(list_, {}); }
  [[nodiscard]] bool empty() const { return list_.empty(); }
  static void wake(const std::vector<std::shared_ptr<Parker>>& parkers);

 private:
  std::vector<std::shared_ptr<Parker>> list_;
};

// Per-thread generator for the polling order of `select`.
std::minstd_rand& select_random();

}  // namespace detail

// What `select` and `wait` accept. `poll` returns the result and consumes it, or registers the
// parker and returns nullopt; `forget` removes a registration (a no-op when there is none).
template <typename E>
concept Event = std::move_constructible<E> && requires(E& e, const std::shared_ptr<detail::Parker>& p) {
  typename E::result_type;
  { e.poll(p) } -> std::same_as<std::optional<typename E::result_type>>;
  e.forget(*p);
};

// Events that own running work (an awaitable branch) also offer `settle`: cancel the work if it
// still runs and report whether it has ended, registering the parker when it has not.
template <typename E>
concept SettlingEvent = Event<E> && requires(E& e, const std::shared_ptr<detail::Parker>& p) {
  { e.settle(p) } -> std::same_as<bool>;
};

namespace detail {

// Ends a wait: its events forget the parker, which drops its executor and goes back to the thread.
template <typename E>
class ForgetOnExit {
 public:
  ForgetOnExit(E& event, std::shared_ptr<Parker> parker) : event_(event), parker_(std::move(parker)) {}
  ForgetOnExit(const ForgetOnExit&) = delete;
  ForgetOnExit& operator=(const ForgetOnExit&) = delete;
  ~ForgetOnExit() {
    event_.forget(*parker_);
    parker_->drop_executor();
    release_parker(std::move(parker_));
  }
  [[nodiscard]] const std::shared_ptr<Parker>& parker() const { return parker_; }

 private:
  E& event_;
  std::shared_ptr<Parker> parker_;
};

template <typename Tuple>
class ForgetAllOnExit {
 public:
  ForgetAllOnExit(Tuple& events, std::shared_ptr<Parker> parker) : events_(events), parker_(std::move(parker)) {}
  ForgetAllOnExit(const ForgetAllOnExit&) = delete;
  ForgetAllOnExit& operator=(const ForgetAllOnExit&) = delete;
  ~ForgetAllOnExit() {
    forget();
    parker_->drop_executor();
    release_parker(std::move(parker_));
  }
  void forget() {
    std::apply([this](auto&... e) { (e.forget(*parker_), ...); }, events_);
  }
  [[nodiscard]] const std::shared_ptr<Parker>& parker() const { return parker_; }

 private:
  Tuple& events_;
  std::shared_ptr<Parker> parker_;
};

template <typename Result, std::size_t I, typename Tuple>
void poll_one(Tuple& events, const std::shared_ptr<Parker>& parker, std::optional<Result>& out) {
  if (auto got = std::get<I>(events).poll(parker)) out.emplace(std::in_place_index<I>, std::move(*got));
}

template <typename Result, typename Tuple, std::size_t... I>
void poll_at(Tuple& events, std::size_t index, const std::shared_ptr<Parker>& parker, std::optional<Result>& out,
             std::index_sequence<I...>) {
  ((index == I ? poll_one<Result, I>(events, parker, out) : void()), ...);
}

template <typename E>
bool settle_one(E& event, const std::shared_ptr<Parker>& parker) {
  if constexpr (SettlingEvent<E>) {
    return event.settle(parker);
  } else {
    return true;
  }
}

// Cancels the work of the settling events and waits until all of it has ended. The waiting
// coroutine may itself have been cancelled, and may be cancelled again while it waits: the work was
// told to stop and ends at its next suspension point, and whatever it uses (owned by the waiting
// coroutine) must outlive it, so the wait goes on. Awaited with the coroutine's throw-if-cancelled
// check off: on, awaiting anything in a cancelled coroutine throws at once.
template <typename Tuple>
asio::awaitable<void> settle_all(Tuple& events, const std::shared_ptr<Parker>& parker) {
  for (;;) {
    parker->reset();
    const bool all_ended = std::apply([&](auto&... e) { return (settle_one(e, parker) & ... & true); }, events);
    if (all_ended) co_return;
    try {
      co_await parker->park();
    } catch (const std::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
    }
  }
}

template <typename... Es>
inline constexpr bool kAnySettling = (SettlingEvent<Es> || ...);

}  // namespace detail

// Waits for one event and returns its result.
// When the wait is cancelled, work the event runs (an awaitable branch) is cancelled and has ended
// when the cancellation leaves `wait`.
template <Event E>
asio::awaitable<typename E::result_type> wait(E event) {
  detail::ForgetOnExit<E> forget(event, detail::acquire_parker(co_await asio::this_coro::executor));
  const std::shared_ptr<detail::Parker>& parker = forget.parker();
  std::exception_ptr failure;
  try {
    for (;;) {
      parker->reset();
      std::optional<typename E::result_type> got = event.poll(parker);
      if (got.has_value()) co_return std::move(*got);
      co_await parker->park();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if constexpr (SettlingEvent<E>) {
    event.forget(*parker);
    std::tuple<E&> events(event);
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await detail::settle_all(events, parker);
    co_await asio::this_coro::throw_if_cancelled(throws);
  }
  std::rethrow_exception(failure);
}

// An event that takes part in a wait only while a flag holds: `when(false, e)` never becomes ready
// and registers nothing, so a `select` can keep one shape while some of its sources are closed or
// not wanted this pass:
//
//   auto item = co_await select(shutdown.on_cancelled(), when(inbox_open, inbox.on_recv()),
//                               when(dirty, ticker.on_tick()));
//
// A `select` whose events are all disarmed waits until it is cancelled.
template <Event E>
class When {
 public:
  using result_type = typename E::result_type;
  When(bool armed, E event) {
    if (armed) event_.emplace(std::move(event));
  }

  [[nodiscard]] bool armed() const { return event_.has_value(); }
  std::optional<result_type> poll(const std::shared_ptr<detail::Parker>& parker) {
    if (!event_) return std::nullopt;
    return event_->poll(parker);
  }
  void forget(detail::Parker& parker) {
    if (event_) event_->forget(parker);
  }
  bool settle(const std::shared_ptr<detail::Parker>& parker) requires SettlingEvent<E> {
    return !event_ || event_->settle(parker);
  }

 private:
  std::optional<E> event_;
};

template <Event E>
[[nodiscard]] When<E> when(bool armed, E event) {
  return When<E>(armed, std::move(event));
}

namespace detail {
// Turns an awaitable of a placeholder result into an awaitable of nothing.
template <typename T>
asio::awaitable<void> discard_result(asio::awaitable<T> inner) {
  auto ignored = co_await std::move(inner);
  (void)ignored;
}
}  // namespace detail

// Waits for the first of several events; the variant's index says which one. Events are polled
// in a random order on every pass (see the header comment).
template <Event... Es>
asio::awaitable<std::variant<typename Es::result_type...>> select(Es... events) {
  static_assert(sizeof...(Es) >= 1, "select needs at least one event");
  using Result = std::variant<typename Es::result_type...>;
  using Tuple = std::tuple<Es...>;
  constexpr std::size_t kCount = sizeof...(Es);

  Tuple tuple(std::move(events)...);
  detail::ForgetAllOnExit<Tuple> forget(tuple, detail::acquire_parker(co_await asio::this_coro::executor));
  const std::shared_ptr<detail::Parker>& parker = forget.parker();
  std::array<std::size_t, kCount> order{};
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::optional<Result> got;
  std::exception_ptr failure;
  try {
    for (;;) {
      parker->reset();
      std::shuffle(order.begin(), order.end(), detail::select_random());
      for (const std::size_t index : order) {
        detail::poll_at<Result>(tuple, index, parker, got, std::index_sequence_for<Es...>{});
        if (got.has_value()) break;
      }
      if (got.has_value()) break;
      co_await parker->park();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  forget.forget();
  if constexpr (detail::kAnySettling<Es...>) {
    // Also when the select was cancelled or an event threw: its work ends before the select does.
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await detail::settle_all(tuple, parker);
    co_await asio::this_coro::throw_if_cancelled(throws);
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*got);
}

}  // namespace vexa::runtime

namespace vexa::runtime::detail {

template <typename Handler>
Parker::Pending* Parker::make_pending_locked(Handler&& handler) {
  using Impl = PendingImpl<Handler>;
  if constexpr (sizeof(Impl) <= kPendingBytes && alignof(Impl) <= alignof(std::max_align_t)) {
    return new (pending_space_) Impl(std::move(handler));
  } else {
    return new Impl(std::move(handler));
  }
}

template <typename Handler>
void Parker::arm(Handler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  std::lock_guard lock(mu_);
  pending_ = make_pending_locked(std::move(handler));
  if (woken_) {
    complete_locked({});
    return;
  }
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this()](asio::cancellation_type) {
      if (auto self = weak.lock()) self->cancel_parked();
    });
  }
  armed_locked();
}

}  // namespace vexa::runtime::detail
