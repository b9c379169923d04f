// `qv fal`: the group's declaration, its dispatcher, the fourteen recipes
// (one endpoint and one input record each) and the catalogue queries.
#include <map>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/generation/generation.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::fal {

namespace {

// Built on the first call rather than during static initialisation, because WEB is declared extern
// in generation.h and is spliced into the text. The static keeps the string alive, so the returned
// reference stays valid for the whole run.
const std::string& doc() {
  static const std::string d =
      std::string("Game assets from fal (") + WEB +
      "): plain REST, no SDK needed.\n"
      "\n"
      "The key comes from FAL_KEY, else from where `qv fal key set` stored it (the desktop keyring on Linux,\n"
      "~/.secrets/fal-key elsewhere), else from FAL_KEY=... in a .env. `qv fal key status` shows which one is "
      "used.\n"
      "\n"
      "    qv fal sprite \"a rusty scrap drone enemy, side view facing left, 16-bit pixel art\" --out assets/gen "
      "--name drone\n"
      "    qv fal image \"key art: ...\" --aspect 16:9\n"
      "    qv fal edit \"same drone, rotors blurred, second animation frame\" --ref assets/gen/drone.png\n"
      "    qv fal rmbg in.png                       # background removal (BiRefNet v2)\n"
      "    qv fal pixelate in.png --colors 24       # image -> clean pixel art (grid-snapped, palette-limited)\n"
      "    qv fal texture \"mossy cobblestone\"       # seamless tiling texture\n"
      "    qv fal pbr \"rusted sheet metal\"          # basecolor/normal/roughness/metalness/height maps\n"
      "    qv fal model3d concept.png               # image -> textured GLB (Trellis 2; --engine "
      "hunyuan|tripo|meshy)\n"
      "    qv fal rig character.glb --animate       # auto-rig a humanoid (Meshy) -> rigged GLB/FBX + animations\n"
      "    qv fal sfx \"laser rifle shot, sci-fi, punchy\" --seconds 1.5\n"
      "    qv fal music \"tense boss battle, chiptune, 140 bpm\" --seconds 60\n"
      "    qv fal voice \"You dare challenge the Mothership?\" --voice-id Adam\n"
      "    qv fal video still.png \"camera orbits the boss as it powers up\"\n"
      "    qv fal run <endpoint> key=value key:=json image_url=@local.png   # anything else\n"
      "    qv fal search \"image to 3d\" | qv fal schema fal-ai/trellis-2 | qv fal price fal-ai/trellis-2\n"
      "\n"
      "Every call appends a line to <out>/fal_manifest.jsonl (endpoint, inputs, request id, seed, files) so an\n"
      "asset can be traced and regenerated. Local files passed as inputs are uploaded to fal storage first.\n"
      "Model ids move fast: `qv fal search` / the fal MCP's search_models find the current best.\n"
      "\n"
      "fal is a paid service: every generation spends credits on your fal account (check `qv fal price "
      "<endpoint>`).\n";
  return d;
}

constexpr const char* KEY_DOC =
    "Every `qv fal` recipe takes the key from FAL_KEY first, then from a file named by QV_FAL_KEY_FILE (or "
    "FAL_KEY_FILE), then from the OS keyring, then from ~/.secrets/fal-key, then from FAL_KEY=... in a .env. `qv "
    "fal key set` stores it in the desktop keyring through libsecret's secret-tool (GNOME Keyring, KWallet: Linux). "
    "Where secret-tool is missing (Windows, macOS, WSL, servers) it writes the plaintext file instead, readable only "
    "by you. Keys are never printed in full.";

// One image-to-3D service. The field is the name of the input under which that endpoint takes the
// picture, and it differs between services: hunyuan wants input_image_url where the others want
// image_url.
struct Engine {
  const char* name;
  const char* model;
  const char* field;
};
// The names must match the choices of --engine in reg. The model3d branch of cmd takes its
// endpoint from this table, not from model_of, so a change of the trellis-2 endpoint has to be
// made in both places. A choice without a row here would leave both the endpoint and the field
// name empty.
constexpr Engine MODEL3D[4] = {{"trellis2", "fal-ai/trellis-2", "image_url"},
                               {"hunyuan", "fal-ai/hunyuan-3d/v3.1/pro/image-to-3d", "input_image_url"},
                               {"tripo", "tripo3d/h3.1/image-to-3d", "image_url"},
                               {"meshy", "meshy/v7.1/image-to-3d", "image_url"}};

vove::DumpOpts print_opts() {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // Printed: a service's answer must not drive the terminal.
  o.terminal = true;
  return o;
}

// Names the output of recipes that start from a file instead of a prompt. A given --name is taken
// whole, without the suffix; otherwise the suffix keeps the result apart from its source. For
// drone.png and "_cut" the stem is drone_cut, but with --name hero it is plain hero.
std::string file_stem(const vove::Val& args, const std::string& file, const char* suffix) {
  const std::string given = vove::S(args, "name");
  return given.empty() ? stem_of(file) + suffix : given;
}

}  // namespace

