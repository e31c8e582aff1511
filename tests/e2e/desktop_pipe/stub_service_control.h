#pragma once
// Puts stub_service.exe (this folder's stand-in for VEXAService's end of the pipe) in the
// service's place on a desktop test root, and writes its script lines: one message per line, its
// bytes in hexadecimal.

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "libs/platform/service_control.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {

inline std::filesystem::path stub_service_folder(const DesktopRoot& root) { return root.root() / "stub_service"; }

// Points VEXAService's image at stub_service.exe beside vexa_service.exe and makes the stub's folder.
inline void use_stub_service(DesktopRoot& root) {
  namespace svc = platform::svc;
  auto& scm = root.service().scm();
  auto manager = scm.open_manager(svc::kScManagerAllAccess).value();
  auto h = scm.open_service(manager, "VEXAService", svc::kServiceAllAccess).value();
  std::string path = scm.query_service_config(h).value().binary_path_name;
  const auto at = path.rfind("vexa_service.exe");
  ASSERT_NE(at, std::string::npos) << path;
  path.replace(at, std::string("vexa_service.exe").size(), "stub_service.exe");
  ASSERT_TRUE(scm.change_service_config(h, platform::ServiceConfigChange{.binary_path_name = path}).has_value());
  std::filesystem::create_directories(stub_service_folder(root));
}

inline std::string script_line(const ipc::ServerMessage& message) {
  const auto bytes = ipc::encode_server_message_to_vec(message).value();
  std::string line;
  for (const auto byte : bytes) line += fmt::format("{:02X} ", byte);
  line.back() = '\n';
  return line;
}

}  // namespace vexa::e2e
