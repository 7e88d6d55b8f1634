/*
 * Generates the JavaScript that the main window injects. insets_script formats the four safe-area
 * insets into a fresh script each call. spinner_overlay_script returns one fixed script, built
 * once and shared by reference.
 */
#include "scripts.hpp"

#include <fmt/format.h>

namespace tarnu {

namespace {
// Shortest decimal form that reads back as the same number ("0", "12.5").
std::string css_px(double v) { return fmt::format("{}px", v); }
}  // namespace

std::string insets_script(const tarnuextra::Insets& i) {
    // Every literal JavaScript brace is doubled in this format string. The four {} fields take
    // top, right, bottom and left in that order. A single brace added to the script would be read
    // as a replacement field and break the format.
    return fmt::format(
        R"JS((function () {{
  window.setInsets = function () {{
    var style = document.documentElement.style;
    style.setProperty("--safe-area-inset-top", "{}");
    style.setProperty("--safe-area-inset-right", "{}");
    style.setProperty("--safe-area-inset-bottom", "{}");
    style.setProperty("--safe-area-inset-left", "{}");
  }};
  if (document.readyState === "loading") {{
    document.addEventListener("DOMContentLoaded", window.setInsets);
  }} else {{
    window.setInsets();
  }}
}})();
)JS",
        css_px(i.top), css_px(i.right), css_px(i.bottom), css_px(i.left));
}

const std::string& spinner_overlay_script() {
    // A function-local static is built on the first call with thread-safe initialisation. In the
    // script, the window flag stops a second injection into the same page from adding another
    // overlay. `shown` stops a repeated 'interactive' from appending it twice. At 'complete' the
    // overlay is removed and the listener detaches itself.
    static const std::string script = R"JS((function () {
  if (window.spinnerOverlayInitialized === true) return;
  window.spinnerOverlayInitialized = true;

  var spinner = document.createElement("div");
  spinner.id = "loading-spinner";
  Object.assign(spinner.style, {
    position: "fixed", top: "50%", left: "50%", transform: "translate(-50%, -50%)",
    width: "50px", height: "50px", border: "5px solid #ffffff", borderTop: "5px solid #1C4E71",
    borderRadius: "50%", animation: "spin 2s linear infinite"
  });

  var wrapper = document.createElement("div");
  wrapper.id = "spinner-wrapper";
  Object.assign(wrapper.style, {
    position: "fixed", top: "0", left: "0", width: "100%", height: "100%",
    backgroundColor: "#edf2f6", zIndex: "9999"
  });

  var style = document.createElement("style");
  style.textContent = "@keyframes spin {" +
    " 0% { transform: translate(-50%, -50%) rotate(0deg); }" +
    " 100% { transform: translate(-50%, -50%) rotate(360deg); } }";

  var shown = false;
  function onReadyStateChange() {
    if (document.readyState === "interactive" && !shown) {
      document.head.appendChild(style);
      wrapper.appendChild(spinner);
      document.body.appendChild(wrapper);
      shown = true;
    } else if (document.readyState === "complete") {
      var overlay = document.getElementById("spinner-wrapper");
      if (overlay) overlay.remove();
      document.removeEventListener("readystatechange", onReadyStateChange);
    }
  }
  document.addEventListener("readystatechange", onReadyStateChange);
})();
)JS";
    return script;
}

}  // namespace tarnu
