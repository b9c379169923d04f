// The tool names of the social family's replica, founder and duel tools. The
// records are constants in the tool registry's section, so registering costs
// nothing when the executable starts.
#include "runtime/tool.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

VEVAZIZOV_REG(reg_rp_imgdiff, "replica-diff/imgdiff", vevazizov::rp_imgdiff::main);
