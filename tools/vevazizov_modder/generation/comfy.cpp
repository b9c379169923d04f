// `qv comfy`: a ComfyUI server the user runs (no key): its client, the
// default text-to-image graph, API-format workflow files with --set edits,
// the prompt queue and history, downloads and the manifest; and the group's
// command line with its sprite mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <tuple>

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
#include "tools/vevazizov_modder/img.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::comfy {

// Used by base_url when neither --url nor COMFYUI_URL is set, and quoted in the --url help. It has
// no trailing slash because request paths such as "/prompt" bring their own.
const char* const DEFAULT_URL = "http://127.0.0.1:8188";
// Default of --negative for `qv comfy image`. Text given there replaces this whole list and does
// not add to it.
const char* const NEGATIVE = "blurry, low quality, jpeg artifacts, watermark, text, signature";

namespace {

// The help repeats values set elsewhere: the address in DEFAULT_URL, the assets/gen default in reg
// and the manifest name in generate. A change to one of those has to be made here too.
const char* const DOC =
    "Images from a local ComfyUI server (https://www.comfy.org): no API key, it runs on your own GPU.\n"
    "\n"
    "    qv comfy status                                   # is ComfyUI up? which checkpoints can it load?\n"
    "    qv comfy image \"a rusty scrap drone enemy, side view, 16-bit pixel art\" --name drone\n"
    "    qv comfy image \"a red health potion\" --sprite     # plain background, then cut out locally (qv sprite "
    "cutout)\n"
    "    qv comfy image \"mossy dungeon wall\" --checkpoint sd_xl_base_1.0.safetensors --size 1024x1024 --steps 30\n"
    "    qv comfy run my_workflow.json --set 6.text=\"a blue mana potion\" --set 3.seed:=42 --name potion\n"
    "\n"
    "Start ComfyUI first (it listens on http://127.0.0.1:8188 by default); --url or COMFYUI_URL point elsewhere.\n"
    "`image` runs ComfyUI's default text-to-image graph (checkpoint, two prompts, KSampler, VAE decode), which\n"
    "fits SD 1.5 and SDXL checkpoints. Without --checkpoint it takes the first one the server lists. For anything\n"
    "else (Flux, img2img, ControlNet, LoRAs), build the graph in ComfyUI, save it with Export (API) and run it\n"
    "with `qv comfy run`. --set NODE.INPUT=value changes a node input first: NODE is the node id or its title,\n"
    "and := takes JSON (numbers, true/false). Files land in --out (default assets/gen), and each call appends a\n"
    "line to <out>/comfy_manifest.jsonl (workflow, seed, files) so an image can be traced and made again.\n";

// Local wall-clock time without a UTC offset, for the "t" field of a manifest line. Nineteen
// characters and the terminator fit well inside the buffer.
std::string local_time() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  return b;
}

}  // namespace

