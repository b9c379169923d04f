// POST "/api/dev/scan": the rules, skills, commands, agents, hooks and
// settings that coding agents keep in a project, in the extensions folder and
// in the home folder. Nothing outside the folder being scanned is read: a
// file or folder whose real place lies outside it (a symbolic link in a
// cloned repository pointing at ~/.aws, say) is skipped, since these contents
// go into the agent's brief and from there to model providers.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "runtime/tool.h"
#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

// Collects agent files from up to three scopes into one JSON reply. For each scope dev_scan builds
// a Place and hands known relative paths to the helpers, which find the candidates and pass each
// one to add_file. That function alone reads contents, and it applies the shared caps, the fence
// and the binary test before it appends an entry to the Scan. Since the caps span the whole
// request, the order project, extensions folder, home decides who gets the room when it runs
// short.
constexpr size_t kMaxEntries = 600;
// Compared before a file is read, so the total can pass this by the content of one last file.
constexpr size_t kMaxBytes = 6000000;
constexpr size_t kMaxFile = 300000;
constexpr size_t kBinaryProbe = 8192;
constexpr int kFilesPerFolder = 200;
// Counts every entry of a skills folder, stray files included, not just the skills found.
constexpr int kSkillEntries = 201;
constexpr size_t kSkillFiles = 60;
// Entries one walk may visit, so a huge folder (a node_modules below a
// commands folder) cannot hold the request past the agent's time limit.
constexpr long kWalkVisits = 50000;

struct Scan {
  JsonArray files;
  // Raw content bytes over all scopes, counted before utf8_clean.
  size_t bytes = 0;
};

