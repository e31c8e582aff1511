#include "bench/desktop_window/page_probe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <glib.h>
#include <webkit2/webkit2.h>

namespace vexa::bench {
namespace {

// Reports "heading <epoch ms> <path>" each time the heading reads "Home" after a frame drawn with
// it; after it went away (a re-render), the next appearance is reported again, so the last line
// is when it came to stay. Two animation frames: the first runs before the frame that shows the
// heading is drawn, the second after it. Every 10 s it also reports "mutations <count>", the
// changes made to the document so far (each added or removed node, attribute and text written
// counts one): an idle page that shows nothing new makes none. With it comes "changed <list>", the
// five elements changed most often so far, each as "tag.class[data-name]=count" for the nearest
// element with a class or a data attribute, so a report can say where the changes land.
constexpr const char* kHeadingScript = R"js(
(function () {
  var shown = false, waiting = false, mutations = 0, where = {};
  function describe(node) {
    var e = node.nodeType === 1 ? node : node.parentElement;
    while (e && e.parentElement && !e.className && !Array.prototype.some.call(e.attributes, function (a) {
      return a.name.indexOf("data-") === 0;
    })) e = e.parentElement;
    if (!e) return "?";
    var data = Array.prototype.filter.call(e.attributes, function (a) { return a.name.indexOf("data-") === 0; })
      .map(function (a) { return a.name; }).join(",");
    var cls = typeof e.className === "string" ? e.className.split(" ")[0] : "";
    return e.tagName.toLowerCase() + (cls ? "." + cls : "") + (data ? "[" + data + "]" : "");
  }
  function heading() {
    var h = document.querySelector('h1[aria-current="page"]');
    return h !== null && h.textContent.trim() === "Home";
  }
  function report() {
    waiting = false;
    if (!heading()) return;
    shown = true;
    window.webkit.messageHandlers.vexaBench.postMessage(
      "heading " + (performance.timeOrigin + performance.now()).toFixed(1) + " " + location.pathname);
  }
  function check() {
    var now = heading();
    if (!now) { shown = false; return; }
    if (shown || waiting) return;
    waiting = true;
    requestAnimationFrame(function () { requestAnimationFrame(report); });
  }
  new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      var n = r.type === "childList" ? r.addedNodes.length + r.removedNodes.length : 1;
      mutations += n;
      var key = describe(r.target);
      where[key] = (where[key] || 0) + n;
    }
    check();
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
  setInterval(function () {
    window.webkit.messageHandlers.vexaBench.postMessage("mutations " + mutations);
    var top = Object.keys(where).sort(function (a, b) { return where[b] - where[a]; }).slice(0, 5);
    window.webkit.messageHandlers.vexaBench.postMessage(
      "changed " + top.map(function (k) { return k + "=" + where[k]; }).join(" "));
  }, 10000);
  check();
})();
)js";

void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const char* file = std::getenv(kProbeFileVariable);
  if (file == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string line = std::string(text) + "\n";
  g_free(text);
  // One short append is one write: lines of several windows never interleave.
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

PageCounts* counts() {
  static PageCounts* mapped = []() -> PageCounts* {
    const char* file = std::getenv(kCountsFileVariable);
    if (file == nullptr) return nullptr;
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* at = ::mmap(nullptr, kCountsFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<PageCounts*>(at);
  }();
  return mapped;
}

// The bridge event a script carries ({"t":"event","event":"NAME",...}), "(reply)" for a command's
// answer, "(other)" for anything else.
std::string_view event_name(std::string_view script) {
  constexpr std::string_view kEvent = R"("event":")";
  if (const auto at = script.find(kEvent); at != std::string_view::npos) {
    const auto begin = at + kEvent.size();
    const auto end = script.find('"', begin);
    if (end != std::string_view::npos && end - begin < kEventNameBytes) return script.substr(begin, end - begin);
  }
  if (script.find(R"("t":"reply")") != std::string_view::npos) return "(reply)";
  return "(other)";
}

}  // namespace

void install_heading_probe(WebKitUserContentManager* manager) {
  if (std::getenv(kProbeFileVariable) == nullptr) return;
  WebKitUserScript* script = webkit_user_script_new(kHeadingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::vexaBench", G_CALLBACK(on_probe_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "vexaBench");
}

void count_page_script(std::string_view script) {
  PageCounts* c = counts();
  if (c == nullptr) return;
  c->messages.fetch_add(1, std::memory_order_relaxed);
  c->bytes.fetch_add(script.size(), std::memory_order_relaxed);
  const std::string_view name = event_name(script);
  // Only the UI thread evaluates scripts: slots are taken without a race.
  const std::uint64_t used = c->slots_used.load(std::memory_order_acquire);
  for (std::uint64_t i = 0; i < used; ++i) {
    EventSlot& slot = c->slots[i];
    if (name == slot.name) {
      slot.messages.fetch_add(1, std::memory_order_relaxed);
      slot.bytes.fetch_add(script.size(), std::memory_order_relaxed);
      return;
    }
  }
  if (used == kEventSlots) return;
  EventSlot& slot = c->slots[used];
  std::memcpy(slot.name, name.data(), name.size());
  slot.name[name.size()] = '\0';
  slot.messages.store(1, std::memory_order_relaxed);
  slot.bytes.store(script.size(), std::memory_order_relaxed);
  c->slots_used.store(used + 1, std::memory_order_release);
}

}  // namespace vexa::bench
