/*
 * Runs the host registry against a fresh temporary root for each test and compares its results and
 * error codes with those of the Windows registry calls. A second HostRegistry opened on the same
 * root plays the part of another program, which shows that changes, deletions and faults are
 * shared through the root while handles are not. Injected faults and holds make chosen calls fail
 * or wait. The bulk read of one value from every subkey is checked against the same work done with
 * single calls.
 */
#include "libs/platform/host/registry_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

// An unprepared root: the registry works without the machine's folders.
class TempRoot : public testing::TempRoot {
 public:
  TempRoot() : testing::TempRoot(false) {}
};

// Predefined keys are tied to no registry object, so these constants work with every connection
// the tests open, unlike the handles returned by opening or creating a key.
const RegistryKey kHklm = RegistryKey::predefined(PredefinedKey::LocalMachine);
const RegistryKey kHkcu = RegistryKey::predefined(PredefinedKey::CurrentUser);
const RegistryKey kHkcr = RegistryKey::predefined(PredefinedKey::ClassesRoot);

class HostRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = HostRegistry::open(root_.path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // registry_.
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
  }
  // Also opens a key that already exists. On failure it records the error and returns an empty
  // key, so the test goes on and later calls with that key give kInvalidHandle.
  RegistryKey create(const RegistryKey& parent, std::string_view path, std::uint32_t access = reg::kKeyAllAccess) {
    auto made = registry_->create_key(parent, path, access);
    EXPECT_TRUE(made.has_value()) << path;
    return made ? std::move(made->key) : RegistryKey();
  }

  // Members are destroyed in reverse order, so root_ has to stay above registry_: the registry is
  // then closed before its root goes away.
  TempRoot root_;
  std::unique_ptr<HostRegistry> registry_;
};

TEST_F(HostRegistryTest, MissingKeyAndValueGiveFileNotFound) {
  EXPECT_EQ(registry_->open_key(kHklm, "SOFTWARE\\Nope", reg::kKeyRead).error().code, win::kFileNotFound);
  auto key = create(kHklm, "SOFTWARE\\Vexa");
  EXPECT_EQ(registry_->query_value(key, "Missing").error().code, win::kFileNotFound);
  // Deleting something that is missing is an error too, not a quiet success.
  EXPECT_EQ(registry_->delete_value(key, "Missing").error().code, win::kFileNotFound);
  EXPECT_EQ(registry_->delete_key(kHklm, "SOFTWARE\\Nope").error().code, win::kFileNotFound);
  EXPECT_EQ(registry_->delete_tree(kHklm, "SOFTWARE\\Nope").error().code, win::kFileNotFound);
}

TEST_F(HostRegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  auto created = registry_->create_key(kHklm, "SOFTWARE\\MixedCase\\Ünïcode", reg::kKeyAllAccess);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->disposition, reg::kCreatedNewKey);
  // The upper-case Ü and Ï have to match their lower-case forms, so folding only ASCII letters
  // would create a second key here.
  auto again = registry_->create_key(kHklm, "software\\MIXEDCASE\\ÜNÏCODE", reg::kKeyAllAccess);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->disposition, reg::kOpenedExistingKey);
  EXPECT_EQ(registry_->key_path(again->key), "HKEY_LOCAL_MACHINE\\SOFTWARE\\MixedCase\\Ünïcode");

  ASSERT_TRUE(registry_->set_value(created->key, "Volume", RegistryValue::dword(3)));
  // Both handles lead to one key and both spellings to one value: the data goes from 3 to 4 while
  // the name stays "Volume". The failing enumeration at index 1 below shows that no second value
  // was made.
  ASSERT_TRUE(registry_->set_value(again->key, "VOLUME", RegistryValue::dword(4)));
  auto entry = registry_->enum_value(created->key, 0);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Volume");
  EXPECT_EQ(entry->value, RegistryValue::dword(4));
  EXPECT_EQ(registry_->enum_value(created->key, 1).error().code, win::kNoMoreItems);
}

TEST_F(HostRegistryTest, EveryValueTypeKeepsItsBytes) {
  auto key = create(kHkcu, "Software\\Types");
  const std::string items[] = {"a", "b"};
  // The last entries have no data, an uncommon type and a type number given as a plain literal;
  // the type and bytes must come back unchanged whether or not the type means anything to the
  // store.
  const RegistryValue values[] = {
      RegistryValue::string("text"),
      RegistryValue::string("%PATH%", reg::kExpandSz),
      RegistryValue::binary(std::vector<std::uint8_t>{0, 1, 0xFF}),
      RegistryValue::dword(0xFFFFFFFF),
      RegistryValue::multi_string(items),
      RegistryValue::qword(0x1122334455667788),
      RegistryValue{reg::kNone, {}},
      RegistryValue{reg::kResourceList, {9, 9}},
      RegistryValue{0x1234, {1}},
  };
  for (std::size_t i = 0; i < std::size(values); ++i)
    ASSERT_TRUE(registry_->set_value(key, "v" + std::to_string(i), values[i]));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(registry_->query_value(key, "V" + std::to_string(i)), values[i]);
    // The names run from v0 to v8, so writing order and name order agree and index i is value i
    // under either. With more than ten values this would no longer hold, since "v10" sorts before
    // "v2".
    auto entry = registry_->enum_value(key, static_cast<std::uint32_t>(i));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "v" + std::to_string(i));
  }
}

