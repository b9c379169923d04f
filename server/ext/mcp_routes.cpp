// The "/api/dev/mcp/" routes and the guard that holds money-moving tools for
// the user's approval.
#include <filesystem>

#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/http/http.h"
#include "server/ide/search.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

// Answers the MCP actions of the dev API and decides by name which tool calls need the user's
// approval. A request passes through in stages: an optional project is checked, the config actions
// return early, then the server specs are collected and either listed or searched for the one
// named in the body. Trusting a server comes before the disabled and trust checks, while stop,
// restart and call come after them. The connection's mutex serialises everything that starts,
// kills or calls a server, and a stop interrupts the running call before it waits for that mutex.
bool mcp_money_tool(const std::string& name) {
  static const EcmaRegex read_only = ecma_compiled("^(get|list|search|fetch|read|describe|show|query|lookup|find|check|view|watch)[_-]", false);
  static const EcmaRegex money = ecma_compiled(
      "(order|trade|buy|sell|short|position|liquidat|exercise|transfer|withdraw|deposit|payment|payout|send_?money|wire|"
      "swap|stake|bridge|invoice_pay|charge|refund)", false);
  const std::string n = lower_copy(name);
  // Names come from the MCP server: a search cut short by the limits counts
  // as not read-only and as moving money, so the user is asked.
  thread_local RxMatcher m;
  // The read-only prefix is tested first and wins over a money word: "list_orders" returns false
  // here, while "cancel_order" goes on and matches "order". The prefix needs a "_" or "-" after
  // it, so "getOrder", lowered to "getorder", is held for approval.
  if (m.search(read_only, n) == RxResult::Match) return false;
  return m.search(money, n) != RxResult::NoMatch;
}

