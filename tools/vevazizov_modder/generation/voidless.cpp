// `qv voidless`: sprites, 8-way rotations and animation sets on one asset
// from the Voidless service: its client (a POST is retried only after a 429,
// since a gateway error may hide a job still running and charging), the
// option tables, frames, clip names and downloads, and the reports.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/generation/generation.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::voidless {

// Last resort in base_url, after the --url argument and VOIDLESS_API_URL. It stops at the host
// because request appends "/api" and the path itself.
const char* const DEFAULT_URL = "https://api.voidless.gg";
const char* const DEFAULT_CDN = "https://cdn.voidless.gg";
// cmd_sprite puts this in place of whatever --model says when the type is "tileset". It is also
// one of MODELS, so a user can pick it for other types.
const char* const TILESET_MODEL = "gpt-image-2.5";

namespace {

// The bare host, without a scheme. Besides appearing in messages it is a value in KEYRING_ATTRS,
// so changing it also changes the attributes that describe the stored key.
constexpr const char* WEB_HOST = "voidless.gg";
constexpr const char* WEB = "https://voidless.gg";

// These tables become the choices of the options in reg, and the picked text goes into the request
// body unchanged. The spelling is therefore part of the protocol, and cmd_sprite also compares the
// type with "tileset".
constexpr const char* TYPES[6] = {"object", "character", "character portrait", "artwork", "tileset", "ui"};
constexpr const char* MODELS[6] = {"flux2-klein",     "gpt-image-2.5",  "seedream-5-flash",
                                   "nano-banana-2",   "retro-diffusion", "flux-juggernaut"};
constexpr const char* DIMENSIONS[3] = {"2d", "top down", "isometric"};
constexpr const char* SIZES[5] = {"32", "64", "128", "512", "1024"};
constexpr const char* FACINGS[2] = {"forward", "right"};
constexpr const char* POSES[2] = {"idle", "tpose"};
constexpr const char* QUALITIES[2] = {"high", "ultra"};
constexpr const char* BODY_TYPES[2] = {"humanoid", "quadruped"};

// reg hands this text to the parser as a bare char pointer. The function-local static keeps the
// string alive until the program ends, so that pointer stays valid after reg returns.
const std::string& doc() {
  static const std::string d =
      std::string("2D game art from Voidless (") + WEB +
      "): sprites, 8-way turns, and animation sets that keep one size.\n"
      "\n"
      "    qv voidless key set                                  # hidden prompt; or set VOIDLESS_API_KEY\n"
      "    qv voidless credits                                  # plan and credits left\n"
      "    qv voidless sprite \"a rusty scrap drone enemy\" --facing right --name drone\n"
      "    qv voidless sprite \"a red health potion\" --type object --size 64 --style pixel-art\n"
      "    qv voidless rotate <asset_id>                        # one sprite -> 8 facings (10 credits)\n"
      "    qv voidless animate <asset_id> --preset platformer-character   # several clips in one call\n"
      "    qv voidless animate <asset_id> --prompt \"walk: walks left; hit: recoils\" --hold-facing\n"
      "    qv voidless presets                                  # named animation sets you can ask for\n"
      "    qv voidless asset <asset_id>                         # frames, image keys and download urls\n"
      "    qv voidless fetch <asset_id> --out assets/gen        # download every frame again, free\n"
      "\n"
      "Voidless keeps a generated sprite as an asset and later calls add frames to it (`rotate` the eight\n"
      "facings, `animate` clips at the asset's base size). --hold-facing ends each clip on the frame it began\n"
      "with, so a directional loop doesn't drift; on an 8-way rotation the left-side clips are mirrored from the\n"
      "right-side ones by default (half the price), and --no-flip-facings animates them too.\n"
      "\n"
      "Voidless is a separate paid service: it needs an account on a plan with API access (Voidless+, as of\n"
      "October 2026), an API key (" +
      WEB +
      "/api-docs) and credits. An image costs 1 credit on the default model and up to\n"
      "15 on others (--model lists them), an 8-way rotation 10, an animation set 100 a pass (200 for 1024 px\n"
      "sprites); --type tileset is always drawn by gpt-image-2.5 at 5 credits whatever --model says, because the\n"
      "server uses that model for tilesets. `qv voidless credits` shows what is left. The key is read from\n"
      "VOIDLESS_API_KEY, else from where `qv voidless key set` stored it (the desktop keyring on Linux, an\n"
      "owner-only ~/.secrets/voidless-key elsewhere), else from VOIDLESS_API_KEY=... in a .env.\n"
      "\n"
      "Files land in --out (default assets/gen), and each call appends a line to <out>/voidless_manifest.jsonl\n"
      "(asset and frame ids, prompt, settings, files) so an asset can be traced back to the call that made it.\n";
  return d;
}

}  // namespace

