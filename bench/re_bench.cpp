// Regular expressions against python3's re over about 50 MB of generated,
// realistic text (log lines, prose with e-mail addresses and links, CSV-like
// rows). Both sides run the same operations on the same bytes; the counts
// must agree. A plain main: each side is timed once per case, best of three.
//
//   re_bench [megabytes] [case]      the comparison table (cases whose name holds `case`)
//   re_bench megabytes --write FILE   only writes the text (for profiling)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "runtime/re.h"
#include "runtime/text.h"

namespace {

namespace re = vove::re;

// Appends whole lines until the size is reached, so the text can run past the requested bytes by
// part of one line. The fixed seed makes repeated runs of one build produce the same text.
std::string make_text(std::size_t bytes) {
  std::mt19937_64 rng(42);
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  const std::vector<std::string> words = {
      "the",     "report",  "shows",    "that",     "growth", "in",       "revenue",  "was",     "driven",
      "by",      "strong",  "demand",   "for",      "our",    "product",  "across",   "all",     "regions",
      "caf\xC3\xA9", "na\xC3\xAFve", "r\xC3\xA9sum\xC3\xA9", "data",  "system", "network", "update", "customer",
      "Monday",  "January", "error",    "Warning",  "server", "request", "response", "latency", "user",
      "account", "billing", "invoice",  "shipping", "order",  "2024",     "3.5%",     "$1,200",  "Q3"};
  // INFO appears three times in six, so about half of the log lines carry it. The "log errors"
  // case matches the WARN and ERROR lines.
  const std::vector<std::string> levels = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
  const std::vector<std::string> hosts = {"example.com", "api.shop.io", "cdn.news-site.org", "mail.corp.net"};
  const std::vector<std::string> names = {"anna", "j.smith", "support", "sales+eu", "ops-team", "li.wei"};
  std::string out;
  // The slack covers the overshoot of the last line. The longest prose line has 37 items of at
  // most 39 bytes with space and comma, about 1.4 KB, so the buffer does not grow during the loop.
  out.reserve(bytes + 4096);
  char buf[512];
  while (out.size() < bytes) {
    // Of ten values, 0 to 4 give a log line, 5 to 7 prose and 8 or 9 a CSV-like row: roughly 50,
    // 30 and 20 percent of the lines, though not of the bytes.
    unsigned kind = rng() % 10;
    if (kind < 5) {
      std::snprintf(buf, sizeof buf, "2024-%02u-%02u %02u:%02u:%02u %s [worker-%u] GET https://%s/v1/items/%u?page=%u "
                    "from %s@%s took %ums\n",
                    unsigned(1 + rng() % 12), unsigned(1 + rng() % 28), unsigned(rng() % 24), unsigned(rng() % 60),
                    unsigned(rng() % 60), pick(levels).c_str(), unsigned(rng() % 16), pick(hosts).c_str(),
                    unsigned(rng() % 100000), unsigned(rng() % 50), pick(names).c_str(), pick(hosts).c_str(),
                    unsigned(rng() % 2000));
      out += buf;
    } else if (kind < 8) {
      int n = 8 + static_cast<int>(rng() % 30);
      for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        // One item in 40 is an address; of the rest, one in 50 is a link, or about 2 percent of
        // all items.
        if (rng() % 40 == 0) {
          out += pick(names) + "@" + pick(hosts);
        } else if (rng() % 50 == 0) {
          out += "http://" + pick(hosts) + "/a/b-" + std::to_string(rng() % 1000) + ".html";
        } else {
          out += pick(words);
        }
        if (rng() % 9 == 0) out += ',';
      }
      out += ".\n";
    } else {
      // The spacing around the commas differs on purpose of the format: " , " in places, "," or ",
      // " in others, so the split pattern meets separators of several widths.
      std::snprintf(buf, sizeof buf, "%u , %s , %s ,%u.%02u, %s\n", unsigned(rng() % 100000), pick(words).c_str(),
                    pick(names).c_str(), unsigned(rng() % 1000), unsigned(rng() % 100), pick(words).c_str());
      out += buf;
    }
  }
  return out;
}

