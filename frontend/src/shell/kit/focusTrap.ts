// Keeps the keyboard focus inside a modal layer while it is open: Tab and Shift+Tab cycle through
// the layer's own controls, focus that lands outside it (a click through, a script, a control
// behind taking the focus) is brought back, and on release the focus returns to where it was.
const tabbableSelector = [
  "a[href]",
  "area[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  "audio[controls]",
  "video[controls]",
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]:not([tabindex="-1"])',
].join(",");

// The layer's controls reachable by Tab, in document order (hidden and inert ones left out).
export function tabbableIn(layer: HTMLElement): HTMLElement[] {
  return Array.from(layer.querySelectorAll<HTMLElement>(tabbableSelector)).filter(
    (el) => !el.closest("[inert]") && el.getClientRects().length > 0,
  );
}

// Starts the trap with the focus on `initial` (else the layer's first control, else the layer);
// the returned function ends it.
export function trapFocus(layer: HTMLElement, initial?: HTMLElement | null): () => void {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  if (!layer.hasAttribute("tabindex")) layer.tabIndex = -1;
  const start = () => (initial && layer.contains(initial) ? initial : (tabbableIn(layer)[0] ?? layer));
  start().focus();

  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || e.defaultPrevented) return;
    e.preventDefault();
    const items = tabbableIn(layer);
    if (items.length === 0) return layer.focus();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
    items[next]!.focus();
  };
  const onFocusIn = (e: FocusEvent) => {
    if (e.target instanceof Node && !layer.contains(e.target)) start().focus();
  };
  document.addEventListener("keydown", onKey, true);
  document.addEventListener("focusin", onFocusIn, true);
  return () => {
    document.removeEventListener("keydown", onKey, true);
    document.removeEventListener("focusin", onFocusIn, true);
    if (before?.isConnected) before.focus();
  };
}