// The list reads as name, value, name, value. It is a function because service_key stores its
// address, and the static inside is built on the first call, whatever the order of other
// initialisers.
const std::vector<std::string>& KEYRING_ATTRS() {
  static const std::vector<std::string> attrs = {"service", WEB_HOST, "key", "api"};
  return attrs;
}

// The one description of the key that reading, storing, listing candidates and the `key`
// subcommand share, so they agree on the variable, the file and the keyring entry. The fields are
// filled by position, so their order has to follow fal::ServiceKey.
const fal::ServiceKey& service_key() {
  static const fal::ServiceKey k = {"Voidless",    "VOIDLESS_API_KEY", "QV_VOIDLESS_KEY_FILE", "~/.secrets/voidless-key",
                                    "Voidless API key (quavik)", "vl_live_", 0, "voidless", &KEYRING_ATTRS};
  return k;
}

std::string key_file() { return fal::service_key_file(service_key()); }
std::vector<fal::Cand> key_candidates() { return fal::service_key_candidates(service_key()); }
void cmd_key(const vove::Val& args) { fal::service_cmd_key(service_key(), args); }

vove::Val strs(const std::vector<std::string>& items) { return vove::strlist(items); }

// The first non-empty source wins: the argument, then VOIDLESS_API_URL, then the default. Trailing
// slashes are cut because request appends "/api", and "host//" would otherwise become
// "host///api".
std::string base_url(const std::string& url) {
  std::string b = !url.empty() ? url : !fal::env_text("VOIDLESS_API_URL").empty() ? fal::env_text("VOIDLESS_API_URL") : DEFAULT_URL;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

// VOIDLESS_CDN_URL wins over the default when it is not empty. The result has no trailing slash,
// and both users count on that: cdn_url joins with one "/", and download tests for this base plus
// "/" to tell a configured address from an answered one.
std::string cdn_base() {
  std::string base = !fal::env_text("VOIDLESS_CDN_URL").empty() ? fal::env_text("VOIDLESS_CDN_URL") : DEFAULT_CDN;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Turns an image key from the service into an address to download. Non-strings, empty strings and
// "gdrive:" keys yield nothing, and callers skip those rather than fail. Comparing rfind(prefix,
// 0) with 0 is a starts-with test.
std::optional<std::string> cdn_url(const vove::Val& key) {
  if (!key.is_str() || key.s.empty() || key.s.rfind("gdrive:", 0) == 0) return std::nullopt;
  // A key that is already a whole URL passes through unchanged, so its host may differ from the
  // CDN. download checks for that case and restricts it.
  if (key.s.rfind("http://", 0) == 0 || key.s.rfind("https://", 0) == 0) return key.s;
  // Leading slashes are dropped so the join has exactly one: "//a/b.png" and "a/b.png" give the
  // same address.
  std::size_t k = 0;
  while (k < key.s.size() && key.s[k] == '/') ++k;
  return cdn_base() + "/" + key.s.substr(k);
}

std::string api_key() { return fal::service_api_key(service_key(), std::string(WEB) + "/api-docs"); }

// Boils a failed answer down to one message, trying the most specific text first: error.message,
// then a top-level message, then the error value itself, then the start of the raw body. Status
// 402 with {"error": {"message": "no credits"}} gives "HTTP 402: no credits".
std::string error_line(long status, const std::string& body) {
  const std::string head = "HTTP " + std::to_string(status) + ": ";
  vove::Val v;
  try {
    v = vove::loads(vove::decode_utf8_replace(body));
  } catch (const vove::PyErr&) {
    // A body that isn't JSON, such as a gateway's HTML page, is quoted up to 500 bytes. The cut
    // counts bytes and may split a character, so decoding comes after it.
    return head + vove::decode_utf8_replace(body.substr(0, 500));
  }
  // JSON that isn't an object, a list for example, is swapped for an empty dict. The lookups below
  // then find nothing and the raw body is quoted.
  if (!v.is_dict()) v = vove::Val::dict();
  const vove::Val err = vove::get(v, "error");
  if (err.is_dict() && vove::truthy(vove::get(err, "message"))) return head + vove::pystr(vove::get(err, "message"));
  if (vove::truthy(vove::get(v, "message"))) return head + vove::pystr(vove::get(v, "message"));
  if (vove::truthy(err)) return head + vove::pystr(err);
  return head + vove::decode_utf8_replace(body.substr(0, 200));
}

// Sends one API call and returns its parsed answer, or ends in die. `body` is null for a call
// without one, and `path` starts with a slash and leaves out "/api". With retries = 3 there are at
// most four attempts, with waits of 15, 30 and 45 s between them.
vove::Val request(const std::string& base, const std::string& method, const std::string& path, const vove::Val* body,
                  int retries, double timeout) {
  std::string text;
  // Serialised once, before the loop, so a retry sends exactly the same bytes as the first
  // attempt.
  if (body) text = fal::one_line_ascii(*body);
  const bool post = method == "POST";
  // A negative count sends nothing and returns an empty value, which is not an answer from the
  // service.
  if (retries < 0) return vove::Val();
  for (int i = 0;; ++i) {
    std::vector<std::string> headers = {"x-api-key: " + api_key(), "Accept: application/json", "User-Agent: quavik"};
    if (body) headers.push_back("Content-Type: application/json");
    QvResp r = qv_http(method, base + "/api" + path, headers, body ? &text : nullptr, timeout);
    // A usable answer ends the loop here. Everything below deals with a response that
    // service_answer did not accept.
    if (std::optional<vove::Val> answer = fal::service_answer("Voidless", method, base, path, r)) return *answer;
    const std::string line = error_line(static_cast<long>(r.status), r.body);
    const bool gateway = r.status == 502 || r.status == 503 || r.status == 504;
    // 429 means the request was turned away, so any method may repeat it. After a 502, 503 or 504
    // the job may already be running, so only a method other than POST repeats. Widening this test
    // for POST could charge the user twice for one picture.
    if (i < retries && (r.status == 429 || (!post && gateway))) {
      // The wait grows with the attempt: 15 s when i is 0, 30 s when it is 1, 45 s when it is 2.
      const double wait = 15.0 * (i + 1);
      // The line quotes text from the server, so control bytes are escaped before it reaches the
      // terminal.
      vove::eprint(vove::control_escape("qv: " + line + "; retrying in " + vove::fmt_f(wait, 0) + " s"));
      sleep_s(wait);
      continue;
    }
    // The outcome is unknown here, so the message sends the user to the credits and assets first
    // instead of inviting a plain rerun.
    if (post && gateway)
      die("Voidless " + method + " " + path + " -> " + line +
          ". The job may still finish and be charged: check `qv voidless credits` and your assets on " + WEB_HOST +
          " before running it again");
    // Reached by other errors and by retryable ones once the attempts are used up. The loop has no
    // exit after this call, so it relies on die not returning.
    die("Voidless " + method + " " + path + " -> " + line);
  }
}

// Reads "cost", or "credits" when that is missing or zero. The text begins with a space so callers
// can append it directly: 10 gives " (10 credits)", and no amount gives an empty string.
std::string cost(const vove::Val& resp) {
  vove::Val c = vove::get(resp, "cost");
  if (!vove::truthy(c)) c = vove::get(resp, "credits");
  return vove::truthy(c) ? " (" + vove::pystr(c) + " credits)" : "";
}

// Digs out meta_data.frames and returns a list whatever the asset holds, empty when either level
// is missing or of another type. cmd_asset and cmd_fetch dereference the list pointer without a
// check because of this.
vove::Val frames_of(const vove::Val& asset) {
  vove::Val meta = vove::get(asset, "meta_data");
  if (!vove::truthy(meta)) meta = vove::Val::dict();
  const vove::Val frames = vove::get(meta, "frames");
  return frames.is_list() ? frames : vove::Val::list();
}

// Takes the frame's name, then its type, then the caller's fallback, and runs the choice through
// the same name_for helper as the file stems, since callers join the result to a stem with "_".
std::string clip_name(const vove::Val& frame, const std::string& fallback) {
  vove::Val v = vove::get(frame, "name");
  if (!vove::truthy(v)) v = vove::get(frame, "type");
  const std::string text = vove::truthy(v) ? vove::pystr(v) : fallback;
  return sprixen::name_for("", text, "sprite");
}

// Fetches one address into `path` and returns that path. The prefix test includes the "/" after
// the CDN base, so a longer host name that merely begins with the same text does not count as
// configured.
std::string download(const std::string& url, const std::string& path) {
  // A key the service answered as a whole URL names its own host: that one
  // must be public. A bare key is fetched from the configured CDN.
  const bool answered = url.rfind(cdn_base() + "/", 0) != 0;
  QvResp r = qv_http("GET", url, {"User-Agent: quavik"}, nullptr, 300, answered ? Reach::answered : Reach::configured);
  if (r.status < 200 || r.status > 299)
    die("could not download " + url + ": " + (r.status != 0 ? "HTTP Error " + std::to_string(r.status) : r.error));
  // Written only after the status check, so the body of an error response never ends up on disk as
  // an image.
  spit(path, r.body);
  return path;
}

// Names taken by this call: two clips of one name would otherwise write over
// each other's paid frames while the manifest listed both.
std::set<std::string>& taken() {
  // Holds bare file names without the directory, which is enough because one call of main_ writes
  // to one directory. Files left by an earlier run are not in it, so they don't trigger a suffix.
  static std::set<std::string> t;
  return t;
}

// Resolves the keys to addresses, works out a file name for each, then downloads them in order and
// returns the paths. Keys that cdn_url rejects are dropped before numbering, so numbers count the
// usable images, not positions in the service's list. A value that is not a list saves nothing.
std::vector<std::string> save_keys(const std::string& out, const std::string& stem, const vove::Val& images,
                                   const std::string& label) {
  std::vector<std::string> addresses;
  if (images.is_list())
    for (const vove::Val& k : *images.l)
      if (std::optional<std::string> a = cdn_url(k)) addresses.push_back(*a);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Cuts the query so it can't leak into the extension: "a/b.png?v=2" becomes "a/b.png". Without
    // a "?" find returns npos and the whole address is kept.
    std::string a = addresses[i].substr(0, addresses[i].find('?'));
    const std::string seg = a.substr(a.rfind('/') == std::string::npos ? 0 : a.rfind('/') + 1);
    const std::size_t dot = seg.rfind('.');
    // The dot must be neither first nor last in the segment. "shot.webp" gives ".webp", while
    // "shot", "shot." and ".webp" fall back to ".png". The result has exactly one dot, at its
    // start, which the split in the download loop relies on.
    const std::string ext = dot != std::string::npos && dot != 0 && dot + 1 != seg.size() ? seg.substr(dot) : ".png";
    char num[24] = "";
    // A single image gets no number. Two or more are numbered from zero with at least two digits:
    // stem "drone" with three PNG images gives drone_00.png, drone_01.png and drone_02.png. The
    // buffer has room for the longest 64-bit index.
    if (addresses.size() >= 2) std::snprintf(num, sizeof num, "_%02zu", i);
    names.push_back(std::string(num) + ext);
  }
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // A name this call already wrote gets "_2", "_3", ... before its
    // extension, so that every paid frame stays on disk.
    const std::size_t dot = names[i].rfind('.');
    // Number and extension are taken apart again so a suffix can go between them.
    const std::string num = names[i].substr(0, dot), ext = names[i].substr(dot);
    std::string file = stem + num + ext;
    // With "drone_walk_00.png" taken, the next try is "drone_walk_00_2.png", then
    // "drone_walk_00_3.png", until a name is free.
    for (int k = 2; taken().count(file); ++k) file = stem + num + "_" + std::to_string(k) + ext;
    taken().insert(file);
    const std::string path = download(addresses[i], vove::path_join(out, file));
    paths.push_back(path);
    // Reported as each file lands, so a run that dies on a later download has already shown what
    // it saved.
    vove::eprint("qv: " + label + " -> " + path);
  }
  return paths;
}

