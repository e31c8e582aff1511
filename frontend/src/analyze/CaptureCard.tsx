"use client";
// The capture card: the game to capture on the left; the capture settings, or the countdown
// and the recording's progress, on the right.
import { ActionIcon, Button, HoverCard, Popover, Progress, Select, TextInput, UnstyledButton } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { invoke } from "../shell/bridge/bridge";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { displayKeybind, hotkeyErrorText, validateHotkey } from "../hotkeys/keybind";
import { useKeyboardLayoutMap, useHotkeyCapture, type Captured } from "../hotkeys/keyCapture";
import { liveBoostStore } from "../live-boost/store";
import { liveBoostReady } from "../live-boost/ready";
import { processKey } from "../live-boost/keys";
import { useActiveGame } from "../live-boost/runtime/ActiveGameProvider";
import { realRuntimeBridge } from "../live-boost/runtime/bridge";
import { RecommendedProfilesSource } from "../live-boost/runtime/recommended";
import { startFromPage, stopFromPage, useAnalyze, type AnalyzeValue } from "./AnalyzeProvider";
import { useCaptureHotkey } from "./CaptureHotkeyProvider";
import { liveBoostChip } from "./chip";
import { captureProgress, clockText, uptimeText } from "./recordings";
import { useTicker } from "./useTicker";
import css from "./analyze.module.css";

export const captureTimes = [0, 5, 10, 15, 20, 30, 45, 60, 90, 120];
export const captureDelays = [0, 1, 2, 3, 5, 10];
const sounds = [
  ["none", "faSoundNone"],
  ["ding", "faSoundDing"],
  ["voice", "faSoundVoice"],
] as const;

const secondsText = (s: number) => textOf("faSeconds", { seconds: s });
export const captureTimeText = (s: number) => (s === 0 ? textOf("faOpenEnded") : secondsText(s));

export function GameIcon({ src, size }: { src: string | null | undefined; size: number }) {
  return (
    <span className={css.icon} style={{ width: size, height: size }} aria-hidden>
      {src ? <img src={src} alt="" width={size} height={size} /> : <Icon name="play" size={Math.round(size * 0.45)} />}
    </span>
  );
}

export function CaptureCard({ onHotkeyError }: { onHotkeyError(message: string | null): void }) {
  const a = useAnalyze();
  const progressShown = a.recordingStartedAt !== null;
  const now = useTicker(progressShown, 250, 2000);
  const progress = progressShown ? captureProgress(now, a.recordingStartedAt!, a.captureDelay, a.captureTime) : null;
  return (
    <section
      className={css.card}
      data-recording={progress?.phase === "recording"}
      aria-label={textOf("crumbFrameAnalyzer")}
    >
      <GamePart />
      <div className={css.right}>
        {progress === null ? (
          <Settings onHotkeyError={onHotkeyError} />
        ) : progress.phase === "countdown" ? (
          <div className={css.progress} data-view="countdown">
            <div className={css.progressHead}>
              <div>
                <p className={css.progressTitle}>{textOf("faStartingIn", { remaining: progress.remaining })}</p>
                <p className={css.muted}>{textOf("faSwitchToGame")}</p>
              </div>
              <Button variant="default" size="xs" onClick={() => stopFromPage(a)}>
                {textOf("faCancel")}
              </Button>
            </div>
            <Progress
              value={progress.fraction * 100}
              color="gray"
              size="sm"
              aria-label={textOf("faCountdownBar")}
              transitionDuration={200}
            />
          </div>
        ) : (
          <RecordingView recorded={progress.recorded} total={progress.total} fraction={progress.fraction} />
        )}
      </div>
    </section>
  );
}

// Whether the page can start a capture now: a game chosen or a process typed, and none running.
const canStartCapture = (a: AnalyzeValue) => !a.isRecording && (a.manualInput.trim() !== "" || a.selectedGame !== null);

