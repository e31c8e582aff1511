/*
 * Collects X509 certificates from PEM text into one TrustRoots object, which owns them until it is
 * destroyed. load picks the platform source, passes each text through parse_pem and then appends
 * the built-in list; add_to later copies the references into a connection's store.
 * DeferredTrustRoots puts the same load behind a once-flag.
 */
#include "libs/http/trust_roots.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace vexa::http {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so it does not displace the system bundle.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every certificate of a PEM text; what does not parse is skipped.
std::vector<X509*> parse_pem(std::string_view pem) {
  std::vector<X509*> out;
  // The BIO reads the caller's bytes in place, so `pem` must stay alive until BIO_free. The caller
  // owns the certificates returned.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return out;
  while (true) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    out.push_back(cert);
  }
  BIO_free(bio);
  // Running out of certificates also leaves an error in this thread's OpenSSL queue, where a later
  // TLS call could take it for its own.
  ERR_clear_error();
  return out;
}

// The system store keeps only roots usable now for server authentication.
bool usable_for_servers_now(X509* cert) {
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) return false;
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) return false;
  const std::uint32_t xku = X509_get_extended_key_usage(cert);
  // UINT32_MAX means the certificate has no extended key usage extension and so is not restricted.
  return xku == UINT32_MAX || (xku & XKU_SSL_SERVER) != 0;
}

}  // namespace

TrustRoots::Sources TrustRoots::from_environment() {
  Sources s;
  s.cert_file = env_path("SSL_CERT_FILE");
  s.cert_dir = env_path("SSL_CERT_DIR");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  s.system_bundle = info != nullptr && info->cainfo != nullptr ? info->cainfo : "/etc/ssl/certs/ca-certificates.crt";
  return s;
}

std::shared_ptr<const TrustRoots> TrustRoots::load(const Sources& sources) {
  std::shared_ptr<TrustRoots> roots(new TrustRoots());
  // Takes over every pointer: it is either stored in roots_ or freed here. Returns how many were
  // kept.
  auto take = [&](std::vector<X509*> certs, bool filter) {
    std::size_t kept = 0;
    for (X509* c : certs) {
      if (filter && !usable_for_servers_now(c)) {
        X509_free(c);
        continue;
      }
      roots->roots_.push_back(c);
      ++kept;
    }
    return kept;
  };
  if (sources.cert_file || sources.cert_dir) {
    if (sources.cert_file) roots->platform_count_ += take(parse_pem(read_text(*sources.cert_file)), false);
    if (sources.cert_dir) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(*sources.cert_dir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        roots->platform_count_ += take(parse_pem(read_text(entry.path())), false);
      }
    }
  } else if (!sources.system_bundle.empty()) {
    roots->platform_count_ += take(parse_pem(read_text(sources.system_bundle)), true);
  }
  if (sources.builtin) roots->builtin_count_ = take(parse_pem(builtin_root_pem()), false);
  return roots;
}

std::shared_ptr<const TrustRoots> DeferredTrustRoots::get() const {
  // Concurrent callers wait until roots_ is set. If load throws, the flag stays unset and the next
  // call tries again.
  std::call_once(once_, [this] { roots_ = TrustRoots::load(sources_); });
  return roots_;
}

TrustRoots::~TrustRoots() {
  for (X509* c : roots_) X509_free(c);
}

void TrustRoots::add_to(X509_STORE* store) const {
  // The store takes its own reference, so roots_ keeps its own and can fill further stores.
  for (X509* c : roots_) X509_STORE_add_cert(store, c);  // a duplicate is refused harmlessly
  ERR_clear_error();
}

}  // namespace vexa::http