std::string base_url(const std::string& url) {
  std::string b = !url.empty() ? url : !fal::env_text("COMFYUI_URL").empty() ? fal::env_text("COMFYUI_URL") : DEFAULT_URL;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

std::string describe(const vove::Val& reply);

// GET, or POST of one-line JSON; none for a tolerated 404.
std::optional<std::string> req_raw(const std::string& base, const std::string& path, const vove::Val* body,
                                   double timeout, bool allow_404) {
  std::string text;
  std::vector<std::string> headers;
  if (body) {
    text = fal::one_line_ascii(*body);
    headers.push_back("Content-Type: application/json");
  }
  QvResp r = qv_http(body ? "POST" : "GET", base + path, headers, body ? &text : nullptr, timeout);
  // qv_http follows redirects itself, so a 3xx seen here is one it could not or did not follow. It
  // counts as an answer, and its body goes back to the caller.
  if (r.status >= 200 && r.status <= 399) return r.body;
  if (r.status == 0)
    die("no ComfyUI at " + base + " (" + r.error +
        "). Start it (python main.py in the ComfyUI folder), or pass --url / set COMFYUI_URL");
  // Only a caller that has another way to ask passes allow_404. For the others a 404 ends in the
  // error below, so they may use the returned text without testing for none.
  if (r.status == 404 && allow_404) return std::nullopt;
  const std::string decoded = vove::decode_utf8_replace(r.body);
  // A refused workflow comes back as a JSON body that names the nodes at fault, which describe
  // turns into readable lines. A body that is not JSON, or has neither key, falls through to the
  // plain HTTP message.
  if (path == "/prompt") {
    try {
      const vove::Val v = vove::loads(decoded);
      if (v.is_dict() && (vove::truthy(vove::get(v, "error")) || vove::truthy(vove::get(v, "node_errors"))))
        die("ComfyUI rejected the workflow:\n  " + describe(v));
    } catch (const vove::PyErr&) {
    }
  }
  // The query is left out of the message: "/view?filename=a.png" is reported as "/view".
  const std::size_t q = path.find('?');
  die("ComfyUI " + (q == std::string::npos ? path : path.substr(0, q)) + " -> HTTP " + std::to_string(r.status) +
      ": " + vove::cpslice(decoded, 0, 1500));
}

// Three outcomes are kept apart: a none value for a tolerated 404, an empty dict for an empty
// body, and the parsed JSON otherwise. Invalid UTF-8 is replaced before parsing, so bad bytes in a
// string don't by themselves fail the call.
vove::Val req(const std::string& base, const std::string& path, const vove::Val* body, double timeout,
              bool allow_404) {
  std::optional<std::string> b = req_raw(base, path, body, timeout, allow_404);
  if (!b) return vove::Val();
  if (b->empty()) return vove::Val::dict();
  return vove::loads(vove::decode_utf8_replace(*b));
}

// Names and values are both encoded, so a file name with a space, "&" or "=" stays one value:
// filename "a b.png" gives "filename=a+b.png". The pairs keep the order given.
std::string qs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t k = 0; k < pairs.size(); ++k)
    out += (k ? "&" : "") + urlencode(pairs[k].first) + "=" + urlencode(pairs[k].second);
  return out;
}

// Thirty-two lowercase hex digits, used as the client_id of a queued prompt. Both halves come from
// one generator with a 64-bit seed out of /dev/urandom, so this is an identifier to tell calls
// apart, not a secret.
std::string uuid_hex() {
  std::random_device rd("/dev/urandom");
  const std::uint64_t seed = (std::uint64_t(rd()) << 32) | rd();
  std::mt19937_64 mt(seed);
  const unsigned long long a = mt(), b = mt();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", a, b);
  return buf;
}

// Asks the plain model list first and, when that route is missing or answers with something other
// than a list, reads the choices out of the loader node's own description. An empty result means
// nothing was found; the caller decides whether that is an error.
std::vector<std::string> checkpoints(const std::string& base) {
  std::vector<std::string> out;
  const vove::Val listed = req(base, "/models/checkpoints", nullptr, 60, true);
  if (listed.is_list()) {
    for (const vove::Val& v : *listed.l) out.push_back(vove::pystr(v));
    return out;
  }
  const vove::Val info = req(base, "/object_info/CheckpointLoaderSimple", nullptr, 60, false);
  vove::Val choices = vove::get(
      vove::get(vove::get(vove::get(info, "CheckpointLoaderSimple"), "input"), "required"), "ckpt_name");
  if (!choices.is_list() || choices.l->empty()) return out;
  const vove::Val first = (*choices.l)[0];
  // The description of ckpt_name comes in two shapes. In one the first element is itself the list
  // of names, [["a.safetensors"], {...}]; in the other it is a type name and the names sit in the
  // second element, ["COMBO", {"options": ["a.safetensors"]}].
  if (first.is_list()) {
    for (const vove::Val& v : *first.l) out.push_back(vove::pystr(v));
  } else if (choices.l->size() > 1 && (*choices.l)[1].is_dict()) {
    const vove::Val opts = vove::get((*choices.l)[1], "options");
    if (opts.is_list())
      for (const vove::Val& v : *opts.l) out.push_back(vove::pystr(v));
  }
  return out;
}

// Collects the server's answers under fixed keys. "devices" and "checkpoints" are lists even when
// the server names none, and main_ relies on that when it walks them without a check; version and
// pytorch may be none, which main_ prints as "?".
vove::Val status(const std::string& base) {
  const vove::Val st = req(base, "/system_stats", nullptr, 60, false);
  const vove::Val sys = vove::get(st, "system", vove::Val::dict());
  std::vector<std::string> devices;
  const vove::Val devs = vove::get(st, "devices");
  if (devs.is_list())
    for (const vove::Val& d : *devs.l)
      devices.push_back(vove::pystr(vove::get(d, "name")) + " (" + vove::pystr(vove::get(d, "type")) + ")");
  return fal::D({{"url", vove::Val(base)},
                 {"version", vove::get(sys, "comfyui_version")},
                 {"pytorch", vove::get(sys, "pytorch_version")},
                 {"devices", vove::strlist(devices)},
                 {"checkpoints", vove::strlist(checkpoints(base))}});
}

