// What the Sprixen and Voidless clients share: their key lookup, the reading
// of a JSON answer, the common options of their subcommands and the `key`
// subcommand. Each service keeps its own headers, retries and error texts.
#include <cmath>
#include <cstdlib>
#include <map>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/generation/generation.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::fal {

// Holds the steps that service clients share around their own requests. service_api_key() finds
// the key, service_answer() sorts a reply into a parsed value, a fatal error or an HTTP error left
// to the client, and the parser helpers declare the options that those clients and
// service_cmd_key() read. check_timeout() belongs before the first request of a job. Environment
// variables are read through env_text(), where unset and empty look the same.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string one_line_ascii(const vove::Val& v) {
  vove::DumpOpts o;
  o.indent = -1;
  o.ensure_ascii = true;
  return vove::dumps(v, o);
}

// The cache is keyed by the address of k, so callers must pass one long-lived object, not a copy.
// The map is never destroyed and its nodes don't move, which keeps the returned reference valid.
const std::string& service_api_key(const ServiceKey& k, const std::string& where) {
  // Looked up once a run: every source may start secret-tool.
  static auto& cache = *new std::map<const ServiceKey*, std::string>;
  std::string& key = cache[&k];
  if (key.empty())
    for (const Cand& c : service_key_candidates(k))
      if (std::optional<std::string> found = c.fetch()) {
        key = *found;
        break;
      }
  if (key.empty())
    die(std::string("no ") + k.title + " key. Create one at " + where + ", then `qv " + k.cmd + " key set` (or set " +
        k.env_key + ")");
  return key;
}

// No value means a status outside 200 to 399, whose body the caller has to explain. Status 0 means
// that no HTTP answer came. An empty body counts as an empty dict, so callers can look up fields
// in it.
std::optional<vove::Val> service_answer(const char* title, const std::string& method, const std::string& base,
                                        const std::string& path, const QvResp& r) {
  const std::string what = std::string(title) + " " + method + " " + path;
  if (r.status == 0) {
    // Without its first letter the word matches both "Timeout" and "timeout".
    if (r.error.find("imeout") != std::string::npos) die(what + " failed: " + r.error);
    die(std::string("no ") + title + " API at " + base + " (" + r.error + ")");
  }
  if (r.status < 200 || r.status > 399) return std::nullopt;
  if (r.body.empty()) return vove::Val::dict();
  try {
    return vove::loads(vove::decode_utf8_replace(r.body));
  } catch (const vove::PyErr&) {
    die(what + " answered with something that isn't JSON");
  }
}

// Returns the new parser so that the client can add its own options. with_output is for commands
// that wait for a job and save files.
vove::Parser& service_sub(vove::Parser& group, const char* name, const char* help, bool with_output,
                          const char* url_var, const char* default_url) {
  vove::Parser& s = group.sub(name, "");
  s.help = help;
  s.opt({"--url"}).help = std::string("API address (default: $") + url_var + " or " + default_url + ")";
  if (with_output) {
    s.opt({"--out"}).def("assets/gen").help = "output folder (default assets/gen)";
    s.opt({"--name"}).help = "output file stem";
    vove::Arg& t = s.opt({"--timeout"});
    t.type = "float";
    t.def(900).help = "seconds to wait for the result";
  }
  return s;
}

// `key` without an action is accepted; service_cmd_key() then shows the status.
void service_key_parser(vove::Parser& group, const ServiceKey& k) {
  const std::string cmd = k.cmd, env = k.env_key;
  vove::Parser& key = group.sub(
      "key", "`qv " + cmd + "` takes the key from " + env + " first, then from a file named by " + k.env_file +
                 ", then from the OS keyring (libsecret's secret-tool, as `qv fal key` uses: Linux), then from " +
                 k.default_file + " (owner-only, what `qv " + cmd + " key set` writes where there's no keyring), "
                 "then from " + env + "=... in a .env. Keys are never printed in full.");
  key.help = std::string("store / inspect the ") + k.title + " API key (OS keyring first)";
  key.has_subcommand = true;
  key.subcommand_dest = "action";
  key.subcommand_metavar = "<action>";
  key.subcommand_required = false;
  vove::Parser& ks = key.sub("set", "");
  ks.help = "store a key from a hidden prompt (or --from-file)";
  ks.opt({"--from-file"}).metavar = "PATH";
  ks.opt({"--file-only"}).store_true().help = "skip the OS keyring; write the owner-only key file";
  key.sub("status", "").help = "show every source and which one is active (keys are masked)";
  key.sub("clear", "").help = "delete the stored key (keyring entry and key file)";
}

void check_timeout(const vove::Val& args) {
  // The limit is the user's; one that is not a number of seconds would make
  // the deadline meaningless, so it is refused before anything is sent.
  const vove::Val tv = vove::get(args, "timeout");
  // Commands declared without --timeout have no value to check.
  if (tv.is_none()) return;
  const double t = vove::to_float(tv);
  if (!std::isfinite(t) || t < 0) die("--timeout must be a finite number of seconds, 0 or more");
}

}  // namespace vevazizov::modder::fal
