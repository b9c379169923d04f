// The fal client: one request layer with its retries, the queue runner,
// uploads to fal storage, output downloads with their file names, and the
// manifest line of every generation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/generation/generation.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::fal {

// QUEUE has two jobs: jobs are submitted under it, and run compares the polling addresses it gets
// back with this host.
const char* const PLATFORM = "https://api.fal.ai/v1";
const char* const QUEUE = "https://queue.fal.run";
const char* const REST = "https://rest.alpha.fal.ai";
const char* const CDN = "https://v3.fal.media";
const char* const WEB = "https://fal.ai";
const char* const OPENAPI = "https://fal.ai/api/openapi/queue/openapi.json";
// Adjacent literals are joined as they stand, so the space that ends the first one keeps "no text,
// no" and "watermark" apart.
const char* const SPRITE_STYLE =
    "a single game sprite, the whole subject in frame and centered, clean readable silhouette, no text, no "
    "watermark, no ground shadow, no background scenery";

namespace {

// stat follows symbolic links; a directory or a missing path gives false.
bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Scheme, host and port: a status or result address from an answer is used
// only when it names the queue's own server, since the key goes with it.
std::string origin(const std::string& url) {
  try {
    vove::urlp::SplitResult u = vove::urlp::urlsplit(url, "");
    std::optional<std::int64_t> port = u.port();
    const std::int64_t p = port ? *port : u.scheme == "https" ? 443 : u.scheme == "http" ? 80 : -1;
    return vove::lower(u.scheme) + "://" + u.hostname().value_or("") + ":" + std::to_string(p);
  } catch (const vove::PyErr&) {
    // An address that cannot be parsed gives "", which never equals a real origin because those
    // contain "://". run then takes its own fallback address.
    return "";
  }
}

// The steady clock does not jump when the system time is changed. Only differences between two
// calls mean anything.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string local_time() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  return b;
}

// The size test must come first: without it the unsigned subtraction would wrap when the tail is
// longer than the string.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Sends one request with up to four attempts and returns the body. raw wins over body, and with
// neither set no body is sent. Failure does not come back as a value: it ends in die.
std::string req_raw(const std::string& method, const std::string& url, const vove::Val* body,
                    const std::string* raw, std::vector<std::string> headers, bool auth, double timeout) {
  headers.insert(headers.begin(), "Accept: application/json");
  if (auth) headers.push_back("Authorization: Key " + fal_key());
  std::string text;
  // send points either at the caller's raw bytes or at text, which is declared outside the
  // branches because every attempt reads it again.
  const std::string* send = nullptr;
  if (raw) {
    send = raw;
  } else if (body) {
    text = one_line_ascii(*body);
    send = &text;
    // A Content-Type given by the caller wins, whatever its letter case; JSON is only the default
    // for an encoded body.
    bool typed = false;
    for (const std::string& h : headers)
      if (vove::lower(h).rfind("content-type:", 0) == 0) typed = true;
    if (!typed) headers.push_back("Content-Type: application/json");
  }
  const std::size_t q = url.find('?');
  const std::string label = q == std::string::npos ? url : url.substr(0, q);
  // Offline every attempt would fail alike: say so at once, without pauses.
  vevazizov::HttpResp off;
  if (vevazizov::net_off(off)) die("fal " + method + " " + url + ": " + off.error);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // fal's hosts are fixed public names, and the addresses polled next
    // (status and response) come from its answers: every request is public-only.
    QvResp r = qv_http(method, url, headers, send, timeout, Reach::answered);
    if (r.status >= 200 && r.status <= 399) return r.body;
    // A submit that may have reached the service is never sent twice: it
    // would start (and charge for) a second job. Only a 429, which the
    // service answers before taking the job, is tried again.
    const bool retry_post = r.status == 429;
    // Status 0 means no HTTP answer came at all; the reason is then in r.error instead of the
    // body.
    const bool transient =
        r.status == 0 || r.status == 429 || r.status == 500 || r.status == 502 || r.status == 503 || r.status == 504;
    // A GET that keeps getting 503 pauses 2, 4 and 6 seconds, then dies on the fourth attempt. A
    // POST dies on its first 503 but goes through the same pauses on 429.
    const bool again = transient && (method != "POST" || retry_post) && attempt < 3;
    if (!again) {
      if (r.status == 0) die("fal " + method + " " + url + ": " + r.error);
      die("fal " + method + " " + label + " -> HTTP " + std::to_string(r.status) + ": " +
          vove::cpslice(vove::decode_utf8_replace(r.body), 0, 1500));
    }
    sleep_s(2.0 * (attempt + 1));
  }
  return "";
}

