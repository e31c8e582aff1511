// The head script that applies the start-up artwork bootstrap before the first paint: it picks
// the background's style and lettering as the theme provider does and sets the same root
// attributes and properties from a table made here at build time. The provider takes over on
// hydration (it removes what this set, then applies its own). Plain ES5 text.
import {
  backgrounds,
  backgroundsOfFamily,
  backgroundStyles,
  families,
  findFamily,
  knitSeason,
  styles,
} from "./catalogue";
import { styleProperties } from "./mapping";
import { standardFontStacks } from "./tokens";

export const prepaintedGlobal = "__VEXA_ARTWORK_PREPAINTED__";

function table() {
  const standard = (name: string) =>
    standardFontStacks[name.replace("--font-", "") as keyof typeof standardFontStacks] ?? "";
  // Lettering-independent properties of each style, once; the lettering's come from `letterings`.
  const styleTable: Record<string, { mode: string; props: Record<string, string> }> = {};
  for (const s of Object.values(styles)) {
    const props = styleProperties(s, { ...findFamily(s.family)!.letterings[0]!, fonts: {} }, standard);
    delete props["--artwork-label-tracking"];
    delete props["--artwork-label-word-spacing"];
    styleTable[s.id] = { mode: s.mode, props };
  }
  const byBackground: Record<string, { family: string; seasonal: boolean; styles: { id: string; veil?: string }[] }> =
    {};
  for (const b of backgrounds)
    byBackground[b.id] = {
      family: b.family,
      seasonal: b.season !== null,
      styles: backgroundStyles(b.id).map((s) =>
        s.veil === styles[s.id]!.veil ? { id: s.id } : { id: s.id, veil: s.veil },
      ),
    };
  const letterings: Record<string, { id: string; props: Record<string, string> }[]> = {};
  for (const f of families) {
    letterings[f.id] = f.letterings.map((l) => {
      const all = styleProperties(backgroundStyles(backgroundsOfFamily(f.id)[0]!.id)[0]!, l, standard);
      const props: Record<string, string> = {};
      for (const [k, v] of Object.entries(all))
        if (k.startsWith("--font-") || k.startsWith("--artwork-label-")) props[k] = v;
      return { id: l.id, props };
    });
  }
  return { styles: styleTable, backgrounds: byBackground, letterings };
}

export function artworkPrepaintScript(): string {
  const s = knitSeason;
  return `(function () {
  try {
    var b = window.__VEXA_ARTWORK_BOOTSTRAP__;
    if (typeof b === "string") b = JSON.parse(b);
    if (!b || typeof b !== "object") return;
    var t = ${JSON.stringify(table())};
    var bg = t.backgrounds[b.themeArtworkId];
    if (!bg) return;
    var now = new Date(), m = now.getMonth() + 1, day = now.getDate();
    if (bg.seasonal && !((m === ${s.first.month} && day >= ${s.first.day}) || (m === ${s.last.month} && day <= ${s.last.day}))) return;
    var d = document.documentElement;
    var appearance = d.getAttribute("data-theme") === "light" ? "light" : "dark";
    var remembered = b.styleByArtwork && typeof b.styleByArtwork === "object" ? b.styleByArtwork[b.themeArtworkId] : null;
    var style = null, i;
    for (i = 0; i < bg.styles.length; i++) if (bg.styles[i].id === remembered) style = bg.styles[i];
    for (i = 0; !style && i < bg.styles.length; i++) if (t.styles[bg.styles[i].id].mode === appearance) style = bg.styles[i];
    style = style || bg.styles[0];
    var entry = t.styles[style.id];
    var ls = t.letterings[bg.family];
    var chosen = b.letteringByLanguage && typeof b.letteringByLanguage === "object" ? b.letteringByLanguage[bg.family] : null;
    var lettering = ls[0];
    for (i = 0; i < ls.length; i++) if (ls[i].id === chosen) lettering = ls[i];
    var names = [], k;
    for (k in entry.props) { d.style.setProperty(k, entry.props[k]); names.push(k); }
    if (style.veil) d.style.setProperty("--artwork-veil", style.veil);
    for (k in lettering.props) { d.style.setProperty(k, lettering.props[k]); names.push(k); }
    window.${prepaintedGlobal} = names;
    d.setAttribute("data-artwork-style", b.themeArtworkId + "/" + style.id);
    d.setAttribute("data-artwork-language", bg.family);
    d.setAttribute("data-artwork-lettering", lettering.id);
    d.setAttribute("data-theme", entry.mode);
  } catch (e) {
    console.error("Failed to apply the artwork bootstrap:", e);
  }
})();`;
}