TEST_F(HostRegistryTest, TextReadsGiveTheTextOrWhyNot) {
  auto key = create(kHkcu, "Software\\Text");
  ASSERT_TRUE(registry_->set_value(key, "Expand", RegistryValue::string("%TEMP%\\x", reg::kExpandSz)).has_value());
  ASSERT_TRUE(registry_->set_value(key, "Number", RegistryValue::dword(7)).has_value());
  // The text comes back with %TEMP% still in it: reading does not expand variables.
  EXPECT_EQ(read_registry_text(*registry_, key, "Expand"), "%TEMP%\\x");
  EXPECT_EQ(read_registry_text(*registry_, key, "Number").error().code, win::kBadFileType);
  EXPECT_EQ(read_registry_text(*registry_, key, "Missing").error().code, win::kFileNotFound);
  // The second reader folds the wrong-type error into "no text", so a caller that needs the reason
  // has to use the first one.
  EXPECT_EQ(read_registry_text_or_none(*registry_, key, "Number"), std::nullopt);
  EXPECT_EQ(read_registry_text_or_none(*registry_, key, "Expand"), "%TEMP%\\x");
}

TEST_F(HostRegistryTest, SubkeysEnumerateInNameOrderUntilNoMoreItems) {
  // The keys are created out of order, so the indexes below show sorting by name and not by
  // creation.
  for (auto name : {"zeta", "Alpha", "beta"}) create(kHklm, std::string("SOFTWARE\\Enum\\") + name);
  auto key = registry_->open_key(kHklm, "SOFTWARE\\Enum", reg::kKeyRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(registry_->enum_key(*key, 0), "Alpha");
  EXPECT_EQ(registry_->enum_key(*key, 1), "beta");
  EXPECT_EQ(registry_->enum_key(*key, 2), "zeta");
  EXPECT_EQ(registry_->enum_key(*key, 3).error().code, win::kNoMoreItems);
  auto info = registry_->query_info_key(*key);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subkey_count, 3u);
  // "Alpha" is the longest name, with 5 units against 4 for the other two.
  EXPECT_EQ(info->max_subkey_name_units, 5u);
  // The number is the Unix epoch as a FILETIME. A time left at zero before conversion would give
  // exactly this, and a Unix time stored without conversion would be far smaller, so both fail the
  // check.
  EXPECT_GT(info->last_write_filetime, 116444736000000000ull);
}

// Enumeration by index reflects every change made between two calls: by this program and by
// another one on the same root.
TEST_F(HostRegistryTest, EnumerationSeesKeysAddedAndRemovedBetweenCalls) {
  for (auto name : {"b", "d"}) create(kHklm, std::string("SOFTWARE\\Live\\") + name);
  auto key = registry_->open_key(kHklm, "SOFTWARE\\Live", reg::kKeyRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(registry_->enum_key(*key, 0), "b");
  create(kHklm, "SOFTWARE\\Live\\a");
  // Adding "a" turns the list b, d into a, b, d, which moves "b" from index 0 to 1. Nothing is
  // fixed when the handle is opened; after "b" is deleted, index 1 gives "d".
  EXPECT_EQ(registry_->enum_key(*key, 1), "b");
  EXPECT_EQ(registry_->enum_key(*key, 2), "d");
  ASSERT_TRUE(registry_->delete_key(kHklm, "SOFTWARE\\Live\\b"));
  EXPECT_EQ(registry_->enum_key(*key, 1), "d");
  EXPECT_EQ(registry_->enum_key(*key, 2).error().code, win::kNoMoreItems);

  // This second object stands for another program on the same root.
  auto other = HostRegistry::open(root_.path());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*other)->create_key(kHklm, "SOFTWARE\\Live\\c", reg::kKeyAllAccess));
  // The list is now a, c, d. Once the other object deletes "a" it is c, d, so index 0 gives "c"
  // and index 2 is past the end.
  EXPECT_EQ(registry_->enum_key(*key, 1), "c");
  EXPECT_EQ(registry_->enum_key(*key, 2), "d");
  ASSERT_TRUE((*other)->delete_key(kHklm, "SOFTWARE\\Live\\a"));
  EXPECT_EQ(registry_->enum_key(*key, 0), "c");
  EXPECT_EQ(registry_->enum_key(*key, 2).error().code, win::kNoMoreItems);
}