// An empty body becomes an empty dict, so callers can look up members without a separate test for
// it.
vove::Val req(const std::string& method, const std::string& url, const vove::Val* body) {
  const std::string b = req_raw(method, url, body, nullptr, {}, true, 120);
  if (b.empty()) return vove::Val::dict();
  return vove::loads(vove::decode_utf8_replace(b));
}

// Turns command words into a dict: steps=4 stores the text "4", steps:=4 stores the number 4.
// Anything but a list gives an empty dict.
vove::Val kv(const vove::Val& words) {
  vove::Val d = vove::Val::dict();
  if (!words.is_list()) return d;
  for (const vove::Val& w : *words.l) {
    const std::string word = w.is_str() ? w.s : vove::pystr(w);
    // This form is tested first because it also contains "=": otherwise n:=4 would become the key
    // "n:" with the text "4".
    const std::size_t js = word.find(":=");
    if (js != std::string::npos) {
      d.d->set(word.substr(0, js), vove::loads(word.substr(js + 2)));
      continue;
    }
    // The split is at the first "=", so a value may contain more of them: q=a=b gives the key q
    // and the value a=b.
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) die("bad argument " + vove::str_repr(word) + ": use key=value or key:=json");
    d.d->set(word.substr(0, eq), vove::Val(word.substr(eq + 1)));
  }
  return d;
}

// Submits the job once, then polls until it completes, reports an error or runs out of time. The
// result is always a dict, and carries the request id and endpoint that download_outputs and
// generate read later.
vove::Val run(const std::string& model, const vove::Val& arguments, double timeout, bool quiet) {
  const vove::Val sub = req("POST", std::string(QUEUE) + "/" + model, &arguments);
  const std::string rid = vove::pystr(vove::get(sub, "request_id"));
  const std::string home = origin(QUEUE);
  // Picks the address from the submit answer if it is present and on the queue's own origin,
  // otherwise the one built here from the model and request id.
  auto own = [&](const char* member, const std::string& fallback) {
    vove::Val v = vove::get(sub, member);
    if (!vove::truthy(v)) return fallback;
    const std::string u = vove::pystr(v);
    return origin(u) == home ? u : fallback;
  };
  const std::string base = std::string(QUEUE) + "/" + model + "/requests/" + rid;
  const std::string status_url = own("status_url", base + "/status");
  const std::string response_url = own("response_url", base);
  // The status address may already have a query, in which case the logs flag has to join it with
  // "&".
  const std::string poll = status_url + (status_url.find('?') != std::string::npos ? "&" : "?") + "logs=1";
  const double start = now_s();
  // Number of log entries already handled. Each answer's log list is taken as the whole list so
  // far, so printing resumes at this index and nothing is shown twice.
  std::size_t seen = 0;
  std::string last;
  for (;;) {
    const vove::Val st = req("GET", poll, nullptr);
    const std::string state = vove::pystr(vove::get(st, "status"));
    vove::Val logs = vove::get(st, "logs");
    if (!vove::truthy(logs)) logs = vove::Val::list();
    const std::size_t count = logs.is_list() ? logs.l->size() : count_of(logs);
    if (!quiet) {
      if (logs.is_list())
        for (std::size_t k = seen; k < logs.l->size(); ++k) {
          vove::Val m = vove::get((*logs.l)[k], "message");
          const std::string msg = vove::truthy(m) ? vove::pystr(m) : "";
          if (!msg.empty()) vove::eprint("  [" + model + "] " + msg);
        }
      // The state is printed only when it changes, so a long wait in one state gives one line,
      // with the queue position seen at that moment.
      if (state != last) {
        std::string line = "  [" + model + "] " + state;
        vove::Val pos = vove::get(st, "queue_position");
        if (state == "IN_QUEUE" && vove::has(st, "queue_position") && !pos.is_none())
          line += " (queue position " + vove::pystr(pos) + ")";
        vove::eprint(vove::control_escape(line));
      }
    }
    seen = count;
    last = state;
    if (state == "COMPLETED") {
      // A completed job can still have failed, so the error is looked at before the result is
      // fetched.
      vove::Val err = vove::get(st, "error");
      if (vove::truthy(err)) die(model + " failed: " + vove::pystr(err));
      vove::Val res = req("GET", response_url, nullptr);
      // A result that is not a dict is wrapped under "result", since the two members below need a
      // dict to go into.
      if (!res.is_dict()) res = D({{"result", res}});
      res.d->set("_request_id", vove::Val(rid));
      res.d->set("_endpoint", vove::Val(model));
      return res;
    }
    // The limit is tested after the poll, so a job found complete on the last poll is still
    // returned. The message names the request id, which is what a later fetch needs.
    if (now_s() - start > timeout)
      die(model + ": still " + state + " after " + vove::fmt_f(timeout, 0) + "s (request " + rid +
          "); check later with `qv fal result " + model + " " + rid + "`");
    // Polls every second for the first 30 seconds, when short jobs finish, then every three.
    sleep_s(now_s() - start < 30 ? 1 : 3);
  }
}

