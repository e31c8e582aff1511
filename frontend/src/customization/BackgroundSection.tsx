"use client";
// The "Background" section of the customisation page: dots or a picture, the dots' motion, the
// picture chooser (built-in artwork and the user's own images) and the picture's fit, dim and blur.
// Under an artwork theme: the theme picture's blur and a way to keep only its picture.
import { Button, Slider } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { backgrounds, builtInBackgroundOfPath, isAvailable, type Background } from "../look/catalogue";
import { useArtwork } from "../look/context";
import { artworkStore, type BlurLevel } from "../look/themeStore";
import { convertFileSrc, invoke } from "../shell/bridge/bridge";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { openDialog } from "../shell/bridge/platform";
import { Icon } from "../shell/kit/icons";
import { Segmented } from "../shell/kit/Segmented";
import { textOf } from "../shell/kit/texts";
import { i18n } from "../shell/i18n/catalogue";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption, type OptionsDispatch } from "../shell/options/store";
import { Carousel, ChoiceCard } from "./Carousel";
import { LookPreview, type PreviewWallpaper } from "./LookPreview";
import { focusAfterRemoval } from "./rules";
import { Section, artworkPreview, useChooseTheme } from "./ThemeSection";
import {
  addImage,
  chooseBuiltIn,
  keepStrayPicture,
  removeImage,
  selectPicture,
  type ImageFlowDeps,
} from "./imageFlows";
import {
  backgroundStore,
  blurPixels,
  dimStrength,
  imageExtensions,
  imageLimit,
  levels,
  type Level,
  type OwnImage,
} from "../background/preferences";
import { cssSize, currentMotion, fits, motions, motionWrites, shownImages, type Motion } from "../background/rules";
import css from "./section.module.css";

const capital = (v: string) => v.charAt(0).toUpperCase() + v.slice(1);
const levelName = (l: Level) => textOf(`customLevel${capital(l)}`);
const motionDescription: Record<Motion, string> = {
  still: "customMotionStill",
  slow: "customMotionSlow",
  normal: "customMotionNormal",
  fast: "customMotionFast",
};
const fitNames: Record<(typeof fits)[number], string> = {
  cover: "customFitFill",
  contain: "customFitContain",
  "100% 100%": "customFitStretch",
  auto: "customFitCenter",
};

// Small drawings of the four fits: a frame and the picture's extent in it.
function FitIcon({ fit }: { fit: (typeof fits)[number] }) {
  const inner: Record<(typeof fits)[number], ReactNode> = {
    cover: <rect x="1" y="1" width="14" height="10" rx="1.5" fill="currentColor" opacity="0.45" />,
    contain: <rect x="4" y="2.5" width="8" height="7" rx="1" fill="currentColor" opacity="0.45" />,
    "100% 100%": (
      <path d="M3 6h10M3 6l2-2M3 6l2 2M13 6l-2-2M13 6l-2 2" stroke="currentColor" strokeWidth="1.2" fill="none" />
    ),
    auto: <rect x="6" y="4" width="4" height="4" rx="0.8" fill="currentColor" opacity="0.6" />,
  };
  return (
    <svg width="16" height="12" viewBox="0 0 16 12" aria-hidden>
      <rect x="0.5" y="0.5" width="15" height="11" rx="2" fill="none" stroke="currentColor" strokeWidth="1" />
      {inner[fit]}
    </svg>
  );
}

type LoadState = "loading" | "ready" | "failed";

// Whether an own image's address has loaded; a failure is logged once.
function useImageLoad(address: string | null): LoadState {
  const [state, setState] = useState<{ address: string | null; state: LoadState }>({ address: null, state: "loading" });
  useEffect(() => {
    if (address === null) return;
    let live = true;
    const img = new Image();
    img.onload = () => live && setState({ address, state: "ready" });
    img.onerror = () => {
      safeLogError(`Failed to load a saved background image: ${address}`);
      if (live) setState({ address, state: "failed" });
    };
    img.src = address;
    return () => {
      live = false;
    };
  }, [address]);
  return address === null ? "failed" : state.address === address ? state.state : "loading";
}

const ownAddress = (path: string): string | null => {
  try {
    return convertFileSrc(path);
  } catch (error) {
    safeLogError(`Failed to load a saved background image: ${errorDetail(error)}`);
    return null;
  }
};

