// `qv sprixen`: 2D sprites, animation sheets and terrain tiles from the
// Sprixen service: its key store, request layer with busy-answer retries,
// style projects, job waiting, downloads and manifest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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

namespace vevazizov::modder::sprixen {

// Makes sprites, animations and tiles through an HTTP API that works in jobs. main_() answers the
// key, project and credit commands directly; for the rest it checks the timeout and creates the
// output folder first. A command then posts its job, wait() polls it until it completes,
// download() saves the images and append_manifest() records the run. API calls go through
// request(), which adds the key, repeats busy answers and ends the command on other errors, so the
// callers see only parsed answers.
const char* const DEFAULT_URL = "https://api.sprixen.com";

namespace {

constexpr const char* WEB = "https://sprixen.com";
// Part of the keyring entry's attributes. With another value here, keys stored earlier would no
// longer be found.
constexpr const char* DOMAIN = "sprixen.com";
constexpr const char* LIVE_PREFIX = "spx_live_";

// This list and the four below become the choices of options in reg(), and the chosen text goes
// into the request unchanged, so the spelling has to be the one the API takes.
constexpr const char* STYLES[5] = {"pixel_art", "cartoon", "anime", "hand_drawn", "chibi"};
constexpr const char* VIEWS[4] = {"side_scroll", "top_down", "isometric", "front_facing"};
// Width x height, the same form that cmd_animate() builds from a sprite's own dimensions when no
// size is given.
constexpr const char* SIZES[6] = {"16x16", "32x32", "64x64", "128x128", "256x256", "512x512"};
constexpr const char* ANIMATIONS[8] = {"idle", "walk", "run", "attack", "jump", "death", "hurt", "custom"};
constexpr const char* DIRECTIONS[8] = {"right", "left", "up", "down", "up-right", "up-left", "down-right", "down-left"};

// Static because reg() hands the parser a plain character pointer into it; a temporary string
// would be gone as soon as that call ended.
const std::string& doc() {
  static const std::string d =
      std::string("2D game sprites from Sprixen (") + WEB +
      "): one style per project, animation sheets, terrain tiles.\n"
      "\n"
      "    qv sprixen key set                    # hidden prompt; or set SPRIXEN_API_KEY\n"
      "    qv sprixen credits                    # plan and credits left\n"
      "    qv sprixen sprite \"a rusty scrap drone enemy, side view facing left\" --name drone\n"
      "    qv sprixen sprite \"a red health potion\" --style pixel_art --size 32x32 --view side_scroll --variants 3\n"
      "    qv sprixen animate <sprite_id> --type walk --frames 8 --name drone_walk   # keeps the sprite's facing\n"
      "    qv sprixen animate <sprite_id> --type attack --weapon-type sword --weapon-hand right\n"
      "    qv sprixen tile \"mossy cobblestone floor\" --projection top_down --name floor   # then: qv sprite "
      "tile-preview\n"
      "    qv sprixen projects                   # style projects and their sprite counts\n"
      "\n"
      "The style (art style, resolution, view angle, palette) lives in a Sprixen project, so every sprite made in\n"
      "one project shares one look: `sprite` reuses the project named by --project, or one named after the style\n"
      "flags (\"qv pixel_art side_scroll\"), and creates it on first use. Sprites come back on a transparent\n"
      "background and print their sprite id, which `animate` takes and turns into one horizontal strip of frames\n"
      "(frame size = sheet width / frames x sheet height); `qv sprite slice` splits it and `qv sprite sheet\n"
      "--vertical` restacks it.\n"
      "\n"
      "Sprixen is a paid service: it needs an account, an API key (" +
      WEB +
      "/settings/api) and credits (sprite 2 per\n"
      "variant, animation 4, premium 8, tile 1); `qv sprixen credits` shows what is left. The key is read from\n"
      "SPRIXEN_API_KEY, else from where `qv sprixen key set` stored it (the desktop keyring on Linux, an\n"
      "owner-only ~/.secrets/sprixen-key elsewhere), else from SPRIXEN_API_KEY=... in a .env. Files land in --out\n"
      "(default assets/gen), and each call appends a line to <out>/sprixen_manifest.jsonl (ids, prompt,\n"
      "settings, files) so an asset can be traced.\n";
  return d;
}

}  // namespace

// Differs from the fal list only in the value of service, which is what keeps the two keys apart
// in one keyring.
const std::vector<std::string>& KEYRING_ATTRS() {
  static const std::vector<std::string> attrs = {"service", DOMAIN, "key", "api"};
  return attrs;
}

// One object for the whole run, because its address is the cache key in service_api_key(); a copy
// made per call would search the sources again each time. The 4 limits the prefix check to "spx_".
const fal::ServiceKey& service_key() {
  static const fal::ServiceKey k = {"Sprixen",   "SPRIXEN_API_KEY", "QV_SPRIXEN_KEY_FILE", "~/.secrets/sprixen-key",
                                    "Sprixen API key (quavik)", LIVE_PREFIX, 4, "sprixen", &KEYRING_ATTRS};
  return k;
}

std::string key_file() { return fal::service_key_file(service_key()); }

std::optional<std::string> read_dotenv(const std::string& path) {
  return fal::read_dotenv_var(path, "SPRIXEN_API_KEY");
}

std::vector<fal::Cand> key_candidates() { return fal::service_key_candidates(service_key()); }

std::string api_key() { return fal::service_api_key(service_key(), std::string(WEB) + "/settings/api"); }

void cmd_key(const vove::Val& args) { fal::service_cmd_key(service_key(), args); }

// The --url option wins over SPRIXEN_API_URL, which wins over the default. Trailing slashes go,
// because request() appends "/v1" and download() a path that starts with a slash, and a doubled
// slash may name another resource.
std::string base_url(const std::string& given) {
  std::string b = !given.empty() ? given : !fal::env_text("SPRIXEN_API_URL").empty() ? fal::env_text("SPRIXEN_API_URL") : DEFAULT_URL;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

// Returns the printable line together with the parsed reply, since request() needs the reply's
// code and hint to decide on a retry. The second part is an empty dict when the body isn't a JSON
// object, so lookups in it find nothing instead of failing.
std::pair<std::string, vove::Val> error_line(long status, const std::string& body) {
  vove::Val reply;
  try {
    reply = vove::loads(vove::decode_utf8_replace(body));
  } catch (const vove::PyErr&) {
    // A body that isn't JSON, such as a proxy's HTML page, is cut to 500 bytes. The cut may fall
    // inside a multi-byte character, which the replacing decoder tolerates.
    return {"HTTP " + std::to_string(status) + ": " + vove::decode_utf8_replace(body.substr(0, 500)),
            vove::Val::dict()};
  }
  if (!reply.is_dict()) reply = vove::Val::dict();
  std::string text;
  const vove::Val msg = vove::get(reply, "message");
  if (vove::truthy(msg)) {
    // message may be a list, as when several fields are rejected at once; the parts are joined
    // with "; ". Without a message, error is used, and with neither the line ends after the colon.
    if (msg.is_list()) {
      std::vector<std::string> parts;
      for (const vove::Val& m : *msg.l) parts.push_back(vove::pystr(m));
      text = vove::join(parts, "; ");
    } else {
      text = vove::pystr(msg);
    }
  } else if (vove::truthy(vove::get(reply, "error"))) {
    text = vove::pystr(vove::get(reply, "error"));
  }
  std::string line = "HTTP " + std::to_string(status);
  if (vove::truthy(vove::get(reply, "code"))) line += " " + vove::pystr(vove::get(reply, "code"));
  line += ": " + text;
  vove::Val hint = vove::get(reply, "hint");
  if (!vove::truthy(hint)) hint = vove::Val::dict();
  // A full line reads like "HTTP 402 CODE: text (next: action url)". The URL is added only
  // together with an action.
  if (vove::truthy(vove::get(hint, "action"))) {
    line += " (next: " + vove::pystr(vove::get(hint, "action"));
    if (vove::truthy(vove::get(hint, "url"))) line += " " + vove::pystr(vove::get(hint, "url"));
    line += ")";
  }
  return {line, reply};
}

// Returns only for an accepted answer; everything else ends in die() or another attempt. A null
// body sends no content and no Content-Type. The text is built once, so each attempt sends the
// same bytes.
vove::Val request(const std::string& base, const std::string& method, const std::string& path, const vove::Val* body,
                  int retries) {
  std::string text;
  if (body) text = fal::one_line_ascii(*body);
  // attempt counts from 0 and the check below stops at attempt >= retries, so retries = 3 allows
  // four requests in all.
  for (int attempt = 0;; ++attempt) {
    std::vector<std::string> headers = {"Authorization: Bearer " + api_key(), "Accept: application/json",
                                        "User-Agent: quavik"};
    if (body) headers.push_back("Content-Type: application/json");
    QvResp r = qv_http(method, base + "/v1" + path, headers, body ? &text : nullptr, 120);
    if (std::optional<vove::Val> answer = fal::service_answer("Sprixen", method, base, path, r)) return *answer;
    auto [line, reply] = error_line(static_cast<long>(r.status), r.body);
    // Only a refusal for being busy is repeated, by status 429 or by this code under whatever
    // status it comes. Repeating other failures of a POST could start, and charge for, the same
    // job twice.
    const bool busy = r.status == 429 || vove::pystr(vove::get(reply, "code")) == "ACTIVE_GENERATION_LIMIT";
    if (attempt >= retries || !busy) die("Sprixen " + method + " " + path + " -> " + line);
    vove::Val hint = vove::get(reply, "hint");
    if (!vove::truthy(hint)) hint = vove::Val::dict();
    vove::Val details = vove::get(hint, "details");
    if (!vove::truthy(details)) details = vove::Val::dict();
    // The wait is read from hint.details.retryAfterSeconds. Each level that is missing is replaced
    // by an empty dict, so a reply without a hint ends up at the default.
    const vove::Val after = vove::get(details, "retryAfterSeconds");
    double delay = 15;
    // An absent value and a plain 0 are both not truthy, so 0 means 15 seconds here, not an
    // immediate retry.
    if (!vove::truthy(after)) {
      delay = 15;
    } else if (after.is_bool()) {
      // Only true gets here, since false was caught above; it counts as the number 1.
      delay = 1;
    } else if (after.is_int() || after.is_float()) {
      delay = vove::to_float(after);
    } else {
      try {
        // Text such as "20" is read as a number. Text that can't be read falls back to 15.
        delay = vove::to_float(vove::Val(vove::pystr(after)));
      } catch (const vove::PyErr&) {
        delay = 15;
      }
    }
    // The wait is the service's to suggest, within reason: a delay that is no
    // number or one of years would hang the command.
    if (!std::isfinite(delay)) delay = 15;
    // Keeps the wait between 0 and 300 seconds: 900 becomes 300 and -5 becomes 0.
    delay = std::min(300.0, std::max(0.0, delay));
    vove::eprint(vove::control_escape("qv: " + line + "; retrying in " + vove::fmt_f(delay, 0) + " s"));
    sleep_s(delay);
  }
}

// A given name is used as it stands. Otherwise the stem is made of the first five words of the
// prompt: "A red health potion, glowing softly" gives a_red_health_potion_glowing.
std::string name_for(const std::string& given, const std::string& text, const char* fallback) {
  if (!given.empty()) return given;
  // Characters outside a-z, 0-9 and the space are dropped, not replaced, so "side-view" becomes
  // "sideview". A prompt with no such characters at all leaves nothing, and the fallback is used.
  const std::string kept = vove::re::compile("[^a-z0-9 ]").sub("", vove::lower(text));
  std::vector<std::string> words = vove::split_ws(kept);
  std::string out;
  for (std::size_t k = 0; k < words.size() && k < 5; ++k) out += (k ? "_" : "") + words[k];
  return out.empty() ? fallback : out;
}

std::string download(const std::string& base, const std::string& url, const std::string& path) {
  // A whole URL in the answer names a host of the service's choosing, which
  // must be public; a path is fetched from the configured base. Only a path
  // that starts with "/" stays on the base's host: anything else put after
  // it ("@127.0.0.1/x", ".localhost/x") names a host of the answer's choosing.
  const bool whole = url.rfind("http", 0) == 0;
  const bool on_base = !whole && !url.empty() && url[0] == '/';
  const std::string address = whole ? url : base + url;
  // Only the user agent is sent. The API key stays out of this request, because the host may be
  // one that the answer named.
  QvResp r = qv_http("GET", address, {"User-Agent: quavik"}, nullptr, 300, on_base ? Reach::configured : Reach::answered);
  // Only 2xx counts here, where service_answer() goes up to 399: the body is saved as an image,
  // and a redirect page is none. The check comes before the write, so a failed download writes no
  // file.
  if (r.status < 200 || r.status > 299)
    die("could not download " + address + ": " +
        (r.status != 0 ? "HTTP Error " + std::to_string(r.status) : r.error));
  spit(path, r.body);
  return path;
}

// Reads width and height from the start of the file, without decoding the image. Returns a
// two-element list, or None for a short file or one that isn't a PNG, and callers have to allow
// for None.
vove::Val png_size(const std::string& path) {
  const std::string h = head_bytes(path, 24);
  // A PNG opens with an 8-byte signature, then the IHDR chunk: 4 bytes of length, 4 of type, width
  // at offset 16 and height at offset 20. That makes 24 bytes enough.
  if (h.size() < 24 || h.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return vove::Val();
  auto be = [&](int at) {
    std::int64_t v = 0;
    // PNG numbers are big-endian. The bytes 00 00 00 80 give 128. The cast to unsigned keeps a
    // byte above 0x7F from turning negative.
    for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(h[at + k]);
    return v;
  };
  return vove::Val::list({vove::Val(be(16)), vove::Val(be(20))});
}

// Adds one JSON line to the log, with the local time first and the record's fields after it. By
// now the images are saved and paid for, so a log that can't be opened or written is passed over
// without failing the command.
void append_manifest(const std::string& folder, const std::string& file_name, const vove::Val& record) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  vove::Val line = vove::Val::dict();
  line.d->set("t", vove::Val(std::string(b)));
  if (record.is_dict())
    for (const auto& kv : record.d->items) line.d->set(kv.first, kv.second);
  const std::string path = vove::path_join(folder, file_name);
  // O_APPEND puts each write at the current end of the file, so runs that share an output folder
  // add their lines instead of overwriting each other's.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  Fd guard(fd);
  const std::string text = fal::one_line_ascii(line) + "\n";
  // The newline is already part of the text, so that the line goes out in one write and isn't
  // mixed with that of another run.
  ssize_t w = ::write(fd, text.data(), text.size());
  (void)w;
}

// Returns the project to generate in, creating it if the list has no match. Style, view,
// resolution and palette take effect only on creation; an existing project is returned as it is.
vove::Val project_for(const std::string& base, const std::string& project, const std::string& style,
                      const std::string& view, const std::string& resolution, const std::string& palette) {
  // Without --project the name is built from the flags, for example "qv pixel_art side_scroll", so
  // a later run with the same flags finds the project that the first one created.
  const std::string name = !project.empty() ? project : "qv " + style + " " + view;
  const vove::Val projects = request(base, "GET", "/projects", nullptr, 3);
  if (projects.is_list())
    for (const vove::Val& p : *projects.l) {
      if (!p.is_dict()) continue;
      const vove::Val id = vove::get(p, "id");
      const vove::Val nm = vove::get(p, "name");
      // An id matches only what the user typed, while a name also matches the built one. The first
      // hit in the list's order is taken.
      const bool hit = (!project.empty() && id.is_str() && id.s == project) || (nm.is_str() && nm.s == name);
      if (!hit) continue;
      // A project found by its built name can have been given another style since. The sprite will
      // follow the project, not the flags, so the user is told. With --project that is expected
      // and nothing is printed.
      if (project.empty()) {
        const vove::Val as = vove::get(p, "artStyle");
        const vove::Val va = vove::get(p, "viewAngle");
        if (!(as.is_str() && as.s == style) || !(va.is_str() && va.s == view))
          vove::eprint(vove::control_escape("qv: project " + vove::str_repr(name) + " keeps its own style (" +
                                            vove::pystr(as) + ", " + vove::pystr(va) + ")"));
      }
      return p;
    }
  vove::Val body = fal::D({{"name", vove::Val(name)},
                           {"artStyle", vove::Val(style)},
                           {"viewAngle", vove::Val(view)},
                           {"description", "created by quavik"}});
  if (!resolution.empty()) body.d->set("resolution", vove::Val(resolution));
  if (!palette.empty()) {
    // A comma or a leading "#" marks a list of colours: "#112233, #445566" is sent as two strings
    // without blanks. Any other text is taken as the name of a preset and sent as one string.
    if (palette.find(',') != std::string::npos || palette[0] == '#') {
      std::vector<std::string> colours;
      for (const std::string& c : vove::split(palette, ",", -1)) colours.push_back(vove::strip(c));
      body.d->set("palette", vove::strlist(colours));
    } else {
      body.d->set("palette", vove::Val(palette));
    }
  }
  const vove::Val created = request(base, "POST", "/projects", &body, 3);
  vove::eprint(vove::control_escape("qv: created Sprixen project " + vove::str_repr(name) + " (" +
                                    vove::pystr(vove::get(created, "id")) + ")"));
  return created;
}

// Polls until the job says completed and returns its last state. A failed job or the time limit
// ends the command, so the callers need no check for an unfinished job. The limit is tested
// between polls, so a running request or pause isn't cut short.
vove::Val wait(const std::string& base, const std::string& path, double timeout, double interval) {
  // The steady clock isn't moved by changes to the system time, which could otherwise end the wait
  // early or stretch it.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(static_cast<std::int64_t>(timeout * 1000));
  auto over = [&] { return std::chrono::steady_clock::now() >= deadline; };
  const std::vector<std::string> pieces = vove::split(path, "/", -1);
  std::string kind;
  // Takes the word for the progress line from the path: "/generations/abc" splits into "",
  // "generations" and "abc", and the last but one loses its final "s" to give "generation".
  if (pieces.size() >= 2 && !pieces[pieces.size() - 2].empty())
    kind = pieces[pieces.size() - 2].substr(0, pieces[pieces.size() - 2].size() - 1);
  std::string last;
  bool first = true;
  while (!over()) {
    const vove::Val job = request(base, "GET", path, nullptr, 3);
    const std::string status = vove::pystr(vove::get(job, "status"));
    if (status == "failed") {
      const vove::Val err = vove::get(job, "error");
      die("Sprixen job " + vove::pystr(vove::get(job, "id")) + " failed: " +
          (vove::truthy(err) ? vove::pystr(err) : "no reason given"));
    }
    // Any status other than failed and completed counts as still running, so one that this code
    // doesn't know is polled on until the time limit.
    if (status == "completed") return job;
    vove::Val prog = vove::get(job, "progress");
    if (!vove::truthy(prog)) prog = vove::Val::dict();
    // A progress field that is missing gives an empty string, which the trimming below then tidies
    // up.
    auto field = [&](const char* k) {
      return prog.is_dict() && prog.d->has(k) ? vove::pystr(vove::get(prog, k)) : std::string();
    };
    // With no progress the text is the status followed by blanks and a lone "/", and trimming
    // leaves just the status. With phase "draw", 1 and 3 it reads "status draw 1/3".
    std::string line = status + " " + field("phase") + " " + field("completed") + "/" + field("total");
    std::size_t a = 0, b = line.size();
    while (a < b && (line[a] == ' ' || line[a] == '/')) ++a;
    while (b > a && (line[b - 1] == ' ' || line[b - 1] == '/')) --b;
    line = line.substr(a, b - a);
    // Prints only when the text has changed, so a long job doesn't repeat the same line every few
    // seconds. first lets an empty first line through.
    if (first || line != last) {
      vove::eprint(vove::control_escape("qv: " + kind + " " + vove::pystr(vove::get(job, "id")) + ": " + line));
      last = line;
      first = false;
    }
    sleep_s(interval);
  }
  die("Sprixen didn't finish in " + vove::fmt_f(timeout, 0) + " s (" + path +
      "). It was charged when it started and may still complete: check it at " + WEB + " before running it again");
}

// The order matters: the project comes first because the job needs its id, then the job is posted,
// awaited and its images saved, and the manifest line is written last, when the file names are
// known.
void cmd_sprite(const vove::Val& args, const std::string& base, const std::string& out) {
  const vove::Val proj = project_for(base, vove::S(args, "project"), vove::S(args, "style"), vove::S(args, "view"),
                                     vove::S(args, "size"), vove::S(args, "palette"));
  const std::string prompt = vove::S(args, "prompt");
  vove::Val body = fal::D({{"prompt", vove::Val(prompt)},
                           {"projectId", vove::get(proj, "id")},
                           {"variantCount", vove::get(args, "variants")},
                           {"pixelPerfect", vove::Val(vove::S(args, "pixel_perfect"))}});
  // Optional fields are added only when given, so the request doesn't carry empty values for them.
  if (!vove::S(args, "size").empty()) body.d->set("resolution", vove::get(args, "size"));
  if (!vove::S(args, "ref").empty()) body.d->set("referenceImageUrl", vove::get(args, "ref"));
  if (vove::truthy(vove::get(args, "no_base"))) body.d->set("noBase", true);
  const vove::Val started = request(base, "POST", "/generations", &body, 3);
  const vove::Val job =
      wait(base, "/generations/" + vove::pystr(vove::get(started, "id")), vove::to_float(vove::get(args, "timeout")), 4.0);
  // Pairs each sprite of the finished job with its image URL. The files to save come from a
  // separate list, resultUrls, which holds only URLs.
  std::vector<std::pair<vove::Val, std::string>> index;
  const vove::Val sprites = vove::get(job, "sprites");
  if (sprites.is_list())
    for (const vove::Val& s : *sprites.l) index.emplace_back(s, vove::pystr(vove::get(s, "imageUrl")));
  const std::string stem = name_for(vove::S(args, "name"), prompt, "sprite");
  std::vector<vove::Val> files;
  const vove::Val urls = vove::get(job, "resultUrls");
  if (urls.is_list())
    for (std::size_t i = 0; i < urls.l->size(); ++i) {
      const std::string url = vove::pystr((*urls.l)[i]);
      // The first image gets the bare stem and later ones count from 2: drone.png, drone_2.png,
      // drone_3.png.
      const std::string file = i == 0 ? stem + ".png" : stem + "_" + std::to_string(i + 1) + ".png";
      const std::string saved = download(base, url, vove::path_join(out, file));
      vove::Val sid;
      // Matches by URL and not by position, so the two lists may be ordered differently. Without a
      // match the id stays None: the file is still saved and recorded, but the hint for `animate`
      // is left out.
      for (const auto& [s, u] : index)
        if (u == url) sid = vove::get(s, "id");
      files.push_back(fal::D({{"file", vove::Val(saved)}, {"sprite_id", sid}, {"size", png_size(saved)}}));
      vove::out(vove::control_escape_text(saved + "\n"));
      if (vove::truthy(sid))
        vove::out(vove::control_escape_text("  sprite id " + vove::pystr(sid) + "  (animate: qv sprixen animate " + vove::pystr(sid) +
                  " --type walk)\n"));
    }
  // A job can complete without any image. That ends in an error here, before a manifest line with
  // no files is written.
  if (files.empty()) die("generation " + vove::pystr(vove::get(job, "id")) + " completed with no images");
  append_manifest(out, "sprixen_manifest.jsonl",
                  fal::D({{"kind", "sprite"},
                          {"generation_id", vove::get(job, "id")},
                          {"project", vove::get(proj, "name")},
                          {"project_id", vove::get(proj, "id")},
                          {"prompt", vove::Val(prompt)},
                          {"style", vove::get(proj, "artStyle")},
                          {"view", vove::get(proj, "viewAngle")},
                          {"size", vove::get(args, "size")},
                          {"credits", vove::get(job, "creditsUsed")},
                          {"files", vove::Val::list(std::move(files))}}));
}

// Takes the id of an existing sprite, posts an animation job for it and saves one sheet. Frame
// count and speed in the printed hint come from the finished job and not from the options, since
// the service may have chosen them.
void cmd_animate(const vove::Val& args, const std::string& base, const std::string& out) {
  vove::Val body = fal::D({{"type", vove::get(args, "type")},
                           {"quality", vove::truthy(vove::get(args, "premium")) ? "premium" : "standard"}});
  // Pairs of request field and option name. An option that wasn't given is None and is left out of
  // the body, which is why reg() must not give these a default unless it should always be sent, as
  // --type is.
  for (auto [key, arg] : {std::pair{"direction", "direction"}, std::pair{"frameCount", "frames"}, std::pair{"fps", "fps"},
                          std::pair{"customDescription", "custom"}, std::pair{"archetype", "archetype"},
                          std::pair{"weaponHand", "weapon_hand"}, std::pair{"weaponType", "weapon_type"},
                          std::pair{"resolution", "size"}})
    if (!vove::get(args, arg).is_none()) body.d->set(key, vove::get(args, arg));
  if (vove::truthy(vove::get(args, "shield"))) body.d->set("hasShield", true);
  // Tested before the first request, so a forgotten description costs neither time nor credits.
  if (vove::S(args, "type") == "custom" && vove::S(args, "custom").empty())
    die("--type custom needs --custom \"what the character does\"");
  const std::string sid = vove::S(args, "sprite_id");
  // Without --size the sprite itself is fetched and its dimensions are used, 64 and 64 giving
  // "64x64", so the frames match the sprite. If either is missing or 0, no resolution is sent.
  if (vove::S(args, "size").empty()) {
    const vove::Val sprite = request(base, "GET", "/sprites/" + sid, nullptr, 3);
    const vove::Val w = vove::get(sprite, "width");
    const vove::Val h = vove::get(sprite, "height");
    if (vove::truthy(w) && vove::truthy(h)) body.d->set("resolution", vove::Val(vove::pystr(w) + "x" + vove::pystr(h)));
  }
  const vove::Val started = request(base, "POST", "/sprites/" + sid + "/animations", &body, 3);
  const vove::Val job =
      wait(base, "/animations/" + vove::pystr(vove::get(started, "id")), vove::to_float(vove::get(args, "timeout")), 4.0);
  const vove::Val sheet = vove::get(job, "spriteSheetUrl");
  if (!vove::truthy(sheet)) die("animation " + vove::pystr(vove::get(job, "id")) + " completed with no sprite sheet");
  std::string stem = vove::S(args, "name");
  // There is no prompt to build a name from, so the stem is the type and, if given, the direction:
  // "walk_left" or just "walk".
  if (stem.empty()) {
    std::vector<std::string> parts;
    for (const char* k : {"type", "direction"})
      if (!vove::S(args, k).empty()) parts.push_back(vove::S(args, k));
    stem = vove::join(parts, "_");
  }
  const std::string saved = download(base, vove::pystr(sheet), vove::path_join(out, stem + ".png"));
  const vove::Val fc = vove::get(job, "frameCount");
  // If the job doesn't state a frame count, or states 0, the sheet is treated as a single frame.
  // That also keeps the division below from dividing by zero.
  std::int64_t n = 1;
  if (vove::truthy(fc)) n = static_cast<std::int64_t>(std::trunc(fc.is_bool() ? 1.0 : vove::to_float(fc)));
  const vove::Val size = png_size(saved);
  // If the saved file isn't a PNG, both dimensions are 0, and the hint and the manifest show a
  // frame size of 0x0.
  const std::int64_t w = size.is_list() ? (*size.l)[0].i : 0;
  const std::int64_t h = size.is_list() ? (*size.l)[1].i : 0;
  // The frames stand side by side in one row, so a sheet 1024 wide with 8 frames has frames of
  // 128, each as high as the sheet. A remainder is dropped.
  const std::int64_t fw = n != 0 ? (w >= 0 ? w / n : -((-w + n - 1) / n)) : w;
  vove::out(vove::control_escape_text(saved + "\n"));
  vove::out(vove::control_escape_text("  " + std::to_string(n) + " frames of " + std::to_string(fw) + "x" + std::to_string(h) +
            " in one row at " + vove::pystr(vove::get(job, "fps")) + " fps  (split: qv sprite slice " + saved +
            " <dir> --frame " + std::to_string(fw) + "x" + std::to_string(h) + ")\n"));
  append_manifest(out, "sprixen_manifest.jsonl",
                  fal::D({{"kind", "animation"},
                          {"animation_id", vove::get(job, "id")},
                          {"sprite_id", vove::Val(sid)},
                          {"type", vove::get(args, "type")},
                          {"direction", vove::get(args, "direction")},
                          {"quality", vove::get(body, "quality")},
                          {"frames", vove::Val(n)},
                          {"fps", vove::get(job, "fps")},
                          {"frame_size", vove::Val::list({vove::Val(fw), vove::Val(h)})},
                          {"file", vove::Val(saved)}}));
}

// Needs no style project, unlike cmd_sprite(). The job is posted to the tile path but polled under
// /generations.
void cmd_tile(const vove::Val& args, const std::string& base, const std::string& out) {
  vove::Val body = fal::D({{"prompt", vove::get(args, "prompt")},
                           {"projectionType", vove::get(args, "projection")},
                           {"collision", vove::get(args, "collision")},
                           {"category", vove::get(args, "category")}});
  if (vove::truthy(vove::get(args, "flat"))) body.d->set("flatOnly", true);
  const vove::Val started = request(base, "POST", "/tile-packs/generate", &body, 3);
  const vove::Val job =
      wait(base, "/generations/" + vove::pystr(vove::get(started, "id")), vove::to_float(vove::get(args, "timeout")), 4.0);
  const vove::Val urls = vove::get(job, "resultUrls");
  // Only the first URL is used, so the list is checked for being present and non-empty before it
  // is indexed.
  if (!urls.is_list() || urls.l->empty()) die("tile " + vove::pystr(vove::get(job, "id")) + " completed with no image");
  // The fallback stem is "sprite" for tiles as well, used when the prompt leaves no usable words.
  const std::string stem = name_for(vove::S(args, "name"), vove::S(args, "prompt"), "sprite");
  const std::string saved = download(base, vove::pystr((*urls.l)[0]), vove::path_join(out, stem + ".png"));
  vove::out(vove::control_escape_text(saved + "\n"));
  // The hint is skipped for isometric tiles, whose diamond shape doesn't repeat edge to edge like
  // a square tile.
  if (vove::S(args, "projection") != "isometric")
    vove::out(vove::control_escape_text("  check the seams: qv sprite tile-preview " + saved + " <out.png>  (qv sprite seamless blends the edges)\n"));
  append_manifest(out, "sprixen_manifest.jsonl",
                  fal::D({{"kind", "tile"},
                          {"generation_id", vove::get(job, "id")},
                          {"prompt", vove::get(args, "prompt")},
                          {"projection", vove::get(args, "projection")},
                          {"collision", vove::get(args, "collision")},
                          {"size", png_size(saved)},
                          {"file", vove::Val(saved)}}));
}

// Declares the subcommands whose names main_() compares and the options whose values the cmd_
// functions read by name, so a rename here has to be repeated there.
void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "sprixen", doc().c_str(),
                                 "2D sprites with Sprixen: one style per project, animation sheets, terrain tiles");
  auto sub = [&](const char* name, const char* help, bool with_output) -> vove::Parser& {
    return fal::service_sub(g, name, help, with_output, "SPRIXEN_API_URL", DEFAULT_URL);
  };
  // Passing None as def leaves the option without a default. The code then sees None when the user
  // gives nothing, which is how --size and --direction stay out of the request.
  auto choice = [](vove::Parser& s, const char* flag, std::vector<std::string> choices, vove::Val def,
                   const char* help) -> vove::Arg& {
    vove::Arg& a = s.opt({flag});
    a.choices = std::move(choices);
    if (!def.is_none()) {
      a.def_val = def;
      a.def_set = true;
    }
    a.help = help;
    return a;
  };
  sub("credits", "plan and credits left", false).opt({"--json"}).store_true();
  sub("projects", "list your style projects", false).opt({"--json"}).store_true();
  vove::Parser& sp = sub("sprite", "text -> sprite(s) on a transparent background, in a style project (2 credits each)", true);
  sp.pos("prompt");
  sp.opt({"--project"}).help = "project name or id (default: one named after --style and --view)";
  choice(sp, "--style", fal::words(STYLES), "pixel_art", "art style of a new project");
  choice(sp, "--view", fal::words(VIEWS), "side_scroll", "view angle of a new project");
  choice(sp, "--size", fal::words(SIZES), vove::Val(), "sprite resolution (default: the project's, else 128x128)");
  sp.opt({"--palette"}).help = "new project palette: a preset (nes, snes, gameboy, pico8) or #hex,#hex,...";
  vove::Arg& var = choice(sp, "--variants", {"1", "2", "3"}, 1, "");
  // Together with the default of 1, the int type makes variantCount a JSON number in the request
  // instead of a string.
  var.type = "int";
  sp.opt({"--ref"}).help = "reference image URL to match (style or character)";
  choice(sp, "--pixel-perfect", {"auto", "on", "off"}, "auto",
         "downscale kernel: on = nearest neighbour (crisp pixels), off = smooth");
  sp.opt({"--no-base"}).store_true().help = "no pedestal or ground under the subject";
  vove::Parser& an = sub("animate", "sprite id -> animation sheet, one row of frames (4 credits, premium 8)", true);
  an.pos("sprite_id");
  choice(an, "--type", fal::words(ANIMATIONS), "idle", "");
  choice(an, "--direction", fal::words(DIRECTIONS), vove::Val(),
         "default: keep the sprite's facing (left and right are not re-checked, so generate the sprite facing the way "
         "the engine wants)");
  vove::Arg& fr = an.opt({"--frames"});
  fr.type = "int";
  fr.help = "2-12 (default 8)";
  vove::Arg& fps = an.opt({"--fps"});
  fps.type = "int";
  fps.help = "4-60 (default 12)";
  an.opt({"--custom"}).help = "what the character does, for --type custom";
  choice(an, "--archetype", {"humanoid_biped", "quadruped", "winged", "amorphous", "serpentine"}, vove::Val(), "");
  an.opt({"--weapon-type"}).help = "e.g. sword, staff, bow";
  choice(an, "--weapon-hand", {"left", "right", "both"}, vove::Val(), "");
  an.opt({"--shield"}).store_true();
  choice(an, "--size", fal::words(SIZES), vove::Val(), "frame resolution (default: the size of the sprite)");
  an.opt({"--premium"}).store_true().help = "smoother video-based animation, 96 frames at 24 fps (8 credits)";
  vove::Parser& ti = sub("tile", "text -> terrain tile, top-down, side-view or isometric (1 credit)", true);
  ti.pos("prompt");
  choice(ti, "--projection", {"top_down", "side_view", "isometric"}, "top_down", "");
  choice(ti, "--collision", {"walkable", "solid", "water"}, "walkable", "");
  choice(ti, "--category", {"terrain", "decoration", "entity"}, "terrain", "");
  ti.opt({"--flat"}).store_true().help = "isometric only: a flat tile without raised block sides";
  fal::service_key_parser(g, service_key());
}

