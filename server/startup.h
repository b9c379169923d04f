// Start-up of the server process (workspace_server.cpp); its shutdown is the
// HTTP layer's (server/http/http.h).
#pragma once

#include <sys/types.h>

#include <string>

// The whole life of the executable: the tool runner when the first argument is
// "tool", else the HTTP server. The result is the exit code.
int server_main(int argc, char** argv);

// The port to listen on from the PORT text: 1 to 65535, anything else (or no
// number at all) gives 4173.
int parse_port(const char* text);

// Re-blocks the routes listed in model_health.json whose block has not ended.
void restore_model_blocks();

// The start-up line for a server whose effective user is euid: empty unless
// that is root, whose boxes keep root's reach over every file they see.
std::string root_warning(uid_t euid);