// A key opened below another one is found from it; a key deleted under its handle is not.
TEST_F(HostRegistryTest, KeysOpenBelowAnOpenedKeyAndNotBelowADeletedOne) {
  create(kHklm, "SOFTWARE\\Below\\Inner\\Leaf");
  auto below = registry_->open_key(kHklm, "SOFTWARE\\Below", reg::kKeyRead);
  ASSERT_TRUE(below);
  auto leaf = registry_->open_key(*below, "inner\\LEAF", reg::kKeyRead);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(registry_->key_path(*leaf), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Below\\Inner\\Leaf");
  EXPECT_EQ(registry_->open_key(*below, "Inner\\Missing", reg::kKeyRead).error().code, win::kFileNotFound);
  ASSERT_TRUE(registry_->delete_tree(kHklm, "SOFTWARE\\Below"));
  // The same path exists again, but the old handle stays tied to the deleted key and must not pick
  // up the new one.
  create(kHklm, "SOFTWARE\\Below\\Inner\\Leaf");
  EXPECT_EQ(registry_->open_key(*below, "Inner", reg::kKeyRead).error().code, win::kKeyDeleted);
}

// A handle whose key another program deleted, and then made again at the same path, reports the
// deletion before its rights or any fault are looked at, whatever the call and whatever it names.
TEST_F(HostRegistryTest, AHandleToADeletedKeyReportsItBeforeRightsAndFaults) {
  auto made = create(kHklm, "SOFTWARE\\Gone\\Child");
  ASSERT_TRUE(registry_->set_value(made, "v", RegistryValue::dword(1)));
  auto gone = registry_->open_key(kHklm, "SOFTWARE\\Gone", reg::kKeyRead);
  // This handle lacks the right to read values, so querying a live key through it would give
  // access denied. The deletion has to be reported ahead of that.
  auto set_only = registry_->open_key(kHklm, "SOFTWARE\\Gone", reg::kKeySetValue);
  auto child = registry_->open_key(kHklm, "SOFTWARE\\Gone\\Child", reg::kKeyRead);
  ASSERT_TRUE(gone && set_only && child);
  // Both handles are read once while their keys exist, so the errors expected later can come only
  // from the deletion, even if an earlier answer was remembered.
  ASSERT_EQ(registry_->enum_key(*gone, 0), "Child");
  ASSERT_EQ(registry_->query_value(*child, "v"), RegistryValue::dword(1));

  auto other = HostRegistry::open(root_.path());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*other)->delete_tree(kHklm, "SOFTWARE\\Gone"));
  auto again = (*other)->create_key(kHklm, "SOFTWARE\\Gone\\Child", reg::kKeyAllAccess);
  ASSERT_TRUE(again);
  // The new key holds 2 where the old one held 1, so a stale answer can be told from a fresh one.
  ASSERT_TRUE((*other)->set_value(again->key, "v", RegistryValue::dword(2)));

  // Generic, because the calls below return results with different value types.
  auto deleted = [](const auto& result) { return !result && result.error().code == win::kKeyDeleted; };
  for (bool with_faults : {false, true}) {
    SCOPED_TRACE(with_faults ? "with faults set" : "without faults");
    if (with_faults) {
      // Each fault matches any key and any name and is good for one call. If a call on a deleted
      // key used it up, the checks after the loop would find no fault left.
      for (auto op : {"OpenKey", "QueryValue", "EnumKey"})
        ASSERT_TRUE(registry_->inject_fault({op, "*", "*", win::kRegistryIoFailed, 1}));
    }
    EXPECT_TRUE(deleted(registry_->open_key(*gone, "Child", reg::kKeyRead)));
    EXPECT_TRUE(deleted(registry_->open_key(*gone, "Missing", reg::kKeyRead)));
    EXPECT_TRUE(deleted(registry_->open_key(*gone, "", reg::kKeyRead)));
    EXPECT_TRUE(deleted(registry_->open_key(*gone, "Child", reg::kKeyRead | reg::kKeyWow64_32Key)));
    EXPECT_TRUE(deleted(registry_->query_value(*child, "v")));
    EXPECT_TRUE(deleted(registry_->query_value(*child, "missing")));
    EXPECT_TRUE(deleted(registry_->query_value(*set_only, "v")));
    EXPECT_TRUE(deleted(registry_->enum_key(*gone, 0)));
    EXPECT_TRUE(deleted(registry_->enum_key(*gone, 1)));
  }
  // The counted faults were never reached: each still fails the next call on a live key.
  EXPECT_EQ(registry_->open_key(kHklm, "SOFTWARE\\Gone", reg::kKeyRead).error().code, win::kRegistryIoFailed);
  // The call above used up the one OpenKey fault, so this open and the next succeed. The two pairs
  // that follow work the same way: the first call takes the fault and the second answers normally.
  auto parent = registry_->open_key(kHklm, "SOFTWARE\\Gone", reg::kKeyRead);
  auto now = registry_->open_key(*parent, "Child", reg::kKeyRead);
  ASSERT_TRUE(parent && now);
  EXPECT_EQ(registry_->enum_key(*parent, 0).error().code, win::kRegistryIoFailed);
  EXPECT_EQ(registry_->enum_key(*parent, 0), "Child");
  EXPECT_EQ(registry_->query_value(*now, "v").error().code, win::kRegistryIoFailed);
  EXPECT_EQ(registry_->query_value(*now, "v"), RegistryValue::dword(2));
}

