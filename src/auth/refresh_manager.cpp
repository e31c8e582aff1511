#include "src/auth/refresh_manager.h"

#include <random>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/auth/logout.h"
#include "src/auth/sign_in.h"

namespace vexa::app::auth {
namespace {

using Kind = AuthRefreshSignal::Kind;
using TimePoint = runtime::Clock::time_point;

enum class Outcome : std::uint8_t { Success, Stale, Unavailable, Terminal, Finished, Transient };

struct Classified {
  Outcome outcome = Outcome::Success;
  std::optional<AuthError> error;
};

std::chrono::milliseconds default_jitter(std::chrono::milliseconds max) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> pick(0, max.count());
  return std::chrono::milliseconds(pick(generator));
}

class RefreshManager {
 public:
  RefreshManager(std::shared_ptr<const AuthContext> auth, runtime::WatchReceiver<std::optional<AuthTokenExpiry>> expiry,
                 runtime::WatchReceiver<AuthRefreshSignal> signal, runtime::CancellationToken token,
                 RefreshManagerOptions options)
      : auth_(std::move(auth)),
        expiry_(std::move(expiry)),
        signal_(std::move(signal)),
        token_(std::move(token)),
        options_(std::move(options)),
        clock_(auth_->clock) {
    if (!options_.jitter) options_.jitter = default_jitter;
  }

  asio::awaitable<void> run() {
    last_generation_ = auth_->generation->value.load();
    auto first = co_await runtime::select(token_.on_cancelled(),
                                          clock_->deadline(clock_->now() + options_.durations.first_attempt_delay));
    if (first.index() == 0) co_return shutting_down();
    if (!co_await attempt_and_act(last_generation_)) co_return;

    for (;;) {
      if (signal_.has_changed()) {
        const auto current = signal_.get();
        if (current.kind == Kind::Refreshing && current.generation == last_generation_) signal_.mark_seen();
      }
      const auto wake = wake_time();
      auto got = co_await runtime::select(
          token_.on_cancelled(), signal_.on_changed(), runtime::when(!expiry_closed_, expiry_.on_changed()),
          runtime::when(wake.has_value(), clock_->deadline(wake.value_or(TimePoint{}))));
      switch (got.index()) {
        case 0: co_return shutting_down();
        case 1: {
          if (!std::get<1>(got)) {
            log::error(kRefreshManagerTarget,
                       "RefreshManager: AuthRefreshSignal channel closed. Exiting with error: channel closed");
            co_return;
          }
          const auto current = signal_.get();
          if (current.kind == Kind::RefreshRequested) {
            if (current.generation == last_generation_ && retry_) break;
            log::info(kRefreshManagerTarget, "RefreshManager: Refreshing auth session early");
            if (!co_await attempt_and_act(current.generation)) co_return;
          } else if (current.kind == Kind::Refreshing) {
            log::info(kRefreshManagerTarget, "RefreshManager: Refreshing auth session early");
            if (!co_await attempt_and_act(current.generation)) co_return;
          }
          break;
        }
        case 2: {
          if (!std::get<2>(got)) {
            expiry_closed_ = true;
            break;
          }
          const auto value = expiry_.get();
          if (!value)
            normal_.reset();
          else if (!normal_ || value->generation >= normal_->generation)
            normal_ = value;
          break;
        }
        case 3:
          if (!co_await on_wake_up()) co_return;
          break;
      }
    }
  }

 private:
  void shutting_down() { log::info(kRefreshManagerTarget, "RefreshManager: Shutting down cancelled"); }

  std::optional<TimePoint> wake_time() const {
    if (!normal_ && !retry_) return std::nullopt;
    if (!normal_) return retry_;
    if (!retry_) return normal_->refresh_at;
    if (normal_->refresh_at > clock_->now()) return std::min(normal_->refresh_at, *retry_);
    return retry_;
  }

