/*
 * Reads and writes disk usage scans as JSON and checks that their folder list forms a proper tree.
 * Text is parsed, opened as a scan record and filled member by member, with the nested lists going
 * through one reader per entry type; the first error ends the whole read. The tree check is a
 * separate step that read_disk_usage_scan does not call, so a caller that relies on parent indices
 * must run it on the folders afterwards. The writers produce the object form with every key
 * present, which the readers accept again.
 */
#include "src/contract/disk_usage_records.h"

#include <fmt/core.h>

#include "src/contract/record_form.h"
#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {

// The order is that of the array form, so a name moved here changes the meaning of array elements.
constexpr std::array<std::string_view, 6> kFolderFields = {"parent",   "name",  "totalBytes",
                                                           "ownBytes", "label", "previousBytes"};
constexpr std::array<std::string_view, 3> kFileFields = {"path", "bytes", "category"};
constexpr std::array<std::string_view, 2> kTotalFields = {"category", "bytes"};
// "volumeFreeBytes" has to stay last: the array form is defined as this list without its final
// name.
constexpr std::array<std::string_view, 14> kScanFields = {"version",
                                                          "id",
                                                          "root",
                                                          "volumeSerial",
                                                          "scannedAtMs",
                                                          "volumeTotalBytes",
                                                          "volumeUsedBytes",
                                                          "countedBytes",
                                                          "unreadableCount",
                                                          "folders",
                                                          "largestFiles",
                                                          "categories",
                                                          "previousScanAtMs",
                                                          "volumeFreeBytes"};

// A scan given as an array holds its first 13 members in order: the free space is kept by name
// only ("volumeFreeBytes"), so an array reads with it unknown. Any other length is refused.
constexpr std::size_t kScanArrayElements = kScanFields.size() - 1;

// An array is opened with the first 13 names and an object with all 14. Leaving out the last name
// for arrays is what makes the later lookup of the free space come back empty instead of reaching
// for a 14th element.
std::expected<json::RecordReader, json::JsonError> open_scan(const json::Value& v) {
  // The length is compared before the record is opened so that the message can state the 13
  // elements an array needs. Values that are neither arrays nor objects are left to
  // RecordReader::open.
  if (v.is_array() && v.size() != kScanArrayElements)
    return std::unexpected(json::JsonError{fmt::format("invalid length {}, expected struct DiskUsageScan with {}",
                                                       v.size(), elements_text(kScanArrayElements))});
  return json::RecordReader::open(v, "DiskUsageScan",
                                  std::span(kScanFields).first(v.is_array() ? kScanArrayElements : kScanFields.size()));
}

// A missing member and a null both mean no category, but a name that is not in the table is an
// error and is not turned into an empty value.
std::expected<std::optional<DiskUsageCategory>, json::JsonError> optional_category(const json::RecordReader& r,
                                                                                   std::string_view field) {
  const json::Value* v = r.find(field);
  if (v == nullptr || v->is_null()) return std::optional<DiskUsageCategory>{};
  VEXA_CONTRACT_TRY(category, read_disk_usage_category(*v));
  return std::optional<DiskUsageCategory>(*category);
}

void write_optional_category(json::Writer& w, std::string_view key, const std::optional<DiskUsageCategory>& c) {
  w.key(key);
  if (c)
    write_disk_usage_category(w, *c);
  else
    w.null();
}

// The callback must write exactly one value per item, because each call fills one array element.
// An empty vector gives [].
template <class T, class Write>
void write_list(json::Writer& w, std::string_view key, const std::vector<T>& items, Write write_one) {
  w.key(key).begin_array();
  for (const auto& item : items) write_one(w, item);
  w.end_array();
}

}  // namespace

// The position of the matched name is cast to the enumerator, so kDiskUsageCategoryNames must
// follow the order of the enum.
std::expected<DiskUsageCategory, json::JsonError> read_disk_usage_category(const json::Value& v) {
  VEXA_CONTRACT_TRY(index, read_unit_variant(v, kDiskUsageCategoryNames));
  return static_cast<DiskUsageCategory>(*index);
}

// The parent is read as a plain number. Whether it points at an earlier entry can only be judged
// with the whole list, which check_folder_tree does.
std::expected<FolderEntry, json::JsonError> read_folder_entry(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_exact_record(v, "FolderEntry", kFolderFields));
  FolderEntry entry;
  VEXA_CONTRACT_TRY(parent, r->optional<std::uint32_t>("parent"));
  entry.parent = *parent;
  VEXA_CONTRACT_TRY(name, r->required<std::string>("name"));
  entry.name = std::move(*name);
  VEXA_CONTRACT_TRY(total, r->required<std::uint64_t>("totalBytes"));
  entry.total_bytes = *total;
  VEXA_CONTRACT_TRY(own, r->required<std::uint64_t>("ownBytes"));
  entry.own_bytes = *own;
  VEXA_CONTRACT_TRY(label, optional_category(*r, "label"));
  entry.label = *label;
  VEXA_CONTRACT_TRY(previous, r->optional<std::uint64_t>("previousBytes"));
  entry.previous_bytes = *previous;
  return entry;
}

