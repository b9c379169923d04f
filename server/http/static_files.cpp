// The browser application's files from web/ below the working directory.
#include <cstring>

#include "server/base/base.h"
#include "server/http/http.h"

namespace {

const char* content_type_for(const std::string& ext) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
  };
  for (const auto& t : kTypes)
    if (ext == t.ext) return t.type;
  return nullptr;
}

// 1 to 79 bytes of letters, digits, '-', '.', '_', not starting with '.': no
// folder separator can appear, so nothing outside web/ (or web/vendor/) is reachable.
bool safe_name(const std::string& s) {
  if (s.empty() || s.size() > 79 || s[0] == '.') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void not_found(int fd) { send_response(fd, 404, "text/plain; charset=utf-8", "Not found."); }

}  // namespace

void serve_static(int fd, const HttpRequest& req) {
  std::string name = req.path == "/" ? std::string("index.html") : (req.path.empty() ? "" : req.path.substr(1));
  size_t q = name.find('?');
  if (q != std::string::npos) name.resize(q);
  const bool vendor = name.rfind("vendor/", 0) == 0;
  const std::string checked = vendor ? name.substr(7) : name;
  if (!safe_name(checked)) return not_found(fd);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return not_found(fd);
  const char* type = content_type_for(name.substr(dot));
  if (!type) return not_found(fd);
  auto content = read_file_text("web/" + name);
  if (!content) return not_found(fd);
  const bool head = req.method == "HEAD";
  if (vendor) {
    std::string h = "HTTP/1.1 200 OK\r\nContent-Type: ";
    h += type;
    h += "\r\nContent-Length: ";
    h += head ? "0" : std::to_string(content->size());
    h += "\r\nCache-Control: public, max-age=604800, immutable\r\nAccess-Control-Allow-Origin: *\r\n"
         "Cross-Origin-Resource-Policy: cross-origin\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    if (send_all(fd, h) && !head) send_all(fd, *content);
    return;
  }
  send_response(fd, 200, type, head ? std::string() : *content, true);
}
