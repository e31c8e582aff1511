#pragma once
// Built-in texts of the service that are kept scrambled in the program (registry paths, value
// names, tokens, package names), with the service's own key. Unscrambled just before use.

#include <string>

#include "libs/runtime/unscramble.h"

namespace vexa::optimizer {

inline constexpr ScrambleKey kServiceScrambleKey = make_scramble_key(0x5e41'71ce'0b7a'2026ULL);

template <std::size_t N>
[[nodiscard]] std::string unscramble_str(const ScrambledText<N>& stored) {
  return vexa::unscramble_str(kServiceScrambleKey, stored);
}

namespace scrambled {
// The file verifier: present while Windows waits for a servicing reboot.
inline constexpr auto kServicingRebootKey = scramble(
    kServiceScrambleKey, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending)");
inline constexpr auto kSystemRestoreKey =
    scramble(kServiceScrambleKey, R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore)");

// OneDrive removal.
inline constexpr auto kOneDrivePolicyKey =
    scramble(kServiceScrambleKey, R"(SOFTWARE\Policies\Microsoft\Windows\OneDrive)");
inline constexpr auto kOneDrivePolicyValue = scramble(kServiceScrambleKey, "DisableFileSyncNGSC");
inline constexpr auto kOneDriveNamespaceKey =
    scramble(kServiceScrambleKey, R"(CLSID\{018D5C66-4533-4307-9B53-224DE2ED1FE6})");
inline constexpr auto kOneDriveNamespaceKey32 =
    scramble(kServiceScrambleKey, R"(Wow6432Node\CLSID\{018D5C66-4533-4307-9B53-224DE2ED1FE6})");
inline constexpr auto kOneDriveNamespacePinnedValue = scramble(kServiceScrambleKey, "System.IsPinnedToNameSpaceTree");
inline constexpr auto kDefaultUserRunKey =
    scramble(kServiceScrambleKey, R"(.DEFAULT\Software\Microsoft\Windows\CurrentVersion\Run)");
inline constexpr auto kOneDriveSetupRunValue = scramble(kServiceScrambleKey, "OneDriveSetup");
inline constexpr auto kUserRunKeySuffix =
    scramble(kServiceScrambleKey, R"(\Software\Microsoft\Windows\CurrentVersion\Run)");
inline constexpr auto kOneDriveRunValue = scramble(kServiceScrambleKey, "OneDrive");
inline constexpr auto kOneDriveStartMenuLink =
    scramble(kServiceScrambleKey, R"(Microsoft\Windows\Start Menu\Programs\OneDrive.lnk)");
inline constexpr auto kOneDriveSyncPackage = scramble(kServiceScrambleKey, "Microsoft.OneDriveSync");

// Machine-wide Windows customisation: the two roots, then each role's key and value names.
inline constexpr auto kCustomizeMachineRoot = scramble(kServiceScrambleKey, "SOFTWARE");
inline constexpr auto kCustomizeUserRoot = scramble(kServiceScrambleKey, "Software");
inline constexpr auto kCustomizeSystemRoot = scramble(kServiceScrambleKey, "SYSTEM");
inline constexpr auto kExplorerPolicyKey = scramble(kServiceScrambleKey, R"(Policies\Microsoft\Windows\Explorer)");
inline constexpr auto kHideRecommendedValue = scramble(kServiceScrambleKey, "HideRecommendedSection");
inline constexpr auto kSearchSuggestionsValue = scramble(kServiceScrambleKey, "DisableSearchBoxSuggestions");
inline constexpr auto kTaskbarAdvancedKey =
    scramble(kServiceScrambleKey, R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced)");
inline constexpr auto kTaskbarWidgetsValue = scramble(kServiceScrambleKey, "TaskbarDa");
inline constexpr auto kWindowsUpdatePolicyKey =
    scramble(kServiceScrambleKey, R"(Policies\Microsoft\Windows\WindowsUpdate)");
inline constexpr auto kDeferFeatureValue = scramble(kServiceScrambleKey, "DeferFeatureUpdates");
inline constexpr auto kDeferFeatureDaysValue = scramble(kServiceScrambleKey, "DeferFeatureUpdatesPeriodInDays");
inline constexpr auto kDeferQualityValue = scramble(kServiceScrambleKey, "DeferQualityUpdates");
inline constexpr auto kDeferQualityDaysValue = scramble(kServiceScrambleKey, "DeferQualityUpdatesPeriodInDays");
inline constexpr auto kAutoUpdatePolicyKey =
    scramble(kServiceScrambleKey, R"(Policies\Microsoft\Windows\WindowsUpdate\AU)");
inline constexpr auto kNoAutoRebootValue = scramble(kServiceScrambleKey, "NoAutoRebootWithLoggedOnUsers");
inline constexpr auto kLocationConsentKey =
    scramble(kServiceScrambleKey, R"(Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\location)");
inline constexpr auto kLocationConsentValue = scramble(kServiceScrambleKey, "Value");
inline constexpr auto kLocationPolicyKey =
    scramble(kServiceScrambleKey, R"(Policies\Microsoft\Windows\LocationAndSensors)");
inline constexpr auto kDisableLocationValue = scramble(kServiceScrambleKey, "DisableLocation");
inline constexpr auto kDisableLocationProviderValue = scramble(kServiceScrambleKey, "DisableWindowsLocationProvider");
inline constexpr auto kDisableLocationScriptingValue = scramble(kServiceScrambleKey, "DisableLocationScripting");
inline constexpr auto kLocationSensorKey =
    scramble(kServiceScrambleKey,
             R"(Microsoft\Windows NT\CurrentVersion\Sensor\Overrides\{BFA794E4-F964-4FDB-90F6-51056BFE4B44})");
inline constexpr auto kSensorPermissionValue = scramble(kServiceScrambleKey, "SensorPermissionState");
inline constexpr auto kLocationServiceKey =
    scramble(kServiceScrambleKey, R"(CurrentControlSet\Services\lfsvc\Service\Configuration)");
inline constexpr auto kLocationServiceValue = scramble(kServiceScrambleKey, "Status");
inline constexpr auto kRecallPolicyKey = scramble(kServiceScrambleKey, R"(Policies\Microsoft\Windows\WindowsAI)");
inline constexpr auto kRecallAnalysisValue = scramble(kServiceScrambleKey, "DisableAIDataAnalysis");
inline constexpr auto kRecallSnapshotsValue = scramble(kServiceScrambleKey, "TurnOffSavingSnapshots");
inline constexpr auto kRecallEnablementValue = scramble(kServiceScrambleKey, "AllowRecallEnablement");
inline constexpr auto kStorageSenseUserKey =
    scramble(kServiceScrambleKey, R"(Microsoft\Windows\CurrentVersion\StorageSense\Parameters\StoragePolicy)");
inline constexpr auto kStorageSenseSwitchValue = scramble(kServiceScrambleKey, "01");
inline constexpr auto kStorageSensePolicyKey =
    scramble(kServiceScrambleKey, R"(Policies\Microsoft\Windows\StorageSense)");
inline constexpr auto kStorageSensePolicyValue = scramble(kServiceScrambleKey, "AllowStorageSenseGlobal");
inline constexpr auto kCloudContentPolicyKey =
    scramble(kServiceScrambleKey, R"(Policies\Microsoft\Windows\CloudContent)");
inline constexpr auto kDesktopSpotlightValue = scramble(kServiceScrambleKey, "DisableSpotlightCollectionOnDesktop");
// The Settings page visibility policy, below a root's base path.
inline constexpr auto kSettingsVisibilityKey =
    scramble(kServiceScrambleKey, R"(Microsoft\Windows\CurrentVersion\Policies\Explorer)");
inline constexpr auto kSettingsVisibilityValue = scramble(kServiceScrambleKey, "SettingsPageVisibility");

// Disk cleanup: the handler list key, the profile value's prefix and the wanted handlers.
inline constexpr auto kVolumeCachesKey =
    scramble(kServiceScrambleKey, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\VolumeCaches)");
inline constexpr auto kStateFlagsPrefix = scramble(kServiceScrambleKey, "StateFlags");
inline constexpr auto kCleanupHandler00 = scramble(kServiceScrambleKey, "Active Setup Temp Folders");
inline constexpr auto kCleanupHandler01 = scramble(kServiceScrambleKey, "BranchCache");
inline constexpr auto kCleanupHandler02 = scramble(kServiceScrambleKey, "Delivery Optimization Files");
inline constexpr auto kCleanupHandler03 = scramble(kServiceScrambleKey, "Device Driver Packages");
inline constexpr auto kCleanupHandler04 = scramble(kServiceScrambleKey, "Downloaded Program Files");
inline constexpr auto kCleanupHandler05 = scramble(kServiceScrambleKey, "Internet Cache Files");
inline constexpr auto kCleanupHandler06 = scramble(kServiceScrambleKey, "Old ChkDsk Files");
inline constexpr auto kCleanupHandler07 = scramble(kServiceScrambleKey, "Previous Installations");
inline constexpr auto kCleanupHandler08 = scramble(kServiceScrambleKey, "Recycle Bin");
inline constexpr auto kCleanupHandler09 = scramble(kServiceScrambleKey, "RetailDemo Offline Content");
inline constexpr auto kCleanupHandler10 = scramble(kServiceScrambleKey, "Setup Log Files");
inline constexpr auto kCleanupHandler11 = scramble(kServiceScrambleKey, "System error memory dump files");
inline constexpr auto kCleanupHandler12 = scramble(kServiceScrambleKey, "System error minidump files");
inline constexpr auto kCleanupHandler13 = scramble(kServiceScrambleKey, "Temporary Files");
inline constexpr auto kCleanupHandler14 = scramble(kServiceScrambleKey, "Temporary Setup Files");
inline constexpr auto kCleanupHandler15 = scramble(kServiceScrambleKey, "Thumbnail Cache");
inline constexpr auto kCleanupHandler16 = scramble(kServiceScrambleKey, "Update Cleanup");
inline constexpr auto kCleanupHandler17 = scramble(kServiceScrambleKey, "Upgrade Discarded Files");
inline constexpr auto kCleanupHandler18 = scramble(kServiceScrambleKey, "Windows Defender");
inline constexpr auto kCleanupHandler19 = scramble(kServiceScrambleKey, "Windows Error Reporting Files");
inline constexpr auto kCleanupHandler20 = scramble(kServiceScrambleKey, "Windows Upgrade Log Files");
// Game mode of one user (below HKEY_USERS\<SID>): the key and its two switches.
inline constexpr auto kGameModeKey = scramble(kServiceScrambleKey, R"(Software\Microsoft\GameBar)");
inline constexpr auto kAutoGameModeEnabledValue = scramble(kServiceScrambleKey, "AutoGameModeEnabled");
inline constexpr auto kAllowAutoGameModeValue = scramble(kServiceScrambleKey, "AllowAutoGameMode");
}  // namespace scrambled

}  // namespace vexa::optimizer
