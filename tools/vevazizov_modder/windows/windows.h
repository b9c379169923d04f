// Windows game automation from WSL: `qv win` (the bridge to Windows programs,
// processes, launching games and registry values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vove {
struct Val;
struct Parser;
}  // namespace vove

namespace vevazizov::modder::win {

extern const char* const DOC;
// Ends the run with the platform message unless this is WSL.
void check_platform();
// One PowerShell command text; its standard output (carriage returns
// removed). A failure ends the run with PowerShell's error text.
std::string powershell(const std::string& script, int timeout_s);
std::string wsl_cwd();
// The group's folder in the Windows user's local application data, created.
std::string local_appdata();
std::string nt_basename(const std::string& p);
std::string nt_dirname(const std::string& p);
std::string exe_name(const std::string& p);
std::string resolve(const std::string& p);

vove::Val processes(const std::string& name);
// Prints taskkill's answer; false when the process was not ended.
bool kill_pid(std::int64_t pid);
// Refuses targets and arguments that cmd.exe would act on.
void launch(const std::string& target, const std::vector<std::string>& args, bool steam);
std::optional<std::int64_t> pid_of(const std::string& exe);
// Prints the registry tool's answer; false when it failed. A change first
// exports the key; an existing key that cannot be exported is not changed.
bool reg_cmd(const std::string& action, const std::string& key, const std::string& value, const std::string& data,
             const std::string& type);

void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace vevazizov::modder::win