function RecordingView({ recorded, total, fraction }: { recorded: number; total: number; fraction: number | null }) {
  const a = useAnalyze();
  const { captureKeybind } = useOptionValues("captureKeybind");
  const layout = useKeyboardLayoutMap();
  return (
    <div className={css.progress} data-view="recording">
      <div className={css.progressHead}>
        <div>
          <p className={`${css.progressTitle} ${css.danger}`}>{textOf("faRecording")}</p>
          <p className={css.time} data-testid="capture-time">
            {total > 0 ? `${clockText(recorded)} / ${clockText(total)}` : clockText(recorded)}
          </p>
        </div>
        <Button color="red" size="xs" onClick={() => stopFromPage(a)} leftSection={<Icon name="stop" size={14} />}>
          {textOf("faStop")}
          {captureKeybind && <kbd className={css.kbd}>{displayKeybind(captureKeybind, layout)}</kbd>}
        </Button>
      </div>
      {fraction !== null ? (
        <Progress
          value={fraction * 100}
          color="red"
          size="sm"
          aria-label={textOf("faProgressBar")}
          transitionDuration={200}
        />
      ) : (
        <p className={css.muted}>{textOf("faOpenEnded")}</p>
      )}
    </div>
  );
}

function GamePart() {
  const a = useAnalyze();
  return <GameView manualInput={a.manualInput} selected={a.selectedGame} gameIcons={a.gameIcons} games={a.games} />;
}

// Memoised on what it shows: a new list of recordings does not render the game part again (its
// open picker follows the analyzer's state on its own).
const GameView = memo(function GameView({
  manualInput,
  selected,
  gameIcons,
  games,
}: {
  manualInput: string;
  selected: AnalyzeValue["selectedGame"];
  gameIcons: AnalyzeValue["gameIcons"];
  games: AnalyzeValue["games"];
}) {
  useLingui();
  const [open, setOpen] = useState(false);
  const manual = manualInput.trim() !== "";
  const title = manual ? manualInput : (selected?.[1].title ?? textOf("faSelectGameButton"));
  const icon = !manual && selected ? (gameIcons[selected[0]] ?? null) : null;
  const anyGame = Object.keys(games).length > 0;
  return (
    <div className={css.left}>
      <GameIcon src={icon} size={56} />
      <div className={css.gameText}>
        <Popover
          opened={open}
          onChange={setOpen}
          position="bottom-start"
          width={340}
          shadow="md"
          withinPortal
          trapFocus
        >
          <Popover.Target>
            <UnstyledButton
              className={css.picker}
              aria-label={textOf("faGameToCapture", { title })}
              aria-expanded={open}
              aria-haspopup="dialog"
              onClick={() => setOpen((o) => !o)}
            >
              <span className={css.pickerTitle}>{title}</span>
              <Icon name="chevronDown" size={16} />
            </UnstyledButton>
          </Popover.Target>
          <Popover.Dropdown className={css.dropdown}>
            <Picker onChosen={() => setOpen(false)} />
          </Popover.Dropdown>
        </Popover>
        <div className={css.status}>
          {manual ? (
            <span className={css.muted}>
              <Icon name="filter" size={14} /> {textOf("faManualFilter")}
            </span>
          ) : !anyGame ? (
            <span className={css.muted}>
              <strong>{textOf("faNoGameDetected")}</strong> · {textOf("faLaunchHint")}
            </span>
          ) : selected ? (
            <>
              <LiveBoostChip gameKey={selected[0]} title={selected[1].title} />
              <Uptime creationTime={selected[1].creation_time} />
            </>
          ) : null}
        </div>
      </div>
    </div>
  );
});

