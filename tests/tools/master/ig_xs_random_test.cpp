// The ig and x helpers (words, truncation, padding, home paths, indexing,
// equality; the page fetch through a stand-in network hook) and the
// Python-compatible random generator against python3's own draws.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace {

using vove::Val;

// An empty result means that f returned normally, so comparing with an error text also catches a
// missing exception. The "std: " prefix marks errors that carry no Python type name.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("std: ") + e.what();
  }
  return "";
}

TEST(IgHelpers, Table) {
  using namespace vevazizov::ig;
  // The comma inside a number is dropped, so 1,000 becomes one word, while the apostrophe and the
  // percent sign stay. The dash and the exclamation mark only separate words.
  EXPECT_EQ(words("It's 1,000 users \xe2\x80\x94 12% up!"), (std::vector<std::string>{"It's", "1000", "users", "12%", "up"}));
  EXPECT_EQ(words("caf\xc3\xa9"), (std::vector<std::string>{"caf"}));
  EXPECT_TRUE(words("").empty());
  EXPECT_EQ(py_trunc(-2.7), -2);
  EXPECT_EQ(py_trunc(9.1e18), int64_t(9.1e18));
  // 9.2e18 would still fit below 2^63, about 9.223e18, but the accepted range ends earlier,
  // somewhere above the 9.1e18 tested before.
  EXPECT_EQ(failure([] { py_trunc(9.2e18); }), "OverflowError: int too large for this build");
  EXPECT_EQ(failure([] { py_trunc(std::nan("")); }), "ValueError: cannot convert float NaN to integer");
  EXPECT_EQ(failure([] { py_trunc(-INFINITY); }), "OverflowError: cannot convert float infinity to integer");
  EXPECT_EQ(pad0("7", 2), "07");
  // The width includes the sign and the zeros go after it, so -5 at width 3 is -05. The next value
  // already has three characters and stays as it is.
  EXPECT_EQ(pad0("-5", 3), "-05");
  EXPECT_EQ(pad0("+12", 2), "+12");
  const char* old = getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned. The copy
  // puts HOME back at the end, and a HOME that was not set stays unset.
  std::string keep = old ? old : "";
  setenv("HOME", "/Users/ann/", 1);
  EXPECT_EQ(expanduser("~"), "/Users/ann/");
  // The trailing slash of HOME is dropped before the rest is joined on, so no double slash
  // appears. A bare ~ keeps it.
  EXPECT_EQ(expanduser("~/clips"), "/Users/ann/clips");
  EXPECT_EQ(expanduser("~\\clips"), "/Users/ann\\clips");
  EXPECT_EQ(expanduser("~ann/clips"), "~ann/clips");
  unsetenv("HOME");
  EXPECT_EQ(expanduser("~/clips"), "~/clips");
  if (old) setenv("HOME", keep.c_str(), 1);
  Val d = vove::loads(R"({"a": 1})");
  // getitem returns a reference into d, so the assignment changes the dictionary itself, as the
  // next line proves. A missing key raises KeyError and is not created.
  getitem(d, "a") = Val(5);
  EXPECT_EQ(vove::get(d, "a").i, 5);
  EXPECT_EQ(failure([&] { getitem(d, "hooks"); }), "KeyError: 'hooks'");
  EXPECT_EQ(failure([] { getitem(Val::list(), "x"); }), "TypeError: list indices must be integers or slices, not str");
  EXPECT_EQ(failure([] { getitem(Val("s"), "x"); }), "TypeError: string indices must be integers, not 'str'");
  EXPECT_EQ(failure([] { getitem(Val(2.5), "x"); }), "TypeError: 'float' object is not subscriptable");
  EXPECT_TRUE(py_eq(Val(1), Val(true)));
  EXPECT_TRUE(py_eq(Val("a"), Val("a")));
  EXPECT_FALSE(py_eq(Val(3), Val("3")));
  EXPECT_FALSE(py_eq(Val(), Val(0)));
  EXPECT_FALSE(py_eq(vove::loads(R"({"a": 1, "b": 2})"), vove::loads(R"({"b": 2, "a": 1})")));
  EXPECT_FALSE(py_eq(vove::loads("[1]"), vove::loads("[1.0]")));
  EXPECT_TRUE(py_eq(vove::loads("[NaN]"), vove::loads("[NaN]")));
  EXPECT_EQ(type_of(Val()), "NoneType");
}

// The fetch test fills g_answer before each call and reads g_seen after it; fake_hook is the link
// between the two.
vevazizov::HttpResp g_answer;
std::string g_seen;
vevazizov::HttpResp fake_hook(const std::string& url, const std::vector<std::string>& headers, long timeout,
                              const std::string*) {
  g_seen = url + "|" + (headers.empty() ? "" : headers[0]) + "|" + std::to_string(timeout);
  return g_answer;
}