// One row drives both sides. The fields travel to python3 as one tab-separated line, so none may
// hold a real tab or line feed; the \n in a pattern is a backslash and a letter.
struct Case {
  const char* name;
  const char* op;  // findall, count (finditer), sub, split, search
  const char* pattern;
  // Sent to Python as a plain number, so the re:: constants must have the same values as Python's
  // own flags.
  int flags;
  const char* repl;
};

// "word count" and "word spans" share a pattern, which separates the cost of building a result
// list from that of walking matches. The generator never produces "zqxjv", so that search has to
// go through the whole text.
const Case kCases[] = {
    {"word count", "findall", "\\w+", 0, ""},
    {"e-mail finder", "findall", "[\\w.+-]+@[\\w-]+\\.[\\w.-]+", 0, ""},
    {"URL finder", "findall", "https?://[^\\s\"'<>]+", 0, ""},
    {"log errors", "count", "^(\\d{4}-\\d{2}-\\d{2}) (\\d{2}:\\d{2}:\\d{2}) (ERROR|WARN)\\b(.*)$", re::MULTILINE, ""},
    {"case-blind words", "findall", "error|warning", re::IGNORECASE, ""},
    {"dates", "findall", "\\d{4}-\\d{2}-\\d{2}", 0, ""},
    {"collapse spaces", "sub", "\\s+", 0, " "},
    {"swap date parts", "sub", "(\\d{4})-(\\d{2})-(\\d{2})", 0, "\\3/\\2/\\1"},
    {"split on commas", "split", "\\s*,\\s*", 0, ""},
    {"absent literal", "search", "zqxjv", 0, ""},
    {"line ends", "count", "[^\\n]*\\n", 0, ""},
    {"word spans", "count", "\\w+", 0, ""},
    {"digit spans", "count", "\\d", 0, ""},
};

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns a number the Python side can reproduce: matches for findall and count, pieces for split,
// 1 or 0 for search. For sub it is the length in bytes, which is why the script encodes its result
// before taking len.
long run_ours(const Case& c, const std::string& text) {
  const re::Regex& r = re::compile(c.pattern, c.flags);
  std::string op = c.op;
  if (op == "findall") return static_cast<long>(r.findall(text).size());
  if (op == "count") {
    // Python's loop touches each match; so does this one, through its span.
    long n = 0;
    // The comparison also holds for an empty match, where both ends are equal, so each match adds
    // one.
    for (const re::Match& m : r.finditer(text)) n += m.spans[1] >= m.spans[0];
    return n;
  }
  if (op == "sub") return static_cast<long>(r.sub(c.repl, text, 0).size());
  if (op == "split") return static_cast<long>(r.split(text, 0).size());
  return re::search(c.pattern, text, c.flags).matched ? 1 : 0;
}