// Prints five account fields in a fixed order, or the whole answer with --json. Missing and null
// fields are left out, but the test is for null rather than truthiness, so a balance of 0 credits
// is still shown.
void cmd_credits(const vove::Val& args, const std::string& base) {
  const vove::Val me = request(base, "GET", "/users/me", nullptr, 3, 900);
  if (vove::truthy(vove::get(args, "json"))) {
    emit_json(me, 2);
    return;
  }
  for (const char* k : {"username", "email", "tier", "subscribed", "credits"}) {
    const vove::Val v = vove::get(me, k);
    if (me.is_dict() && me.d->has(k) && !v.is_none())
      vove::out(vove::ljust(k, 12) + " " + vove::control_escape(vove::pystr(v)) + "\n");
  }
}

// A text of the service's answer as it is printed: its control bytes escaped.
std::string shown(const vove::Val& v) { return vove::control_escape(vove::pystr(v)); }

void cmd_presets(const vove::Val& args, const std::string& base) {
  const vove::Val ans = request(base, "GET", "/generate/multi-animation/presets", nullptr, 3, 900);
  if (vove::truthy(vove::get(args, "json"))) {
    emit_json(ans, 2);
    return;
  }
  // The list may be the whole answer or sit under "presets". With neither, nothing is printed.
  vove::Val items = ans.is_list() ? ans : vove::get(ans, "presets");
  if (!items.is_list()) return;
  for (const vove::Val& e : *items.l) {
    // An entry that is not an object is printed as it stands. The code below reads e.d directly
    // and needs a dict.
    if (!e.is_dict()) {
      vove::out(vove::control_escape_text(shown(e) + "\n"));
      continue;
    }
    std::vector<std::string> actions;
    const vove::Val acts = vove::get(e, "actions");
    if (acts.is_list())
      for (const vove::Val& a : *acts.l) actions.push_back(shown(a));
    const vove::Val label = vove::get(e, "label");
    vove::out(vove::control_escape_text(vove::ljust(e.d->has("key") ? shown(vove::get(e, "key")) : "?", 24) + " " +
              (vove::truthy(label) ? shown(label) : "") + "\n"));
    if (!actions.empty()) {
      std::string joined;
      for (std::size_t k = 0; k < actions.size(); ++k) joined += (k ? ", " : "") + actions[k];
      // The key column takes 24 characters plus a space, so labels start at column 25 and 27
      // spaces indent the actions two further.
      vove::out(vove::control_escape_text(std::string(27, ' ') + joined + "\n"));
    }
  }
}

