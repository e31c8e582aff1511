"use client";
// The override wizard "Add Core Director override": one dialog whose body changes by step and
// whose footer buttons stay in place. It is created anew for every opening.
import { Alert, Button, SegmentedControl, TextInput } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { memo, useEffect, useMemo, useState, type ReactNode } from "react";
import { Icon } from "../../shell/kit/icons";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { useActiveProcesses, useProcessInterest } from "../advanced/ActiveProcessesProvider";
import type { CpuLayoutsState } from "../advanced/threadStatus";
import { GameIcon } from "../dashboard/Dashboard";
import { useActiveGame } from "../runtime/ActiveGameProvider";
import type { InstalledGamesState } from "../games";
import { LayoutMarker } from "../LayoutMarker";
import { canonicalMask, isNonZeroMask, LayoutPalette, maskBits, processorTopology } from "../masks";
import { selectSavedMasks, type LiveBoostStore, type MaskKind } from "../store";
import { NameField, useRecommendedMasks } from "./fields";
import {
  backStep,
  confirmProfile,
  draftGameKey,
  filledRecommended,
  kindLabelName,
  listedSavedMasks,
  markedRecommended,
  maskValidity,
  nextStep,
  processChoices,
  processGame,
  recommendedUnavailable,
  startingTab,
  wizardGameChoices,
  wizardSelection,
  type MaskValueTab,
  type WizardDraft,
  type WizardStep,
} from "./model";
import { useStableHandler } from "../../shell/kit/useStableHandler";
import { ThreadPicker } from "./ThreadPicker";
import css from "./overrides.module.css";

export interface WizardOpening {
  step: "select_game" | "profile_choice";
  state: WizardDraft;
  // The stored key an edit saves under; null saves under the chosen game's key.
  target: string | null;
}

function Card({
  checked,
  disabled,
  title,
  description,
  children,
  onChoose,
}: {
  checked: boolean;
  disabled?: boolean;
  title: string;
  description?: string;
  children?: ReactNode;
  onChoose(): void;
}) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={checked}
      disabled={disabled}
      className={css.card}
      data-checked={checked || undefined}
      onClick={onChoose}
    >
      <span className={css.cardTitle}>{title}</span>
      {description && <span className={css.text}>{description}</span>}
      {children}
    </button>
  );
}

function Heading({ title, text }: { title: string; text: string }) {
  return (
    <div className={css.stepHead}>
      <h3 className={css.title}>{title}</h3>
      <p className={css.text}>{text}</p>
    </div>
  );
}

function SelectGame({
  draft,
  installed,
  highlightOther,
  onGame,
  onOther,
}: {
  draft: WizardDraft;
  installed: InstalledGamesState;
  highlightOther: boolean;
  onGame(g: NonNullable<WizardDraft["game"]>): void;
  onOther(): void;
}) {
  const [search, setSearch] = useState("");
  const { games: running, gameIcons } = useActiveGame();
  const games = useMemo(
    () => wizardGameChoices(installed.games, running, gameIcons),
    [installed.games, running, gameIcons],
  );
  const needle = search.trim().toLowerCase();
  const shown = games.filter((g) => needle === "" || g.name.toLowerCase().includes(needle));
  return (
    <>
      <Heading title={textOf("cdChooseGame")} text={textOf("cdChooseGameText")} />
      <TextInput
        placeholder={textOf("cdSearchGames")}
        aria-label={textOf("cdSearchGames")}
        value={search}
        onChange={(e) => setSearch(e.currentTarget.value)}
        leftSection={<Icon name="filter" size={14} />}
      />
      <div role="radiogroup" aria-label={textOf("cdChooseGame")} className={css.choiceList}>
        {installed.isLoading && games.length === 0 ? (
          <p className={css.text}>{textOf("cdLoadingGames")}</p>
        ) : installed.error && games.length === 0 ? (
          <p className={css.danger}>{installed.error}</p>
        ) : shown.length === 0 ? (
          <p className={css.text}>{textOf("cdNoGamesMatch")}</p>
        ) : (
          shown.map((g) => {
            const path = g.full_path ?? g.name;
            return (
              <button
                key={path}
                type="button"
                role="radio"
                aria-checked={draft.game?.full_path === path}
                className={css.choice}
                onClick={() => onGame({ name: g.name, full_path: path, icon: g.icon ?? null })}
              >
                <GameIcon src={g.icon} />
                <span>{g.name}</span>
              </button>
            );
          })
        )}
      </div>
      <button
        type="button"
        className={`${css.choice} ${highlightOther ? css.highlighted : ""}`}
        data-highlighted={highlightOther || undefined}
        onClick={onOther}
      >
        <Icon name="activity" size={16} />
        <span className={css.choiceText}>
          <span>{textOf("cdOtherProcess")}</span>
          <span className={css.text}>{textOf("cdOtherProcessText")}</span>
        </span>
      </button>
    </>
  );
}

