// qv comfy against a stand-in ComfyUI on the test network (plain http, a
// named host; the loopback default is checked as text only): status, the
// text-to-image graph with sprite cut-outs, workflows with --set edits, the
// appended manifest, and the server's rejections and failures; workflow and
// --set refusals without a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "tools/modder/qv_util.h"

namespace {

using vove::Val;
using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// The body travels as a JSON string inside the site's JSON, so it is dumped once more to escape
// its quotes and backslashes. The status is spliced in as a number.
std::string page(const std::string& body, int status = 200) {
  return "{\"status\": " + std::to_string(status) + ", \"type\": \"application/json\", \"body\": " +
         vove::dumps(Val(body)) + "}";
}

// Each finished prompt yields two images from two nodes, whatever batch size was asked for, which
// is why a request for one image still saves a _2 file. The text list sits beside the images and
// must not be taken for files to fetch.
const std::string HISTORY =
    R"({"p1": {"status": {"status_str": "success", "completed": true}, "outputs": {"10": {"images": )"
    R"([{"filename": "b.png", "subfolder": "", "type": "output"}]}, "9": {"images": [{"filename": "a.png", )"
    R"("subfolder": "s", "type": "output"}], "text": ["not a file"]}}}})";

// Both arguments are spliced in as raw JSON, so they must already be page() results or a seq of
// them. That lets a test swap only the prompt and history answers. The two /view keys spell out
// the whole query, including the empty subfolder, and both serve the same picture.
std::string site(const std::string& prompt_page, const std::string& history_page) {
  return "{\"comfy.test\": {\"/system_stats\": " +
         page(R"({"system": {"comfyui_version": "0.3.40", "pytorch_version": "2.5.1"}, )"
              R"("devices": [{"name": "cuda:0 RTX", "type": "cuda"}]})") +
         ", \"/models/checkpoints\": " + page(R"(["sd_xl_base_1.0.safetensors", "v1-5.ckpt"])") +
         ", \"/prompt\": " + prompt_page + ", \"/history/p1\": " + history_page +
         ", \"/view?filename=a.png&subfolder=s&type=output\": {\"file\": \"sprite.png\"}"
         ", \"/view?filename=b.png&subfolder=&type=output\": {\"file\": \"sprite.png\"}}}";
}

// These strings are built at start-up in the order they are defined, so they must stay below
// HISTORY, which the next one reads.
const std::string OK_PROMPT = page(R"({"prompt_id": "p1", "number": 1, "node_errors": {}})");
// The first answer is an empty history, as for a prompt still in the queue, and the second is the
// finished one. The client has to ask again rather than fail on the missing entry.
const std::string OK_HISTORY = "{\"seq\": [" + page("{}") + ", " + page(HISTORY) + "]}";

// Leaves net null when the machine cannot provide the test network, so each test has to check it
// and skip before using it.
struct Net {
  std::unique_ptr<zt::TestNet> net;
  Net() {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    net = std::make_unique<zt::TestNet>(std::vector<std::string>{"comfy.test"}, site(OK_PROMPT, OK_HISTORY));
    // The generator writes into the network's own folder, and must do so before the first command,
    // because the /view pages answer from a file.
    zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/modder/sprites/gen.py",
                               "png", net->file("")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

// The trailing slash is deliberate: the expected outputs show the address without it, so it has to
// be trimmed before paths are added.
const std::vector<std::pair<std::string, std::string>> URL = {{"COMFYUI_URL", "http://comfy.test/"}};

// Picks the bodies sent to /prompt out of the request log, in the order logged, so a test can
// compare the graph that reached the server. The parsed log is kept in a named value because the
// loop reads through a pointer it holds.
std::vector<Val> prompts(const zt::TestNet& net) {
  std::vector<Val> out;
  const Val all = vove::loads(net.requests_json());
  for (const Val& q : *all.l)
    if (vove::S(q, "path") == "/prompt") out.push_back(vove::get(q, "json"));
  return out;
}

TEST(QvComfyNet, StatusImageAndSprites) {
  Net n;
  if (!n.net) GTEST_SKIP() << "no test network here";
  zt::TempDir t;
  // In the second case the environment names a host the site does not have, so the command
  // succeeds only if --url takes precedence. Sprite mode saves both originals before the two
  // cut-outs, and the file name comes from the prompt in lower case, with underscores for spaces
  // and the final ! dropped.
  n.net->run_cases(
      {{.name = "status", .args = {"qv", "comfy", "status"},
        .out = exact("ComfyUI 0.3.40 at http://comfy.test (PyTorch 2.5.1)\n  device: cuda:0 RTX (cuda)\n"
                     "  2 checkpoint(s)\n    sd_xl_base_1.0.safetensors\n    v1-5.ckpt\n"),
        .env = URL},
       {.name = "status --json, --url wins", .args = {"qv", "comfy", "status", "--json", "--url", "http://comfy.test//"},
        .out = contains("{\n  \"url\": \"http://comfy.test\",\n  \"version\": \"0.3.40\",\n"),
        .env = {{"COMFYUI_URL", "http://nothing.test"}}},
       {.name = "sprite mode", .args = {"qv", "comfy", "image", "A red potion!", "--sprite", "--seed", "0", "--out", "gen"},
        .out = exact("gen/a_red_potion.png\ngen/a_red_potion_2.png\ngen/a_red_potion_cut.png\n"
                     "gen/a_red_potion_2_cut.png\n"),
        .files_after = {{"gen/a_red_potion_cut.png", zt::any()}}, .env = URL},
       {.name = "explicit checkpoint and size", .args = {"qv", "comfy", "image", "wall", "--checkpoint", "v1-5.ckpt",
                                                         "--size", "768", "--n", "2", "--name", "w", "--out", "gen"},
        .out = exact("gen/w.png\ngen/w_2.png\n"), .env = URL}},
      t.path);
  const std::vector<Val> sent = prompts(*n.net);
  // Only the two image cases post a graph; status sends none. Sprite mode is therefore sent[0] and
  // the explicit checkpoint case sent[1].
  ASSERT_EQ(sent.size(), 2u);
  const Val g0 = vove::get(sent[0], "prompt");
  EXPECT_EQ(vove::dumps(vove::get(g0, "5")),
            R"({"class_type": "EmptyLatentImage", "inputs": {"width": 1024, "height": 1024, "batch_size": 1}})");
  // No --checkpoint was given, so the first name in the server's list is used.
  EXPECT_EQ(vove::dumps(vove::get(vove::get(g0, "4"), "inputs")), R"({"ckpt_name": "sd_xl_base_1.0.safetensors"})");
  // Seed 0 must reach the sampler as 0, not be mistaken for a seed that was left out. The pairs
  // such as ["4", 0] are links to another node's output, so the node numbers in the graph have to
  // agree with them.
  const Val k = vove::get(vove::get(g0, "3"), "inputs");
  EXPECT_EQ(vove::dumps(k),
            R"({"seed": 0, "steps": 25, "cfg": 7.0, "sampler_name": "euler", "scheduler": "normal", "denoise": 1.0, )"
            R"("model": ["4", 0], "positive": ["6", 0], "negative": ["7", 0], "latent_image": ["5", 0]})");
  // The sprite wording is appended after the user's prompt and a full stop, leaving the prompt's
  // own ! in place.
  EXPECT_EQ(vove::S(vove::get(vove::get(g0, "6"), "inputs"), "text"),
            "A red potion!. a single game sprite, the whole subject in frame and centered, clean readable "
            "silhouette, no text, no watermark, no ground shadow, no background scenery, on a plain flat white "
            "background");
  // Only the length is checked, not the text of the id.
  EXPECT_EQ(vove::S(sent[0], "client_id").size(), 32u);
  const Val g1 = vove::get(sent[1], "prompt");
  // A single --size value sets both width and height, and --n becomes the batch size.
  EXPECT_EQ(vove::dumps(vove::get(vove::get(g1, "5"), "inputs")), R"({"width": 768, "height": 768, "batch_size": 2})");
  // The cut-out is the sprite without its flat background.
  EXPECT_EQ(qvt::pixels(t.file("gen/a_red_potion_cut.png")).substr(0, 5), "10 6\n");
  // One line per call, appended.
  const std::string manifest = zt::read_file(t.file("gen/comfy_manifest.jsonl"));
  // Two image calls give two lines, though they saved four originals between them.
  ASSERT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 2);
  // The fragment starts at the comma before url, leaving whatever precedes it unchecked. The files
  // list holds the originals only, without the cut-outs.
  EXPECT_NE(manifest.find(R"(, "url": "http://comfy.test", "prompt_id": "p1", "name": "a_red_potion", )"
                          R"("files": ["gen/a_red_potion.png", "gen/a_red_potion_2.png"], "prompt": "A red potion!. a single)"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(R"("checkpoint": "sd_xl_base_1.0.safetensors", "seed": 0, "workflow": {"4": )"),
            std::string::npos);
}

TEST(QvComfyNet, WorkflowsAndServerFailures) {
  Net n;
  if (!n.net) GTEST_SKIP() << "no test network here";
  zt::TempDir t;
  // Two traps for --set: the title of node 6 contains a dot, and node 9 has no inputs object, so
  // an edit there has to create one.
  const std::string wf =
      R"({"3": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 20}}, )"
      R"("6": {"class_type": "CLIPTextEncode", "inputs": {"text": "x"}, "_meta": {"title": "Pos.Prompt"}}, )"
      R"("9": {"class_type": "SaveImage"}})";
  zt::write_file(t.file("my_workflow.json"), wf);
  zt::write_file(t.file("wrapped.json"), "{\"prompt\": " + wf + ", \"client_id\": \"c\"}");
  // pos.prompt.text splits at its last dot into the title pos.prompt, matched without regard to
  // case, and the input text. With = the value is stored as a string, with := it is parsed as
  // JSON, so the seed arrives as the number 42.
  n.net->run_cases({{.name = "run with edits",
                     .args = {"qv", "comfy", "run", "my_workflow.json", "--set", "pos.prompt.text=a blue mana potion",
                              "--set", "3.seed:=42", "--set", "9.filename_prefix=pot", "--out", "o"},
                     .out = exact("o/my_workflow.png\no/my_workflow_2.png\n"), .env = URL},
                    {.name = "a wrapped workflow", .args = {"qv", "comfy", "run", "wrapped.json", "--name", "w", "--out", "o"},
                     .out = exact("o/w.png\no/w_2.png\n"), .env = URL}},
                   t.path);
  const std::vector<Val> sent = prompts(*n.net);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(vove::dumps(vove::get(sent[0], "prompt")),
            R"({"3": {"class_type": "KSampler", "inputs": {"seed": 42, "steps": 20}}, "6": {"class_type": )"
            R"("CLIPTextEncode", "inputs": {"text": "a blue mana potion"}, "_meta": {"title": "Pos.Prompt"}}, )"
            R"("9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "pot"}}})");
  const std::string manifest = zt::read_file(t.file("o/comfy_manifest.jsonl"));
  EXPECT_NE(manifest.find(R"("source": "my_workflow.json", "set": ["pos.prompt.text=a blue mana potion", )"),
            std::string::npos);
  EXPECT_NE(manifest.find(R"("source": "wrapped.json", "set": [], "workflow": )"), std::string::npos);

