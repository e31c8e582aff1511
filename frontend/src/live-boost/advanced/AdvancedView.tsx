"use client";
// The Advanced view of /live-boost: its crumbs, guide article and four tabs. Hidden tabs stay
// mounted and are told they are inactive, so their polling stops while the user looks elsewhere.
import { Button, Tabs } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useState } from "react";
import { useCurrentCrumbOverride, useExtraBreadcrumbs } from "../../shell/navigation/BreadcrumbProvider";
import { GuideLink } from "../../shell/kit/GuideLink";
import { Icon } from "../../shell/kit/icons";
import { textOf } from "../../shell/kit/texts";
import { BackgroundControlTab } from "../background/PresetViews";
import type { LiveBoostStore } from "../store";
import { ActiveProcessesProvider } from "./ActiveProcessesProvider";
import { CpuActivityTab } from "./CpuActivityTab";
import { ProcessesTab } from "./ProcessesTab";
import { useCpuLayouts } from "./useAdvancedSources";
import { CoreDirectorTab } from "../overrides/CoreDirectorTab";
import css from "./advanced.module.css";

export type AdvancedTab = "coreDirector" | "cpuActivity" | "processes" | "backgroundControl";

export function AdvancedView({ store }: { store: LiveBoostStore }) {
  useLingui();
  const { closeAdvanced, setPendingArbitraryOverride } = store((s) => s.actions);
  const [tab, setTab] = useState<AdvancedTab>("coreDirector");
  const layouts = useCpuLayouts();
  // A link that asked for a running-process override lights the way to it once.
  const [highlight] = useState(() => store.getState().pendingArbitraryOverride);
  useEffect(() => {
    if (store.getState().pendingArbitraryOverride) setPendingArbitraryOverride(false);
  }, [store, setPendingArbitraryOverride]);
  const [, setExtra] = useExtraBreadcrumbs();
  const [, setOverride] = useCurrentCrumbOverride();
  useEffect(() => {
    setOverride({ label: "navLiveBoost", onClick: closeAdvanced });
    setExtra([{ label: "lbAdvanced" }]);
    return () => {
      setOverride(null);
      setExtra([]);
    };
  }, [setExtra, setOverride, closeAdvanced]);
  return (
    <ActiveProcessesProvider>
      <div className={css.view} data-view="advanced" data-highlight={highlight || undefined}>
        <GuideLink article="liveBoostAdvanced" placement="header" />
        <Tabs value={tab} onChange={(v) => v && setTab(v as AdvancedTab)} keepMounted variant="pills" radius="md">
          <Tabs.List aria-label={textOf("lbAdvancedTools")} className={css.tabs}>
            <Tabs.Tab value="coreDirector">{textOf("lbTagCoreDirector")}</Tabs.Tab>
            <Tabs.Tab value="cpuActivity">{textOf("lbTabCpuActivity")}</Tabs.Tab>
            <Tabs.Tab value="processes">{textOf("lbTabProcesses")}</Tabs.Tab>
            <Tabs.Tab value="backgroundControl">{textOf("lbTagBackgroundControl")}</Tabs.Tab>
          </Tabs.List>
          <div className={css.back}>
            <Button
              variant="default"
              size="xs"
              onClick={closeAdvanced}
              leftSection={<Icon name="chevronLeft" size={14} />}
            >
              {textOf("lbBackToDashboard")}
            </Button>
          </div>
          <Tabs.Panel value="coreDirector" className={css.panel}>
            <CoreDirectorTab store={store} highlight={highlight} layouts={layouts} />
          </Tabs.Panel>
          <Tabs.Panel value="cpuActivity" className={css.panel}>
            <CpuActivityTab active={tab === "cpuActivity"} />
          </Tabs.Panel>
          <Tabs.Panel value="processes" className={css.panel}>
            <ProcessesTab active={tab === "processes"} />
          </Tabs.Panel>
          <Tabs.Panel value="backgroundControl" className={css.panel}>
            <BackgroundControlTab store={store} />
          </Tabs.Panel>
        </Tabs>
      </div>
    </ActiveProcessesProvider>
  );
}