// Lists what an asset holds without downloading images. The ids it prints are the ones `fetch
// --frame-id` and `animate --frame-id` take.
void cmd_asset(const vove::Val& args, const std::string& base) {
  const vove::Val a = request(base, "GET", "/assets/" + vove::S(args, "asset_id"), nullptr, 3, 900);
  if (vove::truthy(vove::get(args, "json"))) {
    emit_json(a, 2);
    return;
  }
  const vove::Val name = vove::get(a, "name");
  vove::out(vove::control_escape_text("asset   " + shown(vove::get(a, "id")) + "  " + (vove::truthy(name) ? shown(name) : "") + "\n"));
  // The base line is left out when the asset has no file or its key has no downloadable address.
  if (std::optional<std::string> u = cdn_url(vove::get(a, "file"))) vove::out("base    " + vove::control_escape(*u) + "\n");
  const vove::Val frames = frames_of(a);
  const bool urls = vove::truthy(vove::get(args, "urls"));
  for (std::size_t i = 0; i < frames.l->size(); ++i) {
    const vove::Val& f = (*frames.l)[i];
    vove::Val images = vove::get(f, "images");
    if (!images.is_list()) images = vove::Val::list();
    vove::Val label = vove::get(f, "name");
    if (!vove::truthy(label)) label = vove::get(f, "type");
    // A frame without an id shows its position in the list instead. cmd_fetch compares --frame-id
    // with the frame's own id only, not with this position.
    const std::string id = f.is_dict() && f.d->has("id") ? shown(vove::get(f, "id")) : std::to_string(i);
    // The count covers all entries of the list, including keys that cdn_url rejects, so --urls may
    // print fewer addresses than the number given here.
    vove::out(vove::control_escape_text("frame   id=" + id + " " + (vove::truthy(label) ? shown(label) : "?") + "  " +
              std::to_string(images.l->size()) + " image(s)\n"));
    if (urls)
      for (const vove::Val& k : *images.l)
        if (std::optional<std::string> u = cdn_url(k)) vove::out("          " + vove::control_escape(*u) + "\n");
  }
}

