// Every record family the back-end writes or reads, with the TypeScript type that describes it and
// its guard; and every enumeration's names. The contract test checks each family against the
// back-end's fixtures (fixtures/received/<family>.json, fixtures/sent/<family>.json) and each
// name list against fixtures/enums.json.
import {
  actionRunsSnapshotMismatch,
  clickThroughStatusMismatch,
  presetDefinitionsMismatch,
  serviceConnectionChangedMismatch,
} from "./app_records";
import {
  authProfileMismatch,
  emailVerificationRequirementMismatch,
  emailVerificationRequirements,
  emailVerificationStatusMismatch,
} from "./auth";
import { buildInfoMismatch } from "./build_info";
import {
  contextMenuActionMismatch,
  contextMenuActionTypes,
  contextMenuAddonKinds,
  contextMenuEntryDefinitionMismatch,
  contextMenuEntryKinds,
  contextMenuLocations,
  contextMenuPresets,
  contextMenuPresetStates,
  contextMenuScopes,
  contextMenuSnapshotMismatch,
} from "./context_menu";
import { capabilitiesMismatch, capabilityNames, platforms } from "./capabilities";
import {
  boostProfileSources,
  boostWarningKinds,
  boostWarningSeverities,
  coreDirectorUpdateMismatch,
  gameBoostStatusMismatch,
} from "./core_director";
import {
  gameProfileMismatch,
  maskKindMismatch,
  maskKinds,
  maskOptionMismatch,
  maskRuleMismatch,
  matchConditionsMismatch,
  recommendedMasksMismatch,
  recommendedProfileCatalogMismatch,
  recommendedProfilesBatchMismatch,
  strategyMismatch,
} from "./cpu_profiles";
import { cpuThreadStatusMismatch, cpuTopologiesMismatch } from "./cpu_topology";
import {
  categoryTotalMismatch,
  diskUsageCategories,
  diskUsageProgressMismatch,
  diskUsageScanMismatch,
  fileEntryMismatch,
  folderEntryMismatch,
} from "./disk_usage";
import type { Mismatch } from "./guard";
import {
  backgroundIsolationPresets,
  backgroundIsolationUpdateMismatch,
  layoutConstraintReasons,
  serviceControlUpdateMismatch,
} from "./live_boost";
import { optionChangedMismatch } from "./option_changed";
import {
  actionRunMismatch,
  actionRunStatuses,
  actionStages,
  applicationOperations,
  driftStatuses,
  errorSeverities,
  expectedRegistryValueMismatch,
  fileVerifierStatuses,
  networkToolMismatch,
  networkTools,
  optimizerFailedMismatch,
  optimizerFailureContextMismatch,
  optimizerReportMismatch,
  optimizerSchedulerDisabledMismatch,
  optimizerSchedulerMetadataMismatch,
  optimizerSchedulerMismatchMismatch,
  optimizerSchedulerStateMismatch,
  optimizerTweaks,
  registryHives,
  registryLocationMismatch,
  registryValueMismatch,
  scanStatuses,
  serviceStates,
  startupTypes,
  verificationCheckMismatch,
  verificationContractMismatch,
  verificationExpectationMismatch,
  verificationTransportErrors,
} from "./optimizer";
import { optionsRecordMismatch, serviceChoices, serviceStateKeys, serviceStateMismatch } from "./options";
import { overlayDataSources, overlayItemMismatch, overlayTargetMismatch, overlayTargets } from "./overlay";
import {
  pipWindowInfoMismatch,
  powerSettingsMismatch,
  windowsCustomizeSectionListMismatch,
  windowsCustomizeSections,
  windowsCustomizeSectionsMismatch,
  windowsCustomizeStatusMismatch,
  windowVisibilityStateMismatch,
} from "./personalize";
import { startupItemKinds, startupItemsStatusMismatch, startupScopes } from "./startup";
import { gameDetailsMismatch, gamesMapMismatch, processFilterMismatch, processFilterVariants } from "./processes";
import {
  routeTypes,
  splitTunnelAppMismatch,
  splitTunnelDnsModes,
  splitTunnelModes,
  splitTunnelRouteMismatch,
} from "./split_tunnel";
import { natterHistoryResponseMismatch, natterMessageMismatch } from "./support_chat";
import { systemRecordMismatch } from "./system";
import { serverEntryMismatch, serverGroupMismatch, serverListMismatch, serverNodeMismatch } from "./vpn_servers";

export interface Family {
  name: string; // the fixture's file name
  type: string; // the TypeScript type the guard checks
  mismatch: Mismatch;
}

