// Rules the customisation page's own-file lists share: the display name of a chosen file, the
// focus move after a card's removal, and where a carousel's scroll position stands.

// The last path segment without its last extension, split at white space, ".", "_" and "-", each
// piece's first letter upper-cased by the locale's rules, joined by single spaces; null when
// nothing is left.
export function displayName(path: string, locale?: string): string | null {
  const segment = path.slice(Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/")) + 1);
  const dot = segment.lastIndexOf(".");
  const stem = dot < 0 ? segment : segment.slice(0, dot);
  const pieces = stem.split(/[\s._-]+/u).filter((p) => p !== "");
  if (pieces.length === 0) return null;
  return pieces
    .map((piece) => {
      const [first = "", ...rest] = Array.from(piece);
      return first.toLocaleUpperCase(locale) + rest.join("");
    })
    .join(" ");
}

// Where the focus goes when the card of `removed` goes away: the next own card, else the one
// before it, else null (the list's "Add …" button).
export function focusAfterRemoval<T>(cards: readonly T[], removed: T): T | null {
  const i = cards.indexOf(removed);
  if (i < 0) return null;
  return cards[i + 1] ?? cards[i - 1] ?? null;
}

export interface CarouselEnds {
  overflows: boolean;
  atStart: boolean;
  atEnd: boolean;
}

// An end counts as reached within 1 px. Right-to-left rows scroll to negative offsets.
export function carouselEnds(scrollLeft: number, scrollWidth: number, clientWidth: number): CarouselEnds {
  const offset = Math.abs(scrollLeft);
  return {
    overflows: scrollWidth - clientWidth > 1,
    atStart: offset <= 1,
    atEnd: offset + clientWidth >= scrollWidth - 1,
  };
}
