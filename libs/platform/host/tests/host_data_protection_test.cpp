#include "libs/platform/host/host_data_protection.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/token_table.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Runs `work` on a thread whose file-system identity is `uid`, as a thread acting as a client.
template <typename F>
void as_uid(std::uint32_t uid, F work) {
  std::thread([&] {
    ::syscall(SYS_setfsuid, uid);
    work();
    ::syscall(SYS_setfsuid, 0);
  }).join();
}

class HostDataProtectionTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  HostDataProtection protection_{root_.path()};
};

TEST_F(HostDataProtectionTest, RoundTripsAndIsRecognised) {
  const auto secret = bytes("wireguard private key");
  auto blob = protection_.protect(secret);
  ASSERT_TRUE(blob);
  EXPECT_TRUE(is_protected_blob(*blob));
  EXPECT_FALSE(is_protected_blob(secret));
  EXPECT_EQ(std::search(blob->begin(), blob->end(), secret.begin(), secret.end()), blob->end())
      << "the plain text must not appear in the blob";
  EXPECT_EQ(protection_.unprotect(*blob).value(), secret);
  EXPECT_EQ(protection_.unprotect(protection_.protect({}).value()).value(), std::vector<std::uint8_t>{});
}

TEST_F(HostDataProtectionTest, AnotherProcessOfTheSameAccountUnprotects) {
  auto blob = protection_.protect(bytes("config"));
  ASSERT_TRUE(blob);
  const pid_t child = ::fork();
  if (child == 0) {
    HostDataProtection other(root_.path());
    auto plain = other.unprotect(*blob);
    ::_exit(plain && *plain == bytes("config") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HostDataProtectionTest, AnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  auto blob = protection_.protect(bytes("config"));
  ASSERT_TRUE(blob);
  WinResult<std::vector<std::uint8_t>> got = std::unexpected(WinError{0});
  as_uid(12345, [&] { got = protection_.unprotect(*blob); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, win::kNteBadKeyState);

  // Even an account that claims LocalSystem's SID cannot read LocalSystem's key.
  TokenTable(root_.path()).set_uid(12345, {.user_sid = std::string(kLocalSystemSid)});
  as_uid(12345, [&] { got = protection_.unprotect(*blob); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, win::kNteBadKeyState);
}

TEST_F(HostDataProtectionTest, AnotherAccountProtectsWithItsOwnKey) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  WinResult<std::vector<std::uint8_t>> blob = std::unexpected(WinError{0});
  WinResult<std::vector<std::uint8_t>> plain = std::unexpected(WinError{0});
  as_uid(12345, [&] {
    blob = protection_.protect(bytes("user data"));
    if (blob) plain = protection_.unprotect(*blob);
  });
  ASSERT_TRUE(blob) << blob.error().code;
  EXPECT_EQ(plain.value(), bytes("user data"));
  EXPECT_EQ(protection_.unprotect(*blob).error().code, win::kNteBadKeyState);
}

// The key folder is open to every account; a key file another account planted under this
// account's name, or a key anyone else can read, is never used.
TEST_F(HostDataProtectionTest, PlantedOrExposedKeysAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  const std::string sid = Accounts(root_.path()).sid_for_uid(0);
  const auto key_file = root_.path() / "security" / "protect" / (sid + ".key");
  as_uid(12345, [&] { std::ofstream(key_file) << std::string(32, 'k'); });
  ASSERT_TRUE(std::filesystem::exists(key_file));
  EXPECT_EQ(protection_.protect(bytes("config")).error().code, win::kAccessDenied);

  std::filesystem::remove(key_file);
  auto blob = protection_.protect(bytes("config"));
  ASSERT_TRUE(blob);
  std::filesystem::permissions(key_file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  EXPECT_EQ(protection_.unprotect(*blob).error().code, win::kNteBadKeyState);
  EXPECT_EQ(protection_.protect(bytes("config")).error().code, win::kAccessDenied);
}

TEST_F(HostDataProtectionTest, AlteredOrForeignBytesAreInvalidData) {
  auto blob = protection_.protect(bytes("config")).value();
  auto altered = blob;
  altered.back() ^= 1;
  std::vector<std::uint8_t> truncated(blob.begin(), blob.begin() + 10);
  for (const auto& bad : {altered, truncated, bytes("plain record"), std::vector<std::uint8_t>{}}) {
    auto got = protection_.unprotect(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, win::kInvalidData);
  }
}

TEST_F(HostDataProtectionTest, InjectedFaults) {
  const FaultTable faults(root_.path());
  faults.set("protect", "protect", win::kNotEnoughMemory, 1);
  EXPECT_EQ(protection_.protect(bytes("x")).error().code, win::kNotEnoughMemory);
  auto blob = protection_.protect(bytes("x")).value();
  faults.set("protect", "unprotect", win::kAccessDenied, 1);
  EXPECT_EQ(protection_.unprotect(blob).error().code, win::kAccessDenied);
  EXPECT_TRUE(protection_.unprotect(blob));
}

TEST(HostCom, InitialisesUnlessAFaultIsSet) {
  testing::TempRoot root;
  HostCom com(root.path());
  EXPECT_TRUE(com.initialize(ComApartment::ApartmentThreaded));
  FaultTable(root.path()).set("com", "initialize", win::kRpcEChangedMode, 1);
  auto failed = com.initialize(ComApartment::ApartmentThreaded);
  ASSERT_FALSE(failed);
  EXPECT_EQ(hresult_debug_text(failed.error().code), "HRESULT(0x80010106)");
}

}  // namespace
}  // namespace vexa::platform::host