// Gives the default endpoint of a recipe. The map is static, so the reference may be kept.
const std::string& model_of(const std::string& recipe) {
  static const std::map<std::string, std::string> MODELS = {
      {"image", "fal-ai/nano-banana-2"},
      {"sprite", "openai/gpt-image-2"},
      {"edit", "fal-ai/nano-banana-2/edit"},
      {"rmbg", "fal-ai/birefnet/v2"},
      {"pixelate", "fal-ai/image2pixel"},
      {"upscale", "fal-ai/seedvr/upscale/image"},
      {"texture", "fal-ai/z-image/turbo/tiling"},
      {"pbr", "fal-ai/patina/material"},
      {"model3d", "fal-ai/trellis-2"},
      {"rig", "fal-ai/meshy/rigging"},
      {"sfx", "fal-ai/elevenlabs/sound-effects/v2"},
      {"music", "elevenlabs/music/v2.5"},
      {"voice", "fal-ai/elevenlabs/tts/eleven-v3"},
      {"video", "bytedance/seedance-2.5/image-to-video"},
  };
  // at() throws std::out_of_range for a name that is not in the table, so a new generating recipe
  // needs a row above before cmd can ask for its default.
  return MODELS.at(recipe);
}

// Turns the catalogue's answer into flat rows of four columns. The result is a list even when the
// answer holds no models, which lets cmd walk it without a check.
vove::Val search(const std::string& query, const std::string& category, long long limit) {
  // The query is free text, so it is escaped; a raw "&" or space would otherwise break the address
  // apart. Only active models are asked for.
  std::string q = "q=" + urlencode(query) + "&status=active&limit=" + std::to_string(limit);
  // The filter is left out altogether when no category is given, rather than sent with an empty
  // value.
  if (!category.empty()) q += "&category=" + urlencode(category);
  const vove::Val reply = req("GET", std::string(PLATFORM) + "/models?" + q, nullptr);
  std::vector<vove::Val> rows;
  const vove::Val models = vove::get(reply, "models");
  if (models.is_list())
    for (const vove::Val& m : *models.l) {
      vove::Val meta = vove::get(m, "metadata");
      // A missing, null or empty metadata entry becomes an empty dict, so the lookups below find
      // nothing and the model still gets its row.
      if (!vove::truthy(meta)) meta = vove::Val::dict();
      vove::Val date = vove::get(meta, "date");
      // Only the day of the date is kept: the first ten characters of 2025-03-14T09:30:00Z are
      // 2025-03-14. A model without a date gets an empty text.
      rows.push_back(D({{"endpoint", vove::get(m, "endpoint_id")},
                        {"name", vove::get(meta, "display_name")},
                        {"category", vove::get(meta, "category")},
                        {"date", vove::Val(vove::truthy(date) ? vove::cpslice(vove::pystr(date), 0, 10) : "")}}));
    }
  return vove::Val::list(std::move(rows));
}

vove::Val price(const std::string& endpoint) {
  return req("GET", std::string(PLATFORM) + "/models/pricing?endpoint_id=" + urlencode(endpoint), nullptr);
}

