/*
 * Exercises a store of generic credentials kept under a root: write, read and remove work by
 * target name and report failures as Win32 codes. list_stored_credentials reads the rows without
 * going through the store, so the tests can compare what a caller gets back with what is really
 * kept. Faults set through a FaultTable on the same root reach the store's operations as well.
 */
#include "libs/platform/host/host_credentials.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/utf16.h"

namespace vexa::platform::host {
namespace {

// Builds a credential that is valid for an ordinary target and secret; the tests for refused input
// then spoil one field. The secret is stored as UTF-16LE bytes, so each ASCII letter takes two of
// the bytes counted against the limit.
GenericCredential credential(std::string target, std::string_view secret_text) {
  GenericCredential c;
  c.target_name = std::move(target);
  c.user_name = "VEXA-user";
  c.secret = utf8_to_utf16le(secret_text);
  c.persistence = CredentialPersistence::Enterprise;
  c.comment = "vexa credential store 1";
  return c;
}

class HostCredentialsTest : public ::testing::Test {
 protected:
  // Declared before store_, which is made from its path and, being destroyed first, never outlives
  // the folder.
  testing::TempRoot root_;
  std::unique_ptr<CredentialStore> store_ = make_credential_store(root_.path());
};

TEST_F(HostCredentialsTest, ReadBeforeAnyWriteIsNotFoundAndSoIsDelete) {
  EXPECT_EQ(store_->read("VEXA-user.VEXA").error(), WinError{win::kNotFound});
  // Removing a target that was never written is an error, not a silent success.
  EXPECT_EQ(store_->remove("VEXA-user.VEXA").error(), WinError{win::kNotFound});
}

TEST_F(HostCredentialsTest, SecondWriteReplacesTheFirstUnderOneRowWhateverTheCase) {
  ASSERT_TRUE(store_->write(credential("VEXA-user.VEXA", "first")));
  // Differs from the first target only in case, and the check mark shows that text beyond ASCII
  // survives the conversion to UTF-16 and back.
  ASSERT_TRUE(store_->write(credential("vexa-USER.vexa", "second ✓ token")));
  auto got = store_->read("VEXA-user.VEXA");
  ASSERT_TRUE(got);
  EXPECT_EQ(utf16le_to_utf8(got->secret), "second ✓ token");
  EXPECT_EQ(got->persistence, CredentialPersistence::Enterprise);
  EXPECT_EQ(got->comment, "vexa credential store 1");
  auto rows = list_stored_credentials(root_.path());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The replaced row takes over the spelling of the latest write.
  EXPECT_EQ((*rows)[0].target_name, "vexa-USER.vexa");
}

TEST_F(HostCredentialsTest, StoredRowsNeverHoldTheSecretInTheClear) {
  const std::string secret = "refresh-token-that-must-stay-hidden";
  ASSERT_TRUE(store_->write(credential("VEXA-user.VEXA", secret)));
  auto rows = list_stored_credentials(root_.path());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The secret is searched for both in the UTF-16 bytes handed to the store and in its UTF-8 form.
  // std::search returns the end of the blob when it finds nothing.
  const auto plain = utf8_to_utf16le(secret);
  const auto& blob = (*rows)[0].protected_secret;
  EXPECT_EQ(std::search(blob.begin(), blob.end(), plain.begin(), plain.end()), blob.end());
  EXPECT_EQ(std::search(blob.begin(), blob.end(), secret.begin(), secret.end()), blob.end());
}

TEST_F(HostCredentialsTest, DeleteRemovesOnlyThatTarget) {
  ASSERT_TRUE(store_->write(credential("VEXA-n.VEXA", "modulus")));
  ASSERT_TRUE(store_->write(credential("VEXA-e.VEXA", "AQAB")));
  ASSERT_TRUE(store_->remove("VEXA-n.VEXA"));
  EXPECT_EQ(store_->read("VEXA-n.VEXA").error(), WinError{win::kNotFound});
  EXPECT_EQ(utf16le_to_utf8(store_->read("VEXA-e.VEXA")->secret), "AQAB");
}

TEST_F(HostCredentialsTest, RefusesBadArgumentsWithInvalidParameter) {
  struct Case {
    std::string_view name;
    GenericCredential c;
  };
  GenericCredential too_big = credential("a.VEXA", "");
  // One byte over the limit must be refused, while at_limit below, exactly on it, must be stored.
  // Raw bytes are assigned because the limit counts bytes, not characters.
  too_big.secret.assign(kMaxCredentialSecretBytes + 1, 0x41);
  GenericCredential at_limit = credential("b.VEXA", "");
  at_limit.secret.assign(kMaxCredentialSecretBytes, 0x41);
  GenericCredential long_comment = credential("c.VEXA", "x");
  long_comment.comment.assign(kMaxCredentialCommentLength + 1, 'c');
  GenericCredential long_target = credential(std::string(kMaxGenericTargetNameLength + 1, 't'), "x");
  const Case refused[] = {
      {"empty_target", credential("", "x")},
      {"secret_over_2560_bytes", too_big},
      {"long_comment", long_comment},
      {"long_target", long_target},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store_->write(c.c).error(), WinError{win::kInvalidParameter});
  }
  EXPECT_TRUE(store_->write(at_limit));
  // An empty target is rejected as an argument, before it could be reported as kNotFound.
  EXPECT_EQ(store_->read("").error(), WinError{win::kInvalidParameter});
  EXPECT_EQ(store_->remove("").error(), WinError{win::kInvalidParameter});
}

TEST_F(HostCredentialsTest, InjectedFaultsFailEachOperationAndLeaveTheRowAsItWas) {
  ASSERT_TRUE(store_->write(credential("VEXA-user.VEXA", "kept")));
  FaultTable faults(root_.path());
  // Each fault has a single use, so it fails the next call of its kind and later calls work
  // normally again.
  ASSERT_TRUE(faults.set("cred", "write", win::kNoSuchLogonSession, 1));
  // The object is given in lower case although the call below says "VEXA-user.VEXA": the store
  // folds the target's case when it asks for a fault.
  ASSERT_TRUE(faults.set("cred", "delete", win::kAccessDenied, 1, "vexa-user.vexa"));
  ASSERT_TRUE(faults.set("cred", "read", win::kNoSuchLogonSession, 1));
  EXPECT_EQ(store_->write(credential("VEXA-user.VEXA", "lost")).error(), WinError{win::kNoSuchLogonSession});
  EXPECT_EQ(store_->remove("VEXA-user.VEXA").error(), WinError{win::kAccessDenied});
  EXPECT_EQ(store_->read("VEXA-user.VEXA").error(), WinError{win::kNoSuchLogonSession});
  // The read fault is spent, so this read reaches the row. Finding "kept" proves that neither the
  // failed write nor the failed delete touched it.
  EXPECT_EQ(utf16le_to_utf8(store_->read("VEXA-user.VEXA")->secret), "kept");
}

TEST(HostCredentials, RootWithoutSecurityFolderIsNotAccessible) {
  testing::TempRoot bare(false);
  auto store = make_credential_store(bare.path());
  // A store that cannot be reached must not look like an empty one, which would answer kNotFound.
  EXPECT_EQ(store->read("VEXA-user.VEXA").error(), WinError{win::kNoSuchLogonSession});
  EXPECT_EQ(store->write(credential("VEXA-user.VEXA", "x")).error(), WinError{win::kNoSuchLogonSession});
}

}  // namespace
}  // namespace vexa::platform::host
