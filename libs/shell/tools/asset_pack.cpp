// asset_pack: packs a folder of front-end files into the program's asset table at build time.
//
//   asset_pack --input DIR --output DIR --name NAME [--quality Q] [--jobs N]
//
// Every file below the input folder becomes one entry, keyed "/" + its path with "/" separators,
// compressed with brotli (quality Q, default 11) by N threads (default 3). Written to the output
// folder, each only when its content changed (so an unchanged export rebuilds nothing):
//   NAME.blob   the compressed streams back to back
//   NAME.S      assembler that .incbin's the blob as the symbol NAME_blob
//   NAME.cpp    the entries (sorted by key), the perfect-hash index, the "'sha256-…'" hash of
//               every ".js" file and the inline-script hashes of every ".html" page, and
//               `vexa::shell::AssetTable NAME()` over them
// Compressed streams are kept in NAME.cache/ by the SHA-256 of the file, so only changed files are
// compressed again. Exit status 0 on success, 1 with a message on standard error otherwise.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <openssl/sha.h>

#include "libs/shell/asset_index.h"
#include "libs/shell/assets.h"

namespace fs = std::filesystem;
using vexa::shell::brotli_compress;

namespace {

constexpr std::string_view kUsage =
    "usage: asset_pack --input DIR --output DIR --name NAME [--quality Q] [--jobs N]\n"
    "Packs every file below DIR into NAME.blob, NAME.S and NAME.cpp in the output folder\n"
    "(brotli quality Q, default 11, on N threads, default 3).\n";

struct File {
  std::string key;
  fs::path path;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> compressed;
};

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_if_changed(const fs::path& path, std::string_view content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == content) return true;
    }
  }
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

std::string hex_sha256(std::span<const std::uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// A C++ string literal of `text` (octal escapes never run into the next character).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\')
      out += {'\\', ch};
    else if (c >= 0x20 && c < 0x7F && c != '?')
      out += ch;
    else
      out += fmt::format("\\{:03o}", c);
  }
  return out + "\"";
}

