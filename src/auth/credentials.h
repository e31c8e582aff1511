#pragma once
// The program's entries in the platform's credential store: each holds one text secret under the
// service name "VEXA" and a user name that says what it holds (target name "<user>.VEXA"):
//   VEXA-user              the refresh token of the signed-in session
//   VEXA-n, VEXA-e         the identity provider's signing key (modulus, exponent) as published
//   VEXA-vpn-private-key   the VPN key pair's private key
// Secrets are stored as UTF-16LE without a terminator, generic credentials, enterprise
// persistence. An entry is a handle: creating it touches nothing.
//
// Every operation blocks on the store; the session code runs the refresh-token ones on the
// blocking pool.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/credentials.h"

namespace vexa::app::auth {

inline constexpr std::string_view kCredentialService = "VEXA";
inline constexpr std::string_view kRefreshTokenUser = "VEXA-user";
inline constexpr std::string_view kJwksModulusUser = "VEXA-n";
inline constexpr std::string_view kJwksExponentUser = "VEXA-e";

enum class CredentialErrorKind : std::uint8_t {
  NoEntry,          // nothing stored under the target name
  PlatformFailure,  // the store failed (the Windows number, or a failed blocking task)
  NoStorageAccess,  // the store is not accessible
  BadEncoding,      // the stored secret is not UTF-16
  TooLong,          // a name or the secret is longer than the store allows
  Invalid,          // a name the store does not accept
};

struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::PlatformFailure;
  std::string detail;  // the Windows error text or the task failure; never the secret

  [[nodiscard]] std::string text() const;
};

class CredentialEntry {
 public:
  CredentialEntry(std::shared_ptr<platform::CredentialStore> store, std::string user)
      : store_(std::move(store)), user_(std::move(user)) {}

  [[nodiscard]] std::expected<std::string, CredentialError> read_secret() const;
  [[nodiscard]] std::expected<void, CredentialError> write_secret(std::string_view secret) const;
  [[nodiscard]] std::expected<void, CredentialError> delete_secret() const;
  [[nodiscard]] std::string target_name() const;

 private:
  std::shared_ptr<platform::CredentialStore> store_;
  std::string user_;
};

// The entry for service "VEXA" and `user`; refused (Invalid, TooLong) only for names the store
// would not take.
[[nodiscard]] std::expected<CredentialEntry, CredentialError> credential_entry(
    std::shared_ptr<platform::CredentialStore> store, std::string_view user);

// The refresh token (VEXA-user). An empty stored secret reads as no entry: it is what a logout
// whose delete failed leaves behind.
[[nodiscard]] std::expected<void, CredentialError> write_refresh_token(
    const std::shared_ptr<platform::CredentialStore>& store, std::string token);
[[nodiscard]] std::expected<std::string, CredentialError> read_refresh_token(
    const std::shared_ptr<platform::CredentialStore>& store);
[[nodiscard]] std::expected<void, CredentialError> delete_refresh_token(
    const std::shared_ptr<platform::CredentialStore>& store);

// Where the identity provider's signing key components are kept between exchanges and starts.
class JwksStorage {
 public:
  virtual ~JwksStorage() = default;
  [[nodiscard]] virtual std::expected<void, CredentialError> save(std::string_view modulus,
                                                                  std::string_view exponent) = 0;
  // Both texts, or nothing (either entry missing or unreadable).
  [[nodiscard]] virtual std::optional<std::pair<std::string, std::string>> load() = 0;
};

// The credential-store implementation: VEXA-n, then VEXA-e.
[[nodiscard]] std::shared_ptr<JwksStorage> make_credential_jwks_storage(
    std::shared_ptr<platform::CredentialStore> store);

}  // namespace vexa::app::auth