std::string queue(const std::string& base, const vove::Val& workflow) {
  const vove::Val body = fal::D({{"prompt", workflow}, {"client_id", vove::Val(uuid_hex())}});
  const vove::Val ans = req(base, "/prompt", &body, 60, false);
  // An accepted request can still report errors for some nodes. That counts as a rejection even
  // when the reply also holds a prompt_id, so a partly valid graph is not taken for a full run.
  if (vove::truthy(vove::get(ans, "node_errors"))) die("ComfyUI rejected the workflow:\n  " + describe(ans));
  vove::Val pid = vove::get(ans, "prompt_id");
  if (vove::truthy(pid)) return vove::pystr(pid);
  die("ComfyUI didn't queue the workflow: " + vove::cpslice(fal::one_line_ascii(ans), 0, 1500));
}

// Polls the history until the prompt has an entry there and returns that entry, which outputs then
// reads. The limit is tested only at the start of a round, so a slow request or the pause after it
// can run past it. With a timeout of 0 no round is made and the call ends at once with the "didn't
// finish" message. The steady clock keeps a change of the system time from altering the wait.
vove::Val wait(const std::string& base, const std::string& prompt_id, double timeout, double interval) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  while (elapsed() < timeout) {
    const vove::Val hist = req(base, "/history/" + prompt_id, nullptr, 60, false);
    const vove::Val entry = vove::get(hist, prompt_id);
    if (vove::truthy(entry)) {
      const vove::Val st = vove::get(entry, "status", vove::Val::dict());
      if (vove::pystr(vove::get(st, "status_str")) == "error") {
        vove::Val details = vove::Val::dict();
        // Messages are [kind, data] pairs. The data of the first "execution_error" pair names the
        // failing node; without such a pair details stays empty and the fallback texts below are
        // used.
        const vove::Val msgs = vove::get(st, "messages", vove::Val::list());
        if (msgs.is_list())
          for (const vove::Val& m : *msgs.l)
            if (m.is_list() && m.l->size() == 2 && (*m.l)[0].is_str() && (*m.l)[0].s == "execution_error") {
              details = (*m.l)[1];
              break;
            }
        auto text = [&](const char* k, const char* def) {
          vove::Val v = vove::get(details, k);
          return details.is_dict() && details.d->has(k) ? vove::pystr(v) : std::string(def);
        };
        die(vove::strip("ComfyUI failed in node " + text("node_id", "?") + " (" + text("node_type", "?") +
                        "): " + text("exception_message", "see the ComfyUI console")));
      }
      // Polling goes on only when the status has a "completed" key that is false. An entry with no
      // status, or with one that lacks the key, is taken as finished, since its presence in the
      // history is then the only sign there is.
      if (!st.is_dict() || !st.d->has("completed") || vove::truthy(vove::get(st, "completed"))) return entry;
    }
    if (interval > 0) sleep_s(interval);
  }
  die("ComfyUI didn't finish in " + vove::fmt_f(timeout, 0) + " s (prompt " + prompt_id +
      "); it is still queued or running");
}

// Lists the file records of a finished prompt in an order that is the same on each run, because
// generate numbers the files by it. An entry without outputs gives an empty list.
std::vector<vove::Val> outputs(const vove::Val& entry) {
  std::vector<vove::Val> out;
  const vove::Val outs = vove::get(entry, "outputs");
  if (!outs.is_dict()) return out;
  std::vector<std::string> keys;
  for (const auto& kv : outs.d->items) keys.push_back(kv.first);
  // Counts code points by skipping UTF-8 continuation bytes, so a two-byte letter counts as one.
  auto cps = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  // Shorter ids come first and ids of equal length go by their text, which puts numeric ids in
  // number order: "9" before "10", where a plain text sort would give "10", "9".
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    return cps(a) != cps(b) ? cps(a) < cps(b) : a < b;
  });
  for (const std::string& k : keys) {
    const vove::Val node = vove::get(outs, k);
    if (!node.is_dict()) continue;
    // Each list in a node's output is searched, whatever its key, so nodes that file their results
    // under something other than "images" are found too. The record's type is not tested, so
    // temporary files are fetched as well.
    for (const auto& kv : node.d->items)
      if (kv.second.is_list())
        for (const vove::Val& rec : *kv.second.l)
          if (rec.is_dict() && vove::truthy(vove::get(rec, "filename"))) out.push_back(rec);
  }
  return out;
}