// Works in two steps: the account key buys a storage token, then the bytes go to the CDN under
// that token alone. The upload calls qv_http directly, so it gets one attempt and its failures are
// thrown, which lets upload fall back.
std::string upload_cdn(const std::string& name, const std::string& mime, const std::string& data) {
  // An empty dict makes the token request carry the JSON body {} instead of no body.
  const vove::Val empty = vove::Val::dict();
  const vove::Val tok = req("POST", std::string(REST) + "/storage/auth/token?storage_type=fal-cdn-v3", &empty);
  const std::vector<std::string> headers = {
      "Authorization: " + vove::pystr(vove::get(tok, "token_type")) + " " + vove::pystr(vove::get(tok, "token")),
      "Content-Type: " + mime, "X-Fal-File-Name: " + name, "Accept: application/json", "User-Agent: quavik"};
  QvResp r = qv_http("POST", std::string(CDN) + "/files/upload", headers, &data, 600, Reach::answered);
  if (r.status < 200 || r.status > 299)
    throw vove::PyErr("URLError", r.status == 0 ? r.error : "HTTP Error " + std::to_string(r.status));
  const vove::Val v = vove::loads(vove::decode_utf8_replace(r.body));
  // A missing address has to throw here; otherwise the caller would take the text of an absent
  // value for a hosted file and skip its fallback.
  if (!v.is_dict() || !vove::has(v, "access_url")) throw vove::PyErr("KeyError", "'access_url'");
  return vove::pystr(vove::get(v, "access_url"));
}

