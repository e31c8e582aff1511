#include "src/auth/device.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/core.h>

namespace vexa::app::auth {
namespace {

AuthError wmi_error(platform::HResult hr) {
  return AuthError::wrapping(AuthErrorKind::Wmi, fmt::format("HRESULT 0x{:08X}", hr.code));
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::expected<std::string, AuthError> read_machine_uuid(platform::WmiLocator& wmi) {
  auto services = wmi.connect_server(kCimv2);
  if (!services) return std::unexpected(wmi_error(services.error()));
  auto rows = (*services)->exec_query("WQL", machine_uuid_query(),
                                      platform::wbem::kFlagForwardOnly | platform::wbem::kFlagReturnImmediately);
  if (!rows) return std::unexpected(wmi_error(rows.error()));
  while (true) {
    auto row = (*rows)->next();
    if (!row) return std::unexpected(wmi_error(row.error()));
    if (!row->has_value()) break;
    auto uuid = (*row)->get("UUID");
    if (!uuid || uuid->first.type != platform::vt::kBstr) continue;
    if (const auto* text = std::get_if<std::string>(&uuid->first.data)) return *text;
  }
  return std::unexpected(AuthError::of(AuthErrorKind::MissingHWID));
}

std::expected<std::array<std::uint8_t, 32>, AuthError> compute_machine_id(platform::WmiLocator& wmi) {
  auto uuid = read_machine_uuid(wmi);
  if (!uuid) return std::unexpected(uuid.error());
  const auto prefix = machine_id_prefix();
  std::string input(prefix.begin(), prefix.end());
  input += *uuid;
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return digest;
}

std::string encrypt_update_token(std::string_view uuid, const UpdateTokenKey& key, const UpdateTokenIv& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  std::vector<unsigned char> out(uuid.size() + 16);
  int written = 0;
  int last = 0;
  // AES-256-CBC over memory cannot fail short of an exhausted allocator.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(uuid.data()),
                        static_cast<int>(uuid.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1)
    throw std::runtime_error("AES-256-CBC failed");
  out.resize(static_cast<std::size_t>(written + last));
  std::string hex;
  hex.reserve(out.size() * 2);
  for (unsigned char b : out) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace vexa::app::auth
