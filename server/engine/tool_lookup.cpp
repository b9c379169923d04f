// The tools that look things up and report them as text: a search of the
// project's files, a web search, one web page, the code checkers and the
// binary analyser. Each is one in-process call of another subsystem's route;
// a route that is missing or fails reaches the model as the route's error.
#include <set>
#include <stdexcept>

#include "server/base/base.h"
#include "server/engine/tools.h"

namespace eng {

ToolOut ext_tool(Session& s, const std::string& name, const Call& call);
ToolOut task_tool(Session& s, const Call& call);

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool ok_status(const CallResult& r) { return r.status >= 200 && r.status <= 299; }

const JsonArray* array_of(const Json& j, const char* key) {
  const Json* v = j.get(key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

// A pattern of the model's may backtrack for long; the search gets the stop
// flag and a limit like the other lookups.
constexpr int kSearchLimitMs = 120000;

ToolOut search(Session& s, const Call& call) {
  const std::string query = need(call, "query");
  auto rx = call.find("regex");
  const bool regex = rx != call.end() && rx->second.is_bool() && rx->second.as_bool();
  CallResult r = eng::call("/api/ide/search", P(s, {{"query", query}, {"regex", regex}}), nullptr, &s.stop,
                           kSearchLimitMs);
  if (!ok_status(r)) fail(r.error());
  std::vector<std::string> lines;
  if (const JsonArray* files = array_of(r.json, "files")) {
    for (const Json& f : *files) {
      const JsonArray* hits = array_of(f, "hits");
      if (!hits) continue;
      const std::string path = get_string(f, "path");
      for (const Json& h : *hits)
        lines.push_back(path + ":" + std::to_string(to_int64(jnum(h.get("line"), 0))) + ": " +
                        clip(trim(get_string(h, "text")), 200));
    }
  }
  const double count = jnum(r.json.get("matches"), static_cast<double>(lines.size()));
  std::string listing;
  for (size_t i = 0; i < lines.size() && i < 80; ++i) listing += lines[i] + "\n";
  ToolOut out;
  out.extra["count"] = count;
  out.out = clip(listing, 3000);
  if (lines.empty()) {
    out.text = "No matches.";
  } else {
    const Json* trunc = r.json.get("truncated");
    out.text = std::to_string(to_int64(count)) + " matches" +
               (trunc && trunc->is_bool() && trunc->as_bool() ? " (truncated)" : "") + ":\n" + listing;
  }
  return out;
}

ToolOut web_search(Session& s, const Call& call) {
  const std::string query = need(call, "query");
  CallResult r = eng::call("/api/web/search", obj({{"q", query}}), nullptr, &s.stop, 60000);
  if (!ok_status(r)) fail(r.error());
  std::string entries;
  int n = 0;
  if (const JsonArray* results = array_of(r.json, "results")) {
    for (const Json& e : *results) {
      if (n >= 8) break;
      ++n;
      entries += std::to_string(n) + ". " + get_string(e, "title") + " \xE2\x80\x94 " + get_string(e, "url") +
                 "\n   " + clip(get_string(e, "snippet"), 300) + "\n";
    }
  }
  ToolOut out;
  out.extra["count"] = n;
  out.out = clip(entries, 3000);
  out.text = entries.empty() ? "No results." : entries;
  return out;
}

ToolOut fetch_page(Session& s, const Call& call) {
  const std::string url = need(call, "url");
  CallResult r = eng::call("/api/web/read", obj({{"url", url}}), nullptr, &s.stop, 60000);
  if (!ok_status(r)) fail(r.error());
  const std::string final_url = get_string(r.json, "url", url);
  const std::string page = get_string(r.json, "text");
  ToolOut out;
  out.extra["url"] = final_url;
  out.out = clip(page, 3000);
  out.text = get_string(r.json, "title") + " \xE2\x80\x94 " + final_url + "\n" + clip(page, 9000);
  return out;
}

ToolOut diagnostics(Session& s, const Call& call) {
  JsonArray paths;
  auto given = call.find("paths");
  if (given != call.end() && given->second.is_array()) {
    for (const Json& p : given->second.as_array()) paths.push_back(p.is_string() ? p : Json(""));
  } else if (std::string one = sfield(call, "path"); !one.empty()) {
    paths.push_back(one);
  }
  CallResult r = eng::call("/api/dev/diagnostics", P(s, {{"paths", Json(std::move(paths))}}), nullptr, &s.stop,
                           180000);
  if (!ok_status(r)) fail(r.error());
  const JsonArray* problems = array_of(r.json, "problems");
  const size_t count = problems ? problems->size() : 0;
  std::string lines;
  for (size_t i = 0; i < count && i < 80; ++i) {
    const Json& p = (*problems)[i];
    lines += get_string(p, "path") + ":" + std::to_string(to_int64(jnum(p.get("line"), 0))) + ":" +
             std::to_string(to_int64(jnum(p.get("col"), 0))) + " " + get_string(p, "severity") + ": " +
             get_string(p, "message") + " (" + get_string(p, "source") + ")\n";
  }
  std::string checkers;
  for (const std::string& c : json_strings(r.json.get("checkers"))) checkers += (checkers.empty() ? "" : ", ") + c;
  ToolOut out;
  out.extra["count"] = static_cast<double>(count);
  out.out = clip(lines, 3000);
  out.text = "Checked with: " + (checkers.empty() ? std::string("no checker found for these files") : checkers) +
             ".\n" + (count ? std::to_string(count) + " problem(s):\n" + lines : std::string("No problems found."));
  return out;
}

ToolOut re_tool(Session& s, const Call& call) {
  std::string op = lower(trim(sfield(call, "op")));
  if (op.empty()) op = "inspect";
  static const std::set<std::string> ops = {"inspect", "strings", "symbols", "hex",      "find",
                                            "disasm",  "decompile", "zip",   "providers"};
  if (!ops.count(op))
    fail("re needs op: inspect, strings, symbols, hex, find, disasm, decompile, zip or providers.");
  JsonObject body;
  for (const auto& [k, v] : call)
    if (k != "tool" && k != "op") body[k] = v;
  body["project"] = s.project;
  // The analyser's routes read any file of the computer for the user's own
  // panel; the model reads only files of its project (opened below it by the
  // route) and uploads, never the data folder or a key in the home folder.
  // The route trims the path, so the trimmed text is what is checked and sent.
  if (op != "providers") {
    Call checked = call;
    checked["path"] = trim(sfield(call, "path"));
    if (sfield(checked, "path").rfind("upload:", 0) != 0) need_path(checked);
    body["path"] = checked["path"];
  }
  CallResult r = eng::call("/api/re/" + op, Json(std::move(body)), nullptr, &s.stop, 1600000);
  if (!ok_status(r)) fail(r.error());
  Json facts = r.json;
  if (facts.is_object()) facts.as_object().erase("evidence_rule");
  const std::string text = dump_json(facts);
  ToolOut out;
  out.extra["op"] = op;
  out.out = clip(text, 3000);
  out.text = "ZOLVA RE " + op + " (facts read from the file; cite offsets and addresses, keep unknowns as unknowns):\n" +
             clip(text, 24000);
  return out;
}

}  // namespace

ToolOut lookup_tool(Session& s, const std::string& name, const Call& call) {
  if (name == "search") return search(s, call);
  if (name == "web_search") return web_search(s, call);
  if (name == "fetch_page") return fetch_page(s, call);
  if (name == "diagnostics") return diagnostics(s, call);
  if (name == "re") return re_tool(s, call);
  if (name == "skill" || name == "mcp") return ext_tool(s, name, call);
  return task_tool(s, call);
}

}  // namespace eng