  // The second error has neither message nor details, so its line must end after the node's name,
  // with no dangling colon.
  n.net->set_site(site(page(R"({"error": {"type": "prompt_outputs_failed_validation", "message": )"
                            R"("Prompt outputs failed validation", "details": ""}, "node_errors": {"3": )"
                            R"({"class_type": "KSampler", "errors": [{"message": "Value not in list", "details": )"
                            R"("sampler_name: 'eulr'"}, {"message": "", "details": ""}]}}})",
                            400),
                       OK_HISTORY));
  n.net->run_cases({{.name = "rejected", .args = {"qv", "comfy", "run", "my_workflow.json", "--out", "o"},
                     .err = exact("qv: ComfyUI rejected the workflow:\n  Prompt outputs failed validation\n"
                                  "  node 3 (KSampler): Value not in list: sampler_name: 'eulr'\n  node 3 (KSampler)\n"),
                     .exit_code = 1, .env = URL}},
                   t.path);
  // The failure is the second message, so it has to be found by its kind and not by position. The
  // exception text ends in an escaped newline, which must be trimmed: the expected error has just
  // one line break.
  n.net->set_site(site(OK_PROMPT, page(R"({"p1": {"status": {"status_str": "error", "completed": false, )"
                                       R"("messages": [["execution_start", {}], ["execution_error", {"node_id": "3", )"
                                       R"("node_type": "KSampler", "exception_message": "CUDA out of memory\n"}]]}}})")));
  // The history still reports a failed node when the last case runs, yet a timeout of 0 gives the
  // timeout message, so that wait ends without acting on the history. The prompt was already
  // posted, which is how its id can be named.
  n.net->run_cases(
      {{.name = "a node fails", .args = {"qv", "comfy", "image", "x", "--checkpoint", "c", "--out", "p"},
        .err = exact("qv: ComfyUI failed in node 3 (KSampler): CUDA out of memory\n"), .exit_code = 1,
        .files_after = {{"p/comfy_manifest.jsonl", absent()}}, .env = URL},
       {.name = "nothing listens there", .args = {"qv", "comfy", "status", "--url", "http://203.0.113.7:9"},
        .err = contains("qv: no ComfyUI at http://203.0.113.7:9 ("), .exit_code = 1},
       {.name = "not finished in time", .args = {"qv", "comfy", "run", "my_workflow.json", "--timeout", "0"},
        .err = exact("qv: ComfyUI didn't finish in 0 s (prompt p1); it is still queued or running\n"), .exit_code = 1,
        .env = URL}},
      t.path);
}

