// The preview server's answers to GET and HEAD: the request path mapped to a
// file under the served folder, folder redirects and index pages, the
// host-style fallbacks, one byte range, and content types from file names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <tuple>
#include <vector>

#include "runtime/beneath.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_serve {

namespace {

// The path below the served folder that a candidate names: every candidate
// is built from the root's own text, so it is the rest after it.
bool rel_below(const Cfg& cfg, const std::string& path, std::string& rel) {
  // A NUL would cut the path short in every file-system call.
  if (path.find('\0') != std::string::npos || path.compare(0, cfg.root.size(), cfg.root) != 0) return false;
  // The prefix test above compares text alone. With a root of "/srv/site", the path
  // "/srv/site/a/b" leaves "/a/b" here.
  rel = path.substr(cfg.root.size());
  // Without this test a sibling such as "/srv/site2/x" would pass as lying below "/srv/site",
  // since its text starts the same way. A root that itself ends in "/" needs no further separator.
  if (!rel.empty() && rel[0] != '/' && cfg.root.back() != '/') return false;
  // For the root itself the search finds nothing and returns npos, so the erase empties rel. A
  // trailing slash stays: "/a/b/" becomes "a/b/", and the lookup relies on it to refuse a plain
  // file.
  rel.erase(0, rel.find_first_not_of('/'));
  return true;
}

// Returns -1 for a character that is no hex digit; unquote() tests for that before it combines two
// digits.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8 check; encoded surrogates pass.
bool valid_utf8(const std::string& s) {
  // Each lead byte sets n, the number of continuation bytes, and the range lo to hi that the first
  // of them must fall in. Lead bytes 0xC0 and 0xC1 could start only overlong forms, and those
  // above 0xF4 only values past U+10FFFF, so they fail outright.
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // After 0xE0 a second byte below 0xA0 would spell a value under U+0800, which has a shorter
      // form.
      if (c == 0xE0) lo = 0xA0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      // The same rule for four bytes: 0xF0 followed by less than 0x90 stays under U+10000, while
      // 0xF4 followed by more than 0x8F goes past U+10FFFF.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text is invalid.
      if (i + k >= s.size()) return false;
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      // The narrowed range holds for the first continuation byte; later ones may be anything from
      // 0x80 to 0xBF.
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (d < l || d > h) return false;
    }
    i += n + 1;
  }
  return true;
}

std::string lower_text(const std::string& s) { return vove::lower(s); }

}  // namespace

// Kind::other covers a missing name, a path outside the root, a failed lookup and special files
// alike. Callers treat them all as not found.
Kind path_kind(const Cfg& cfg, const std::string& path) {
  std::string rel;
  struct stat st;
  if (!rel_below(cfg, path, rel) || !vove::beneath_stat(cfg.folder, rel, st)) return Kind::other;
  if (S_ISDIR(st.st_mode)) return Kind::dir;
  // A path ending in "/" names a folder or nothing: the lookup refuses a file
  // under it.
  if (S_ISREG(st.st_mode)) return Kind::file;
  return Kind::other;
}

