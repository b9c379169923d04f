// "/api/dev/tools/": the tools page's list, install, cancel and remove.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/install/install.h"

void dev_tools(int fd, const std::string& op, const Json& body) {
  const std::string id = get_string(body, "id");
  if (op == "list") {
    const Json* d = body.get("detect");
    send_json(fd, 200, tools_list_json(d && d->is_bool() && d->as_bool()));
    return;
  }
  if (op == "install") {
    if (!tool_spec(id)) {
      send_error(fd, 404, "Unknown tool.");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(g_tools_mu);
      // A cancelled run may still be busy in its staging folder: a new run
      // of the same id would share that folder, so it waits for the end.
      if (g_tool_threads.count(id)) {
        send_json(fd, 200, Json(JsonObject{{"started", false}, {"running", true}}));
        return;
      }
      ToolJob job;
      job.started = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
      g_tool_jobs[id] = job;
      g_tool_threads.insert(id);
    }
    try {
      std::thread(tools_install_run, id).detach();
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(g_tools_mu);
      g_tool_threads.erase(id);
      g_tool_jobs[id].state = "error";
      g_tool_jobs[id].message = e.what();
      send_error(fd, 500, "Could not start the install.");
      return;
    }
    send_json(fd, 200, Json(JsonObject{{"started", true}}));
    return;
  }
  if (op == "cancel") {
    {
      std::lock_guard<std::mutex> lock(g_tools_mu);
      auto it = g_tool_jobs.find(id);
      if (it != g_tool_jobs.end() && it->second.state == "running") it->second.state = "cancel";
    }
    send_json(fd, 200, Json(JsonObject{{"ok", true}}));
    return;
  }
  if (op == "remove") {
    {
      std::lock_guard<std::mutex> lock(g_tools_mu);
      if (g_tool_threads.count(id)) {
        send_error(fd, 409, "That tool is being installed; cancel the install first.");
        return;
      }
      Json manifest = tools_manifest_locked();
      if (manifest.is_object() && manifest.as_object().count(id)) {
        const std::string root = tools_root();
        const std::string dir = get_string(manifest.get(id), "dir");
        // Only the tool's own folder: directly in the tools folder and named
        // by the id, never "." or "..", whatever a changed manifest says.
        if (!dir.empty() && dir == root + "/" + id && id.find('/') == std::string::npos && id != "." &&
            id != ".." && !id.empty()) {
          BeneathRoot r;
          if (beneath_root(r, root)) beneath_remove_all(r, id);
        }
        manifest.as_object().erase(id);
        if (!tools_manifest_save_locked(manifest)) {
          send_error(fd, 500, "Could not save installed.json.");
          return;
        }
      }
      g_tool_jobs.erase(id);
    }
    lib_tools_path_refresh();
    send_json(fd, 200, Json(JsonObject{{"ok", true}}));
    return;
  }
  send_error(fd, 404, "Unknown tools action.");
}
