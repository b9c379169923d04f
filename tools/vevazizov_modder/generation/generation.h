// Generation services: `qv fal` (recipes, queue runner, uploads, downloads,
// manifest, catalogue and the API-key store the generation clients share),
// `qv sprixen` (sprites, animation sheets and tiles) and `qv comfy` (a local
// ComfyUI server).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vove {
struct Parser;
}  // namespace vove

namespace vevazizov::modder {

struct QvResp;

namespace fal {

// Base addresses of the service (no trailing "/").
extern const char* const PLATFORM;
extern const char* const QUEUE;
extern const char* const REST;
extern const char* const CDN;
extern const char* const WEB;
extern const char* const OPENAPI;
extern const char* const SPRITE_STYLE;

// A new dict of the pairs in order (a repeated key keeps its first place).
vove::Val D(std::initializer_list<std::pair<const char*, vove::Val>> pairs);

// ---- the API-key store
struct Cand {
  std::string source;
  std::function<std::optional<std::string>()> fetch;
  bool plaintext = false;
};
const std::vector<std::string>& KEYRING_ATTRS();
std::string named_key_file();
std::string key_file();
std::string write_key_file(const std::string& key, std::string path);
std::optional<std::string> read_file_key(const std::string& path);
std::string file_mode(const std::string& path);
std::string mask(const std::string& key);
std::string shq(const std::string& text);
bool secret_store(const std::string& label, const std::vector<std::string>& attrs, const std::string& key);
std::optional<std::string> secret_lookup(const std::vector<std::string>& attrs);
bool secret_clear(const std::vector<std::string>& attrs);
bool keyring_set(const std::string& key);
std::optional<std::string> keyring_get();
bool keyring_clear();
// The value of the first NAME assignment of a .env file, the value standing
// on the same line as its name.
std::optional<std::string> read_dotenv_var(const std::string& path, const std::string& name);
std::optional<std::string> read_dotenv(const std::string& path);
std::vector<Cand> key_candidates();
std::string fal_key();
// The key store of one service that keeps its key like fal does (environment,
// a named file, the OS keyring, the default file, .env), and its `key`
// command (set, status, clear).
struct ServiceKey {
  const char* title;         // "Sprixen"
  const char* env_key;       // the variable holding the key
  const char* env_file;      // the variable naming a key file
  const char* default_file;  // "~/.secrets/..."
  const char* label;         // the keyring entry's label
  const char* prefix;        // how the service's keys start
  int tag_len;               // compare only this many characters of it (0: all)
  const char* cmd;           // the qv group
  const std::vector<std::string>& (*attrs)();
};
std::string service_key_file(const ServiceKey& k);
std::vector<Cand> service_key_candidates(const ServiceKey& k);
void service_cmd_key(const ServiceKey& k, const vove::Val& args);
void cmd_key(const vove::Val& args);

// ---- what the Sprixen and Voidless clients share
template <std::size_t N>
std::vector<std::string> words(const char* const (&table)[N]) {
  return std::vector<std::string>(table, table + N);
}
std::string env_text(const char* name);  // "" when unset
std::string one_line_ascii(const vove::Val& v);
// The first key the service's sources give, looked up once a run; without
// one the tool stops, naming where to create a key.
const std::string& service_api_key(const ServiceKey& k, const std::string& where);
// The JSON of a 2xx or 3xx answer (an empty dict for an empty body), nothing
// for an error status, which the service reads itself; no answer at all, or
// one that is no JSON, stops the tool.
std::optional<vove::Val> service_answer(const char* title, const std::string& method, const std::string& base,
                                        const std::string& path, const QvResp& r);
// A subcommand with --url, and --out, --name and --timeout when it writes files.
vove::Parser& service_sub(vove::Parser& group, const char* name, const char* help, bool with_output,
                          const char* url_var, const char* default_url);
// The `key` subcommand (set, status, clear).
void service_key_parser(vove::Parser& group, const ServiceKey& k);
// A --timeout that is given must be a finite number of seconds, 0 or more.
void check_timeout(const vove::Val& args);

// ---- requests, queue, files
std::string req_raw(const std::string& method, const std::string& url, const vove::Val* body,
                    const std::string* raw, std::vector<std::string> headers, bool auth, double timeout);
vove::Val req(const std::string& method, const std::string& url, const vove::Val* body);
vove::Val kv(const vove::Val& words);
vove::Val run(const std::string& model, const vove::Val& arguments, double timeout, bool quiet);
std::string upload(const std::string& path);
std::string upload_cdn(const std::string& name, const std::string& mime, const std::string& data);
vove::Val as_url(const vove::Val& value);
void urls_in(const vove::Val& value, const std::string& path, std::vector<std::vector<std::string>>& out);
std::vector<std::string> download_outputs(const vove::Val& result, const std::string& out_dir,
                                          const std::string& name);
std::string name_for(const vove::Val& args, const std::string& text);
std::string stem_of(const std::string& path);
vove::Val merged(vove::Val base, const vove::Val& extra);
vove::Val generate(const std::string& model, const vove::Val& input, const std::string& out_dir,
                   const std::string& name, bool quiet);
const std::string& model_of(const std::string& recipe);

// ---- catalogue
vove::Val search(const std::string& query, const std::string& category, long long limit);
vove::Val schema(const std::string& endpoint);
vove::Val price(const std::string& endpoint);

void reg(vove::Parser& p);
int main_(const vove::Val& args);
void cmd(const vove::Val& args);

}  // namespace fal

namespace sprixen {

using fal::D;
extern const char* const DEFAULT_URL;
const std::vector<std::string>& KEYRING_ATTRS();
std::string key_file();
std::optional<std::string> read_dotenv(const std::string& path);
std::vector<fal::Cand> key_candidates();
std::string api_key();
void cmd_key(const vove::Val& args);
std::string base_url(const std::string& given);
std::pair<std::string, vove::Val> error_line(long status, const std::string& body);
vove::Val request(const std::string& base, const std::string& method, const std::string& path, const vove::Val* body,
                  int retries);
std::string name_for(const std::string& given, const std::string& text, const char* fallback);
std::string download(const std::string& base, const std::string& url, const std::string& path);
vove::Val png_size(const std::string& path);
void append_manifest(const std::string& folder, const std::string& file_name, const vove::Val& record);
vove::Val project_for(const std::string& base, const std::string& project, const std::string& style,
                      const std::string& view, const std::string& resolution, const std::string& palette);
vove::Val wait(const std::string& base, const std::string& path, double timeout, double interval);
void cmd_sprite(const vove::Val& args, const std::string& base, const std::string& out);
void cmd_animate(const vove::Val& args, const std::string& base, const std::string& out);
void cmd_tile(const vove::Val& args, const std::string& base, const std::string& out);
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace sprixen

namespace voidless {

extern const char* const DEFAULT_URL;
extern const char* const DEFAULT_CDN;
extern const char* const TILESET_MODEL;
const std::vector<std::string>& KEYRING_ATTRS();
std::string key_file();
std::vector<fal::Cand> key_candidates();
void cmd_key(const vove::Val& args);
vove::Val strs(const std::vector<std::string>& items);
std::string base_url(const std::string& url);
std::optional<std::string> cdn_url(const vove::Val& key);
std::string api_key();
std::string error_line(long status, const std::string& body);
vove::Val request(const std::string& base, const std::string& method, const std::string& path, const vove::Val* body,
                  int retries, double timeout);
std::string cost(const vove::Val& resp);
vove::Val frames_of(const vove::Val& asset);
std::string clip_name(const vove::Val& frame, const std::string& fallback);
std::vector<std::string> save_keys(const std::string& out, const std::string& stem, const vove::Val& images,
                                   const std::string& label);
std::string download(const std::string& url, const std::string& path);
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace voidless

namespace comfy {

extern const char* const DEFAULT_URL;
extern const char* const NEGATIVE;
std::string base_url(const std::string& url);
std::string qs(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string uuid_hex();
vove::Val status(const std::string& base);
std::vector<std::string> checkpoints(const std::string& base);
vove::Val txt2img(const std::string& prompt, const std::string& checkpoint, const std::string& negative,
                  std::int64_t width, std::int64_t height, std::int64_t steps, double cfg, std::int64_t seed,
                  const std::string& sampler, const std::string& scheduler, std::int64_t batch);
vove::Val load_workflow(const std::string& path);
vove::Val apply_set(const vove::Val& workflow, const vove::Val& sets);
std::string node_ref(const vove::Val& workflow, const std::string& ref);
std::string title_of(const vove::Val& node);
std::string describe(const vove::Val& reply);
std::string name_for(const vove::Val& args, const std::string& prompt);
std::vector<vove::Val> outputs(const vove::Val& entry);
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace comfy

}  // namespace vevazizov::modder