// A call held by the fault table answers from the registry as it is once the hold ends: keys
// another program added while it waited are listed.
TEST_F(HostRegistryTest, AHeldEnumerationSeesKeysAddedWhileItWaited) {
  for (auto name : {"a", "c"}) create(kHklm, std::string("SOFTWARE\\Held\\") + name);
  auto key = registry_->open_key(kHklm, "SOFTWARE\\Held", reg::kKeyRead);
  ASSERT_TRUE(key);
  // Before the hold, index 1 is "c"; this is what the held call would return if it answered from
  // the older list.
  ASSERT_EQ(registry_->enum_key(*key, 1), "c");
  // The table is made from the root path alone, so a hold set here also applies to the registry
  // object opened earlier on that root.
  const FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set_hold("registry", "EnumKey", kHoldBefore));
  // The result starts as an error with code 0, so a call that never stored its answer cannot pass
  // for success. The thread writes it by reference, and it is read only after the join.
  WinResult<std::string> second = std::unexpected(WinError{0});
  std::thread call([&] { second = registry_->enum_key(*key, 1); });
  const auto held = root_.path() / "faults" / "registry.EnumKey.held";
  // Waits for the file that appears when the call is being held, for up to 4000 * 5 ms, or 20
  // seconds. Adding the key before that point could put it in the list without testing the hold.
  for (int i = 0; i < 4000 && !std::filesystem::exists(held); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(std::filesystem::exists(held)) << "the call never reached its hold";
  auto other = HostRegistry::open(root_.path());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*other)->create_key(kHklm, "SOFTWARE\\Held\\b", reg::kKeyAllAccess));
  // Clearing the entry ends the hold. It has to come before the join, which would otherwise wait
  // for a call that is still held.
  faults.clear("registry", "EnumKey");
  call.join();
  // The list is a, b, c by the time the call goes on, so index 1 is the key added during the wait.
  EXPECT_EQ(second, "b");
}

TEST_F(HostRegistryTest, InjectedEnumerationFailureHitsOnlyItsIndex) {
  for (int i = 0; i < 6; ++i) create(kHklm, "SOFTWARE\\Uninstall\\entry" + std::to_string(i));
  // For EnumKey the third field is matched against the index, written as text. The key path is in
  // lower case and still matches.
  ASSERT_TRUE(
      registry_->inject_fault({"EnumKey", "hkey_local_machine\\software\\uninstall", "3", win::kAccessDenied, 1}));
  auto key = registry_->open_key(kHklm, "SOFTWARE\\Uninstall", reg::kKeyRead);
  ASSERT_TRUE(key);
  std::vector<std::string> seen;
  std::vector<std::uint32_t> failed_at;
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry_->enum_key(*key, i);
    // Only the end of the list stops the loop. Another error is recorded with its index and the
    // next index is tried, as a program that tolerates one bad entry would do.
    if (!name && name.error().code == win::kNoMoreItems) break;
    if (!name) {
      EXPECT_EQ(name.error().code, win::kAccessDenied);
      failed_at.push_back(i);
      continue;
    }
    seen.push_back(*name);
  }
  EXPECT_EQ(failed_at, std::vector<std::uint32_t>{3});
  // Index 3 fails without shifting the others: index 4 still gives entry4, so entry3 is the only
  // name left out.
  EXPECT_EQ(seen, (std::vector<std::string>{"entry0", "entry1", "entry2", "entry4", "entry5"}));
  // The fault was for one call only.
  EXPECT_EQ(registry_->enum_key(*key, 3), "entry3");
}

TEST_F(HostRegistryTest, InjectedValueFailureNamesItsValue) {
  auto key = create(kHklm, "SOFTWARE\\Faulty");
  // A count of -1 does not run out: both writes below fail, and the value can be written only
  // after clear_faults. The name is matched without regard to case, and a value with another name
  // is not affected.
  ASSERT_TRUE(registry_->inject_fault({"SetValue", "*", "AllowTelemetry", win::kAccessDenied, -1}));
  EXPECT_EQ(registry_->set_value(key, "allowtelemetry", RegistryValue::dword(0)).error().code, win::kAccessDenied);
  EXPECT_EQ(registry_->set_value(key, "allowtelemetry", RegistryValue::dword(0)).error().code, win::kAccessDenied);
  EXPECT_TRUE(registry_->set_value(key, "Other", RegistryValue::dword(0)));
  ASSERT_TRUE(registry_->clear_faults());
  EXPECT_TRUE(registry_->set_value(key, "AllowTelemetry", RegistryValue::dword(0)));
}