TEST(XsHelpers, FetchAndText) {
  using namespace vevazizov::xs;
  // The hook is one setting for the whole process, so it is saved here and put back below. Only
  // non-fatal checks stand between, which lets a failed one still reach the restore.
  vevazizov::HttpHook saved = vevazizov::http_hook();
  vevazizov::http_hook() = &fake_hook;
  auto get = [] { return url_get("https://x.example/p", "agent/1", 15); };
  g_answer = {200, "ok \xc3\xa9", ""};
  EXPECT_EQ(get(), "ok \xc3\xa9");
  EXPECT_EQ(g_seen, "https://x.example/p|User-Agent: agent/1|15");
  // The answer holds status, body and transport error. A 404 is reported by its status, and the
  // error text beside it is not used.
  g_answer = {404, "", "ignored"};
  EXPECT_EQ(failure(get), "std: HTTP Error 404: Not Found");
  g_answer = {418, "", ""};
  EXPECT_EQ(failure(get), "std: HTTP Error 418: ");
  // With status 200 a transport error still makes the fetch fail, so a cut-off page is not taken
  // for a whole one.
  g_answer = {200, "", "transfer closed"};
  EXPECT_EQ(failure(get), "std: <urlopen error transfer closed>");
  g_answer = {0, "", ""};
  EXPECT_EQ(failure(get), "std: <urlopen error no response>");
  // 0xc3 opens a two-byte character and the body ends there, so decoding fails at byte offset 2.
  g_answer = {200, "ab\xc3", ""};
  EXPECT_EQ(failure(get), "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xc3 in position 2: unexpected end of data");
  setenv("ZOLVA_TOOL_OFFLINE", "1", 1);
  // Clearing the record first is what gives the check below its meaning: it stays empty only if
  // the hook was not called.
  g_seen.clear();
  EXPECT_EQ(failure(get), "std: <urlopen error network is off (ZOLVA_TOOL_OFFLINE=1)>");
  EXPECT_EQ(g_seen, "");
  unsetenv("ZOLVA_TOOL_OFFLINE");
  vevazizov::http_hook() = saved;
  EXPECT_EQ(first_line(" \n\t\n  two  \n"), "two");
  EXPECT_EQ(first_line(" \n \n"), "");
  EXPECT_EQ(int_list({3, -1, 20}), "[3, -1, 20]");
  EXPECT_EQ(int_list({}), "[]");
  // The last three characters all belong to the set and go one by one, including the bracket that
  // closed (x.
  EXPECT_EQ(rstrip_chars("https://a.b/(x)).", ".,)"), "https://a.b/(x");
  EXPECT_EQ(vove::dumps(check("ok", "len", "")), R"({"status": "ok", "check": "len", "detail": ""})");
}

TEST(EditRandom, MatchesPythonDrawForDraw) {
  using vevazizov::master_mk::PyRandom;
  // Python seeds with the absolute value, so -5 and 5 give the same draws. 4294967296 is 2^32 and
  // needs a second 32-bit word, and the magnitude of the smallest int64, 2^63, does not fit into
  // an int64.
  const std::vector<int64_t> seeds = {0, 42, -5, 5, 4294967296LL, std::numeric_limits<int64_t>::min(), 123456789012345LL};
  std::string in;
  for (int64_t s : seeds) in += std::to_string(s) + "\n";
  // The generator refills its state after 624 words, so 1300 draws cross that point twice.
  auto py = zt::python_lines(
      "import sys,random\nfor l in sys.stdin:\n  random.seed(int(l)); w=[random.getrandbits(32) for _ in range(1300)]\n"
      "  print(' '.join(map(str,w)), repr(random.random()), repr(random.uniform(0, 100)))",
      in);
  ASSERT_EQ(py.lines.size(), seeds.size());
  for (size_t k = 0; k < seeds.size(); ++k) {
    // Each seed gets a fresh generator, and the draws must come in the script's order: 1300 raw
    // words, then random, then uniform. One extra or missing draw would shift all that follow.
    PyRandom r(seeds[k]);
    std::string mine;
    for (int n = 0; n < 1300; ++n) {
      if (n) mine += ' ';
      mine += std::to_string(r.genrand());
    }
    mine += ' ';
    mine += vove::float_repr(r.random());
    mine += ' ';
    mine += vove::float_repr(r.uniform(0, 100));
    EXPECT_EQ(mine, py.lines[k]) << "seed " << seeds[k];
  }
}

TEST(EditRandom, ImageFiles) {
  using vevazizov::master_mk::is_image_file;
  for (const char* yes : {"shots/A.PNG", "x.tar.jpeg", "a/b.TIFF", "f.webp", "g.Bmp"}) EXPECT_TRUE(is_image_file(yes)) << yes;
  // A name that is only .png is a hidden file without an extension, and in the last path the
  // suffix belongs to the directory.
  for (const char* no : {"clip.jpe", "notes.txt", "frame", ".png", "dir.png/frame"}) EXPECT_FALSE(is_image_file(no)) << no;
}

}  // namespace
