/*
 * Checks that bytes protected under one account come back only to that account, and that keys
 * anyone else could read or own are refused. The fixture gives the tests a temporary root and one
 * HostDataProtection over it, and as_uid calls that same object under another file-system
 * identity. Tests that switch identity need root and skip without it. Several tests also go behind
 * the object, into security/protect under the root, to move a key file, open it to others or
 * replace its folder before calling again. Failures are compared by error code, since a refused
 * key and damaged data must stay distinct.
 */
#include "libs/platform/host/host_data_protection.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/token_table.h"

namespace vexa::platform::host {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Runs `work` on a thread whose file-system identity is `uid`, as a thread acting as a client.
template <typename F>
void as_uid(std::uint32_t uid, F work) {
  // setfsuid changes only the calling thread, so the test's own thread keeps its identity
  // throughout. The join means results captured by reference are complete when as_uid returns.
  std::thread([&] {
    ::syscall(SYS_setfsuid, uid);
    work();
    ::syscall(SYS_setfsuid, 0);
  }).join();
}

class HostDataProtectionTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  // Built from root_.path(), so root_ has to stay declared before it.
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
  // Empty input is valid: it gives a blob that unprotects to an empty vector. An empty blob is
  // another matter and is refused as invalid data further down.
  EXPECT_EQ(protection_.unprotect(protection_.protect({}).value()).value(), std::vector<std::uint8_t>{});
}

TEST_F(HostDataProtectionTest, AnotherProcessOfTheSameAccountUnprotects) {
  auto blob = protection_.protect(bytes("config"));
  ASSERT_TRUE(blob);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child builds its own object over the same root, so the key has to be found through the
    // root and not in protection_. It leaves by _exit so that the test's destructors and the test
    // runner's exit work run in the parent alone.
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
  // Starts as an error with code 0, which none of the expected codes equals, so a call that never
  // assigned it cannot pass.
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
  // Back on the test's own thread the caller is root, and even root gets a key error for a blob
  // made under 12345: the refusal works in both directions.
  EXPECT_EQ(protection_.unprotect(*blob).error().code, win::kNteBadKeyState);
}

// Each account's keys are in its own folder, where only it (and the system) can create files:
// another account can neither plant a key under the account's name nor take the folder's name
// first. A key or folder anyone else could use is never trusted.
TEST_F(HostDataProtectionTest, KeysCannotBePlantedAndExposedKeysAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  const auto protect = root_.path() / "security" / "protect";
  const std::string sid = Accounts(root_.path()).sid_for_uid(0);
  const std::string other_sid = Accounts(root_.path()).sid_for_uid(4711);
  // Both flags start true, so the expectations hold only if the thread really ran and was turned
  // away.
  bool planted = true;
  bool squatted = true;
  as_uid(12345, [&] {
    // Tries both places a key can lie: inside the account's folder and beside it as "<sid>.key",
    // the name the earlier layout used. Opening an ofstream creates the file where that is
    // permitted, so is_open() means a key was planted.
    planted = std::ofstream(protect / sid / "key").is_open() || std::ofstream(protect / (sid + ".key")).is_open();
    squatted = ::mkdir((protect / other_sid).c_str(), 0777) == 0;
  });
  EXPECT_FALSE(planted);
  EXPECT_FALSE(squatted);

  auto blob = protection_.protect(bytes("config"));
  ASSERT_TRUE(blob);
  const auto key_file = protect / sid / "key";
  // One added read bit is enough to spoil the key. Unprotect then reports a bad key state, while
  // protect reports access denied and does not quietly make a new key, which would leave the
  // existing blobs unreadable.
  std::filesystem::permissions(key_file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  EXPECT_EQ(protection_.unprotect(*blob).error().code, win::kNteBadKeyState);
  EXPECT_EQ(protection_.protect(bytes("config")).error().code, win::kAccessDenied);

  // A folder under the account's name that another account owns (left by an older root) is refused.
  std::filesystem::remove_all(protect / sid);
  // The exposed key went with the old folder, so the next refusal can only come from the new
  // folder's owner. The group argument of -1 leaves the group as it is.
  std::filesystem::create_directory(protect / sid);
  ASSERT_EQ(::chown((protect / sid).c_str(), 12345, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(protection_.protect(bytes("config")).error().code, win::kAccessDenied);
}

// An account acting through a process with the system's rights gets its folder made for it.
TEST_F(HostDataProtectionTest, AccountWithoutAFolderGetsOneClosedToOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  WinResult<std::vector<std::uint8_t>> blob = std::unexpected(WinError{0});
  as_uid(12345, [&] { blob = protection_.protect(bytes("x")); });
  ASSERT_TRUE(blob) << blob.error().code;
  const auto folder = root_.path() / "security" / "protect" / Accounts(root_.path()).sid_for_uid(12345);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  // The mask drops the file-type bits; 0700 leaves the owner full access and everyone else none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Keys kept straight in the shared folder by earlier roots still unprotect, and move into the
// account's folder at its next protect.
TEST_F(HostDataProtectionTest, KeyOfTheEarlierLayoutStaysInUse) {
  auto blob = protection_.protect(bytes("config"));
  ASSERT_TRUE(blob);
  const auto protect = root_.path() / "security" / "protect";
  const std::string sid = Accounts(root_.path()).sid_for_uid(::geteuid());
  // Recreates the earlier layout from a fresh key: "<sid>/key" becomes "<sid>.key", leaving the
  // account's folder in place but empty.
  std::filesystem::rename(protect / sid / "key", protect / (sid + ".key"));
  EXPECT_EQ(protection_.unprotect(*blob).value(), bytes("config"));
  // This protect is what moves the key. The old blob must still open afterwards, which shows the
  // same key was carried over and not replaced by a new one.
  ASSERT_TRUE(protection_.protect(bytes("more")));
  EXPECT_FALSE(std::filesystem::exists(protect / (sid + ".key")));
  EXPECT_EQ(protection_.unprotect(*blob).value(), bytes("config"));
}

TEST_F(HostDataProtectionTest, AlteredOrForeignBytesAreInvalidData) {
  auto blob = protection_.protect(bytes("config")).value();
  auto altered = blob;
  // Flips the lowest bit of the last byte, the smallest possible change, leaving the length and
  // the start of the blob intact.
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
  // The last argument is how many calls fail: with 1, the first protect gets the error and the
  // next one succeeds. The same holds for unprotect below.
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
  // The same call with the same apartment has just succeeded, so this failure comes from the fault
  // alone.
  auto failed = com.initialize(ComApartment::ApartmentThreaded);
  ASSERT_FALSE(failed);
  EXPECT_EQ(hresult_debug_text(failed.error().code), "HRESULT(0x80010106)");
}

}  // namespace
}  // namespace vexa::platform::host