// A write that fails by an injected fault rolls its transaction back; the fault's count is
// used up all the same.
TEST_F(HostRegistryTest, CountedFaultsOfWritesRunOut) {
  auto key = create(kHklm, "SOFTWARE\\Faulty");
  ASSERT_TRUE(
      registry_->inject_fault({"SetValue", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Faulty", "*", win::kRegistryIoFailed, 1}));
  // This fault matches every key, so it is set only after the test's own key has been created;
  // otherwise that creation would use it up.
  ASSERT_TRUE(registry_->inject_fault({"CreateKey", "*", "*", win::kAccessDenied, 1}));
  EXPECT_EQ(registry_->set_value(key, "A", RegistryValue::dword(1)).error().code, win::kRegistryIoFailed);
  EXPECT_TRUE(registry_->set_value(key, "A", RegistryValue::dword(1)));
  EXPECT_EQ(registry_->create_key(kHklm, "SOFTWARE\\Other", reg::kKeyAllAccess).error().code, win::kAccessDenied);
  EXPECT_TRUE(registry_->create_key(kHklm, "SOFTWARE\\Other", reg::kKeyAllAccess));
}

TEST_F(HostRegistryTest, FaultFilesWrittenFromAShellAreObeyed) {
  auto key = create(kHklm, "SOFTWARE\\Vexa");
  std::filesystem::create_directories(root_.path() / "faults");
  // The file name carries the facility, the call, the key path and, after the bar, the value name;
  // the content is the error code and the count. Backslashes are ordinary characters in a Linux
  // file name, so the path makes no folders. With "5 1" the first query is denied and the second
  // succeeds.
  std::ofstream(root_.path() / "faults" / "registry.QueryValue.hkey_local_machine\\software\\vexa|installpath")
      << "5 1\n";
  ASSERT_TRUE(registry_->set_value(key, "InstallPath", RegistryValue::string("C:\\VEXA")));
  EXPECT_EQ(registry_->query_value(key, "INSTALLPATH").error().code, win::kAccessDenied);
  EXPECT_TRUE(registry_->query_value(key, "InstallPath"));
}

TEST_F(HostRegistryTest, ThirtyTwoBitViewRedirectsMachineSoftware) {
  // The 32-bit flag puts WOW6432Node after SOFTWARE: SOFTWARE\\Valve\\Steam becomes
  // SOFTWARE\\WOW6432Node\\Valve\\Steam. The key is therefore missing under the plain path and is
  // found by naming the node.
  auto key32 = registry_->create_key(kHklm, "SOFTWARE\\Valve\\Steam", reg::kKeyAllAccess | reg::kKeyWow64_32Key);
  ASSERT_TRUE(key32);
  EXPECT_EQ(registry_->key_path(key32->key), "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam");
  ASSERT_TRUE(registry_->set_value(key32->key, "InstallPath", RegistryValue::string("C:\\Steam")));

  EXPECT_EQ(registry_->open_key(kHklm, "SOFTWARE\\Valve\\Steam", reg::kKeyRead).error().code, win::kFileNotFound);
  auto explicit_path = registry_->open_key(kHklm, "SOFTWARE\\WOW6432Node\\Valve\\Steam", reg::kKeyRead);
  ASSERT_TRUE(explicit_path);
  EXPECT_EQ(registry_->query_value(*explicit_path, "InstallPath"), RegistryValue::string("C:\\Steam"));
  // A path that names WOW6432Node is not redirected again, and HKCU is not redirected at all.
  EXPECT_TRUE(registry_->open_key(kHklm, "SOFTWARE\\WOW6432Node\\Valve", reg::kKeyRead | reg::kKeyWow64_32Key));
  auto user = create(kHkcu, "Software\\Valve", reg::kKeyAllAccess | reg::kKeyWow64_32Key);
  EXPECT_EQ(registry_->key_path(user).value().find("WOW6432Node"), std::string::npos);
  // The two view flags contradict each other, so the call is refused even though the key exists.
  EXPECT_EQ(
      registry_->open_key(kHklm, "SOFTWARE", reg::kKeyRead | reg::kKeyWow64_32Key | reg::kKeyWow64_64Key).error().code,
      win::kInvalidParameter);
}

TEST_F(HostRegistryTest, HandleRightsAreChecked) {
  create(kHklm, "SOFTWARE\\Rights");
  // Rights belong to the handle and are fixed when it is opened: the same key refuses writes
  // through this handle and reads through the one opened below.
  auto read_only = registry_->open_key(kHklm, "SOFTWARE\\Rights", reg::kKeyRead);
  ASSERT_TRUE(read_only);
  EXPECT_EQ(registry_->set_value(*read_only, "x", RegistryValue::dword(1)).error().code, win::kAccessDenied);
  EXPECT_EQ(registry_->create_key(*read_only, "child", reg::kKeyAllAccess).error().code, win::kAccessDenied);
  auto write_only = registry_->open_key(kHklm, "SOFTWARE\\Rights", reg::kKeySetValue);
  ASSERT_TRUE(write_only);
  EXPECT_EQ(registry_->query_value(*write_only, "x").error().code, win::kAccessDenied);
  EXPECT_EQ(registry_->enum_key(*write_only, 0).error().code, win::kAccessDenied);

  // The denied right is setting values. kKeyWrite includes it, so the whole open is refused rather
  // than returning a handle with fewer rights; kKeyRead does not include it and still opens.
  ASSERT_TRUE(registry_->set_denied_access(PredefinedKey::LocalMachine, "SOFTWARE\\Policies", reg::kKeySetValue));
  EXPECT_EQ(registry_->open_key(kHklm, "SOFTWARE\\Policies", reg::kKeyWrite).error().code, win::kAccessDenied);
  EXPECT_TRUE(registry_->open_key(kHklm, "SOFTWARE\\Policies", reg::kKeyRead));
  EXPECT_EQ(registry_->query_value(RegistryKey(), "x").error().code, win::kInvalidHandle);
}

// What enumerating, opening and reading one value gives one by one, in the form of one read.
std::vector<SubkeyValue> one_by_one(Registry& registry, const RegistryKey& key, std::string_view value,
                                    std::uint32_t access) {
  std::vector<SubkeyValue> out;
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry.enum_key(key, i);
    // The end of the list and any other enumeration error both stop the loop, so the result may be
    // shorter than the real list. The caller checks the expected size separately.
    if (!name) break;
    SubkeyValue& sub = out.emplace_back();
    sub.name = *name;
    auto opened = registry.open_key(key, *name, access);
    // An entry has either an open error or the outcome of the query, which may itself be an error.
    // When the open fails, value keeps its initial state and is not to be read.
    if (!opened)
      sub.open_error = opened.error();
    else
      sub.value = registry.query_value(*opened, value);
  }
  return out;
}

std::string described(const std::vector<SubkeyValue>& subkeys) {
  // Turns each entry into short text so that two reads compare as strings and a mismatch is
  // readable. A number gives "c:4/4;" for its type and size, and a missing value gives "A:value
  // 2;". Only the size of the data is included, so differing bytes of equal length have to be
  // checked elsewhere.
  std::string out;
  for (const auto& sub : subkeys) {
    out += sub.name + ":";
    if (sub.open_error)
      out += "open " + std::to_string(sub.open_error->code);
    else if (!sub.value)
      out += "value " + std::to_string(sub.value.error().code);
    else
      out += std::to_string(sub.value->type) + "/" + std::to_string(sub.value->bytes.size());
    out += ";";
  }
  return out;
}

TEST_F(HostRegistryTest, OneValueOfEverySubkeyReadsAsOneByOne) {
  // The five subkeys cover different outcomes: A has no value, b has text, c has a number under
  // another spelling of the name, d refuses the read right, and Ünï has expandable text. They list
  // in the order A, b, c, d, Ünï.
  auto b = create(kHklm, "SOFTWARE\\Uninstall\\b");
  ASSERT_TRUE(registry_->set_value(b, "Publisher", RegistryValue::string("Beta Games")));
  create(kHklm, "SOFTWARE\\Uninstall\\A");
  auto c = create(kHklm, "SOFTWARE\\Uninstall\\c");
  ASSERT_TRUE(registry_->set_value(c, "PUBLISHER", RegistryValue::dword(7)));
  auto u = create(kHklm, "SOFTWARE\\Uninstall\\Ünï");
  ASSERT_TRUE(registry_->set_value(u, "Publisher", RegistryValue::string("%X%", reg::kExpandSz)));
  create(kHklm, "SOFTWARE\\Uninstall\\d");
  ASSERT_TRUE(registry_->set_denied_access(PredefinedKey::LocalMachine, "SOFTWARE\\Uninstall\\d", reg::kKeyQueryValue));
  auto parent = registry_->open_key(kHklm, "SOFTWARE\\Uninstall", reg::kKeyRead);
  ASSERT_TRUE(parent);

  // kKeyRead makes d fail at the open. With only the right to enumerate, the opens do not ask for
  // the denied right, and the reads of the value are what fail. The 64-bit flag names the view
  // already in use.
  for (std::uint32_t access : {reg::kKeyRead, reg::kKeyEnumerateSubKeys, reg::kKeyRead | reg::kKeyWow64_64Key}) {
    SCOPED_TRACE(access);
    auto read = registry_->read_subkey_values(*parent, "publisher", access);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(described(*read), described(one_by_one(*registry_, *parent, "publisher", access)));
    // Without the size, two empty lists would also count as equal.
    EXPECT_EQ(read->size(), 5u);
  }
  auto read = registry_->read_subkey_values(*parent, "Publisher", reg::kKeyRead);
  ASSERT_TRUE(read && read->size() == 5);
  EXPECT_EQ((*read)[1].name, "b");
  // Checks the bytes of one value, which the text comparison above leaves out.
  EXPECT_EQ((*read)[1].value, RegistryValue::string("Beta Games"));
  EXPECT_EQ((*read)[3].open_error.value_or(WinError{0}).code, win::kAccessDenied) << "d refuses the read right";

  // The 32-bit view from a key already in it stays there.
  create(kHklm, "SOFTWARE\\WOW6432Node\\Uninstall\\w");
  auto view32 = registry_->open_key(kHklm, "SOFTWARE\\Uninstall", reg::kKeyRead | reg::kKeyWow64_32Key);
  ASSERT_TRUE(view32);
  auto read32 = registry_->read_subkey_values(*view32, "Publisher", reg::kKeyRead | reg::kKeyWow64_32Key);
  ASSERT_TRUE(read32.has_value());
  // The full text shows that only the 32-bit subkey is listed and none of the five from the 64-bit
  // key. The 2 is the file-not-found code, since w has no Publisher value.
  EXPECT_EQ(described(*read32), "w:value 2;");
}

// The bulk read returns no value when its answer might not match that of the single calls, and a
// caller then has to make those calls itself. Each refusal below is one such condition.
TEST_F(HostRegistryTest, OneValueOfEverySubkeyIsLeftToTheCallsWhereTheyCouldDiffer) {
  create(kHklm, "SOFTWARE\\Uninstall\\a");
  auto parent = registry_->open_key(kHklm, "SOFTWARE\\Uninstall", reg::kKeyRead);
  auto software = registry_->open_key(kHklm, "SOFTWARE", reg::kKeyRead);
  auto no_enumeration = registry_->open_key(kHklm, "SOFTWARE\\Uninstall", reg::kKeyQueryValue);
  ASSERT_TRUE(parent && software && no_enumeration);
  EXPECT_FALSE(registry_->read_subkey_values(kHklm, "x", reg::kKeyRead)) << "a predefined parent";
  EXPECT_FALSE(registry_->read_subkey_values(*no_enumeration, "x", reg::kKeyRead)) << "no right to enumerate";
  // Below SOFTWARE the 32-bit flag leads to WOW6432Node, so the subkeys listed from this handle
  // and the keys opened by their names could be different ones.
  EXPECT_FALSE(registry_->read_subkey_values(*software, "x", reg::kKeyRead | reg::kKeyWow64_32Key))
      << "subkeys sent to the 32-bit view";
  EXPECT_FALSE(registry_->read_subkey_values(*parent, "x", reg::kKeyRead | reg::kKeyWow64_32Key | reg::kKeyWow64_64Key))
      << "both views";
  // The same parent with a plain read right is accepted, which shows that the refusals come from
  // the arguments. It has to run before the fault below is set.
  EXPECT_TRUE(registry_->read_subkey_values(*parent, "x", reg::kKeyRead));

  create(kHklm, "SOFTWARE\\Gone\\a");
  auto gone = registry_->open_key(kHklm, "SOFTWARE\\Gone", reg::kKeyRead);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(registry_->delete_tree(kHklm, "SOFTWARE\\Gone"));
  EXPECT_FALSE(registry_->read_subkey_values(*gone, "x", reg::kKeyRead)) << "the key was deleted";

  // The fault names the value "other" while the read asks for "x", and the bulk read is still
  // refused: it does not work out whether a fault would apply.
  ASSERT_TRUE(registry_->inject_fault({"QueryValue", "*", "other", win::kAccessDenied, 1}));
  EXPECT_FALSE(registry_->read_subkey_values(*parent, "x", reg::kKeyRead)) << "a fault is set";
}

TEST_F(HostRegistryTest, DeletingKeysFollowsWindowsRules) {
  // Despite its name, this handle is for the Child key, which is why it reports a deletion once
  // Child is removed.
  auto parent = create(kHklm, "SOFTWARE\\Del\\Child");
  ASSERT_TRUE(registry_->set_value(parent, "v", RegistryValue::dword(1)));
  EXPECT_EQ(registry_->delete_key(kHklm, "SOFTWARE\\Del").error().code, win::kAccessDenied);  // has a subkey
  EXPECT_EQ(registry_->delete_key(kHklm, "SOFTWARE").error().code, win::kAccessDenied);       // hive key
  EXPECT_TRUE(registry_->delete_key(kHklm, "SOFTWARE\\Del\\Child"));
  // A handle whose key is gone reports the deletion.
  EXPECT_EQ(registry_->query_value(parent, "v").error().code, win::kKeyDeleted);

  create(kHklm, "SOFTWARE\\Tree\\a\\b\\c");
  auto tree = create(kHklm, "SOFTWARE\\Tree");
  ASSERT_TRUE(registry_->set_value(tree, "keep?", RegistryValue::dword(1)));
  // An empty path clears the subkeys and values but keeps the key itself, so the handle goes on
  // working and gives kNoMoreItems instead of kKeyDeleted. Naming the key from its parent, as
  // below, removes it as well.
  ASSERT_TRUE(registry_->delete_tree(tree, ""));
  EXPECT_EQ(registry_->enum_key(tree, 0).error().code, win::kNoMoreItems);
  EXPECT_EQ(registry_->enum_value(tree, 0).error().code, win::kNoMoreItems);
  ASSERT_TRUE(registry_->delete_tree(kHklm, "SOFTWARE\\Tree"));
  EXPECT_EQ(registry_->open_key(kHklm, "SOFTWARE\\Tree", reg::kKeyRead).error().code, win::kFileNotFound);
}

// A leading separator and an empty part between two separators are bad paths, while a single
// trailing separator is accepted. A key name may have at most 255 characters, so 256 is the first
// length refused, and with a different error.
TEST_F(HostRegistryTest, BadPathsAreRefused) {
  EXPECT_EQ(registry_->open_key(kHklm, "\\SOFTWARE", reg::kKeyRead).error().code, win::kBadPathname);
  EXPECT_EQ(registry_->create_key(kHklm, "SOFTWARE\\\\x", reg::kKeyAllAccess).error().code, win::kBadPathname);
  EXPECT_EQ(registry_->create_key(kHklm, "SOFTWARE\\" + std::string(256, 'k'), reg::kKeyAllAccess).error().code,
            win::kInvalidParameter);
  EXPECT_TRUE(registry_->open_key(kHklm, "SOFTWARE\\", reg::kKeyRead));
}

TEST_F(HostRegistryTest, ClassesRootPrefersTheUsersClasses) {
  auto machine = create(kHklm, "SOFTWARE\\Classes\\.vexa");
  // The empty name is the key's default value.
  ASSERT_TRUE(registry_->set_value(machine, "", RegistryValue::string("machine")));
  auto via_hkcr = registry_->open_key(kHkcr, ".vexa", reg::kKeyRead);
  ASSERT_TRUE(via_hkcr);
  EXPECT_EQ(registry_->query_value(*via_hkcr, ""), RegistryValue::string("machine"));

  auto user = create(kHkcu, "Software\\Classes\\.vexa");
  ASSERT_TRUE(registry_->set_value(user, "", RegistryValue::string("user")));
  // The key is opened again so that the lookup runs after the user's class exists. With the
  // extension in both places the user's one wins; before that, the machine's one was found.
  via_hkcr = registry_->open_key(kHkcr, ".vexa", reg::kKeyRead);
  ASSERT_TRUE(via_hkcr);
  EXPECT_EQ(registry_->query_value(*via_hkcr, ""), RegistryValue::string("user"));
}

TEST_F(HostRegistryTest, WritesAreSeenByAnotherConnection) {
  // Opened before the key is written, so it has to see a change made after it was opened.
  auto other = HostRegistry::open(root_.path());
  ASSERT_TRUE(other);
  auto key = create(kHkcu, "Software\\Shared");
  ASSERT_TRUE(registry_->set_value(key, "n", RegistryValue::dword(5)));
  auto seen = (*other)->open_key(kHkcu, "software\\shared", reg::kKeyRead);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*other)->query_value(*seen, "N"), RegistryValue::dword(5));
  // A handle belongs to the object that opened it.
  EXPECT_EQ(registry_->query_value(*seen, "N").error().code, win::kInvalidHandle);
}

