// Placeholder until projects, preview and the app proxy land: nothing here
// claims a request.
#include "server/api.h"
#include "server/workspace/workspace.h"

bool handle_workspace_api(int, const HttpRequest&) { return false; }
bool serve_app_proxy(int, const HttpRequest&) { return false; }
bool serve_preview(int, const HttpRequest&) { return false; }
void dev_open_folder(int fd, const Json&) { send_error(fd, 404, "Not found."); }
void dev_browse(int fd, const Json&) { send_error(fd, 404, "Not found."); }