// Reduces an endpoint's OpenAPI document to what a caller needs: the required inputs and a short
// summary of each input and output field. It finds the input and output types by walking the
// paths, resolves their references in the shared schema table and summarizes the two results.
// Parts that are absent end up as empty dicts or lists.
vove::Val schema(const std::string& endpoint) {
  const std::string body =
      req_raw("GET", std::string(OPENAPI) + "?endpoint_id=" + urlencode(endpoint), nullptr, nullptr, {}, false, 120);
  // Bytes that are not valid UTF-8 are replaced before parsing, so one bad character in a
  // description does not cost the whole schema.
  const vove::Val doc = vove::loads(vove::decode_utf8_replace(body));
  const vove::Val table = vove::get(vove::get(doc, "components", vove::Val::dict()), "schemas", vove::Val::dict());
  // Looks up a reference by the part after its last slash: "#/components/schemas/TrellisInput" is
  // searched as TrellisInput. A missing reference or an unknown name gives an empty dict, which
  // summarize then turns into an empty summary. It resolves one step only; a reference inside the
  // found schema is not followed.
  auto resolve_ref = [&](const vove::Val& ref) {
    if (!vove::truthy(ref)) return vove::Val::dict();
    std::string name = vove::pystr(ref);
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    return vove::get(table, name, vove::Val::dict());
  };
  // The same cut as in resolve_ref, but here the bare type name is what gets shown, so a nested
  // type appears by name and is not expanded.
  auto last_part = [](const vove::Val& v) {
    const std::string t = vove::pystr(v);
    return t.substr(t.rfind('/') == std::string::npos ? 0 : t.rfind('/') + 1);
  };
  // Makes one entry per property, keyed by the field's name and in the order the document lists
  // them.
  auto summarize = [&](const vove::Val& sch) {
    vove::Val out = vove::Val::dict();
    const vove::Val props = vove::get(sch, "properties", vove::Val::dict());
    if (!props.is_dict()) return out;
    for (const auto& [name, p] : props.d->items) {
      vove::Val e = vove::Val::dict();
      // Copies only the keys that are there. A field whose default is null therefore still differs
      // from a field without a default.
      for (const char* k : {"type", "default", "enum", "description"})
        if (p.is_dict() && p.d->has(k)) e.d->set(k, vove::get(p, k));
      const vove::Val any = vove::get(p, "anyOf");
      // A field that accepts several types lists them under anyOf and often has no type of its
      // own. The alternatives are joined into one text: a string and a null entry become "string |
      // null". An alternative without a type is shown by the name it refers to, or as an empty
      // text if it has neither.
      if (any.is_list()) {
        std::string t;
        for (std::size_t k = 0; k < any.l->size(); ++k) {
          const vove::Val& alt = (*any.l)[k];
          vove::Val ty = vove::get(alt, "type");
          vove::Val rf = vove::get(alt, "$ref");
          t += (k ? " | " : "") +
               (vove::truthy(ty) ? vove::pystr(ty) : vove::truthy(rf) ? last_part(rf) : std::string());
        }
        e.d->set("type", vove::Val(t));
      }
      // Runs after the anyOf step, so a direct reference decides the type if a field has both.
      if (p.is_dict() && p.d->has("$ref")) e.d->set("type", vove::Val(last_part(vove::get(p, "$ref"))));
      // Cut to 160 characters to keep the printed summary short; cpslice counts code points, so a
      // multi-byte character is not split.
      if (e.d->has("description")) e.d->set("description", vove::Val(vove::cpslice(vove::pystr(vove::get(e, "description")), 0, 160)));
      out.d->set(name, e);
    }
    return out;
  };
  // Walks down nested dicts key by key. The callers need no checks in between, since resolve_ref
  // accepts an empty end of the walk.
  auto follow = [](vove::Val v, std::initializer_list<const char*> keys) {
    for (const char* k : keys) v = vove::get(v, k);
    return v;
  };
  vove::Val in = vove::Val::dict();
  vove::Val outp = vove::Val::dict();
  const vove::Val paths = vove::get(doc, "paths");
  if (paths.is_dict())
    for (const auto& [path, item] : paths.d->items) {
      vove::Val post = vove::get(item, "post");
      // The first POST whose request body resolves to a non-empty schema supplies the input. While
      // the result is still empty, later paths get their turn.
      if (in.d->empty() && post.is_dict() && !post.d->empty() && post.d->has("requestBody"))
        in = resolve_ref(follow(post, {"requestBody", "content", "application/json", "schema", "$ref"}));
      // The model's output is described at the GET address of a finished request. Matching the end
      // of the path picks .../requests/{request_id} and passes over longer ones such as
      // .../requests/{request_id}/status. The size test must come first: for a shorter path the
      // subtraction would wrap around and compare would throw.
      const std::string tail = "/requests/{request_id}";
      if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0 &&
          item.is_dict() && item.d->has("get")) {
        vove::Val ref = follow(item, {"get", "responses", "200", "content", "application/json", "schema", "$ref"});
        // Unlike the input, the last matching path wins here.
        if (vove::truthy(ref)) outp = resolve_ref(ref);
      }
    }
  return D({{"endpoint", vove::Val(endpoint)},
            {"required", vove::get(in, "required", vove::Val::list())},
            {"input", summarize(in)},
            {"output", summarize(outp)}});
}

