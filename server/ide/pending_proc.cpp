// Placeholders until app processes and the janitor land: the least that lets
// the router and the app proxy build and answer.
#include "server/http.h"
#include "server/ide/ide.h"
#include "server/json.h"

std::map<std::string, std::shared_ptr<AppProc>> g_procs;
std::mutex g_procs_mutex;

std::shared_ptr<AppProc> proc_start(const std::string&, const std::string&, const std::string&, std::string& err) {
  err = "Could not start the app.";
  return nullptr;
}

std::shared_ptr<AppProc> proc_get(const std::string& project) {
  std::lock_guard<std::mutex> lock(g_procs_mutex);
  auto it = g_procs.find(project);
  return it == g_procs.end() ? nullptr : it->second;
}

void proc_stop(const std::string& project) {
  std::lock_guard<std::mutex> lock(g_procs_mutex);
  g_procs.erase(project);
}

Json proc_status_json(const std::shared_ptr<AppProc>&) {
  Json o{JsonObject{}};
  o["running"] = false;
  return o;
}

void agent_proc_tail(int sock, const std::string& project, const Json&) {
  Json o = proc_status_json(proc_get(project));
  o["log"] = "";
  send_json(sock, 200, o);
}

void ide_janitor() {}