int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  // Handled before the address and the output folder are looked at: managing keys contacts no API
  // and must work while no key is stored yet.
  if (cmd == "key") {
    cmd_key(args);
    return 0;
  }
  const std::string base = base_url(vove::S(args, "url"));
  if (cmd == "projects") {
    const vove::Val ps = request(base, "GET", "/projects", nullptr, 3);
    // With --json the answer is printed as it came, without picking out fields.
    if (vove::truthy(vove::get(args, "json"))) {
      emit_json(ps, 2);
      return 0;
    }
    if (ps.is_list())
      for (const vove::Val& p : *ps.l) {
        // The sprite count sits one level down, in _count.sprites. If it is absent a "?" is shown,
        // so that an unknown count isn't taken for 0.
        const vove::Val count = vove::get(p, "_count");
        const std::string n = vove::truthy(count) && count.is_dict() && count.d->has("sprites")
                                  ? vove::pystr(vove::get(count, "sprites"))
                                  : "?";
        vove::out(vove::control_escape(vove::pystr(vove::get(p, "id")) + "  " + vove::repr(vove::get(p, "name")) +
                                       "  " + vove::pystr(vove::get(p, "artStyle")) + " " +
                                       vove::pystr(vove::get(p, "viewAngle")) + " " +
                                       vove::pystr(vove::get(p, "resolution")) + "  " + n + " sprite(s)") +
                  "\n");
      }
    return 0;
  }
  if (cmd == "credits") {
    const vove::Val st = request(base, "GET", "/billing/status", nullptr, 3);
    const vove::Val limit = vove::get(st, "creditsLimit");
    const vove::Val used = vove::get(st, "creditsUsed");
    // Anything that isn't a number, null included, counts as 0, so the subtraction works even if a
    // field is missing.
    auto num = [](const vove::Val& v) {
      if (v.is_bool() || v.is_int() || v.is_float()) return vove::to_float(v);
      return 0.0;
    };
    std::string left;
    // Keeps the kind of number that the service uses: 500 and 38 print as 462, while 500 and 37.5
    // print as 462.5.
    if (limit.is_float() || used.is_float())
      left = vove::float_repr(num(limit) - num(used));
    else
      left = std::to_string(static_cast<std::int64_t>(std::trunc(num(limit) - num(used))));
    if (vove::truthy(vove::get(args, "json"))) {
      emit_json(st, 2);
      return 0;
    }
    vove::out(vove::control_escape("plan " + vove::pystr(vove::get(st, "plan")) + ": " + left + " of " +
                                   vove::pystr(limit) + " credits left") +
              "\n");
    return 0;
  }
  // Only the three generating commands get this far; the others have returned and have no
  // --timeout.
  fal::check_timeout(args);
  const std::string out = vove::S(args, "out");
  // Created before any job is posted, so a folder that can't be made stops the command before
  // credits are spent.
  vove::makedirs(out);
  if (cmd == "tile")
    cmd_tile(args, base, out);
  else if (cmd == "animate")
    cmd_animate(args, base, out);
  else if (cmd == "sprite")
    cmd_sprite(args, base, out);
  return 0;
}

}  // namespace vevazizov::modder::sprixen
