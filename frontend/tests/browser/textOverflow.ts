// Text that does not fit its box: every rendered text's box (its nearest ancestor that is not
// inline) whose content is wider or taller than the box (see `tall`), every text box that stands
// out of the row or grid it is laid out in, and every text that an ancestor with hidden overflow
// cuts off. A box that truncates on purpose (an ellipsis, or a line clamp, with
// a title on it or an ancestor) and a scroll container are fine; visually hidden text (screen
// readers only), collapsed panels, pictures of the interface and SVG text are left out.
import type { Page } from "playwright-core";

// Runs in the page (its source is sent there): the real program's window runs it through its driver.
export const findTextOverflows = (): string[] => {
  const faults: string[] = [];
  const describe = (el: Element) => {
    const cls = typeof el.className === "string" ? el.className.split(/\s+/).filter(Boolean)[0] : undefined;
    return `${el.tagName.toLowerCase()}${cls ? `.${cls}` : ""}`;
  };
  const snippet = (el: Element) => `"${(el.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 70)}"`;
  const boxes = new Set<HTMLElement>();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent?.trim()) continue;
    let el = node.parentElement;
    if (!el || el.closest("svg, script, style, noscript, template, option")) continue;
    while (el && getComputedStyle(el).display === "inline") el = el.parentElement;
    if (el instanceof HTMLElement) boxes.add(el);
  }
  const truncatesOnPurpose = (el: HTMLElement, style: CSSStyleDeclaration) =>
    (style.textOverflow === "ellipsis" || style.webkitLineClamp !== "none") && el.closest("[title]") !== null;
  for (const el of boxes) {
    if (el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    // Text hidden from screen readers is still seen (a figure read out by a label beside it); a
    // picture of the interface (a look's preview, data-picture) is not read.
    if (style.visibility !== "visible" || el.closest("[inert], [data-picture]")) continue;
    // Screen-reader text: a box of a pixel or none, clipped away.
    if (el.clientWidth <= 1 || el.clientHeight <= 1) continue;
    if (truncatesOnPurpose(el, style)) continue;
    const wide = el.scrollWidth > el.clientWidth + 1 && !/auto|scroll/.test(style.overflowX);
    // A glyph's ascent and descent may stand out of a line set tighter than the font (a large
    // figure at a line height of 1) without hiding anything: height counts when the box cuts
    // it off, or when the content stands out by half a line or more (a line that wrapped).
    const lineHeight = Number.parseFloat(style.lineHeight) || Number.parseFloat(style.fontSize) * 1.2;
    const excess = el.scrollHeight - el.clientHeight;
    const tall =
      excess > 1 &&
      !/auto|scroll/.test(style.overflowY) &&
      (/hidden|clip/.test(style.overflowY) || excess >= lineHeight / 2);
    if (wide || tall) {
      const sizes = `${el.scrollWidth}×${el.scrollHeight} in ${el.clientWidth}×${el.clientHeight}`;
      faults.push(`${describe(el)} ${wide ? "too wide" : "too tall"} (${sizes}): ${snippet(el)}`);
      continue;
    }
    // A text that will not shrink pushes the rows and grids it stands in out over their edges.
    if (!/absolute|fixed/.test(style.position)) {
      const r = el.getBoundingClientRect();
      let out: string | null = null;
      for (let a = el.parentElement; a && a !== document.body && out === null; a = a.parentElement) {
        const as = getComputedStyle(a);
        if (/auto|scroll|hidden|clip/.test(as.overflowX) || /absolute|fixed/.test(as.position)) break;
        if (!/flex|grid/.test(as.display)) continue;
        const p = a.getBoundingClientRect();
        const left = p.left + Number.parseFloat(as.borderLeftWidth);
        const right = p.right - Number.parseFloat(as.borderRightWidth);
        if (r.right > right + 1 || r.left < left - 1)
          out = `${describe(el)} stands out of ${describe(a)} (${Math.round(r.left)}–${Math.round(r.right)} in ${Math.round(left)}–${Math.round(right)}): ${snippet(el)}`;
      }
      if (out !== null) {
        faults.push(out);
        continue;
      }
    }
    const range = document.createRange();
    range.selectNodeContents(el);
    const text = range.getBoundingClientRect();
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const as = getComputedStyle(a);
      // What a scroll container holds can be scrolled to: clips further out do not apply.
      if (/auto|scroll/.test(as.overflowX + as.overflowY)) break;
      const clipsX = /hidden|clip/.test(as.overflowX);
      const clipsY = /hidden|clip/.test(as.overflowY);
      if (!clipsX && !clipsY) continue;
      const r = a.getBoundingClientRect();
      // A collapsed panel hides its content on purpose.
      if (r.width < 2 || r.height < 2) break;
      if (truncatesOnPurpose(a, as)) break;
      const outX = clipsX && (text.left < r.left - 1 || text.right > r.right + 1);
      const outY = clipsY && (text.top < r.top - 1 || text.bottom > r.bottom + 1);
      if (outX || outY) {
        faults.push(
          `${describe(el)} cut off by ${describe(a)} (${Math.round(text.width)}×${Math.round(text.height)} in ${Math.round(r.width)}×${Math.round(r.height)}): ${snippet(el)}`,
        );
        break;
      }
    }
  }
  return faults;
};

export const textOverflows = (page: Page): Promise<string[]> => page.evaluate(findTextOverflows);
