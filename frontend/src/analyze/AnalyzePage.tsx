"use client";
// The /analyze route: the guide link, the capture card, its error line and the three views.
import { CloseButton } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useRef, useState, type KeyboardEvent } from "react";
import { GuideLink } from "../shell/kit/GuideLink";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { AnalyzeProvider, useAnalyze } from "./AnalyzeProvider";
import { AnalysisTab } from "./AnalysisTab";
import { CaptureCard } from "./CaptureCard";
import { CompareTab } from "./CompareTab";
import { SensorsTab } from "./SensorsTab";
import css from "./analyze.module.css";

export const analyzeTabs = [
  { id: "analysis", label: "faTabAnalysis", icon: "activity" },
  { id: "compare", label: "faTabCompare", icon: "scale" },
  { id: "sensors", label: "faTabSensors", icon: "thermometer" },
] as const;
export type AnalyzeTab = (typeof analyzeTabs)[number]["id"];

// The tab an arrow key moves to, cyclically.
export function tabAfter(tab: AnalyzeTab, key: string): AnalyzeTab | null {
  const step = key === "ArrowRight" ? 1 : key === "ArrowLeft" ? -1 : 0;
  if (step === 0) return null;
  const i = analyzeTabs.findIndex((t) => t.id === tab);
  return analyzeTabs[(i + step + analyzeTabs.length) % analyzeTabs.length]!.id;
}

export function AnalyzePage() {
  useLingui();
  const { captureTime, captureDelay } = useOptionValues("captureTime", "captureDelay");
  return (
    <AnalyzeProvider captureTime={captureTime ?? 0} captureDelay={captureDelay ?? 0}>
      <AnalyzeBody />
    </AnalyzeProvider>
  );
}

function AnalyzeBody() {
  useLingui();
  const a = useAnalyze();
  const [tab, setTab] = useState<AnalyzeTab>("analysis");
  const [hotkeyError, setHotkeyError] = useState<string | null>(null);
  const tabs = useRef<Record<string, HTMLButtonElement | null>>({});
  const onKey = (e: KeyboardEvent) => {
    const next = tabAfter(tab, e.key);
    if (!next) return;
    e.preventDefault();
    setTab(next);
    tabs.current[next]?.focus();
  };
  return (
    <div className={css.page}>
      <GuideLink article={tab === "compare" ? "recordingComparison" : "frameAnalyzer"} placement="header" />
      <CaptureCard onHotkeyError={setHotkeyError} />
      {(hotkeyError || a.hotkeyRegistrationErrorMessage) && (
        <div className={css.errorLine} role="alert">
          {hotkeyError && (
            <span className={css.errorItem}>
              {hotkeyError}
              <CloseButton size="sm" aria-label={textOf("faDismiss")} onClick={() => setHotkeyError(null)} />
            </span>
          )}
          {a.hotkeyRegistrationErrorMessage && (
            <span className={css.errorItem}>{a.hotkeyRegistrationErrorMessage}</span>
          )}
        </div>
      )}
      <div className={css.tabs}>
        <div role="tablist" aria-label={textOf("faTabList")} className={css.tabList} onKeyDown={onKey}>
          {analyzeTabs.map((t) => (
            <button
              key={t.id}
              ref={(el) => {
                tabs.current[t.id] = el;
              }}
              type="button"
              role="tab"
              id={`fa-tab-${t.id}`}
              aria-selected={tab === t.id}
              aria-controls={`fa-panel-${t.id}`}
              tabIndex={tab === t.id ? 0 : -1}
              className={css.tab}
              onClick={() => setTab(t.id)}
            >
              <Icon name={t.icon} size={16} />
              {textOf(t.label)}
            </button>
          ))}
        </div>
        <div
          role="tabpanel"
          id={`fa-panel-${tab}`}
          aria-labelledby={`fa-tab-${tab}`}
          className={css.panel}
          data-tab={tab}
          tabIndex={0}
        >
          {tab === "analysis" ? <AnalysisTab /> : tab === "compare" ? <CompareTab /> : <SensorsTab />}
        </div>
      </div>
    </div>
  );
}