// Declares the whole command line of the group. cmd reads the values back by option name with
// dashes turned into underscores (--voice-id arrives as voice_id), so renaming an option or a
// positional means changing its lookup there too.
void reg(vove::Parser& p) {
  vove::Parser& g = p.sub("fal", doc());
  g.help = "generate assets with fal (sprites, textures, 3D, rigs, audio, video)";
  g.raw = true;
  g.has_subcommand = true;
  g.subcommand_dest = "recipe";
  g.subcommand_metavar = "<recipe>";
  g.subcommand_required = false;
  // Adds one recipe with its positionals. The shared flag adds the options of the recipes that
  // write files; search, schema, price and upload only print, so they go without.
  auto sub = [&](const char* name, const char* help, std::initializer_list<const char*> pos, bool shared) -> vove::Parser& {
    vove::Parser& s = g.sub(name, "");
    s.help = help;
    for (const char* n : pos) s.pos(n);
    if (shared) {
      s.opt({"--out"}).def("assets/gen").help = "output folder (default assets/gen)";
      s.opt({"--name"}).help = "output file stem";
      s.opt({"--model"}).help = "override the endpoint";
      vove::Arg& set = s.opt({"--set"});
      // Each further --set adds to a list instead of replacing the one before; cmd passes the list
      // to kv.
      set.action = "append";
      set.metavar = "K=V";
      set.help = "extra model input (repeatable; K:=json for numbers)";
    }
    return s;
  };
  // Adds one option with a value. A none default leaves def_set untouched, so an option such as
  // --seed has no default of its own and cmd can tell that it was not given.
  auto opt = [](vove::Parser& s, const char* flag, const char* type, vove::Val def, const char* help) -> vove::Arg& {
    vove::Arg& a = s.opt({flag});
    a.type = type;
    if (!def.is_none()) {
      a.def_val = def;
      a.def_set = true;
    }
    a.help = help;
    return a;
  };
  const std::vector<std::string> RES = {"0.5K", "1K", "2K", "4K"};
  vove::Parser& image = sub("image", "text -> image (Nano Banana 2)", {"prompt"}, true);
  opt(image, "--aspect", "", "1:1", "e.g. 1:1, 16:9, 3:4, 21:9");
  opt(image, "--res", "", "1K", "").choices = RES;
  opt(image, "--n", "int", 1, "");
  opt(image, "--seed", "int", vove::Val(), "");
  vove::Parser& sprite = sub("sprite", "text -> sprite on a transparent background (GPT Image 2)", {"prompt"}, true);
  opt(sprite, "--quality", "", "high", "").choices = {"low", "medium", "high"};
  opt(sprite, "--size", "", "square_hd", "square_hd, portrait_4_3, landscape_4_3, ...");
  opt(sprite, "--n", "int", 1, "");
  vove::Parser& edit =
      sub("edit", "edit / make variants of reference images (consistent sets, animation frames)", {"prompt"}, true);
  vove::Arg& ref = opt(edit, "--ref", "", vove::Val(), "reference image (path or URL), repeatable");
  // Repeating --ref collects a list, which the edit recipe sends whole as image_urls. Being
  // required, it holds at least one image.
  ref.action = "append";
  ref.required = true;
  opt(edit, "--aspect", "", "auto", "");
  opt(edit, "--res", "", "1K", "").choices = RES;
  opt(edit, "--n", "int", 1, "");
  opt(edit, "--seed", "int", vove::Val(), "");
  sub("rmbg", "remove the background (BiRefNet v2)", {"image"}, true);
  vove::Parser& px = sub("pixelate", "image -> grid-snapped pixel art (fal image2pixel)", {"image"}, true);
  opt(px, "--colors", "int", 32, "");
  opt(px, "--scale", "int", vove::Val(), "force the pixel scale");
  vove::Parser& up = sub("upscale", "upscale an image (SeedVR2)", {"image"}, true);
  opt(up, "--factor", "float", 2, "");
  vove::Parser& tex = sub("texture", "seamless tiling texture (Z-Image Turbo tiling)", {"prompt"}, true);
  opt(tex, "--size", "", "square_hd", "");
  opt(tex, "--tiling", "", "both", "").choices = {"both", "horizontal", "vertical"};
  vove::Parser& pbr = sub("pbr", "PBR material maps (PATINA)", {"prompt"}, true);
  opt(pbr, "--maps", "", "basecolor,normal,roughness,metalness,height", "");
  opt(pbr, "--size", "", "square_hd", "");
  vove::Parser& m3 = sub("model3d", "image -> textured 3D model (GLB)", {"image"}, true);
  opt(m3, "--engine", "", "trellis2", "").choices = {"trellis2", "hunyuan", "tripo", "meshy"};
  opt(m3, "--texture", "int", 2048, "").choices = {"1024", "2048", "4096"};
  opt(m3, "--faces", "int", 100000, "target face count (game-ready: 5k-50k)");
  vove::Parser& rig = sub("rig", "auto-rig a humanoid model (Meshy), optionally with animations", {"model_file"}, true);
  rig.opt({"--animate"}).store_true();
  opt(rig, "--height", "float", 1.7, "character height in meters");
  vove::Parser& sfx = sub("sfx", "sound effect (ElevenLabs SFX v2)", {"prompt"}, true);
  opt(sfx, "--seconds", "float", vove::Val(), "");
  sfx.opt({"--loop"}).store_true();
  vove::Parser& music = sub("music", "music track (ElevenLabs Music)", {"prompt"}, true);
  opt(music, "--seconds", "float", 60, "");
  music.opt({"--vocals"}).store_true();
  vove::Parser& voice = sub("voice", "voice line / narration (ElevenLabs v3)", {"text"}, true);
  opt(voice, "--voice-id", "", "Rachel", "");
  opt(voice, "--stability", "float", 0.5, "");
  vove::Parser& video = sub("video", "image -> video clip (Seedance 2.5): trailers, cutscenes", {"image", "prompt"}, true);
  opt(video, "--seconds", "int", 5, "");
  opt(video, "--res", "", "720p", "").choices = {"480p", "720p", "1080p"};
  video.opt({"--audio"}).store_true();
  vove::Parser& run = sub("run", "any endpoint: key=value / key:=json / key=@file", {"endpoint"}, true);
  // Takes zero or more inputs, so an endpoint can also be run with no input at all.
  run.pos("params").nargs = "*";
  vove::Parser& srch = sub("search", "search the fal catalog", {"query"}, false);
  opt(srch, "--category", "", vove::Val(), "text-to-image, image-to-3d, text-to-audio, ...");
  opt(srch, "--limit", "int", 20, "");
  sub("schema", "input/output fields of an endpoint", {"endpoint"}, false);
  sub("price", "pricing of an endpoint", {"endpoint"}, false);
  sub("result", "fetch (and download) a finished request", {"endpoint", "request_id"}, true);
  sub("upload", "upload a local file, print its URL", {"file"}, false);
  // Built with g.sub directly because it needs a long description and its own subcommands, which
  // the helper does not provide.
  vove::Parser& key = g.sub("key", KEY_DOC);
  key.help = "store / inspect the fal API key (OS keyring first)";
  key.has_subcommand = true;
  // Must differ from the group's own "recipe": cmd first reads recipe to get here, and the choice
  // between set, status, clear and migrate travels beside it as action.
  key.subcommand_dest = "action";
  key.subcommand_metavar = "<action>";
  key.subcommand_required = false;
  vove::Parser& kset = key.sub("set", "");
  kset.help = "store a key from a hidden prompt (or --from-file)";
  vove::Arg& ff = kset.opt({"--from-file"});
  ff.metavar = "PATH";
  ff.help = "read the key from PATH instead of prompting";
  kset.opt({"--file-only"}).store_true().help = "skip the keyring and write the plaintext file";
  key.sub("status", "").help = "show every source and which one is active (keys are masked)";
  vove::Parser& kclear = key.sub("clear", "");
  kclear.help = "remove the key from the OS keyring";
  kclear.opt({"--file"}).store_true().help = "also delete the plaintext key file";
  key.sub("migrate", "").help = "move the plaintext key file into the OS keyring and delete it";
}

