// The static preview: addresses, keys, content types, the exact header block
// and the scripts put into HTML pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/base/base.h"
#include "server/workspace/workspace.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

// Checks the static preview first through its pure helpers and then through whole HTTP answers
// from a test server, compared byte for byte. Two kinds of key run through the server tests: the
// process's key, read from /api/fs/projects, leads by a redirect to a project's own key, and that
// second key serves the files. Site writes a project, fetches both keys in that order and builds
// addresses with base(). kSandbox is the last header line that file_head expects before the blank
// line.
const std::string kSandbox =
    "Content-Security-Policy: sandbox allow-scripts allow-forms allow-modals allow-popups allow-downloads "
    "allow-pointer-lock\r\n";

// Compared as text with the raw answer, so the order of the header lines counts as much as their
// values. The length is that of the body as sent, including scripts put into a page.
std::string file_head(const std::string& type, size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
         "Referrer-Policy: no-referrer\r\nAccess-Control-Allow-Origin: null\r\nVary: Origin\r\n" +
         kSandbox + "\r\n";
}

// The 4 keeps the blank line in the head. If there is none, the sum wraps round to 3 and the short
// result fails the comparison.
std::string head_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); }

TEST(PreviewParts, ContentTypeByLowerCaseExtension) {
  // The extension is what follows the last dot of the last path segment, compared without case. So
  // "x.tar.gz" is looked up as "gz", "dir.html/file" has no extension, and neither has ".html",
  // where the dot starts the name. Whatever is not known is served as plain bytes.
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},   {"a/PAGE.HTM", "text/html; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},          {"app.js", "text/javascript; charset=utf-8"},
      {"m.MJS", "text/javascript; charset=utf-8"},   {"d.json", "application/json; charset=utf-8"},
      {"i.svg", "image/svg+xml"},                    {"i.png", "image/png"},
      {"i.JPG", "image/jpeg"},                       {"i.jpeg", "image/jpeg"},
      {"i.gif", "image/gif"},                        {"i.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},               {"n.txt", "text/plain; charset=utf-8"},
      {"README.MD", "text/plain; charset=utf-8"},    {"t.csv", "text/plain; charset=utf-8"},
      {"f.xml", "application/xml"},                  {"w.wasm", "application/wasm"},
      {"s.mp3", "audio/mpeg"},                       {"s.wav", "audio/wav"},
      {"s.ogg", "audio/ogg"},                        {"v.mp4", "video/mp4"},
      {"v.webm", "video/webm"},                      {"f.woff2", "font/woff2"},
      {"f.woff", "font/woff"},                       {"f.ttf", "font/ttf"},
      {"doc.pdf", "application/pdf"},                {"page.xhtml", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},      {".html", "application/octet-stream"},
      {"dir.html/file", "application/octet-stream"}, {"x.tar.gz", "application/octet-stream"},
  };
  // Compares the characters; EXPECT_EQ on two C strings would compare pointers.
  for (const auto& c : cases) EXPECT_STREQ(preview_content_type(c.name), c.type) << c.name;
}

