// The game-modding tool `qv`: its group table and the helpers every group
// shares (ending a run, JSON results, paths under Linux and WSL, whole-file
// reads and writes, listings, globs, HTTP, encoders, SHA-1 and the ZIP
// writer). The image library is img.h; the backup group is backup.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base64.h"
#include "runtime/digest.h"
#include "runtime/zipfile.h"

namespace vove {
struct Val;
struct Parser;
}  // namespace vove

namespace vevazizov::modder {

// One row of the group table: the group word, the function that adds its
// sub-parser and the function that runs it on the parsed arguments.
struct Group {
  const char* name;
  void (*reg)(vove::Parser&);
  int (*main_)(const vove::Val&);
};

extern const char* const QV_VERSION;
// The top-level help text (the group list with one line per group).
const std::string& qv_doc();
std::vector<Group>& groups();
// Adds the sub-parser of a group whose commands are words of their own
// (stored under "cmd"): its description printed as written, "<cmd>" in its
// usage, and a run without a command shows the group's help.
vove::Parser& group_parser(vove::Parser& p, const char* name, const char* doc, const char* help);
int qv_tool(const std::vector<std::string>& argv);
int qv_main(const std::vector<std::string>& argv);

// ---- paths, files, host and console

extern const char* const PS_UTF8;

// "qv: " + message on standard error (standard output flushed first), then
// ends the run with `code`.
[[noreturn]] void die(const std::string& message, int code = 1);
void emit_json(const vove::Val& v, int indent = 2);
// The value of an environment setting, def when it is unset or empty.
std::string setting(const char* name, const char* def = "");
std::string name_of_path(const std::string& p);
std::string path_str(const std::string& p);
std::string home_dir();
std::string expanduser(const std::string& p);
std::string data_dir();
bool is_wsl();
std::string to_posix(const std::string& p);
std::string to_win(const std::string& p);
std::string ps_exe();
// An open file descriptor, closed when it goes out of scope (-1: none).
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};
// Whole file, "" when it cannot be read or is not a regular file (a FIFO
// named as an input is never waited on). A file longer than the runtime's
// whole-file cap (vove::kMaxReadBytes) ends the run with qv's error naming
// its size, before any of it is read.
std::string slurp(const std::string& path);
// At most n bytes from the start of the file, "" as for slurp.
std::string head_bytes(const std::string& path, std::size_t n);
// Creates the folders above path (failures left for the write that follows
// to report); the parent folder's path, "" for a bare name.
std::string make_parents(const std::string& path);
// Writes the whole file (parents created); an open or write failure is an
// OSError, so a short file on a full disk is never taken for success.
void spit(const std::string& path, const std::string& data);
// The same bytes written through a temporary file beside the path and a
// rename, for rewrites of a user's own file (a package unpacked onto itself,
// an edited weapon file): a crash or a full disk never leaves the only copy
// half written.
void spit_replace(const std::string& path, const std::string& data);
// Whether the path names anything (links followed: a dangling link does not).
bool pexists(const std::string& path);
// The size of the file (links followed), -1 when it cannot be found.
long long size_of(const std::string& path);
// The last path element without its last extension ("a.b.exe" gives "a.b");
// a leading dot starts no extension.
std::string stem_of(const std::string& path);
// One plain name: not empty, not "." or "..", no "/", "\\" or NUL.
bool plain_component(const std::string& name);
// A relative path of plain names joined by "/": it can only lead below the
// folder it is joined to.
bool plain_relative(const std::string& rel);
// len() of a list or dict, 0 for anything else.
std::size_t count_of(const vove::Val& v);
// Regular files below root, relative to it ("/" separators), byte order. A
// link to a file is listed under the link's own name.
std::vector<std::string> rglob_files(const std::string& root, const std::set<std::string>& skip);
bool fnmatch_at(const std::string& name, std::size_t i, const std::string& pattern, std::size_t j);

// ---- network

struct QvResp {
  std::int64_t status = 0;
  std::string body;
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;
};
// Where a request may lead. The address a user configured (a service's base,
// a ComfyUI on this machine) is fetched as given; a URL that came from a
// service's answer, a page or a file is `answered`, and goes only to public
// addresses, on every hop. Either way every redirect to another origin than
// the first is public-only too: its address came from an answer.
enum class Reach { configured, answered };
// Redirects are followed here, one hop at a time, each new host resolved,
// judged and connected to by the network hook itself.
QvResp qv_http(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string* body, double timeout, Reach reach = Reach::configured);

// ---- encoders, sizes and terminal input

std::string getpass_line(const std::string& prompt);
void sleep_s(double seconds);
std::string urlencode(const std::string& s);
// Base64 of data, padded (the runtime's encoder).
inline std::string b64(const std::string& data) { return vove::b64::encode(data); }
std::string guess_mime(const std::string& path);
std::pair<long long, long long> parse_size(const std::string& text);
// The runs of ASCII letters and digits in a lower-cased text, joined by one
// sep each: every other byte only separates ("hades ii: war!" gives
// "hades-ii-war" with "-", "hadesiiwar" with "").
std::string alnum_runs(const std::string& lowered, const std::string& sep);
// The extension of the last path element, lower-cased (".png"), "" for none.
std::string ext_lower(const std::string& path);

// ---- SHA-1 and the ZIP writer

using Sha1 = vove::Sha1;
// SHA-1 of a file read 1 MiB at a time. Any open or read error is an OSError:
// a digest of part of a file is never given as the file's.
std::string sha1_file(const std::string& path);

// The runtime's writer of archive files.
using ZipWriter = vove::zip::ZipWriter;

}  // namespace vevazizov::modder