// A given --name is used as it stands. Otherwise the name is the first five words of the prompt,
// with characters outside a-z, 0-9 and space removed, not replaced: "A 16-bit red, rusty scrap
// drone" gives "a_16bit_red_rusty_scrap". A prompt with no such characters gives "image".
std::string name_for(const vove::Val& args, const std::string& prompt) {
  const std::string given = vove::S(args, "name");
  if (!given.empty()) return given;
  const std::string kept = vove::re::compile("[^a-z0-9 ]").sub("", vove::lower(prompt));
  std::vector<std::string> words = vove::split_ws(kept);
  std::string out;
  for (std::size_t k = 0; k < words.size() && k < 5; ++k) out += (k ? "_" : "") + words[k];
  return out.empty() ? "image" : out;
}

// Runs one workflow from queue to manifest. The output folder is made first, so a folder that
// can't be created stops the call before the server does any work. Files are downloaded before the
// manifest line is written, so a line names only files that were fetched; a failure part way
// leaves the earlier files without a line.
std::vector<std::string> generate(const std::string& base, const vove::Val& workflow, const std::string& out,
                                  const std::string& name, double timeout, const vove::Val& meta) {
  vove::makedirs(out);
  const std::string pid = queue(base, workflow);
  const vove::Val entry = wait(base, pid, timeout, 1);
  const std::vector<vove::Val> recs = outputs(entry);
  std::vector<std::string> saved;
  for (std::size_t k = 0; k < recs.size(); ++k) {
    const std::string filename = vove::pystr(vove::get(recs[k], "filename"));
    const vove::Val sub = vove::get(recs[k], "subfolder");
    const vove::Val type = vove::get(recs[k], "type");
    // A record without a subfolder or type is asked for at the top of the server's "output"
    // folder.
    const std::string query = qs({{"filename", filename},
                                  {"subfolder", sub.is_none() ? "" : vove::pystr(sub)},
                                  {"type", type.is_none() ? "output" : vove::pystr(type)}});
    // Only the extension of the server's file name is used, taken after the last slash so that it
    // can't bring a folder into the local path. "x/a.b.webp" gives ".webp"; a name with no dot, or
    // only a leading one, gives ".png".
    const std::string last = filename.substr(filename.rfind('/') == std::string::npos ? 0 : filename.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? ".png" : last.substr(dot);
    // The first file has the bare name and the rest count from 2: drone.png, drone_2.png,
    // drone_3.png.
    const std::string stem = k == 0 ? name : name + "_" + std::to_string(k + 1);
    // The longer limit allows for large files. Reading *data needs no test, because without
    // allow_404 a failed request does not return here.
    const std::optional<std::string> data = req_raw(base, "/view?" + query, nullptr, 600, false);
    const std::string path = vove::path_join(out, stem + ext);
    spit(path, *data);
    saved.push_back(path);
  }
  if (recs.empty()) die("the workflow finished but saved nothing: add a SaveImage node (prompt " + pid + ")");
  vove::Val line = fal::D({{"t", vove::Val(local_time())},
                           {"url", vove::Val(base)},
                           {"prompt_id", vove::Val(pid)},
                           {"name", vove::Val(name)},
                           {"files", vove::strlist(saved)}});
  // The caller's keys go in next to the fixed ones, so they must not reuse "t", "url",
  // "prompt_id", "name" or "files".
  if (meta.is_dict())
    for (const auto& kv : meta.d->items) line.d->set(kv.first, kv.second);
  // This is the graph as it was sent, with --set edits already applied, so the line alone is
  // enough to run it again.
  line.d->set("workflow", workflow);
  // Appended in one write: the manifest is the history of every earlier call
  // and is never read back and rewritten.
  const std::string text = fal::one_line_ascii(line) + "\n";
  const std::string manifest = vove::path_join(out, "comfy_manifest.jsonl");
  const int fd = ::open(manifest.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw vove::OSError(errno, manifest);
  Fd guard(fd);
  // A short write is treated as a failure, since half a line would not be valid JSON. The file
  // paths are printed only after this succeeds.
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw vove::OSError(errno, manifest);
  for (const std::string& p : saved) vove::out(vove::control_escape_text(p + "\n"));
  return saved;
}

// Builds the graph in API format: the keys are node ids, and the order in which they are listed
// has no effect, as the links decide what runs first. The batch size sits in the empty latent, so
// one run with a batch of 4 saves four images. Denoise is 1.0 because sampling starts from an
// empty latent and there is no picture to keep.
vove::Val txt2img(const std::string& prompt, const std::string& checkpoint, const std::string& negative,
                  std::int64_t width, std::int64_t height, std::int64_t steps, double cfg, std::int64_t seed,
                  const std::string& sampler, const std::string& scheduler, std::int64_t batch) {
  using fal::D;
  // An input fed by another node is written as [node id, output index]. The checkpoint loader's
  // outputs are 0 for the model, 1 for CLIP and 2 for the VAE, hence link("4", 1) for both prompts
  // and link("4", 2) for the decoder.
  auto link = [](const char* node, int out) { return vove::Val::list({vove::Val(node), vove::Val(out)}); };
  auto node = [](const char* cls, vove::Val inputs) { return D({{"class_type", vove::Val(cls)}, {"inputs", inputs}}); };
  return D({{"4", node("CheckpointLoaderSimple", D({{"ckpt_name", checkpoint}}))},
            {"5", node("EmptyLatentImage", D({{"width", width}, {"height", height}, {"batch_size", batch}}))},
            {"6", node("CLIPTextEncode", D({{"text", prompt}, {"clip", link("4", 1)}}))},
            {"7", node("CLIPTextEncode", D({{"text", negative}, {"clip", link("4", 1)}}))},
            {"3", node("KSampler", D({{"seed", seed},
                                      {"steps", steps},
                                      {"cfg", cfg},
                                      {"sampler_name", sampler},
                                      {"scheduler", scheduler},
                                      {"denoise", 1.0},
                                      {"model", link("4", 0)},
                                      {"positive", link("6", 0)},
                                      {"negative", link("7", 0)},
                                      {"latent_image", link("5", 0)}}))},
            {"8", node("VAEDecode", D({{"samples", link("3", 0)}, {"vae", link("4", 2)}}))},
            {"9", node("SaveImage", D({{"filename_prefix", "qv"}, {"images", link("8", 0)}}))}});
}

// Returns a non-empty object of nodes that each have a class_type, or ends the command. node_ref
// and apply_set rely on this and use the object's entries without testing it again.
vove::Val load_workflow(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) die("no such workflow: " + path);
  vove::Val v;
  try {
    v = vove::loads(vove::decode_utf8_replace(slurp(path)));
  } catch (const vove::PyErr& e) {
    die(path + " is not JSON: " + e.what());
  }
  // Tested before the general check so that the common mistake, a file saved the normal way, gets
  // a message that says how to export it.
  if (v.is_dict() && v.d->has("nodes") && v.d->has("links"))
    die(path + " is a UI workflow. In ComfyUI, save it with Export (API) and run that file");
  // A file may hold the whole request body, {"prompt": {...nodes...}}, and not just the nodes; the
  // wrapper is taken off here because queue adds its own.
  if (v.is_dict() && vove::get(v, "prompt").is_dict()) v = vove::get(v, "prompt");
  // Only class_type is required of a node. Missing inputs are accepted, and apply_set creates them
  // when an edit needs them.
  bool ok = v.is_dict() && !v.d->empty();
  if (ok)
    for (const auto& kv : v.d->items) ok = ok && kv.second.is_dict() && kv.second.d->has("class_type");
  if (!ok)
    die(path + " is not an API-format workflow (a JSON object of nodes, each with class_type and inputs)");
  return v;
}

std::string title_of(const vove::Val& node) {
  vove::Val meta = vove::get(node, "_meta");
  if (!meta.is_dict()) return "";
  return vove::pystr(vove::get(meta, "title", vove::Val("")));
}

// An exact id wins over a title, so a node titled "6" can't hide node 6. Titles are compared
// without regard to case and must match exactly one node; with none or several the command stops
// and lists the nodes, as picking one could edit the wrong prompt.
std::string node_ref(const vove::Val& wf, const std::string& ref) {
  if (wf.d->has(ref)) return ref;
  const std::string want = vove::lower(ref);
  std::vector<std::string> hits;
  for (const auto& kv : wf.d->items)
    if (vove::lower(title_of(kv.second)) == want) hits.push_back(kv.first);
  if (hits.size() == 1) return hits[0];
  std::string listing;
  for (const auto& kv : wf.d->items) {
    vove::Val t = vove::get(vove::get(kv.second, "_meta"), "title");
    listing += (listing.empty() ? "" : ", ") + kv.first + " (" +
               (vove::truthy(t) ? vove::pystr(t) : vove::pystr(vove::get(kv.second, "class_type"))) + ")";
  }
  die(std::string(hits.empty() ? "no node is" : "several nodes are") + " called " + vove::str_repr(ref) +
      "; nodes: " + listing);
}

// Applies the edits in the order given, so the later of two edits to one input wins. The trip
// through JSON text gives a separate tree, which leaves the caller's workflow as it was.
vove::Val apply_set(const vove::Val& workflow, const vove::Val& sets) {
  vove::Val copy = vove::loads(fal::one_line_ascii(workflow));
  if (!sets.is_list()) return copy;
  for (const vove::Val& item : *sets.l) {
    const std::string spec = vove::pystr(item);
    const std::string bad = "bad --set " + vove::str_repr(spec) + ": use NODE.INPUT=value or NODE.INPUT:=json";
    // The split is at the first "=", so a value may contain more of them. "3.seed:=42" gives left
    // "3.seed:" and text "42"; the colon then marks the text as JSON and is removed.
    const std::size_t eq = spec.find('=');
    if (eq == std::string::npos) die(bad);
    std::string left = spec.substr(0, eq);
    const std::string text = spec.substr(eq + 1);
    const bool json = !left.empty() && left.back() == ':';
    if (json) left.pop_back();
    // The last dot separates node from input, so a title may contain dots: "SD 1.5 prompt.text" is
    // input "text" of "SD 1.5 prompt". Both sides must be non-empty, which also keeps an empty
    // reference from matching nodes without a title.
    const std::size_t dot = left.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == left.size()) die(bad);
    // Without the colon the value stays a string, even if it looks like a number: steps=20 sets
    // "20", steps:=20 sets the number 20.
    vove::Val value(text);
    if (json) {
      try {
        value = vove::loads(text);
      } catch (const vove::PyErr&) {
        die("--set " + vove::str_repr(spec) + ": " + vove::str_repr(text) + " is not JSON");
      }
    }
    const std::string id = node_ref(copy, left.substr(0, dot));
    vove::Val* node = copy.d->get(id);
    if (!node->is_dict()) *node = vove::Val::dict();
    if (!node->d->has("inputs") || !vove::get(*node, "inputs").is_dict()) node->d->set("inputs", vove::Val::dict());
    // The input is set whether or not the node had it. If it was a link to another node, the value
    // takes the link's place and that connection is gone.
    node->d->get("inputs")->d->set(left.substr(dot + 1), value);
  }
  return copy;
}