// Only GETs the asset and its images, so no generation is started. The base image comes first,
// then the frames. --frame-id narrows the frames alone; the base is still saved unless
// --frames-only is given.
void cmd_fetch(const vove::Val& args, const std::string& base, const std::string& out) {
  const std::string id = vove::S(args, "asset_id");
  const vove::Val a = request(base, "GET", "/assets/" + id, nullptr, 3, 900);
  const vove::Val name = vove::get(a, "name");
  // The stem comes from --name, then the asset's own name, then its id.
  const std::string stem = sprixen::name_for(vove::S(args, "name"), vove::truthy(name) ? vove::pystr(name) : id, "sprite");
  std::vector<std::string> saved;
  if (!vove::truthy(vove::get(args, "frames_only")))
    for (const std::string& p : save_keys(out, stem, vove::Val::list({vove::get(a, "file")}), "base")) saved.push_back(p);
  const vove::Val want = vove::get(args, "frame_id");
  const vove::Val frames = frames_of(a);
  for (std::size_t i = 0; i < frames.l->size(); ++i) {
    const vove::Val& f = (*frames.l)[i];
    if (!want.is_none()) {
      const vove::Val fid = vove::get(f, "id");
      // Both sides are compared as floats, so an id sent as 3.0 matches --frame-id 3. A frame
      // whose id is missing or not a number is skipped once a frame was asked for.
      if (!(fid.is_int() || fid.is_float()) || vove::to_float(fid) != vove::to_float(want)) continue;
    }
    // The fallback uses the position in the full list, so an unnamed frame gets the same name
    // whether it is fetched alone or with the others.
    const std::string clip = clip_name(f, "frame" + std::to_string(i));
    for (const std::string& p : save_keys(out, stem + "_" + clip, vove::get(f, "images"), "frame " + clip))
      saved.push_back(p);
  }
  vove::eprint("qv: " + std::to_string(saved.size()) + " file(s) from asset " + id + " (no credits spent)");
  sprixen::append_manifest(out, "voidless_manifest.jsonl",
                           fal::D({{"cmd", "fetch"}, {"asset", vove::get(args, "asset_id")}, {"files", strs(saved)}}));
}

