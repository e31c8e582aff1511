#pragma once
// The roots a client trusts for HTTPS servers, gathered once and shared by every request of
// that client:
//   1. the platform's roots: when SSL_CERT_FILE or SSL_CERT_DIR is set, the PEM certificates of
//      that file and of the PEM files in that folder, instead of the system store; otherwise the
//      system store (the bundle libcurl was built to use), keeping only certificates that are
//      valid now and whose extended key usage, if any, allows server authentication;
//   2. the built-in root list (a snapshot of Mozilla's list, embedded from Debian's
//      ca-certificates at build time), always.
// A certificate that does not parse is skipped without a message; so are unreadable files.
//
// Immutable once built; shared between threads.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;

namespace vexa::http {

class TrustRoots {
 public:
  struct Sources {
    std::optional<std::filesystem::path> cert_file;
    std::optional<std::filesystem::path> cert_dir;
    std::filesystem::path system_bundle;
    bool builtin = true;
  };
  // The sources this process is configured with (the variables above, the system bundle).
  [[nodiscard]] static Sources from_environment();
  [[nodiscard]] static std::shared_ptr<const TrustRoots> load(const Sources& sources);

  ~TrustRoots();
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;

  [[nodiscard]] std::size_t platform_count() const { return platform_count_; }
  [[nodiscard]] std::size_t builtin_count() const { return builtin_count_; }
  // Adds every root to `store` (the TLS context of one connection).
  void add_to(X509_STORE* store) const;

 private:
  TrustRoots() = default;
  std::vector<X509*> roots_;
  std::size_t platform_count_ = 0;
  std::size_t builtin_count_ = 0;
};

// Roots gathered on first use: reading a certificate folder takes a while, and a program's start
// should not wait for it. Thread-safe.
class DeferredTrustRoots {
 public:
  explicit DeferredTrustRoots(TrustRoots::Sources sources) : sources_(std::move(sources)) {}
  [[nodiscard]] std::shared_ptr<const TrustRoots> get() const;

 private:
  TrustRoots::Sources sources_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const TrustRoots> roots_;
};

// The embedded root list, PEM text.
[[nodiscard]] std::string_view builtin_root_pem();

}  // namespace vexa::http
