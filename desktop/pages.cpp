// The window's own pages (start-up and error), the information object the
// application reads, and the small text helpers the bindings use.
#include <cstdio>

#include "desktop/desktop.h"
#include "runtime/base64.h"

namespace desktop {

namespace {

// Builds the window's own pages and the text handed to the application as HTML, JSON or an
// address. Both pages start from head(), which carries this style sheet inline, so they can be
// shown while no server is running. Text from outside passes through html_escape() or
// json_string(), according to where it lands, before it is joined to the fixed markup. The
// functions keep no state and can be called in any order.
const char* const kStyle =
    "\nhtml,body{margin:0;height:100%;background:#0a0a0a;color:#eee;font:13px/1.5 \"JetBrains "
    "Mono\",ui-monospace,Menlo,Consolas,monospace}\n"
    "\n@media (prefers-color-scheme: light){html,body{background:#fff;color:#161616}.muted{color:#767676!important}"
    "pre{background:#f4f4f4!important;border-color:#e6e6e6!important}}\n"
    "\n.wrap{height:100%;display:grid;place-items:center;text-align:center}\n"
    "\n.mark{width:72px;height:72px}\n"
    "\n.core{transform-origin:11.7px 12.2px;animation:pulse 1.6s ease-in-out infinite}\n"
    "\n.moon{animation:blink 1.6s ease-in-out infinite}\n"
    "\n@keyframes pulse{50%{transform:scale(.9)}}\n"
    "\n@keyframes blink{50%{opacity:.35}}\n"
    "\nh1{font-size:20px;letter-spacing:-.03em;margin:18px 0 4px}\n"
    "\n.muted{color:#7d7d7d}\n"
    "\npre{text-align:left;max-width:760px;max-height:300px;overflow:auto;background:#141414;border:1px solid "
    "#1e1e1e;border-radius:8px;padding:12px;white-space:pre-wrap;font-size:11.5px}\n"
    "\nbutton{font:inherit;padding:7px 14px;border-radius:7px;border:1px solid "
    "#2c2c2c;background:#1a1a1a;color:inherit;cursor:pointer;margin:0 4px}\n"
    "\nbutton.p{background:#fab283;border-color:#fab283;color:#1f1006}\n";

// The style element is left open, so a caller can add rules and must then close both it and the
// head. In kStyle the light-scheme block stands before the .muted and pre rules, which would win
// by order; that is why its colours for them are marked !important.
std::string head() { return std::string("<!doctype html><html><head><meta charset=utf-8><style>") + kStyle; }

}  // namespace

// Single quotes pass unchanged, so the result belongs in element text or a double-quoted
// attribute. The ampersand is escaped in the same single pass, so no entity written here is
// escaped twice.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: as a negative char, a UTF-8 byte of 0x80 or more would pass the
  // test below 0x20 and be written as an escape. Such bytes are copied as they are.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Reduces a name from a page to one plain file name. "../a/.b?.txt. " loses its folders, then the
// question mark becomes "_", then the outer dots and spaces go, which leaves "b_.txt".
std::string safe_name(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  std::string s = cut == std::string::npos ? name : name.substr(cut + 1);
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') c = '_';
  }
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && (s[lead] == '.' || s[lead] == ' ')) ++lead;
  s = s.substr(lead);
  // Names made only of dots and spaces, ".." among them, end up here.
  if (s.empty()) s = "download";
  // The tail is kept rather than the head, so the extension survives the cut.
  if (s.size() > 150) s = s.substr(s.size() - 150);
  return s;
}

std::string b64decode(const std::string& text) {
  // The result is dereferenced without a check, so these options must leave the decoder no input
  // that it refuses.
  return *vove::b64::decode(text, {.url_safe_too = true, .lone_char_fails = false});
}

// The core and moon classes in the drawing are what the animations in kStyle act on.
std::string splash_html(const std::string& display, const Config& cfg) {
  std::string s = head();
  s += "</style></head><body><div class=wrap><div><svg class=mark viewBox='0 0 24 24'><defs><linearGradient id=g "
       "x1=0 y1=0 x2=1 y2=1><stop offset=0 stop-color='#ffd2b0'/><stop offset=1 "
       "stop-color='#f08a4b'/></linearGradient></defs><ellipse cx=12 cy=12.4 rx=10.2 ry=6.6 fill=none "
       "stroke='#f3a679' stroke-width=0.8 /><circle class=core cx=11.7 cy=12.2 r=4.3 fill='url(#g)' /><circle "
       "class=moon cx=16.4 cy=6.45 r=1.55 fill='#fab283' /></svg><h1>";
  s += html_escape(display);
  s += "</h1><div class=muted>";
  if (cfg.edition == "clean") s += "Clean edition &middot; ";
  s += "starting the local brain&hellip;</div></div></div></body></html>";
  return s;
}

// The log is arbitrary program output, so it is escaped like the message. The buttons call
// zolvaRetry and zolvaOpenDataFolder, which must exist in the web view that shows this page.
std::string error_html(const std::string& display, const std::string& message, const std::string& log_text) {
  std::string s = head();
  s += "</style></head><body><div class=wrap><div style='padding:24px'><h1>";
  s += html_escape(display);
  s += " could not start</h1><p class=muted>";
  s += html_escape(message);
  s += "</p><pre>";
  s += html_escape(log_text.empty() ? "(no log output)" : log_text);
  s += "</pre><p><button class=p onclick='zolvaRetry()'>Try again</button><button "
       "onclick='zolvaOpenDataFolder()'>Open data folder</button></p></div></div></body></html>";
  return s;
}

// Decided when the program is built; every target other than 64-bit ARM reports x64.
const char* platform_arch() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "x64";
#endif
}

std::string info_json(const std::string& edition, const std::string& display, int port, const std::string& data_dir) {
  return "{\"edition\":" + json_string(edition) + ",\"name\":" + json_string(display) +
         ",\"version\":\"2.0.0\",\"platform\":\"linux\",\"arch\":\"" + platform_arch() +
         "\",\"port\":" + std::to_string(port) + ",\"data_dir\":" + json_string(data_dir) + "}";
}

// The id is appended as it stands, so it must already be fit for a URL fragment. With the id "abc"
// the address ends in "?desktop=1#library=abc"; a browser does not send the part after "#" to the
// server.
std::string app_address(int port, const std::string& library_id) {
  std::string a = "http://127.0.0.1:" + std::to_string(port) + "/?desktop=1";
  if (!library_id.empty()) a += "#library=" + library_id;
  return a;
}

}  // namespace desktop