// On success the caller owns the returned descriptor and must close it, and st describes the
// opened file. On -1 nothing stays open and st must not be used.
int open_file(const Cfg& cfg, const std::string& path, struct stat& st) {
  std::string rel;
  if (!rel_below(cfg, path, rel)) return -1;
  // Looked up into a descriptor that opens nothing, then opened only when it
  // is a regular file: whatever took the name since the look (a FIFO, whose
  // opening would let a writer waiting on it go on, a device) is never
  // opened, and never holds the connection.
  const int held = vove::beneath_open(cfg.folder, rel, O_PATH);
  if (held < 0) return -1;
  const int fd = vove::open_held(held);
  ::close(held);
  // The size and time come from the opened descriptor rather than from a second look at the name,
  // so they belong to the file whose bytes will be read.
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Decodes percent escapes and leaves malformed ones, such as "%zz" or a final "%4", as literal
// text. The decoded bytes are kept apart from copied text so that they can be checked as UTF-8
// before everything is joined.
std::string unquote(const std::string& text) {
  if (text.find('%') == std::string::npos) return text;
  // Pieces: copied text, and runs of decoded bytes.
  struct Piece {
    bool run;
    std::string bytes;
  };
  std::vector<Piece> pieces;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 2 < text.size() && hexval(text[i + 1]) >= 0 && hexval(text[i + 2]) >= 0) {
      const char b = static_cast<char>(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
      // Neighbouring escapes share one run because a character may span several of them: "%C3%A9"
      // is valid as two bytes together, but neither byte is valid alone.
      if (pieces.empty() || !pieces.back().run) pieces.push_back({true, ""});
      pieces.back().bytes += b;
      i += 3;
    } else {
      if (pieces.empty() || pieces.back().run) pieces.push_back({false, ""});
      pieces.back().bytes += text[i];
      ++i;
    }
  }
  // One invalid run sends all decoded runs through the replacing decoder, while copied text passes
  // unchanged in either case.
  bool bad = false;
  for (const Piece& p : pieces)
    if (p.run && !valid_utf8(p.bytes)) bad = true;
  std::string out;
  for (const Piece& p : pieces) out += (p.run && bad) ? vove::decode_utf8_replace(p.bytes) : p.bytes;
  return out;
}

// Maps a request target to a path under root by text alone, without touching the disk. With root
// "/srv", "/a%20b/?x=1" becomes "/srv/a b/".
std::string translate_path(const std::string& root, const std::string& url) {
  // The query and fragment are cut off before decoding, so an encoded "%3F" or "%23" stays part of
  // the file name instead of ending it.
  std::string p = url.substr(0, url.find('?'));
  p = p.substr(0, p.find('#'));
  const std::string stripped = vove::rstrip(p);
  // Remembered here because the loop below drops empty pieces, and with them the final slash. The
  // test sees the text before decoding, so a path ending in "%2F" does not count as trailing.
  const bool trailing = !stripped.empty() && stripped.back() == '/';
  p = normpath(unquote(p));
  std::string result = root;
  for (const std::string& piece : vove::split(p, "/", -1)) {
    // Dropping ".." after decoding means "%2e%2e" cannot climb either, so the result always begins
    // with root, as rel_below() requires.
    if (piece.empty() || piece == "." || piece == "..") continue;
    result = path_join2(result, piece);
  }
  if (trailing) result += "/";
  return result;
}

Split urlsplit(const std::string& url) {
  std::string s;
  size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
  for (; i < url.size(); ++i)
    if (url[i] != '\t' && url[i] != '\r' && url[i] != '\n') s += url[i];
  Split out;
  const size_t colon = s.find(':');
  // A colon ends a scheme only when the text starts with a letter and everything before the colon
  // is a letter, digit, "+", "-" or "."; "/a:b" therefore stays a path.
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(s[0]))) {
    bool ok = true;
    for (size_t k = 0; k < colon; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[k]);
      if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) ok = false;
    }
    if (ok) {
      for (size_t k = 0; k < colon; ++k) out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
      s = s.substr(colon + 1);
    }
  }
  if (s.rfind("//", 0) == 0) {
    // With no delimiter after the host, all the rest is host and the path is left empty, which
    // resolve() reads as "/".
    const size_t end = s.find_first_of("/?#", 2);
    out.netloc = s.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    s = end == std::string::npos ? "" : s.substr(end);
    const bool open = out.netloc.find('[') != std::string::npos, close = out.netloc.find(']') != std::string::npos;
    // Thrown before resolve() has sent anything; Handler::run() catches it and logs it.
    if (open != close) throw vove::PyErr("ValueError", "Invalid IPv6 URL");
  }
  // The fragment must go before the query: in "/a#b?c" the question mark belongs to the fragment.
  const size_t hash = s.find('#');
  if (hash != std::string::npos) {
    out.fragment = s.substr(hash + 1);
    s.resize(hash);
  }
  const size_t q = s.find('?');
  if (q != std::string::npos) {
    out.query = s.substr(q + 1);
    s.resize(q);
  }
  out.path = s;
  return out;
}

