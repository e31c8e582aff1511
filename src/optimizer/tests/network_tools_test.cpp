// The desktop's two network tools against the host's IP stack and WLAN client: the adapter
// listing line by line, its buffer sizing and retries, and the profile deletion with its
// status-code texts.

#include "src/optimizer/network_tools.h"

#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_wlan.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::app::optimizer {
namespace {

namespace host = platform::host;

platform::IpAddress ip(std::string_view text) { return *host::parse_ip_address(text); }

class AdapterListing : public ::testing::Test {
 protected:
  void add(std::uint64_t luid, std::string alias) {
    host::SimInterface i;
    i.luid = luid;
    i.if_index = static_cast<std::uint32_t>(luid);
    i.alias = std::move(alias);
    ASSERT_TRUE(host::sim_add_interface(root_.path(), i).has_value());
  }
  std::string listing() {
    auto got = adapter_listing(*ip_);
    if (!got) return "error " + got.error();
    return got->value_or("null");
  }
  host::testing::TempRoot root_;
  std::shared_ptr<platform::IpHelper> ip_ = host::make_host_ip_helper(root_.path());
};

TEST_F(AdapterListing, ListsEachAdapterWithItsIpv4AddressesMasksAndGateways) {
  ASSERT_NO_FATAL_FAILURE(add(1, "Ethernet 2"));
  ASSERT_TRUE(host::sim_set_interface_details(root_.path(), 1, 6, "corp.example").has_value());
  ASSERT_TRUE(host::sim_add_address(root_.path(), 1, ip("192.168.1.20"), 24).has_value());
  ASSERT_TRUE(host::sim_add_address(root_.path(), 1, ip("fe80::1"), 64).has_value());
  ASSERT_TRUE(host::sim_add_address(root_.path(), 1, ip("10.9.0.2"), 33).has_value());
  ASSERT_TRUE(host::sim_set_gateways(root_.path(), 1, {ip("192.168.1.1"), ip("fe80::2")}).has_value());
  ASSERT_NO_FATAL_FAILURE(add(2, "Wi-Fi"));
  ASSERT_TRUE(host::sim_set_interface_details(root_.path(), 2, 71, "").has_value());
  ASSERT_TRUE(host::sim_set_interface_connected(root_.path(), 2, false).has_value());
  ASSERT_TRUE(host::sim_add_address(root_.path(), 2, ip("169.254.3.4"), 16).has_value());
  ASSERT_NO_FATAL_FAILURE(add(3, "v6 only"));
  ASSERT_TRUE(host::sim_set_interface_details(root_.path(), 3, 131, "").has_value());
  ASSERT_TRUE(host::sim_add_address(root_.path(), 3, ip("2001:db8::5"), 64).has_value());
  ASSERT_NO_FATAL_FAILURE(add(4, "odd"));
  ASSERT_TRUE(host::sim_set_interface_details(root_.path(), 4, 53, "").has_value());

  EXPECT_EQ(listing(),
            "Ethernet adapter Ethernet 2:\n"
            "\n"
            " Connection-specific DNS Suffix: corp.example\n"
            " IPv4 Address: 192.168.1.20\n"
            " Subnet mask: 255.255.255.0\n"
            " IPv4 Address: 10.9.0.2\n"
            " Default Gateway: 192.168.1.1\n"
            "\n"
            "Wireless LAN adapter Wi-Fi:\n"
            "\n"
            " Connection-specific DNS Suffix: \n"
            " Media State: disconnected\n"
            " IPv4 Address: 169.254.3.4\n"
            " Subnet mask: 255.255.0.0\n"
            "\n"
            "Tunnel adapter v6 only:\n"
            "\n"
            " Connection-specific DNS Suffix: \n"
            "\n"
            "Other adapter odd:\n"
            "\n"
            " Connection-specific DNS Suffix: \n"
            "\n");
}

TEST_F(AdapterListing, SizingAndRetryFailuresAnswerTheirTexts) {
  EXPECT_EQ(listing(), "null");  // no adapter at all reports a size of 0
  ASSERT_NO_FATAL_FAILURE(add(1, "eth0"));
  host::FaultTable faults(root_.path());
  std::filesystem::create_directories(root_.path() / "faults");
  struct Case {
    const char* fault;
    const char* expected;
  };
  const Case cases[] = {
      {"5 1", "error Failed to size adapter addresses buffer: 5"},
      {"8 1 1", "error Failed to get adapter addresses: 8"},
      // The sizing call and five repeats pass the overflow on; the sixth call with a buffer works.
      {"111 5 1", "Ethernet adapter eth0:\n\n Connection-specific DNS Suffix: \n\n"},
      {"111 6 1", "error Failed to get adapter addresses after retries"},
  };
  for (const auto& c : cases) {
    std::ofstream(root_.path() / "faults" / "iphlp.adapters") << c.fault << "\n";
    EXPECT_EQ(listing(), c.expected) << c.fault;
    faults.clear("iphlp", "adapters");
  }
}

class WifiProfiles : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() / "faults"); }
  host::testing::TempRoot root_;
  std::shared_ptr<platform::Wlan> wlan_ = host::make_host_wlan(root_.path());
  const platform::Guid first_ = *platform::parse_guid("{1B2C3D4E-0000-4000-8000-00000000000A}");
  const platform::Guid second_ = *platform::parse_guid("{1B2C3D4E-0000-4000-8000-00000000000B}");
};

