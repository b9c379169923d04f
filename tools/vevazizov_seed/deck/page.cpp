// The deck as one self-contained page: the style sheet in the brand colours,
// the slides, and the slide-show script that shows one slide at a time.
#include "runtime/text.h"
#include "tools/vevazizov_seed/deck/deck.h"

namespace vevazizov::seed_deck {

namespace {

// Runs once at the end of the body, inside its own function. Without it the
// slides stand one under another; with it one slide shows, scaled to the
// window, moved by keys and clicks, its number kept in the address.
constexpr const char* kScript = R"JS(
(function () {
  var slides = document.querySelectorAll(".slide");
  var i = 0;
  var hud = document.getElementById("hud");
  var timer = null;
  var root = document.documentElement;
  root.className += " js";
  function fit() {
    root.style.setProperty("--fit", Math.min(window.innerWidth / 1280, window.innerHeight / 720));
  }
  function show(n) {
    i = Math.max(0, Math.min(n, slides.length - 1));
    for (var k = 0; k < slides.length; k++) {
      slides[k].className = slides[k].className.replace(/ on\b/g, "");
      slides[k].setAttribute("aria-hidden", k === i ? "false" : "true");
    }
    if (slides.length) slides[i].className += " on";
    if (hud) {
      hud.textContent = (i + 1) + " / " + slides.length + "  \u00b7  arrows to move, P to print";
      hud.className = "hud show";
      if (timer) clearTimeout(timer);
      timer = setTimeout(function () { hud.className = "hud"; }, 1800);
    }
    if (window.history && history.replaceState) history.replaceState(null, "", "#" + (i + 1));
  }
  document.addEventListener("keydown", function (e) {
    var k = e.key;
    if (k === "ArrowRight" || k === "ArrowDown" || k === "PageDown" || k === " " || k === "Enter") {
      e.preventDefault();
      show(i + 1);
    } else if (k === "ArrowLeft" || k === "ArrowUp" || k === "PageUp" || k === "Backspace") {
      e.preventDefault();
      show(i - 1);
    } else if (k === "Home") {
      show(0);
    } else if (k === "End") {
      show(slides.length - 1);
    } else if ((k === "p" || k === "P") && !e.metaKey && !e.ctrlKey) {
      window.print();
    }
  });
  document.addEventListener("click", function (e) {
    if (e.target && e.target.closest && e.target.closest("a")) return;
    show(e.clientX > window.innerWidth / 2 ? i + 1 : i - 1);
  });
  window.addEventListener("resize", fit);
  fit();
  var start = parseInt(location.hash.replace(/^#/, ""), 10);
  show(start > 0 ? start - 1 : 0);
})();
)JS";

}  // namespace

std::string render(const vove::Val& plan, const std::vector<Slide>& slides, const Brand& brand) {
  const vove::Val startup = vove::orv(pget(plan, "startup"), vove::Val::dict());
  const std::string name = vove::pystr(vove::orv(pget(startup, "name"), vove::Val("Your startup")));
  const std::map<std::string, std::string> vars = {
      {"brand", brand.brand},
      {"ink", brand.ink},
      {"accent", brand.accent},
      {"soft", mix(brand.brand, "#FFFFFF", 0.08)},
      {"soft2", mix(brand.brand, "#FFFFFF", 0.22)},
      {"line", mix(brand.ink, "#FFFFFF", 0.12)},
      {"muted", mix(brand.ink, "#FFFFFF", 0.62)},
      {"on_brand", "#FFFFFF"},
      {"stage", mix(brand.ink, "#000000", 0.85)},
  };
  std::vector<std::string> parts;
  for (const Slide& s : slides) parts.push_back(render_slide(s, name));
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\">\n<title>" +
         esc(name) + ": pitch deck</title>\n<style>" + css_format(vars) +
         "</style>\n</head>\n<body>\n<main class=\"deck\">\n" + vove::join(parts, "\n") +
         "\n</main>\n<div class=\"hud\" id=\"hud\" aria-live=\"polite\"></div>\n<script>" + kScript +
         "</script>\n</body>\n</html>\n";
}

}  // namespace vevazizov::seed_deck
