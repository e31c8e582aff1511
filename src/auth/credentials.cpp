#include "src/auth/credentials.h"

#include <fmt/core.h>

#include "libs/platform/utf16.h"

namespace vexa::app::auth {
namespace {

constexpr std::string_view kComment = "vexa credential store 1.0";

CredentialError from_windows(platform::WinError e) {
  switch (e.code) {
    case platform::win::kNotFound: return CredentialError{CredentialErrorKind::NoEntry, {}};
    case platform::win::kNoSuchLogonSession:
      return CredentialError{CredentialErrorKind::NoStorageAccess, platform::windows_error_text(e)};
    case platform::win::kInvalidParameter:
      return CredentialError{CredentialErrorKind::Invalid, platform::windows_error_text(e)};
    default: return CredentialError{CredentialErrorKind::PlatformFailure, platform::windows_error_text(e)};
  }
}

// Strict UTF-16LE: an odd byte count or an unpaired surrogate is not text.
std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto text = platform::utf16_to_utf8_strict(platform::utf16_from_le_bytes(bytes));
  if (!text) return std::nullopt;
  return std::move(*text);
}

class CredentialJwksStorage final : public JwksStorage {
 public:
  explicit CredentialJwksStorage(std::shared_ptr<platform::CredentialStore> store) : store_(std::move(store)) {}

  std::expected<void, CredentialError> save(std::string_view modulus, std::string_view exponent) override {
    auto n = credential_entry(store_, kJwksModulusUser);
    if (!n) return std::unexpected(n.error());
    if (auto w = n->write_secret(modulus); !w) return w;
    auto e = credential_entry(store_, kJwksExponentUser);
    if (!e) return std::unexpected(e.error());
    return e->write_secret(exponent);
  }

  std::optional<std::pair<std::string, std::string>> load() override {
    auto n = credential_entry(store_, kJwksModulusUser);
    auto e = credential_entry(store_, kJwksExponentUser);
    if (!n || !e) return std::nullopt;
    auto modulus = n->read_secret();
    if (!modulus) return std::nullopt;
    auto exponent = e->read_secret();
    if (!exponent) return std::nullopt;
    return std::pair{std::move(*modulus), std::move(*exponent)};
  }

 private:
  std::shared_ptr<platform::CredentialStore> store_;
};

}  // namespace

std::string CredentialError::text() const {
  std::string_view what;
  switch (kind) {
    case CredentialErrorKind::NoEntry: what = "No matching entry found in secure storage"; break;
    case CredentialErrorKind::PlatformFailure: what = "Platform secure storage failure"; break;
    case CredentialErrorKind::NoStorageAccess: what = "Couldn't access platform secure storage"; break;
    case CredentialErrorKind::BadEncoding: what = "Stored secret is not UTF-16 text"; break;
    case CredentialErrorKind::TooLong: what = "Attribute is longer than the platform limit"; break;
    case CredentialErrorKind::Invalid: what = "Attribute is invalid"; break;
  }
  return detail.empty() ? std::string(what) : fmt::format("{}: {}", what, detail);
}

std::string CredentialEntry::target_name() const { return fmt::format("{}.{}", user_, kCredentialService); }

std::expected<std::string, CredentialError> CredentialEntry::read_secret() const {
  auto got = store_->read(target_name());
  if (!got) return std::unexpected(from_windows(got.error()));
  auto text = decode_utf16le(got->secret);
  std::fill(got->secret.begin(), got->secret.end(), 0);
  if (!text) return std::unexpected(CredentialError{CredentialErrorKind::BadEncoding, {}});
  return std::move(*text);
}

std::expected<void, CredentialError> CredentialEntry::write_secret(std::string_view secret) const {
  platform::GenericCredential c;
  c.target_name = target_name();
  c.user_name = user_;
  c.secret = platform::utf8_to_utf16le(secret);
  c.persistence = platform::CredentialPersistence::Enterprise;
  c.comment = std::string(kComment);
  if (c.secret.size() > platform::kMaxCredentialSecretBytes) {
    std::fill(c.secret.begin(), c.secret.end(), 0);
    return std::unexpected(CredentialError{CredentialErrorKind::TooLong, "secret"});
  }
  auto written = store_->write(c);
  std::fill(c.secret.begin(), c.secret.end(), 0);
  if (!written) return std::unexpected(from_windows(written.error()));
  return {};
}

std::expected<void, CredentialError> CredentialEntry::delete_secret() const {
  if (auto removed = store_->remove(target_name()); !removed) return std::unexpected(from_windows(removed.error()));
  return {};
}

std::expected<CredentialEntry, CredentialError> credential_entry(std::shared_ptr<platform::CredentialStore> store,
                                                                 std::string_view user) {
  if (user.empty()) return std::unexpected(CredentialError{CredentialErrorKind::Invalid, "empty user name"});
  if (platform::utf16_length(user) > platform::kMaxCredentialUserNameLength)
    return std::unexpected(CredentialError{CredentialErrorKind::TooLong, "user name"});
  return CredentialEntry(std::move(store), std::string(user));
}

std::expected<void, CredentialError> write_refresh_token(const std::shared_ptr<platform::CredentialStore>& store,
                                                         std::string token) {
  auto entry = credential_entry(store, kRefreshTokenUser);
  if (!entry) return std::unexpected(entry.error());
  auto written = entry->write_secret(token);
  std::fill(token.begin(), token.end(), '\0');
  return written;
}

std::expected<std::string, CredentialError> read_refresh_token(
    const std::shared_ptr<platform::CredentialStore>& store) {
  auto entry = credential_entry(store, kRefreshTokenUser);
  if (!entry) return std::unexpected(entry.error());
  auto token = entry->read_secret();
  if (token && token->empty()) return std::unexpected(CredentialError{CredentialErrorKind::NoEntry, {}});
  return token;
}

std::expected<void, CredentialError> delete_refresh_token(const std::shared_ptr<platform::CredentialStore>& store) {
  auto entry = credential_entry(store, kRefreshTokenUser);
  if (!entry) return std::unexpected(entry.error());
  return entry->delete_secret();
}

std::shared_ptr<JwksStorage> make_credential_jwks_storage(std::shared_ptr<platform::CredentialStore> store) {
  return std::make_shared<CredentialJwksStorage>(std::move(store));
}

}  // namespace vexa::app::auth