// The picture the previews show: a built-in thumbnail (its full picture for "auto"), nothing for
// an out-of-season one, an own image once it has loaded.
function usePreviewWallpaper(path: string | null, mode: string, blur: Level, dim: Level, now: Date): PreviewWallpaper {
  const builtIn = builtInBackgroundOfPath(path);
  const own = path !== null && path !== "" && builtIn === null ? ownAddress(path) : null;
  const ownState = useImageLoad(own);
  const fit = cssSize(mode);
  const picture = { fit, blur: blurPixels[blur], dim: dimStrength[dim] };
  if (builtIn)
    return isAvailable(builtIn, now)
      ? { kind: "image", src: fit === "auto" ? builtIn.image : builtIn.thumbnail, ...picture }
      : { kind: "none" };
  if (own && ownState === "ready") return { kind: "image", src: own, ...picture };
  return { kind: "none" };
}

function OwnPreview({ path, label }: { path: string; label: string }) {
  const address = ownAddress(path);
  const state = useImageLoad(address);
  if (state === "ready" && address)
    return (
      <span
        className={css.imageBox}
        data-image-state="ready"
        style={{ backgroundImage: `url(${JSON.stringify(address)})` }}
      />
    );
  if (state === "failed")
    return (
      <span className={css.imageBox} data-image-state="failed" role="img" aria-label={label}>
        <Icon name="warning" size={20} />
      </span>
    );
  return <span className={css.imageBox} data-image-state="loading" />;
}

function flowDeps(
  dispatch: OptionsDispatch,
  current: () => { path: string | null; images: readonly OwnImage[] },
): ImageFlowDeps {
  const { store } = backgroundStore();
  return {
    pickFile: async () => {
      const picked = await openDialog({
        multiple: false,
        filters: [{ name: textOf("customImageFilter"), extensions: imageExtensions }],
      });
      return typeof picked === "string" ? picked : null;
    },
    invoke: (command, args) => invoke(command, args),
    current,
    writePicture: (p) => writeOption(dispatch, "backgroundImagePath", p),
    writeImageOn: (on) => writeOption(dispatch, "useImageBackground", on),
    writeAnimation: (on) => writeOption(dispatch, "backgroundPatternAnimation", on),
    addCustomImage: (image) => store.getState().addCustomImage(image),
    removeCustomImage: (p) => store.getState().removeCustomImage(p),
    toast: (text) => notifications.show({ color: "red", message: textOf(text) }),
    log: (m) => safeLogError(m),
  };
}

// Reads the latest option values inside flows that outlive a render.
function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

function LevelSlider({
  label,
  value,
  onChange,
  disabled,
}: {
  label: string;
  value: Level;
  onChange(l: Level): void;
  disabled?: boolean;
}) {
  const index = levels.indexOf(value);
  return (
    <div className={css.settingRow}>
      <span className={css.settingLabel}>{label}</span>
      <Slider
        thumbLabel={label}
        min={0}
        max={3}
        step={1}
        value={index}
        disabled={disabled}
        label={null}
        marks={levels.map((_, i) => ({ value: i }))}
        onChange={(i) => onChange(levels[i]!)}
        thumbProps={{ "aria-valuetext": levelName(value) }}
      />
      <span className={css.levelName}>{levelName(value)}</span>
    </div>
  );
}