int fail(const std::string& message) {
  std::cerr << "asset_pack: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path input, output;
  std::string name;
  int quality = 11;
  unsigned jobs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) return fail(fmt::format("{} needs a value\n{}", a, kUsage));
    const std::string value = argv[++i];
    if (a == "--input")
      input = value;
    else if (a == "--output")
      output = value;
    else if (a == "--name")
      name = value;
    else if (a == "--quality")
      quality = std::stoi(value);
    else if (a == "--jobs")
      jobs = static_cast<unsigned>(std::max(1, std::stoi(value)));
    else
      return fail(fmt::format("unknown argument {}\n{}", a, kUsage));
  }
  if (input.empty() || output.empty() || name.empty()) return fail(std::string(kUsage));
  if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") != std::string::npos)
    return fail("the name must be a lower-case C++ identifier");
  std::error_code ec;
  if (!fs::is_directory(input, ec)) return fail(fmt::format("no folder {}", input.string()));
  const fs::path cache = output / (name + ".cache");
  fs::create_directories(cache, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", cache.string(), ec.message()));

  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.path = it->path();
    f.key = "/" + fs::relative(it->path(), input).generic_string();
    files.push_back(std::move(f));
  }
  if (ec) return fail(fmt::format("cannot walk {}: {}", input.string(), ec.message()));
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  // Compress on `jobs` threads; a file whose content is in the cache is not compressed again.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < std::min<std::size_t>(jobs, std::max<std::size_t>(files.size(), 1)); ++w)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        File& f = files[i];
        f.bytes = read_bytes(f.path);
        const fs::path cached = cache / (hex_sha256(f.bytes) + fmt::format(".q{}.br", quality));
        if (fs::exists(cached)) {
          f.compressed = read_bytes(cached);
          continue;
        }
        f.compressed = brotli_compress(f.bytes, quality);
        (void)write_if_changed(
            cached, std::string_view(reinterpret_cast<const char*>(f.compressed.data()), f.compressed.size()));
      }
    });
  for (auto& w : workers) w.join();

  std::string blob;
  std::vector<std::string_view> keys;
  std::ostringstream entries, scripts, pages, page_arrays;
  std::size_t page_count = 0, script_count = 0;
  for (const auto& f : files) {
    entries << "    {" << literal(f.key) << ", " << blob.size() << "u, " << f.compressed.size() << "u},\n";
    blob.append(reinterpret_cast<const char*>(f.compressed.data()), f.compressed.size());
    keys.push_back(f.key);
    if (f.key.ends_with(".js")) {
      scripts << "    " << literal(vexa::shell::script_hash(f.bytes)) << ",\n";
      ++script_count;
    }
    if (f.key.ends_with(".html")) {
      const auto hashes = vexa::shell::inline_script_hashes(
          std::string_view(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()));
      if (hashes.empty()) continue;
      page_arrays << "constexpr std::string_view kPage" << page_count << "[] = {";
      for (const auto& h : hashes) page_arrays << literal(h) << ", ";
      page_arrays << "};\n";
      pages << "    {" << literal(f.key) << ", kPage" << page_count << "},\n";
      ++page_count;
    }
  }
  const auto index = vexa::shell::build_asset_index(keys);
  const auto numbers = [](const std::vector<std::uint32_t>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += fmt::format("{}u,{}", v[i], i % 16 == 15 ? "\n    " : " ");
    return out;
  };
  const fs::path blob_path = fs::absolute(output / (name + ".blob"));
  std::string assembly = fmt::format(
      "// Generated by asset_pack from {}.\n"
      "  .section .rodata\n  .balign 16\n  .globl {}_blob\n  .type {}_blob, @object\n{}_blob:\n"
      "  .incbin {}\n  .byte 0\n  .size {}_blob, . - {}_blob\n  .section .note.GNU-stack,\"\",@progbits\n",
      input.generic_string(), name, name, name, literal(blob_path.generic_string()), name, name);
  const bool empty = files.empty();
  std::string source = fmt::format(
      "// Generated by asset_pack from {}: {} files.\n"
      "#include <cstdint>\n#include <string_view>\n\n#include \"libs/shell/assets.h\"\n\n"
      "extern \"C\" const std::uint8_t {}_blob[];\n\nnamespace {{\n\nusing vexa::shell::PackedEntry;\n"
      "using vexa::shell::PackedPageHashes;\n\n",
      input.generic_string(), files.size(), name);
  if (!empty) {
    source += "constexpr PackedEntry kEntries[] = {\n" + entries.str() + "};\n";
    source += "constexpr std::uint32_t kDisplacements[] = {\n    " + numbers(index.displacements) + "};\n";
    source += "constexpr std::uint32_t kSlots[] = {\n    " + numbers(index.slots) + "};\n";
  }
  if (script_count > 0) source += "constexpr std::string_view kScriptHashes[] = {\n" + scripts.str() + "};\n";
  source += page_arrays.str();
  if (page_count > 0) source += "constexpr PackedPageHashes kPages[] = {\n" + pages.str() + "};\n";
  source += fmt::format(
      "\n}}  // namespace\n\nnamespace vexa::shell {{\n\nAssetTable {}() {{\n  return AssetTable(PackedAssets{{{}, {}, "
      "{}, {}_blob, {}, {}}});\n}}\n\n"
      "}}  // namespace vexa::shell\n",
      name, empty ? "{}" : "kEntries", empty ? "{}" : "kDisplacements", empty ? "{}" : "kSlots", name,
      script_count > 0 ? "kScriptHashes" : "{}", page_count > 0 ? "kPages" : "{}");
  if (!write_if_changed(blob_path, blob) || !write_if_changed(output / (name + ".S"), assembly) ||
      !write_if_changed(output / (name + ".cpp"), source))
    return fail(fmt::format("cannot write into {}", output.string()));
  return 0;
}