function SelectProcess({ draft, onPick }: { draft: WizardDraft; onPick(p: Parameters<typeof processGame>[0]): void }) {
  useProcessInterest(true);
  const { processes, status } = useActiveProcesses();
  const [search, setSearch] = useState("");
  const all = useMemo(() => processChoices(processes, ""), [processes]);
  const shown = useMemo(
    () => (search.trim() === "" ? all : processChoices(processes, search)),
    [all, processes, search],
  );
  let note: string | null = null;
  if (status === "loading" && processes.length === 0) note = "cdLoadingProcesses";
  else if (status === "unavailable") note = "cdProcessesUnavailable";
  else if (all.length === 0) note = "cdNoProcesses";
  else if (shown.length === 0) note = "cdNoProcessesMatch";
  return (
    <>
      <Heading title={textOf("cdPickProcess")} text={textOf("cdPickProcessText")} />
      <TextInput
        placeholder={textOf("cdSearchProcesses")}
        aria-label={textOf("cdSearchProcesses")}
        value={search}
        onChange={(e) => setSearch(e.currentTarget.value)}
        leftSection={<Icon name="filter" size={14} />}
      />
      {status === "stale" && <p className={css.warning}>{textOf("cdProcessesStale")}</p>}
      <div role="radiogroup" aria-label={textOf("cdPickProcess")} className={css.choiceList} data-process-list>
        {note !== null && status !== "stale" ? (
          <p className={css.text}>{textOf(note)}</p>
        ) : (
          shown.map((p) => (
            <button
              key={`${p.name}:${p.pid}`}
              type="button"
              role="radio"
              aria-checked={draft.arbitraryProcess === true && draft.game?.name === p.name}
              className={css.choice}
              data-process={p.name}
              onClick={() => onPick(p)}
            >
              <Icon name="activity" size={16} />
              <span className={css.choiceText}>
                <span>{p.name}</span>
                <span className={css.text}>{textOf("cdPid", { 0: p.pid })}</span>
              </span>
            </button>
          ))
        )}
      </div>
    </>
  );
}

