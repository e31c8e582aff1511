/*
 * Resolves string references by looking them up in a JSON table under the root directory. The
 * table is read again on every lookup, so text saved by write_indirect_strings is seen by the next
 * call and no parsed state is shared between threads.
 */
#include "libs/platform/host/host_indirect_strings.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"
#include "libs/platform/utf16.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kTableFile = "indirect_strings.json";

class HostIndirectStrings final : public IndirectStrings {
 public:
  explicit HostIndirectStrings(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<std::string> load_indirect_string(std::string_view reference, std::size_t max_units) override {
    if (auto fault = faults_.take("indirect_string", "load")) return std::unexpected(*fault);
    // The form of the reference picks the error, which is the same whether the file, its JSON or
    // the entry is what is missing.
    const bool package_reference = reference.starts_with("@{");
    const WinError missing{package_reference ? kPackageResourceNotFoundHresult : kResourceNameNotFoundHresult};
    std::ifstream in(root_ / kTableFile);
    if (!in) return std::unexpected(missing);
    // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
    const auto table = nlohmann::json::parse(in, nullptr, false);
    if (table.is_discarded() || !table.is_object()) return std::unexpected(missing);
    const auto found = table.find(std::string(reference));
    if (found == table.end() || !found->is_string()) return std::unexpected(missing);
    std::u16string units = utf8_to_utf16(found->get<std::string>());
    // The buffer keeps room for its NUL.
    if (max_units == 0) return std::string();
    // Lengths count UTF-16 units, not bytes: with max_units 4, "Hello" becomes "Hel". A zero was
    // handled above, since 0 - 1 would wrap to a huge limit.
    if (units.size() > max_units - 1) units.resize(max_units - 1);
    return utf16_to_utf8(units);
  }

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

bool write_indirect_strings(const std::filesystem::path& root, const std::map<std::string, std::string>& table) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [reference, text] : table) doc[reference] = text;
  // The root directory must exist already, as opening the stream creates the file but no
  // directories.
  std::ofstream out(root / kTableFile, std::ios::trunc);
  out << doc.dump(2);
  return static_cast<bool>(out);
}

std::shared_ptr<IndirectStrings> make_indirect_strings(std::filesystem::path root) {
  return std::make_shared<HostIndirectStrings>(std::move(root));
}

}  // namespace vexa::platform::host
