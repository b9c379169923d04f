// master-edit/probe: media files described for editing, and the editing
// toolchain of this machine checked.
#pragma once

#include <string>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"

namespace vevazizov::master_probe {

extern const vove::StrList KEY_FILTERS;
extern const vove::StrList KEY_ENCODERS;

vove::Val doctor();
std::string describe_doctor(const vove::Val& record);
vove::Val version_of(const std::vector<std::string>& argv);
vove::Val notes_for(const vove::Val& record);
std::string describe(const vove::Val& record);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::master_probe
