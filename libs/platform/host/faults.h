#pragma once
// Injected faults of the host's simulated Windows facilities, shared by every process of a run.
//
// A fault is a file "<root>/faults/<facility>.<op>" (or "<facility>.<op>.<qualifier>" for one
// object, e.g. "pipe.open.vexa-service-pipe") holding "<code>" or "<code> <count>": the next
// call of that operation fails with the Windows number <code>, for ever or for <count> calls.
// The count is taken under a file lock, so several processes can consume one run of faults.
// Tests and e2e runs set faults with `FaultTable::set` or by writing the file from a shell:
//   echo "231 3" > "$VEXA_HOST_ROOT/faults/pipe.open"
//
// Facility and operation names used by the host (each header lists its own):
//   file.{read,write,replace,create_directory,remove,rename,list,metadata,lock}
//   known_folder.get.<FolderName>  pipe.{create,connect,open,read_owner}
//   token.{impersonate,open,query_level,query_user,query_groups,query_session,set,revert}
//   process.{snapshot,open,spawn,terminate}   protect.{protect,unprotect}   com.initialize
//
// Thread-safe; holds no state but the root folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform::host {

class FaultTable {
 public:
  explicit FaultTable(std::filesystem::path root);

  // The fault for this call, if one is set: the qualified file first, then the facility-wide
  // one. Consumes one use of a counted fault.
  [[nodiscard]] std::optional<WinError> take(std::string_view facility, std::string_view op,
                                             std::string_view qualifier = {}) const;

  // count = nullopt: every call fails until cleared.
  void set(std::string_view facility, std::string_view op, std::uint32_t code,
           std::optional<std::uint32_t> count = std::nullopt, std::string_view qualifier = {}) const;
  void clear(std::string_view facility, std::string_view op, std::string_view qualifier = {}) const;

 private:
  [[nodiscard]] std::filesystem::path file_for(std::string_view facility, std::string_view op,
                                               std::string_view qualifier) const;
  std::filesystem::path folder_;
};

}  // namespace vexa::platform::host