namespace {

const char kDefaultConfig[] = "{\n  \"mcpServers\": {}\n}\n";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

void dev_mcp(int fd, const std::string& action, const Json& body) {
  const std::string project = get_string(body, "project");
  std::string project_dir;
  if (!project.empty()) {
    if (!valid_project_name(project)) return send_error(fd, 400, "Invalid project.");
    project_dir = projects_root() + "/" + project;
    std::error_code ec;
    if (!fs::is_directory(project_dir, ec)) return send_error(fd, 404, "Project not found.");
  }
  const std::string config_path = ext_root() + "/mcp.json";
  if (action == "config_get") {
    Json o = JsonObject{};
    o["text"] = read_small(config_path, 1000000).value_or(kDefaultConfig);
    return send_json(fd, 200, o);
  }
  if (action == "config_set") {
    const std::string text = get_string(body, "text");
    try {
      // Parsed only as a check; the text is saved as the user typed it, layout included.
      Json j = parse_json(text);
      if (!j.is_object()) return send_error(fd, 400, "That is not valid JSON: not an object");
    } catch (const std::exception& e) {
      return send_error(fd, 400, std::string("That is not valid JSON: ") + e.what());
    }
    if (!write_file_private(config_path, text)) return send_error(fd, 500, "Could not save.");
    Json o = JsonObject{};
    o["ok"] = true;
    return send_json(fd, 200, o);
  }
  std::vector<McpSpec> specs = mcp_collect_specs(project, project_dir);
  if (action == "list") {
    const Json* st = body.get("start");
    const bool start = st && st->is_bool() && st->as_bool();
    JsonArray out;
    for (const McpSpec& spec : specs) {
      const bool trusted = mcp_trusted(project_dir, spec);
      std::shared_ptr<McpConn> conn;
      // A server that is untrusted or disabled gets no connection, so its entry is built from the
      // spec and a null pointer.
      if (trusted && !spec.disabled) {
        conn = mcp_conn(project, project_dir, spec);
        if (start) {
          McpView v = conn->snapshot();
          // try_lock keeps the list from waiting behind a call, which holds the mutex until its
          // reply arrives. A server with a recorded error is not retried here.
          if (!v.running && v.last_error.empty() && conn->mu.try_lock()) {
            // Tested again under the lock, since another request may have started the server after
            // the snapshot was taken.
            if (!conn->running && conn->last_error.empty()) mcp_start(*conn);
            conn->mu.unlock();
          }
        }
      }
      out.push_back(mcp_conn_json(spec, conn.get(), trusted));
    }
    Json o = JsonObject{};
    o["servers"] = out;
    return send_json(fd, 200, o);
  }
  const std::string name = get_string(body, "server");
  const McpSpec* spec = nullptr;
  // There is no break, so the last spec of that name wins. The pointer leads into specs, which
  // must stay unchanged from here on.
  for (const McpSpec& s : specs)
    if (s.name == name) spec = &s;
  if (!spec) return send_error(fd, 404, "No MCP server named " + quoted(name) + ".");
  if (action == "trust") {
    const Json* t = body.get("trust");
    // Only a JSON false withdraws trust; a missing member grants it.
    const bool trust = !(t && t->is_bool() && !t->as_bool());
    if (!mcp_trust_update(project_dir, *spec, trust)) return send_error(fd, 500, "Could not save.");
    Json o = JsonObject{};
    o["ok"] = true;
    return send_json(fd, 200, o);
  }
  if (spec->disabled) return send_error(fd, 400, "That MCP server is disabled in its config.");
  if (!mcp_trusted(project_dir, *spec))
    return send_error(fd, 403,
                      "This project's MCP server " + quoted(name) +
                          " is not trusted yet. Trust it in Extensions \xE2\x86\x92 MCP first.");
  std::shared_ptr<McpConn> conn = mcp_conn(project, project_dir, *spec);
  if (action == "stop") {
    // A stop is not held up by a call in progress: the call is ended.
    mcp_interrupt(*conn);
    std::lock_guard<std::mutex> lock(conn->mu);
    // Reset once the interrupted call has let go of the mutex, so that the flag does not linger
    // into the next call.
    conn->abort = false;
    mcp_kill(*conn);
    // With the error gone, a later list with "start" may launch the server again.
    conn->last_error.clear();
    conn->publish();
    return send_json(fd, 200, mcp_conn_json(*spec, conn.get(), true));
  }
  std::lock_guard<std::mutex> lock(conn->mu);
  if (action == "restart") {
    mcp_start(*conn);
    return send_json(fd, 200, mcp_conn_json(*spec, conn.get(), true));
  }
  if (action == "call") {
    const std::string tool = get_string(body, "tool");
    const Json* ok = body.get("money_ok");
    // Tested before the server is started, so a refused call launches nothing. Only a JSON true
    // counts as approval, not "true" or 1.
    if (mcp_money_tool(tool) && !(ok && ok->is_bool() && ok->as_bool()))
      return send_error(fd, 428,
                        "BLOCKED: " + quoted(tool) +
                            " can place, change or cancel an order or move money, so the user must approve this exact "
                            "call first. Show them the details and ask.");
    // Unlike the list, a call tries to start the server even when an earlier error is on record.
    if (!conn->running) mcp_start(*conn);
    if (!conn->running)
      return send_error(fd, 502, "MCP server " + quoted(name) + " is not running: " + conn->last_error);
    Json params = JsonObject{};
    params["name"] = tool;
    const Json* args = body.get("arguments");
    params["arguments"] = args && args->is_object() ? *args : Json(JsonObject{});
    const int timeout = static_cast<int>(clamp_number(body.get("timeout"), 5, 900, 120));
    try {
      Json result = mcp_rpc(*conn, "tools/call", params, timeout, false);
      return send_json(fd, 200, result);
    } catch (const std::exception& e) {
      const std::string msg = e.what();
      // A failed call does not by itself end the server: only a stdio connection with a recorded
      // error is killed. The message was copied beforehand.
      if (conn->type == "stdio" && !conn->last_error.empty()) mcp_kill(*conn);
      conn->publish();
      return send_error(fd, 502, "MCP call failed: " + msg);
    }
  }
  // Reached only for a known, enabled and trusted server; otherwise an unknown action gets one of
  // the earlier errors.
  send_error(fd, 404, "Unknown MCP action.");
}