std::expected<FileEntry, json::JsonError> read_file_entry(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_exact_record(v, "FileEntry", kFileFields));
  VEXA_CONTRACT_TRY(path, r->required<std::string>("path"));
  VEXA_CONTRACT_TRY(bytes, r->required<std::uint64_t>("bytes"));
  VEXA_CONTRACT_TRY(category, optional_category(*r, "category"));
  // The values are matched to the members by position, so the order of the members in FileEntry
  // matters here.
  return FileEntry{std::move(*path), *bytes, *category};
}

std::expected<CategoryTotal, json::JsonError> read_category_total(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_exact_record(v, "CategoryTotal", kTotalFields));
  // The category is required here, unlike in folder and file entries, since the total is counted
  // for that category.
  VEXA_CONTRACT_TRY(category, required_with<DiskUsageCategory>(*r, "category", read_disk_usage_category));
  VEXA_CONTRACT_TRY(bytes, r->required<std::uint64_t>("bytes"));
  return CategoryTotal{*category, *bytes};
}

// Members are read in the order of kScanFields, so when several are bad the error names the
// earliest one.
std::expected<DiskUsageScan, json::JsonError> read_disk_usage_scan(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_scan(v));
  DiskUsageScan scan;
  VEXA_CONTRACT_TRY(version, r->required<std::uint32_t>("version"));
  scan.version = *version;
  VEXA_CONTRACT_TRY(id, r->required<std::string>("id"));
  scan.id = std::move(*id);
  VEXA_CONTRACT_TRY(root, r->required<std::string>("root"));
  scan.root = std::move(*root);
  VEXA_CONTRACT_TRY(serial, r->required<std::uint32_t>("volumeSerial"));
  scan.volume_serial = *serial;
  VEXA_CONTRACT_TRY(scanned_at, r->required<std::int64_t>("scannedAtMs"));
  scan.scanned_at_ms = *scanned_at;
  VEXA_CONTRACT_TRY(total, r->required<std::uint64_t>("volumeTotalBytes"));
  scan.volume_total_bytes = *total;
  VEXA_CONTRACT_TRY(used, r->required<std::uint64_t>("volumeUsedBytes"));
  scan.volume_used_bytes = *used;
  VEXA_CONTRACT_TRY(counted, r->required<std::uint64_t>("countedBytes"));
  scan.counted_bytes = *counted;
  VEXA_CONTRACT_TRY(unreadable, r->required<std::uint64_t>("unreadableCount"));
  scan.unreadable_count = *unreadable;
  // The lambda binds the entry reader to read_list, because required_with expects a function that
  // takes just the JSON value. One bad folder refuses the whole scan.
  VEXA_CONTRACT_TRY(folders, required_with<std::vector<FolderEntry>>(*r, "folders", [](const json::Value& list) {
                      return read_list<FolderEntry>(list, read_folder_entry);
                    }));
  scan.folders = std::move(*folders);
  VEXA_CONTRACT_TRY(files, required_with<std::vector<FileEntry>>(*r, "largestFiles", [](const json::Value& list) {
                      return read_list<FileEntry>(list, read_file_entry);
                    }));
  scan.largest_files = std::move(*files);
  VEXA_CONTRACT_TRY(categories,
                    required_with<std::vector<CategoryTotal>>(*r, "categories", [](const json::Value& list) {
                      return read_list<CategoryTotal>(list, read_category_total);
                    }));
  scan.categories = std::move(*categories);
  VEXA_CONTRACT_TRY(previous, r->optional<std::int64_t>("previousScanAtMs"));
  scan.previous_scan_at_ms = *previous;
  // Empty for a scan in array form and for an object without this key or with null in it.
  VEXA_CONTRACT_TRY(free, r->optional<std::uint64_t>("volumeFreeBytes"));
  scan.volume_free_bytes = *free;
  return scan;
}

// Malformed JSON and a wrong record shape come back as the same error type, so callers handle one
// kind of failure.
std::expected<DiskUsageScan, json::JsonError> read_disk_usage_scan_text(std::string_view text) {
  VEXA_CONTRACT_TRY(parsed, json::parse(text));
  return read_disk_usage_scan(*parsed);
}