  // False when the task is to end.
  asio::awaitable<bool> on_wake_up() {
    const auto now = clock_->now();
    if (normal_ && normal_->refresh_at <= now) {
      const std::uint64_t n = normal_->generation;
      normal_.reset();
      if (retry_ && *retry_ <= now) retry_.reset();
      auth_->refresh_signal->sender.send_if_modified([&](AuthRefreshSignal& current) {
        if (current.kind == Kind::RefreshRequested && current.generation >= n) return false;
        current = AuthRefreshSignal{Kind::Refreshing, n};
        return true;
      });
      log::info(kRefreshManagerTarget, "RefreshManager: Refreshing auth session normally");
      co_return co_await attempt_and_act(n);
    }
    if (retry_ && *retry_ <= now) {
      retry_.reset();
      log::info(kRefreshManagerTarget, "RefreshManager: post-exhaustion retry deadline reached");
      co_return co_await attempt_and_act(last_generation_);
    }
    co_return true;
  }

  // One attempt for `g` and what follows from it, fast retries included. False when cancelled.
  asio::awaitable<bool> attempt_and_act(std::uint64_t g) {
    for (;;) {
      last_generation_ = g;
      auto raced = co_await runtime::select(token_.on_cancelled(), runtime::on_complete(attempt(g)));
      if (raced.index() == 0) {
        shutting_down();
        co_return false;
      }
      Classified result = std::get<1>(std::move(raced));
      switch (result.outcome) {
        case Outcome::Stale: co_await restore_readiness_after_stale(g); [[fallthrough]];
        case Outcome::Success:
          retries_ = 0;
          retry_.reset();
          co_return true;
        case Outcome::Finished:
          retries_ = 0;
          normal_.reset();
          retry_.reset();
          co_return true;
        case Outcome::Unavailable:
          log::warn(kRefreshManagerTarget, "refresh manager hit RefreshUnavailable");
          auth_->bootstrap->sender.set(true);
          if (retries_ >= options_.durations.retry_budget) {
            retries_ = 0;
            retry_.reset();
            co_return true;
          }
          ++retries_;
          retry_ = clock_->now() + backoff();
          co_return true;
        case Outcome::Terminal:
          log::warn(kRefreshManagerTarget, "RefreshManager: terminal refresh-token rejection, invalidating session: {}",
                    result.error->debug_text());
          retries_ = 0;
          normal_.reset();
          retry_.reset();
          co_return true;
        case Outcome::Transient:
          if (retries_ >= options_.durations.retry_budget) {
            log::warn(kRefreshManagerTarget, "RefreshManager: retry budget exhausted, scheduling slow retry: {}",
                      result.error->debug_text());
            retries_ = 0;
            retry_ = clock_->now() + options_.durations.slow_retry;
            co_return true;
          }
          ++retries_;
          log::warn(kRefreshManagerTarget, "RefreshManager: failed (retries={}): {}", retries_,
                    result.error->debug_text());
          {
            auto waited = co_await runtime::select(token_.on_cancelled(), clock_->deadline(clock_->now() + backoff()));
            if (waited.index() == 0) co_return false;
          }
          break;  // the next attempt for the same generation
      }
    }
  }

  std::chrono::milliseconds backoff() const {
    return refresh_backoff(retries_, options_.jitter(options_.durations.jitter_max), options_.durations);
  }

  asio::awaitable<Classified> attempt(std::uint64_t g) {
    std::optional<std::string> expected_subject;
    bool stale = false;
    {
      auto guard = co_await auth_->lock->mutex.lock();
      if (auth_->generation->value.load() != g) {
        stale = true;
      } else {
        const auto& shared = auth_->state;
        std::shared_lock read(shared->mu);
        if (shared->state && shared->state->generation == g) expected_subject = shared->state->sub;
      }
    }
    if (stale) co_return Classified{Outcome::Stale, std::nullopt};

    auto store = auth_->services->platform.credentials;
    auto reading = [store] { return read_refresh_token(store); };
    auto job = auth_->services->runtime->spawn_blocking(std::move(reading));
    auto read = co_await job.join();
    std::optional<std::string> refresh_token;
    if (!read)
      log::error(kAuthTarget, "Auth: refresh token read task failed: {}", read.error().text);
    else if (*read)
      refresh_token = std::move(**read);

    std::expected<ExchangeOutcome, AuthError> exchanged =
        std::unexpected(AuthError::of(AuthErrorKind::RefreshUnavailable));
    if (refresh_token) {
      // Named first: a braced temporary inside a co_await is destroyed twice by this compiler.
      TokenExchangeRequest request = SessionRefresh{std::move(*refresh_token), expected_subject, g};
      exchanged = co_await run_token_exchange(*auth_, std::move(request));
    }
    co_return co_await classify(g, std::move(exchanged));
  }

