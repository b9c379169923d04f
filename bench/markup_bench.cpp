// Speed of the markup readers on the inputs the tools see: a scraped page
// through the HTML tokenizer (whole, and in 4 KB chunks), reference-dense
// text through html_unescape, and a news feed through the XML reader. After
// the measurements the same inputs go through python3's html.parser,
// html.unescape and ElementTree (expat) as a peer, when python3 is present.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include "runtime/html.h"
#include "runtime/xml.h"

namespace {

// Returns one page with 4000 cards. The head holds traps for a tokenizer: a bare < and a split
// '</scr' + 'ipt>' inside the script, and a > inside the style. The quoted pieces must stay split,
// since a literal end tag would close the script early.
std::string html_page() {
  std::string s = "<!DOCTYPE html><html><head><title>Prices &amp; plans</title>"
                  "<script>var a = 1; if (a < 2) { a = '</scr' + 'ipt>'; }</script>"
                  "<style>p > a { color: #333 }</style></head><body class=\"page main\">\n";
  // Each card mixes attribute quoting (double, single, and none in src=a.png) with named, numeric
  // and unterminated references such as &copy, so the different scanning paths are exercised on
  // each pass.
  for (int i = 0; i < 4000; ++i) {
    s += "<div class=\"card\" data-id='" + std::to_string(i) +
         "'><h2><a href=\"/item/" + std::to_string(i) + "?ref=list&amp;p=2\" title=\"Item &#8211; " +
         std::to_string(i) + "\">Caf\xC3\xA9 item " + std::to_string(i) +
         "</a></h2>\n<p>Price &euro;12&nbsp;&amp; more &mdash; &lt;b&gt; text &copy 2024 with many words "
         "in it</p><img src=a.png alt=\"x\"/><br><!-- card end --></div>\n";
  }
  return s + "</body></html>";
}

// Each repeat holds decimal, hexadecimal and named references plus harder ones: &nbsp without a
// semicolon, &notit; where HTML matches only the prefix &not, and &NotEqualTilde; which becomes
// two code points.
std::string entity_text() {
  std::string s;
  for (int i = 0; i < 20000; ++i)
    s += "Fish &amp; chips &lt;3 &eacute;t&eacute; &#8217;quoted&#x2019; &notit; &nbsp &NotEqualTilde; x ";
  return s;
}

// The root declares the atom and dc prefixes that the items use, so names need namespace
// resolution. The CDATA section carries raw tags that must come out as text, not as elements.
std::string rss_feed() {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                  "xmlns:atom=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                  "<channel><title>Market news</title>\n";
  for (int i = 0; i < 6000; ++i) {
    s += "<item><title>Company " + std::to_string(i) +
         " reports results &amp; guidance</title><link>https://example.com/news/" + std::to_string(i) +
         "?a=1&amp;b=2</link><dc:creator>Desk</dc:creator><pubDate>Tue, 10 Dec 2024 14:00:00 GMT</pubDate>"
         "<description><![CDATA[<p>Shares moved <b>3%</b> after the call.</p>]]></description>"
         "<atom:link href=\"https://example.com/x\" rel=\"self\"/><guid isPermaLink=\"false\">id-" +
         std::to_string(i) + "</guid></item>\n";
  }
  return s + "</channel></rss>";
}

// These three build their text on the first call and keep it until exit, so the benchmarks, the
// size line and the python peer all work on identical bytes.
const std::string& page() { static const std::string s = html_page(); return s; }
const std::string& refs() { static const std::string s = entity_text(); return s; }
const std::string& feed() { static const std::string s = rss_feed(); return s; }

// Gives the parser handlers with a visible effect. The total goes to DoNotOptimize, which keeps
// the compiler from discarding the work; it is not checked against an expected number.
struct Counting : vove::htmlp::HTMLParser {
  std::size_t events = 0;
  void handle_starttag(const std::string&, const std::vector<vove::htmlp::Attr>&) override { ++events; }
  void handle_endtag(const std::string&) override { ++events; }
  void handle_data(const std::string&) override { ++events; }
};

void BM_HtmlParseWhole(benchmark::State& st) {
  for (auto _ : st) {
    Counting p;
    p.feed(page());
    p.close();
    benchmark::DoNotOptimize(p.events);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * page().size()));
}

