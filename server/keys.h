// Provider keys: the key table, the key file and the credentials gateway.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// Every provider key known to the process, name to value: the gateway's keys,
// then the key file's. Filled at start-up before other threads exist.
extern std::map<std::string, std::string> g_keys;
// Only the keys read from the key file ("saved in the app").
extern std::map<std::string, std::string> g_app_keys;

// The entries of a .zolva_keys.env text in file order (a later duplicate
// replaces an earlier one when stored).
std::vector<std::pair<std::string, std::string>> parse_key_file(const std::string& text);

// Start-up steps: the credentials gateway (when LLM_CREDENTIALS_URL and
// LLM_API_KEY are set), then the key file of the data directory.
void load_gateway_credentials();
void load_key_file();
