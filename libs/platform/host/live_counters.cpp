/*
 * Answers Windows-style questions about memory, disks, volumes and network links from files under
 * /proc and /sys and from the drive folders of the host root. The factories at the end build one
 * object per facility; queries and physical drives are opened from those objects and carry a copy
 * of their opener's fault table. Calls that can have a fault injected ask that table before they
 * read any Linux data. Two orders matter to callers: a perf query has no values until it has been
 * collected, and a volume name is known only after the same object has enumerated the volumes.
 * Binary answers are built as byte buffers at the offsets of the Windows structures.
 */
#include "libs/platform/host/live_counters.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_environment.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

// Only the first line counts. An absent or zero-byte file gives nullopt, while a blank line gives
// an empty string, so callers that need text must test for both. Trailing blanks go because the
// kernel pads some names, such as SCSI model names, to a fixed width.
std::optional<std::string> read_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<std::int64_t> read_number(const fs::path& path) {
  auto line = read_line(path);
  if (!line) return std::nullopt;
  // stoll throws both for text that does not start with a number and for a value beyond 64 bits;
  // either becomes nullopt, so a caller sees one kind of "not told". A negative value passes, so
  // the callers that need a count test the sign themselves.
  try {
    std::size_t used = 0;
    const long long v = std::stoll(*line, &used);
    return static_cast<std::int64_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

// Writes in the machine's own byte order and grows the buffer with zeros when the field lies past
// its end. A write at 16 into an empty buffer leaves 20 bytes.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}

// The unexpected value converts to a WinResult of whatever type the calling method returns, so one
// helper serves them all.
std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// ---- memory counters ---------------------------------------------------------------------------

class HostPerfQuery final : public PerfQuery {
 public:
  HostPerfQuery(fs::path meminfo, FaultTable faults) : meminfo_(std::move(meminfo)), faults_(std::move(faults)) {}

  WinResult<PerfCounterId> add_english_counter(std::string_view path) override {
    if (auto f = faults_.take("perf", "add")) return fail(f->code);
    // The key must match the whole path, letter case included. A counter is the sum of its listed
    // /proc/meminfo fields.
    static const std::map<std::string_view, std::vector<std::string>> kFields = {
        {"\\Memory\\Standby Cache Normal Priority Bytes", {"Inactive(file)"}},
        {"\\Memory\\Modified Page List Bytes", {"Dirty", "Writeback"}},
        {"\\Memory\\Cache Bytes", {"Buffers", "SReclaimable"}},
    };
    const auto it = kFields.find(path);
    if (it == kFields.end()) return fail(pdh::kCStatusNoCounter);
    counters_.push_back(it->second);
    // The id is the position in counters_, which is only ever appended to, so earlier ids stay
    // valid. Adding the same path twice gives two ids with equal values.
    return static_cast<PerfCounterId>(counters_.size() - 1);
  }

  WinResult<void> collect() override {
    if (auto f = faults_.take("perf", "collect")) return fail(f->code);
    std::ifstream in(meminfo_);
    if (!in) return fail(pdh::kNoData);
    std::map<std::string, std::int64_t> kib_by_field;
    std::string line;
    while (std::getline(in, line)) {
      // A line such as "Dirty:   128 kB" is stored as Dirty = 128; the unit after the number is
      // not read. Lines without a colon or a number are passed over.
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::istringstream value(line.substr(colon + 1));
      std::int64_t kib = 0;
      if (value >> kib) kib_by_field[line.substr(0, colon)] = kib;
    }
    // The snapshot is replaced as a whole after the read, so fields of two collections never mix,
    // and a collect that could not open the file leaves the previous values in place. It keeps all
    // parsed fields, not just those asked for, so a counter added after a collect can be read
    // without another one.
    snapshot_ = std::move(kib_by_field);
    collected_ = true;
    return {};
  }

  // Two kinds of failure are kept apart: an id that was never given out fails the call, while a
  // counter without a value succeeds and carries the reason in its status.
  WinResult<PerfCounterValue> formatted_large(PerfCounterId counter) override {
    if (counter >= counters_.size()) return fail(pdh::kInvalidHandle);
    if (!collected_) return PerfCounterValue{pdh::kCStatusInvalidData, 0};
    std::int64_t bytes = 0;
    for (const auto& field : counters_[counter]) {
      const auto it = snapshot_.find(field);
      // One missing field voids the whole counter, since a partial sum would look like a real
      // value.
      if (it == snapshot_.end()) return PerfCounterValue{pdh::kCStatusNoCounter, 0};
      // The fields are in KiB: Dirty 100 and Writeback 4 add up to 104 × 1024 = 106,496 bytes.
      bytes += it->second * 1024;
    }
    return PerfCounterValue{pdh::kCStatusValidData, bytes};
  }

 private:
  fs::path meminfo_;
  FaultTable faults_;
  std::vector<std::vector<std::string>> counters_;
  std::map<std::string, std::int64_t> snapshot_;
  bool collected_ = false;
};

class HostPerfCounters final : public PerfCounters {
 public:
  HostPerfCounters(const fs::path& root, LinuxSources sources) : faults_(root), sources_(std::move(sources)) {}
  WinResult<std::unique_ptr<PerfQuery>> open_query() override {
    if (auto f = faults_.take("perf", "open")) return fail(f->code);
    // The file is not opened here, so a missing meminfo shows only when the query is collected.
    return std::make_unique<HostPerfQuery>(sources_.proc_root / "meminfo", faults_);
  }

 private:
  FaultTable faults_;
  LinuxSources sources_;
};

// ---- disks -----------------------------------------------------------------------------------

bool is_physical_disk_name(const std::string& name) {
  // Names are matched by prefix, so "loop" leaves out loop0 and loop12 alike. Adding or removing a
  // prefix here can renumber the physical drives, because a drive's number is its place in the
  // filtered list.
  for (std::string_view skip : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"}) {
    if (name.rfind(skip, 0) == 0) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> physical_disks(const fs::path& sys_root) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a missing block folder yields an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(sys_root / "block", ec)) {
    const std::string name = entry.path().filename().string();
    if (is_physical_disk_name(name)) names.push_back(name);
  }
  // A directory is read in no promised order; sorting makes the numbers repeatable. The order is
  // that of the text, so sdaa comes before sdb. open_physical_drive and disk_number_of both rely
  // on this same list, which is what makes an extent's disk number open the right drive.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> disk_serial(const fs::path& disk) {
  // The first non-empty text wins; a file that exists but holds a blank line does not stop the
  // search.
  for (const auto& candidate : {disk / "device" / "serial", disk / "serial"}) {
    if (auto s = read_line(candidate); s && !s->empty()) return s;
  }
  // SCSI unit serial number page: a 4-byte header, then the serial.
  std::ifstream vpd(disk / "device" / "vpd_pg80", std::ios::binary);
  std::ostringstream read;  // a failed read ends the copy quietly, unlike a buffer iterator
  read << vpd.rdbuf();
  const std::string page = std::move(read).str();
  // A page of four bytes or fewer has a header but no serial and counts as none. A 12-byte page
  // gives the 8 bytes after its header.
  if (page.size() > 4) return page.substr(4);
  return std::nullopt;
}

namespace {

// The kernel's name prefix decides alone, with no look at the hardware: sda gives SATA, whatever
// the link behind it. "xvd" needs its own test because the match is at the start of the name. Any
// other name gives 0, the unknown bus type.
std::uint32_t bus_type_of(const std::string& name) {
  if (name.rfind("nvme", 0) == 0) return kBusTypeNvme;
  if (name.rfind("sd", 0) == 0) return kBusTypeSata;
  if (name.rfind("vd", 0) == 0 || name.rfind("xvd", 0) == 0) return 14;  // BusTypeVirtual
  if (name.rfind("mmcblk", 0) == 0) return 13;                           // BusTypeMmc
  return 0;
}

// Path and name are fixed when the drive is opened, so the object stays with its disk even if a
// later listing numbers the disks differently. The facts themselves are read anew on each call.
class HostPhysicalDrive final : public PhysicalDrive {
 public:
  HostPhysicalDrive(fs::path disk, std::string name, FaultTable faults)
      : disk_(std::move(disk)), name_(std::move(name)), faults_(std::move(faults)) {}

  WinResult<std::vector<std::uint8_t>> device_descriptor(std::size_t capacity) override {
    if (auto f = faults_.take("storage", "descriptor")) return fail(f->code);
    std::vector<std::uint8_t> b(kDeviceDescriptorHeaderSize, 0);
    // Appends a zero-terminated text behind the header and returns its offset from the start of
    // the buffer; 0 means that the descriptor has no such text. It can move the buffer's storage,
    // so no pointer into b may be held across a call.
    const auto text_at = [&](const std::optional<std::string>& text) -> std::uint32_t {
      if (!text) return 0;
      const auto at = static_cast<std::uint32_t>(b.size());
      b.insert(b.end(), text->begin(), text->end());
      b.push_back(0);
      return at;
    };
    put32(b, 0, 1);
    put32(b, 16, text_at(read_line(disk_ / "device" / "model")));
    put32(b, kDeviceDescriptorSerialOffsetAt, text_at(disk_serial(disk_)));
    put32(b, kDeviceDescriptorBusTypeAt, bus_type_of(name_));
    const auto removable = read_number(disk_ / "removable");
    b[10] = removable && *removable != 0 ? 1 : 0;
    // The size field must be filled after the texts have been appended, because they lengthen the
    // buffer.
    put32(b, 4, static_cast<std::uint32_t>(b.size()));
    // A small buffer gets the front of the descriptor, but the size field still tells the full
    // length. A caller can thus ask with room for the header first and again with enough room.
    if (b.size() > capacity) b.resize(capacity);
    return b;
  }

  WinResult<std::vector<std::uint8_t>> nvme_identify_controller() override {
    if (auto f = faults_.take("storage", "identify")) return fail(f->code);
    // The bus type guards the layout below: a disk that is not NVMe has no identify data to offer.
    if (bus_type_of(name_) != kBusTypeNvme) return fail(win::kNotSupported);
    std::vector<std::uint8_t> b(kNvmeQueryBufferSize, 0);
    // The first 8 bytes are the outer descriptor's version and size; the protocol-specific data
    // starts at byte 8. Its last two fields set here, at 24 and 28, say where the identify data
    // lies and how long it is.
    put32(b, 0, kNvmeProtocolDataDescriptorSize);
    put32(b, 4, kNvmeProtocolDataDescriptorSize);
    put32(b, 8, 3);   // ProtocolTypeNvme
    put32(b, 12, 1);  // NVMeDataTypeIdentify
    put32(b, 16, 1);  // identify controller
    put32(b, 24, kNvmeProtocolDataOffset);
    put32(b, 28, kNvmeIdentifySize);
    std::string serial = read_line(disk_ / "device" / "serial").value_or("");
    // The NVMe serial is a fixed field of 20 characters padded with blanks and without a
    // terminating zero. Resizing pads a short serial, cuts a long one and turns a missing one into
    // 20 blanks.
    serial.resize(20, ' ');
    // The data offset counts from the protocol-specific data at byte 8, hence the 8 that is added.
    // The 4 skips the two 16-bit vendor ids that open the identify data.
    std::memcpy(b.data() + 8 + kNvmeProtocolDataOffset + 4, serial.data(), 20);
    return b;
  }

  WinResult<std::vector<std::uint8_t>> length_info() override {
    if (auto f = faults_.take("storage", "length")) return fail(f->code);
    const auto sectors = read_number(disk_ / "size");
    if (!sectors) return fail(win::kGenFailure);
    // The kernel counts this size in 512-byte units even for a disk with 4096-byte blocks, so the
    // factor does not depend on the disk: 1,953,525,168 sectors are 1,000,204,886,016 bytes.
    const std::int64_t length = *sectors * 512;
    std::vector<std::uint8_t> b(8);
    std::memcpy(b.data(), &length, 8);
    return b;
  }

 private:
  fs::path disk_;
  std::string name_;
  FaultTable faults_;
};

class HostStorageDevices final : public StorageDevices {
 public:
  HostStorageDevices(const fs::path& root, LinuxSources sources) : faults_(root), sources_(std::move(sources)) {}
  WinResult<std::unique_ptr<PhysicalDrive>> open_physical_drive(std::uint32_t number) override {
    if (auto f = faults_.take("storage", "open", std::to_string(number))) return fail(f->code);
    // The disks are listed anew for each open, so a disk plugged in since then can be found. A
    // number past the end is "file not found", which lets a caller count up from 0 until it meets
    // that error.
    const auto disks = physical_disks(sources_.sys_root);
    if (number >= disks.size()) return fail(win::kFileNotFound);
    return std::make_unique<HostPhysicalDrive>(sources_.sys_root / "block" / disks[number], disks[number], faults_);
  }

 private:
  FaultTable faults_;
  LinuxSources sources_;
};

// ---- volumes -----------------------------------------------------------------------------------

class HostVolumes final : public Volumes {
 public:
  HostVolumes(const fs::path& root, LinuxSources sources)
      : root_(root), drives_(root / "drives"), faults_(root), sources_(std::move(sources)) {}

  WinResult<std::vector<std::string>> enumerate() override {
    if (auto f = faults_.take("volume", "enumerate")) return fail(f->code);
    std::lock_guard lock(mutex_);
    // The map is rebuilt from nothing, so the name of a drive folder that has gone stops resolving
    // after the next enumeration.
    folder_by_name_.clear();
    std::vector<std::string> names;
    std::error_code ec;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(drives_, ec)) {
      const std::string letter = entry.path().filename().string();
      if (letter.size() == 1 && std::isalpha(static_cast<unsigned char>(letter[0])) && entry.is_directory()) {
        folders.push_back(entry.path());
      }
    }
    // Sorted so that the volumes come in a steady order, whatever order the directory gives.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
      struct stat st {};
      if (::stat(folder.c_str(), &st) != 0) continue;
      const auto letter = static_cast<unsigned char>(folder.filename().string()[0]);
      // The name is made only of facts that last as long as the folder does. Folder C on device
      // 8:1 with inode 2 becomes \\?\Volume{00000043-0008-0001-0000-000000000002}\, 43 being the
      // code of "C" in hexadecimal. The masks keep the numbers within the 4 and 12 digits of their
      // groups, and the letter keeps two drives on one device apart.
      const std::string name =
          fmt::format("\\\\?\\Volume{{{:08x}-{:04x}-{:04x}-0000-{:012x}}}\\", letter, major(st.st_dev) & 0xFFFF,
                      minor(st.st_dev) & 0xFFFF, static_cast<std::uint64_t>(st.st_ino) & 0xFFFFFFFFFFFFull);
      folder_by_name_[fold(name)] = folder;
      names.push_back(name);
    }
    if (names.empty()) return fail(win::kNoMoreFiles);
    return names;
  }

  DriveType drive_type(std::string_view volume_name) override {
    // A drive root ("D:\") takes the root's per-letter table; a volume name is a drive folder.
    if (volume_name.size() == 3 && volume_name[1] == ':' && (volume_name[2] == '\\' || volume_name[2] == '/'))
      return drive_type_of_letter(root_, volume_name[0]);
    return folder_of(volume_name) ? DriveType::Fixed : DriveType::NoRootDir;
  }

  std::uint32_t logical_drives() override { return logical_drive_mask(root_); }

  WinResult<std::vector<std::uint8_t>> disk_extents(std::string_view volume_path, std::size_t capacity) override {
    if (auto f = faults_.take("volume", "extents")) return fail(f->code);
    const auto folder = folder_of(volume_path);
    if (!folder) return fail(win::kFileNotFound);
    struct stat st {};
    if (::stat(folder->c_str(), &st) != 0) return std::unexpected(win_error_from_errno(errno));
    const auto disk = disk_number_of(st.st_dev);
    // The folder exists but no listed disk stands behind it, so this is a different error from the
    // unknown name above.
    if (!disk) return fail(win::kInvalidFunction);
    std::vector<std::uint8_t> b(kDiskExtentsHeaderSize + kDiskExtentSize, 0);
    // Unlike the device descriptor, extents are not cut to fit; a buffer that is too small is an
    // error.
    if (b.size() > capacity) return fail(win::kMoreData);
    put32(b, 0, 1);
    // One extent is reported, carrying the disk number; its other bytes stay zero.
    put32(b, kDiskExtentsHeaderSize, *disk);
    return b;
  }

  WinResult<VolumeSpace> free_space(std::string_view volume_name) override {
    // A drive root works without an earlier enumerate, while a volume name must be in the map. The
    // fault check sits in both branches because only a root has a letter to qualify the fault
    // with.
    if (auto letter = root_letter(volume_name)) {
      if (auto f = faults_.take("volume", "space", std::string_view(&*letter, 1))) return fail(f->code);
      const fs::path folder = drives_ / std::string(1, *letter);
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) return fail(win::kPathNotFound);
      // Figures set for the letter in the root win over the measured ones, but only once the drive
      // folder is known to exist.
      if (auto set = volume_space_of_letter(root_, *letter)) return *set;
      return space_of(folder);
    }
    if (auto f = faults_.take("volume", "space")) return fail(f->code);
    const auto folder = folder_of(volume_name);
    if (!folder) return fail(win::kPathNotFound);
    return space_of(*folder);
  }

  WinResult<VolumeInformation> volume_information(std::string_view root) override {
    const auto letter = root_letter(root);
    // The letter is parsed before the fault check because the fault is looked up by it. A volume
    // name is refused here as an invalid name.
    if (!letter) return fail(win::kInvalidName);
    if (auto f = faults_.take("volume", "information", std::string_view(&*letter, 1))) return fail(f->code);
    std::error_code ec;
    if (!fs::is_directory(drives_ / std::string(1, *letter), ec)) return fail(win::kPathNotFound);
    return VolumeInformation{volume_label_of_letter(root_, *letter), volume_serial_of_letter(root_, *letter)};
  }

 private:
  // The upper-case letter of a drive root "D:\" (or "D:/").
  static std::optional<char> root_letter(std::string_view text) {
    if (text.size() != 3 || text[1] != ':' || (text[2] != '\\' && text[2] != '/')) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  WinResult<VolumeSpace> space_of(const fs::path& folder) const {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::unexpected(win_error_from_errno(errno));
    struct stat st {};
    const bool device = ::stat(folder.c_str(), &st) == 0;
    // statvfs counts its blocks in units of f_frsize, not f_bsize, so that is the block size to
    // pass. If stat fails, the space is still reported, without the partition's size.
    return volume_space_of(vfs.f_blocks, vfs.f_bfree, vfs.f_bavail, vfs.f_frsize,
                           device ? partition_bytes_of(st.st_dev) : std::nullopt);
  }
  // The size of the block device (a partition, or a whole disk) that holds device `dev`.
  std::optional<std::uint64_t> partition_bytes_of(dev_t dev) const {
    // Major number 0 marks a file system with no block device of its own, which has no entry under
    // dev/block to read.
    if (major(dev) == 0) return std::nullopt;
    const auto sectors =
        read_number(sources_.sys_root / "dev" / "block" / fmt::format("{}:{}", major(dev), minor(dev)) / "size");
    if (!sectors || *sectors <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*sectors) * 512;
  }

  // Makes "\\?\Volume{...}\" and the same name without its last backslash, or in other letter
  // case, the same key. Names must go through here both when they are stored and when they are
  // looked up.
  static std::string fold(std::string_view name) {
    std::string out(name);
    while (!out.empty() && out.back() == '\\') out.pop_back();
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  // Returns a copy of the path, so callers use the folder after the lock is released. It takes the
  // mutex itself and must not be called with the mutex held, as it is during enumerate.
  std::optional<fs::path> folder_of(std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto it = folder_by_name_.find(fold(name));
    if (it == folder_by_name_.end()) return std::nullopt;
    return it->second;
  }
  // The physical drive number of the disk that holds device `dev` (a partition maps to its disk).
  std::optional<std::uint32_t> disk_number_of(dev_t dev) const {
    if (major(dev) == 0) return std::nullopt;
    std::error_code ec;
    // The entry is a link, and only its resolved path shows the parent disk: 8:1 leads to
    // .../block/sda/sda1.
    fs::path device =
        fs::canonical(sources_.sys_root / "dev" / "block" / fmt::format("{}:{}", major(dev), minor(dev)), ec);
    if (ec) return std::nullopt;
    // A partition's folder holds a "partition" file and sits inside its disk's folder, so sda1
    // becomes sda; a whole disk stays as it is. A device left out of physical_disks, such as a
    // device-mapper volume, then finds no number.
    if (fs::exists(device / "partition")) device = device.parent_path();
    const auto disks = physical_disks(sources_.sys_root);
    const auto it = std::find(disks.begin(), disks.end(), device.filename().string());
    if (it == disks.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it - disks.begin());
  }

  fs::path root_;
  fs::path drives_;
  FaultTable faults_;
  LinuxSources sources_;
  // Guards folder_by_name_ alone; the other members are not changed by the methods here.
  std::mutex mutex_;
  std::map<std::string, fs::path> folder_by_name_;  // folded volume name -> drive folder
};

// ---- network interfaces ------------------------------------------------------------------------

}  // namespace

VolumeSpace volume_space_of(std::uint64_t blocks, std::uint64_t free_blocks, std::uint64_t available_blocks,
                            std::uint64_t block_size, std::optional<std::uint64_t> partition_bytes) {
  // With 1000 blocks of 4096 bytes, 300 free, 250 available and a partition of 5,000,000 bytes,
  // the size is 5,000,000 (the file system alone has 4,096,000), 1,024,000 bytes are available and
  // 1,228,800 are free. Taking the larger size means a missing or smaller partition figure never
  // shrinks the volume.
  const std::uint64_t file_system_bytes = blocks * block_size;
  return VolumeSpace{std::max(file_system_bytes, partition_bytes.value_or(0)),
                     std::min(available_blocks, free_blocks) * block_size, free_blocks * block_size};
}

std::vector<LinuxInterface> linux_interfaces(const fs::path& sys_root) {
  // interface index -> interface; an entry without an index file goes last, by name
  std::vector<std::pair<std::int64_t, LinuxInterface>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sys_root / "class" / "net", ec)) {
    LinuxInterface i;
    i.name = entry.path().filename().string();
    const auto index = read_number(entry.path() / "ifindex");
    found.emplace_back(index.value_or(std::numeric_limits<std::int64_t>::max()), std::move(i));
  }
  // The order must be settled before the descriptions are made, because it decides which of two
  // equal adapters gets the "#2". Equal indexes fall back to the name, so entries without an index
  // keep a steady order too.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  std::vector<LinuxInterface> out;
  std::map<std::string, int> seen_by_description;
  for (auto& [index, i] : found) {
    const fs::path net = sys_root / "class" / "net" / i.name;
    i.has_device = fs::exists(net / "device", ec);
    std::string base;
    if (i.name == "lo") {
      base = "Software Loopback Interface 1";
    } else if (i.has_device) {
      // The driver link ends in the driver's name, so .../drivers/e1000e gives "e1000e Network
      // Adapter". The call resets the error code that the exists test above shares, so the next
      // line sees only this link's result.
      const auto driver = fs::read_symlink(net / "device" / "driver", ec);
      base = (ec ? std::string("Generic") : driver.filename().string()) + " Network Adapter";
    } else {
      base = i.name + " Virtual Adapter";
    }
    // Counted per base text: the first keeps the plain text, the second of the same driver becomes
    // "e1000e Network Adapter #2".
    const int n = ++seen_by_description[base];
    i.description = n == 1 ? base : fmt::format("{} #{}", base, n);
    const auto mbps = read_number(net / "speed");
    // The kernel gives megabits per second, so 1000 becomes 1,000,000,000. A failed read, a zero
    // and the -1 of a driver that does not know all become 0.
    i.speed_bps = mbps && *mbps > 0 ? static_cast<std::uint64_t>(*mbps) * 1'000'000 : 0;
    // Only the exact state "up" counts; "unknown", which loopback usually shows, does not.
    i.connected = read_line(net / "operstate").value_or("") == "up";
    const auto counter = [&](const char* name) {
      const auto v = read_number(net / "statistics" / name);
      return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
    };
    i.received_bytes = counter("rx_bytes");
    i.sent_bytes = counter("tx_bytes");
    out.push_back(std::move(i));
  }
  return out;
}

