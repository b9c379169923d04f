// The preview server as a real browser sees it: headless Chromium (run as an
// unprivileged user, as it must be) opens a page served by
// razeru-vidor/serve. The browser itself judges the content types (a module
// script, a stylesheet and an SVG image are used only under the right type),
// follows the folder redirect, asks for clean URLs, and cancels a ranged video
// download half-way; the page writes what it saw into its document, which is
// read once the scripts have run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/unprivileged.h"

namespace {

#define NEED_CHROMIUM()                      \
  if (!zt::file_exists("/usr/bin/chromium")) \
  GTEST_SKIP() << "Chromium is missing (scripts/setup.sh installs it)"

struct Served {
  zt::TempDir tmp;
  std::string log = tmp.file("serve.log");
  pid_t pid = -1;
  int port = 0;
  explicit Served(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {zt::server_bin(), "tool", "razeru-vidor/serve", "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(tmp.file("site"));
    write_site();
    pid = zt::start_background(
        argv, log, 60000, [&] { return zt::read_file(log).find("Ctrl+C to stop.") != std::string::npos; },
        "serve");
    const std::string text = zt::read_file(log);
    port = std::stoi(text.substr(text.find("127.0.0.1:") + 10));
  }
  ~Served() { zt::stop_background(pid); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  void write_site() {
    const std::string site = tmp.file("site");
    zt::write_file(site + "/app.js", "log('module ran');\n");
    zt::write_file(site + "/style.css", "#out { color: rgb(1, 2, 3); }\n");
    zt::write_file(site + "/dot.svg",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"7\" height=\"5\"><rect width=\"7\" "
                   "height=\"5\"/></svg>\n");
    zt::write_file(site + "/about.html", "about page\n");
    zt::write_file(site + "/docs/index.html", "docs index\n");
    // Eight megabytes the browser starts to fetch and then gives up on.
    zt::write_file(site + "/video.mp4", std::string(8 * 1024 * 1024, 'v'));
    zt::write_file(site + "/index.html", R"HTML(<!doctype html>
<html><head><link rel="stylesheet" href="style.css"></head><body>
<pre id="out">ran</pre>
<script>
const out = document.getElementById('out');
function log(t) { out.textContent += '\n' + t; }
</script>
<script type="module" src="app.js"></script>
<script>
async function fetched(what, url, init) {
  try {
    const r = await fetch(url, init);
    const body = (await r.text()).slice(0, 40).replace(/\n/g, '|');
    log(what + ' ' + r.status + ' ' + r.headers.get('content-type') + ' redirected=' + r.redirected +
        ' url=' + new URL(r.url).pathname + ' body=' + body);
  } catch (e) {
    log(what + ' failed ' + e);
  }
}
function image(src) {
  return new Promise(done => {
    const img = new Image();
    img.onload = () => { log('svg ' + img.naturalWidth + 'x' + img.naturalHeight); done(); };
    img.onerror = () => { log('svg failed'); done(); };
    img.src = src;
  });
}
async function cancelled_range() {
  const ctl = new AbortController();
  try {
    const r = await fetch('video.mp4', {headers: {Range: 'bytes=1000-'}, signal: ctl.signal});
    log('range ' + r.status + ' ' + r.headers.get('content-range') + ' ' + r.headers.get('content-type'));
    const reader = r.body.getReader();
    const first = await reader.read();
    log('range first chunk ' + (first.value.length > 0));
    ctl.abort();
    await reader.read().then(() => log('range read on'), () => log('range cancelled'));
  } catch (e) {
    log('range failed ' + e);
  }
}
async function video_element() {
  const v = document.createElement('video');
  v.preload = 'auto';
  // A media element may also just hold its connection open; give it a while.
  const ended = new Promise(done => {
    v.onerror = () => done('error');
    v.onloadedmetadata = () => done('metadata');
    setTimeout(() => done('still loading'), 2000);
  });
  v.src = 'video.mp4';
  document.body.appendChild(v);
  log('video ' + await ended);
  v.removeAttribute('src');
  v.load();
}
(async () => {
  await new Promise(r => window.addEventListener('load', r));
  log('css ' + getComputedStyle(out).color);
  await image('dot.svg');
  await fetched('docs', 'docs');
  await fetched('about', 'about');
  await fetched('missing', 'missing-page');
  await cancelled_range();
  await video_element();
  await fetched('after', 'about.html');
  log('done');
})();
</script></body></html>
)HTML");
  }
};

std::string page_log(const zt::CmdResult& r) {
  const size_t at = r.out.find("<pre id=\"out\"");
  if (at == std::string::npos) return "(no log in the page: " + r.out.substr(0, 400) + r.err.substr(0, 400) + ")";
  const size_t start = r.out.find('>', at) + 1;
  return r.out.substr(start, r.out.find("</pre>", start) - start);
}

TEST(ServeBrowser, TypesRedirectsCleanUrlsAndACancelledRange) {
  NEED_CHROMIUM();
  zt::Unprivileged user;
  Served srv({"--clean-urls"});
  // The page is read once its scripts have logged "done" (its steps wait for
  // real answers, a slow response body among them), or after a minute and a
  // half as it then stands.
  const zt::CmdResult r =
      user.chromium_dom_until(srv.url("/index.html"), "document.getElementById('out').textContent.includes('\\ndone')",
                              90000);
  const std::string got = page_log(r);
  SCOPED_TRACE("Chromium's errors: " + r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0));
  for (const std::string want : {
           // The browser runs a module script and applies a stylesheet only
           // when they come with their own types.
           "\nmodule ran\n",
           "\ncss rgb(1, 2, 3)\n",
           "\nsvg 7x5\n",
           // A folder without its slash is redirected to it, and its index served.
           "\ndocs 200 text/html redirected=true url=/docs/ body=docs index|\n",
           "\nabout 200 text/html redirected=false url=/about body=about page|\n",
           "\nmissing 404 text/html;charset=utf-8 redirected=false url=/missing-page body=",
           "\nrange 206 bytes 1000-8388607/8388608 video/mp4\n",
           "\nrange first chunk true\n",
           "\nrange cancelled\n",
           // The server keeps serving after the browser walked away from the video.
           "\nafter 200 text/html redirected=false url=/about.html body=about page|\n",
           "\ndone",
       }) {
    EXPECT_NE(got.find(want), std::string::npos) << "missing: " << want << "\nin:\n" << got;
  }
  EXPECT_NE(got.find("\nvideo "), std::string::npos) << got;
  EXPECT_EQ(waitpid(srv.pid, nullptr, WNOHANG), 0);
  // The log names the one miss (and the favicon the browser asks for), not the successes.
  const std::string log = zt::read_file(srv.log);
  EXPECT_NE(log.find("  404 GET /missing-page\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("/video.mp4"), std::string::npos) << log;
}

}  // namespace
