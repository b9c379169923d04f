// The scripts that the preview and the app proxy put into pages, run by node
// against a stand-in window: storage, console and address fixing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "server/base/base.h"
#include "server/workspace/workspace.h"
#include "support/harness.h"

namespace {

// The JavaScript inside each <script> element, one after the other.
std::string script_bodies(const std::string& html) {
  // Searches for the literal tag without attributes, so a script element written with attributes
  // is passed over. The offsets 8 and 9 are the lengths of the opening and closing tags. The
  // newline after each body keeps the last line of one script apart from the first line of the
  // next.
  std::string out;
  size_t at = 0;
  while ((at = html.find("<script>", at)) != std::string::npos) {
    const size_t end = html.find("</script>", at);
    out += html.substr(at + 8, end - at - 8) + "\n";
    at = end + 9;
  }
  return out;
}

// Runs the page scripts in a fresh context whose global object is a stand-in
// window, then the test's own code, which prints one JSON value.
Json run_in_page(const std::string& scripts, const std::string& hash, const std::string& test) {
  // The page scripts run first and the test's code second, in the same context, so whatever the
  // scripts post or register while loading is already recorded when the test starts. The test's
  // text becomes the body of a function taking t, which is why it has to return its value.
  zt::TempDir dir;
  zt::write_file(dir.file("page.js"), scripts);
  zt::write_file(dir.file("test.js"), test);
  // Both storage getters throw, as in a page that is denied storage, and are configurable so that
  // the page scripts can define their own over them. postMessage records a JSON copy, so a later
  // change to a posted object does not alter what was recorded.
  zt::write_file(dir.file("main.js"), R"JS(
const vm = require("vm"), fs = require("fs");
const posted = [], listeners = [], docListeners = [], replaced = [], fetched = [], opened = [], sources = [];
const w = {
  URL, setTimeout,
  parent: { postMessage: (m, o) => posted.push([JSON.parse(JSON.stringify(m)), o]) },
  addEventListener: (t, f, c) => listeners.push([t, f, c]),
  console: { log() {}, info() {}, warn() {}, error() {}, debug() {} },
  location: { href: "http://127.0.0.1:4173/app/K/web/page?q" + HASH, origin: "http://127.0.0.1:4173",
              pathname: "/app/K/web/page", search: "?q", hash: HASH },
  history: { state: null, replaceState: (s, t, u) => replaced.push(u) },
  document: { addEventListener: (t, f, c) => docListeners.push([t, f, c]) },
  fetch: function (i, o) { fetched.push(typeof i === "object" ? { request: i.url } : i); },
  Request: class { constructor(u, init) { this.url = String(u); this.init = init; } },
  XMLHttpRequest: class { open(m, u) { opened.push([m, u]); } },
  EventSource: class { constructor(u, o) { sources.push([u, o]); } },
};
Object.defineProperty(w, "localStorage", { get() { throw new Error("denied"); }, configurable: true });
Object.defineProperty(w, "sessionStorage", { get() { throw new Error("denied"); }, configurable: true });
w.window = w;
vm.createContext(w);
vm.runInContext(fs.readFileSync(process.argv[2], "utf8"), w);
const t = { w, posted, listeners, docListeners, replaced, fetched, opened, sources };
const result = vm.runInContext("(function(t){" + fs.readFileSync(process.argv[3], "utf8") + "})", w)(t);
process.stdout.write(JSON.stringify(result));
)JS");
  std::string main = zt::read_file(dir.file("main.js"));
  const std::string token = "HASH";
  // The placeholder stands in two places, href and hash, and becomes a quoted string literal in
  // both. Each search starts again from the beginning, so the loop ends only if the hash does not
  // itself contain the placeholder word.
  for (size_t at; (at = main.find(token)) != std::string::npos;) main.replace(at, token.size(), dump_json(Json(hash)));
  zt::write_file(dir.file("main.js"), main);
  // In node's process.argv the script is entry 1, which makes page.js entry 2 and test.js entry 3,
  // as main.js expects.
  auto r = zt::run({"node", dir.file("main.js"), dir.file("page.js"), dir.file("test.js")});
  // A script that throws ends node with a nonzero code; its error text then fails the test
  // directly instead of surfacing as a JSON parse failure.
  if (r.exit_code != 0) throw std::runtime_error("node failed: " + r.err);
  return parse_json(r.out);
}

bool have_node() { return zt::run({"bash", "-c", "command -v node"}).exit_code == 0; }

TEST(PageShims, StorageIsSeededFromTheAddressAndMirrored) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // Decoded, the seed is {"localStorage":{"k":"v","n":1},"sessionStorage":{"s":"t"}}. The number 1
  // is there to show that values are read back as strings.
  const std::string seed = "zolva-storage=" + std::string("%7B%22localStorage%22%3A%7B%22k%22%3A%22v%22%2C%22n%22%3A1%7D%2C"
                                                          "%22sessionStorage%22%3A%7B%22s%22%3A%22t%22%7D%7D");
  // Asking for "toString" checks that a name inherited from Object.prototype is not taken for a
  // stored key. Messages posted before the first write are cut off through "before", so "mirrored"
  // holds just those caused by the writes.
  const std::string test = R"JS(
    const ls = t.w.localStorage, ss = t.w.sessionStorage;
    const read = [ls.getItem("k"), ls.getItem("n"), ls.getItem("missing"), ls.getItem("toString"), ls.length,
                  ss.getItem("s"), ss.length];
    const before = t.posted.length;
    ls.setItem("a", 5); ss.setItem("x", "y"); ls.removeItem("k");
    const keys = [ls.key(0), ls.key(1), ls.key(2), ls.key(-1)];
    ls.clear();
    return { read, keys, after: ls.length, mirrored: t.posted.slice(before), replaced: t.replaced };
  )JS";
  const struct {
    std::string hash;
    std::string replaced;  // the history entry written, "" for none
  } cases[] = {
      {"#" + seed, R"(["/app/K/web/page?q"])"},
      {"#a=1&" + seed, R"(["/app/K/web/page?q#a=1&"])"},
      // What is left of the fragment keeps its "#".
      {"#" + seed + "&a=1", R"(["/app/K/web/page?q#a=1"])"},
  };
  for (const auto& c : cases) {
    const Json out = run_in_page(script_bodies(preview_shims()), c.hash, test);
    EXPECT_EQ(dump_json(*out.get("read")), R"(["v","1",null,null,2,"t",1])") << c.hash;
    // Removing "k" leaves "n" from the seed, then the added "a"; positions 2 and -1 are out of
    // range and give null.
    EXPECT_EQ(dump_json(*out.get("keys")), R"(["n","a",null,null])");
    EXPECT_EQ(out.get("after")->as_number(), 0);
    // Each localStorage change posts the whole store rather than the difference: after the set,
    // after the removal and after the clear. The sessionStorage write in between posts nothing.
    EXPECT_EQ(dump_json(*out.get("mirrored")),
              R"([[{"data":{"a":"5","k":"v","n":"1"},"zolvaStorage":"localStorage"},"*"],)"
              R"([{"data":{"a":"5","n":"1"},"zolvaStorage":"localStorage"},"*"],)"
              R"([{"data":{},"zolvaStorage":"localStorage"},"*"]])");
    EXPECT_EQ(dump_json(*out.get("replaced")), c.replaced) << c.hash;
  }
  // A seed that does not parse leaves the address alone and starts empty.
  const Json bad = run_in_page(script_bodies(preview_shims()), "#zolva-storage=%7Bnot", test);
  EXPECT_EQ(dump_json(*bad.get("read")), R"([null,null,null,null,0,null,0])");
  EXPECT_EQ(dump_json(*bad.get("replaced")), "[]");
}

TEST(PageShims, ConsoleAndErrorsReachTheApplication) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // Setting length to 0 empties the very array that postMessage pushes to; assigning a new array
  // would lose later messages. Texts over 3000 characters are reported by their length, others by
  // their first line, so stack traces and multi-line objects compare stably.
  const std::string test = R"JS(
    const first = t.posted.slice();
    t.posted.length = 0;
    t.w.console.log("a", { x: 1 }, undefined, 2);
    t.w.console.warn(function f() { return 1; });
    t.w.console.error(new Error("bad"));
    t.w.console.info("x".repeat(5000));
    const on = (type, ev) => t.listeners.filter(l => l[0] === type).forEach(l => l[1](ev));
    on("error", { target: { src: "http://h/x.js" } });
    on("error", { target: t.w, message: "boom", filename: "http://h/a/b.js", lineno: 7 });
    on("error", { target: t.w });
    on("unhandledrejection", { reason: "nope" });
    const shown = t.posted.map(p => [p[0].zolvaConsole.level, p[0].zolvaConsole.text.length > 3000 ?
                                     p[0].zolvaConsole.text.length : p[0].zolvaConsole.text.split("\n")[0], p[1]]);
    t.posted.length = 0;
    for (let i = 0; i < 900; i++) t.w.console.debug(i);
    const capped = t.posted.length + shown.length;
    return { first, shown, capped, captures: t.listeners.map(l => [l[0], !!l[2]]) };
  )JS";
  const Json out = run_in_page(script_bodies(preview_shims()), "", test);
  EXPECT_EQ(dump_json(*out.get("first")), R"([[{"zolvaConsole":{"level":"clear"}},"*"]])");
  EXPECT_EQ(dump_json(*out.get("shown")),
            R"([["log","a {","*"],["warn","function f() { return 1; }","*"],["error","Error: bad","*"],)"
            R"~(["info",4000,"*"],["error","Failed to load http://h/x.js","*"],["error","boom (b.js:7)","*"],)~"
            R"(["error","Error","*"],["error","Unhandled promise rejection: nope","*"]])");
  // The 8 messages in "shown" count towards this total, so the 900 debug calls add only 793 more.
  // The "clear" message from loading is not counted.
  EXPECT_EQ(out.get("capped")->as_number(), 801);
  // Load errors of elements do not bubble, so a window listener sees them only in the capture
  // phase.
  EXPECT_EQ(dump_json(*out.get("captures")), R"([["error",true],["unhandledrejection",false]])");
}

