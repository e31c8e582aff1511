"use client";
// The update-channel access of the main window, shared through a context.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { invoke } from "../bridge/bridge";
import { useOptionValues, useOptionsDispatch } from "../options/OptionsStateProvider";
import { writeOption } from "../options/store";
import { useGlobalState } from "../startup/GlobalStateProvider";
import { authorizedBranches, ChannelAccess, mustResetSelection, stableChannel } from "./access";

export interface UpdateChannelAccess {
  currentBranch: string | null;
  authorizedBranches: string[];
  flagsLoaded: boolean;
  buildBranchResolved: boolean;
  refreshBranches(): Promise<void>;
}

const Context = createContext<UpdateChannelAccess | null>(null);

export function UpdateChannelAccessProvider({ children }: { children: ReactNode }) {
  const [access] = useState(() => new ChannelAccess((command, args) => invoke(command, args)));
  const state = useStore(access.store);
  const { authLoading } = useGlobalState();
  const { selectedBranch } = useOptionValues("selectedBranch");
  const dispatch = useOptionsDispatch();
  useEffect(() => void access.resolveBuildBranch(), [access]);
  useEffect(() => {
    if (!authLoading) void access.loadPublicFlags();
  }, [access, authLoading]);
  const flagsLoaded = !authLoading && state.publicLoaded;
  const authorized = authorizedBranches(state.publicFlags, state.currentBranch);
  useEffect(() => {
    if (mustResetSelection(selectedBranch, flagsLoaded, state.buildBranchResolved, authorized))
      writeOption(dispatch, "selectedBranch", stableChannel);
  });
  const value: UpdateChannelAccess = {
    currentBranch: state.currentBranch,
    authorizedBranches: authorized,
    flagsLoaded,
    buildBranchResolved: state.buildBranchResolved,
    refreshBranches: () => access.refreshBranches(),
  };
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useUpdateChannelAccess(): UpdateChannelAccess {
  const value = useContext(Context);
  if (!value) throw new Error("useUpdateChannelAccess must be used within an UpdateChannelAccessProvider");
  return value;
}