// Prints one line per case, count then best milliseconds, in input order. It strips only the line
// feed from a case, because the replacement of "collapse spaces" is a single trailing space that
// must survive.
const char* const kPython = R"PY(
import re, sys, time
text = open(sys.argv[1], encoding="utf-8").read()
cases = [l.rstrip("\n").split("\t") for l in sys.stdin if l.strip()]
for op, pat, flags, repl in cases:
    r = re.compile(pat, int(flags))
    best = None
    for _ in range(3):
        t = time.perf_counter()
        if op == "findall": n = len(r.findall(text))
        elif op == "count": n = sum(1 for _ in r.finditer(text))
        elif op == "sub": n = len(r.sub(repl, text).encode())
        elif op == "split": n = len(r.split(text))
        else: n = 1 if r.search(text) else 0
        d = (time.perf_counter() - t) * 1000
        best = d if best is None else min(best, d)
    print("%d %.1f" % (n, best), flush=True)
)PY";

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 50;
  std::string text = make_text(mb << 20);
  // Needs the file name as a third argument. With --write alone, the word is taken as a case
  // filter, which no case name contains.
  if (argc > 3 && std::string(argv[2]) == "--write") {
    FILE* f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
    return std::fclose(f) == 0 ? 0 : 1;
  }
  // mkstemp fills in the X characters in place, so the script and case files named from this path
  // below share its unique part.
  char path[] = "/tmp/re_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
  close(fd);

  std::vector<Case> cases;
  // The filter is a case-sensitive substring: "spans" selects "word spans" and "digit spans".
  for (const Case& c : kCases)
    if (argc < 3 || std::string(c.name).find(argv[2]) != std::string::npos) cases.push_back(c);

  // python3 reads the cases on stdin and answers one line per case.
  std::string input;
  for (const Case& c : cases)
    input += std::string(c.op) + "\t" + c.pattern + "\t" + std::to_string(c.flags) + "\t" + c.repl + "\n";
  std::string script_path = std::string(path) + ".py";
  FILE* sf = std::fopen(script_path.c_str(), "w");
  std::fputs(kPython, sf);
  std::fclose(sf);
  std::string in_path = std::string(path) + ".in";
  FILE* inf = std::fopen(in_path.c_str(), "w");
  std::fputs(input.c_str(), inf);
  std::fclose(inf);
  std::string cmd = "python3 " + script_path + " " + path + " < " + in_path;

  std::printf("text: %.1f MB, %zu code points\n\n", text.size() / 1048576.0, vove::to_u32(text).size());
  // One side at a time, so that they do not compete for the machine.
  std::vector<double> ours_ms;
  // Runs parallel to ours_ms and cases: index k means the same case in all three.
  std::vector<long> ours_n;
  for (const Case& c : cases) {
    double best = 1e18;
    long n = 0;
    for (int i = 0; i < 3; ++i) {
      double t = now_ms();
      n = run_ours(c, text);
      best = std::min(best, now_ms() - t);
    }
    ours_ms.push_back(best);
    ours_n.push_back(n);
  }
  // Python starts only now, after our timings are complete. The table loop then reads its answers
  // as they are flushed.
  FILE* py = popen(cmd.c_str(), "r");
  std::printf("| Case | Pattern | vove ms | CPython ms | ratio | results |\n|---|---|---|---|---|---|\n");
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const double best = ours_ms[k];
    const long n = ours_n[k];
    long pn = -1;
    double pms = 0;
    // Answer k belongs to case k, so one line must be read per case. A failed read leaves pn at
    // -1, which no real count equals, and pms at 0, so the row shows "(python differs)" and a
    // ratio of 0.00.
    if (!py || std::fscanf(py, "%ld %lf", &pn, &pms) != 2) pn = -1;
    std::string pat = c.pattern;
    // A bare bar would end the Markdown table cell. Each becomes a backslash and a bar, and the
    // step of 2 passes both; a smaller step would find the same bar again without end.
    for (std::size_t k = 0; (k = pat.find('|', k)) != std::string::npos; k += 2) pat.replace(k, 1, "\\|");
    // The ratio is Python's time over ours, so 300 ms against 100 ms prints 3.00 and values above
    // 1 mean vove was faster.
    std::printf("| %s | `%s`%s | %.0f | %.0f | %.2f | %ld%s |\n", c.name, pat.c_str(),
                c.flags == re::MULTILINE ? " (M)" : c.flags == re::IGNORECASE ? " (I)" : "", best, pms,
                pms > 0 ? pms / best : 0.0, n, pn == n ? "" : " (python differs)");
  }
  // pclose waits for python3 to finish, so the files it reads are removed only afterwards.
  if (py) pclose(py);
  unlink(path);
  unlink(script_path.c_str());
  unlink(in_path.c_str());
  return 0;
}
