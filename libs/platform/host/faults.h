#pragma once
// Injected faults of the host's simulated Windows facilities, shared by every process of a run.
//
// A fault is a file "<root>/faults/<facility>.<op>" (or "<facility>.<op>.<object>" for one
// object, e.g. "pipe.open.vexa-service-pipe") holding one line:
//   "<code>"                    the calls of that operation fail with the Windows number <code>
//   "<code> <count>"            ... for <count> calls
//   "<code> <count|*> <skip>"   the first <skip> calls pass, then <count> (or every) call fails
//   "hold"                      each call waits, before it acts, while the file exists
//   "hold-after"                each call acts, then waits before it returns while the file exists
// A held call writes "<fault file>.held" (its process id) and removes it when it goes on, so a
// test can wait for the call to be parked and then kill the process there. Only operations whose
// header names them honour "hold-after".
// The counts are taken under a file lock, so several processes can consume one run of faults.
// In a file name the object's "%" and "/" are written "%25" and "%2F". Facilities whose names
// ignore case take the object in a folded form, which their header gives.
// Tests and e2e runs set faults with `FaultTable::set` or by writing the file from a shell:
//   echo "231 3" > "$VEXA_HOST_ROOT/faults/pipe.open"
//
// Facility and operation names used by the host (each header lists its own):
//   file.{read,write,replace,replace_write,replace_sync,replace_rename,create_directory,remove,
//         rename,list,metadata,lock,delete,open_folder}   (a folder handle's deletes of what its listing
//         named, while no fault was set at the listing, are not looked up one by one)
//   known_folder.get.<FolderName>  pipe.{create,connect,open,read_owner}
//   token.{impersonate,open,query_level,query_user,query_groups,query_session,set,revert}
//   process.{snapshot,open,spawn,terminate}   protect.{protect,unprotect}   com.initialize
//   registry.<Operation>[.<key path>|<value name or index>]   (registry_store.h)
//   scm.<Operation>[.<service name>]                          (scm_store.h)
//   wfp.<operation>   (host_filtering_engine.h)    iphlp.<operation>   (host_ip_helper.h)
//   eventlog.clear[.<channel>]   (host_event_log.h)
//   wireguard.{load,resolve.<function>,<function>}   (host_wireguard.h)
//
// Thread-safe; holds no state but the root folder and, once the fault folder exists, an open
// handle of it that its copies share (the common "no fault here" answer is then one look-up of a
// name in that folder rather than of a whole path).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform::host {

inline constexpr std::string_view kHoldBefore = "hold";
inline constexpr std::string_view kHoldAfter = "hold-after";

class FaultTable {
 public:
  explicit FaultTable(std::filesystem::path root);

  // The fault for this call, if one is set: the qualified file first, then the facility-wide
  // one. Consumes one use of a counted fault (or one skipped call: that call passes).
  [[nodiscard]] std::optional<WinError> take(std::string_view facility, std::string_view op,
                                             std::string_view qualifier = {}) const;
  // The same with several qualifiers, most specific first; the facility-wide file comes last.
  [[nodiscard]] std::optional<WinError> take(std::string_view facility, std::string_view op,
                                             std::span<const std::string> qualifiers) const;

  // Waits while a "hold-after" file of the operation exists: called once the operation acted.
  void hold_after(std::string_view facility, std::string_view op, std::string_view qualifier = {}) const;

  // count = nullopt: every call fails until cleared. False when the file cannot be written (an
  // object too long for a file name, a root that cannot be written).
  bool set(std::string_view facility, std::string_view op, std::uint32_t code,
           std::optional<std::uint32_t> count = std::nullopt, std::string_view qualifier = {},
           std::uint32_t skip = 0) const;
  // Writes a hold file: `word` is kHoldBefore or kHoldAfter.
  bool set_hold(std::string_view facility, std::string_view op, std::string_view word,
                std::string_view qualifier = {}) const;
  void clear(std::string_view facility, std::string_view op, std::string_view qualifier = {}) const;
  // Every fault of the facility.
  void clear_all(std::string_view facility) const;
  // True when the fault folder holds no file at all (or does not exist): no call can fail or be
  // held, so a caller may skip naming its objects.
  [[nodiscard]] bool folder_empty() const;

 private:
  void hold(std::string_view facility, std::string_view op, std::span<const std::string> qualifiers,
            std::string_view word) const;
  [[nodiscard]] std::filesystem::path file_for(std::string_view facility, std::string_view op,
                                               std::string_view qualifier) const;
  [[nodiscard]] std::string file_name(std::string_view facility, std::string_view op, std::string_view qualifier) const;
  // Whether the fault file of that name exists.
  [[nodiscard]] bool exists(const std::string& name) const;
  // Opens the fault folder into the handle; false while it does not exist.
  [[nodiscard]] bool open_folder() const;
  struct FolderHandle;
  std::filesystem::path folder_;
  std::shared_ptr<FolderHandle> handle_;
};

}  // namespace vexa::platform::host
