// Placeholders until git operations and history checkpoints land.
#include "server/http.h"
#include "server/ide/ide.h"
#include "server/json.h"

void ide_git(int sock, const std::string&, const Json&) { send_error(sock, 404, "Unknown workspace action."); }

void ide_history(int sock, const std::string&, const std::string&, const std::string&, const Json&) {
  send_error(sock, 404, "Unknown workspace action.");
}