// Resolves links as far as the path exists and normalises the rest as text, so a missing folder
// still gets a usable fence. On an error the whole path is only normalised as text.
std::string canon(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

// A plain prefix test would let "/p/app2" pass for the fence "/p/app"; the byte after the prefix
// must be "/", unless the fence itself ends in one, as "/" does. Both paths must come from canon,
// and the fence must not be empty.
bool inside(const std::string& path, const std::string& fence) {
  return path == fence || (path.size() > fence.size() && path.compare(0, fence.size(), fence) == 0 &&
                           (fence.back() == '/' || path[fence.size()] == '/'));
}

// Follows links, so a link to a file counts as one; add_file judges where it leads. An error reads
// as false.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The base folder of a scope and the fence every file must lie in.
struct Place {
  std::string scope;
  fs::path base;
  std::string base_canon;
  bool user = false;

  // In the home folder each agent folder is its own fence: a link inside
  // ~/.claude that points to ~/.ssh is not followed.
  std::string fence_for(const std::string& rel) const {
    if (!user) return base_canon;
    // For ".claude/skills" the fence is ".claude". For ".config/opencode/skill" the first part
    // would be ".config", which also holds other programs' settings, hence the longer fence below.
    std::string top = rel.substr(0, rel.find('/'));
    if (rel.rfind(".config/opencode", 0) == 0) top = ".config/opencode";
    // The agent folder's own link is resolved, so a ~/.claude kept elsewhere and linked into place
    // is still scanned.
    return canon(base / top);
  }
  // Built from the resolved path, so a file reached through a link is reported under its target's
  // place, not the link's.
  std::string rel_of(const fs::path& file) const {
    return fs::path(canon(file)).lexically_relative(base_canon).generic_string();
  }
};

// `fence` is the folder the file must really lie in, judged from where it was
// found (not from where its links lead).
void add_file(Scan& s, const Place& pl, const std::string& kind, const fs::path& file, const std::string& path,
              const std::string& owner, const std::string& fence) {
  // Past a cap the file is dropped without an error, so callers can't assume that an entry was
  // added.
  if (s.files.size() >= kMaxEntries || s.bytes > kMaxBytes) return;
  if (!inside(canon(file), fence)) return;
  auto content = read_small(file.string(), kMaxFile);
  if (!content) return;
  // A NUL byte among the first 8192 bytes marks the file as binary, and it is left out.
  size_t nul = content->find('\0');
  if (nul != std::string::npos && nul < kBinaryProbe) return;
  s.bytes += content->size();
  Json e = JsonObject{};
  e["scope"] = pl.scope;
  e["kind"] = kind;
  e["path"] = path;
  e["content"] = utf8_clean(*content);
  if (!owner.empty()) e["owner"] = owner;
  s.files.push_back(std::move(e));
}

void fixed_file(Scan& s, const Place& pl, const std::string& kind, const std::string& rel,
                const std::string& owner = "") {
  // Reports the path as asked for, where the walking helpers report the resolved one.
  if (is_regular(pl.base / rel)) add_file(s, pl, kind, pl.base / rel, rel, owner, pl.fence_for(rel));
}

void doc_folder(Scan& s, const Place& pl, const std::string& kind, const std::string& sub, const std::string& owner,
                bool recurse) {
  const fs::path folder = pl.base / sub;
  if (!is_folder(folder)) return;
  // A folder that is itself a link out of the fence is not walked at all.
  const std::string fence = pl.fence_for(sub);
  if (!inside(canon(folder), fence)) return;
  std::error_code ec;
  // Without the option to follow directory links, the walk does not descend into linked folders.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  int taken = 0;
  long visits = 0;
  for (; !ec && it != end && taken < kFilesPerFolder && visits < kWalkVisits; it.increment(ec), ++visits) {
    std::error_code e2;
    if (it->is_directory(e2) && !it->is_symlink(e2)) {
      // Cancels the descent the iterator would make on its next step, which leaves only the files
      // directly in the folder.
      if (!recurse) it.disable_recursion_pending();
      continue;
    }
    std::string ext = lower_copy(it->path().extension().string());
    if (ext != ".toml" && ext != ".mdc" && ext != ".md") continue;
    add_file(s, pl, kind, it->path(), pl.rel_of(it->path()), owner, fence);
    // Counts files with a fitting extension even when add_file turned them down, so this limits
    // attempts, not entries.
    ++taken;
  }
}

// Treats each direct subfolder with a SKILL.md, or else a skill.md, as one skill: that file
// becomes the entry, and the other files below the folder are listed by path only.
void skill_folder(Scan& s, const Place& pl, const std::string& sub, const std::string& owner) {
  const fs::path folder = pl.base / sub;
  if (!is_folder(folder)) return;
  if (!inside(canon(folder), pl.fence_for(sub))) return;
  const std::string fence = pl.fence_for(sub);
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  int seen = 0;
  for (; !ec && it != end && seen < kSkillEntries; it.increment(ec), ++seen) {
    const fs::path S = it->path();
    if (!is_folder(S)) continue;
    fs::path skill = S / "SKILL.md";
    if (!fs::exists(skill, ec)) skill = S / "skill.md";
    ec.clear();
    if (!fs::exists(skill, ec)) {
      ec.clear();
      continue;
    }
    // add_file may refuse the skill. Without this count, the file list below would be attached to
    // the entry of whichever file was added before it.
    const size_t before = s.files.size();
    add_file(s, pl, "skill", skill, pl.rel_of(skill), owner, fence);
    JsonArray extra;
    std::error_code wec;
    // A skill folder may itself be a link that leads out of the fence; then it is not walked, and
    // even its file names stay out of the reply.
    if (inside(canon(S), fence)) {
      fs::recursive_directory_iterator w(S, fs::directory_options::skip_permission_denied, wec), wend;
      long visits = 0;
      for (; !wec && w != wend && extra.size() < kSkillFiles && visits < kWalkVisits; w.increment(wec), ++visits) {
        std::error_code e2;
        if (!w->is_regular_file(e2) || w->path() == skill) continue;
        // is_regular_file follows links, so a linked file is checked against the fence before its
        // path is listed.
        if (!inside(canon(w->path()), fence)) continue;
        extra.push_back(pl.rel_of(w->path()));
      }
    }
    if (s.files.size() > before) {
      Json& e = s.files.back();
      e["files"] = extra;
      e["dir"] = S.lexically_normal().string();
    }
  }
}

// Takes the files ending in exactly ".json" directly in the folder. A missing folder sets ec and
// yields nothing, and the fence is left to add_file.
void listing(Scan& s, const Place& pl, const std::string& kind, const std::string& sub, const std::string& owner) {
  const fs::path folder = pl.base / sub;
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") found.push_back(it->path());
  for (const auto& p : found) add_file(s, pl, kind, p, pl.rel_of(p), owner, pl.fence_for(sub));
}

}  // namespace