// Returns an address the service can read: a hosted one if storage accepts the file, otherwise the
// file itself as a data URI.
std::string upload(const std::string& path) {
  if (!is_regular(path)) die("no such file: " + path);
  const std::string name = name_of_path(path);
  std::string mime = guess_mime(name);
  if (mime.empty()) mime = "application/octet-stream";
  // Comes after the guess and the default so that it overrides both for .glb files.
  if (ext_lower(path) == ".glb") mime = "model/gltf-binary";
  const std::string data = slurp(path);
  std::string reason;
  try {
    return upload_cdn(name, mime, data);
  } catch (const vove::Exit&) {
    reason = "see above";
  } catch (const vove::PyErr& e) {
    reason = e.what();
  }
  // 8388608 is 8 * 1024 * 1024, and a file of exactly that size is already refused. Base64 adds a
  // third, so the largest inline file becomes about 11.2 million characters.
  if (data.size() >= 8388608)
    die("could not upload " + name + " (" + vove::commas(std::to_string(data.size())) +
        " bytes) to fal storage (" + reason + "); the data-URI fallback only covers files under 8 MiB");
  vove::eprint("fal upload failed (" + reason + "); sending " + name + " inline as a data URI");
  return "data:" + mime + ";base64," + b64(data);
}

// A leading "@" insists on a file, and a missing one ends in die. Without it, text that names no
// regular file passes through unchanged, as do values that are not strings.
vove::Val as_url(const vove::Val& value) {
  if (!value.is_str()) return value;
  const std::string& s = value.s;
  if (!s.empty() && s[0] == '@') return vove::Val(upload(s.substr(1)));
  // Tested before the disk, so an address is never looked up as a local path.
  if (s.rfind("http:", 0) == 0 || s.rfind("https:", 0) == 0 || s.rfind("data:", 0) == 0) return value;
  if (is_regular(s)) return vove::Val(upload(s));
  return value;
}

// Walks the result depth first and appends {path, address, content type} for each dict whose "url"
// starts with http. {"images":[{"url":"http..."}]} gives the path "images[0]"; a url at the top
// level gives an empty path.
void urls_in(const vove::Val& value, const std::string& path, std::vector<std::vector<std::string>>& out) {
  if (value.is_dict()) {
    vove::Val u = vove::get(value, "url");
    if (u.is_str() && u.s.rfind("http", 0) == 0) {
      vove::Val ct = vove::get(value, "content_type");
      out.push_back({path, u.s, vove::truthy(ct) ? vove::pystr(ct) : ""});
    }
    for (const auto& [k, v] : value.d->items) {
      if (k == "url") continue;
      urls_in(v, path.empty() ? k : path + "." + k, out);
    }
  } else if (value.is_list()) {
    for (std::size_t i = 0; i < value.l->size(); ++i) urls_in((*value.l)[i], path + "[" + std::to_string(i) + "]", out);
  }
}

namespace {

// Both possible results are static strings, so the returned reference stays valid after the call.
const std::string& ext_for_mime(const std::string& mime, bool& found) {
  static const std::map<std::string, std::string> EXT = {
      {"image/png", ".png"},   {"image/jpeg", ".jpg"},  {"image/webp", ".webp"},
      {"image/gif", ".gif"},   {"audio/mpeg", ".mp3"},  {"audio/wav", ".wav"},
      {"audio/x-wav", ".wav"}, {"video/mp4", ".mp4"},   {"model/gltf-binary", ".glb"},
      {"application/octet-stream", ""}};
  static const std::string none;
  auto it = EXT.find(mime);
  found = it != EXT.end();
  return found ? it->second : none;
}

std::string url_extension(const std::string& url, const std::string& content_type) {
  std::string path;
  const std::size_t scheme = url.find("://");
  if (scheme != std::string::npos && scheme + 3 < url.size()) {
    // The search starts after "://", so the dots of the host are never read as an extension; an
    // address without a path falls through to the content type.
    const std::size_t slash = url.find('/', scheme + 3);
    if (slash != std::string::npos) path = url.substr(slash);
  } else if (scheme == std::string::npos) {
    const std::size_t slash = url.find('/');
    if (slash != std::string::npos) path = url.substr(slash);
  }
  // The query is cut before the last slash is sought, because it may contain slashes and dots of
  // its own.
  const std::size_t cut = path.find_first_of("?#");
  if (cut != std::string::npos) path = path.substr(0, cut);
  const std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = last.rfind('.');
  // A dot at the start or end of the name does not count: ".cache" and "model." go on to the
  // content type.
  if (dot != std::string::npos && dot != 0 && dot + 1 != last.size()) return last.substr(dot);
  bool found = false;
  // Parameters are dropped first: "image/png; q=1" is looked up as "image/png". Without a
  // semicolon the whole text is used.
  const std::string& ext = ext_for_mime(content_type.substr(0, content_type.find(';')), found);
  return found ? ext : "";
}

}  // namespace

