// The TLS provider outlives the program's end: a thread still decoding certificates while the
// program exits (a blocking job that loads the trust roots for a request) finds OpenSSL's state
// intact. A program of its own, so that the provider is this process's first use of OpenSSL.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "libs/http/trust_roots.h"
#include "src/main/tls_provider.h"

namespace vexa::app {
namespace {

std::atomic<bool> decoded_once{false};

// In a child: the provider, a thread that decodes the built-in roots until the process ends
// (exit code 3 the first time one does not decode), and the exit once it is under way.
[[noreturn]] void exit_while_a_thread_decodes() {
  if (!install_tls_provider()) ::_exit(2);
  std::thread([] {
    const auto pem = http::builtin_root_pem();
    for (;;) {
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      if (cert == nullptr) ::_exit(3);
      X509_free(cert);
      decoded_once.store(true);
    }
  }).detach();
  while (!decoded_once.load()) std::this_thread::yield();
  std::exit(0);
}

TEST(TlsProvider, AThreadStillUsingTheLibraryWhileTheProgramExitsFindsItIntact) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) exit_while_a_thread_decodes();
  // A child that never ends (a deadlock in the exit) is a failure too.
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t reaped = 0;
  while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (reaped == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the program did not end within 60 s";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no provider, 3: a certificate stopped decoding, 1: a sanitizer report";
}

}  // namespace
}  // namespace vexa::app
