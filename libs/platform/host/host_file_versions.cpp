/*
 * Serves version-information queries by reading the version resource out of the real PE file
 * behind a Windows path. Both public calls go through read_block, which maps the path, parses the
 * resources and returns the raw block. Nothing is kept between calls, so the size query and the
 * fetch each read the file afresh.
 */
#include "libs/platform/host/host_file_versions.h"

#include <algorithm>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/pe_resources.h"
#include "libs/platform/utf16.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kResourceTypeNotFound = 1813;
// wLength of the root node is 16 bits: no block is larger.
constexpr std::uint32_t kMaxVersionBytes = 0xFFFF;

class HostFileVersions final : public FileVersions {
 public:
  explicit HostFileVersions(std::filesystem::path root) : drives_(std::move(root)) {}

  WinResult<std::uint32_t> get_file_version_info_size(std::u16string_view path) override {
    auto block = read_block(path);
    if (!block) return std::unexpected(block.error());
    return static_cast<std::uint32_t>(block->size());
  }

  WinResult<void> get_file_version_info(std::u16string_view path, std::span<std::uint8_t> buffer) override {
    auto block = read_block(path);
    if (!block) return std::unexpected(block.error());
    // The shorter length wins: a 700-byte block and a 500-byte buffer give the first 500 bytes and
    // success.
    std::copy_n(block->begin(), std::min(block->size(), buffer.size()), buffer.begin());
    return {};
  }

 private:
  WinResult<std::vector<std::uint8_t>> read_block(std::u16string_view path) const {
    // Text after an embedded NUL is dropped, as a C string would end there.
    if (const auto nul = path.find(u'\0'); nul != std::u16string_view::npos) path = path.substr(0, nul);
    auto host = drives_.to_host(WinPath(utf16_to_utf8(path)));
    if (!host) return std::unexpected(host.error());
    auto file = open_file_source(host->path);
    if (!file) return std::unexpected(file.error());
    auto resources = read_pe_resources(**file);
    if (!resources) return std::unexpected(resources.error());
    // The first version resource in the reader's order is used, whatever its name or language.
    for (const auto& r : *resources)
      if (r.type.id == rt::kVersion) return read_resource_data(**file, r, kMaxVersionBytes);
    return std::unexpected(WinError{kResourceTypeNotFound});
  }

  DriveTable drives_;
};

}  // namespace

std::shared_ptr<FileVersions> make_file_versions(std::filesystem::path root) {
  return std::make_shared<HostFileVersions>(std::move(root));
}

}  // namespace vexa::platform::host