function RecommendedMask({
  draft,
  masks,
  onPick,
}: {
  draft: WizardDraft;
  masks: ReturnType<typeof useRecommendedMasks>;
  onPick(kind: MaskKind, mask: string): void;
}) {
  const marked = markedRecommended(draft, masks.masks);
  return (
    <>
      <Heading title={textOf("cdRecommendedMask")} text={textOf("cdRecommendedMaskText")} />
      {masks.isLoading ? (
        <p className={css.text}>{textOf("cdLoadingRecommended")}</p>
      ) : masks.error ? (
        <p className={css.danger}>{masks.error}</p>
      ) : masks.masks.length === 0 ? (
        <p className={css.text}>{textOf("cdNoOtherMasks")}</p>
      ) : (
        <div role="radiogroup" aria-label={textOf("cdRecommendedMask")} className={css.cards}>
          {masks.masks.map((o) => (
            <Card
              key={`${o.maskKind}:${o.mask}`}
              checked={o === marked}
              title={o.label || `0x${o.mask}`}
              description={o.description}
              onChoose={() => onPick(o.maskKind, o.mask)}
            >
              <span className={css.cardFacts}>
                <span className={css.mono}>0x{o.mask}</span>
                {o.isDefault && <span className={css.tag}>{textOf("cdRecommendedAuto")}</span>}
                <span className={css.tag}>{textOf(kindLabelName(o.maskKind))}</span>
                {o.threadCount !== null && (
                  <span className={css.text}>{textOf("cdLayoutThreads", { count: o.threadCount })}</span>
                )}
              </span>
            </Card>
          ))}
        </div>
      )}
    </>
  );
}

function LayoutCards({
  draft,
  layouts,
  palette,
  onPick,
}: {
  draft: WizardDraft;
  layouts: CpuLayoutsState;
  palette: LayoutPalette;
  onPick(mask: string): void;
}) {
  const all = useMemo(() => Array.from({ length: layouts.threadCount }, (_, i) => i), [layouts.threadCount]);
  const topology = useMemo(() => processorTopology(layouts.topologies, all), [layouts.topologies, all]);
  if (layouts.isLoading) return <p className={css.text}>{textOf("cdLoadingLayouts")}</p>;
  if (layouts.error) return <p className={css.danger}>{layouts.error}</p>;
  if (layouts.topologies.length === 0) return <p className={css.text}>{textOf("cdNoLayouts")}</p>;
  return (
    <div role="radiogroup" aria-label={textOf("cdTabLayout")} className={css.cards}>
      {layouts.topologies.map((l) => {
        const threads = [...maskBits(l.mask, Math.max(layouts.threadCount, l.mask.length * 4))];
        return (
          <Card
            key={`${l.name}:${l.mask}`}
            checked={isNonZeroMask(draft.mask) && canonicalMask(draft.mask!) === canonicalMask(l.mask)}
            title={l.name}
            onChoose={() => onPick(l.mask)}
          >
            <span className={css.text}>{textOf("cdLayoutThreads", { count: l.threadCount })}</span>
            <span className={css.markers} aria-hidden>
              {threads.slice(0, 32).map((t) => {
                const name = topology.get(t) ?? "Unknown";
                return <LayoutMarker key={t} shape={palette.shapeOf(name)} colour={palette.colourOf(name)} size={8} />;
              })}
              {threads.length > 32 && (
                <span className={css.text}>{textOf("cdOverflow", { overflowCount: threads.length - 32 })}</span>
              )}
            </span>
          </Card>
        );
      })}
    </div>
  );
}

// Memoised: a toggled thread renders it again only when the mask turns valid or invalid.
const SaveBox = memo(function SaveBox({
  store,
  selection,
  valid,
  onSaved,
}: {
  store: LiveBoostStore;
  selection(): Pick<WizardDraft, "maskKind" | "mask">;
  valid: boolean;
  onSaved(id: string): void;
}) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  useLingui();
  const save = () => {
    if (name.trim() === "") return setError("cdEnterMaskName");
    const { maskKind, mask } = selection();
    const id = maskKind && mask ? store.getState().actions.saveMask(name, maskKind, mask) : "";
    if (id === "") return setError("cdMaskNotSaved");
    setError(null);
    setName("");
    onSaved(id);
  };
  return (
    <div className={css.saveBox} data-save-box>
      <strong>{textOf("cdSaveMaskTitle")}</strong>
      <p className={css.text}>{textOf("cdSaveMaskText")}</p>
      <div className={css.saveRow}>
        <NameField
          label="cdSavedMaskName"
          placeholder="cdMaskNamePlaceholder"
          value={name}
          error={error}
          disabled={!valid}
          onChange={(v) => {
            setName(v);
            setError(null);
          }}
          onSubmit={save}
        />
        <Button size="xs" disabled={!valid} onClick={save}>
          {textOf("cdSave")}
        </Button>
      </div>
    </div>
  );
});

