// Private to the installer: what the install job and its source lookups share.
#pragma once

#include <string>

#include "server/install/install.h"

// The working values of one install.
struct Resolved {
  std::string url, file, sha256, version;
  std::string kind = "sha256";  // "sha256", "https-only", "npm", "go"
};

// Fills r from the entry's "src"; for npm and go builds the tool in stage.
// Throws std::runtime_error with the user's sentence.
void tools_resolve_source(const std::string& id, const Json& entry, const std::string& stage, Resolved& r);

// mkdir -p; errors ignored.
void tools_mkdir(const std::string& path);

// tools_root() without creating anything.
std::string tools_root_path();
