// The tool names of the social family's replica, founder and duel tools. The
// records are constants in the tool registry's section, so registering costs
// nothing when the executable starts.
#include "runtime/tool.h"
#include "tools/vevazizov_social/duel/duel.h"
#include "tools/vevazizov_social/founder/founder.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

VEVAZIZOV_REG(reg_rp_imgdiff, "replica-diff/imgdiff", vevazizov::rp_imgdiff::main);
VEVAZIZOV_REG(reg_rp_parity, "replica-diff/parity", vevazizov::rp_parity::main);
VEVAZIZOV_REG(reg_founder_ue, "founder-cfo/unit_economics", vevazizov::founder::ue::main);
VEVAZIZOV_REG(reg_duel, "duel/duel", vevazizov::duel::main);
VEVAZIZOV_REG(reg_rp_reviews, "replica-entrepreneur/reviews", vevazizov::rp_reviews::main);
VEVAZIZOV_REG(reg_rp_sweep, "replica-brand/sweep", vevazizov::rp_sweep::main);
VEVAZIZOV_REG(reg_rp_listing, "replica-launch/listing", vevazizov::rp_listing::main);
VEVAZIZOV_REG(reg_founder_panel, "founder-consumer/panel", vevazizov::founder::panel::main);
VEVAZIZOV_REG(reg_founder_vw, "founder-pricing/van_westendorp", vevazizov::founder::vw::main);
VEVAZIZOV_REG(reg_founder_plan, "founder-plan/compile", vevazizov::founder::plan::main);
