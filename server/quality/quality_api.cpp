// The quality router: model-route health, sandbox settings, crash notices,
// and the report, code-check and feedback handlers.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/llm/llm.h"
#include "server/quality/quality.h"

namespace {

// By the signal the number stands for on this system (SIGBUS is 7 here).
const char* signal_name(int sig) {
  // A crash record without a usable signal number arrives here as 0 and gets the default wording,
  // as does a signal that is not listed.
  switch (sig) {
    case SIGILL: return "illegal instruction";
    case SIGABRT: return "abort";
    case SIGFPE: return "arithmetic error";
    case SIGBUS: return "bus error";
    case SIGSEGV: return "segmentation fault";
    default: return "fatal signal";
  }
}

void health(int fd) {
  Json report;
  {
    // The statistics and the skipped models have separate locks, held one after the other and
    // never together, so this function imposes no lock order on other code. Loading and conversion
    // to JSON share one hold of the first lock.
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    model_stats_load_locked();
    report = model_stats_json_locked();
  }
  if (report.is_object()) {
    JsonArray skipped;
    {
      std::lock_guard<std::mutex> lock(g_dead_mu);
      for (const auto& [id, entry] : g_dead) {
        Json e;
        e["id"] = id;
        e["until"] = static_cast<long long>(entry.first);
        e["reason"] = entry.second;
        skipped.push_back(std::move(e));
      }
    }
    report["skipped"] = Json(std::move(skipped));
  }
  send_json(fd, 200, report);
}

void sandbox_settings(int fd, const HttpRequest& req) {
  // A POST saves first and then falls through to the answer that other methods get, so the caller
  // sees the settings as read back after the write.
  if (req.method == "POST") {
    auto body = parse_request_json(req, fd);
    if (!body) return;
    SandboxCfg cur = sandbox_cfg();
    const Json* on = body->get("on");
    const Json* net = body->get("net");
    Json file;
    // A missing or non-boolean field keeps its current value: {"net": false} changes net and
    // writes on back as it was.
    file["on"] = on && on->is_bool() ? on->as_bool() : cur.on;
    file["net"] = net && net->is_bool() ? net->as_bool() : cur.net;
    // The lock lasts until this block ends, so it is released before sandbox_cfg() runs again
    // below.
    std::lock_guard<std::mutex> lock(g_sandbox_mu);
    write_file_private(data_path(".zolva_sandbox.json"), dump_json(file));
  }
  SandboxCfg cfg = sandbox_cfg();
  std::string why;
  const std::string tool = sandbox_tool(&why);
  Json o;
  o["on"] = cfg.on;
  o["net"] = cfg.net;
  o["available"] = !tool.empty();
  o["kind"] = tool.find("bwrap") != std::string::npos ? "bubblewrap" : tool.empty() ? "" : "sandbox-exec";
  if (!why.empty() && tool.empty()) o["reason"] = why;
  const char* forced = getenv("ZOLVA_SANDBOX");
  if (forced && *forced) o["forced"] = true;
  send_json(fd, 200, o);
}

void pending(int fd) {
  JsonArray crashes;
  // Only the beginning is read: the five oldest readable lines are in it,
  // however large the log has grown.
  std::string text;
  const int in = open(data_path(".zolva_crash.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    // The size is tested before each read, so the text can pass 4,000,000 bytes by less than one
    // buffer. A log that cannot be opened leaves the text, and so the list of crashes, empty.
    char buf[65536];
    ssize_t n;
    while (text.size() < 4000000 && (n = read(in, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(in);
  }
  size_t from = 0;
  while (crashes.size() < 5 && from < text.size()) {
    size_t nl = text.find('\n', from);
    const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    from = nl == std::string::npos ? text.size() : nl + 1;
    auto v = try_parse_json(line);
    // Bad lines do not count towards the five, and from has already moved past them, so the loop
    // ends even when no line can be parsed.
    if (!v) continue;
    const Json* s = v->get("signal");
    const Json* at = v->get("at");
    // A number beyond any signal's is no signal (and no undefined cast).
    const double num = s && s->is_number() ? s->as_number() : 0;
    Json c;
    c["message"] = std::string("The Z.O.L.V.A AI engine stopped unexpectedly (") +
                   signal_name(num > -1e6 && num < 1e6 ? static_cast<int>(num) : 0) + ")";
    c["version"] = get_string(*v, "version");
    c["at"] = at && at->is_number() ? at->as_number() : 0.0;
    crashes.push_back(std::move(c));
  }
  Json o;
  o["crashes"] = Json(std::move(crashes));
  o["disabled"] = reports_disabled();
  send_json(fd, 200, o);
}

}  // namespace

bool handle_quality_api(int fd, const HttpRequest& req) {
  const std::string& p = req.path;
  if (p == "/api/models/health") {
    // Any other method returns false with nothing sent, while the POST-only paths below answer 405
    // themselves.
    if (req.method != "GET") return false;
    health(fd);
    return true;
  }
  const bool mine = p == "/api/sandbox" || p == "/api/report/pending" || p == "/api/report/clear" ||
                    p == "/api/report" || p == "/api/check/code" || p == "/api/feedback";
  if (!mine) return false;
  // Snippets are built and run here: a paired phone has no business starting
  // programs on the computer, as with the analyser.
  if (p == "/api/check/code" && t_remote) {
    send_error(fd, 403, "This works only on the computer itself.");
    return true;
  }
  if (!req.headers.count("x-zolva-client")) {
    send_error(fd, 403, "Missing client header.");
    return true;
  }
  if (p == "/api/sandbox") {
    sandbox_settings(fd, req);
    return true;
  }
  if (p == "/api/report/pending") {
    pending(fd);
    return true;
  }
  // The sandbox and pending paths have been served by now, so GET works for them; the paths left
  // take POST alone.
  if (req.method != "POST") {
    send_error(fd, 405, "Use POST.");
    return true;
  }
  if (p == "/api/report/clear") {
    // The result is ignored: a log that is not there counts as cleared.
    std::remove(data_path(".zolva_crash.jsonl").c_str());
    Json o;
    o["ok"] = true;
    send_json(fd, 200, o);
    return true;
  }
  auto body = parse_request_json(req, fd);
  if (!body) return true;
  try {
    if (p == "/api/report") handle_report(fd, *body);
    else if (p == "/api/check/code") handle_check_code(fd, *body);
    else handle_feedback(fd, *body);
  } catch (const std::exception& e) {
    // A handler may throw after it has begun to answer. A second response would corrupt the first,
    // so the error goes out only when nothing has been sent.
    if (!response_started()) send_error(fd, 500, e.what());
  }
  return true;
}