TEST(PageShims, AddressesOfTheAppStayBelowTheProxyPrefix) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const std::string test = R"JS(
    const w = t.w;
    ["/api/x", "http://localhost:3000/api?q=1#h", "http://0.0.0.0/s", "/app/K/web/already", "https://example.com/x",
     "rel", "ftp://localhost/f", "http://127.0.0.1:4173/y", "http://127.1:9/a", "http://0x7f.0.0.1/b",
     "http://[::1]:9/c", "http://[::ffff:127.0.0.1]/d", "http://app.localhost./e", "http://127.0.0.1.nip.io/f",
     "http://[::2]/g", "http://128.0.0.1/h"].forEach(u => w.fetch(u));
    w.fetch(new w.Request("/r", { method: "POST" }));
    new w.XMLHttpRequest().open("GET", "/xhr", true);
    const es = new w.EventSource("/events", { withCredentials: false });
    const form = { attrs: { action: "/go" }, getAttribute(n) { return this.attrs[n]; },
                   setAttribute(n, v) { this.attrs[n] = v; } };
    const mk = h => ({ attrs: { href: h }, getAttribute(n) { return this.attrs[n]; },
                       setAttribute(n, v) { this.attrs[n] = v; } });
    const links = [mk("/next"), mk("//cdn/x"), mk("/app/K/web/in"), mk("page2")];
    const on = (type, target) => t.docListeners.filter(l => l[0] === type).forEach(l => l[1]({ target }));
    on("submit", form);
    links.forEach(l => on("click", { closest: () => l }));
    return { fetched: t.fetched, opened: t.opened, sources: t.sources, kept: es instanceof w.EventSource,
             action: form.attrs.action, hrefs: links.map(l => l.attrs.href),
             captures: t.docListeners.map(l => [l[0], !!l[2]]) };
  )JS";
  const Json out = run_in_page(script_bodies(url_fix_shim("/app/K/web")), "", test);
  const std::string base = "http://127.0.0.1:4173/app/K/web";
  EXPECT_EQ(dump_json(*out.get("fetched")),
            dump_json(Json(JsonArray{base + "/api/x", base + "/api?q=1#h", base + "/s", "/app/K/web/already",
                                     "https://example.com/x", "rel", "ftp://localhost/f", base + "/y", base + "/a",
                                     base + "/b", base + "/c", base + "/d", base + "/e",
                                     "http://127.0.0.1.nip.io/f", "http://[::2]/g", "http://128.0.0.1/h",
                                     Json(JsonObject{{"request", base + "/r"}})})));
  EXPECT_EQ(dump_json(*out.get("opened")), dump_json(Json(JsonArray{Json(JsonArray{"GET", base + "/xhr"})})));
  EXPECT_EQ(out.get("sources")->as_array()[0].as_array()[0].as_string(), base + "/events");
  // Code in the page may test with instanceof, so the object must still count as an instance of
  // whatever EventSource the window now holds.
  EXPECT_TRUE(out.get("kept")->as_bool());
  EXPECT_EQ(get_string(out, "action"), "/app/K/web/go");
  // "//cdn/x" names another host and stays as it is, although it starts with a slash. "page2"
  // needs no change because it resolves next to the current page, already below the prefix.
  EXPECT_EQ(dump_json(*out.get("hrefs")), R"(["/app/K/web/next","//cdn/x","/app/K/web/in","page2"])");
  // Capturing listeners on the document run before handlers on the form or link itself, so those
  // already see the corrected address.
  EXPECT_EQ(dump_json(*out.get("captures")), R"([["submit",true],["click",true]])");
}

}  // namespace
