// The inline script in every page's head: applies the theme attributes before the first paint
// and, on the main window's pages, hides the body across reloads until the page is ready.
// It runs before any module, so it is plain ES5 text.

export const startupMarker = "data-vexa-startup-pending";

// Pages whose window has no start-up gate.
export const ungatedPaths = ["/vpn_tray", "/graph_overlay", "/ci-lingui", "/pip_controls"];

export const themeDefaults: Record<string, string> = {
  theme: "dark",
  brand: "custom",
  accent: "custom",
  neutral: "custom",
  solid: "contrast",
  "solid-style": "flat",
  border: "playful",
  surface: "filled",
  transition: "all",
  scaling: "100",
  "viz-style": "gradient",
};

// "system" is resolved by the colour-scheme preference wherever it is read, also for a stored
// theme, so a stored "system" never reaches the attribute as is.
export const headBootstrap = `(function () {
  var d = document.documentElement;
  try {
    var path = location.pathname.replace(/\\.html$/, "").replace(/\\/+$/, "") || "/";
    if (${JSON.stringify(ungatedPaths)}.indexOf(path) < 0) {
      var mark = function () { d.setAttribute("${startupMarker}", ""); };
      var nav = performance.getEntriesByType ? performance.getEntriesByType("navigation")[0] : null;
      if (nav ? nav.type === "reload" : performance.navigation && performance.navigation.type === 1) mark();
      addEventListener("beforeunload", mark);
      addEventListener("pagehide", mark);
    }
    var defaults = ${JSON.stringify(themeDefaults)};
    var resolve = function (theme) {
      return theme === "system" ? (matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark") : theme;
    };
    for (var key in defaults) d.setAttribute("data-" + key, defaults[key]);
    for (var k in defaults) {
      var stored = localStorage.getItem("data-" + k);
      if (stored) d.setAttribute("data-" + k, k === "theme" ? resolve(stored) : stored);
    }
  } catch (e) {
    console.error("Failed to initialize theme:", e);
    d.setAttribute("data-theme", "dark");
  }
})();`;