// Fetches every address urls_in finds and returns the saved paths. One failed download does not
// stop the rest; all failures are reported together at the end, and files already saved stay on
// disk.
std::vector<std::string> download_outputs(const vove::Val& result, const std::string& out_dir,
                                          const std::string& name) {
  vove::makedirs(out_dir);
  std::vector<std::vector<std::string>> records;
  urls_in(result, "", records);
  std::set<std::string> taken;
  std::vector<std::string> saved;
  std::vector<std::string> failures;
  std::string first_leaf;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::string& rpath = records[r][0];
    const std::string& url = records[r][1];
    const std::string ext = url_extension(url, records[r][2]);
    // Indexes are removed before the last member name is taken: "out[1].image" gives the key
    // "out.image" and the leaf "image", while the number still comes from the last bracket, here
    // 1.
    const std::string key = vove::re::compile("\\[\\d+\\]").sub("", rpath);
    std::string leaf = key.substr(key.rfind('.') == std::string::npos ? 0 : key.rfind('.') + 1);
    if (leaf.empty()) leaf = "file";
    const std::vector<std::string> idx = vove::re::compile("\\[(\\d+)\\]").findall(rpath);
    const bool first = idx.empty() || idx.back() == "0";
    if (r == 0) first_leaf = leaf;
    std::string next;
    if (!idx.empty()) {
      std::string digits = idx.back();
      // Numbers in names count from 1, so index 1 becomes "2". Keeping at most 18 digits holds the
      // value within the range of stoull.
      next = std::to_string(std::stoull(digits.size() > 18 ? digits.substr(digits.size() - 18) : digits) + 1);
    }
    std::string stem = name;
    // The kind of output met first gets the plain name, others add their leaf. For the name hero:
    // images[0] is hero, images[1] is hero_2, mask is hero_mask, and masks[2] is hero_masks_3.
    if (leaf == first_leaf)
      stem = first ? name : name + "_" + next;
    else
      stem = first ? name + "_" + leaf : name + "_" + leaf + "_" + next;
    std::string file = stem + ext;
    // Two outputs can reach the same name, such as "image" under two different parents; the second
    // hero.png becomes hero_2.png. The set covers this call only, and a name stays taken even if
    // its download fails.
    for (int k = 2; taken.count(file); ++k) file = stem + "_" + std::to_string(k) + ext;
    taken.insert(file);
    const std::string target = vove::path_join(out_dir, file);
    // Output addresses come from the result and may be on any host, so the request carries no
    // account key.
    QvResp resp = qv_http("GET", url, {"User-Agent: quavik"}, nullptr, 600, Reach::answered);
    if (resp.status >= 200 && resp.status <= 299) {
      spit(target, resp.body);
      saved.push_back(target);
    } else {
      failures.push_back(url + " (" +
                         (resp.status != 0 ? "HTTP Error " + std::to_string(resp.status) : resp.error) + ")");
    }
  }
  if (failures.empty()) return saved;
  std::string msg = "the job finished but these outputs did not download:\n  ";
  for (std::size_t k = 0; k < failures.size(); ++k) msg += (k ? "\n  " : "") + failures[k];
  // run put these two members into the result; with them the message can give the exact command
  // for another try.
  vove::Val rid = vove::get(result, "_request_id");
  if (vove::truthy(rid)) {
    vove::Val ep = vove::get(result, "_endpoint");
    const std::string endpoint = vove::truthy(ep) ? vove::pystr(ep) : "<endpoint>";
    msg += "\nrequest " + vove::pystr(rid) + ": try again later with `qv fal result " + endpoint + " " +
           vove::pystr(rid) + "`";
  }
  die(msg);
}

