#include "libs/platform/host/faults.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

TEST(FaultTable, CountedFaultsAreSharedAcrossProcesses) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  faults.set("pipe", "open", win::kPipeBusy, 3);
  const pid_t child = ::fork();
  if (child == 0) {
    const bool took = FaultTable(root.path()).take("pipe", "open").has_value();
    ::_exit(took ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(faults.take("pipe", "open"), WinError{win::kPipeBusy});
  EXPECT_EQ(faults.take("pipe", "open"), WinError{win::kPipeBusy});
  EXPECT_EQ(faults.take("pipe", "open"), std::nullopt);
}

TEST(FaultTable, QualifiedFaultOnlyHitsItsObject) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  faults.set("pipe", "open", win::kAccessDenied, std::nullopt, "vexa-service-pipe");
  EXPECT_EQ(faults.take("pipe", "open", "vexa-overlay-pipe"), std::nullopt);
  EXPECT_EQ(faults.take("pipe", "open", "vexa-service-pipe"), WinError{win::kAccessDenied});
  EXPECT_EQ(faults.take("pipe", "open", "vexa-service-pipe"), WinError{win::kAccessDenied});
}

TEST(FaultTable, ShellWrittenFilesAreRead) {
  testing::TempRoot root;
  std::ofstream(root.path() / "faults" / "com.initialize") << "0x80010106\n";
  std::ofstream(root.path() / "faults" / "file.read") << "garbage\n";
  const FaultTable faults(root.path());
  EXPECT_EQ(faults.take("com", "initialize"), WinError{0x80010106u});
  EXPECT_EQ(faults.take("file", "read"), std::nullopt) << "an unreadable fault file is ignored";
}

TEST(FaultTable, SkippedCallsPassBeforeTheCountedOnesFail) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  ASSERT_TRUE(faults.set("scm", "StartService", win::kAccessDenied, 1, {}, 2));
  EXPECT_EQ(faults.take("scm", "StartService"), std::nullopt);
  EXPECT_EQ(faults.take("scm", "StartService"), std::nullopt);
  EXPECT_EQ(faults.take("scm", "StartService"), WinError{win::kAccessDenied});
  EXPECT_EQ(faults.take("scm", "StartService"), std::nullopt);
  // "*" for the count: every call after the skipped ones fails.
  std::ofstream(root.path() / "faults" / "scm.OpenService") << "1055 * 1\n";
  EXPECT_EQ(faults.take("scm", "OpenService"), std::nullopt);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(faults.take("scm", "OpenService"), WinError{1055});
}

TEST(FaultTable, QualifiersAreTriedMostSpecificFirstThenTheOperationWideFault) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  const std::vector<std::string> objects = {"hklm\\x|v", "hklm\\x|*", "*|v"};
  ASSERT_TRUE(faults.set("registry", "SetValue", win::kInvalidData, 1));
  ASSERT_TRUE(faults.set("registry", "SetValue", win::kAccessDenied, 1, "*|v"));
  ASSERT_TRUE(faults.set("registry", "SetValue", win::kKeyDeleted, 1, "hklm\\x|v"));
  EXPECT_EQ(faults.take("registry", "SetValue", objects), WinError{win::kKeyDeleted});
  EXPECT_EQ(faults.take("registry", "SetValue", objects), WinError{win::kAccessDenied});
  EXPECT_EQ(faults.take("registry", "SetValue", objects), WinError{win::kInvalidData});
  EXPECT_EQ(faults.take("registry", "SetValue", objects), std::nullopt);
}

TEST(FaultTable, ObjectsWithSlashesAreEscapedAndClearAllEmptiesOneFacility) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  ASSERT_TRUE(faults.set("registry", "OpenKey", win::kAccessDenied, std::nullopt, "a/b%|*"));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "faults" / "registry.OpenKey.a%2Fb%25|*"));
  EXPECT_EQ(faults.take("registry", "OpenKey", "a/b%|*"), WinError{win::kAccessDenied});
  ASSERT_TRUE(faults.set("pipe", "open", win::kPipeBusy));
  faults.clear_all("registry");
  EXPECT_EQ(faults.take("registry", "OpenKey", "a/b%|*"), std::nullopt);
  EXPECT_EQ(faults.take("pipe", "open"), WinError{win::kPipeBusy});
  EXPECT_FALSE(faults.set("registry", "OpenKey", win::kAccessDenied, 1, std::string(300, 'k')))
      << "an object too long for a file name is refused, not silently dropped";
}

}  // namespace
}  // namespace vexa::platform::host
