// qv backup: snapshots of a folder as ZIP archives with a manifest of sizes
// and SHA-1s, kept per backup name under the data folder; list, diff and
// restore.
#pragma once

#include <string>
#include <vector>

namespace vove {
struct Val;
struct Parser;
}  // namespace vove

namespace vevazizov::modder::backup {

extern const char* const DOC;

void reg(vove::Parser& p);
int main_(const vove::Val& args);
std::string create(const std::string& src, std::string name, const std::string& note);
std::vector<std::string> snapshots(const std::string& name);
vove::Val manifest(const std::string& zip_path);
vove::Val diff(const std::string& name, const std::string& target, const std::string& snapshot);
void restore(const std::string& name, const std::string& to, const std::string& snapshot, bool clean, bool yes);
vove::Val scan_dir(const std::string& folder);
std::string stamp_now();
std::string root_of(const std::string& name);
bool create_exclusive(const std::string& path);
long mtime_t(const std::string& path);

}  // namespace vevazizov::modder::backup
