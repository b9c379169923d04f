// The installer of outside tools: what other folders use of it.
#pragma once

#include <memory>
#include <string>

// Rebuilds the list of folders that hold installed outside tools and publishes
// it. It never touches the process environment: setenv while other threads
// run getenv is undefined behaviour, so readers take the published values.
void lib_tools_path_refresh();

// The search path for outside programs: the installed tools' folders, then the
// PATH the process started with ("/usr/local/bin:/usr/bin:/bin" without one).
std::shared_ptr<const std::string> tools_path();
// The installed tools' folders joined with ':' (empty when none); what child
// processes get as ZOLVA_TOOL_BIN.
std::shared_ptr<const std::string> tool_bin();