std::vector<LinuxInterface> network_adapters(const std::vector<LinuxInterface>& interfaces) {
  std::vector<LinuxInterface> out;
  for (const auto& i : interfaces) {
    if (i.has_device) out.push_back(i);
  }
  // The second pass runs only when no interface has a device. One device-backed adapter, connected
  // or not, is enough to keep virtual links out of the list.
  if (!out.empty()) return out;
  for (const auto& i : interfaces) {
    if (i.name != "lo" && i.connected) out.push_back(i);
  }
  return out;
}

std::uint64_t reported_link_speed(const LinuxInterface& interface) {
  if (!interface.connected) return 0;
  return interface.speed_bps > 0 ? interface.speed_bps : kUntoldLinkSpeedBps;
}

namespace {

class HostNetworkInterfaces final : public NetworkInterfaces {
 public:
  HostNetworkInterfaces(const fs::path& root, LinuxSources sources) : faults_(root), sources_(std::move(sources)) {}

  WinResult<std::vector<InterfaceRow>> interface_table() override {
    if (auto f = faults_.take("netif", "table")) return fail(f->code);
    std::vector<InterfaceRow> rows;
    for (const auto& i : linux_interfaces(sources_.sys_root)) {
      const std::uint64_t speed = reported_link_speed(i);
      // The kernel gives a single speed per link, so both speeds of the row take the same figure.
      rows.push_back({i.description, i.name, speed, speed});
    }
    return rows;
  }