export const families: readonly Family[] = [
  { name: "auth_state", type: "AuthProfile", mismatch: authProfileMismatch },
  { name: "email_verification_status", type: "EmailVerificationStatus", mismatch: emailVerificationStatusMismatch },
  {
    name: "email_verification_requirement",
    type: "EmailVerificationRequirement",
    mismatch: emailVerificationRequirementMismatch,
  },
  { name: "capabilities", type: "Capabilities", mismatch: capabilitiesMismatch },
  { name: "build_info", type: "BuildInfo", mismatch: buildInfoMismatch },
  { name: "option_changed", type: "OptionChanged", mismatch: optionChangedMismatch },
  { name: "service_connection_changed", type: "ServiceConnectionChanged", mismatch: serviceConnectionChangedMismatch },
  {
    name: "background_control_preset_definitions",
    type: "BackgroundControlPresetDefinitions",
    mismatch: presetDefinitionsMismatch,
  },
  { name: "system", type: "SystemRecord", mismatch: systemRecordMismatch },
  { name: "options", type: "OptionsRecord", mismatch: optionsRecordMismatch },
  { name: "service_state", type: "ServiceState", mismatch: serviceStateMismatch },
  { name: "action_runs_snapshot", type: "ActionRunsSnapshot", mismatch: actionRunsSnapshotMismatch },
  { name: "click_through_status", type: "ClickThroughStatus", mismatch: clickThroughStatusMismatch },
  { name: "service_control_update", type: "ServiceControlUpdate", mismatch: serviceControlUpdateMismatch },
  {
    name: "background_isolation_update",
    type: "BackgroundIsolationUpdate",
    mismatch: backgroundIsolationUpdateMismatch,
  },
  { name: "split_tunnel_app", type: "SplitTunnelApp", mismatch: splitTunnelAppMismatch },
  { name: "split_tunnel_network_route", type: "SplitTunnelNetworkRoute", mismatch: splitTunnelRouteMismatch },
  { name: "overlay_item", type: "OverlayItem", mismatch: overlayItemMismatch },
  { name: "overlay_target", type: "OverlayTarget", mismatch: overlayTargetMismatch },
  { name: "process_filter", type: "ProcessFilter", mismatch: processFilterMismatch },
  { name: "game_details", type: "GameDetails", mismatch: gameDetailsMismatch },
  { name: "games_map", type: "GamesMap", mismatch: gamesMapMismatch },
  { name: "mask_kind", type: "MaskKind", mismatch: maskKindMismatch },
  { name: "match_conditions", type: "MatchConditions", mismatch: matchConditionsMismatch },
  { name: "strategy", type: "Strategy", mismatch: strategyMismatch },
  { name: "mask_option", type: "MaskOption", mismatch: maskOptionMismatch },
  { name: "mask_rule", type: "MaskRule", mismatch: maskRuleMismatch },
  { name: "game_profile", type: "GameProfile", mismatch: gameProfileMismatch },
  {
    name: "recommended_profile_catalog",
    type: "RecommendedProfileCatalog",
    mismatch: recommendedProfileCatalogMismatch,
  },
  { name: "recommended_masks", type: "RecommendedMasks", mismatch: recommendedMasksMismatch },
  { name: "recommended_profiles_batch", type: "RecommendedProfilesBatch", mismatch: recommendedProfilesBatchMismatch },
  { name: "cpu_topologies", type: "CpuTopologies", mismatch: cpuTopologiesMismatch },
  { name: "cpu_thread_status", type: "CpuThreadStatus[]", mismatch: cpuThreadStatusMismatch },
  { name: "game_boost_status", type: "GameBoostStatus", mismatch: gameBoostStatusMismatch },
  { name: "core_director_update", type: "CoreDirectorUpdate", mismatch: coreDirectorUpdateMismatch },
  { name: "server_node", type: "ServerNode", mismatch: serverNodeMismatch },
  { name: "server_group", type: "ServerGroup", mismatch: serverGroupMismatch },
  { name: "server_entry", type: "ServerEntry", mismatch: serverEntryMismatch },
  { name: "server_list", type: "ServerEntry[]", mismatch: serverListMismatch },
  { name: "registry_location", type: "RegistryLocation", mismatch: registryLocationMismatch },
  { name: "registry_value", type: "RegistryValue", mismatch: registryValueMismatch },
  { name: "expected_registry_value", type: "ExpectedRegistryValue", mismatch: expectedRegistryValueMismatch },
  { name: "verification_check", type: "VerificationCheck", mismatch: verificationCheckMismatch },
  { name: "verification_expectation", type: "VerificationExpectation", mismatch: verificationExpectationMismatch },
  { name: "verification_contract", type: "VerificationContract", mismatch: verificationContractMismatch },
  { name: "optimizer_failure_context", type: "OptimizerFailureContext", mismatch: optimizerFailureContextMismatch },
  { name: "optimizer_failed", type: "OptimizerFailed", mismatch: optimizerFailedMismatch },
  { name: "action_run", type: "ActionRun | null", mismatch: actionRunMismatch },
  { name: "optimizer_report", type: "OptimizerReport", mismatch: optimizerReportMismatch },
  { name: "optimizer_scheduler_state", type: "OptimizerSchedulerState", mismatch: optimizerSchedulerStateMismatch },
  {
    name: "optimizer_scheduler_metadata",
    type: "OptimizerSchedulerMetadata",
    mismatch: optimizerSchedulerMetadataMismatch,
  },
  {
    name: "optimizer_scheduler_disabled",
    type: "OptimizerSchedulerDisabled",
    mismatch: optimizerSchedulerDisabledMismatch,
  },
  {
    name: "optimizer_scheduler_mismatch",
    type: "OptimizerSchedulerMismatch",
    mismatch: optimizerSchedulerMismatchMismatch,
  },
  { name: "network_tool", type: "NetworkTool", mismatch: networkToolMismatch },
  { name: "windows_customize_status", type: "WindowsCustomizeStatus", mismatch: windowsCustomizeStatusMismatch },
  { name: "windows_customize_sections", type: "WindowsCustomizeSections", mismatch: windowsCustomizeSectionsMismatch },
  { name: "startup_items_status", type: "StartupItemsStatus", mismatch: startupItemsStatusMismatch },
  { name: "power_settings", type: "PowerSettings", mismatch: powerSettingsMismatch },
  {
    name: "windows_customize_section_list",
    type: "WindowsCustomizeSection[]",
    mismatch: windowsCustomizeSectionListMismatch,
  },
  { name: "pip_window_info", type: "PipWindowInfo", mismatch: pipWindowInfoMismatch },
  { name: "window_visibility_state", type: "WindowVisibilityState", mismatch: windowVisibilityStateMismatch },
  { name: "context_menu_snapshot", type: "ContextMenuSnapshot", mismatch: contextMenuSnapshotMismatch },
  { name: "context_menu_action", type: "ContextMenuAction", mismatch: contextMenuActionMismatch },
  {
    name: "context_menu_entry_definition",
    type: "ContextMenuEntryDefinition",
    mismatch: contextMenuEntryDefinitionMismatch,
  },
  { name: "disk_usage_scan", type: "DiskUsageScan", mismatch: diskUsageScanMismatch },
  { name: "folder_entry", type: "FolderEntry", mismatch: folderEntryMismatch },
  { name: "file_entry", type: "FileEntry", mismatch: fileEntryMismatch },
  { name: "category_total", type: "CategoryTotal", mismatch: categoryTotalMismatch },
  { name: "disk_usage_progress", type: "DiskUsageProgress", mismatch: diskUsageProgressMismatch },
  { name: "natter_message", type: "NatterMessage", mismatch: natterMessageMismatch },
  { name: "natter_history_response", type: "NatterHistoryResponse", mismatch: natterHistoryResponseMismatch },
];