void BM_HtmlParseChunks(benchmark::State& st) {
  const std::size_t step = 4096;
  for (auto _ : st) {
    Counting p;
    // Cuts fall at fixed byte offsets (0, 4096, 8192 and so on), so a tag, a reference or a
    // two-byte character may be split between feeds. substr shortens the last piece, and its
    // copying is part of the measured time.
    for (std::size_t at = 0; at < page().size(); at += step) p.feed(page().substr(at, step));
    p.close();
    benchmark::DoNotOptimize(p.events);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * page().size()));
}

void BM_HtmlUnescape(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(vove::html_unescape(refs()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * refs().size()));
}

void BM_XmlFromstring(benchmark::State& st) {
  // The result is a temporary that ends with the statement, so any cleanup it needs is timed along
  // with the parse.
  for (auto _ : st) benchmark::DoNotOptimize(vove::xml::fromstring(feed()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * feed().size()));
}

BENCHMARK(BM_HtmlParseWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlParseChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlUnescape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlFromstring)->Unit(benchmark::kMillisecond);

// True only when the file opened, took every byte and closed without error. fclose stands first in
// the return so that it runs even after a short write, and it also reports a failed flush of
// buffered data.
bool write_file(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// The peer: the same three inputs through python3, best of five runs each.
void run_python_peer() {
  // An unset or empty TMPDIR falls back to /tmp. The process id in the base name keeps parallel
  // runs apart.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::string base = dir + "/markup_bench_" + std::to_string(::getpid());
  if (!write_file(base + ".html", page()) || !write_file(base + ".txt", refs()) ||
      !write_file(base + ".xml", feed()))
    return;
  // The quoted 'EOF' stops the shell from expanding anything in the script, which python3 reads
  // from stdin while the base path arrives as argv[1]. Rates use UTF-8 byte counts divided by 1e6,
  // although the chunk loop slices by 4096 characters, not bytes.
  std::string cmd =
      "python3 - '" + base + "' <<'EOF'\n"
      "import sys, time, html, html.parser, xml.etree.ElementTree as ET\n"
      "b = sys.argv[1]\n"
      "page = open(b + '.html', encoding='utf-8').read(); refs = open(b + '.txt', encoding='utf-8').read()\n"
      "feed = open(b + '.xml', 'rb').read()\n"
      "class P(html.parser.HTMLParser):\n"
      "    def handle_starttag(self, t, a): pass\n"
      "def best(f):\n"
      "    t = []\n"
      "    for _ in range(5):\n"
      "        s = time.perf_counter(); f(); t.append(time.perf_counter() - s)\n"
      "    return min(t)\n"
      "def whole():\n"
      "    p = P(); p.feed(page); p.close()\n"
      "def chunks():\n"
      "    p = P()\n"
      "    for i in range(0, len(page), 4096): p.feed(page[i:i + 4096])\n"
      "    p.close()\n"
      "n = len(page.encode())\n"
      "print('python3 html.parser whole   %7.1f MB/s' % (n / best(whole) / 1e6))\n"
      "print('python3 html.parser chunks  %7.1f MB/s' % (n / best(chunks) / 1e6))\n"
      "print('python3 html.unescape       %7.1f MB/s' % (len(refs.encode()) / best(lambda: html.unescape(refs)) / 1e6))\n"
      "print('python3 ET.fromstring       %7.1f MB/s' % (len(feed) / best(lambda: ET.fromstring(feed)) / 1e6))\n"
      "EOF";
  // A missing python3 also gives a nonzero status here. It only prints a note: the input files are
  // still removed and the program still exits with 0.
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "python3 peer did not run\n");
  for (const char* ext : {".html", ".txt", ".xml"}) std::remove((base + ext).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the flags it knows out of argv, so whatever remains is unrecognized and ends
  // the run with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("sizes: page %zu B, references %zu B, feed %zu B\n", page().size(), refs().size(), feed().size());
  // The python child writes to the same stdout. Without this flush, the sizes line could still sit
  // in the buffer and appear after the child's output when stdout is a pipe or file.
  std::fflush(stdout);
  run_python_peer();
  return 0;
}
