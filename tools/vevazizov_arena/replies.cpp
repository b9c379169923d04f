// "save" and "check": a sub-agent's reply stored as its job's output files
// (a defender's split at its two marker lines), and the outputs still missing
// in a phase. Every check of a reply comes before the first file is written.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_arena/arena.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::arena {

using vove::Val;

namespace {

// Stores a reply as the files its job is expected to produce, and reports which files a phase
// still lacks. save_reply finds the job, reads and trims the text, splits it in two for a
// defender, and writes only after those checks have passed, so a refused reply leaves the outputs
// as they were. cmd_check reads the same job list and looks at the disk without changing it.
bool trailing_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Removes line feeds only, so the indentation of the first line with text survives.
std::string lstrip_lf(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == '\n') ++i;
  return text.substr(i);
}

// The same test as in job_done, for one path, so that cmd_check can name the single files that are
// missing. The two have to change together.
bool output_passes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0;
}

// The first group is lazy and ends at the first solution marker; the second is greedy and runs to
// the end of the text, later markers included. Markers need two or more equals signs on each side,
// and "REVISED SOLUTION" is accepted too. Given "== DEFENSE ==", "x", "=== SOLUTION ===" and "y"
// on four lines, the groups are "x" with its line feed, and "y".
constexpr const char* DEFENDER_SPLIT =
    "^[ \\t]*={2,}[ \\t]*DEFENSE[ \\t]*={2,}[ \\t]*\\n([\\s\\S]*?)^[ \\t]*={2,}[ \\t]*(?:REVISED[ \\t]+)?SOLUTION"
    "[ \\t]*={2,}[ \\t]*(?:\\n|$)([\\s\\S]*)$";

}  // namespace

std::string universal_nl(const std::string& text) { return vove::translate_newlines(text); }

// Standard input to its end; its line ends come back already made LF, which
// "save" would do next anyway.
std::string read_stdin_all() { return vevazizov::master::read_stdin_text(); }

// Works on code points because some of these spaces take several bytes in UTF-8; U+3000, for one,
// takes three.
std::string rstrip_ws(const std::string& text) {
  std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  size_t end = cps.size();
  while (end > 0 && trailing_space(cps[end - 1])) --end;
  return vove::from_u32(cps, 0, end);
}

Job save_reply(const Val& state, const std::string& job_id, const std::string& reply_file) {
  Job job = find_job(state, job_id).second;
  std::string text = reply_file == "-" ? universal_nl(vove::decode_utf8_replace(read_stdin_all()))
                                       : vove::read_text_utf8(reply_file, true, false, false);
  text = rstrip_ws(lstrip_lf(text));
  // Tested after trimming, so a reply of nothing but blank lines is refused as well.
  if (text.empty()) throw ArenaError("the reply is empty. Re-run that job");
  std::vector<std::string> parts;
  if (job.template_name == "defender") {
    const vove::re::Regex& split = vove::re::compile(DEFENDER_SPLIT, vove::re::IGNORECASE | vove::re::MULTILINE);
    vove::re::Match m = split.search(vove::to_u32(text));
    // Both markers can be present with nothing between or after them, so each part is also checked
    // for content.
    if (!m.matched || vove::strip(m.group(1)).empty() || vove::strip(m.group(2)).empty())
      throw ArenaError(
          "a defender reply needs both parts: a line \"=== DEFENSE ===\", the defense, a line \"=== SOLUTION "
          "===\", the revised solution. Re-run that job with the brief from show");
    // Anything before the defense marker is dropped here, as neither group holds it.
    parts = {rstrip_ws(m.group(1)), rstrip_ws(lstrip_lf(m.group(2)))};
  } else {
    parts = {text};
  }
  for (size_t i = 0; i < parts.size() && i < job.outputs.size(); ++i) {
    std::string folder = vove::dirname(job.outputs[i]);
    if (!folder.empty()) vove::makedirs(folder);
    // The trimmed text gets exactly one line feed at its end, however the reply ended.
    vove::write_text(job.outputs[i], parts[i] + "\n");
  }
  return job;
}

int cmd_save(const Val& args) {
  Val state = load_state(args);
  Job job = save_reply(state, vove::S(args, "job_id"), vove::S(args, "reply_file"));
  vove::print(vove::control_escape_text("saved " + job.id + ": " + vove::join(job.outputs, ", ")));
  vove::print(vove::control_escape_text("then: " + cmd({"next"})));
  return 0;
}

// Returns 1 while a job is missing outputs, so a script can test for it. With 8 jobs and 3 missing
// it prints "5 of 8"; a phase without jobs prints "0 of 0" and returns 0.
int cmd_check(const Val& args) {
  Val state = load_state(args);
  std::string phase = vove::S(args, "phase");
  std::vector<Job> jobs = phase_jobs(state, phase);
  std::vector<Job> missing;
  for (const Job& j : jobs)
    if (!job_done(j)) missing.push_back(j);
  vove::print(vove::control_escape_text(phase + ": " + std::to_string(jobs.size() - missing.size()) + " of " +
                                        std::to_string(jobs.size()) + " job(s) done"));
  for (const Job& j : missing) {
    std::vector<std::string> paths;
    // Names just the absent files: a defender whose defense is stored but whose solution is not
    // shows one path.
    for (const std::string& p : j.outputs)
      if (!output_passes(p)) paths.push_back(p);
    vove::print(vove::control_escape_text("  missing " + vove::ljust(j.id, 26) + " " + vove::join(paths, ", ")));
  }
  return missing.empty() ? 0 : 1;
}

}  // namespace vevazizov::arena
