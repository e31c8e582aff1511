// Shows which window the page is in and the program's version, through the bridge when there is one.
(function () {
  const bridge = window.__VEXA_BRIDGE__;
  if (!bridge) return;
  const show = (id, text) => {
    document.getElementById(id).textContent = text;
  };
  show("window", "window " + bridge.label);
  bridge.invoke("plugin:app|version", {}).then(
    (version) => show("version", "version " + version),
    () => {},
  );
  // The graph window asks for its mirror once it is shown, as the front-end's graph page does.
  if (bridge.label === "graph_overlay")
    bridge.invoke("external_overlay_show_path", { externalId: 48712 }).catch(() => {});
})();