TEST_F(HostRegistryTest, ConcurrentWritersLoseNothing) {
  // The key is made before the threads start, because they only open it and would fail if it were
  // missing.
  auto key = create(kHklm, "SOFTWARE\\Busy");
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each thread uses its own registry object, so the writes compete in the shared store as
      // those of separate programs would.
      auto reg = HostRegistry::open(root_.path());
      ASSERT_TRUE(reg);
      auto k = (*reg)->open_key(kHklm, "SOFTWARE\\Busy", reg::kKeyAllAccess);
      // A fatal assertion returns only from this lambda, so one failing writer ends early while
      // the others go on and all can still be joined.
      ASSERT_TRUE(k);
      for (int i = 0; i < 25; ++i)
        ASSERT_TRUE((*reg)->set_value(*k, "w" + std::to_string(w) + "_" + std::to_string(i), RegistryValue::dword(1)));
    });
  }
  // All writers have to finish before the values are counted.
  for (auto& t : writers) t.join();
  auto info = registry_->query_info_key(key);
  ASSERT_TRUE(info);
  // Names such as w0_0 and w3_24 never repeat, so 4 * 25 writes must leave 100 values, and a lost
  // write shows as a lower count.
  EXPECT_EQ(info->value_count, 100u);
}

}  // namespace
}  // namespace vexa::platform::host
