#include "service/vexa-service/src/process_monitor/windows/api/cpu_mask_platform.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/machine.h"
#include "service/vexa-service/src/process_monitor/windows_error.h"
#include "service/vexa-service/tests/process_monitor_fakes.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::process_monitor {
namespace {

using process_masks::outcome::Applied;
using process_masks::outcome::Changed;
using process_masks::outcome::Error;
using process_masks::outcome::NotApplied;
using process_masks::outcome::Restored;
using process_masks::outcome::RestoreFailed;
using system::CpuSetIds;
using system::DesiredMask;
using system::Mask;
using system::MaskKind;

constexpr std::uint64_t kSystemMask = 0xFF;

// CPU sets and affinity of one process (whichever handle is given), with call counts: the real
// process stands in for the target, its binding is kept here.
class BindingCpuSets final : public platform::CpuSets {
 public:
  explicit BindingCpuSets(std::vector<platform::CpuSetRecord> records) : records_(std::move(records)) {}

  std::vector<std::uint32_t> ids;
  std::uint64_t affinity = kSystemMask;
  std::vector<std::uint16_t> groups = {0};
  int default_reads = 0;
  int default_writes = 0;
  int affinity_writes = 0;

  platform::WinResult<void> get_system_cpu_set_information(std::span<std::uint8_t> buffer,
                                                           std::uint32_t& returned_length) override {
    std::vector<std::uint8_t> bytes;
    for (const auto& r : records_) platform::append_cpu_set_record(bytes, r);
    returned_length = static_cast<std::uint32_t>(bytes.size());
    if (buffer.size() < bytes.size()) return std::unexpected(platform::WinError{platform::win::kInsufficientBuffer});
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return {};
  }
  platform::WinResult<void> get_process_default_cpu_sets(const platform::ProcessHandle&, std::span<std::uint32_t> out,
                                                         std::uint32_t& required) override {
    ++default_reads;
    required = static_cast<std::uint32_t>(ids.size());
    if (out.size() < ids.size()) return std::unexpected(platform::WinError{platform::win::kInsufficientBuffer});
    std::copy(ids.begin(), ids.end(), out.begin());
    return {};
  }
  platform::WinResult<void> set_process_default_cpu_sets(const platform::ProcessHandle&,
                                                         std::span<const std::uint32_t> in) override {
    ++default_writes;
    ids.assign(in.begin(), in.end());
    return {};
  }
  platform::WinResult<platform::AffinityMasks> get_process_affinity_mask(const platform::ProcessHandle&) override {
    return platform::AffinityMasks{affinity, kSystemMask};
  }
  platform::WinResult<void> set_process_affinity_mask(const platform::ProcessHandle&, std::uint64_t mask) override {
    ++affinity_writes;
    affinity = mask;
    return {};
  }
  platform::WinResult<std::vector<std::uint16_t>> get_process_group_affinity(const platform::ProcessHandle&) override {
    return groups;
  }
  platform::WinResult<platform::ProcessCpuTimes> get_process_times(const platform::ProcessHandle&) override {
    return platform::ProcessCpuTimes{};
  }
  std::uint32_t active_processor_count() override { return static_cast<std::uint32_t>(records_.size()); }

 private:
  std::vector<platform::CpuSetRecord> records_;
};

class CpuMaskPlatformTest : public ::testing::Test {
 protected:
  CpuMaskPlatformTest() {
    EXPECT_TRUE(platform::host::prepare_host_root(root_.path()).has_value());
    api_ = ProcessApi{std::make_shared<platform::host::HostProcesses>(root_.path()),
                      std::make_shared<CpuSetMapCell>(cpu_sets_)};
    // This test process is the target: its key is its own executable's.
    auto identity = query_process_identity(api_, self_pid());
    target_ = ProcessIdentityKey{self_pid(), std::get<ProcessIdentity>(identity).key, 0};
  }
  static std::uint32_t self_pid() { return static_cast<std::uint32_t>(::getpid()); }