function PictureChooser({ dispatch }: { dispatch: OptionsDispatch }) {
  const options = useOptionValues("backgroundImagePath", "useImageBackground");
  const { store } = backgroundStore();
  const status = useStore(store, (s) => s.status);
  const images = useStore(store, (s) => s.customImages);
  const { seasonNow } = useArtwork();
  const path = options.backgroundImagePath;
  const latest = useLatest({ path, images });
  const shown = shownImages(path, images);
  const ready = status === "ready";
  const full = shown.length >= imageLimit;
  const adding = useRef(false);
  const [busy, setBusy] = useState(false);
  const addButton = useRef<HTMLButtonElement>(null);
  const cards = useRef(new Map<string, HTMLButtonElement>());
  const deps = () => flowDeps(dispatch, () => latest.current);
  const on = options.useImageBackground;

  const add = async () => {
    if (adding.current) return;
    adding.current = true;
    setBusy(true);
    try {
      await addImage(deps(), i18n.locale || undefined);
    } finally {
      adding.current = false;
      setBusy(false);
    }
  };
  const remove = (p: string, hadFocus: boolean) =>
    void removeImage(deps(), p, () => {
      if (!hadFocus) return;
      const next = focusAfterRemoval(
        shown.map((i) => i.path),
        p,
      );
      (next === null ? addButton.current : cards.current.get(next))?.focus();
    });
  const builtIns = backgrounds.filter((b) => isAvailable(b, seasonNow));
  const label = textOf("customBackgroundImage");
  return (
    <>
      <div className={css.motionRow}>
        <div className={css.motionText}>
          <span className={css.rowTitle}>{label}</span>
          <span className={css.rowDescription}>
            {textOf(full ? "customBackgroundImageFull" : "customBackgroundImageText", { limit: imageLimit })}
          </span>
        </div>
        <Button
          ref={addButton}
          variant="default"
          size="sm"
          leftSection={<Icon name="plus" size={14} />}
          disabled={!ready || full}
          aria-busy={busy || undefined}
          onClick={() => void add()}
        >
          {textOf("customAddImage")}
        </Button>
      </div>
      <Carousel label={label} selectedKey={on ? path : null}>
        {builtIns.map((b: Background) => (
          <ChoiceCard
            key={b.id}
            cardKey={b.image}
            size="regular"
            title={b.title}
            preview={
              <span
                className={css.imageBox}
                data-image-state="ready"
                style={{ backgroundImage: `url(${JSON.stringify(b.thumbnail)})` }}
              />
            }
            selected={on && path === b.image}
            onChoose={() => chooseBuiltIn(deps(), b.image)}
          />
        ))}
        {shown.map((image) => {
          const name = image.name ?? textOf("customYourImage");
          return (
            <ChoiceCard
              key={image.path}
              ref={(el) => {
                if (el) cards.current.set(image.path, el);
                else cards.current.delete(image.path);
              }}
              cardKey={image.path}
              size="regular"
              title={name}
              label={name}
              preview={<OwnPreview path={image.path} label={name} />}
              selected={on && path === image.path}
              onChoose={() => selectPicture(deps(), image.path)}
              remove={
                ready
                  ? {
                      label: textOf("customRemoveLabel", { label: name }),
                      onRemove: ({ hadFocus }) => remove(image.path, hadFocus),
                    }
                  : undefined
              }
            />
          );
        })}
      </Carousel>
    </>
  );
}

function PictureSettings({ dispatch, wallpaper }: { dispatch: OptionsDispatch; wallpaper: PreviewWallpaper }) {
  const options = useOptionValues("backgroundMode");
  const { store } = backgroundStore();
  const prefs = useStore(store);
  const { appearance } = useArtwork();
  const mode = cssSize(options.backgroundMode);
  return (
    <div className={css.settings}>
      <figure className={css.previewFigure}>
        <div className={css.previewBox}>
          <LookPreview look={{ kind: "standard", mode: appearance }} wallpaper={wallpaper} />
        </div>
        <figcaption>{textOf("customLivePreview")}</figcaption>
      </figure>
      <div className={css.rows}>
        <div className={css.settingRow} data-wide="">
          <span className={css.settingLabel}>{textOf("customFit")}</span>
          <Segmented
            size="xs"
            aria-label={textOf("customImageFit")}
            value={mode}
            onChange={(v) => writeOption(dispatch, "backgroundMode", v)}
            data={fits.map((f) => ({
              value: f,
              label: (
                <span className={css.fitLabel}>
                  <FitIcon fit={f} />
                  {textOf(fitNames[f])}
                </span>
              ),
            }))}
          />
        </div>
        {prefs.status === "ready" && (
          <>
            <LevelSlider label={textOf("customDim")} value={prefs.imageDim} onChange={(l) => prefs.setImageDim(l)} />
            <LevelSlider label={textOf("customBlur")} value={prefs.imageBlur} onChange={(l) => prefs.setImageBlur(l)} />
          </>
        )}
      </div>
    </div>
  );
}