TEST_F(WifiProfiles, EveryProfileOfEveryInterfaceIsDeleted) {
  EXPECT_TRUE(clear_wifi_profiles(*wlan_).has_value());  // no wireless interface
  ASSERT_TRUE(
      host::set_wlan_interfaces(root_.path(), {{first_, "Wi-Fi", {"Home", "Office"}}, {second_, "USB", {"Cafe"}}}));
  ASSERT_TRUE(clear_wifi_profiles(*wlan_).has_value());
  for (const auto& i : host::wlan_interfaces(root_.path())) EXPECT_TRUE(i.profiles.empty()) << i.description;
}

TEST_F(WifiProfiles, FirstFailureStopsAndKeepsWhatWasDeleted) {
  ASSERT_TRUE(
      host::set_wlan_interfaces(root_.path(), {{first_, "Wi-Fi", {"Home", "Office"}}, {second_, "USB", {"Cafe"}}}));
  host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("wlan", "delete_profile", 5, std::nullopt, "Office"));
  EXPECT_EQ(clear_wifi_profiles(*wlan_).error(), "Failed to delete profile 'Office' with status code: 5");
  const auto left = host::wlan_interfaces(root_.path());
  EXPECT_EQ(left[0].profiles, (std::vector<std::string>{"Office"}));
  EXPECT_EQ(left[1].profiles, (std::vector<std::string>{"Cafe"}));
  faults.clear_all("wlan");

  struct Case {
    const char* op;
    std::uint32_t code;
    const char* expected;
  };
  const Case cases[] = {
      {"open", 1062, "Failed to open WLAN handle with status code: 1062"},
      {"enum_interfaces", 2147942405, "Failed to enumerate interfaces with status code: 2147942405"},
      {"get_profile_list", 87,
       "Failed to get profile list for interface 1B2C3D4E-0000-4000-8000-00000000000A with status code: 87"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(faults.set("wlan", c.op, c.code, 1));
    EXPECT_EQ(clear_wifi_profiles(*wlan_).error(), c.expected) << c.op;
  }
}

TEST(AdapterTypeName, NamesTheKnownTypesAndOtherForTheRest) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {6, "Ethernet"}, {9, "Token Ring"},    {23, "PPP"},     {24, "Software Loopback"},
      {37, "ATM"},     {71, "Wireless LAN"}, {131, "Tunnel"}, {144, "High performance Firewire"},
      {1, "Other"},    {243, "Other"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(adapter_type_name(type), name) << type;
}

}  // namespace
}  // namespace vexa::app::optimizer
