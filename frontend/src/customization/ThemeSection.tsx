"use client";
// The "Theme" section: the standard mode, the theme carousel (standard card and one card per
// family), and the region of the open family with its backgrounds, styles and letterings.
import { Button, Group, Text } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useEffect, useId, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import {
  backgrounds,
  backgroundStyles,
  findBackground,
  findFamily,
  isAvailable,
  type Background,
  type Family,
  type FamilyId,
  type Style,
} from "../look/catalogue";
import { useArtwork } from "../look/context";
import { artworkStore } from "../look/themeStore";
import { Icon } from "../shell/kit/icons";
import { Segmented } from "../shell/kit/Segmented";
import { textOf } from "../shell/kit/texts";
import { useThemeMode, type ThemeMode } from "../shell/startup/ThemeSync";
import { setThemeMode } from "./appearance";
import { Carousel, ChoiceCard } from "./Carousel";
import { LookPreview } from "./LookPreview";
import {
  availableBackgrounds,
  carouselFamilies,
  familyCard,
  hasOptions,
  wouldApply,
  type FamilyCard,
  type ThemeContext,
} from "./themeCards";
import css from "./customization.module.css";

// The theme cards' pictures are asked for as soon as the page's code runs, before its first frame.
if (typeof window !== "undefined") {
  const now = new Date();
  for (const b of backgrounds) if (isAvailable(b, now)) new Image().src = b.thumbnail;
}

const styleCountNames: Record<FamilyId, string> = {
  illustrated: "customStylesIllustrated",
  tactical: "customStylesTactical",
  motorsport: "customStylesMotorsport",
  knit: "customStylesKnit",
};

const familySubtitle = (card: FamilyCard) => {
  const s = card.subtitle;
  if (s.kind === "active")
    return textOf("customFamilyActive", { artworkTitle: s.artworkTitle, styleName: s.styleName });
  if (s.kind === "count") return textOf("customBackgroundCount", { backgroundCount: s.backgroundCount });
  return s.styleName;
};

export const artworkPreview = (background: Background, style: Style | null, blur = 0) => (
  <LookPreview
    look={style ? { kind: "style", style } : { kind: "standard", mode: "dark" }}
    wallpaper={{ kind: "image", src: background.thumbnail, fit: "cover", blur, dim: 0 }}
  />
);

// Chooses a theme; a change is announced with a way back to the theme before it.
export function useChooseTheme() {
  const { store } = artworkStore();
  return (id: string | null) => {
    const before = store.getState().themeArtworkId;
    store.getState().chooseTheme(id);
    if (store.getState().themeArtworkId === before) return;
    const name = id === null ? textOf("customStandardTitle") : (findBackground(id)?.title ?? id);
    const toastId = `theme-set-${Date.now()}`;
    notifications.show({
      id: toastId,
      color: "green",
      message: (
        <Group justify="space-between" wrap="nowrap" gap="sm">
          <span>{textOf("customThemeSet", { name })}</span>
          <Button
            size="compact-sm"
            variant="subtle"
            onClick={() => {
              store.getState().chooseTheme(before);
              notifications.hide(toastId);
            }}
          >
            {textOf("customUndo")}
          </Button>
        </Group>
      ),
    });
  };
}

function ModeControl() {
  const mode = useThemeMode((s) => s.mode);
  const { style } = useArtwork();
  return (
    <div className={css.sectionAction}>
      {style && (
        <span className={css.lockText}>
          <Icon name="lock" size={14} />
          {textOf(style.mode === "dark" ? "customAlwaysDark" : "customAlwaysLight", { styleName: style.name })}
        </span>
      )}
      <Segmented
        size="xs"
        aria-label={textOf("customMode")}
        disabled={style !== null}
        value={mode}
        onChange={(v) => setThemeMode(v as ThemeMode)}
        data={[
          { value: "system", label: textOf("customModeSystem") },
          { value: "light", label: textOf("customModeLight") },
          { value: "dark", label: textOf("customModeDark") },
        ]}
      />
    </div>
  );
}

