// The static preview: a project's files under "/preview/KEY/project/path",
// sandboxed by the browser, with two small scripts put into HTML pages that
// make the page work inside the sandbox and report its console.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "server/base/base.h"
#include "server/workspace/workspace.h"


namespace {

constexpr size_t kHeadSearchBytes = 4000;
constexpr size_t kStreamPieceBytes = 65536;

// Storage that lives in the page when the sandbox's opaque origin refuses the
// real one; seeded from the address's "zolva-storage=" fragment and mirrored
// to the application, which keeps it between page loads.
constexpr const char kStorageShim[] =
    R"JS(<script>(function(){try{window.localStorage.getItem("zolva");return}catch(e){}var seed={};try{var h=location.hash,m=/zolva-storage=([^&]*)/.exec(h);if(m){var p=JSON.parse(decodeURIComponent(m[1]));seed=p||{};var r=h.replace(/#?zolva-storage=[^&]*&?/,"");if(r&&r.charAt(0)!=="#")r="#"+r;history.replaceState(history.state,"",location.pathname+location.search+(r&&r!=="#"?r:""))}}catch(e){seed={}}var own=Object.prototype.hasOwnProperty;function make(name,kept){var d={},s=seed[name];if(s&&typeof s==="object")for(var k in s)if(own.call(s,k))d[k]=String(s[k]);function changed(){if(kept)try{parent.postMessage({zolvaStorage:name,data:Object.assign({},d)},"*")}catch(e){}}var o={getItem:function(k){k=String(k);return own.call(d,k)?d[k]:null},setItem:function(k,v){d[String(k)]=String(v);changed()},removeItem:function(k){delete d[String(k)];changed()},clear:function(){d={};changed()},key:function(i){var ks=Object.keys(d);return i>=0&&i<ks.length?ks[i]:null}};Object.defineProperty(o,"length",{get:function(){return Object.keys(d).length}});return o}["localStorage","sessionStorage"].forEach(function(n,i){try{Object.defineProperty(window,n,{value:make(n,i===0),configurable:true})}catch(e){}})})();</script>)JS";

// The page's console, errors and unhandled rejections, posted to the
// application; at most 801 messages per page.
constexpr const char kConsoleShim[] =
    R"JS(<script>(function(){if(window.__zolvaConsole)return;window.__zolvaConsole=true;var sent=0;function text(v){try{if(v instanceof Error)return v.stack||v.message||String(v);if(typeof v==="string")return v;if(v===undefined)return"undefined";if(typeof v==="function")return String(v).slice(0,200);var j=JSON.stringify(v,null,1);return j===undefined?String(v):j}catch(e){try{return String(v)}catch(e2){return""}}}function send(level,args){if(sent>800)return;sent++;var t=Array.prototype.map.call(args,text).join(" ");if(t.length>4000)t=t.slice(0,4000);try{parent.postMessage({zolvaConsole:{level:level,text:t}},"*")}catch(e){}}["log","info","warn","error","debug"].forEach(function(l){var own=console[l];console[l]=function(){send(l,arguments);if(own)return own.apply(console,arguments)}});window.addEventListener("error",function(e){var t=e.target;if(t&&t!==window&&(t.src||t.href)){send("error",["Failed to load "+(t.src||t.href)]);return}var m=e.message||"Error";if(e.filename)m+=" ("+String(e.filename).split("/").pop()+":"+e.lineno+")";send("error",[m])},true);window.addEventListener("unhandledrejection",function(e){send("error",["Unhandled promise rejection: "+text(e.reason)])});try{parent.postMessage({zolvaConsole:{level:"clear"}},"*")}catch(e){}})();</script>)JS";

const struct {
  const char* ext;
  const char* type;
} kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/plain; charset=utf-8"},
    {".csv", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
    {".wasm", "application/wasm"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".pdf", "application/pdf"},
};

// Extension of the last path component, lower-cased; a name whose only dot is
// its first character has none.
std::string lower_extension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || last == "..") return "";
  return lower_copy(last.substr(dot));
}

std::string file_head(const char* type, size_t length) {
  std::string h = "HTTP/1.1 200 OK\r\nContent-Type: ";
  h += type;
  h += "\r\nContent-Length: ";
  h += std::to_string(length);
  h +=
      "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\nAccess-Control-Allow-Origin: null\r\nVary: Origin\r\n"
      "Content-Security-Policy: sandbox allow-scripts allow-forms allow-modals allow-popups "
      "allow-downloads allow-pointer-lock\r\n\r\n";
  return h;
}

void send_text_404(int fd, const std::string& text) { send_response(fd, 404, "text/plain; charset=utf-8", text); }

// "/preview/" + the project's key + the decoded path after the key, each of
// its segments escaped again, then the query as it came.
std::string preview_location(const std::string& project, const std::string& after_key, const std::string& query) {
  // The segments come decoded: a "..%2F.." the browser kept as one name is
  // two dot segments here, which the browser would resolve on the redirect,
  // out of the project's key and onto this server's own routes. They are
  // resolved here instead, never above the project.
  std::vector<std::string> segments;
  size_t at = 0;
  while (at < after_key.size()) {
    const size_t slash = after_key.find('/', at + 1);
    const size_t end = slash == std::string::npos ? after_key.size() : slash;
    const std::string segment = after_key.substr(at + 1, end - at - 1);
    const bool last = end == after_key.size();
    if (segment == "." || segment == "..") {
      if (segment == ".." && segments.size() > 1) segments.pop_back();
      if (last) segments.emplace_back();
    } else {
      segments.push_back(url_escape(segment));
    }
    at = end;
  }
  std::string out = "/preview/" + preview_project_key(project);
  for (const std::string& segment : segments) out += "/" + segment;
  if (!query.empty()) out += "?" + query;
  return out;
}

}  // namespace

