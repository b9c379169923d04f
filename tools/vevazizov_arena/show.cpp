// "show": one job's brief for a sub-agent that cannot open files, with the
// answer protocol that "save" expects and the run files the brief names
// pasted in under their full paths.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

using vove::Val;

namespace {

// Counted in characters, not bytes, and applied to each pasted file separately.
constexpr std::uint64_t CUT = 24000;

// Links are followed. The size is written only on success, so callers must test the return value
// first.
bool regular(const std::string& path, off_t* size = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

// Removes a single newline at most; further blank lines at the end are content and stay.
std::string drop_one_lf(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A link back to a folder above would make the walk endless: each folder is
// entered once, known by its device and inode.
void walk(const std::string& folder, const std::string& root, std::vector<std::string>& files,
          std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat self;
  // insert reports false for a folder already entered. If stat fails the walk goes on to opendir,
  // which then decides whether the folder can be read.
  if (::stat(folder.c_str(), &self) == 0 && !seen.insert({self.st_dev, self.st_ino}).second) return;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  // The names are collected and the handle closed before any recursion, so a deep tree does not
  // hold one open directory per level.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    std::string path = vove::path_join(folder, name);
    struct stat st;
    // stat follows links, so linked files and folders are included and dangling links are skipped.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // These two are left out at the top of the run only; a deeper folder of the same name is
      // still walked.
      if (folder == root && (name == "prompts" || name == "scratch")) continue;
      walk(path, root, files, seen);
    } else if (S_ISREG(st.st_mode)) {
      files.push_back(path);
    }
  }
}

}  // namespace

// Appends to files without clearing it. The top-level exclusions apply only when folder and root
// are the same text.
void run_files(const std::string& folder, const std::string& root, std::vector<std::string>& files) {
  std::set<std::pair<dev_t, ino_t>> seen;
  walk(folder, root, files, seen);
}

// Puts together the brief, the answer instructions and the pasted files, in that order. A prompt
// already on disk is used as it stands; otherwise the brief is rendered from the templates and the
// task.
std::string show_job(const Val& state, const std::string& job_id) {
  Job job = find_job(state, job_id).second;
  std::string brief = regular(job.prompt)
                          ? drop_one_lf(vove::read_text_utf8(job.prompt, true))
                          : render_job(state, job, load_templates(), read_task(state));
  std::string run = sitem(state, "dir");
  std::vector<std::string> listed;
  run_files(run, run, listed);
  std::vector<std::pair<size_t, std::string>> kept;
  for (const std::string& p : listed) {
    // The job's own outputs are named in the brief as places to write, so pasting an earlier
    // answer from there would show it as material to read.
    if (std::find(job.outputs.begin(), job.outputs.end(), p) != job.outputs.end()) continue;
    if (p == job.prompt) continue;
    // A file counts as named when its full path occurs in the brief, which works because the walk
    // starts at the run's stored folder and so yields full paths.
    size_t at = brief.find(p);
    if (at == std::string::npos) continue;
    off_t size = 0;
    if (!regular(p, &size) || size <= 0) continue;
    kept.emplace_back(at, p);
  }
  // Files appear in the order the brief first mentions them, and not in directory order, which
  // varies between systems.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string first = job.outputs.empty() ? std::string() : job.outputs[0];
  std::string t = brief + "\n\n---\nHOW TO ANSWER IN THIS SETTING\n\n";
  t += "You cannot open or write files here. The files this brief tells you to read are pasted below, each under "
       "its full path; treat them as those files. Where the brief says to keep notes in a scratch folder, keep "
       "them in your head. This replaces the brief's last step: do not reply with a DONE line, your reply is the "
       "file itself.\n";
  // This job has two outputs, the defense first and the solution second, so the single reply needs
  // markers to be split again.
  if (job.template_name == "defender") {
    std::string second = job.outputs.size() > 1 ? job.outputs[1] : std::string();
    t += "Reply in two parts, in this order, each starting with its marker on a line of its own:\n=== DEFENSE "
         "===\n(what the brief says to write to " +
         first + ")\n=== SOLUTION ===\n(the complete revised solution the brief says to write to " + second +
         ")\nNothing before the first marker. The orchestrator saves each part to its file.";
  } else {
    t += "Reply with exactly what the brief says to write to " + first +
         ", and nothing else. The orchestrator saves your reply to that file.";
  }
  for (const auto& [at, p] : kept) {
    std::string text = vove::read_text_utf8(p, true);
    std::uint64_t n = vove::cplen(text);
    // A file of exactly 24000 characters is pasted whole; one of 24001 loses its last character
    // and gets the note. Slicing by character keeps a multi-byte one from being split.
    std::string body = n <= CUT ? drop_one_lf(text)
                                : vove::cpslice(text, 0, CUT) + "\n[... cut here: the file is " + std::to_string(n) +
                                      " characters, the first " + std::to_string(CUT) + " are shown ...]";
    t += "\n\n===== FILE " + p + " =====\n" + body + "\n===== END " + vove::basename(p) + " =====";
  }
  return t;
}

int cmd_show(const Val& args) {
  Val state = load_state(args);
  vove::out(vove::control_escape_text(show_job(state, vove::S(args, "job_id")) + "\n"));
  return 0;
}

}  // namespace vevazizov::arena
