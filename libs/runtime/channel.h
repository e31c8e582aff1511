#pragma once
// Channel<T>: a bounded multi-producer, multi-consumer queue, the inbox of every actor.
//
// Each item goes to exactly one receiver, in the order the sends completed. `send` waits for
// room; `try_send` never waits and reports `Full` or `Closed`, leaving the value with the caller
// so that it can drop and log it (or answer with it). `recv` returns the next item, and nullopt
// once the channel is closed and empty: items queued before the close are still delivered.
//
// Handles: `make_channel<T>(capacity)` returns a Sender<T> and a Receiver<T>. Copies of either
// count; when the last Sender goes away the channel closes (its receivers see the end after the
// remaining items, so an actor's loop ends once every sender is gone), and when the last Receiver
// goes away it closes too (senders get `Closed`). A plain Channel<T> handle shares the same queue
// without counting, for owners that hold both ends.
//
// Threads: every operation is thread-safe; waiting coroutines resume on their own executors.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "libs/runtime/select.h"

namespace vexa::runtime {

enum class TrySendError : std::uint8_t { Full, Closed };
enum class TryRecvError : std::uint8_t { Empty, Closed };
struct ChannelClosed {};

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap < 1 ? 1 : cap) {}

  void close() {
    std::vector<std::shared_ptr<Parker>> woken;
    {
      std::lock_guard lock(mu);
      closed = true;
      woken = recv_waiters.take();
      auto more = send_waiters.take();
      woken.insert(woken.end(), more.begin(), more.end());
    }
    Waiters::wake(woken);
  }

  const std::size_t capacity;
  std::mutex mu;
  std::deque<T> items;        // guarded by mu
  bool closed = false;        // guarded by mu
  std::size_t senders = 0;    // live Sender handles, guarded by mu
  std::size_t receivers = 0;  // live Receiver handles, guarded by mu
  Waiters recv_waiters;       // guarded by mu
  Waiters send_waiters;       // guarded by mu
};

}  // namespace detail

template <typename T>
class Channel {
 public:
  // A capacity of 0 is taken as 1.
  explicit Channel(std::size_t capacity) : state_(std::make_shared<detail::ChannelState<T>>(capacity)) {}

  [[nodiscard]] std::expected<void, TrySendError> try_send(T&& value) const {
    return try_push([&]() -> T&& { return std::move(value); });
  }
  [[nodiscard]] std::expected<void, TrySendError> try_send(const T& value) const {
    return try_push([&]() -> const T& { return value; });
  }

  // Waits for room; fails only when the channel is closed (the value is then dropped).
  [[nodiscard]] asio::awaitable<std::expected<void, ChannelClosed>> send(T value) const {
    return wait(on_send(std::move(value)));
  }

  [[nodiscard]] std::expected<T, TryRecvError> try_recv() const {
    std::vector<std::shared_ptr<detail::Parker>> woken;
    std::optional<T> item;
    {
      std::lock_guard lock(state_->mu);
      if (state_->items.empty()) return std::unexpected(state_->closed ? TryRecvError::Closed : TryRecvError::Empty);
      item.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
      woken = state_->send_waiters.take();
    }
    detail::Waiters::wake(woken);
    return std::move(*item);
  }

  // The next item, or nullopt once the channel is closed and drained.
  [[nodiscard]] asio::awaitable<std::optional<T>> recv() const { return wait(on_recv()); }

  // Takes every item queued now, without waiting.
  [[nodiscard]] std::vector<T> drain() const {
    std::vector<std::shared_ptr<detail::Parker>> woken;
    std::vector<T> out;
    {
      std::lock_guard lock(state_->mu);
      out.reserve(state_->items.size());
      for (auto& item : state_->items) out.push_back(std::move(item));
      state_->items.clear();
      woken = state_->send_waiters.take();
    }
    detail::Waiters::wake(woken);
    return out;
  }