// Generates one image, saves it and records the call. The tileset swap happens before the body is
// built, so the request and the manifest both carry the model that was really asked for.
void cmd_sprite(const vove::Val& args, const std::string& base, const std::string& out) {
  std::string model = vove::S(args, "model");
  if (vove::S(args, "type") == "tileset" && model != TILESET_MODEL) {
    vove::eprint(std::string("qv: tilesets are always generated with ") + TILESET_MODEL +
                 " (5 credits); ignoring --model " + model);
    model = TILESET_MODEL;
  }
  // The reference and style images, the palette and the mode have no command line option and are
  // sent empty.
  const vove::Val body = fal::D({{"prompt", vove::get(args, "prompt")},
                                 {"type", vove::get(args, "type")},
                                 {"model", vove::Val(model)},
                                 {"seed", vove::get(args, "seed")},
                                 {"dimension", vove::get(args, "dimension")},
                                 {"size", vove::get(args, "size")},
                                 {"colours", vove::get(args, "colours")},
                                 {"palette", vove::Val::list()},
                                 {"style", vove::Val(vove::S(args, "style"))},
                                 {"referenceImage", ""},
                                 {"styleImage", ""},
                                 {"options", fal::D({{"facing", vove::get(args, "facing")},
                                                     {"pose", vove::get(args, "pose")},
                                                     {"bodyType", vove::get(args, "body_type")},
                                                     {"aspect", vove::get(args, "aspect")},
                                                     {"mode", ""}})}});
  // This is the step that spends credits. The download and the manifest line come after it, so the
  // printed asset id is the way back to the result: `fetch` can get the files again from it.
  const vove::Val ans = request(base, "POST", "/generate/image", &body, 3, vove::to_float(vove::get(args, "timeout")));
  const std::string stem = sprixen::name_for(vove::S(args, "name"), vove::S(args, "prompt"), "sprite");
  const std::vector<std::string> files = save_keys(out, stem, vove::Val::list({vove::get(ans, "file")}), "sprite");
  vove::eprint("qv: asset " + vove::pystr(vove::get(ans, "assetId")) + cost(ans) +
               "  (pass it to `qv voidless rotate` or `animate`)");
  // The seed is taken from the answer, not from the arguments: --seed 0 asks for a random one, and
  // recording 0 would say nothing about the image.
  sprixen::append_manifest(out, "voidless_manifest.jsonl",
                           fal::D({{"cmd", "sprite"},
                                   {"asset", vove::get(ans, "assetId")},
                                   {"prompt", vove::get(args, "prompt")},
                                   {"type", vove::get(args, "type")},
                                   {"model", vove::Val(model)},
                                   {"dimension", vove::get(args, "dimension")},
                                   {"size", vove::get(args, "size")},
                                   {"style", vove::get(args, "style")},
                                   {"seed", vove::get(ans, "seed")},
                                   {"files", strs(files)}}));
}

// Adds the eight facings to an existing asset and saves the images of each returned frame. A frame
// with eight usable images yields files numbered _00 to _07.
void cmd_rotate(const vove::Val& args, const std::string& base, const std::string& out) {
  const vove::Val body = fal::D({{"id", vove::get(args, "asset_id")}, {"referenceFile", ""}});
  const vove::Val ans =
      request(base, "POST", "/generate/image-rotations", &body, 3, vove::to_float(vove::get(args, "timeout")));
  std::vector<std::string> saved;
  const vove::Val frames = vove::get(ans, "frames");
  if (frames.is_list())
    for (const vove::Val& f : *frames.l) {
      // The stem is the same for each frame, so if the answer holds several, their equal file
      // names are kept apart by the taken() check in save_keys.
      const std::string stem =
          sprixen::name_for(vove::S(args, "name"), vove::S(args, "asset_id") + " rotations", "sprite");
      for (const std::string& p : save_keys(out, stem, vove::get(f, "images"), "rotation")) saved.push_back(p);
    }
  vove::eprint("qv: 8-way rotation on asset " + vove::S(args, "asset_id") + cost(ans));
  sprixen::append_manifest(out, "voidless_manifest.jsonl",
                           fal::D({{"cmd", "rotate"}, {"asset", vove::get(args, "asset_id")}, {"files", strs(saved)}}));
}

