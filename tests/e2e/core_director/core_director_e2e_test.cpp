// The core director's CPU commands through the bridge: VEXA.exe connected to the real service on
// a root whose topology file poses as an 8-core, 16-thread two-CCD part with one parked processor.
#include <bit>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/platform/host/cpu_topology.h"
#include "libs/system/cpu_info_reader.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/e2e/support/cpu_topologies.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kSetupDone = "[VEXA::setup] setup: done";
constexpr unsigned kParkedProcessor = 5;

platform::ProcessorTopologyModel two_ccd_part_with_one_parked() {
  auto model = two_ccd_part();
  model.parked = {{1ULL << kParkedProcessor, 0}};
  return model;
}

std::string hex(std::uint64_t mask) { return fmt::format("{:x}", mask); }

class CoreDirectorE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(root_.install("vexa-core-director-e2e")); }

  std::unique_ptr<DesktopProcess> start() {
    auto program = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    EXPECT_TRUE(root_.wait_for_log(kSetupDone)) << root_.log();
    return program;
  }
  // Waits until the service is connected.
  void wait_connected(shell::BridgeClient& main) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (main.invoke("get_service_connection_status", json::Value::object()) != json::Value(true) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(main.invoke("get_service_connection_status", json::Value::object()), json::Value(true)) << root_.log();
  }

  DesktopRoot root_;
};

TEST_F(CoreDirectorE2e, TopologiesAndThreadStatusDescribeTheHostsCpu) {
  ASSERT_TRUE(platform::host::write_topology_file(root_.root(), two_ccd_part_with_one_parked()).has_value());
  auto processor = platform::host::HostProcessorInformation::open(root_.root());
  ASSERT_TRUE(processor.has_value());
  auto info = system::read_cpu_info(**processor);
  ASSERT_TRUE(info.has_value());
  ASSERT_FALSE(info->cpu_masks.empty());

  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_NO_FATAL_FAILURE(wait_connected(*main));

  // The service sends its CPU information once connected.
  auto topologies = main->invoke("get_cpu_topologies", json::Value::object());
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (topologies && (*topologies)["topologies"].empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    topologies = main->invoke("get_cpu_topologies", json::Value::object());
  }
  ASSERT_TRUE(topologies.has_value()) << topologies.error().dump();
  json::Value want = json::Value::array();
  for (const auto& [name, mask] : info->cpu_masks)
    want.push_back({{"name", name}, {"mask", hex(mask)}, {"threadCount", std::popcount(mask)}});
  EXPECT_EQ((*topologies)["topologies"], want);
  EXPECT_EQ((*topologies)["threadCount"], 16);
  EXPECT_TRUE(root_.wait_for_log("pipe handler: first CpuInfo snapshot received; CPU topology is ready"));

  auto status = main->invoke("get_cpu_thread_status", json::Value::object());
  ASSERT_TRUE(status.has_value()) << status.error().dump();
  ASSERT_EQ(status->size(), 16u) << status->dump();
  for (unsigned i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const auto& entry = (*status)[i];
    EXPECT_EQ(entry["logicalProcessor"], i);
    EXPECT_EQ(entry["core"], i / 2);
    EXPECT_EQ(entry["lastLevelCache"], i / 8);
    EXPECT_EQ(entry["efficiencyClass"], 0);
    EXPECT_EQ(entry["parked"], i == kParkedProcessor);
  }

  // The recommended profiles answer from the built-in catalogue; the inventory's CPU name decides
  // which rule matches, so only the shape is fixed here.
  auto masks = main->invoke("get_recommended_masks", {{"game", "C:\\Games\\BlackDesert64.exe"}});
  ASSERT_TRUE(masks.has_value()) << masks.error().dump();
  EXPECT_TRUE((*masks)["masks"].is_array());
  auto batch = main->invoke("get_recommended_profiles_batch", {{"games", json::Value::array({"x"})}});
  ASSERT_TRUE(batch.has_value()) << batch.error().dump();
  EXPECT_EQ(json::render(*batch), R"({"profiles":{}})");
}

// The posed 8-core, 16-thread AMD part is the processor every facility describes: the sensor
// library's cores and threads (the inventory the rules read) agree with the CPU sets, so the
// recommended masks and the affinity batch file are those of an 8c/16t AMD part.
TEST_F(CoreDirectorE2e, ThePosedProcessorDecidesTheRecommendedMasksAndTheBatchFile) {
  ASSERT_TRUE(platform::host::write_topology_file(root_.root(), two_ccd_part()).has_value());
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_NO_FATAL_FAILURE(wait_connected(*main));

  const json::Value game = {{"game", "C:\\Games\\BlackDesert64.exe"}};
  std::vector<std::string> hexes;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    auto masks = main->invoke("get_recommended_masks", game);
    ASSERT_TRUE(masks.has_value()) << masks.error().dump();
    hexes.clear();
    for (const auto& m : (*masks)["masks"]) hexes.push_back(m["mask"].get<std::string>());
    if (!hexes.empty() && hexes.front() == "5550") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(hexes, (std::vector<std::string>{"5550", "555", "18f8", "5554"})) << root_.log();

  const json::Value batch = {{"game", "bdo"}, {"gamePath", "C:\\Games\\BDO"}, {"outputPath", "C:\\bdo.bat"}};
  auto built = main->invoke("build_bat_file", batch);
  ASSERT_TRUE(built.has_value()) << built.error().dump();
  std::ifstream bat(root_.root() / "drives" / "C" / "bdo.bat");
  const std::string text((std::istreambuf_iterator<char>(bat)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("/affinity 0x5550"), std::string::npos) << text;
}

TEST_F(CoreDirectorE2e, WithoutCpuInformationTheTopologyListIsEmpty) {
  // A topology file that does not parse: the service has no CPU information to send.
  std::ofstream(root_.root() / platform::host::kTopologyFileName) << "{";
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_NO_FATAL_FAILURE(wait_connected(*main));
  EXPECT_EQ(main->invoke("get_cpu_topologies", json::Value::object()),
            json::parse(R"({"topologies":[],"threadCount":0})").value());
  auto status = main->invoke("get_cpu_thread_status", json::Value::object());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().get<std::string>().rfind("failed to determine CPU-set buffer size: ", 0), 0u)
      << status.error().dump();
}

}  // namespace
}  // namespace vexa::e2e