TEST(QvComfy, RefusalsBeforeAnyRequest) {
  // Nodes 4 and 5 have titles that differ only in case, making twin ambiguous. Node 3 has no title
  // and node 6 an empty one, so both are listed by their class instead.
  const std::string wf = R"({"3": {"class_type": "KSampler", "inputs": {}}, "4": {"class_type": "A", "_meta": )"
                         R"({"title": "Twin"}}, "5": {"class_type": "B", "_meta": {"title": "twin"}}, "6": )"
                         R"({"class_type": "C", "_meta": {"title": ""}}})";
  // The nan case supplies no w.json but expects the timeout error, so that option is checked
  // before the workflow is opened; nan does parse as a number, hence the demand for a finite one.
  // The UI workflow also has a prompt key, so it must be recognised before a wrapped prompt is
  // unpacked.
  std::vector<CliCase> cases = {
      {.name = "the default address, as text", .args = {"qv", "comfy", "status", "--help"},
       .out = contains("127.0.0.1:8188)")},
      {.name = "a timeout that is no number of seconds", .args = {"qv", "comfy", "run", "w.json", "--timeout", "nan"},
       .err = exact("qv: --timeout must be a finite number of seconds, 0 or more\n"), .exit_code = 1},
      {.name = "a negative timeout", .args = {"qv", "comfy", "image", "x", "--timeout", "-1"},
       .err = exact("qv: --timeout must be a finite number of seconds, 0 or more\n"), .exit_code = 1},
      {.name = "no workflow", .args = {"qv", "comfy", "run", "nope.json"},
       .err = exact("qv: no such workflow: nope.json\n"), .exit_code = 1},
      {.name = "not JSON", .args = {"qv", "comfy", "run", "w.json"}, .files = {{"w.json", ""}},
       .err = exact("qv: w.json is not JSON: Expecting value: line 1 column 1 (char 0)\n"), .exit_code = 1},
      {.name = "a UI workflow", .args = {"qv", "comfy", "run", "w.json"},
       .files = {{"w.json", R"({"nodes": [], "links": [], "prompt": {}})"}},
       .err = exact("qv: w.json is a UI workflow. In ComfyUI, save it with Export (API) and run that file\n"),
       .exit_code = 1},
      {.name = "not API format", .args = {"qv", "comfy", "run", "w.json"}, .files = {{"w.json", R"({"1": {"x": 1}})"}},
       .err = exact("qv: w.json is not an API-format workflow (a JSON object of nodes, each with class_type and "
                    "inputs)\n"),
       .exit_code = 1},
  };
  struct Bad {
    const char* set;
    std::string msg;
  };
  // The first four lack, in turn, the dot, the node, the input name and the equals sign. An empty
  // value after := is still handed to the JSON parser and refused there. The messages are stored
  // without the qv: prefix, which is added when each case is built.
  for (const Bad& b : {Bad{"seed=1", "bad --set 'seed=1': use NODE.INPUT=value or NODE.INPUT:=json"},
                       Bad{".seed=1", "bad --set '.seed=1': use NODE.INPUT=value or NODE.INPUT:=json"},
                       Bad{"3.=1", "bad --set '3.=1': use NODE.INPUT=value or NODE.INPUT:=json"},
                       Bad{"3.seed", "bad --set '3.seed': use NODE.INPUT=value or NODE.INPUT:=json"},
                       Bad{"3.seed:=abc", "--set '3.seed:=abc': 'abc' is not JSON"},
                       Bad{"3.seed:=", "--set '3.seed:=': '' is not JSON"},
                       Bad{"twin.x=1", "several nodes are called 'twin'; nodes: 3 (KSampler), 4 (Twin), 5 (twin), 6 (C)"},
                       Bad{"Nope.x=1", "no node is called 'Nope'; nodes: 3 (KSampler), 4 (Twin), 5 (twin), 6 (C)"}})
    cases.push_back({.name = std::string("--set ") + b.set, .args = {"qv", "comfy", "run", "w.json", "--set", b.set},
                     .files = {{"w.json", wf}}, .err = exact("qv: " + b.msg + "\n"), .exit_code = 1});
  zt::run_cli_cases(cases);
}

}  // namespace
