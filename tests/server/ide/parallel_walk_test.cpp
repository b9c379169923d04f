// The parallel walk and the search and index answers built on it must be the
// single-threaded walk's to the byte: same files, same order, same caps.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// Restores the default thread count whatever a test leaves behind.
struct ThreadsGuard {
  ~ThreadsGuard() { set_walk_threads(0); }
};

size_t open_fds() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// A project of nested folders of very different sizes: text with common and
// rare words, files with hundreds of hits, lines too long to search, CRLF,
// source files of several languages, binary and oversized files, folders the
// walk skips, links and a pipe it passes over. Names are random, so the walk
// order (the file system's) has nothing to do with the order of creation.
void make_project(const std::string& root, int files, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* words[] = {"alpha", "beta",      "cat", "concat", "Cat",     "zephyrine", "error", "x",
                         "y",     "\"quoted\"", "a\\b", "tab\there", "caf\xc3\xa9", "value", "item"};
  const char* exts[] = {".txt", ".py", ".js", ".ts", ".c", ".cpp", ".h", ".go", ".rs", ".java", ".md", ".css", ""};
  std::vector<std::string> dirs = {""};
  for (int i = 0; i < files; ++i) {
    if (pick(100) < 6) {
      static const char* names[] = {"src", "lib", "deep", "x y", "node_modules", ".git", ".zolva", "pkg"};
      std::string d = dirs[pick(static_cast<int>(dirs.size()))];
      d += (d.empty() ? "" : "/") + std::string(names[pick(8)]) + std::to_string(pick(40));
      dirs.push_back(d);
    }
    const std::string& d = dirs[pick(static_cast<int>(dirs.size()))];
    const std::string path = root + "/" + d + (d.empty() ? "" : "/") + "f" + std::to_string(rng() % 100000) + "_" +
                             std::to_string(i) + exts[pick(13)];
    const int kind = pick(1000);
    if (kind < 15) {
      zt::write_file(path, std::string("cat\0binary\n", 11) + "cat\n");
      continue;
    }
    if (kind < 20) {
      zt::write_file(path, std::string(1100000, 'c'));  // over both handlers' file limits
      continue;
    }
    if (kind < 30) {
      fs::create_directories(fs::path(path).parent_path());
      fs::create_symlink(kind < 25 ? "/etc/passwd" : "..", path);
      continue;
    }
    if (kind < 33) {
      fs::create_directories(fs::path(path).parent_path());
      mkfifo(path.c_str(), 0600);
      continue;
    }
    std::string text;
    static const int sizes[] = {0, 1, 3, 20, 40, 40, 60, 250};
    const int lines = sizes[pick(8)];
    const bool crlf = pick(5) == 0;
    for (int l = 0; l < lines; ++l) {
      const int r = pick(10000);
      if (r < 400) text += "def fn" + std::to_string(l) + "(x):";
      else if (r < 600) text += "function go" + std::to_string(l) + "() {";
      else if (r < 800) text += "import mod" + std::to_string(pick(300));
      else if (r < 900) text += "#include \"h" + std::to_string(pick(50)) + ".h\"";
      else if (r < 1000) text += "struct S" + std::to_string(l) + " {";
      else if (r < 1030) text += std::string(1500, 'c') + "at";
      else if (r < 1050) text += "cat " + std::string(4000, 'a');  // too long to search
      else if (r < 1100) text += "xxy " + std::string(20, 'x') + "y";
      else if (r < 1101) text += std::string(3000, 'x') + "!y";  // (x+x+)+y backtracks past its limit here
      else {
        const int n = 1 + pick(10);
        for (int w = 0; w < n; ++w) text += std::string(w ? " " : "") + words[pick(15)];
      }
      text += crlf ? "\r\n" : "\n";
    }
    if (lines == 250 && pick(2) == 0) {
      text.clear();
      for (int l = 0; l < 300; ++l) text += "cat and cat\n";  // more hits than one file may give
    }
    zt::write_file(path, text);
  }
}

