#include "libs/shell/gtk/gtk_backend.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::shell {
namespace {

// A device folder holding empty files of the given names, removed with the object.
class DeviceFolder {
 public:
  explicit DeviceFolder(const std::vector<std::string>& names) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-dri-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    for (const auto& name : names) std::ofstream(path_ / name).put('\0');
  }
  ~DeviceFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Without a render node, Mesa draws OpenGL on the CPU: the windows then paint without compositing.
TEST(GtkBackend, CompositesOnlyWhereAGpuRenderNodeIs) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    bool composite;
  };
  const Case cases[] = {
      {"no devices", {}, false},
      {"a display controller only", {"card0"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a second GPU's render node", {"card1", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder folder(c.devices);
    EXPECT_EQ(gpu_render_node_present(folder.path()), c.composite);
  }
  EXPECT_FALSE(gpu_render_node_present("/nonexistent/dri"));
}

}  // namespace
}  // namespace vexa::shell