// The three sources of "mask_value"; memoised, since the segmented control measures itself.
const MaskTabs = memo(function MaskTabs({ tab, onTab }: { tab: MaskValueTab | null; onTab(tab: MaskValueTab): void }) {
  useLingui();
  return (
    <SegmentedControl
      value={tab ?? "layout"}
      onChange={(v) => onTab(v as MaskValueTab)}
      data={[
        { value: "layout", label: textOf("cdTabLayout") },
        { value: "saved", label: textOf("cdTabSaved") },
        { value: "custom", label: textOf("cdTabCustom") },
      ]}
      data-mask-tab={tab ?? undefined}
    />
  );
});

function MaskValue({
  store,
  draft,
  layouts,
  palette,
  onChange,
  onNoKind,
}: {
  store: LiveBoostStore;
  draft: WizardDraft;
  layouts: CpuLayoutsState;
  palette: LayoutPalette;
  onChange(patch: Partial<WizardDraft>, drop?: "savedMaskId"): void;
  onNoKind(): void;
}) {
  const saved = store(selectSavedMasks);
  const [tab, setTab] = useState<MaskValueTab | null>(null);
  // The starting tab is chosen once, when the layouts are known.
  useEffect(() => {
    if (tab === null && !layouts.isLoading) setTab(startingTab(draft, layouts.topologies, saved));
  }, [tab, layouts.isLoading, layouts.topologies, draft, saved]);
  const validity = maskValidity(draft.maskKind, draft.mask, layouts.threadCount);
  const savedList = listedSavedMasks(saved);
  // Stable for the memoised picker and save box: a toggled thread renders only what it changed.
  const pickMask = useStableHandler((mask: string) => onChange({ mask }, "savedMaskId"));
  const selection = useStableHandler(() => ({ maskKind: draft.maskKind, mask: draft.mask }));
  const savedAs = useStableHandler((id: string) => onChange({ savedMaskId: id }));
  return (
    <>
      <Heading title={textOf("cdMaskValue")} text={textOf("cdMaskValueText")} />
      <MaskTabs tab={tab} onTab={setTab} />
      {(tab ?? "layout") === "layout" && (
        <LayoutCards
          draft={draft}
          layouts={layouts}
          palette={palette}
          onPick={(mask) => {
            onChange({ mask: canonicalMask(mask) }, "savedMaskId");
            if (!draft.maskKind) onNoKind();
          }}
        />
      )}
      {tab === "saved" &&
        (savedList.length === 0 ? (
          <p className={css.text}>{textOf("cdNoSavedForWizard")}</p>
        ) : (
          <div role="radiogroup" aria-label={textOf("cdTabSaved")} className={css.cards}>
            {savedList.map((m) => (
              <Card
                key={m.id}
                checked={draft.savedMaskId === m.id}
                title={m.name}
                onChoose={() => onChange({ mask: m.mask, maskKind: m.maskKind, savedMaskId: m.id })}
              >
                <span className={css.cardFacts}>
                  <span className={css.tag}>{textOf(kindLabelName(m.maskKind))}</span>
                  <span className={css.mono}>0x{m.mask}</span>
                </span>
              </Card>
            ))}
          </div>
        ))}
      {tab === "custom" && (
        <>
          <ThreadPicker
            mask={draft.mask ?? "0"}
            threadCount={layouts.threadCount}
            layouts={layouts.topologies}
            palette={palette}
            arrangement={layouts.threadCount > 16 ? "rows" : "square"}
            onChange={pickMask}
          />
          {layouts.threadCount > 0 && (
            <SaveBox store={store} selection={selection} valid={validity === "valid"} onSaved={savedAs} />
          )}
        </>
      )}
      {validity === "everyThread" && (
        <p className={css.danger} role="alert">
          {textOf("cdEveryThread")}
        </p>
      )}
    </>
  );
}