void dev_scan(int fd, const Json& body) {
  Scan s;
  const std::string project = get_string(body, "project");
  // A missing or invalid project is no error here: its scope is skipped and the other two are
  // still scanned.
  if (valid_project_name(project)) {
    const fs::path P = fs::path(projects_root()) / project;
    if (is_folder(P)) {
      Place pl{"project", P, canon(P)};
      for (const char* f : {"AGENTS.md", "CLAUDE.md", "GEMINI.md", ".cursorrules", ".windsurfrules", ".clinerules",
                            ".github/copilot-instructions.md", "AGENT.md", ".zolva/rules.md"})
        fixed_file(s, pl, "rule", f);
      for (const char* d : {".cursor/rules", ".zolva/rules"}) doc_folder(s, pl, "rule", d, "", true);
      for (const char* d : {".zolva/skills", ".claude/skills", ".agents/skills", ".codex/skills", ".opencode/skill",
                            ".opencode/skills", ".cursor/skills"})
        skill_folder(s, pl, d, "");
      for (const char* d : {".zolva/commands", ".claude/commands", ".opencode/command", ".opencode/commands",
                            ".cursor/commands", ".codex/prompts"})
        doc_folder(s, pl, "command", d, "", true);
      // Agents are read from the top level only, while rules and commands are searched in
      // subfolders too.
      for (const char* d : {".zolva/agents", ".claude/agents", ".opencode/agent", ".opencode/agents"})
        doc_folder(s, pl, "agent", d, "", false);
      for (const char* f : {".zolva/hooks.json", ".claude/settings.json", ".claude/settings.local.json"})
        fixed_file(s, pl, "hooks", f);
    }
  }
  const std::string E = ext_root();
  {
    Place pl{"global", E, canon(E)};
    fixed_file(s, pl, "rule", "AGENTS.md");
    skill_folder(s, pl, "skills", "");
    doc_folder(s, pl, "command", "commands", "", true);
    doc_folder(s, pl, "agent", "agents", "", false);
    fixed_file(s, pl, "hooks", "hooks.json");
    fixed_file(s, pl, "plugin-state", "plugins.json");
    fixed_file(s, pl, "settings", "settings.json");
    listing(s, pl, "theme", "themes", "");
    listing(s, pl, "snippets", "snippets", "");
    std::error_code ec;
    std::vector<std::string> plugins;
    for (fs::directory_iterator it(pl.base / "plugins", ec), end; !ec && it != end; it.increment(ec))
      if (is_folder(it->path())) plugins.push_back(it->path().filename().string());
    for (const std::string& N : plugins) {
      const std::string pre = "plugins/" + N;
      // The first manifest found wins: a plugin with both plugin.json and package.json is reported
      // once, by plugin.json.
      for (const char* m : {"plugin.json", ".claude-plugin/plugin.json", "package.json"})
        if (is_regular(pl.base / pre / m)) {
          fixed_file(s, pl, "plugin", pre + "/" + m, N);
          break;
        }
      fixed_file(s, pl, "plugin-script", pre + "/main.js", N);
      fixed_file(s, pl, "plugin-style", pre + "/style.css", N);
      skill_folder(s, pl, pre + "/skills", N);
      doc_folder(s, pl, "command", pre + "/commands", N, true);
      doc_folder(s, pl, "agent", pre + "/agents", N, false);
      // Unlike the manifests, both hook files are reported when both exist.
      fixed_file(s, pl, "hooks", pre + "/hooks/hooks.json", N);
      fixed_file(s, pl, "hooks", pre + "/hooks.json", N);
      listing(s, pl, "theme", pre + "/themes", N);
      listing(s, pl, "snippets", pre + "/snippets", N);
    }
  }
  const Json* nu = body.get("no_user");
  const char* home = std::getenv("HOME");
  // The home folder is scanned unless "no_user" is a JSON true, or HOME is unset or empty.
  if (home && *home && !(nu && nu->is_bool() && nu->as_bool())) {
    // The last member sets user, which gives each agent folder its own fence instead of the whole
    // home folder.
    Place pl{"user", home, canon(home), true};
    for (const char* f : {".claude/CLAUDE.md", ".codex/AGENTS.md", ".config/opencode/AGENTS.md", ".gemini/GEMINI.md"})
      fixed_file(s, pl, "rule", f);
    for (const char* d : {".claude/skills", ".codex/skills", ".agents/skills", ".config/opencode/skill",
                          ".config/opencode/skills", ".cursor/skills"})
      skill_folder(s, pl, d, "");
    for (const char* d : {".claude/commands", ".codex/prompts", ".config/opencode/command", ".config/opencode/commands",
                          ".cursor/commands"})
      doc_folder(s, pl, "command", d, "", true);
    for (const char* d : {".claude/agents", ".config/opencode/agent", ".config/opencode/agents"})
      doc_folder(s, pl, "agent", d, "", false);
  }
  JsonArray clis;
  static const std::pair<const char*, const char*> k_cli[] = {
      {"claude", "Claude Code"}, {"codex", "Codex CLI"},     {"opencode", "OpenCode"},
      {"gemini", "Gemini CLI"},  {"dsh", "DeepSeek Harness"}, {"cursor-agent", "Cursor CLI"},
      {"qwen", "Qwen Code"},     {"aider", "Aider"}};
  // Only the programs that have_tool finds are listed, in the order of the table.
  for (const auto& [bin, name] : k_cli)
    if (have_tool(bin)) {
      Json o = JsonObject{};
      o["bin"] = bin;
      o["name"] = name;
      clis.push_back(o);
    }
  Json out = JsonObject{};
  // Moves the entries out, so s.files must not be used after this.
  out["files"] = std::move(s.files);
  out["ext_root"] = E;
  out["agents_cli"] = clis;
  out["tool"] = vevazizov::tool_command();
  send_json(fd, 200, out);
}