// A path that starts with "//" would read as a host, so an empty host goes in front: "//a/"
// becomes "////a/", which urlsplit() takes apart into an empty host and "//a/" again.
std::string urlunsplit_path(const std::string& path, const std::string& query) {
  std::string out = path.rfind("//", 0) == 0 ? "//" + path : path;
  if (!query.empty()) out += "?" + query;
  return out;
}

// Accepts surrounding space, one sign, and single underscores between digits: "1_000" gives 1000,
// while "_1", "1__0" and "+" are refused. On false, out is left as it was.
bool header_int(const std::string& text, int64_t& out) {
  const std::string s = vove::strip(text);
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  uint64_t value = 0;
  bool prev_digit = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (!prev_digit || i + 1 >= s.size() || s[i + 1] < '0' || s[i + 1] > '9') return false;
      prev_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    prev_digit = true;
    // Saturates instead of overflowing. Up to 4e17 one more digit gives at most 4e18 + 9, which
    // fits int64_t; above that the value is pinned at 4e18 and stays there for the remaining
    // digits, so the negation below cannot overflow either.
    if (value > 400000000000000000ULL)
      value = 4000000000000000000ULL;
    else
      value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  out = neg ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return true;
}

// Has three outcomes: a header it cannot read returns r as constructed, and send_head() then sends
// the whole file; a readable range with no bytes in the file is unsatisfiable; otherwise first and
// last are inclusive offsets. The caller passes a size above zero.
RangeResult parse_range(const std::string& header, int64_t size) {
  RangeResult r;
  const std::string s = vove::strip(header);
  // A list of several ranges is not split up; a comma makes the header count as unreadable.
  if (lower_text(s).rfind("bytes=", 0) != 0 || s.find(',') != std::string::npos) return r;
  const std::string spec = vove::strip(s.substr(6));
  const size_t dash = spec.find('-');
  if (spec.empty() || dash == std::string::npos) return r;
  // Split at the first dash: "0-99" gives "0" and "99", "100-" has an empty last part, and "-500"
  // an empty first part.
  const std::string first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
  int64_t first = 0, last = 0;
  if (!first_text.empty()) {
    if (!header_int(first_text, first)) return r;
    if (last_text.empty()) {
      // An open end runs to the last byte: "100-" of a 1000-byte file is 100 to 999.
      last = size - 1;
    } else {
      int64_t v;
      if (!header_int(last_text, v)) return r;
      // An end past the file is cut to its last byte: "0-5000" of 1000 bytes is 0 to 999.
      last = std::min(v, size - 1);
    }
  } else {
    // Without a first offset the number counts bytes from the end.
    int64_t n;
    if (!header_int(last_text, n)) return r;
    if (n <= 0) {
      r.kind = RangeResult::unsatisfiable;
      return r;
    }
    // For 1000 bytes, "-500" starts at 500, and "-5000" would start at -4000, so it is raised to 0
    // and covers the whole file.
    first = std::max<int64_t>(size - n, 0);
    last = size - 1;
  }
  // For 1000 bytes, "1000-" starts one past the last offset, 999, and ends up here.
  if (first >= size || first < 0 || last < first) {
    r.kind = RangeResult::unsatisfiable;
    return r;
  }
  r.kind = RangeResult::satisfiable;
  r.first = first;
  r.last = last;
  return r;
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give "".
std::string Handler::header(const std::string& name) const {
  const std::string want = lower_text(name);
  for (const auto& [n, v] : headers)
    if (lower_text(n) == want) return v;
  return "";
}

// Tries the fallbacks in order: the path with ".html" added, then the root index page for
// single-page sites, then 404.html. The first two answer 200, the last keeps 404. An empty file
// name tells send_head() to send the built-in error page.
Handler::Resolution Handler::not_found(const std::string& url_path) {
  const std::string ext = lower_text(posix_splitext(url_path).second);
  if (cfg->clean_urls && ext.empty() && !url_path.empty() && url_path != "/") {
    // Trailing slashes go first, so that "/about/" looks for "/about.html".
    std::string p = url_path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    const std::string fs = translate_path(cfg->root, p + ".html");
    if (path_kind(*cfg, fs) == Kind::file) return {false, fs, 200};
  }
  // A path with another extension, such as a missing "/app.js", skips this step, so a script
  // request is not answered with the index page.
  if (cfg->spa && (ext.empty() || ext == ".htm" || ext == ".html")) {
    const std::string idx = path_join2(cfg->root, "index.html");
    if (path_kind(*cfg, idx) == Kind::file) return {false, idx, 200};
  }
  const std::string page = path_join2(cfg->root, "404.html");
  if (path_kind(*cfg, page) == Kind::file) return {false, page, 404};
  return {false, "", 404};
}

// Decides which file answers the request and with which status. A result with handled set means
// the response has already gone out and the caller must send nothing more.
Handler::Resolution Handler::resolve() {
  const Split sp = urlsplit(path);
  const std::string url_path = sp.path.empty() ? "/" : sp.path;
  const std::string fs = translate_path(cfg->root, path);
  const Kind kind = path_kind(*cfg, fs);
  if (kind == Kind::dir) {
    // The index page is served only under the slash form, because a browser resolves relative
    // links against the last slash: from "/docs" the link "a.css" would point to "/a.css".
    if (!url_path.empty() && url_path.back() == '/') {
      const std::string idx = path_join2(fs, "index.html");
      if (path_kind(*cfg, idx) == Kind::file) return {false, idx, 200};
      return not_found(url_path);
    }
    send_response(301, "");
    // The query survives the redirect: "/docs?v=1" is sent to "/docs/?v=1".
    send_header("Location", urlunsplit_path(url_path + "/", sp.query));
    send_header("Content-Length", "0");
    end_headers();
    return {true, "", 0};
  }
  if (kind == Kind::file) return {false, fs, 200};
  return not_found(url_path);
}

// GET and HEAD share this path, so HEAD gets the same status and headers, the length included, and
// stops before the body.
void Handler::send_head(bool send_body) {
  const Resolution r = resolve();
  if (r.handled) return;
  if (r.file.empty()) {
    send_error(404, "File not found", "");
    return;
  }
  // Looked up below the folder again and opened in the same step: a folder
  // swapped for a link since resolve() looked can only lead to a refusal.
  struct stat st;
  const int fd = open_file(*cfg, r.file, st);
  if (fd < 0) {
    send_error(404, "File not found", "");
    return;
  }
  // Declared once fd is known to be valid, so each return below closes it exactly once.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  const int64_t size = st.st_size;
  // For an empty file last is -1; the length below treats that size separately.
  int64_t first = 0, last = size - 1;
  const std::string range = header("Range");
  bool ranged = false;
  // Ranges apply to a non-empty file answered with 200. The 404 page is sent whole, whatever range
  // was asked for.
  if (size > 0 && r.status == 200 && !range.empty()) {
    const RangeResult p = parse_range(range, size);
    if (p.kind == RangeResult::unsatisfiable) {
      send_response(416, "");
      send_header("Content-Range", "bytes */" + std::to_string(size));
      send_header("Content-Length", "0");
      end_headers();
      return;
    }
    if (p.kind == RangeResult::satisfiable) {
      send_response(206, "");
      send_header("Content-Range",
                  "bytes " + std::to_string(p.first) + "-" + std::to_string(p.last) + "/" + std::to_string(size));
      first = p.first;
      last = p.last;
      ranged = true;
    }
  }
  // Also reached when the Range header could not be read: it is ignored and the whole file goes
  // out.
  if (!ranged) send_response(r.status, "");
  // Both ends are inclusive, hence the added one: 500 to 999 is 500 bytes.
  const int64_t length = size == 0 ? 0 : last - first + 1;
  send_header("Content-Type", guess_type(r.file));
  send_header("Content-Length", std::to_string(length));
  send_header("Accept-Ranges", "bytes");
  send_header("Last-Modified", http_date(static_cast<int64_t>(st.st_mtime)));
  const bool head_ok = end_headers();
  if (!send_body || !head_ok || length <= 0) return;
  if (::lseek(fd, first, SEEK_SET) < 0) return;
  std::vector<char> buf(65536);
  int64_t remaining = length;
  while (remaining > 0) {
    // Asking for no more than what remains keeps the body within the announced Content-Length even
    // if the file has grown since it was opened.
    const ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(remaining, 65536)));
    if (n < 0 && errno == EINTR) continue;
    // A read error, or a file that has shrunk, ends the body early. The status line is already
    // sent, so no error page can follow.
    if (n <= 0) return;
    // A failed send has set cut, which makes run() reset the connection instead of closing it in
    // the normal way.
    if (!send_all(buf.data(), static_cast<size_t>(n))) return;
    remaining -= n;
  }
}