// Turns an error reply into lines: the general error first, then one line per node error. Lines
// after the first are indented by two spaces to match the "\n  " that callers put in front. If
// nothing readable is found, the start of the raw reply is returned, so the message is not empty.
std::string describe(const vove::Val& reply) {
  std::vector<std::string> parts;
  const vove::Val err = vove::get(reply, "error");
  if (err.is_dict()) {
    std::vector<std::string> bits;
    for (const char* k : {"message", "details"})
      if (vove::truthy(vove::get(err, k))) bits.push_back(vove::pystr(vove::get(err, k)));
    parts.push_back(bits.empty() ? "" : bits.size() == 1 ? bits[0] : bits[0] + " " + bits[1]);
  } else if (vove::truthy(err)) {
    parts.push_back(vove::pystr(err));
  }
  const vove::Val nerr = vove::get(reply, "node_errors");
  if (nerr.is_dict())
    for (const auto& [id, entry] : nerr.d->items) {
      const vove::Val errors = vove::get(entry, "errors", vove::Val::list());
      if (!errors.is_list()) continue;
      vove::Val ct = vove::get(entry, "class_type");
      const std::string cls = entry.is_dict() && entry.d->has("class_type") ? vove::pystr(ct) : "?";
      for (const vove::Val& e : *errors.l) {
        auto text = [&](const char* k) { return e.is_dict() && e.d->has(k) ? vove::pystr(vove::get(e, k)) : ""; };
        // Either text may be missing, so the separators left at the end are trimmed below: "node 4
        // (KSampler): Bad value: " becomes "node 4 (KSampler): Bad value".
        std::string p = "node " + id + " (" + cls + "): " + text("message") + ": " + text("details");
        while (!p.empty() && (p.back() == ':' || p.back() == ' ')) p.pop_back();
        parts.push_back(p);
      }
    }
  std::string joined;
  for (std::size_t k = 0; k < parts.size(); ++k) joined += (k ? "\n  " : "") + parts[k];
  if (joined.empty()) return vove::cpslice(fal::one_line_ascii(reply), 0, 1500);
  return joined;
}

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "comfy", DOC, "generate images locally with ComfyUI (no API key)");
  // Adds a subcommand with the options it shares with the others. --out, --name and --timeout
  // exist only where with_output is set, so main_ reads them for image and run but not for status.
  auto sub = [&](const char* name, const char* help, bool with_output) -> vove::Parser& {
    vove::Parser& s = g.sub(name, "");
    s.help = help;
    s.opt({"--url"}).help = std::string("ComfyUI address (default: $COMFYUI_URL or ") + DEFAULT_URL + ")";
    if (with_output) {
      s.opt({"--out"}).def("assets/gen").help = "output folder (default assets/gen)";
      s.opt({"--name"}).help = "output file stem";
      vove::Arg& t = s.opt({"--timeout"});
      t.type = "float";
      t.def(1800).help = "seconds to wait for the result";
    }
    return s;
  };
  vove::Parser& st = sub("status", "is ComfyUI running, and which checkpoints can it load", false);
  st.opt({"--json"}).store_true();
  vove::Parser& im = sub("image", "text -> image with ComfyUI's default graph (SD 1.5 / SDXL checkpoints)", true);
  im.pos("prompt");
  im.opt({"--checkpoint"}).help = "checkpoint file name (default: the first one the server lists)";
  im.opt({"--negative"}).def(NEGATIVE);
  im.opt({"--size"}).help = "WxH (default 1024x1024 for SDXL-looking checkpoint names, else 512x512)";
  vove::Arg& steps = im.opt({"--steps"});
  steps.type = "int";
  steps.def(25);
  vove::Arg& cfg = im.opt({"--cfg"});
  cfg.type = "float";
  cfg.def(7.0);
  vove::Arg& seed = im.opt({"--seed"});
  seed.type = "int";
  seed.help = "default: random (written to the manifest)";
  im.opt({"--sampler"}).def("euler");
  im.opt({"--scheduler"}).def("normal");
  vove::Arg& n = im.opt({"--n"});
  n.type = "int";
  n.def(1).help = "images per run (batch size)";
  im.opt({"--sprite"}).store_true().help = "a single sprite on a plain background, then cut out locally";
  vove::Parser& run = sub("run", "run a workflow saved with Export (API), with --set overrides", true);
  run.pos("workflow");
  vove::Arg& set = run.opt({"--set"});
  // Each --set adds to a list in command-line order, which is the order apply_set follows.
  set.action = "append";
  set.metavar = "NODE.INPUT=V";
  set.help = "change a node input (repeatable; := for JSON)";
}

