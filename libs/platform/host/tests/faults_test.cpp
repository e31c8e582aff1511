#include "libs/platform/host/faults.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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

}  // namespace
}  // namespace vexa::platform::host