// An explicit name wins. Otherwise up to five words of the text are joined: "Small, red Fox!"
// gives small_red_fox, and text with no ASCII letters or digits gives "asset".
std::string name_for(const vove::Val& args, const std::string& text) {
  const std::string given = vove::S(args, "name");
  if (!given.empty()) return given;
  const std::string kept = vove::re::compile("[^a-z0-9 ]").sub("", vove::lower(text));
  std::vector<std::string> words = vove::split_ws(kept);
  std::string out;
  for (std::size_t k = 0; k < words.size() && k < 5; ++k) out += (k ? "_" : "") + words[k];
  return out.empty() ? "asset" : out;
}

// The qualifier is needed: a plain stem_of here would call this function again without end.
std::string stem_of(const std::string& path) { return modder::stem_of(path); }

// On a key present in both, the value from extra wins. If either side is not a dict, base is
// returned as it came.
vove::Val merged(vove::Val base, const vove::Val& extra) {
  if (base.is_dict() && extra.is_dict())
    for (const auto& [k, v] : extra.d->items) base.d->set(k, v);
  return base;
}

// Uploads local inputs, runs the job, downloads the outputs, then records them. The order matters:
// a failed job or download ends in die, so only complete generations reach the manifest. input
// must be a dict.
vove::Val generate(const std::string& model, const vove::Val& input, const std::string& out_dir,
                   const std::string& name, bool quiet) {
  vove::Val args = vove::Val::dict();
  for (const auto& [k, v] : input.d->items) {
    if (v.is_none()) continue;
    // Key endings decide what may be a file: each item of a list under image_urls is resolved, and
    // so is the single value under image_url. Other keys pass unchanged, so a prompt that happens
    // to match a file name is not uploaded.
    if (v.is_list() && k.size() >= 4 && ends_with(k, "urls")) {
      std::vector<vove::Val> items;
      for (const vove::Val& e : *v.l) items.push_back(as_url(e));
      args.d->set(k, vove::Val::list(std::move(items)));
    } else if (k.size() >= 3 && ends_with(k, "url")) {
      args.d->set(k, as_url(v));
    } else {
      args.d->set(k, v);
    }
  }
  // 1800 seconds gives the job half an hour.
  const vove::Val result = run(model, args, 1800, quiet);
  const std::vector<std::string> files = download_outputs(result, out_dir, name);
  vove::Val shown = vove::Val::dict();
  // Inline files are cut to their first 120 characters, or one manifest line could hold megabytes
  // of base64.
  for (const auto& [k, v] : args.d->items)
    shown.d->set(k, v.is_str() && v.s.rfind("data:", 0) == 0 ? vove::Val(vove::cpslice(v.s, 0, 120) + "...") : v);
  const vove::Val line = D({{"t", vove::Val(local_time())},
                            {"endpoint", vove::Val(model)},
                            {"name", vove::Val(name)},
                            {"request_id", vove::get(result, "_request_id")},
                            {"seed", vove::get(result, "seed")},
                            {"files", vove::strlist(files)},
                            {"input", shown}});
  const std::string text = one_line_ascii(line) + "\n";
  // Appended in one write: the manifest is the history of every earlier job
  // and is never rewritten.
  const std::string manifest = vove::path_join(out_dir, "fal_manifest.jsonl");
  const int fd = ::open(manifest.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  // A manifest that cannot be opened does not fail the job, since the outputs are already on disk
  // by now.
  if (fd >= 0) {
    Fd guard(fd);
    ssize_t w = ::write(fd, text.data(), text.size());
    (void)w;
  }
  for (const std::string& f : files) vove::out(vove::control_escape_text(f + "\n"));
  return D({{"files", vove::strlist(files)}, {"result", result}});
}

}  // namespace vevazizov::modder::fal