interface WizardProps {
  store: LiveBoostStore;
  opening: WizardOpening;
  layouts: CpuLayoutsState;
  installed: InstalledGamesState;
  highlightOther: boolean;
  onOtherClicked(): void;
  onClose(): void;
}

// The footer's two buttons, which stay in place while the body changes.
const WizardFooter = memo(function WizardFooter({
  back,
  forward,
  canContinue,
  onBack,
  onForward,
}: {
  back: string;
  forward: string;
  canContinue: boolean;
  onBack(): void;
  onForward(): void;
}) {
  useLingui();
  return (
    <div className={css.wizardFooter}>
      <Button variant="default" onClick={onBack}>
        {textOf(back)}
      </Button>
      <Button onClick={onForward} disabled={!canContinue}>
        {textOf(forward)}
      </Button>
    </div>
  );
});

// The dialog; the wizard's state lives in its content, so a change of the draft (a toggled
// thread, a typed name) renders the content alone, never the dialog, its overlay and transitions.
export function OverrideWizard(props: WizardProps) {
  useLingui();
  const wide = props.layouts.threadCount > 64;
  return (
    <Modal
      opened
      onClose={props.onClose}
      title={textOf("cdWizardTitle")}
      centered
      size={wide ? 960 : 680}
      data-override-wizard
    >
      <WizardContent {...props} />
    </Modal>
  );
}

