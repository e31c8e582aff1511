#include "libs/platform/host/faults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include <fmt/core.h>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

struct FaultSpec {
  std::uint32_t code = 0;
  std::optional<std::uint32_t> count;
};

std::optional<FaultSpec> parse(std::string_view text) {
  auto skip_space = [&] {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
      text.remove_prefix(1);
  };
  auto number = [&](int base) -> std::optional<std::uint32_t> {
    skip_space();
    std::uint32_t value = 0;
    if (base == 16) text.remove_prefix(2);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
  };
  skip_space();
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  auto code = number(hex ? 16 : 10);
  if (!code) return std::nullopt;
  FaultSpec spec{*code, std::nullopt};
  skip_space();
  if (!text.empty()) spec.count = number(10);
  return spec;
}

// Reads, and for a counted fault decrements, one fault file under an exclusive lock.
std::optional<WinError> take_from(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  if (::flock(fd.get(), LOCK_EX) != 0) return std::nullopt;
  char buffer[64];
  const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  auto spec = parse(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (!spec) return std::nullopt;
  if (!spec->count) return WinError{spec->code};
  if (*spec->count == 0) return std::nullopt;
  // Rewritten in place rather than removed: the fault folder is shared by every account, and a
  // thread acting as a client may not delete another account's file there.
  const std::string text = fmt::format("{} {}\n", spec->code, *spec->count - 1);
  if (::ftruncate(fd.get(), 0) == 0) (void)::pwrite(fd.get(), text.data(), text.size(), 0);
  return WinError{spec->code};
}

}  // namespace

FaultTable::FaultTable(std::filesystem::path root) : folder_(std::move(root) / "faults") {}

std::filesystem::path FaultTable::file_for(std::string_view facility, std::string_view op,
                                           std::string_view qualifier) const {
  std::string name = fmt::format("{}.{}", facility, op);
  if (!qualifier.empty()) name += fmt::format(".{}", qualifier);
  return folder_ / name;
}

std::optional<WinError> FaultTable::take(std::string_view facility, std::string_view op,
                                         std::string_view qualifier) const {
  if (!qualifier.empty())
    if (auto fault = take_from(file_for(facility, op, qualifier))) return fault;
  return take_from(file_for(facility, op, {}));
}

void FaultTable::set(std::string_view facility, std::string_view op, std::uint32_t code,
                     std::optional<std::uint32_t> count, std::string_view qualifier) const {
  // Every account's processes (and threads acting as a client) consume faults: the folder and
  // its files are open to all.
  if (::mkdir(folder_.c_str(), 01777) == 0) ::chmod(folder_.c_str(), 01777);
  const auto file = file_for(facility, op, qualifier);
  const std::string text =
      count ? fmt::format("{} {}\n", code, *count) : fmt::format("{}\n", code);
  // Written beside and renamed, so a reader never sees half a line.
  const auto temp = file.string() + fmt::format(".tmp{}", ::getpid());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return;
  ::fchmod(fd.get(), 0666);
  (void)::write(fd.get(), text.data(), text.size());
  fd = UniqueFd();
  ::rename(temp.c_str(), file.c_str());
}

void FaultTable::clear(std::string_view facility, std::string_view op,
                       std::string_view qualifier) const {
  ::unlink(file_for(facility, op, qualifier).c_str());
}

}  // namespace vexa::platform::host
