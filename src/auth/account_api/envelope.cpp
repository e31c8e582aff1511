#include "src/auth/account_api/envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <memory>

#include <zstd.h>

namespace vexa::app::auth {
namespace {

constexpr std::size_t kStagingBytes = 8192;

struct CctxDeleter {
  void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DctxDeleter {
  void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

AuthError io_error(std::string text) { return AuthError::wrapping(AuthErrorKind::Io, std::move(text)); }

std::array<std::uint8_t, kEnvelopeTagBytes> tag_of(std::string_view bytes, const AccountApiMessageKey& key) {
  std::array<std::uint8_t, kEnvelopeTagBytes> tag{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), tag.data(), &length);
  return tag;
}

}  // namespace

std::expected<std::string, AuthError> encode_api_request(std::string_view payload, const AccountApiMessageKey& key) {
  std::unique_ptr<ZSTD_CCtx, CctxDeleter> cctx(ZSTD_createCCtx());
  if (!cctx) return std::unexpected(io_error("failed to create a zstd compression context"));
  if (auto r = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kEnvelopeCompressionLevel); ZSTD_isError(r))
    return std::unexpected(io_error(ZSTD_getErrorName(r)));
  std::string sealed;
  std::array<char, kStagingBytes> staging{};
  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  std::size_t remaining = 0;
  do {
    ZSTD_outBuffer out{staging.data(), staging.size(), 0};
    remaining = ZSTD_compressStream2(cctx.get(), &out, &in, ZSTD_e_end);
    if (ZSTD_isError(remaining)) return std::unexpected(io_error(ZSTD_getErrorName(remaining)));
    sealed.append(staging.data(), out.pos);
  } while (remaining != 0);
  const auto tag = tag_of(sealed, key);
  sealed.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return sealed;
}

std::expected<std::string, AuthError> decode_api_response(std::string_view body, const AccountApiMessageKey& key) {
  if (body.size() < kEnvelopeTagBytes) return std::unexpected(AuthError::of(AuthErrorKind::PayloadTooShort));
  const std::string_view frame = body.substr(0, body.size() - kEnvelopeTagBytes);
  const std::string_view tag = body.substr(frame.size());
  const auto expected = tag_of(frame, key);
  if (CRYPTO_memcmp(expected.data(), tag.data(), kEnvelopeTagBytes) != 0)
    return std::unexpected(AuthError::wrapping(AuthErrorKind::VerifyFailed, "MAC tag mismatch"));

  std::unique_ptr<ZSTD_DCtx, DctxDeleter> dctx(ZSTD_createDCtx());
  if (!dctx) return std::unexpected(io_error("failed to create a zstd decompression context"));
  std::string payload;
  // A frame that states its size within the cap is decompressed in one call into a buffer of
  // exactly that size: zstd checks the statement, so a frame that holds more (or another frame
  // behind it) fails there and takes the step-by-step way below, which reports what is wrong.
  const auto declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  const bool stated = declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR &&
                      declared <= kEnvelopeMaxPayloadBytes;
  if (stated) {
    payload.resize(static_cast<std::size_t>(declared));
    const std::size_t written =
        ZSTD_decompressDCtx(dctx.get(), payload.data(), payload.size(), frame.data(), frame.size());
    if (!ZSTD_isError(written) && written == payload.size()) return payload;
    payload.clear();
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_and_parameters);
  }
  // Otherwise the frame's own size claim only sizes the buffer in advance (within the cap); the
  // cap is enforced on what actually comes out.
  if (stated) payload.reserve(static_cast<std::size_t>(declared) + kStagingBytes);
  std::size_t last = 1;  // 0 once a frame is complete and flushed
  std::size_t offset = 0;
  do {
    const std::size_t step = std::min(kStagingBytes, frame.size() - offset);
    ZSTD_inBuffer in{frame.data() + offset, step, 0};
    offset += step;
    bool output_full = false;
    do {
      // Each step writes at most 8192 bytes straight behind what is already out.
      const std::size_t before = payload.size();
      payload.resize(before + kStagingBytes);
      ZSTD_outBuffer out{payload.data() + before, kStagingBytes, 0};
      last = ZSTD_decompressStream(dctx.get(), &out, &in);
      payload.resize(before + out.pos);
      if (ZSTD_isError(last)) return std::unexpected(io_error(ZSTD_getErrorName(last)));
      if (payload.size() > kEnvelopeMaxPayloadBytes)
        return std::unexpected(AuthError::of(AuthErrorKind::PayloadTooLarge));
      output_full = out.pos == out.size;
    } while (in.pos < in.size || (output_full && last != 0));  // 0: frame complete and flushed
  } while (offset < frame.size());
  if (last != 0) return std::unexpected(io_error("zstd stream did not finish"));
  return payload;
}

}  // namespace vexa::app::auth
