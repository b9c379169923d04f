// The HTML of the deck: escaping and monograms, the market and revenue
// charts as inline SVG, the thirteen block layouts, one slide's section
// element, the style sheet and its colour tints.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/deck/deck.h"

namespace vevazizov::seed_deck {

namespace {

// Turns slides into HTML text. render_slide builds the section element around the output of
// render_block, which picks a layout by the block's kind and leaves the two charts to market_svg
// and bars_svg. Plan text is escaped with esc where it enters the markup, while element expects
// content that is already escaped. The class names written here are tied to the selectors in
// kStyle, so the two must change together. css_format fills the colours into that sheet, and mix
// computes a blend of two colours.
std::string num(long long v) { return std::to_string(v); }

// Text of an element whose attributes are given in order; "/>" when it has no
// content, else its (already escaped) content and the closing tag.
std::string element(const char* name, std::initializer_list<std::pair<const char*, std::string>> attrs,
                    const std::string* content = nullptr) {
  std::string out = "<";
  out += name;
  for (const auto& [k, v] : attrs) {
    out += " ";
    out += k;
    out += "=\"" + v + "\"";
  }
  // A null pointer and an empty string differ here: null closes the tag at once, while an empty
  // string still yields an opening and a closing tag.
  if (!content) return out + "/>";
  return out + ">" + *content + "</" + name + ">";
}

// This is a template for css_format, not plain CSS. A literal percent sign must be doubled, so
// "50%%" comes out as "50%", and each %(name)s needs an entry in the map. The slide size and the
// print page belong together: 13.333in by 7.5in at 96 CSS pixels an inch is 1280 by 720. The
// html.js rules show one slide at a time; without that class the slides stack in a column, and the
// print rules undo the fixed positioning so that each slide gets its own page.
constexpr const char* kStyle = R"CSS(
:root{--brand:%(brand)s;--ink:%(ink)s;--accent:%(accent)s;--soft:%(soft)s;--soft2:%(soft2)s;--line:%(line)s;--muted:%(muted)s;--on-brand:%(on_brand)s;--paper:#FFFFFF;--fit:1}
*{box-sizing:border-box}
html,body{margin:0;padding:0}
body{background:%(stage)s;color:var(--ink);font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;-webkit-font-smoothing:antialiased;-moz-osx-font-smoothing:grayscale}
.deck{display:flex;flex-direction:column;align-items:center;gap:32px;padding:32px 0}
.slide{position:relative;width:1280px;height:720px;flex:none;display:flex;flex-direction:column;background:var(--paper);padding:64px 88px 72px;overflow:hidden;box-shadow:0 18px 50px rgba(0,0,0,.28)}
.slide h2{margin:0 0 28px;font-size:46px;line-height:1.08;font-weight:750;letter-spacing:-.02em}
.slide h2::after{content:"";display:block;width:56px;height:6px;border-radius:3px;background:var(--accent);margin-top:18px}
.brandbar{position:absolute;top:30px;right:88px;display:flex;align-items:center;gap:10px;font-size:17px;font-weight:650;color:var(--muted)}
.mark{display:inline-flex;align-items:center;justify-content:center;width:30px;height:30px;border-radius:9px;background:var(--brand);color:#fff;font-weight:800;font-size:16px}
.num{position:absolute;right:88px;bottom:30px;font-size:16px;color:var(--muted);font-variant-numeric:tabular-nums}
.foot{position:absolute;left:88px;right:180px;bottom:28px;font-size:14px;line-height:1.35;color:var(--muted)}
.body{flex:1;display:flex;flex-direction:column;gap:30px;min-height:0;padding-bottom:64px}
.body>*:last-child:not(:first-child),.s-team .body>*{margin-top:auto;margin-bottom:auto}
.lead{margin:0;font-size:38px;line-height:1.2;font-weight:600;max-width:1040px}
.meta{margin:0;font-size:22px;color:var(--muted);font-weight:600}
.points{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(3,1fr);gap:22px}
.points li{display:flex;align-items:flex-start;gap:14px;background:var(--soft);border-radius:18px;padding:24px;font-size:26px;line-height:1.25;font-weight:600}
.points svg{flex:none;margin-top:2px}
.stats{display:grid;grid-template-columns:repeat(2,1fr);gap:28px}
.stat{border:2px solid var(--line);border-radius:22px;padding:28px 32px;display:flex;flex-direction:column;gap:8px}
.stat b{font-size:72px;line-height:1;color:var(--brand);font-variant-numeric:tabular-nums}
.stat span{font-size:24px;line-height:1.3}
.market{display:flex;align-items:center;gap:64px}
.market svg{flex:none}
.legend{list-style:none;margin:0;padding:0;display:flex;flex-direction:column;gap:22px}
.legend li{display:flex;align-items:baseline;gap:18px;font-size:24px}
.legend .tag{width:74px;flex:none;font-size:20px;font-weight:800;letter-spacing:.06em;color:var(--muted)}
.legend b{font-size:46px;min-width:190px;font-variant-numeric:tabular-nums}
.cards{display:grid;gap:22px}
.card{border:2px solid var(--line);border-radius:20px;padding:24px;display:flex;flex-direction:column;gap:8px}
.card h3{margin:0;font-size:30px;line-height:1.15}
.card .sub{font-size:20px;color:var(--muted)}
.card .lab{margin-top:10px;font-size:15px;text-transform:uppercase;letter-spacing:.08em;color:var(--muted);font-weight:700}
.card .val{font-size:26px;font-weight:650;line-height:1.25}
.card.us{background:var(--brand);border-color:var(--brand);color:var(--on-brand)}
.card.us .sub,.card.us .lab{color:var(--on-brand);opacity:.85}
.card.us .val{font-size:24px;margin-top:auto}
.tiles{display:grid;gap:18px}
.tile{background:var(--soft);border-radius:20px;padding:26px 24px;display:flex;flex-direction:column;gap:8px}
.tile b{font-size:50px;line-height:1;white-space:nowrap;font-variant-numeric:tabular-nums}
.tile b small{font-size:26px;margin-left:4px}
.tiles.five .tile b{font-size:44px}
.tile span{font-size:21px;color:var(--muted);line-height:1.3}
.steps{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(3,1fr);gap:22px;counter-reset:step}
.steps li{position:relative;counter-increment:step;border:2px solid var(--line);border-radius:20px;padding:84px 26px 26px;font-size:26px;line-height:1.25;font-weight:600}
.steps li::before{content:counter(step);position:absolute;top:24px;left:26px;width:38px;height:38px;border-radius:50%%;background:var(--accent);color:var(--ink);display:flex;align-items:center;justify-content:center;font-size:20px;font-weight:800}
.team{display:grid;gap:26px}
.person{display:flex;gap:22px;align-items:flex-start;background:var(--soft);border-radius:22px;padding:24px}
.face{flex:none;width:84px;height:84px;border-radius:50%%;background:var(--brand);color:#fff;display:flex;align-items:center;justify-content:center;font-size:30px;font-weight:800}
.person h3{margin:0;font-size:30px}
.person .role{font-size:20px;color:var(--muted);font-weight:650;margin-top:4px}
.person p{margin:10px 0 0;font-size:23px;line-height:1.3}
.fin{flex:1;display:flex;align-items:flex-end;gap:56px;min-height:0}
.side{display:flex;flex-direction:column;gap:26px;padding-bottom:40px}
.side div{border-left:6px solid var(--accent);padding-left:18px;display:flex;flex-direction:column;gap:4px}
.side b{font-size:46px;line-height:1;font-variant-numeric:tabular-nums}
.side span{font-size:21px;color:var(--muted)}
.funds{display:flex;flex-direction:column;gap:22px;max-width:1100px;width:100%%}
.fund{display:grid;grid-template-columns:360px 1fr 200px;align-items:center;gap:22px;font-size:24px}
.fund .track{height:26px;border-radius:13px;background:var(--soft2);overflow:hidden}
.fund .fill{height:100%%;border-radius:13px;background:var(--brand)}
.fund .amt{font-weight:700;text-align:right;font-variant-numeric:tabular-nums}
.s-title{background:var(--brand);color:var(--on-brand)}
.s-title .body{justify-content:center;padding-bottom:0}
.s-title h1{margin:0;display:flex;align-items:center;gap:34px;font-size:120px;line-height:1;font-weight:800;letter-spacing:-.04em}
.bigmark{display:inline-flex;align-items:center;justify-content:center;flex:none;width:112px;height:112px;border-radius:30px;background:var(--on-brand);color:var(--brand);font-size:66px;letter-spacing:0}
.s-title .tagline{margin:28px 0 0;font-size:46px;line-height:1.2;font-weight:600;max-width:1000px}
.s-title .meta{margin-top:36px;font-size:26px;color:var(--on-brand);opacity:.85}
.s-title .meta::before{content:"";display:block;width:40px;height:6px;border-radius:3px;background:var(--accent);margin-bottom:18px}
.s-title .foot,.s-title .num{color:var(--on-brand);opacity:.8}
.hud{display:none}
html.js,html.js body{height:100%%;overflow:hidden}
html.js .deck{display:block;padding:0;height:100%%}
html.js .slide{display:none;position:fixed;left:50%%;top:50%%;transform:translate(-50%%,-50%%) scale(var(--fit));transform-origin:center}
html.js .slide.on{display:flex}
html.js .hud{display:block;position:fixed;left:16px;bottom:14px;padding:6px 10px;border-radius:8px;background:rgba(0,0,0,.55);color:#fff;font-size:13px;opacity:0;transition:opacity .25s}
html.js .hud.show{opacity:1}
@page{size:13.333in 7.5in;margin:0}
@media print{html,body{background:#fff;-webkit-print-color-adjust:exact;print-color-adjust:exact}html.js,html.js body{height:auto;overflow:visible}.deck,html.js .deck{display:block;padding:0;gap:0}.slide,html.js .slide{display:flex;position:relative;left:auto;top:auto;transform:none;box-shadow:none;page-break-after:always;break-after:page}.hud,html.js .hud{display:none}}
)CSS";

}  // namespace

// Both quote characters are covered, so the result fits element text and quoted attributes alike.
// Call it exactly once per text: a second pass would turn "&amp;" into "&amp;amp;". Working byte
// by byte is fine for UTF-8, because the five characters are ASCII and never occur inside a
// multi-byte sequence.
std::string esc(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Uses the first code point of the first two words, so "big red dog" gives "BR" and a single word
// gives one letter. A blank name gives "?", which keeps the round badge from being empty.
std::string initials(const std::string& name) {
  std::string taken;
  int n = 0;
  for (const std::string& piece : vove::re::compile("\\s+").split(vove::strip(name))) {
    if (piece.empty()) continue;
    taken += vove::cpslice(piece, 0, 1);
    if (++n == 2) break;
  }
  return taken.empty() ? "?" : vove::upper(taken);
}

vove::Decimal peak_of(const std::vector<Item>& items) {
  std::vector<vove::Decimal> candidates;
  for (const Item& it : items) candidates.push_back(it.amount);
  // The added 1 keeps the list from being empty and the peak from falling below 1, so callers can
  // divide by it even when all amounts are zero. Amounts that are all below 1 are therefore scaled
  // against 1, not against the largest of them.
  candidates.push_back(vove::Decimal(1LL));
  vove::Decimal peak = candidates[0];
  for (size_t i = 1; i < candidates.size(); ++i) {
    // NaN has no order, so a single NaN amount stops the drawing with an error instead of giving a
    // meaningless scale.
    if (candidates[i].is_nan() || peak.is_nan())
      throw vove::DecimalError("decimal.InvalidOperation", "[<class 'decimal.InvalidOperation'>]");
    if (vove::cmp(candidates[i], peak) > 0) peak = candidates[i];
  }
  return peak;
}

std::string market_svg(const std::vector<Item>& items) {
  // Listed from the outside in, because SVG paints later shapes over earlier ones. The items must
  // come in the same order, widest market first. The radii are fixed and do not depend on the
  // amounts.
  constexpr struct {
    long long r;
    const char* fill;
  } rings[] = {{180, "var(--soft)"}, {122, "var(--soft2)"}, {64, "var(--brand)"}};
  std::string out =
      "<svg width=\"380\" height=\"380\" viewBox=\"0 0 380 380\" role=\"img\" aria-label=\"TAM, SAM and SOM, not to "
      "scale\">";
  // Items past the third get no ring, though the legend written by render_block still lists them.
  for (size_t i = 0; i < items.size() && i < 3; ++i) {
    // All rings share their lowest point at y 370: radius 180 puts the centre at 190, radius 122
    // at 248 and radius 64 at 306.
    const long long r = rings[i].r, cy = 370 - r;
    out += element("circle", {{"cx", "190"}, {"cy", num(cy)}, {"r", num(r)}, {"fill", rings[i].fill}});
    const std::string label = esc(items[i].text1);
    // The two outer labels sit 34 below the top of their ring, at y 44 and 160, in the strip that
    // the next ring leaves free. The innermost ring has nothing on top of it, so its label goes in
    // the centre, in white on the brand colour.
    if (i < 2)
      out += element("text",
                     {{"x", "190"},
                      {"y", num(404 - 2 * r)},
                      {"text-anchor", "middle"},
                      {"font-size", "19"},
                      {"font-weight", "800"},
                      {"fill", "var(--ink)"},
                      {"letter-spacing", "1.5"}},
                     &label);
    else
      out += element("text",
                     {{"x", "190"},
                      {"y", num(cy)},
                      {"text-anchor", "middle"},
                      {"font-size", "19"},
                      {"font-weight", "800"},
                      {"fill", "#fff"},
                      {"letter-spacing", "1.5"},
                      {"dominant-baseline", "middle"}},
                     &label);
  }
  return out + "</svg>";
}

std::string bars_svg(const std::vector<Item>& items, const std::string& label) {
  const vove::Decimal peak = peak_of(items);
  const long long n = static_cast<long long>(items.size());
  // Centres the group in the 560 wide drawing. Bars are 120 wide and start 180 apart, so n bars
  // span 180n - 60. For three bars x0 is 40, the bars start at 40, 220 and 400, and the last ends
  // at 520, leaving 40 on both sides. Three is also the most that fit this width.
  const long long x0 = 310 - 90 * n;
  std::string out = "<svg width=\"560\" height=\"380\" viewBox=\"0 0 560 380\" role=\"img\" aria-label=\"" +
                    esc(label) + " by year\">";
  out += element("line", {{"x1", "0"},
                          {"y1", "336"},
                          {"x2", "560"},
                          {"y2", "336"},
                          {"stroke", "var(--line)"},
                          {"stroke-width", "2"}});
  for (long long i = 0; i < n; ++i) {
    const Item& it = items[static_cast<size_t>(i)];
    // A negative amount is drawn as zero, since a rect cannot have a negative height; its printed
    // figure is text2 and stays as given.
    const vove::Decimal v = vove::cmp(it.amount, vove::Decimal(0LL)) < 0 ? vove::Decimal(0LL) : it.amount;
    // The tallest possible bar is 282 high, so its top is at y 54 and its figure at y 40, still
    // below the chart title at y 22. An amount of 150 against a peak of 300 gives 141. The
    // fraction is cut off.
    const long long h = ((v / peak) * vove::Decimal(282LL)).to_integral_value(vove::Rounding::DOWN).to_int().to_ll();
    const long long x = x0 + 180 * i;
    // A bar is at least 2 high, so a zero year still leaves a mark on the base line at y 336. Only
    // the last bar gets the brand colour; the earlier ones stay in the soft tint.
    out += element("rect", {{"x", num(x)},
                            {"y", num(336 - h)},
                            {"width", "120"},
                            {"height", num(h > 2 ? h : 2)},
                            {"rx", "12"},
                            {"fill", i == n - 1 ? "var(--brand)" : "var(--soft2)"}});
    const std::string figure = esc(it.text2), caption = esc(it.text1);
    // The figure's baseline is 14 above the top of its bar and moves with it, while the caption
    // below stays at a fixed y under the base line.
    out += element("text",
                   {{"x", num(x + 60)},
                    {"y", num(322 - h)},
                    {"text-anchor", "middle"},
                    {"font-size", "26"},
                    {"font-weight", "750"},
                    {"fill", "var(--ink)"}},
                   &figure);
    out += element("text",
                   {{"x", num(x + 60)},
                    {"y", "366"},
                    {"text-anchor", "middle"},
                    {"font-size", "20"},
                    {"fill", "var(--muted)"}},
                   &caption);
  }
  // Upper-casing has to come before escaping; the other way round "&amp;" would become "&AMP;" and
  // "&#x27;" would become "&#X27;".
  const std::string title = esc(vove::upper(label));
  out += element("text",
                 {{"x", "0"},
                  {"y", "22"},
                  {"font-size", "18"},
                  {"font-weight", "800"},
                  {"fill", "var(--muted)"},
                  {"letter-spacing", "1.5"}},
                 &title);
  return out + "</svg>";
}

std::string render_block(const Block& b) {
  const std::string& k = b.kind;
  // Used as the column count of the cards and tiles grids, which puts all their items in one row.
  const std::string items_n = std::to_string(b.items.size());
  std::string out;
  // An empty lead shows a visible placeholder so that an unwritten section stands out, whereas an
  // empty meta line below disappears altogether.
  if (k == "lead") return "<p class=\"lead\">" + esc(b.text.empty() ? "(not written yet)" : b.text) + "</p>";
  if (k == "meta") return b.text.empty() ? "" : "<p class=\"meta\">" + esc(b.text) + "</p>";
  if (k == "tagline") return "<p class=\"tagline\">" + esc(b.text) + "</p>";
  if (k == "points") {
    out = "<ul class=\"points\">";
    // CHECK is markup itself and goes in unescaped; only the item's text passes through esc.
    for (const Item& it : b.items) out += "<li>" + std::string(CHECK) + "<span>" + esc(it.text1) + "</span></li>";
    return out + "</ul>";
  }
  if (k == "steps") {
    out = "<ol class=\"steps\">";
    for (const Item& it : b.items) out += "<li>" + esc(it.text1) + "</li>";
    return out + "</ol>";
  }
  if (k == "stats") {
    out = "<div class=\"stats\">";
    for (const Item& it : b.items)
      out += "<div class=\"stat\"><b>" + esc(it.text1) + "</b><span>" + esc(it.text2) + "</span></div>";
    return out + "</div>";
  }
  if (k == "market") {
    out = "<div class=\"market\">" + market_svg(b.items) + "<ul class=\"legend\">";
    for (const Item& it : b.items)
      out += "<li><span class=\"tag\">" + esc(it.text1) + "</span><b>" + esc(it.text2) + "</b><span>" +
             esc(it.text3) + "</span></li>";
    return out + "</ul></div>";
  }
  if (k == "cards") {
    out = "<div class=\"cards\" style=\"grid-template-columns:repeat(" + items_n + ",1fr)\">";
    for (const Item& it : b.items) {
      // The us flag only adds a class, which the style sheet uses to fill that card with the brand
      // colour. Empty sub and label texts leave out their element, but the value is written even
      // when empty.
      out += std::string("<div class=\"card") + (it.us ? " us" : "") + "\"><h3>" + esc(it.text1) + "</h3>";
      if (!it.text2.empty()) out += "<div class=\"sub\">" + esc(it.text2) + "</div>";
      if (!it.text3.empty()) out += "<div class=\"lab\">" + esc(it.text3) + "</div>";
      out += "<div class=\"val\">" + esc(it.text4) + "</div></div>";
    }
    return out + "</div>";
  }
  if (k == "tiles") {
    // From five tiles on, the extra class reduces the figure from 50px to 44px, because figures do
    // not wrap and the columns get narrower.
    out = std::string("<div class=\"tiles") + (b.items.size() >= 5 ? " five" : "") +
          "\" style=\"grid-template-columns:repeat(" + items_n + ",1fr)\">";
    for (const Item& it : b.items) {
      // Splits at the first space only, so "18 months" shows a large 18 with a small "months"
      // beside it, and "3 of 5" shows 3 with "of 5". A text without a space is all figure.
      const size_t space = it.text1.find(' ');
      const std::string figure = space == std::string::npos ? it.text1 : it.text1.substr(0, space);
      const std::string unit = space == std::string::npos ? "" : it.text1.substr(space + 1);
      out += "<div class=\"tile\"><b>" + esc(figure);
      if (!unit.empty()) out += " <small>" + esc(unit) + "</small>";
      out += "</b><span>" + esc(it.text2) + "</span></div>";
    }
    return out + "</div>";
  }
  if (k == "team") {
    // One person gets the full width; two or more share two columns and wrap on to further rows.
    out = std::string("<div class=\"team\" style=\"grid-template-columns:repeat(") + (b.items.size() < 2 ? "1" : "2") +
          ",1fr)\">";
    for (const Item& it : b.items) {
      out += "<div class=\"person\"><div class=\"face\">" + esc(initials(it.text1)) + "</div><div><h3>" +
             esc(it.text1) + "</h3><div class=\"role\">" + esc(it.text2) + "</div>";
      if (!it.text3.empty()) out += "<p>" + esc(it.text3) + "</p>";
      out += "</div></div>";
    }
    return out + "</div>";
  }
  if (k == "bars") return bars_svg(b.items, b.label);
  if (k == "side") {
    out = "<div class=\"side\">";
    for (const Item& it : b.items)
      out += "<div><b>" + esc(it.text1) + "</b><span>" + esc(it.text2) + "</span></div>";
    return out + "</div>";
  }
  if (k == "funds") {
    const vove::Decimal peak = peak_of(b.items);
    out = "<div class=\"funds\">";
    for (const Item& it : b.items) {
      // The width is relative to the largest item, not to the sum: amounts of 300 and 150 fill
      // 100% and 50% of their tracks. It is rounded to one decimal, so a third of the peak is
      // 33.3%.
      const std::string width = trim(rnd(it.amount / peak * vove::Decimal(100LL), 1));
      out += "<div class=\"fund\"><span>" + esc(it.text1) +
             "</span><div class=\"track\"><div class=\"fill\" style=\"width:" + width +
             "%\"></div></div><span class=\"amt\">" + esc(it.text2) + "</span></div>";
    }
    return out + "</div>";
  }
  // An unknown kind yields nothing and raises no error, so a new block kind stays invisible until
  // it has a branch above.
  return "";
}

std::string render_slide(const Slide& slide, const std::string& name) {
  // Only the first letter of the initials fits the mark. It is escaped because a name may begin
  // with a character such as "<", and it falls back to "?" for a blank name.
  const std::string mark = esc(vove::cpslice(initials(name), 0, 1));
  const std::string title = esc(slide.title);
  std::string head, body;
  // The title slide carries its mark and heading inside the body, which the style sheet centres.
  // The other slides get a brand bar and an h2 outside the body, so head stays empty here.
  if (slide.key == "title") {
    body = "<h1><span class=\"bigmark\">" + mark + "</span>" + title + "</h1>";
    for (const Block& b : slide.blocks) body += render_block(b);
  } else {
    head = "<div class=\"brandbar\"><span class=\"mark\">" + mark + "</span>" + esc(name) + "</div><h2>" + title +
           "</h2>";
    bool has_bars = false;
    for (const Block& b : slide.blocks) has_bars = has_bars || b.kind == "bars";
    // The chart and its side figures need a common wrapper to stand next to each other. Without a
    // bars block there is nothing to set them beside, and the blocks are simply stacked as on
    // other slides.
    if (slide.key == "financials" && has_bars) {
      std::string leads, others;
      // The conditional picks which string grows, so leads end up above the row wherever they
      // stood, and the order within each group is kept.
      for (const Block& b : slide.blocks) (b.kind == "lead" ? leads : others) += render_block(b);
      body = leads + "<div class=\"fin\">" + others + "</div>";
    } else {
      for (const Block& b : slide.blocks) body += render_block(b);
    }
  }
  const std::string foot = slide.foot.empty() ? "" : "<div class=\"foot\">" + esc(slide.foot) + "</div>";
  // The number serves as the element id, in the aria-label and in the page count. The total in
  // that count is the size of ORDER, which is 10, not the number of slides passed to render.
  const std::string n = std::to_string(slide.number);
  // Underscores become hyphens in the class, so "go_to_market" gives "s-go-to-market"; selectors
  // in the style sheet must use the hyphenated form. The title was escaped above and can go
  // straight into the quoted attribute.
  return "<section class=\"slide s-" + vove::replace_all(slide.key, "_", "-") + "\" id=\"s" + n +
         "\" aria-label=\"Slide " + n + ": " + title + "\">" + head + "<div class=\"body\">" + body + "</div>" + foot +
         "<div class=\"num\">" + n + " / " + std::to_string(std::size(ORDER)) + "</div></section>";
}

// Expands the sheet in one pass, in the manner of Python's % formatting. Inserted values are not
// scanned again, so a percent sign inside a value is copied as it is.
std::string css_format(const std::map<std::string, std::string>& vars) {
  const std::string_view t = kStyle;
  std::string out;
  out.reserve(t.size() + 128);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      out += t[i];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Any percent sign that gets here must open a %(name)s group. The name starts two characters
    // after it and runs up to ")s"; for "%(ink)s" that is "ink". A name absent from the map makes
    // at() throw std::out_of_range.
    const size_t close = t.find(")s", i);
    out += vars.at(std::string(t.substr(i + 2, close - i - 2)));
    // Moves on to the closing "s", and the loop's own increment then steps past it.
    i = close + 1;
  }
  return out;
}

// t is the share of a: 1 returns a and 0 returns b. Both colours must be in the #RRGGBB form, and
// t must stay within 0 to 1 so that each channel fits two hex digits.
std::string mix(const std::string& a, const std::string& b, double t) {
  auto channel = [](const std::string& c, size_t at) {
    return static_cast<double>(std::stoi(c.substr(at, 2), nullptr, 16));
  };
  std::string out = "#";
  for (size_t at : {1, 3, 5}) {
    // In the default rounding mode a tie goes to the even number. Black and white at t 0.5 give
    // 127.5 per channel, which becomes 128, and the result is "#808080".
    const double v = std::nearbyint(channel(a, at) * t + channel(b, at) * (1 - t));
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<int>(v));
    out += buf;
  }
  return out;
}

}  // namespace vevazizov::seed_deck