  TempFolder root_{"vexa-cpu-mask"};
  std::shared_ptr<BindingCpuSets> cpu_sets_ = std::make_shared<BindingCpuSets>(testing::group_records(0, 0, 8, 256));
  ProcessApi api_;
  ProcessIdentityKey target_;
};

TEST_F(CpuMaskPlatformTest, AnswersNoToTokenPreparationAndKeepsTheClearKind) {
  WindowsCpuMaskPlatform cpu(api_);
  EXPECT_FALSE(cpu.prepares_restore_tokens());
  EXPECT_EQ(cpu.clear_kind(MaskKind::Affinity), MaskKind::Affinity);
  EXPECT_EQ(cpu.clear_kind(MaskKind::CpuSet), MaskKind::CpuSet);
  EXPECT_EQ(cpu.resolve(codec::u128{0xC}, MaskKind::CpuSet).value(), DesiredMask(CpuSetIds{{258, 259}}));
  EXPECT_EQ(cpu.resolve(codec::u128{1} << 64, MaskKind::Affinity).error(), "affinity mask exceeds one processor group");
  EXPECT_EQ(cpu.cpu_set_status_mask({257, 259})->words, std::vector<std::uint64_t>{0xA});
}

TEST_F(CpuMaskPlatformTest, AffinityOfAProcessOutsideGroupZeroIsNotSupported) {
  cpu_sets_->groups = {1};
  WindowsCpuMaskPlatform cpu(api_);
  const std::string not_supported = WindowsError::from(platform::WinError{0x80070032}).text();
  EXPECT_EQ(cpu.apply(target_, Mask{MaskKind::Affinity, 0x3}), (ApplyOutcome{NotApplied{Error{not_supported}}}));
  EXPECT_EQ(cpu.restore(target_, true, std::nullopt, std::nullopt),
            (RestoreOutcome{RestoreFailed{Error{not_supported}}}));
  EXPECT_EQ(cpu_sets_->affinity_writes, 0);
  // CPU sets do not depend on the group.
  EXPECT_TRUE(std::holds_alternative<Applied>(cpu.apply(target_, CpuSetIds{{259, 257}})));
  EXPECT_EQ(cpu_sets_->ids, (std::vector<std::uint32_t>{259, 257})) << "the list reaches the system unsorted";
}

TEST_F(CpuMaskPlatformTest, EmptyFirstCpuSetTokenMeansTheBindingIsNoLongerOurs) {
  cpu_sets_->ids = {257};
  WindowsCpuMaskPlatform cpu(api_);
  auto restored = cpu.restore(target_, false, DesiredMask(Mask{MaskKind::CpuSet, 0}), CpuSetIds{{257}});
  ASSERT_TRUE(std::holds_alternative<Changed>(restored));
  EXPECT_EQ(std::get<Changed>(restored).key.pid, self_pid());
  EXPECT_EQ(cpu_sets_->default_reads, 0);
  EXPECT_EQ(cpu_sets_->default_writes, 0);
  EXPECT_EQ(cpu_sets_->ids, std::vector<std::uint32_t>{257});
}

TEST_F(CpuMaskPlatformTest, WithoutTokensTheBindingIsResetWithoutLooking) {
  cpu_sets_->ids = {258};
  cpu_sets_->affinity = 0x1;
  WindowsCpuMaskPlatform cpu(api_);
  EXPECT_TRUE(std::holds_alternative<Restored>(cpu.restore(target_, false, std::nullopt, std::nullopt)));
  EXPECT_EQ(cpu_sets_->default_reads, 0);
  EXPECT_TRUE(cpu_sets_->ids.empty());
  EXPECT_TRUE(std::holds_alternative<Restored>(cpu.restore(target_, true, std::nullopt, std::nullopt)));
  EXPECT_EQ(cpu_sets_->affinity, kSystemMask);
}

TEST_F(CpuMaskPlatformTest, BindingEqualToTheSecondTokenOnlyIsReset) {
  WindowsCpuMaskPlatform cpu(api_);
  cpu_sets_->affinity = 0x3;
  EXPECT_TRUE(std::holds_alternative<Restored>(cpu.restore(target_, true, DesiredMask(Mask{MaskKind::Affinity, 0x1}),
                                                           DesiredMask(Mask{MaskKind::Affinity, 0x3}))));
  EXPECT_EQ(cpu_sets_->affinity, kSystemMask);

  cpu_sets_->ids = {259, 258};  // read back sorted
  EXPECT_TRUE(std::holds_alternative<Restored>(
      cpu.restore(target_, false, DesiredMask(CpuSetIds{{257}}), DesiredMask(Mask{MaskKind::CpuSet, 0xC}))));
  EXPECT_TRUE(cpu_sets_->ids.empty());

  // Neither token: somebody else's binding stays.
  cpu_sets_->affinity = 0x4;
  EXPECT_TRUE(std::holds_alternative<Changed>(cpu.restore(target_, true, DesiredMask(Mask{MaskKind::Affinity, 0x1}),
                                                          DesiredMask(Mask{MaskKind::Affinity, 0x3}))));
  EXPECT_EQ(cpu_sets_->affinity, 0x4u);
}

TEST_F(CpuMaskPlatformTest, OwnerIsTheAccountOfTheProcessAndItsCreationTimeMustMatch) {
  WindowsProcessIdentitySource identity(api_);
  const auto sid = platform::host::Accounts(root_.path()).sid_for_uid(::getuid());
  EXPECT_EQ(identity.owner(self_pid(), 0).value().sid, sid);
  EXPECT_FALSE(identity.owner(self_pid(), 1).has_value()) << "another creation time is another process";
  EXPECT_TRUE(std::holds_alternative<process_masks::probe::Matches>(identity.probe(self_pid(), target_.executable)));
  EXPECT_EQ(identity.probe(self_pid(), "other"),
            (IdentityProbe{process_masks::probe::KeyMismatch{target_.executable}}));
}

}  // namespace
}  // namespace vexa::service::process_monitor
