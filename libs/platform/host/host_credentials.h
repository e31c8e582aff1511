#pragma once
// The credential store on this machine: every account's generic credentials are rows of
// "<root>/security/credentials.db", keyed by the account's SID (the account the calling thread
// acts as) and the folded target name; each secret is stored as a data-protection blob of that
// account (host_data_protection.h), so the file never holds a secret in the clear and no account
// reads another's.
// Fault names: cred.read, cred.write, cred.delete (qualified by the folded target name).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/credentials.h"

namespace vexa::platform::host {

[[nodiscard]] std::unique_ptr<CredentialStore> make_credential_store(const std::filesystem::path& root);

// One stored row as it is on disk, for tests and tools that check what a program left.
struct StoredCredentialRow {
  std::string sid;
  std::string target_name;
  std::string user_name;
  CredentialPersistence persistence = CredentialPersistence::LocalMachine;
  std::string comment;
  std::vector<std::uint8_t> protected_secret;
};

// Every row of every account, ordered by SID and target name; empty when no store exists yet.
[[nodiscard]] WinResult<std::vector<StoredCredentialRow>> list_stored_credentials(const std::filesystem::path& root);

}  // namespace vexa::platform::host