export const enumerations: Readonly<Record<string, readonly string[]>> = {
  EmailVerificationRequirement: emailVerificationRequirements,
  Platform: platforms,
  CapabilityName: capabilityNames,
  OptimizationChoice: serviceChoices,
  ServiceStateKey: serviceStateKeys,
  SplitTunnelMode: splitTunnelModes,
  SplitTunnelDnsMode: splitTunnelDnsModes,
  RouteType: routeTypes,
  BackgroundIsolationPreset: backgroundIsolationPresets,
  BackgroundIsolationLayoutConstraintReason: layoutConstraintReasons,
  OverlayDataSource: overlayDataSources,
  OverlayTarget: overlayTargets,
  ProcessFilter: processFilterVariants,
  MaskKind: maskKinds,
  BoostProfileSource: boostProfileSources,
  BoostWarningSeverity: boostWarningSeverities,
  BoostWarningKind: boostWarningKinds,
  OptimizerTweak: optimizerTweaks,
  OptimizerServiceStartupType: startupTypes,
  OptimizerServiceState: serviceStates,
  RegistryHive: registryHives,
  OptimizerErrorSeverity: errorSeverities,
  OptimizerScanStatus: scanStatuses,
  OptimizerApplicationOperation: applicationOperations,
  OptimizerVerificationTransportError: verificationTransportErrors,
  ActionStage: actionStages,
  ActionRunStatus: actionRunStatuses,
  NetworkTool: networkTools,
  DriftStatus: driftStatuses,
  FileVerifierResult: fileVerifierStatuses,
  WindowsCustomizeSection: windowsCustomizeSections,
  StartupScope: startupScopes,
  StartupItemKind: startupItemKinds,
  ContextMenuScope: contextMenuScopes,
  ContextMenuLocation: contextMenuLocations,
  ContextMenuPresetState: contextMenuPresetStates,
  ContextMenuAddonKind: contextMenuAddonKinds,
  ContextMenuEntryKind: contextMenuEntryKinds,
  ContextMenuActionType: contextMenuActionTypes,
  ContextMenuPreset: contextMenuPresets,
  DiskUsageCategory: diskUsageCategories,
};
