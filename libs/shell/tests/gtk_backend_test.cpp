/*
 * Checks two decisions of the GTK backend against real files: whether a device folder holds a GPU
 * render node, and whether a server certificate may be trusted for a host. Two helper classes
 * create those files in fresh temporary folders and delete them when they go out of scope. The
 * certificates are generated on each run, so the test needs a shell and the `openssl` command on
 * the path.
 */
#include "libs/shell/gtk/gtk_backend.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexa::shell {
namespace {

// A device folder holding empty files of the given names, removed with the object.
class DeviceFolder {
 public:
  explicit DeviceFolder(const std::vector<std::string>& names) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-dri-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so it needs the writable buffer, and
    // `pattern` holds the real name only after the call.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    // Opening the temporary stream creates the file and the end of the statement closes it, so the
    // name is in the folder before the check runs.
    for (const auto& name : names) std::ofstream(path_ / name).put('\0');
  }
  ~DeviceFolder() {
    std::error_code ec;
    // With an error code, a failed removal is ignored instead of thrown; an exception leaving a
    // destructor would end the whole test program.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Without a render node, Mesa draws OpenGL on the CPU: the windows then paint without compositing.
TEST(GtkBackend, CompositesOnlyWhereAGpuRenderNodeIs) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    bool composite;
  };
  // A `card` entry alone doesn't count, and the number of the render node is free: `renderD129` is
  // as good as `renderD128`.
  const Case cases[] = {
      {"no devices", {}, false},
      {"a display controller only", {"card0"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a second GPU's render node", {"card1", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round and removed at its end, so no case sees the devices of another.
    DeviceFolder folder(c.devices);
    EXPECT_EQ(gpu_render_node_present(folder.path()), c.composite);
  }
  // A folder that does not exist means no render node; it is not an error.
  EXPECT_FALSE(gpu_render_node_present("/nonexistent/dri"));
}

// Two authorities and server certificates made with openssl's command line tool in a folder of
// the test, removed with the object.
class Certificates {
 public:
  // The authorities come first because signing a server certificate reads their certificate and
  // key files. The variants differ from `server` in one respect at a time: `by-other` has the same
  // names but another signer, `elsewhere` the same signer but other names, and `self` names the
  // right address but has no authority behind it.
  Certificates() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-trust-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    authority("ca");
    authority("other-ca");
    server("server", "ca", "IP:127.0.0.1,DNS:localhost");
    server("by-other", "other-ca", "IP:127.0.0.1,DNS:localhost");
    server("elsewhere", "ca", "IP:127.0.0.2,DNS:elsewhere.invalid");
    run(fmt::format("{} -x509 -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout {} -out {}",
                    kNewKey, file("self.key"), file("self.pem")));
  }
  ~Certificates() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Builds the path without looking for the file, so a name that was never generated, such as
  // `missing`, serves for the cases of an absent file.
  std::filesystem::path pem(std::string_view name) const { return dir_ / (std::string(name) + ".pem"); }

 private:
  // `-nodes` leaves the private key unencrypted; otherwise openssl would ask for a passphrase and
  // the test would wait for input.
  static constexpr const char* kNewKey = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

  std::string file(std::string_view name) const { return (dir_ / name).string(); }
  void authority(const std::string& name) {
    run(
        fmt::format("{} -x509 -days 2 -subj /CN={} -addext basicConstraints=critical,CA:TRUE "
                    "-addext keyUsage=critical,keyCertSign,cRLSign -keyout {} -out {}",
                    kNewKey, name, file(name + ".key"), file(name + ".pem")));
  }
  // Makes a signing request and then has the authority sign it. The host names go through an
  // extension file given to the signing step, since `openssl x509 -req` does not by default take
  // extensions over from the request.
  void server(const std::string& name, const std::string& ca, std::string_view names) {
    std::ofstream(dir_ / (name + ".ext")) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                          << "subjectAltName=" << names << "\n";
    run(fmt::format("{} -subj /CN={} -keyout {} -out {}", kNewKey, name, file(name + ".key"), file(name + ".csr")));
    run(fmt::format("openssl x509 -req -in {} -CA {} -CAkey {} -CAcreateserial -days 2 -extfile {} -out {}",
                    file(name + ".csr"), file(ca + ".pem"), file(ca + ".key"), file(name + ".ext"),
                    file(name + ".pem")));
  }
  // A separate void function because ASSERT_EQ returns from the function it stands in and can't be
  // used in a constructor. The output of openssl is discarded, so a failure shows the command
  // instead.
  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }

  std::filesystem::path dir_;
};

// A page's WebSocket reads no SSL_CERT_FILE: the one certificate the windows trust beyond the
// system's roots must be signed by that authority and name the host it is trusted for.
TEST(GtkBackend, TrustsAServerCertificateOnlyWhenTheAuthoritySignedItForTheHost) {
  const Certificates certs;
  struct Case {
    const char* name;
    std::filesystem::path certificate;
    std::string host;
    std::filesystem::path authority;
    std::optional<std::string> refused;  // the reason's start; none: trusted
  };
  const Case cases[] = {
      {"signed by the authority for the address", certs.pem("server"), "127.0.0.1", certs.pem("ca"), std::nullopt},
      {"signed by the authority for the name", certs.pem("server"), "localhost", certs.pem("ca"), std::nullopt},
      {"signed by another authority", certs.pem("by-other"), "127.0.0.1", certs.pem("ca"),
       "not signed by the authority"},
      {"signed by itself", certs.pem("self"), "127.0.0.1", certs.pem("ca"), "not signed by the authority"},
      {"for another host", certs.pem("server"), "127.0.0.2", certs.pem("ca"), "not for this host"},
      {"signed by the authority for other hosts", certs.pem("elsewhere"), "127.0.0.1", certs.pem("ca"),
       "not for this host"},
      {"the authority itself", certs.pem("ca"), "127.0.0.1", certs.pem("ca"), "not for this host"},
      {"no authority", certs.pem("server"), "127.0.0.1", "", "no authority (SSL_CERT_FILE) to check it against"},
      {"an authority file that is not there", certs.pem("server"), "127.0.0.1", certs.pem("missing"),
       "the authority " + certs.pem("missing").string() + " is not read: "},
      {"a certificate file that is not there", certs.pem("missing"), "127.0.0.1", certs.pem("ca"), "it is not read: "},
      {"no host", certs.pem("server"), "", certs.pem("ca"), "no host to trust it for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_trusted_server(TrustedServer{c.certificate, c.host, c.authority});
    if (!c.refused) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      // Only the start is compared, because reasons ending in a colon are followed by details of
      // the failed read.
      EXPECT_TRUE(checked.error().starts_with(*c.refused)) << checked.error();
    }
  }
}

}  // namespace
}  // namespace vexa::shell