// Asks for a set of clips and saves them as <stem>_<clip> files. Having neither a preset nor a
// prompt is refused before the request, so that mistake costs nothing. If both are given, both are
// sent.
void cmd_animate(const vove::Val& args, const std::string& base, const std::string& out) {
  if (vove::S(args, "preset").empty() && vove::S(args, "prompt").empty())
    die("give --preset (see `qv voidless presets`) or --prompt \"name: what happens; name: what happens\"");
  vove::Val item = fal::D({{"assetId", vove::get(args, "asset_id")}});
  // The frame and image fields are added only when given. Without a frame the service animates the
  // base image, so the field is left out instead of being sent as null.
  if (!vove::get(args, "frame_id").is_none()) item.d->set("frameIndex", vove::get(args, "frame_id"));
  if (!vove::get(args, "image_index").is_none()) item.d->set("imageIndex", vove::get(args, "image_index"));
  // The option is negative and the field positive, hence the inversion: without --no-flip-facings,
  // flipFacings is true and the left-side clips are mirrored.
  vove::Val body = fal::D({{"items", vove::Val::list({item})},
                           {"preset", vove::Val(vove::S(args, "preset"))},
                           {"prompt", vove::Val(vove::S(args, "prompt"))},
                           {"holdFacing", vove::truthy(vove::get(args, "hold_facing"))},
                           {"flipFacings", !vove::truthy(vove::get(args, "no_flip_facings"))},
                           {"autoFlip", vove::truthy(vove::get(args, "auto_flip"))}});
  // Left out when not given, which lets the server choose the tier from the sprite size.
  if (!vove::S(args, "quality").empty()) body.d->set("quality", vove::get(args, "quality"));
  const vove::Val ans =
      request(base, "POST", "/generate/multi-animation", &body, 3, vove::to_float(vove::get(args, "timeout")));
  std::vector<std::string> saved;
  std::vector<vove::Val> skipped;
  const vove::Val results = vove::get(ans, "results");
  // The answer nests results, then frames, then images. A level that is not a list is passed over,
  // so one odd result does not stop paid clips in the others from being saved.
  if (results.is_list())
    for (const vove::Val& r : *results.l) {
      const vove::Val frames = vove::get(r, "frames");
      if (frames.is_list())
        for (const vove::Val& rec : *frames.l) {
          const std::string clip = clip_name(rec, "clip");
          const std::string stem = sprixen::name_for(vove::S(args, "name"), vove::S(args, "asset_id"), "sprite") + "_" + clip;
          for (const std::string& p : save_keys(out, stem, vove::get(rec, "images"), "clip " + clip)) saved.push_back(p);
        }
      const vove::Val sk = vove::get(r, "skipped");
      // Gathered over all results and reported once, after the downloads.
      if (sk.is_list()) skipped.insert(skipped.end(), sk.l->begin(), sk.l->end());
    }
  if (!skipped.empty()) vove::eprint("qv: skipped " + fal::one_line_ascii(vove::Val::list(skipped)));
  // This is the tier the service reports having used, while the manifest line below stores the
  // tier requested, which is null when the server chose.
  const vove::Val q = vove::get(ans, "quality");
  vove::eprint("qv: animation set on asset " + vove::S(args, "asset_id") + cost(ans) +
               (vove::truthy(q) ? "  quality=" + vove::pystr(q) : ""));
  sprixen::append_manifest(out, "voidless_manifest.jsonl",
                           fal::D({{"cmd", "animate"},
                                   {"asset", vove::get(args, "asset_id")},
                                   {"preset", vove::get(args, "preset")},
                                   {"prompt", vove::get(args, "prompt")},
                                   {"quality", vove::get(args, "quality")},
                                   {"hold_facing", vove::truthy(vove::get(args, "hold_facing"))},
                                   {"files", strs(saved)}}));
}