  // Refuses further sends; queued items stay receivable. Idempotent.
  void close() const { state_->close(); }
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed;
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(state_->mu);
    return state_->items.size();
  }
  [[nodiscard]] std::size_t capacity() const { return state_->capacity; }

  class RecvEvent {
   public:
    using result_type = std::optional<T>;
    explicit RecvEvent(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    std::optional<std::optional<T>> poll(const std::shared_ptr<detail::Parker>& parker) {
      std::vector<std::shared_ptr<detail::Parker>> woken;
      std::optional<std::optional<T>> got;
      {
        std::lock_guard lock(state_->mu);
        if (!state_->items.empty()) {
          got.emplace(std::move(state_->items.front()));
          state_->items.pop_front();
          woken = state_->send_waiters.take();
        } else if (state_->closed) {
          got.emplace(std::nullopt);
        } else {
          state_->recv_waiters.add(parker);
        }
      }
      detail::Waiters::wake(woken);
      return got;
    }
    void forget(detail::Parker& parker) {
      std::lock_guard lock(state_->mu);
      state_->recv_waiters.remove(parker);
    }

   private:
    std::shared_ptr<detail::ChannelState<T>> state_;
  };

  class SendEvent {
   public:
    using result_type = std::expected<void, ChannelClosed>;
    SendEvent(std::shared_ptr<detail::ChannelState<T>> state, T value)
        : state_(std::move(state)), value_(std::move(value)) {}
    std::optional<result_type> poll(const std::shared_ptr<detail::Parker>& parker) {
      std::vector<std::shared_ptr<detail::Parker>> woken;
      std::optional<result_type> got;
      {
        std::lock_guard lock(state_->mu);
        if (state_->closed) {
          got.emplace(std::unexpected(ChannelClosed{}));
        } else if (state_->items.size() < state_->capacity) {
          state_->items.push_back(std::move(*value_));
          value_.reset();
          woken = state_->recv_waiters.take();
          got.emplace();
        } else {
          state_->send_waiters.add(parker);
        }
      }
      detail::Waiters::wake(woken);
      return got;
    }
    void forget(detail::Parker& parker) {
      std::lock_guard lock(state_->mu);
      state_->send_waiters.remove(parker);
    }

   private:
    std::shared_ptr<detail::ChannelState<T>> state_;
    std::optional<T> value_;
  };

  // Ready once the queue has room (true) or is closed (false); queues nothing. A producer that
  // builds its item only then (so that it is fresh) sends it with `try_send`, which another
  // producer may still beat to the room.
  class RoomEvent {
   public:
    using result_type = bool;
    explicit RoomEvent(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    std::optional<bool> poll(const std::shared_ptr<detail::Parker>& parker) {
      std::lock_guard lock(state_->mu);
      if (state_->closed) return false;
      if (state_->items.size() < state_->capacity) return true;
      state_->send_waiters.add(parker);
      return std::nullopt;
    }
    void forget(detail::Parker& parker) {
      std::lock_guard lock(state_->mu);
      state_->send_waiters.remove(parker);
    }

   private:
    std::shared_ptr<detail::ChannelState<T>> state_;
  };

  // The next item (or the end) as an event for `select`.
  [[nodiscard]] RecvEvent on_recv() const { return RecvEvent(state_); }
  [[nodiscard]] RoomEvent on_room() const { return RoomEvent(state_); }
  // Sending `value` as an event for `select`; a send that loses the race leaves nothing queued.
  [[nodiscard]] SendEvent on_send(T value) const { return SendEvent(state_, std::move(value)); }

  // Counting handles on this queue.
  [[nodiscard]] Sender<T> sender() const { return Sender<T>(*this); }
  [[nodiscard]] Receiver<T> receiver() const { return Receiver<T>(*this); }

 private:
  template <typename>
  friend class Sender;
  template <typename>
  friend class Receiver;

  template <typename Get>
  std::expected<void, TrySendError> try_push(Get&& get) const {
    std::vector<std::shared_ptr<detail::Parker>> woken;
    {
      std::lock_guard lock(state_->mu);
      if (state_->closed) return std::unexpected(TrySendError::Closed);
      if (state_->items.size() >= state_->capacity) return std::unexpected(TrySendError::Full);
      state_->items.push_back(get());
      woken = state_->recv_waiters.take();
    }
    detail::Waiters::wake(woken);
    return {};
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The sending end. Copyable; the channel closes when the last Sender is destroyed. A moved-from
// Sender must not be used.
template <typename T>
class Sender {
 public:
  Sender(const Sender& o) : channel_(o.channel_) { attach(); }
  Sender(Sender&& o) noexcept : channel_(std::exchange(o.channel_, std::nullopt)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(channel_, o.channel_);
    return *this;
  }
  ~Sender() { detach(); }

  [[nodiscard]] std::expected<void, TrySendError> try_send(T&& value) const {
    return (*channel_).try_send(std::move(value));
  }
  [[nodiscard]] std::expected<void, TrySendError> try_send(const T& value) const { return (*channel_).try_send(value); }
  [[nodiscard]] asio::awaitable<std::expected<void, ChannelClosed>> send(T value) const {
    return (*channel_).send(std::move(value));
  }
  [[nodiscard]] typename Channel<T>::SendEvent on_send(T value) const { return (*channel_).on_send(std::move(value)); }
  [[nodiscard]] typename Channel<T>::RoomEvent on_room() const { return (*channel_).on_room(); }
  [[nodiscard]] bool is_closed() const { return (*channel_).is_closed(); }
  [[nodiscard]] std::size_t capacity() const { return (*channel_).capacity(); }

 private:
  friend class Channel<T>;
  explicit Sender(Channel<T> channel) : channel_(std::move(channel)) { attach(); }
  // A copy of a moved-from Sender is empty too: it attaches to no channel.
  void attach() {
    if (!channel_) return;
    std::lock_guard lock(channel_->state_->mu);
    ++channel_->state_->senders;
  }
  void detach() {
    if (!channel_) return;
    bool last;
    {
      std::lock_guard lock(channel_->state_->mu);
      last = --channel_->state_->senders == 0;
    }
    if (last) channel_->close();
  }

  std::optional<Channel<T>> channel_;
};

// The receiving end. Copyable (several consumers share the items); the channel closes when the
// last Receiver is destroyed. A moved-from Receiver must not be used.
template <typename T>
class Receiver {
 public:
  Receiver(const Receiver& o) : channel_(o.channel_) { attach(); }
  Receiver(Receiver&& o) noexcept : channel_(std::exchange(o.channel_, std::nullopt)) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(channel_, o.channel_);
    return *this;
  }
  ~Receiver() { detach(); }

  [[nodiscard]] asio::awaitable<std::optional<T>> recv() const { return (*channel_).recv(); }
  [[nodiscard]] std::expected<T, TryRecvError> try_recv() const { return (*channel_).try_recv(); }
  [[nodiscard]] typename Channel<T>::RecvEvent on_recv() const { return (*channel_).on_recv(); }
  [[nodiscard]] std::vector<T> drain() const { return (*channel_).drain(); }
  void close() const { (*channel_).close(); }
  [[nodiscard]] bool is_closed() const { return (*channel_).is_closed(); }
  [[nodiscard]] std::size_t size() const { return (*channel_).size(); }

 private:
  friend class Channel<T>;
  explicit Receiver(Channel<T> channel) : channel_(std::move(channel)) { attach(); }
  void attach() {
    std::lock_guard lock(channel_->state_->mu);
    ++channel_->state_->receivers;
  }
  void detach() {
    if (!channel_) return;
    bool last;
    {
      std::lock_guard lock(channel_->state_->mu);
      last = --channel_->state_->receivers == 0;
    }
    if (last) channel_->close();
  }

  std::optional<Channel<T>> channel_;
};

template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  Channel<T> channel(capacity);
  return {channel.sender(), channel.receiver()};
}

}  // namespace vexa::runtime