// The raw HTTP answer of a handler called on one end of a socket pair.
std::string call(const std::function<void(int)>& handler) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "";
  std::string reply;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  });
  handler(sv[0]);
  close(sv[0]);
  reader.join();
  close(sv[1]);
  return reply;
}

std::string body_of(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

// ---------------------------------------------------------------- the walk

struct Seen : WalkResult {
  std::string rel;
};

// The files take() received, with the given threads, file limit, files whose
// work gives no result, and the count after which take() ends the walk.
std::vector<std::string> taken(const std::string& root, unsigned threads, size_t max_files, size_t stop_after) {
  set_walk_threads(threads);
  WalkThreads reserved;
  std::vector<std::atomic<int>> busy(reserved.count);
  std::atomic<bool> overlap{false};
  std::vector<std::string> out;
  walk_project_parallel(
      root, max_files, reserved,
      [&](const WalkFile& f, unsigned worker) -> std::unique_ptr<WalkResult> {
        if (worker >= reserved.count || busy[worker].exchange(1) != 0) overlap = true;
        std::unique_ptr<Seen> r;
        if (f.rel.size() % 7 != 3) {
          r = std::make_unique<Seen>();
          r->rel = f.rel;
          struct stat st;
          if (fstatat(f.dir_fd, f.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) r->rel += " ?";
        }
        busy[worker] = 0;
        return r;
      },
      [&](WalkResult& r) {
        out.push_back(static_cast<Seen&>(r).rel);
        return out.size() < stop_after;
      });
  EXPECT_FALSE(overlap) << "a worker index out of range, or two files at once on one worker";
  return out;
}

TEST(ParallelWalkTest, TakesExactlyTheFilesOfTheSingleThreadedWalkInItsOrder) {
  ThreadsGuard guard;
  zt::TempDir dir;
  make_project(dir.path, 1500, 7);
  const size_t fds = open_fds();
  std::vector<std::string> all;
  walk_project_files(dir.path, SIZE_MAX, [&](const WalkFile& f) { return all.push_back(f.rel), true; });
  ASSERT_GT(all.size(), 1000u);
  for (size_t max_files : {size_t{0}, size_t{1}, size_t{9}, size_t{700}, SIZE_MAX}) {
    for (size_t stop_after : {size_t{1}, size_t{350}, SIZE_MAX}) {
      const std::vector<std::string> one = taken(dir.path, 1, max_files, stop_after);
      for (unsigned threads : {2u, 5u, 16u}) {
        EXPECT_EQ(taken(dir.path, threads, max_files, stop_after), one)
            << threads << " threads, max_files " << max_files << ", stop after " << stop_after;
      }
      EXPECT_EQ(open_fds(), fds) << "max_files " << max_files << ", stop after " << stop_after;
    }
  }
  const std::vector<std::string> whole = taken(dir.path, 16, SIZE_MAX, SIZE_MAX);
  EXPECT_GT(whole.size(), 900u);
  EXPECT_LT(whole.size(), all.size());  // the files without a result are not taken
}

TEST(ParallelWalkTest, AFailureInTheWorkEndsTheWalkAndReachesTheCaller) {
  ThreadsGuard guard;
  zt::TempDir dir;
  make_project(dir.path, 400, 11);
  const size_t fds = open_fds();
  for (unsigned threads : {1u, 6u}) {
    set_walk_threads(threads);
    WalkThreads reserved;
    size_t seen = 0;
    auto run = [&] {
      walk_project_parallel(
          dir.path, SIZE_MAX, reserved,
          [&](const WalkFile& f, unsigned) -> std::unique_ptr<WalkResult> {
            if (f.rel.find("_50") != std::string::npos) throw std::runtime_error("unreadable");
            return std::make_unique<Seen>();
          },
          [&](WalkResult&) { return ++seen, true; });
    };
    EXPECT_THROW(run(), std::runtime_error) << threads;
    EXPECT_EQ(open_fds(), fds) << threads;
  }
}

TEST(ParallelWalkTest, ARootThatIsNoFolderGivesNoFiles) {
  ThreadsGuard guard;
  zt::TempDir dir;
  zt::write_file(dir.file("a.txt"), "x");
  for (const std::string& root : {dir.file("a.txt"), dir.file("missing")})
    EXPECT_TRUE(taken(root, 4, SIZE_MAX, SIZE_MAX).empty()) << root;
}

// ---------------------------------------------------------------- the answers

// The answers of search and index on one thread and on several, which must
// be the same bytes; each is also the canonical form dump_json writes.
struct SameAnswers : ::testing::Test {
  ThreadsGuard guard;
  zt::TempDir dir;

  std::string answer(unsigned threads, const std::function<void(int)>& handler) {
    set_walk_threads(threads);
    std::string reply = call(handler);
    const std::string body = body_of(reply);
    EXPECT_EQ(dump_json(parse_json(body)), body);
    return reply;
  }
  void expect_same(const std::function<void(int)>& handler, const std::string& what) {
    const std::string one = answer(1, handler);
    for (unsigned threads : {3u, 16u, 16u}) EXPECT_EQ(answer(threads, handler), one) << what << ", " << threads;
  }
};

TEST_F(SameAnswers, SearchOnAnyNumberOfThreads) {
  make_project(dir.path, 2500, 2024);
  struct Case {
    const char* body;
    int matches;  // -1: fewer than 2,000
    bool truncated;
  } cases[] = {
      // The 2,000-hit cap is reached mid-way, inside a file that has more
      // hits than the search has room for, after files held at 200.
      {R"j({"query":"cat"})j", 2000, true},
      {R"j({"query":"cat","word":true})j", 2000, true},
      {R"j({"query":"a"})j", 2000, true},
      {R"j({"query":"Cat","case":true})j", 2000, true},
      {R"j({"query":"caf\u00e9 \"quoted\""})j", -1, false},
      {R"j({"query":"zephyrine error","regex":false})j", -1, false},
      {R"j({"query":"^def \\w+\\(x\\)","regex":true})j", 2000, true},
      {R"j({"query":"^def fn2\\d\\d\\(","regex":true})j", -1, false},
      {R"j({"query":"go\\d+|S\\d+","regex":true,"word":true})j", 2000, true},
      // A line the pattern cannot finish on ends the search mid-way.
      {R"j({"query":"(x+x+)+y","regex":true})j", -1, true},
  };
  for (const Case& c : cases) {
    const Json body = parse_json(c.body);
    auto handler = [&](int sock) { ide_search(sock, dir.path, body); };
    expect_same(handler, c.body);
    const Json a = parse_json(body_of(answer(16, handler)));
    const double matches = a.get("matches")->as_number();
    if (c.matches >= 0) EXPECT_EQ(matches, c.matches) << c.body;
    else EXPECT_LT(matches, 2000) << c.body;
    EXPECT_GT(matches, 0) << c.body;
    EXPECT_EQ(a.get("truncated")->as_bool(), c.truncated) << c.body;
  }
}

TEST_F(SameAnswers, IndexOnAnyNumberOfThreads) {
  // More than the 4,000 files one index lists, and more than its budget of
  // 120,000 lines, which runs out inside a file.
  make_project(dir.path, 4600, 99);
  auto handler = [&](int sock) { ide_index(sock, dir.path); };
  expect_same(handler, "index");
  const Json a = parse_json(body_of(answer(16, handler)));
  EXPECT_EQ(a.get("files")->as_array().size(), 4000u);
  EXPECT_TRUE(a.get("truncated")->as_bool());
  EXPECT_EQ(a.get("lines")->as_number(), 120000);
  // Source files after the budget ran out are listed with their language only.
  size_t listed_only = 0;
  for (const Json& f : a.get("files")->as_array())
    if (f.get("lang") && !f.get("lines") && f.get("bytes")->as_number() < 786432) ++listed_only;
  EXPECT_GT(listed_only, 100u);

  // A smaller tree stays within every limit.
  zt::TempDir small;
  make_project(small.path, 300, 5);
  auto whole = [&](int sock) { ide_index(sock, small.path); };
  expect_same(whole, "index of a small tree");
  EXPECT_FALSE(parse_json(body_of(answer(16, whole))).get("truncated")->as_bool());
}

}  // namespace