function FamilyRegion({
  family,
  ctx,
  id,
  disabled,
  choose,
}: {
  family: Family;
  ctx: ThemeContext;
  id: string;
  disabled: boolean;
  choose(id: string): void;
}) {
  const { store } = artworkStore();
  const letteringByLanguage = useStore(store, (s) => s.letteringByLanguage);
  const { style, lettering } = useArtwork();
  const list = availableBackgrounds(family, ctx.now);
  const active = ctx.active && ctx.active.family === family.id ? ctx.active : null;
  const activeStyles = active ? backgroundStyles(active.id) : [];
  const letterings = family.letterings;
  const choices = active !== null && (letterings.length > 1 || activeStyles.length > 1);
  const title = textOf("customFamilyThemes", { familyName: family.name });
  return (
    <div id={id} className={css.region} role="region" aria-label={title}>
      <div className={css.regionTitle}>{title}</div>
      <Carousel label={title} selectedKey={active?.id ?? null}>
        {list.map((b) => (
          <ChoiceCard
            key={b.id}
            cardKey={b.id}
            size="regular"
            title={b.title}
            subtitle={textOf(styleCountNames[family.id], { styleCount: backgroundStyles(b.id).length })}
            preview={artworkPreview(b, wouldApply(b, ctx))}
            selected={active?.id === b.id}
            disabled={disabled}
            onChoose={() => choose(b.id)}
          />
        ))}
      </Carousel>
      {choices && active && (
        <>
          <hr className={css.regionSeparator} />
          <div className={css.regionChoices}>
            {activeStyles.length > 1 && (
              <div className={css.choiceGroup}>
                <span className={css.choiceGroupTitle} id={`${id}-styles`}>
                  {textOf("customStylesOf", { artworkTitle: active.title })}
                </span>
                <div role="group" aria-labelledby={`${id}-styles`} className={css.styleToggles}>
                  {activeStyles.map((s) => (
                    <button
                      key={s.id}
                      type="button"
                      className={css.styleToggle}
                      aria-pressed={style?.id === s.id}
                      disabled={disabled}
                      onClick={() => store.getState().chooseStyle(active.id, s.id)}
                    >
                      <span
                        className={css.swatch}
                        style={{
                          background: `linear-gradient(135deg, ${s.palette.paper} 50%, ${s.palette.accent} 50%)`,
                        }}
                        aria-hidden
                      />
                      {s.name}
                    </button>
                  ))}
                </div>
              </div>
            )}
            {letterings.length > 1 && (
              <div className={css.choiceGroup}>
                <span className={css.choiceGroupTitle}>{textOf("customLettering")}</span>
                <Segmented
                  size="xs"
                  aria-label={textOf("customLettering")}
                  disabled={disabled}
                  value={lettering?.id ?? letteringByLanguage[family.id] ?? letterings[0]!.id}
                  onChange={(v) => store.getState().chooseLettering(family.id, v)}
                  data={letterings.map((l) => ({ value: l.id, label: l.name }))}
                />
              </div>
            )}
          </div>
        </>
      )}
    </div>
  );
}

export function ThemeSection() {
  const { store } = artworkStore();
  const status = useStore(store, (s) => s.status);
  const styleByArtwork = useStore(store, (s) => s.styleByArtwork);
  const { artwork, appearance, seasonNow } = useArtwork();
  const choose = useChooseTheme();
  const regionId = useId();
  // The open region follows the active theme's family, when that family has anything to choose.
  const activeFamily = artwork && hasOptions(findFamily(artwork.family)!, seasonNow) ? artwork.family : null;
  const [openFamily, setOpenFamily] = useState<FamilyId | null>(activeFamily);
  useEffect(() => {
    if (activeFamily) setOpenFamily(activeFamily);
  }, [activeFamily]);

  const ctx: ThemeContext = { prefs: { styleByArtwork }, active: artwork, appearance, now: seasonNow };
  const disabled = status !== "ready";
  const { before, after } = carouselFamilies(seasonNow);
  const familyCardOf = (family: Family) => {
    const card = familyCard(family, ctx);
    const open = openFamily === family.id;
    return (
      <ChoiceCard
        key={family.id}
        cardKey={family.id}
        size="wide"
        title={family.name}
        subtitle={familySubtitle(card)}
        preview={artworkPreview(card.preview.background, card.preview.style)}
        selected={card.selected}
        disabled={disabled}
        expanded={card.options ? open : undefined}
        controls={card.options && open ? regionId : undefined}
        onChoose={() => {
          if (card.click.kind === "choose") choose(card.click.backgroundId);
          else setOpenFamily(open ? null : family.id);
        }}
      />
    );
  };
  const region = openFamily ? findFamily(openFamily) : null;
  const description =
    status === "loading"
      ? textOf("customThemeLoading")
      : status === "error"
        ? textOf("customThemeFailed")
        : textOf("customThemeText");
  return (
    <Section title={textOf("customThemeTitle")} description={description} action={<ModeControl />}>
      <Carousel label={textOf("customThemes")} selectedKey={artwork ? artwork.family : "standard"}>
        {before.map(familyCardOf)}
        <ChoiceCard
          cardKey="standard"
          size="wide"
          title={textOf("customStandardTitle")}
          subtitle={textOf("customStandardText")}
          preview={<LookPreview look={{ kind: "standard", mode: appearance }} wallpaper={{ kind: "dots" }} />}
          selected={artwork === null}
          disabled={disabled}
          onChoose={() => {
            setOpenFamily(null);
            choose(null);
          }}
        />
        {after.map(familyCardOf)}
      </Carousel>
      {region && availableBackgrounds(region, seasonNow).length > 0 && (
        <FamilyRegion family={region} ctx={ctx} id={regionId} disabled={disabled} choose={choose} />
      )}
    </Section>
  );
}

// A titled card of the page: title and description at the start, an optional action at the end.
export function Section({
  title,
  description,
  action,
  children,
}: {
  title: string;
  description: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  const id = useId();
  return (
    <section className={css.section} aria-labelledby={id} data-artwork-surface="card">
      <div className={css.sectionHead}>
        <div className={css.sectionText}>
          <h2 id={id} className={css.sectionTitle}>
            {title}
          </h2>
          <Text className={css.sectionDescription}>{description}</Text>
        </div>
        {action}
      </div>
      {children}
    </section>
  );
}
