#pragma once
// The credential store (CredRead / CredWrite / CredDelete) for generic credentials of the calling
// account: one secret per target name, with the user name, persistence and comment stored beside
// it. Target names compare without regard to ASCII case, as Windows compares them. A write
// replaces any credential of the same target name in one step.
//
// Errors (Windows numbers): 1168 no credential of that target name; 87 an empty or too long
// target name, a too long user name or comment, or a secret over 2,560 bytes; 1312 the store is
// not accessible for this logon session. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

enum class CredentialPersistence : std::uint8_t {
  Session = 1,       // until the logon session ends
  LocalMachine = 2,  // this machine, across logons
  Enterprise = 3,    // roams with the user's profile where the system roams credentials
};

// Limits of a generic credential: texts in UTF-16 units, the secret in bytes.
inline constexpr std::size_t kMaxCredentialSecretBytes = 2560;
inline constexpr std::size_t kMaxGenericTargetNameLength = 32767;
inline constexpr std::size_t kMaxCredentialUserNameLength = 513;
inline constexpr std::size_t kMaxCredentialCommentLength = 256;

struct GenericCredential {
  std::string target_name;  // UTF-8 here, UTF-16 on Windows
  std::string user_name;
  std::vector<std::uint8_t> secret;
  CredentialPersistence persistence = CredentialPersistence::LocalMachine;
  std::string comment;
  friend bool operator==(const GenericCredential&, const GenericCredential&) = default;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  [[nodiscard]] virtual WinResult<GenericCredential> read(std::string_view target_name) = 0;
  [[nodiscard]] virtual WinResult<void> write(const GenericCredential& credential) = 0;
  [[nodiscard]] virtual WinResult<void> remove(std::string_view target_name) = 0;
};

}  // namespace vexa::platform
