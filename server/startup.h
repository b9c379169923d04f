// Start-up and shutdown of the server process.
#pragma once

// The whole life of the executable: the tool runner when the first argument is
// "tool", else the HTTP server. The result is the exit code.
int server_main(int argc, char** argv);

// The port to listen on from the PORT text: 1 to 65535, anything else (or no
// number at all) gives 4173.
int parse_port(const char* text);

// Re-blocks the routes listed in model_health.json whose block has not ended.
void restore_model_blocks();

// Creates the shutdown pipe, starts the watcher threads and installs the
// handlers of SIGTERM, SIGINT and SIGHUP.
void install_shutdown_hook();
void zolva_on_term(int sig);
// Stops every MCP child process, at most once per process.
void zolva_shutdown_children();
// Appends one line to .zolva_crash.jsonl and re-raises the signal.
void install_crash_log();
void zolva_crash_handler(int sig);

// Under a supervisor (ZOLVA_SUPERVISED "1"): stops the children and ends the
// process with 75, the supervisor's cue to start it again at once. False,
// doing nothing, when not supervised.
bool zolva_request_restart();
// Stops the children and ends the process with 0 through the same path.
void zolva_request_stop();