function Picker({ onChosen }: { onChosen(): void }) {
  const a = useAnalyze();
  const games = Object.entries(a.games);
  const manualEmpty = a.manualInput.trim() === "";
  const canStart = canStartCapture(a);
  const start = () => {
    onChosen();
    startFromPage(a);
  };
  return (
    <div className={css.pickerBody}>
      <p className={css.heading}>{textOf("faDetectedGames")}</p>
      {games.length === 0 ? (
        <p className={css.muted}>{textOf("faNoGamesDetected")}</p>
      ) : (
        <ul className={css.options} role="listbox" aria-label={textOf("faDetectedGames")}>
          {games.map(([key, game]) => {
            const chosen = manualEmpty && a.selectedGame?.[0] === key;
            return (
              <li key={key} role="option" aria-selected={chosen}>
                <UnstyledButton
                  className={css.option}
                  onClick={() => {
                    a.setSelectedGame([key, game]);
                    a.setManualInput("");
                    onChosen();
                  }}
                >
                  <GameIcon src={a.gameIcons[key]} size={32} />
                  <span className={css.optionTitle}>{game.title || key}</span>
                  {chosen && <Icon name="check" size={16} />}
                </UnstyledButton>
              </li>
            );
          })}
        </ul>
      )}
      <hr className={css.separator} />
      <p className={css.heading}>{textOf("faOtherProcess")}</p>
      <div className={css.otherRow}>
        <TextInput
          className={css.otherField}
          label={textOf("faOtherProcess")}
          labelProps={{ className: css.hiddenLabel }}
          inputWrapperOrder={["label", "input", "description", "error"]}
          placeholder={textOf("faOtherPlaceholder")}
          description={textOf("faOtherDescription")}
          error={a.invalidInput ? textOf("faInvalidInput") : undefined}
          value={a.manualInput}
          disabled={a.isRecording}
          onChange={(e) => a.setManualInput(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !a.isRecording) {
              e.preventDefault();
              start();
            }
          }}
        />
        <ActionIcon
          size="lg"
          variant="filled"
          aria-label={textOf("faStartRecording")}
          disabled={!canStart}
          onClick={start}
        >
          <Icon name="play" size={16} />
        </ActionIcon>
      </div>
    </div>
  );
}

function Uptime({ creationTime }: { creationTime: string | null }) {
  const now = useTicker(creationTime !== null, 1000, 2000);
  const text = uptimeText(creationTime, now);
  if (text === null) return null;
  return (
    <span className={css.muted}>
      {textOf("faUptime")} <span className={css.time}>{text}</span>
    </span>
  );
}

function useRecommended(gameKey: string, on: boolean) {
  const [source] = useState(() => new RecommendedProfilesSource(realRuntimeBridge));
  useEffect(() => {
    source.mount();
    return () => source.unmount();
  }, [source]);
  useEffect(() => source.setInputs([processKey(gameKey)], on), [source, gameKey, on]);
  return useSyncExternalStore(source.subscribe, source.snapshot, source.snapshot);
}

function LiveBoostChip({ gameKey, title }: { gameKey: string; title: string }) {
  const { store, start } = liveBoostStore();
  useEffect(() => void liveBoostReady().then(start), [start]);
  const enabled = store((s) => s.enabled);
  const coreDirectorMode = store((s) => s.coreDirectorMode);
  const customProfilesByGameId = store((s) => s.customProfilesByGameId);
  const { boostStateByGameId } = useActiveGame();
  const recommendations = useRecommended(gameKey, enabled && coreDirectorMode === "auto");
  const chip = liveBoostChip({
    gameKey,
    gameTitle: title,
    enabled,
    coreDirectorMode,
    customProfilesByGameId,
    recommendations,
    boostState: boostStateByGameId[gameKey] ?? null,
  });
  return (
    <HoverCard width={280} shadow="md" openDelay={150} withinPortal>
      <HoverCard.Target>
        <span
          className={css.chip}
          data-tone={chip.tone}
          data-kind={chip.kind}
          tabIndex={0}
          role="status"
          aria-label={chip.accessibleName}
        >
          <Icon name="liveBoost" size={14} />
          {chip.kind === "live_boost_off" ? chip.text : `${textOf("faChipCaption")} · ${chip.text}`}
        </span>
      </HoverCard.Target>
      <HoverCard.Dropdown>
        <p className={css.chipLabel} data-tone={chip.tone}>
          {chip.label}
        </p>
        {chip.notes.map((n) => (
          <p key={n} className={css.muted}>
            {n}
          </p>
        ))}
        {chip.facts.length > 0 && (
          <dl className={css.facts}>
            {chip.facts.map((f) => (
              <div key={f.name}>
                <dt>{f.name}</dt>
                <dd>{f.value}</dd>
              </div>
            ))}
          </dl>
        )}
      </HoverCard.Dropdown>
    </HoverCard>
  );
}

