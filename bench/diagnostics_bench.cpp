// The project diagnostics over a project of 60 files (12 each of .js, .c,
// .sh, .php and .py, a few of each with an error): the request as the server
// answers it (one confinement box per checker, a loop over the files inside)
// against the checkers started once per file, bare, as the server started
// them before it boxed them. Both forms run in the same process, taking
// turns, so the machine's load falls on both alike. Reports the median wall
// time of each and their ratio.
//
//   diagnostics_bench [rounds=15]
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "server/ide/capture.h"
#include "server/quality/quality.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  write_file_private(path, text);
}

// Source-like files of a few dozen lines; every fourth one has an error.
std::vector<std::pair<std::string, std::string>> generate(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> files;  // (ext, relative path)
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    const bool bad = i % 4 == 3;
    std::string js, c = "#include <stdio.h>\n", sh = "#!/bin/sh\n", php = "<?php\n", py;
    for (int k = 0; k < 30; ++k) {
      const std::string kk = std::to_string(k);
      js += "function f" + kk + "(a, b) { return a * " + kk + " + b; }\n";
      c += "static int f" + kk + "(int a) { return a * " + kk + "; }\n";
      sh += "v" + kk + "=$((" + kk + " * 2)); echo \"$v" + kk + "\"\n";
      php += "function f" + kk + "($a) { return $a * " + kk + "; }\n";
      py += "def f" + kk + "(a):\n    return a * " + kk + "\n";
    }
    c += "int main(void) { printf(\"%d\\n\", f1(2)); return 0; }\n";
    if (bad) {
      js += "let = ;\n";
      c += "int g(void) { return missing; }\n";
      sh += "if then\n";
      php += "echo 1\necho 2;\n";
      py += "def broken(:\n";
    }
    const std::string dir = "pkg" + std::to_string(i % 3) + "/";
    for (const auto& [ext, text] : std::vector<std::pair<std::string, std::string>>{
             {".js", js}, {".c", c}, {".sh", sh}, {".php", php}, {".py", py}}) {
      const std::string rel = dir + "file" + n + ext;
      put(root + "/" + rel, text);
      files.push_back({ext, rel});
    }
  }
  return files;
}

// The request through the server's own handler, its answer read back.
size_t request(const std::string& body_text) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  std::string answer;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  });
  dev_diagnostics(sv[0], parse_json(body_text));
  shutdown(sv[0], SHUT_WR);
  close(sv[0]);
  reader.join();
  close(sv[1]);
  return answer.size();
}

// The checkers as the server ran them before: one start per file, bare,
// each file named as the walk names it; Python over its list file.
void per_file_unboxed(const std::string& root, const std::string& data,
                      const std::vector<std::pair<std::string, std::string>>& files) {
  std::string py_list;
  for (const auto& [ext, rel] : files) {
    if (ext == ".js") run_capture({"node", "--check", rel}, root, {}, 15, 100000, nullptr);
    if (ext == ".c")
      run_capture({"gcc", "-std=c17", "-fsyntax-only", "-Wall", "-fdiagnostics-plain-output",
                   "-fno-diagnostics-color", rel},
                  root, {}, 30, 500000, nullptr);
    if (ext == ".sh") run_capture({"bash", "-n", rel}, root, {}, 10, 100000, nullptr);
    if (ext == ".php") run_capture({"php", "-l", rel}, root, {}, 15, 100000, nullptr);
    if (ext == ".py") py_list += rel + "\n";
  }
  const std::string list = data + "/.zolva_pycheck.bench.txt";
  write_file_private(list, py_list);
  run_capture({"python3", "-c",
               "import sys\n"
               "for entry in open(sys.argv[1], encoding='utf-8').read().split('\\n'):\n"
               "    entry = entry.strip()\n"
               "    if not entry:\n"
               "        continue\n"
               "    try:\n"
               "        with open(entry, encoding='utf-8', errors='replace') as f:\n"
               "            compile(f.read(), entry, 'exec', dont_inherit=True)\n"
               "    except SyntaxError as e:\n"
               "        print('%s:%s:%s: error: %s' % (entry, e.lineno or 1, e.offset or 1, e.msg))\n"
               "    except Exception as e:\n"
               "        print('%s:1:1: error: %s' % (entry, e))\n",
               list},
              root, {}, 60, 1000000, nullptr);
  fs::remove(list);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // Outside /tmp, as a user's data folder is: the box has a /tmp of its own.
  const std::string base = getenv("HOME") && *getenv("HOME") ? getenv("HOME") : "/var/tmp";
  std::string tmpl = base + "/zolva-diagnostics-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string data = tmpl;
  setenv("ZOLVA_DATA_DIR", data.c_str(), 1);
  const std::string root = data + "/projects/proj";
  const auto files = generate(root);
  const std::string body = "{\"project\":\"proj\"}";
  // One of each first: the caches of the programs and of the box's wrapper.
  const size_t answer = request(body);
  per_file_unboxed(root, data, files);
  std::vector<double> boxed, bare;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    request(body);
    boxed.push_back(ms_since(t0));
    t0 = Clock::now();
    per_file_unboxed(root, data, files);
    bare.push_back(ms_since(t0));
  }
  const double a = median(boxed), b = median(bare);
  std::printf("files=%zu rounds=%d answer=%zu bytes  boxed request: %.0f ms  per-file unboxed: %.0f ms  ratio: %.2f\n",
              files.size(), rounds, answer, a, b, a / b);
  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