  asio::awaitable<Classified> classify(std::uint64_t g, std::expected<ExchangeOutcome, AuthError> exchanged) {
    auto guard = co_await auth_->lock->mutex.lock();
    if (auth_->generation->value.load() != g) co_return Classified{Outcome::Stale, std::nullopt};
    if (exchanged)
      co_return Classified{*exchanged == ExchangeOutcome::Installed ? Outcome::Success : Outcome::Finished,
                           std::nullopt};
    AuthError error = std::move(exchanged.error());
    if (error.kind == AuthErrorKind::RefreshUnavailable) {
      if (!auth_->refresh_signal->sender.send(AuthRefreshSignal{Kind::Unavailable, 0}))
        log::error(kRefreshManagerTarget, "Failed to send Unavailable refresh signal: channel closed");
      co_return Classified{Outcome::Unavailable, std::move(error)};
    }
    if (error.kind == AuthErrorKind::RefreshIdentityMismatch || error.is_terminal_refusal()) {
      bool installed_is_g = false;
      {
        const auto& shared = auth_->state;
        std::shared_lock read(shared->mu);
        installed_is_g = shared->state && shared->state->generation == g;
      }
      Outcome outcome = Outcome::Stale;
      if (auth_->login_attempts->value.load() == g || installed_is_g) {
        co_await logout_cleanup(*auth_);
        outcome = Outcome::Terminal;
      }
      auth_->bootstrap->sender.set(true);
      co_return Classified{outcome, std::move(error)};
    }
    co_return Classified{Outcome::Transient, std::move(error)};
  }

  asio::awaitable<void> restore_readiness_after_stale(std::uint64_t g) {
    const auto& signal = auth_->refresh_signal->sender;
    const auto refreshing_g = [&] {
      const auto s = signal.get();
      return s.kind == Kind::Refreshing && s.generation == g;
    };
    if (!refreshing_g()) co_return;
    auto guard = co_await auth_->lock->mutex.lock();
    const std::uint64_t current = auth_->generation->value.load();
    bool newer_installed = false;
    {
      const auto& shared = auth_->state;
      std::shared_lock read(shared->mu);
      newer_installed = shared->state && shared->state->generation == current && current > g;
    }
    if (!newer_installed) co_return;
    bool restored = signal.send_if_modified([&](AuthRefreshSignal& s) {
      if (s.kind != Kind::Refreshing || s.generation != g) return false;
      s = AuthRefreshSignal{Kind::Ready, 0};
      return true;
    });
    if (restored && signal.receiver_count() == 0)
      log::error(kRefreshManagerTarget, "failed to restore refresh readiness after stale request: channel closed");
  }

  std::shared_ptr<const AuthContext> auth_;
  runtime::WatchReceiver<std::optional<AuthTokenExpiry>> expiry_;
  runtime::WatchReceiver<AuthRefreshSignal> signal_;
  runtime::CancellationToken token_;
  RefreshManagerOptions options_;
  std::shared_ptr<runtime::TimeSource> clock_;
  std::uint64_t last_generation_ = 0;
  std::optional<AuthTokenExpiry> normal_;
  std::optional<TimePoint> retry_;
  std::uint32_t retries_ = 0;
  bool expiry_closed_ = false;
};

}  // namespace

std::chrono::milliseconds refresh_backoff(std::uint32_t n, std::chrono::milliseconds jitter,
                                          const RefreshDurations& durations) {
  const std::uint32_t exponent = std::min(n == 0 ? 0u : n - 1, durations.backoff_max_exponent);
  return durations.backoff_base * (std::int64_t{1} << exponent) + jitter;
}

asio::awaitable<void> refresh_manager(std::shared_ptr<const AuthContext> auth,
                                      runtime::WatchReceiver<std::optional<AuthTokenExpiry>> expiry,
                                      runtime::WatchReceiver<AuthRefreshSignal> signal,
                                      runtime::CancellationToken token, RefreshManagerOptions options) {
  RefreshManager manager(std::move(auth), std::move(expiry), std::move(signal), std::move(token), std::move(options));
  co_await manager.run();
}

}  // namespace vexa::app::auth