int main_(const vove::Val& args) {
  const std::string base = base_url(vove::S(args, "url"));
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "status") {
    const vove::Val st = status(base);
    if (vove::truthy(vove::get(args, "json"))) {
      emit_json(st, 2);
      return 0;
    }
    auto or_q = [&](const char* k) {
      vove::Val v = vove::get(st, k);
      return vove::truthy(v) ? vove::pystr(v) : std::string("?");
    };
    // What the server says of itself is printed with its control bytes escaped.
    vove::out(vove::control_escape("ComfyUI " + or_q("version") + " at " + base + " (PyTorch " + or_q("pytorch") + ")") +
              "\n");
    for (const vove::Val& d : *vove::get(st, "devices").l) vove::out("  device: " + vove::control_escape(d.s) + "\n");
    const vove::Val cks = vove::get(st, "checkpoints");
    std::string block = "  " + std::to_string(cks.l->size()) + " checkpoint(s)";
    for (const vove::Val& c : *cks.l) block += "\n    " + vove::control_escape(c.s);
    vove::out(vove::control_escape_text(block + "\n"));
    return 0;
  }
  if (cmd != "image" && cmd != "run") return 0;
  const double timeout = vove::to_float(vove::get(args, "timeout"));
  // A limit that is not a number of seconds would make the deadline
  // arithmetic meaningless; it is refused before anything is sent.
  if (!std::isfinite(timeout) || timeout < 0) die("--timeout must be a finite number of seconds, 0 or more");
  const std::string out = vove::S(args, "out");
  if (cmd == "image") {
    std::string checkpoint = vove::S(args, "checkpoint");
    if (checkpoint.empty()) {
      const std::vector<std::string> cks = checkpoints(base);
      if (cks.empty())
        die("ComfyUI lists no checkpoints: put one in ComfyUI/models/checkpoints, or run a workflow with `qv comfy "
            "run`");
      checkpoint = cks[0];
    }
    std::int64_t w = 512, h = 512;
    const std::string size = vove::S(args, "size");
    if (size.empty()) {
      // Without --size the checkpoint's file name decides: "sd_xl_base_1.0.safetensors" contains
      // "xl" and gets 1024x1024, while "v1-5-pruned.safetensors" gets 512x512. It is a guess from
      // the name only; the model itself is not inspected.
      if (vove::re::search("xl|1024", checkpoint, vove::re::IGNORECASE).matched)
        w = h = 1024;
    } else {
      std::tie(w, h) = parse_size(size);
    }
    // The typed prompt is kept apart because the file name is made from it; the sprite wording
    // added below goes to the server and the manifest only.
    const std::string typed = vove::S(args, "prompt");
    std::string prompt = typed;
    const bool sprite_mode = vove::truthy(vove::get(args, "sprite"));
    if (sprite_mode) prompt += std::string(". ") + fal::SPRITE_STYLE + ", on a plain flat white background";
    const vove::Val seed_arg = vove::get(args, "seed");
    std::int64_t seed = 0;
    // The test is for a missing seed, not a false one, so --seed 0 is used as given. A random seed
    // lies between 0 and 4294967295 and goes into the manifest through meta, so the image can be
    // made again.
    if (!seed_arg.is_none()) {
      seed = vove::to_int(seed_arg);
    } else {
      std::random_device rd("/dev/urandom");
      seed = static_cast<std::uint32_t>(rd());
    }
    const vove::Val graph = txt2img(prompt, checkpoint, vove::S(args, "negative"), w, h,
                                    vove::to_int(vove::get(args, "steps")), vove::to_float(vove::get(args, "cfg")),
                                    seed, vove::S(args, "sampler"), vove::S(args, "scheduler"),
                                    vove::to_int(vove::get(args, "n")));
    const vove::Val meta = fal::D({{"prompt", prompt}, {"checkpoint", checkpoint}, {"seed", seed}});
    const std::vector<std::string> files = generate(base, graph, out, name_for(args, typed), timeout, meta);
    // The cutout runs after generate has saved the originals and written the manifest line, so a
    // failure here loses neither. The result goes beside its source, assets/gen/drone.png giving
    // assets/gen/drone_cut.png, and is not listed in the manifest.
    if (sprite_mode)
      for (const std::string& f : files) {
        const std::size_t slash = f.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : f.substr(0, slash + 1);
        const std::string cut = folder + stem_of(f) + "_cut.png";
        img::Image im = sprite::cutout(img::load(f), 28, std::nullopt, std::nullopt, 24, false, 1.0);
        img::save_bytes_as(cut, img::encode_png_raw(im.w, im.h, 6, im.px));
        vove::out(vove::control_escape_text(cut + "\n"));
      }
    return 0;
  }
  const std::string wf_path = vove::S(args, "workflow");
  // The file and the edits are checked in full before anything is sent, so a mistyped node or bad
  // JSON costs no server time.
  const vove::Val wf = apply_set(load_workflow(wf_path), vove::get(args, "set"));
  const vove::Val sets = vove::get(args, "set");
  // Records where the graph came from and which edits were asked for; the edited graph itself is
  // added by generate.
  const vove::Val meta =
      fal::D({{"source", vove::Val(wf_path)}, {"set", vove::truthy(sets) ? sets : vove::Val::list()}});
  const std::string name = vove::S(args, "name");
  generate(base, wf, out, name.empty() ? stem_of(wf_path) : name, timeout, meta);
  return 0;
}

}  // namespace vevazizov::modder::comfy