// Memoised: the capture settings follow the options, never the recordings.
const Settings = memo(function Settings({ onHotkeyError }: { onHotkeyError(message: string | null): void }) {
  const { i18n } = useLingui();
  const options = useOptionValues("captureDelay", "captureSound", "captureTime");
  const dispatch = useOptionsDispatch();
  const sound = options.captureSound;
  const soundData = useMemo(() => {
    const list: { value: string; label: string }[] = sounds.map(([value, name]) => ({ value, label: textOf(name) }));
    if (!list.some((s) => s.value === sound)) list.push({ value: sound, label: sound });
    return list;
    // The labels are texts: the list follows the language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sound, i18n.locale]);
  return (
    <div className={css.settings}>
      <HotkeyButton onError={onHotkeyError} />
      <Select
        className={css.select}
        aria-label={textOf("faCaptureTime")}
        leftSection={<Icon name="clock" size={16} />}
        data={captureTimes.map((s) => ({ value: String(s), label: captureTimeText(s) }))}
        value={String(options.captureTime ?? 0)}
        allowDeselect={false}
        onChange={(v) => v !== null && writeOption(dispatch, "captureTime", Number(v))}
        comboboxProps={{ withinPortal: true }}
      />
      <Select
        className={css.select}
        aria-label={textOf("faCaptureDelay")}
        leftSection={<Icon name="hourglass" size={16} />}
        data={captureDelays.map((s) => ({ value: String(s), label: secondsText(s) }))}
        value={String(options.captureDelay ?? 0)}
        allowDeselect={false}
        onChange={(v) => v !== null && writeOption(dispatch, "captureDelay", Number(v))}
        comboboxProps={{ withinPortal: true }}
      />
      <Select
        className={css.select}
        aria-label={textOf("faCaptureSound")}
        leftSection={<Icon name="volume" size={16} />}
        data={soundData}
        value={sound}
        allowDeselect={false}
        onChange={(v) => v !== null && writeOption(dispatch, "captureSound", v)}
        comboboxProps={{ withinPortal: true }}
      />
    </div>
  );
});

// The capture hotkey: the local rules, then the back-end's check, then the option. The global
// hotkey is suspended while the button listens.
function HotkeyButton({ onError }: { onError(message: string | null): void }) {
  const { captureKeybind } = useOptionValues("captureKeybind");
  const dispatch = useOptionsDispatch();
  const { suspendHotkey, resumeHotkey } = useCaptureHotkey();
  const layout = useKeyboardLayoutMap();
  const suspended = useRef(false);
  const resume = () => {
    if (!suspended.current) return;
    suspended.current = false;
    resumeHotkey();
  };
  const onCaptured = (c: Captured) => {
    resume();
    const local = validateHotkey(c.code, c.display);
    if (!local.valid) {
      onError(local.message);
      return;
    }
    invoke("validate_hotkey", { hotkey: c.code }).then(
      () => {
        onError(null);
        writeOption(dispatch, "captureKeybind", c.code);
      },
      (error: unknown) => onError(hotkeyErrorText(error)),
    );
  };
  const capture = useHotkeyCapture(onCaptured);
  useEffect(() => () => resume(), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!capture.isCapturing) resume();
  }, [capture.isCapturing]); // eslint-disable-line react-hooks/exhaustive-deps
  const shown = capture.isCapturing
    ? capture.pressedKeybind || textOf("faPressKey")
    : displayKeybind(captureKeybind, layout);
  return (
    <Button
      variant="default"
      className={css.hotkey}
      data-capturing={capture.isCapturing}
      aria-label={`${textOf("faCaptureHotkey")}: ${shown}`}
      leftSection={<Icon name="keyboard" size={16} />}
      onClick={() => {
        if (capture.isCapturing) return;
        onError(null);
        if (!suspended.current) {
          suspended.current = true;
          suspendHotkey();
        }
        capture.onStartCapture();
      }}
    >
      <span className={css.time}>{shown}</span>
    </Button>
  );
}