// Demands that entry 0 is the root and that each parent stands before its children. Parents (none,
// 0, 1) pass, while (none, 2, 0) fail at entry 1, which names a later one. An empty list passes,
// so a caller that needs a root must check for it.
std::expected<void, std::string> check_folder_tree(const std::vector<FolderEntry>& folders) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const FolderEntry& entry = folders[i];
    if (i == 0 && entry.parent) return std::unexpected(std::string("the root folder entry has a parent"));
    if (i > 0 && !entry.parent) return std::unexpected(fmt::format("folder entry {} has no parent", i));
    // Demanding a strictly smaller index rules out an entry that is its own parent as well as
    // longer loops, so following parents from any entry ends at 0. The line before has already
    // made sure that the optional holds a value.
    if (i > 0 && *entry.parent >= i)
      return std::unexpected(fmt::format("folder entry {} names entry {} as its parent", i, *entry.parent));
    // The root's name is the root path itself ("D:\"): only the names below it are components.
    if (i == 0) continue;
    const std::string& name = entry.name;
    // Each name must be a single path component. A separator, "." or ".." would make a path built
    // from the names lead to some other folder, and both slashes are tested because Windows
    // accepts either.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
      return std::unexpected(fmt::format("folder entry {} has an invalid name", i));
  }
  return {};
}

// The enumerator is used as an unchecked index, so it must be one of the named categories.
void write_disk_usage_category(json::Writer& w, DiskUsageCategory category) {
  w.string(kDiskUsageCategoryNames[static_cast<std::size_t>(category)]);
}

void write_folder_entry(json::Writer& w, const FolderEntry& entry) {
  w.begin_object();
  w.key("parent");
  // Null is needed for the root because 0 is a real parent: it is the index of the root itself.
  if (entry.parent)
    w.u64(*entry.parent);
  else
    w.null();
  w.key("name").string(entry.name);
  w.key("totalBytes").u64(entry.total_bytes);
  w.key("ownBytes").u64(entry.own_bytes);
  write_optional_category(w, "label", entry.label);
  // A previous size of 0 is written as 0 and an unknown one as null, so a folder that was empty
  // before stays distinct from one without an earlier figure.
  write_optional_u64(w, "previousBytes", entry.previous_bytes);
  w.end_object();
}

void write_file_entry(json::Writer& w, const FileEntry& entry) {
  w.begin_object();
  w.key("path").string(entry.path);
  w.key("bytes").u64(entry.bytes);
  write_optional_category(w, "category", entry.category);
  w.end_object();
}

void write_category_total(json::Writer& w, const CategoryTotal& total) {
  w.begin_object();
  w.key("category");
  write_disk_usage_category(w, total.category);
  w.key("bytes").u64(total.bytes);
  w.end_object();
}

// The keys follow kScanFields. Writing an object and not an array is what lets the free space
// survive being read back.
void write_disk_usage_scan(json::Writer& w, const DiskUsageScan& scan) {
  w.begin_object();
  w.key("version").u64(scan.version);
  w.key("id").string(scan.id);
  w.key("root").string(scan.root);
  w.key("volumeSerial").u64(scan.volume_serial);
  w.key("scannedAtMs").i64(scan.scanned_at_ms);
  w.key("volumeTotalBytes").u64(scan.volume_total_bytes);
  w.key("volumeUsedBytes").u64(scan.volume_used_bytes);
  w.key("countedBytes").u64(scan.counted_bytes);
  w.key("unreadableCount").u64(scan.unreadable_count);
  write_list(w, "folders", scan.folders, write_folder_entry);
  write_list(w, "largestFiles", scan.largest_files, write_file_entry);
  write_list(w, "categories", scan.categories, write_category_total);
  w.key("previousScanAtMs");
  // Times are signed, so they go through i64, while the byte counts use u64.
  if (scan.previous_scan_at_ms)
    w.i64(*scan.previous_scan_at_ms);
  else
    w.null();
  w.key("volumeFreeBytes");
  // Null means that the free space is unknown; 0 would say that the volume is full.
  if (scan.volume_free_bytes)
    w.u64(*scan.volume_free_bytes);
  else
    w.null();
  w.end_object();
}

// The percentage is written as the record holds it, neither worked out from the byte count nor
// limited to 100 here.
void write_disk_usage_progress(json::Writer& w, const DiskUsageProgress& progress) {
  w.begin_object();
  w.key("root").string(progress.root);
  w.key("files").u64(progress.files);
  w.key("folders").u64(progress.folders);
  w.key("bytes").u64(progress.bytes);
  w.key("percent").u64(progress.percent);
  w.end_object();
}

}  // namespace vexa::app::contract