function StandardForm() {
  const options = useOptionValues(
    "backgroundImagePath",
    "backgroundMode",
    "backgroundPatternAnimation",
    "useImageBackground",
  );
  const dispatch = useOptionsDispatch();
  const { store } = backgroundStore();
  const prefs = useStore(store);
  const { appearance, seasonNow } = useArtwork();
  const wallpaper = usePreviewWallpaper(
    options.backgroundImagePath,
    options.backgroundMode,
    prefs.imageBlur,
    prefs.imageDim,
    seasonNow,
  );
  const on = options.useImageBackground;
  const motion = currentMotion(prefs.speed, options.backgroundPatternAnimation);
  const chooseMotion = (m: Motion) => {
    const w = motionWrites(m);
    if (w.speed) prefs.setSpeed(w.speed);
    writeOption(dispatch, "backgroundPatternAnimation", w.backgroundPatternAnimation);
  };
  let panel: ReactNode;
  if (on)
    panel = (
      <>
        <PictureChooser dispatch={dispatch} />
        <PictureSettings dispatch={dispatch} wallpaper={wallpaper} />
      </>
    );
  else if (prefs.status === "ready")
    panel = (
      <div className={css.motionRow}>
        <div className={css.motionText}>
          <span className={css.rowTitle} id="background-motion">
            {textOf("customMotion")}
          </span>
          <span className={css.rowDescription}>{textOf(motionDescription[motion])}</span>
        </div>
        <Segmented
          size="xs"
          aria-labelledby="background-motion"
          value={motion}
          onChange={(v) => chooseMotion(v as Motion)}
          data={motions.map((m) => ({ value: m, label: textOf(`customSpeed${capital(m)}`) }))}
        />
      </div>
    );
  else
    panel = (
      <p className={css.panelText}>
        {textOf(prefs.status === "error" ? "customBackgroundFailed" : "customBackgroundLoading")}
      </p>
    );
  return (
    <Section title={textOf("customBackgroundTitle")} description={textOf("customBackgroundText")}>
      <Carousel label={textOf("customBackgroundKinds")} selectedKey={on ? "image" : "dots"}>
        <ChoiceCard
          cardKey="dots"
          size="wide"
          title={textOf("customDots")}
          subtitle={textOf("customDotsText")}
          preview={<LookPreview look={{ kind: "standard", mode: appearance }} wallpaper={{ kind: "dots" }} />}
          selected={!on}
          onChoose={() => writeOption(dispatch, "useImageBackground", false)}
        />
        <ChoiceCard
          cardKey="image"
          size="wide"
          title={textOf("customImage")}
          subtitle={textOf("customImageText")}
          preview={<LookPreview look={{ kind: "standard", mode: appearance }} wallpaper={wallpaper} />}
          selected={on}
          onChoose={() => writeOption(dispatch, "useImageBackground", true)}
        />
      </Carousel>
      <div className={css.panel} data-background-panel={on ? "image" : "dots"}>
        {panel}
      </div>
    </Section>
  );
}

function ArtworkForm({ artwork, styleName }: { artwork: Background; styleName: string }) {
  const { store } = artworkStore();
  const themeBlur = useStore(store, (s) => s.themeBlur);
  const { style } = useArtwork();
  const options = useOptionValues("backgroundImagePath");
  const dispatch = useOptionsDispatch();
  const images = useStore(backgroundStore().store, (s) => s.customImages);
  const latest = useLatest({ path: options.backgroundImagePath, images });
  const choose = useChooseTheme();
  const keepPictureOnly = () => {
    const deps = flowDeps(dispatch, () => latest.current);
    keepStrayPicture(deps);
    selectPicture(deps, artwork.image);
    choose(null);
  };
  return (
    <Section title={textOf("customBackgroundTitle")} description={textOf("customBackgroundArtworkText")}>
      <div className={css.panel} data-background-panel="artwork">
        <div className={css.settings}>
          <figure className={css.previewFigure}>
            <div className={css.previewBox}>{artworkPreview(artwork, style, blurPixels[themeBlur])}</div>
            <figcaption>{textOf("customArtworkPart", { artworkTitle: artwork.title })}</figcaption>
          </figure>
          <div className={css.rows}>
            <LevelSlider
              label={textOf("customBlur")}
              value={themeBlur}
              onChange={(l) => store.getState().setThemeBlur(l as BlurLevel)}
            />
            <div className={css.settingRow} data-wide="">
              <span className={css.settingLabel}>{textOf("customDim")}</span>
              <span className={css.lockedRow}>
                <Icon name="lock" size={14} />
                {textOf("customDimLocked", { styleName })}
              </span>
            </div>
          </div>
        </div>
        <hr className={css.separator} />
        <div className={css.onlyRow}>
          <div className={css.motionText}>
            <span className={css.rowTitle}>{textOf("customImageOnly")}</span>
            <span className={css.rowDescription}>{textOf("customImageOnlyText", { artworkTitle: artwork.title })}</span>
          </div>
          <Button variant="default" size="sm" onClick={keepPictureOnly}>
            {textOf("customUseImageOnly")}
          </Button>
        </div>
      </div>
    </Section>
  );
}

export function BackgroundSection() {
  const { start } = backgroundStore();
  useEffect(start, [start]);
  const { artwork, style } = useArtwork();
  if (artwork) return <ArtworkForm artwork={artwork} styleName={style?.name ?? artwork.title} />;
  return <StandardForm />;
}