TEST(PreviewParts, ScriptsGoAfterTheFirstHeadHtmlOrDoctype) {
  const std::string S = "<S>";
  const std::string pad(4000, ' ');
  // The window is how far into the page tags are looked for. "<html>" and 4000 spaces put "<head>"
  // at offset 4006, past a window of 4000, so the scripts go after "<html>". In the last row
  // "<head>" at offset 4000 is found because the window is 8000. With no usable tag they go to the
  // very start.
  const struct {
    std::string page;
    size_t window;
    std::string expected;
  } cases[] = {
      {"<!doctype html><html><head><title>t</title></head></html>", 4000,
       "<!doctype html><html><head><S><title>t</title></head></html>"},
      {"<HTML><HEAD lang=\"x\">body", 4000, "<HTML><HEAD lang=\"x\"><S>body"},
      // "<head" also matches the start of a header tag.
      {"<header>x</header><head>", 4000, "<header><S>x</header><head>"},
      {"<html>" + pad + "<head>", 4000, "<html><S>" + pad + "<head>"},
      {"<!DOCTYPE html>" + pad + "<head>", 4000, "<!DOCTYPE html><S>" + pad + "<head>"},
      // A tag whose '>' lies beyond the window does not count.
      {pad.substr(0, 3990) + "<head" + pad + ">", 4000, "<S>" + pad.substr(0, 3990) + "<head" + pad + ">"},
      {"plain text", 4000, "<S>plain text"},
      {"", 4000, "<S>"},
      {pad + "<head>", 4000, "<S>" + pad + "<head>"},
      {pad + "<head>", 8000, pad + "<head><S>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inject_after_head(c.page, S, c.window), c.expected) << c.page.substr(0, 60);
}

TEST(PreviewParts, UrlUnescapeDecodesPercentOnly) {
  // A plus sign stays a plus, unlike in form data, and an incomplete or invalid escape such as
  // "50%" or "%zz" passes through unchanged. The case with "%00" gives its length of 3, since a C
  // string would end at the zero byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a%2Fb", "a/b"}, {"a+b", "a+b"}, {"%zz", "%zz"}, {"%41%62", "Ab"},
      {"x%00y", std::string("x\0y", 3)}, {"%E2%80%A6", "\xE2\x80\xA6"}, {"", ""}, {"50%", "50%"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_unescape(c.in), c.out) << c.in;
}

TEST(PreviewParts, KeyIsRandomPerProcessAndShimsAreScripts) {
  const std::string key = preview_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second call must return the same key, or links handed out earlier by the process would stop
  // working.
  EXPECT_EQ(preview_key(), key);
  const std::string& shims = preview_shims();
  EXPECT_EQ(shims.rfind("<script>", 0), 0u);
  // The scripts are separate elements placed side by side, with nothing between the closing tag
  // and the next opening one.
  EXPECT_EQ(shims.find("</script><script>") != std::string::npos, true);
  EXPECT_EQ(shims.substr(shims.size() - 9), "</script>");
  for (const char* part : {"zolva-storage=", "zolvaStorage", "sessionStorage", "__zolvaConsole", "zolvaConsole",
                           "unhandledrejection", "Failed to load ", "Unhandled promise rejection: ", "\"clear\""})
    EXPECT_NE(shims.find(part), std::string::npos) << part;
}

// A server with the project "site" and its preview key.
struct Site {
  // Comes first because the paths and keys below are derived from the running server.
  zt::Server srv;
  std::string root, key;
  // Covers the cases the tests need: a page with a head and one without, upper-case extensions, a
  // name with a space and bytes that are not text. The process's key is read before key_of, which
  // needs it for its request.
  Site() {
    root = srv.data_dir + "/projects/site";
    zt::write_file(root + "/index.html", "<!doctype html><html><head><title>Home</title></head><body>hi</body></html>");
    zt::write_file(root + "/docs/index.html", "<p>docs</p>");
    zt::write_file(root + "/style.css", "body{color:red}");
    zt::write_file(root + "/notes.MD", "# Notes");
    zt::write_file(root + "/page.HTML", "<HEAD>x");
    zt::write_file(root + "/page.xhtml", "<head>x");
    zt::write_file(root + "/a b.txt", "spaced");
    // The explicit length matters, as the data begins with a zero byte.
    zt::write_file(root + "/bin.dat", std::string("\0\1\2\xff", 4));
    key = get_string(parse_json(srv.get("/api/fs/projects").body), "preview_key");
    site_key = key_of(srv, key, "site");
  }
  // The project's own key, from the redirect the process's key gets.
  static std::string key_of(zt::Server& srv, const std::string& key, const std::string& project) {
    auto r = zt::http(srv.port, "GET", "/preview/" + key + "/" + project + "/");
    EXPECT_EQ(r.status, 302) << r.raw;
    const std::string at = r.headers["location"];
    const std::string prefix = "/preview/";
    // The key lies between the prefix and the next slash: the prefix is 9 characters long, so with
    // a key of 32 the slash is at 41 and 41 - 9 characters are taken. Any other location gives an
    // empty string, which the size checks in the tests catch.
    if (at.rfind(prefix, 0) != 0) return "";
    return at.substr(prefix.size(), at.find('/', prefix.size()) - prefix.size());
  }
  std::string site_key;
  std::string base() const { return "/preview/" + site_key + "/site"; }
};

TEST(Preview, ServesProjectFilesUnderItsKey) {
  Site s;
  ASSERT_EQ(s.key.size(), 32u);
  ASSERT_EQ(s.site_key.size(), 32u);
  EXPECT_EQ(s.site_key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(s.site_key, s.key);
  // Taken from the helper in the test itself and expected inside the server's pages, so the text
  // of the scripts has to be the same in both.
  const std::string shims = preview_shims();
  const std::string home =
      "<!doctype html><html><head>" + shims + "<title>Home</title></head><body>hi</body></html>";
  // The project's address with or without a slash gives index.html, and an escaped slash works
  // like a plain one. Scripts go only into what is served as text/html: page.xhtml has a head tag
  // too but stays unchanged, while docs/index.html has none and gets them in front.
  const struct {
    std::string path;
    std::string type;
    std::string body;
  } cases[] = {
      {s.base() + "/", "text/html; charset=utf-8", home},
      {s.base(), "text/html; charset=utf-8", home},
      {s.base() + "/index.html", "text/html; charset=utf-8", home},
      {s.base() + "/docs/", "text/html; charset=utf-8", shims + "<p>docs</p>"},
      {s.base() + "%2Fdocs%2Findex.html", "text/html; charset=utf-8", shims + "<p>docs</p>"},
      {s.base() + "/style.css", "text/css; charset=utf-8", "body{color:red}"},
      {s.base() + "/notes.MD", "text/plain; charset=utf-8", "# Notes"},
      {s.base() + "/page.HTML", "text/html; charset=utf-8", "<HEAD>" + shims + "x"},
      {s.base() + "/page.xhtml", "application/octet-stream", "<head>x"},
      {s.base() + "/a%20b.txt", "text/plain; charset=utf-8", "spaced"},
      {s.base() + "/bin.dat", "application/octet-stream", std::string("\0\1\2\xff", 4)},
  };
  for (const auto& c : cases) {
    auto r = zt::http(s.srv.port, "GET", c.path);
    // The expected length comes from the expected body, so a page whose length left out the
    // inserted scripts would fail here.
    EXPECT_EQ(head_of(r.raw), file_head(c.type, c.body.size())) << c.path;
    EXPECT_EQ(body_of(r.raw), c.body) << c.path;
  }
  // HEAD: the same head with no length and no body.
  auto head = zt::http(s.srv.port, "HEAD", s.base() + "/style.css");
  // Comparing the whole raw answer also proves that nothing follows the head. Content-Length is
  // expected as 0, where a GET of this file reports 15.
  EXPECT_EQ(head.raw, file_head("text/css; charset=utf-8", 0));
  auto head_html = zt::http(s.srv.port, "HEAD", s.base() + "/");
  EXPECT_EQ(head_html.raw, file_head("text/html; charset=utf-8", 0));
}

// The application holds the process's key; an address with it is sent on to
// the project's own key, whatever follows it, so a page never sees the key
// that opens every project.
TEST(Preview, TheProcessKeyRedirectsToTheProjectsOwnKey) {
  Site s;
  // The location keeps "%20" escaped but turns "%2F" into a real slash, and the query is passed on
  // as it came. Dot segments are resolved within the project: "docs/.././index.html" becomes
  // "index.html", and the three steps up before "api/status" stop at the project's root.
  const struct {
    std::string after_key;
    std::string query;
    std::string location;
  } cases[] = {
      {"/site/", "", "/site/"},
      {"/site", "", "/site"},
      {"/site/docs/index.html", "v=1&x=%20", "/site/docs/index.html"},
      {"/site/a%20b.txt", "", "/site/a%20b.txt"},
      {"%2Fsite%2Fdocs%2F", "", "/site/docs/"},
      // Dot segments the browser kept as one name never climb out of the
      // project's key once decoded.
      {"/site/..%2F..%2F..%2Fapi%2Fstatus", "", "/site/api/status"},
      {"/site/docs/..%2F.%2Findex.html", "", "/site/index.html"},
      {"/site/%2E%2E", "", "/site/"},
  };
  for (const auto& c : cases) {
    auto r = zt::http(s.srv.port, "GET", "/preview/" + s.key + c.after_key + (c.query.empty() ? "" : "?" + c.query));
    EXPECT_EQ(r.status, 302) << c.after_key;
    EXPECT_EQ(r.headers["location"], "/preview/" + s.site_key + c.location + (c.query.empty() ? "" : "?" + c.query))
        << c.after_key;
    EXPECT_EQ(r.headers["content-length"], "0");
    // Unlike a served file, the redirect does not allow the origin "null" to read it.
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
  }
  // The project's own key is answered directly, so the redirect happens once and does not loop.
  EXPECT_EQ(zt::http(s.srv.port, "GET", s.base() + "/").status, 200);
}

// A page of one project, knowing only its own address, reaches no other
// project: another project's name under its key is an expired link. Its own
// project's files it may read (every sandboxed page has the origin "null");
// the refusals and the redirect of the process's key let no page read them.
TEST(Preview, AProjectsKeyOpensOnlyThatProject) {
  Site s;
  // Writing a file below projects is enough to make a second project.
  zt::write_file(s.srv.data_dir + "/projects/other/.env", "SECRET=1");
  const std::string other_key = Site::key_of(s.srv, s.key, "other");
  ASSERT_EQ(other_key.size(), 32u);
  EXPECT_NE(other_key, s.site_key);
  // "null" is the origin a browser sends for a sandboxed page. With the right key the same file is
  // readable, so the refusals below come from the key and not from the file.
  auto mine = zt::http(s.srv.port, "GET", "/preview/" + other_key + "/other/.env", "", {{"Origin", "null"}});
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(mine.body, "SECRET=1");
  EXPECT_EQ(mine.headers["access-control-allow-origin"], "null");
  EXPECT_EQ(mine.headers["vary"], "Origin");
  // Tried in both directions. The answer is the one a wrong key gets, so it does not tell whether
  // the other project exists.
  for (const std::string& path : {"/preview/" + s.site_key + "/other/.env", "/preview/" + other_key + "/site/"}) {
    auto r = zt::http(s.srv.port, "GET", path, "", {{"Origin", "null"}});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "Preview link expired. Reopen the preview.") << path;
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u) << path;
  }
  // The key that knows every project still hands out no content itself: the answer is a redirect
  // with an empty body.
  auto leaked = zt::http(s.srv.port, "GET", "/preview/" + s.key + "/other/.env", "", {{"Origin", "null"}});
  EXPECT_EQ(leaked.status, 302);
  EXPECT_EQ(leaked.headers.count("access-control-allow-origin"), 0u);
  EXPECT_EQ(leaked.body, "");
}

TEST(Preview, RefusesWrongKeysAndPathsOutsideTheProject) {
  Site s;
  // A link inside the project that leads out of it; asking for something below it must be answered
  // as not found.
  fs::create_symlink("/etc", s.root + "/out");
  // This file does exist one level above the project, so the 404 for "../secret.txt" shows that
  // the path was refused.
  zt::write_file(s.srv.data_dir + "/projects/secret.txt", "no");
  const std::string expired = "Preview link expired. Reopen the preview.";
  // Changes a single character and picks the replacement so that it must differ, leaving the
  // length and the hex digits valid.
  std::string wrong = s.site_key;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // A bad key, or a key with no project after it, gets the text about the expired link. With a
  // good key the message names the decoded path inside the project, and an empty path appears as
  // "index.html". A folder without its slash, such as "/docs", is not found. The last two rows
  // show that the redirect gives a key even for a name without a folder; the refusal comes with
  // the file request.
  const struct {
    std::string path;
    std::string body;
  } cases[] = {
      {"/preview/" + wrong + "/site/", expired},
      {"/preview/" + s.key, expired},
      {"/preview/" + s.site_key, expired},
      {"/preview/" + s.site_key.substr(0, 31) + "/site/", expired},
      {"/preview/" + s.site_key + "x/site/", expired},
      {"/preview/", expired},
      {s.base() + "/docs", "Not found in the project: docs"},
      {s.base() + "/missing.js", "Not found in the project: missing.js"},
      {s.base() + "/../secret.txt", "Not found in the project: ../secret.txt"},
      {s.base() + "/%2E%2E/secret.txt", "Not found in the project: ../secret.txt"},
      {s.base() + "/out/hostname", "Not found in the project: out/hostname"},
      {"/preview/" + Site::key_of(s.srv, s.key, ".hidden") + "/.hidden/x", "Not found in the project: x"},
      {"/preview/" + Site::key_of(s.srv, s.key, "nope") + "/nope/", "Not found in the project: index.html"},
  };
  for (const auto& c : cases) {
    auto r = zt::http(s.srv.port, "GET", c.path);
    EXPECT_EQ(r.status, 404) << c.path;
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // "/preview" itself is not the preview's.
  EXPECT_NE(zt::http(s.srv.port, "GET", "/preview").body, expired);
}

TEST(Preview, EveryRestartMakesANewKey) {
  // Declared outside the inner block so that both servers work on the same folder and differ only
  // in their keys.
  zt::TempDir data;
  zt::write_file(data.file("projects/site/index.html"), "<p>x</p>");
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  std::string old_key, old_site_key;
  {
    // The block ends the first server before the second starts on the same data.
    zt::Server first(opt);
    old_key = get_string(parse_json(first.get("/api/fs/projects").body), "preview_key");
    old_site_key = Site::key_of(first, old_key, "site");
    EXPECT_EQ(zt::http(first.port, "GET", "/preview/" + old_site_key + "/site/").status, 200);
  }
  zt::Server second(opt);
  const std::string new_key = get_string(parse_json(second.get("/api/fs/projects").body), "preview_key");
  EXPECT_NE(new_key, old_key);
  // Both kinds of key must lapse, the project's own one included, or an old preview address would
  // outlive the restart.
  for (const std::string& key : {old_key, old_site_key}) {
    auto r = zt::http(second.port, "GET", "/preview/" + key + "/site/");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Preview link expired. Reopen the preview.");
  }
  // The page is still there under the new keys, so the 404 answers above were due to the old keys
  // and not to a missing file.
  EXPECT_EQ(zt::http(second.port, "GET", "/preview/" + Site::key_of(second, new_key, "site") + "/site/").status, 200);
}

}  // namespace
