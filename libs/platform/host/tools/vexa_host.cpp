// vexa_host.exe: this machine's counterpart of the Windows installer and a few host utilities,
// acting on VEXA_HOST_ROOT (or --root DIR).
//   vexa_host.exe install [--user NAME] [--service-binary PATH | --no-service]
//   vexa_host.exe prepare                       the bare machine (no product folders)
//   vexa_host.exe windows-path HOST_PATH        prints the Windows form of a host path
//   vexa_host.exe host-path WINDOWS_PATH        prints the host form of a Windows path
//   vexa_host.exe protect|unprotect IN OUT      data protection for the running account
// Exit codes: 0 success, 1 usage, 2 the operation failed (its Windows error is printed).

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_data_protection.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/install.h"
#include "libs/platform/host/machine.h"

namespace host = vexa::platform::host;
using vexa::platform::WinError;
using vexa::platform::WinPath;

namespace {

int usage() {
  std::fputs(
      "usage: vexa_host.exe [--root DIR] install [--user NAME] [--service-binary PATH | --no-service]\n"
      "       vexa_host.exe [--root DIR] prepare | windows-path HOST_PATH | host-path WINDOWS_PATH\n"
      "       vexa_host.exe [--root DIR] protect|unprotect IN OUT\n",
      stderr);
  return 1;
}

int failed(std::string_view what, WinError error) {
  fmt::print(stderr, "{} failed: {} [{}]\n", what, vexa::platform::windows_error_text(error), error.code);
  return 2;
}

std::filesystem::path own_folder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path root = host::host_root();
  if (args.size() >= 2 && args[0] == "--root") {
    root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  const std::string command = args[0];

  if (command == "install") {
    host::InstallOptions options{root, {}, own_folder() / "vexa_service.exe"};
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--user" && i + 1 < args.size()) {
        options.user_name = args[++i];
      } else if (args[i] == "--service-binary" && i + 1 < args.size()) {
        options.service_executable = args[++i];
      } else if (args[i] == "--no-service") {
        options.service_executable.clear();
      } else {
        return usage();
      }
    }
    auto result = host::install_product(options);
    if (!result) return failed("install", result.error());
    fmt::print("host root: {}\nproduct folder: {}\nmaker folder: {}\n", root.string(),
               result->product_folder.text(), result->maker_folder.text());
    if (result->service_image) fmt::print("service {}: {}\n", host::kServiceName, result->service_image->text());
    return 0;
  }
  if (command == "prepare" && args.size() == 1) {
    auto prepared = host::prepare_host_root(root);
    return prepared ? 0 : failed("prepare", prepared.error());
  }
  if (command == "windows-path" && args.size() == 2) {
    fmt::print("{}\n", host::DriveTable(root).to_windows(std::filesystem::absolute(args[1])).text());
    return 0;
  }
  if (command == "host-path" && args.size() == 2) {
    auto location = host::DriveTable(root).to_host(WinPath(args[1]));
    if (!location) return failed("host-path", location.error());
    fmt::print("{}\n", location->path.string());
    return 0;
  }
  if ((command == "protect" || command == "unprotect") && args.size() == 3) {
    std::ifstream in(args[1], std::ios::binary);
    if (!in) return failed("read " + args[1], WinError{vexa::platform::win::kFileNotFound});
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    host::HostDataProtection protection(root);
    auto output = command == "protect" ? protection.protect(input) : protection.unprotect(input);
    if (!output) return failed(command, output.error());
    std::ofstream(args[2], std::ios::binary).write(reinterpret_cast<const char*>(output->data()),
                                                   static_cast<std::streamsize>(output->size()));
    return 0;
  }
  return usage();
}
