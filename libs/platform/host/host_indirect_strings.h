#pragma once
// Indirect strings on this machine: a table "<root>/indirect_strings.json" ({"<reference>": "<text>",
// ...}) stands for the string resources of modules and packages. A reference missing from the table
// (or no table) fails with the HRESULT Windows gives (indirect_strings.h); a text longer than the
// caller's buffer is cut to fit, as SHLoadIndirectString cuts it. Fault "indirect_string.load"
// (faults.h) fails every lookup with its number. Thread-safe.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "libs/platform/indirect_strings.h"

namespace vexa::platform::host {

// Test handle: sets the table's entries (replacing the file).
bool write_indirect_strings(const std::filesystem::path& root, const std::map<std::string, std::string>& table);

[[nodiscard]] std::shared_ptr<IndirectStrings> make_indirect_strings(std::filesystem::path root);

}  // namespace vexa::platform::host