const std::string& preview_key() {
  static const std::string key = random_hex(16);
  return key;
}

const char* preview_content_type(const std::string& file_name) {
  const std::string ext = lower_extension(file_name);
  for (const auto& row : kContentTypes)
    if (ext == row.ext) return row.type;
  return "application/octet-stream";
}

const std::string& preview_shims() {
  static const std::string shims = std::string(kStorageShim) + kConsoleShim;
  return shims;
}

std::string inject_after_head(const std::string& html, const std::string& scripts, size_t window) {
  const std::string low = lower_copy(html.substr(0, window));
  for (const char* tag : {"<head", "<html", "<!doctype"}) {
    const size_t at = low.find(tag);
    if (at == std::string::npos) continue;
    const size_t close = low.find('>', at);
    if (close == std::string::npos) continue;
    std::string out;
    out.reserve(html.size() + scripts.size());
    out.append(html, 0, close + 1);
    out += scripts;
    out.append(html, close + 1, std::string::npos);
    return out;
  }
  return scripts + html;
}

std::string derived_key(const std::string& label) {
  // HMAC-SHA256 keyed with the process's key (PBKDF2 of one round is exactly
  // that): one label's key tells nothing about another's, nor about the
  // process's key.
  return pbkdf2_hex(preview_key(), label, 1).substr(0, 32);
}

std::string preview_project_key(const std::string& project) { return derived_key("preview/" + project); }

void send_key_redirect(int fd, int status, const std::string& location) {
  // No Access-Control-Allow-Origin: should a page ever hold the process's
  // key, its fetch() of such an address fails at the redirect, and it reads
  // neither the target nor the Location.
  send_all(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\nLocation: " + location +
                   "\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n"
                   "Referrer-Policy: no-referrer\r\n\r\n");
}

bool serve_preview(int fd, const HttpRequest& req) {
  static const std::string kRoot = "/preview/";
  if (req.path.compare(0, kRoot.size(), kRoot) != 0) return false;
  const std::string rest = url_unescape(req.path.substr(kRoot.size()));
  const size_t key_end = rest.find('/');
  const std::string key = rest.substr(0, key_end);
  const size_t name_end = key_end == std::string::npos ? std::string::npos : rest.find('/', key_end + 1);
  const std::string project =
      key_end == std::string::npos
          ? std::string()
          : rest.substr(key_end + 1, name_end == std::string::npos ? std::string::npos : name_end - key_end - 1);
  if (key_end != std::string::npos && same_secret(key, preview_key())) {
    // The application knows only the process's key; the page itself sees
    // only its project's key. Every project's page has the same opaque origin
    // ("null"), which the answers below let read, so that key is what keeps
    // one project's page out of another project.
    send_key_redirect(fd, 302, preview_location(project, rest.substr(key_end), req.query));
    return true;
  }
  if (key_end == std::string::npos || !same_secret(key, preview_project_key(project))) {
    send_text_404(fd, "Preview link expired. Reopen the preview.");
    return true;
  }
  std::string file = name_end == std::string::npos ? std::string() : rest.substr(name_end + 1);
  if (file.empty() || file.back() == '/') file += "index.html";

  // Resolved and opened below the project's folder in one step, and only
  // then looked at: what is sent is what was checked.
  const auto rel = project_rel(project, file);
  BeneathRoot root;
  int file_fd = -1;
  if (rel && open_project(project, root)) file_fd = beneath_open(root, *rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (file_fd < 0 || fstat(file_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (file_fd >= 0) close(file_fd);
    send_text_404(fd, "Not found in the project: " + file);
    return true;
  }
  const char* type = preview_content_type(file);
  const std::string ext = lower_extension(file);
  const bool head_only = req.method == "HEAD";

  if (ext == ".html" || ext == ".htm") {
    std::string page;
    char piece[kStreamPieceBytes];
    for (;;) {
      ssize_t got = read(file_fd, piece, sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      page.append(piece, static_cast<size_t>(got));
    }
    close(file_fd);
    page = inject_after_head(page, preview_shims(), kHeadSearchBytes);
    if (head_only) page.clear();
    if (send_all(fd, file_head(type, page.size()))) send_all(fd, page);
    return true;
  }

  // Other files go out in pieces, so a large video does not sit whole in
  // memory; the length is the size seen now, and a file that shrinks meanwhile
  // sends what could be read.
  const size_t size = head_only ? 0 : static_cast<size_t>(st.st_size);
  if (send_all(fd, file_head(type, size))) {
    char piece[kStreamPieceBytes];
    size_t left = size;
    while (left > 0) {
      ssize_t got = read(file_fd, piece, left < sizeof piece ? left : sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (!send_all(fd, std::string_view(piece, static_cast<size_t>(got)))) break;
      left -= static_cast<size_t>(got);
    }
  }
  close(file_fd);
  return true;
}