// ---- content types ----

std::pair<std::string, std::string> posix_splitext(const std::string& path) {
  // Splits off the last extension with its dot, so the two parts joined give the path again:
  // "a.tar.gz" becomes "a.tar" and ".gz". Dots in folder names do not count.
  const size_t sep = path.rfind('/');
  const size_t dot = path.rfind('.');
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    // A dot preceded only by dots in its name starts no extension, so ".bashrc" and "..x" have
    // none.
    for (size_t i = start; i < dot; ++i)
      if (path[i] != '.') return {path.substr(0, dot), path.substr(dot)};
  }
  return {path, ""};
}

// Reads lines of an extension, a space and a media type. Lines without a space, such as the empty
// piece after the final newline, are skipped, and emplace keeps the first entry for a repeated
// extension.
std::map<std::string, std::string> type_table(const std::string& text) {
  std::map<std::string, std::string> m;
  for (const std::string& line : vove::split(text, "\n", -1)) {
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    m.emplace(line.substr(0, sp), line.substr(sp + 1));
  }
  return m;
}

namespace {

// guess_type() asks this table first, so it overrides the groups below: ".m4v" is video/mp4 here
// but video/x-m4v there, and ".xml" is application/xml rather than text/xml.
constexpr const char kServeTypes[] =
    ".html text/html\n.htm text/html\n.css text/css\n.js text/javascript\n.mjs text/javascript\n"
    ".cjs text/javascript\n.json application/json\n.map application/json\n"
    ".webmanifest application/manifest+json\n.wasm application/wasm\n.svg image/svg+xml\n.png image/png\n"
    ".jpg image/jpeg\n.jpeg image/jpeg\n.gif image/gif\n.webp image/webp\n.avif image/avif\n.ico image/x-icon\n"
    ".woff font/woff\n.woff2 font/woff2\n.ttf font/ttf\n.otf font/otf\n.mp4 video/mp4\n.m4v video/mp4\n"
    ".webm video/webm\n.mov video/quicktime\n.mp3 audio/mpeg\n.m4a audio/mp4\n.wav audio/wav\n.ogg audio/ogg\n"
    ".vtt text/vtt\n.txt text/plain\n.xml application/xml\n.pdf application/pdf\n.zip application/zip\n";

// Media type, then its extensions.
constexpr const char* kStdGroups[][2] = {
    {"text/javascript", ".js .mjs"},
    {"text/css", ".css"},
    {"text/csv", ".csv"},
    {"text/html", ".html .htm"},
    {"text/markdown", ".md .markdown"},
    {"text/n3", ".n3"},
    {"text/plain", ".txt .bat .c .h .ksh .pl .srt"},
    {"text/richtext", ".rtx"},
    {"text/rtf", ".rtf"},
    {"text/tab-separated-values", ".tsv"},
    {"text/vtt", ".vtt"},
    {"text/x-python", ".py"},
    {"text/x-rst", ".rst"},
    {"text/x-setext", ".etx"},
    {"text/x-sgml", ".sgm .sgml"},
    {"text/x-vcard", ".vcf"},
    {"text/xml", ".xml"},
    {"application/json", ".json"},
    {"application/manifest+json", ".webmanifest"},
    {"application/msword", ".doc .dot .wiz"},
    {"application/n-quads", ".nq"},
    {"application/n-triples", ".nt"},
    {"application/octet-stream", ".bin .a .dll .exe .o .obj .so"},
    {"application/oda", ".oda"},
    {"application/ogg", ".ogx"},
    {"application/pdf", ".pdf"},
    {"application/pkcs7-mime", ".p7c"},
    {"application/postscript", ".ps .ai .eps"},
    {"application/trig", ".trig"},
    {"application/vnd.apple.mpegurl", ".m3u .m3u8"},
    {"application/vnd.ms-excel", ".xls .xlb"},
    {"application/vnd.ms-fontobject", ".eot"},
    {"application/vnd.ms-powerpoint", ".ppt .pot .ppa .pps .pwz"},
    {"application/vnd.oasis.opendocument.graphics", ".odg"},
    {"application/vnd.oasis.opendocument.presentation", ".odp"},
    {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
    {"application/vnd.oasis.opendocument.text", ".odt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.rar", ".rar"},
    {"application/wasm", ".wasm"},
    {"application/x-7z-compressed", ".7z"},
    {"application/x-bcpio", ".bcpio"},
    {"application/x-cpio", ".cpio"},
    {"application/x-csh", ".csh"},
    {"application/x-debian-package", ".deb"},
    {"application/x-dvi", ".dvi"},
    {"application/x-gtar", ".gtar"},
    {"application/x-hdf", ".hdf"},
    {"application/x-hdf5", ".h5"},
    {"application/x-latex", ".latex"},
    {"application/x-mif", ".mif"},
    {"application/x-netcdf", ".cdf .nc"},
    {"application/x-pkcs12", ".p12 .pfx"},
    {"application/x-python-code", ".pyc .pyo"},
    {"application/x-httpd-php", ".php"},
    {"application/x-pn-realaudio", ".ram"},
    {"application/x-rpm", ".rpm"},
    {"application/x-sh", ".sh"},
    {"application/x-shar", ".shar"},
    {"application/x-shockwave-flash", ".swf"},
    {"application/x-sv4cpio", ".sv4cpio"},
    {"application/x-sv4crc", ".sv4crc"},
    {"application/x-tar", ".tar"},
    {"application/x-tcl", ".tcl"},
    {"application/x-tex", ".tex"},
    {"application/x-texinfo", ".texi .texinfo"},
    {"application/x-troff", ".roff .t .tr"},
    {"application/x-troff-man", ".man"},
    {"application/x-troff-me", ".me"},
    {"application/x-troff-ms", ".ms"},
    {"application/x-ustar", ".ustar"},
    {"application/x-wais-source", ".src"},
    {"application/xml", ".xsl .rdf .wsdl .xpdl"},
    {"application/yaml", ".yaml .yml"},
    {"application/zip", ".zip"},
    {"audio/3gpp", ".3gp .3gpp"},
    {"audio/3gpp2", ".3g2 .3gpp2"},
    {"audio/aac", ".aac .adts .loas .ass"},
    {"audio/basic", ".au .snd"},
    {"audio/flac", ".flac"},
    {"audio/matroska", ".mka"},
    {"audio/mp4", ".m4a"},
    {"audio/mpeg", ".mp3 .mp2"},
    {"audio/ogg", ".ogg"},
    {"audio/opus", ".opus"},
    {"audio/x-aiff", ".aif .aifc .aiff"},
    {"audio/x-pn-realaudio", ".ra"},
    {"audio/vnd.wave", ".wav"},
    {"audio/webm", ".weba"},
    {"font/otf", ".otf"},
    {"font/ttf", ".ttf"},
    {"font/woff", ".woff"},
    {"font/woff2", ".woff2"},
    {"image/avif", ".avif"},
    {"image/bmp", ".bmp"},
    {"image/emf", ".emf"},
    {"image/fits", ".fits"},
    {"image/g3fax", ".g3"},
    {"image/gif", ".gif"},
    {"image/ief", ".ief"},
    {"image/jp2", ".jp2"},
    {"image/jpeg", ".jpg .jpe .jpeg"},
    {"image/jpm", ".jpm"},
    {"image/jpx", ".jpx"},
    {"image/heic", ".heic"},
    {"image/heif", ".heif"},
    {"image/png", ".png"},
    {"image/svg+xml", ".svg"},
    {"image/t38", ".t38"},
    {"image/tiff", ".tiff .tif"},
    {"image/tiff-fx", ".tfx"},
    {"image/vnd.microsoft.icon", ".ico"},
    {"image/webp", ".webp"},
    {"image/wmf", ".wmf"},
    {"image/x-cmu-raster", ".ras"},
    {"image/x-portable-anymap", ".pnm"},
    {"image/x-portable-bitmap", ".pbm"},
    {"image/x-portable-graymap", ".pgm"},
    {"image/x-portable-pixmap", ".ppm"},
    {"image/x-rgb", ".rgb"},
    {"image/x-xbitmap", ".xbm"},
    {"image/x-xpixmap", ".xpm"},
    {"image/x-xwindowdump", ".xwd"},
    {"message/rfc822", ".eml .mht .mhtml .nws"},
    {"model/gltf+json", ".gltf"},
    {"model/gltf-binary", ".glb"},
    {"model/stl", ".stl"},
    {"video/matroska", ".mkv"},
    {"video/matroska-3d", ".mk3d"},
    {"video/mp4", ".mp4"},
    {"video/mpeg", ".mpeg .m1v .mpa .mpe .mpg"},
    {"video/ogg", ".ogv"},
    {"video/quicktime", ".mov .qt"},
    {"video/webm", ".webm"},
    {"video/vnd.avi", ".avi"},
    {"video/x-m4v", ".m4v"},
    {"video/x-ms-wmv", ".wmv"},
    {"video/x-sgi-movie", ".movie"},
};

std::string std_types_text() {
  std::string text;
  for (const auto& g : kStdGroups)
    for (const std::string& ext : vove::split(g[1], " ", -1)) text += ext + " " + g[0] + "\n";
  return text;
}

using Map = std::map<std::string, std::string>;

// The exact spelling goes first because the key ".Z" has a capital that lowering would lose; ".GZ"
// is then found as ".gz". The pointer leads into the map, so it is valid only while the map keeps
// that entry.
const std::string* find_exact_or_lower(const Map& m, const std::string& e) {
  auto it = m.find(e);
  if (it == m.end()) it = m.find(lower_text(e));
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

std::string guess_type(const std::string& path) {
  // Built on first use and kept for the life of the process.
  static const Map* serve_types = new Map(type_table(kServeTypes));
  // Checked before the suffix and encoding tables, so "a.tar.gz" is labelled application/gzip as a
  // whole and its inner ".tar" is never looked at.
  static const Map* ext_map = new Map{{".gz", "application/gzip"},
                                      {".Z", "application/octet-stream"},
                                      {".bz2", "application/x-bzip2"},
                                      {".xz", "application/x-xz"}};
  // Short forms expand to two extensions: "a.tgz" becomes "a.tar.gz", which splits into "a.tar"
  // and ".gz".
  static const Map* suffix_map = new Map{{".svgz", ".svg.gz"},  {".tgz", ".tar.gz"},   {".taz", ".tar.gz"},
                                         {".tz", ".tar.gz"},    {".tbz2", ".tar.bz2"}, {".txz", ".tar.xz"}};
  static const Map* enc_map =
      new Map{{".gz", "gzip"}, {".Z", "compress"}, {".bz2", "bzip2"}, {".xz", "xz"}, {".br", "br"}};
  static const Map* std_types = new Map(type_table(std_types_text()));

  const std::string e1 = lower_text(vevazizov::master::splitext(path).second);
  if (auto it = serve_types->find(e1); it != serve_types->end()) return it->second;
  auto [r, e] = posix_splitext(path);
  if (const std::string* v = find_exact_or_lower(*ext_map, e)) return *v;
  while (const std::string* v = find_exact_or_lower(*suffix_map, e)) std::tie(r, e) = posix_splitext(r + *v);
  // Takes off one compression extension to find the type beneath. "x.svgz", expanded to
  // "x.svg.gz", ends as image/svg+xml, and "x.js.br" as text/javascript.
  if (find_exact_or_lower(*enc_map, e)) std::tie(r, e) = posix_splitext(r);
  if (const std::string* v = find_exact_or_lower(*std_types, e)) return *v;
  return "application/octet-stream";
}

}  // namespace vevazizov::master_serve