// cmd returns nothing, so 0 only says that it came back; a failure has to leave by another way
// than this result.
int main_(const vove::Val& args) {
  cmd(args);
  return 0;
}

// Runs the chosen recipe. Queries, uploads and the key store are handled first and print their
// answer. The last branch holds the generating recipes: each builds one dict of inputs, picks an
// endpoint and a file stem, and hands all three to go.
void cmd(const vove::Val& args) {
  const std::string recipe = vove::S(args, "recipe");
  std::string out = vove::S(args, "out");
  if (out.empty()) out = "assets/gen";
  const vove::Val extra = kv(vove::get(args, "set"));
  const std::string model = vove::S(args, "model");
  // A given --model replaces the endpoint only. The inputs keep the names the recipe was written
  // for, so the replacement has to understand the same fields.
  auto model_for = [&](const char* key) { return model.empty() ? model_of(key) : model; };
  auto opt_value = [&](const char* key) { return vove::get(args, key); };
  auto print_json = [](const vove::Val& v) { vove::out(vove::dumps(v, print_opts()) + "\n"); };
  if (recipe == "search") {
    const vove::Val rows = fal::search(vove::S(args, "query"), vove::S(args, "category"), vove::to_int(opt_value("limit")));
    for (const vove::Val& r : *rows.l) {
      // Tested below so that a model without a category leaves the column blank instead of showing
      // the text pystr makes of an empty value.
      vove::Val cat = vove::get(r, "category");
      // Rows of the service's answer: control bytes escaped.
      auto shown = [](const vove::Val& v) { return vove::control_escape(vove::pystr(v)); };
      // Each field is escaped before it is padded, so the column width counts the characters that
      // really appear. Padding does not cut: an endpoint longer than 55 characters pushes the rest
      // of its line to the right.
      vove::out(vove::control_escape_text(vove::ljust(shown(vove::get(r, "endpoint")), 55) + " " +
                vove::ljust(vove::truthy(cat) ? shown(cat) : "", 18) + " " + shown(vove::get(r, "date")) + "  " +
                shown(vove::get(r, "name")) + "\n"));
    }
  } else if (recipe == "schema") {
    print_json(schema(vove::S(args, "endpoint")));
  } else if (recipe == "result") {
    const std::string rid = vove::S(args, "request_id");
    // Reads the stored answer of an earlier request by its id and submits nothing new.
    const vove::Val resp = req("GET", std::string(QUEUE) + "/" + vove::S(args, "endpoint") + "/requests/" + rid, nullptr);
    const std::string name = vove::S(args, "name");
    // Without --name the files are called after the request id, since there is no prompt or source
    // file to name them by.
    download_outputs(resp, out, name.empty() ? rid : name);
    print_json(resp);
  } else if (recipe == "upload") {
    vove::out(vove::control_escape_text(upload(vove::S(args, "file")) + "\n"));
  } else if (recipe == "price") {
    print_json(price(vove::S(args, "endpoint")));
  } else if (recipe == "key") {
    cmd_key(args);
  } else if (recipe == "run") {
    const std::string endpoint = vove::S(args, "endpoint");
    const std::string name = vove::S(args, "name");
    // The default stem is the last part of the endpoint: fal-ai/trellis-2 gives trellis-2. An
    // endpoint without a slash is used whole.
    const std::size_t slash = endpoint.rfind('/');
    generate(endpoint, kv(vove::get(args, "params")), out,
             !name.empty() ? name : slash == std::string::npos ? endpoint : endpoint.substr(slash + 1), false);
  } else {
    const std::string prompt = vove::S(args, "prompt");
    // The common last step of the recipes below. It adds the --set inputs to the recipe's own, so
    // a model's extra fields can be used without an option for each. The returned record is needed
    // only by the sprite recipe, which goes on to work with its files.
    auto go = [&](const std::string& endpoint, const vove::Val& inputs, const std::string& stem) {
      return generate(endpoint, merged(inputs, extra), out, stem, false);
    };
    if (recipe == "image") {
      go(model_for("image"),
         D({{"prompt", prompt}, {"aspect_ratio", opt_value("aspect")}, {"resolution", opt_value("res")},
            {"num_images", opt_value("n")}, {"seed", opt_value("seed")}}),
         name_for(args, prompt));
    } else if (recipe == "sprite") {
      // The style text goes to the model only. The file name is still made from the bare prompt,
      // so it is not filled with the same words for every sprite.
      const std::string styled = prompt + ". " + SPRITE_STYLE;
      const std::string endpoint = model_for("sprite");
      // A prefix test, so other openai/gpt-image models given by --model take this branch too. It
      // asks for a transparent background directly, and for PNG because the format can hold the
      // transparency.
      if (endpoint.rfind("openai/gpt-image", 0) == 0) {
        go(endpoint,
           D({{"prompt", styled}, {"background", "transparent"}, {"quality", opt_value("quality")},
              {"image_size", opt_value("size")}, {"num_images", opt_value("n")}, {"output_format", "png"}}),
           name_for(args, prompt));
      } else {
        // Other models are not asked for transparency. They draw on flat white, which is easy to
        // separate, and the loop below removes it. The quality and size options are not sent on
        // this way.
        const vove::Val res = go(endpoint, D({{"prompt", styled + ", on a plain flat white background"},
                                              {"num_images", opt_value("n")}}),
                                 name_for(args, prompt));
        // One more request for each saved picture: --n 3 makes three background removals on top of
        // the first call. model_of is used instead of model_for because --model names the sprite
        // model here, and generate is called directly so that --set inputs meant for that model do
        // not reach this one. The cut-out is saved beside the original with _cut added to its
        // stem.
        for (const vove::Val& f : *vove::get(res, "files").l)
          generate(model_of("rmbg"), D({{"image_url", f}, {"output_format", "png"}}), out, stem_of(f.s) + "_cut",
                   false);
      }
    } else if (recipe == "edit") {
      go(model_for("edit"),
         D({{"prompt", prompt}, {"image_urls", opt_value("ref")}, {"num_images", opt_value("n")},
            {"aspect_ratio", opt_value("aspect")}, {"resolution", opt_value("res")}, {"seed", opt_value("seed")}}),
         name_for(args, prompt));
    } else if (recipe == "rmbg") {
      go(model_for("rmbg"), D({{"image_url", opt_value("image")}, {"output_format", "png"}}),
         file_stem(args, vove::S(args, "image"), "_cut"));
    } else if (recipe == "pixelate") {
      // The scale is empty unless --scale was given, in contrast to the colour limit, which has a
      // default of 32.
      go(model_for("pixelate"),
         D({{"image_url", opt_value("image")}, {"max_colors", opt_value("colors")}, {"transparent_background", true},
            {"trim_borders", true}, {"scale", opt_value("scale")}}),
         file_stem(args, vove::S(args, "image"), "_px"));
    } else if (recipe == "upscale") {
      go(model_for("upscale"),
         D({{"image_url", opt_value("image")}, {"upscale_factor", opt_value("factor")}, {"output_format", "png"}}),
         file_stem(args, vove::S(args, "image"), "_up"));
    } else if (recipe == "texture") {
      // As with sprites, the added wording steers the model but stays out of the file name.
      go(model_for("texture"),
         D({{"prompt", prompt + ", seamless tileable texture, top-down, even lighting"},
            {"image_size", opt_value("size")}, {"tiling_mode", opt_value("tiling")}}),
         name_for(args, prompt));
    } else if (recipe == "pbr") {
      // The endpoint takes a list, so the comma-separated option is split: "basecolor,normal"
      // becomes two entries. The pieces are not trimmed, so the names have to be written without
      // spaces between them.
      go(model_for("pbr"),
         D({{"prompt", prompt}, {"maps", vove::strlist(vove::split(vove::S(args, "maps"), ",", -1))},
            {"image_size", opt_value("size")}, {"tiling_mode", "both"}}),
         name_for(args, prompt));
    } else if (recipe == "model3d") {
      const std::string engine = vove::S(args, "engine");
      std::string endpoint;
      std::string field;
      // The comma operator puts both assignments under the one condition; endpoint and field are
      // set together from the same row.
      for (const Engine& e : MODEL3D)
        if (engine == e.name) endpoint = e.model, field = e.field;
      vove::Val inputs = vove::Val::dict();
      inputs.d->set(field, opt_value("image"));
      // The face target has a different name at each service: --faces 20000 is sent as
      // decimation_target to trellis2 and as face_count to hunyuan. The tripo and meshy engines
      // get just the image from here, and further inputs for them come through --set.
      if (engine == "trellis2") {
        inputs.d->set("texture_size", opt_value("texture"));
        inputs.d->set("decimation_target", opt_value("faces"));
      } else if (engine == "hunyuan") {
        inputs.d->set("face_count", opt_value("faces"));
        inputs.d->set("enable_pbr", true);
      }
      // A given --model changes only the address; the image field and the inputs above still
      // follow --engine. Another hunyuan endpoint, for example, has to be paired with --engine
      // hunyuan so that the picture arrives as input_image_url.
      go(model.empty() ? endpoint : model, inputs, file_stem(args, vove::S(args, "image"), ""));
    } else if (recipe == "rig") {
      go(model_for("rig"),
         D({{"model_url", opt_value("model_file")}, {"enable_animation", opt_value("animate")},
            {"height_meters", opt_value("height")}}),
         file_stem(args, vove::S(args, "model_file"), "_rigged"));
    } else if (recipe == "sfx") {
      go(model_for("sfx"),
         D({{"text", prompt}, {"duration_seconds", opt_value("seconds")}, {"loop", opt_value("loop")},
            {"output_format", "mp3_44100_192"}}),
         name_for(args, prompt));
    } else if (recipe == "music") {
      // The option is in seconds but the service wants whole milliseconds: 1.5 becomes 1500 and
      // the default 60 becomes 60000. The cast drops any fraction of a millisecond.
      const double secs = vove::to_float(opt_value("seconds"));
      // force_instrumental is the reverse of --vocals, so without the flag the track is requested
      // without singing.
      go(model_for("music"),
         D({{"prompt", prompt}, {"music_length_ms", vove::Val(static_cast<std::int64_t>(secs * 1000.0))},
            {"force_instrumental", !vove::truthy(opt_value("vocals"))}, {"output_format", "mp3_44100_192"}}),
         name_for(args, prompt));
    } else if (recipe == "voice") {
      // The positional of this recipe is called text, not prompt, so both the input and the file
      // stem are read from there; prompt is empty in this branch.
      go(model_for("voice"),
         D({{"text", opt_value("text")}, {"voice", opt_value("voice_id")}, {"stability", opt_value("stability")}}),
         name_for(args, vove::S(args, "text")));
    } else if (recipe == "video") {
      // The duration is sent as text, so the number 5 goes out as "5". The stem comes from the
      // still image rather than the prompt, which keeps a clip next to its source by name.
      go(model_for("video"),
         D({{"image_url", opt_value("image")}, {"prompt", prompt}, {"duration", vove::pystr(opt_value("seconds"))},
            {"resolution", opt_value("res")}, {"generate_audio", opt_value("audio")}}),
         file_stem(args, vove::S(args, "image"), "_video"));
    }
  }
}

}  // namespace vevazizov::modder::fal
