// Placeholders until text search, the symbol index and the ZIP export land.
#include "server/http.h"
#include "server/ide/ide.h"
#include "server/json.h"

void ide_search(int sock, const std::string&, const Json&) { send_error(sock, 404, "Unknown workspace action."); }

bool is_binary_blob(const std::string& data) {
  return data.find('\0') < 8192;
}

void ide_index(int sock, const std::string&) { send_error(sock, 404, "Unknown workspace action."); }

void ide_zip(int sock, const std::string&, const std::string&) { send_error(sock, 404, "Unknown workspace action."); }