  WinResult<std::vector<std::optional<std::string>>> network_device_descriptions() override {
    if (auto f = faults_.take("netif", "devices")) return fail(f->code);
    std::vector<std::optional<std::string>> out;
    for (const auto& i : network_adapters(linux_interfaces(sources_.sys_root))) out.emplace_back(i.description);
    return out;
  }

 private:
  FaultTable faults_;
  LinuxSources sources_;
};

}  // namespace

std::unique_ptr<PerfCounters> make_perf_counters(const fs::path& root, LinuxSources sources) {
  return std::make_unique<HostPerfCounters>(root, std::move(sources));
}
// The names found by enumerate live in the object made here, so a second Volumes object must
// enumerate for itself before it can resolve any.
std::unique_ptr<Volumes> make_volumes(const fs::path& root, LinuxSources sources) {
  return std::make_unique<HostVolumes>(root, std::move(sources));
}
std::unique_ptr<StorageDevices> make_storage_devices(const fs::path& root, LinuxSources sources) {
  return std::make_unique<HostStorageDevices>(root, std::move(sources));
}
std::unique_ptr<NetworkInterfaces> make_network_interfaces(const fs::path& root, LinuxSources sources) {
  return std::make_unique<HostNetworkInterfaces>(root, std::move(sources));
}

}  // namespace vexa::platform::host