function WizardContent({ store, opening, layouts, installed, highlightOther, onOtherClicked, onClose }: WizardProps) {
  useLingui();
  const [step, setStep] = useState<WizardStep>(opening.step);
  const [draft, setDraft] = useState<WizardDraft>(opening.state);
  const [palette] = useState(() => new LayoutPalette());
  const saved = store(selectSavedMasks);
  const masks = useRecommendedMasks(draftGameKey(draft));
  const beganAtSelectGame = opening.step === "select_game";
  const close = onClose;
  const patch = (p: Partial<WizardDraft>, drop?: "savedMaskId" | "arbitraryProcess") =>
    setDraft((d) => {
      const next = { ...d, ...p };
      if (drop) delete next[drop];
      return next;
    });
  // "recommended_mask" fills in the default option when the state names none of them.
  useEffect(() => {
    if (step === "recommended_mask") setDraft((d) => filledRecommended(d, masks.masks));
  }, [step, masks.masks]);
  const unavailable = recommendedUnavailable(masks);
  const validity = maskValidity(draft.maskKind, draft.mask, layouts.threadCount);
  const canContinue = ((): boolean => {
    switch (step) {
      case "select_game":
        return draft.game !== undefined;
      case "select_process":
        return draft.game !== undefined && draft.arbitraryProcess === true;
      case "profile_choice":
        return draft.choice === "custom" || (draft.choice === "vexa_recommended" && !unavailable);
      case "recommended_mask":
        return !masks.isLoading && masks.masks.length > 0;
      case "mask_kind":
        return draft.maskKind !== undefined;
      case "mask_value":
        return validity === "valid";
      case "confirm":
        return true;
    }
  })();
  const forward = () => {
    if (step === "confirm") {
      const key = opening.target ?? draftGameKey(draft);
      if (key !== "") store.getState().actions.setGameProfile(key, wizardSelection(draft, saved));
      return close();
    }
    const next = nextStep(step, draft);
    if (next) setStep(next);
  };
  const back = () => {
    const previous = backStep(step, draft, beganAtSelectGame);
    if (previous) setStep(previous);
    else close();
  };
  const body = (() => {
    switch (step) {
      case "select_game":
        return (
          <SelectGame
            draft={draft}
            installed={installed}
            highlightOther={highlightOther}
            onGame={(game) => patch({ game }, "arbitraryProcess")}
            onOther={() => {
              onOtherClicked();
              setDraft({});
              setStep("select_process");
            }}
          />
        );
      case "select_process":
        return <SelectProcess draft={draft} onPick={(p) => patch({ game: processGame(p), arbitraryProcess: true })} />;
      case "profile_choice":
        return (
          <>
            <Heading title={textOf("cdProfileType")} text={textOf("cdProfileTypeText")} />
            <div role="radiogroup" aria-label={textOf("cdProfileType")} className={css.cards}>
              <Card
                checked={draft.choice === "vexa_recommended"}
                disabled={unavailable}
                title={textOf("lbSourceRecommended")}
                description={textOf("cdRecommendedCardText")}
                onChoose={() => patch({ choice: "vexa_recommended" })}
              >
                {unavailable && <span className={css.warning}>{textOf("cdNoRecommendedProfile")}</span>}
              </Card>
              <Card
                checked={draft.choice === "custom"}
                title={textOf("cdCustomMask")}
                description={textOf("cdCustomMaskText")}
                onChoose={() => patch({ choice: "custom" })}
              />
            </div>
          </>
        );
      case "recommended_mask":
        return (
          <RecommendedMask
            draft={draft}
            masks={masks}
            onPick={(kind, mask) => patch({ recommendedMaskKind: kind, recommendedMask: mask })}
          />
        );
      case "mask_kind":
        return (
          <>
            <Alert
              color="yellow"
              variant="light"
              icon={<Icon name="warning" size={18} />}
              title={textOf("cdCustomWarningTitle")}
            >
              {textOf("cdCustomWarningText")}
            </Alert>
            <Heading title={textOf("cdMaskType")} text={textOf("cdMaskTypeText")} />
            <div role="radiogroup" aria-label={textOf("cdMaskType")} className={css.cards}>
              {(["affinity", "cpu_set"] as const).map((kind) => (
                <Card
                  key={kind}
                  checked={draft.maskKind === kind}
                  title={textOf(kind === "affinity" ? "cdAffinityMask" : "cdCpuSet")}
                  description={textOf(kind === "affinity" ? "cdAffinityMaskText" : "cdCpuSetText")}
                  onChoose={() => {
                    if (draft.maskKind !== kind) patch({ maskKind: kind }, "savedMaskId");
                  }}
                />
              ))}
            </div>
          </>
        );
      case "mask_value":
        return (
          <MaskValue
            store={store}
            draft={draft}
            layouts={layouts}
            palette={palette}
            onChange={patch}
            onNoKind={() => setStep("mask_kind")}
          />
        );
      case "confirm": {
        const profile = confirmProfile(draft, saved);
        return (
          <>
            <Heading title={textOf("cdConfirm")} text={textOf("cdConfirmText")} />
            <dl className={css.confirm}>
              <dt>{textOf("cdConfirmGame")}</dt>
              <dd>{draft.game?.name ?? textOf("cdUnknownGame")}</dd>
              <dt>{textOf("cdConfirmProfile")}</dt>
              <dd data-confirm-profile>
                {"text" in profile
                  ? profile.text
                  : textOf(
                      profile.name,
                      profile.values && { ...profile.values, kindLabel: textOf(profile.values.kindLabel!) },
                    )}
              </dd>
            </dl>
          </>
        );
      }
    }
  })();
  const onBack = useStableHandler(back);
  const onForward = useStableHandler(forward);
  return (
    <>
      <div className={css.wizardBody} data-wizard-step={step}>
        {body}
      </div>
      <WizardFooter
        back={step === "select_game" ? "bpCancel" : "lbBack"}
        forward={step === "confirm" ? "cdSaveOverride" : "lbContinue"}
        canContinue={canContinue}
        onBack={onBack}
        onForward={onForward}
      />
    </>
  );
}
