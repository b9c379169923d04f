// The read operations of the "git" action whose answers are parsed from git's
// text output: status, log and branches. Unexpected output never fails a
// listing; lines and records of another shape are skipped.
#include <stdlib.h>

#include <algorithm>
#include <climits>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/git.h"
#include "server/ide/ide.h"

namespace {

// Builds the three listings in the same way: git runs through run_git, a parser that does no I/O
// turns the captured text into JSON, and one answer goes out on g.sock. The parsers cut the text
// with split and pass over pieces they cannot use. g.has_commits must be settled before git_status
// or git_log is called, because it decides whether git log runs at all.
constexpr size_t kStatusMaxFiles = 2000;
constexpr int kLogDefault = 40;
constexpr int kLogMax = 200;

// The first "<word> " followed by decimal digits anywhere in text, as the
// number those digits spell; 0 when there is none. Very long digit runs stop
// at the largest int rather than wrapping.
int count_after(const std::string& text, const std::string& word) {
  // The trailing space is part of the match: "[ahead 2, behind 1]" gives 2 for "ahead", the digits
  // ending at the comma.
  const std::string needle = word + " ";
  size_t at = text.find(needle);
  while (at != std::string::npos) {
    size_t p = at + needle.size();
    if (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      // Wider than int, so n * 10 + 9 cannot overflow before the clamp to INT_MAX.
      long long n = 0;
      for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        n = std::min<long long>(n * 10 + (text[p] - '0'), INT_MAX);
      return static_cast<int>(n);
    }
    at = text.find(needle, at + 1);
  }
  return 0;
}

// Empty parts are kept, so "a\n" gives "a" and "", and empty text gives one empty part; callers
// must tolerate them.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

Json parse_git_status(const std::string& out) {
  std::string branch = "main";
  int ahead = 0;
  int behind = 0;
  JsonArray files;
  for (const std::string& line : split(out, '\n')) {
    if (line.compare(0, 3, "## ") == 0) {
      std::string header = line.substr(3);
      const std::string unborn = "No commits yet on ";
      if (header.compare(0, unborn.size(), unborn) == 0) header.erase(0, unborn.size());
      // npos is the largest size_t, so min picks whichever mark exists, or the whole header when
      // neither does: "main...origin/main [ahead 2]" gives "main".
      branch = header.substr(0, std::min(header.find("..."), header.find(' ')));
      ahead = count_after(header, "ahead");
      behind = count_after(header, "behind");
      continue;
    }
    // The shortest entry is two status letters, a space and a one-byte path.
    if (line.size() < 4) continue;
    std::string path = line.substr(3);
    size_t arrow = path.find(" -> ");
    // A rename reads "R  old -> new" and keeps the new name. This comes before the unquoting
    // because each side carries its own quotes.
    if (arrow != std::string::npos) path = path.substr(arrow + 4);
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    Json f{JsonObject{}};
    f["path"] = path;
    f["x"] = line.substr(0, 1);
    f["y"] = line.substr(1, 1);
    files.push_back(std::move(f));
    if (files.size() >= kStatusMaxFiles) break;
  }
  Json o{JsonObject{}};
  o["repo"] = true;
  o["branch"] = branch;
  o["ahead"] = ahead;
  o["behind"] = behind;
  o["files"] = std::move(files);
  return o;
}

JsonArray parse_git_log(const std::string& out) {
  JsonArray commits;
  // Statistics belong to the commit pushed last; blank text, or text before the first commit, is
  // dropped.
  auto set_stat = [&commits](const std::string& text) {
    std::string stat = trim(text);
    if (!stat.empty() && !commits.empty()) commits.back()["stat"] = stat;
  };
  for (const std::string& whole : split(out, '\x1e')) {
    size_t sep = whole.find('\x1f');
    if (sep == std::string::npos) {
      set_stat(whole);
      continue;
    }
    // The statistics of the previous commit come first, ended by a line feed.
    std::string piece = whole;
    // Searching backwards from the first field separator keeps the cut in front of the hash,
    // whatever later fields hold.
    size_t nl = piece.rfind('\n', sep);
    if (nl != std::string::npos) {
      set_stat(piece.substr(0, nl));
      piece.erase(0, nl + 1);
    }
    std::vector<std::string> fields = split(piece, '\x1f');
    if (fields.size() < 5) continue;
    Json c{JsonObject{}};
    c["hash"] = trim(fields[0]);
    c["short"] = fields[1];
    c["author"] = fields[2];
    c["time"] = static_cast<double>(atoll(fields[3].c_str()));
    c["subject"] = fields[4];
    if (fields.size() >= 6) c["refs"] = trim(fields[5]);
    commits.push_back(std::move(c));
  }
  return commits;
}

int git_log_count(const Json& body) {
  int n = std::min(body_int32(body, "limit", kLogDefault), kLogMax);
  // Zero and negative limits become 1, while 500 was already cut to 200.
  return n < 2 ? 1 : n;
}

JsonArray parse_git_branches(const std::string& out, std::string& current) {
  JsonArray names;
  current.clear();
  for (const std::string& line : split(out, '\n')) {
    if (line.empty()) continue;
    // The first byte is the HEAD marker, "*" or a space: "*main" becomes "main".
    std::string name = trim(line.substr(1));
    if (line[0] == '*') current = name;
    names.push_back(name);
  }
  return names;
}

void git_status(const GitCtx& g) {
  // -uall names the files inside untracked folders instead of the folder alone.
  Captured c = run_git(g, {"status", "--porcelain=v1", "-b", "-uall"});
  if (c.code != 0) {
    git_failure(g, c, "git status failed");
    return;
  }
  Json o = parse_git_status(c.out);
  o["head"] = g.has_commits;
  o["last"] = g.has_commits ? trim(run_git(g, {"log", "-1", "--pretty=format:%h %s"}).out) : std::string();
  send_json(g.sock, 200, o);
}

void git_log(const GitCtx& g, const Json& body) {
  Json o{JsonObject{}};
  // git log fails on a branch without commits, so an empty list is answered instead.
  if (!g.has_commits) {
    o["commits"] = JsonArray{};
    send_json(g.sock, 200, o);
    return;
  }
  // The field order here must match the indexes parse_git_log reads.
  Captured c = run_git(g, {"log", "-n", std::to_string(git_log_count(body)),
                           "--pretty=format:%H%x1f%h%x1f%an%x1f%at%x1f%s%x1f%D%x1e", "--shortstat"});
  if (c.code != 0) {
    git_failure(g, c, "git log failed");
    return;
  }
  o["commits"] = parse_git_log(c.out);
  send_json(g.sock, 200, o);
}

void git_branches(const GitCtx& g) {
  std::string current;
  JsonArray names = parse_git_branches(run_git(g, {"branch", "--format=%(HEAD)%(refname:short)"}).out, current);
  // A repository without commits lists no branch; HEAD still names one.
  if (current.empty()) current = trim(run_git(g, {"symbolic-ref", "--short", "-q", "HEAD"}).out);
  Json o{JsonObject{}};
  o["branches"] = std::move(names);
  o["current"] = current;
  send_json(g.sock, 200, o);
}
