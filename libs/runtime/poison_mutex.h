#pragma once
// A mutex that owns the value it guards and remembers when an exception (a panic, panic.h)
// left a critical section: the value may then be half-changed, so the next `lock` reports the
// mutex as poisoned. The caller decides: take the value over and log, repair it, or give up.
//
//   auto fonts = font_collection_.lock();
//   if (fonts.poisoned()) {
//     log::warn(kTarget, "statistics font_collection mutex poisoned; recovering");
//     fonts.clear_poison();
//   }
//   fonts->add(face);
//
// The poison stays until a holder clears it, so every later locker sees it too. Any thread may
// lock; the guard must be released on the thread that took it.

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace vexa {

// What a locker that will not take a poisoned value over reports as the error.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_),
          was_poisoned_(other.was_poisoned_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // More exceptions in flight than when the lock was taken: this guard is being released by
      // unwinding out of the critical section.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
    }

    // True when the mutex was poisoned as this guard took it (and not cleared since).
    [[nodiscard]] bool poisoned() const noexcept { return was_poisoned_; }
    // Declares the value sound again, for this holder and every later one.
    void clear_poison() noexcept {
      owner_->poisoned_ = false;
      was_poisoned_ = false;
    }

    T& operator*() noexcept { return owner_->value_; }
    T* operator->() noexcept { return &owner_->value_; }
    const T& operator*() const noexcept { return owner_->value_; }
    const T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner),
          lock_(owner.mutex_),
          exceptions_at_lock_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
    bool was_poisoned_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the mutex; the guard says whether it is poisoned.
  [[nodiscard]] Guard lock() { return Guard(*this); }

  // A snapshot: another thread may poison the mutex right after.
  [[nodiscard]] bool is_poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;                // guarded by mutex_
};

}  // namespace vexa
