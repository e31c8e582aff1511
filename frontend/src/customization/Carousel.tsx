"use client";
// A scrolling row of fixed-size choice cards. The selected card is scrolled into view when the
// selection changes; while the row overflows, "Previous choices" and "Next choices" scroll by one
// card pitch and are marked unavailable at either end.
import { ActionIcon, Tooltip } from "@mantine/core";
import { forwardRef, useCallback, useLayoutEffect, useRef, useState, type ReactNode, type Ref } from "react";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { carouselEnds, type CarouselEnds } from "./rules";
import css from "./customization.module.css";

const sameEnds = (a: CarouselEnds, b: CarouselEnds) =>
  a.overflows === b.overflows && a.atStart === b.atStart && a.atEnd === b.atEnd;

export function Carousel({
  label,
  selectedKey,
  children,
}: {
  label: string;
  selectedKey: string | null;
  children: ReactNode;
}) {
  const row = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState<CarouselEnds>({ overflows: false, atStart: true, atEnd: true });
  const measure = useCallback(() => {
    const el = row.current;
    if (!el) return;
    const next = carouselEnds(el.scrollLeft, el.scrollWidth, el.clientWidth);
    setEnds((prev) => (sameEnds(prev, next) ? prev : next));
  }, []);

  // The row's own size, each card's, and cards coming and going.
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const sizes = new ResizeObserver(measure);
    const watchCards = () => {
      sizes.disconnect();
      sizes.observe(el);
      for (const child of el.children) sizes.observe(child);
      measure();
    };
    const cards = new MutationObserver(watchCards);
    cards.observe(el, { childList: true });
    el.addEventListener("scroll", measure, { passive: true });
    watchCards();
    return () => {
      sizes.disconnect();
      cards.disconnect();
      el.removeEventListener("scroll", measure);
    };
  }, [measure]);

  // The first placement is instant, later ones glide.
  const placed = useRef(false);
  useLayoutEffect(() => {
    const el = row.current;
    if (!el || selectedKey === null) return;
    const card = Array.from(el.children).find((c) => (c as HTMLElement).dataset.carouselKey === selectedKey);
    if (!card) return;
    const box = el.getBoundingClientRect();
    const at = card.getBoundingClientRect();
    const delta = at.left < box.left ? at.left - box.left : at.right > box.right ? at.right - box.right : 0;
    if (delta !== 0) el.scrollBy({ left: delta, behavior: placed.current ? "smooth" : "instant" });
    placed.current = true;
  }, [selectedKey]);

  const step = (direction: 1 | -1) => {
    const el = row.current;
    if (!el) return;
    const [a, b] = Array.from(el.children).map((c) => c.getBoundingClientRect());
    const pitch = a && b ? Math.abs(b.left - a.left) : (a?.width ?? el.clientWidth);
    const rtl = getComputedStyle(el).direction === "rtl";
    el.scrollBy({ left: direction * (rtl ? -pitch : pitch), behavior: "smooth" });
  };

  return (
    <div className={css.carousel}>
      <div ref={row} className={css.carouselRow} role="group" aria-label={label}>
        {children}
      </div>
      {ends.overflows && (
        <div className={css.carouselNav}>
          <StepButton
            label={textOf("customPrevious")}
            icon="chevronLeft"
            unavailable={ends.atStart}
            onStep={() => step(-1)}
          />
          <StepButton
            label={textOf("customNext")}
            icon="chevronRight"
            unavailable={ends.atEnd}
            onStep={() => step(1)}
          />
        </div>
      )}
    </div>
  );
}

function StepButton({
  label,
  icon,
  unavailable,
  onStep,
}: {
  label: string;
  icon: string;
  unavailable: boolean;
  onStep: () => void;
}) {
  return (
    <Tooltip label={label}>
      <ActionIcon
        variant="default"
        size={26}
        radius="xl"
        aria-label={label}
        aria-disabled={unavailable || undefined}
        data-disabled={unavailable || undefined}
        onClick={() => {
          if (!unavailable) onStep();
        }}
      >
        <Icon name={icon} size={14} />
      </ActionIcon>
    </Tooltip>
  );
}

export interface ChoiceCardProps {
  cardKey: string;
  size: "wide" | "regular";
  title: string;
  subtitle?: string;
  preview: ReactNode;
  selected: boolean;
  disabled?: boolean;
  label?: string;
  expanded?: boolean;
  controls?: string;
  onChoose(): void;
  remove?: { label: string; onRemove(event: { hadFocus: boolean }): void };
}

export const ChoiceCard = forwardRef(function ChoiceCard(
  {
    cardKey,
    size,
    title,
    subtitle,
    preview,
    selected,
    disabled,
    label,
    expanded,
    controls,
    onChoose,
    remove,
  }: ChoiceCardProps,
  ref: Ref<HTMLButtonElement>,
) {
  return (
    <div className={css.choiceCard} data-size={size} data-carousel-key={cardKey} data-selected={selected || undefined}>
      <button
        ref={ref}
        type="button"
        className={css.choiceButton}
        aria-pressed={selected}
        aria-expanded={expanded}
        aria-controls={controls}
        aria-label={label}
        disabled={disabled}
        onClick={onChoose}
        data-card-key={cardKey}
      >
        <span className={css.choicePreview}>{preview}</span>
        <span className={css.choiceText} data-card-text="">
          {/* Both lines end in an ellipsis when a language's text is longer than the card: the whole text shows on hover. */}
          <span className={css.choiceTitle} title={typeof title === "string" ? title : undefined}>
            {title}
          </span>
          {subtitle !== undefined && (
            <span className={css.choiceSubtitle} title={typeof subtitle === "string" ? subtitle : undefined}>
              {subtitle}
            </span>
          )}
        </span>
      </button>
      {remove && (
        <Tooltip label={textOf("customRemove")}>
          <button
            type="button"
            className={css.removeButton}
            aria-label={remove.label}
            disabled={disabled}
            // Only a keyboard user's focus moves on: a pointer press leaves no visible focus.
            onClick={(e) => remove.onRemove({ hadFocus: e.currentTarget.matches(":focus-visible") })}
          >
            <Icon name="close" size={12} />
          </button>
        </Tooltip>
      )}
    </div>
  );
});