// Declares the subcommands and their options. The names given here are the keys the cmd_ functions
// read from args, with dashes read as underscores, so renaming a flag means changing its reader
// too.
void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "voidless", doc().c_str(),
                                 "2D sprites with Voidless: 8-way turns and animation sets that keep one size");
  // with_output is true for the commands that save files and false for credits, presets and asset.
  // main_ looks for "out" in the arguments to tell the two groups apart.
  auto sub = [&](const char* name, const char* help, bool with_output) -> vove::Parser& {
    return fal::service_sub(g, name, help, with_output, "VOIDLESS_API_URL", DEFAULT_URL);
  };
  // Adds an option with a value. A null default leaves def_set untouched, so an omitted --frame-id
  // stays null for the readers to test, while an empty string, as for --style, is a real default.
  auto typed = [](vove::Parser& s, const char* flag, const char* type, vove::Val def, std::vector<std::string> choices,
                  const char* help) -> vove::Arg& {
    vove::Arg& a = s.opt({flag});
    a.type = type;
    if (!def.is_none()) {
      a.def_val = def;
      a.def_set = true;
    }
    a.choices = std::move(choices);
    a.help = help;
    return a;
  };
  sub("credits", "plan and credits left", false).opt({"--json"}).store_true();
  sub("presets", "named animation sets `animate --preset` accepts", false).opt({"--json"}).store_true();
  vove::Parser& as = sub("asset", "frames, image keys and download urls for one asset", false);
  as.pos("asset_id").type = "int";
  as.opt({"--urls"}).store_true().help = "print every image url";
  as.opt({"--json"}).store_true();
  vove::Parser& fe = sub("fetch", "download an asset's frames again without generating (free)", true);
  fe.pos("asset_id").type = "int";
  typed(fe, "--frame-id", "int", vove::Val(), {}, "only this frame");
  fe.opt({"--frames-only"}).store_true().help = "skip the base image";
  vove::Parser& sp = sub("sprite", "text -> sprite on a transparent background (1 credit on the default model)", true);
  sp.pos("prompt");
  typed(sp, "--type", "", "character", fal::words(TYPES),
        "'character' is a full-body sprite; 'object' props and items; 'artwork' scenes");
  typed(sp, "--model", "", "flux2-klein", fal::words(MODELS),
        "flux2-klein (1 credit) unless you need another: flux-juggernaut 1, seedream-5-flash 2, gpt-image-2.5 5, "
        "retro-diffusion 10, nano-banana-2 15. --type tileset always uses gpt-image-2.5 whatever you pass");
  typed(sp, "--size", "int", 512, fal::words(SIZES), "output px: 32/64/128 read as pixel art, 512 otherwise, 1024 high-res");
  typed(sp, "--dimension", "", "2d", fal::words(DIMENSIONS), "'2d' side view, 'top down' overhead, 'isometric' 2.5D");
  typed(sp, "--colours", "int", 8, {}, "colour count for pixel-art reduction (4-12)");
  typed(sp, "--style", "", "", {}, "style preset, e.g. pixel-art, cartoon, anime, hand-drawn");
  typed(sp, "--facing", "", "forward", fal::words(FACINGS),
        "characters: front view or side profile. Side profiles rotate best, and a left-facing sprite is a mirrored "
        "right one, so generate 'right' and flip");
  typed(sp, "--pose", "", "idle", fal::words(POSES), "'idle' for animation sets and rotations; 'tpose' only for rigging");
  typed(sp, "--body-type", "", "humanoid", fal::words(BODY_TYPES), "characters: body plan");
  typed(sp, "--aspect", "", "1:1", {"1:1", "16:9"}, "16:9 only applies to --type artwork");
  typed(sp, "--seed", "int", 0, {}, "0 = random");
  sub("rotate", "asset id -> the eight facings as one frame (10 credits)", true).pos("asset_id").type = "int";
  vove::Parser& an =
      sub("animate", "asset id -> an animation set, every clip at the asset's base size (100 credits a pass)", true);
  an.pos("asset_id").type = "int";
  an.opt({"--preset"}).help = "a named set from `qv voidless presets`";
  an.opt({"--prompt"}).help = "without a preset: 'name: what happens; name: what happens'";
  an.opt({"--hold-facing"}).store_true().help =
      "end each clip on the frame it started from, so a directional loop does not drift";
  an.opt({"--no-flip-facings"}).store_true().help =
      "animate the left-side clips too instead of mirroring them from the right (costs double)";
  an.opt({"--auto-flip"}).store_true().help = "afterwards, mirror every right-side clip that has no left twin (free)";
  // No default on purpose: a value here would be sent each time and would override the server's
  // own choice.
  typed(an, "--quality", "", vove::Val(), fal::words(QUALITIES),
        "force a tier: high (100 credits per pass) or ultra (200). Default: the server picks it from the sprite size "
        "(200 credits a pass for 1024 px sprites)");
  typed(an, "--frame-id", "int", vove::Val(), {},
        "animate one frame of the asset (e.g. its 8-way rotation, id from `asset`) instead of its base image");
  typed(an, "--image-index", "int", vove::Val(), {},
        "with --frame-id: which image of that frame (on a rotation, the facing's position)");
  // Adds the `key` subcommand, which main_ handles ahead of the others.
  fal::service_key_parser(g, service_key());
}

// Runs the chosen subcommand. Failures leave through die, so a normal return is 0.
int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  // Key handling comes first because it needs neither a service address nor an output directory.
  if (cmd == "key") {
    cmd_key(args);
    return 0;
  }
  const std::string base = base_url(vove::S(args, "url"));
  std::string out = "assets/gen";
  if (args.is_dict() && args.d->has("out")) {
    // The timeout is checked before the directory is made, so a refused value leaves no empty
    // folder behind. The directory in turn is made before the paid request, so a path that can't
    // be created shows up before credits are spent.
    fal::check_timeout(args);
    out = vove::S(args, "out");
    vove::makedirs(out);
  }
  if (cmd == "asset") cmd_asset(args, base);
  else if (cmd == "fetch") cmd_fetch(args, base, out);
  else if (cmd == "sprite") cmd_sprite(args, base, out);
  else if (cmd == "credits") cmd_credits(args, base);
  else if (cmd == "presets") cmd_presets(args, base);
  else if (cmd == "rotate") cmd_rotate(args, base, out);
  else if (cmd == "animate") cmd_animate(args, base, out);
  return 0;
}

}  // namespace vevazizov::modder::voidless
