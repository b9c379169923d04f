// qv sprixen against a stand-in Sprixen on the test network: a sprite in a
// style project with its job waited for, an animation sheet, a tile, the
// credits and projects reports, busy answers retried after the service's own
// delay (kept within bounds), error lines, and the key never sent to the file
// host; the key command with a stand-in secret-tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using vove::Val;
using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// The key command shows a key as its first six and last four characters, so this one appears as
// spx_li…cdef in KeyAndRefusals. Changing either end means changing the masked text there.
const std::string KEY = "spx_live_0123456789abcdef";
// The key comes from the environment, and PATH names a directory that does not exist, so no
// secret-tool can be found through it and the developer's own keyring stays out of these runs.
const std::vector<std::pair<std::string, std::string>> ENV = {{"SPRIXEN_API_KEY", KEY}, {"PATH", "/nonexistent"}};

// Builds one answer for the test network. The body goes in as a JSON string inside the JSON, so
// dumps has to escape its quotes: page("{}") gives {"status": 200, "type": "application/json",
// "body": "{}"}. A body that is no JSON, such as "Bad Gateway", is labelled application/json as
// well.
std::string page(const std::string& body, int status = 200) {
  return "{\"status\": " + std::to_string(status) + ", \"type\": \"application/json\", \"body\": " +
         vove::dumps(Val(body)) + "}";
}

// Maps host, then path, to an answer. A "seq" list holds answers for repeated requests to the same
// path, which is how a job is first seen running and then completed, and how a busy answer is
// followed by a good one.
std::string site() {
  // Project p9 already has the name the tool gives to its default style, yet its artStyle is
  // cartoon, so the sprite case must reuse it and print that it keeps its own style. Project p8
  // covers the awkward report values: a quote in the name, a null resolution and a _count without
  // sprites, printed as "it's mine", None and ?.
  const std::string projects =
      R"([{"id": "p9", "name": "qv pixel_art side_scroll", "artStyle": "cartoon", "viewAngle": "side_scroll", )"
      R"("resolution": "64x64", "_count": {"sprites": 3}}, {"id": "p8", "name": "it's mine", "artStyle": "anime", )"
      R"("viewAngle": "top_down", "resolution": null, "_count": {}}])";
  // Two result URLs but one sprite entry: the second file gets no sprite id in the output or the
  // manifest. The second URL is a bare path, which has to be completed with the API host before it
  // can be downloaded.
  const std::string done =
      R"({"status": "completed", "id": "g1", "resultUrls": ["https://cdn.sprixen.com/g1/0.png", "/files/g1-1.png"], )"
      R"("sprites": [{"id": "s1", "imageUrl": "https://cdn.sprixen.com/g1/0.png"}], "creditsUsed": 4})";
  // The path /files/g1-1.png sits on the API host but outside /v1/, so it checks that the key is
  // withheld by path and not just by host. The first billing answer asks for a wait of -3 seconds,
  // which the credits case expects to be raised to 0.
  return "{\"api.sprixen.com\": {"
         "\"/v1/projects\": " + page(projects) +
         ", \"/v1/generations\": " + page(R"({"id": "g1"})") +
         ", \"/v1/generations/g1\": {\"seq\": [" +
         page(R"({"status": "processing", "id": "g1", "progress": {"phase": "render", "completed": 2, "total": 8}})") +
         ", " + page(done) + "]}"
         ", \"/files/g1-1.png\": {\"body\": \"not a png\"}"
         ", \"/v1/sprites/s1\": " + page(R"({"width": 48, "height": 48})") +
         ", \"/v1/sprites/s1/animations\": " + page(R"({"id": "a1"})") +
         ", \"/v1/animations/a1\": " +
         page(R"({"status": "completed", "id": "a1", "spriteSheetUrl": "https://cdn.sprixen.com/a1.png", )"
              R"("frameCount": 8, "fps": 12})") +
         ", \"/v1/tile-packs/generate\": " + page(R"({"id": "t1"})") +
         ", \"/v1/generations/t1\": " +
         page(R"({"status": "completed", "id": "t1", "resultUrls": ["https://cdn.sprixen.com/t.png", "x"]})") +
         ", \"/v1/billing/status\": {\"seq\": [" +
         page(R"({"code": "RATE_LIMITED", "message": "slow down", "hint": {"details": {"retryAfterSeconds": -3}}})", 429) +
         ", " + page(R"({"plan": "free", "creditsLimit": 100, "creditsUsed": 12.5})") + "]}"
         "}, \"cdn.sprixen.com\": {\"/g1/0.png\": {\"file\": \"sprite.png\"}, \"/a1.png\": {\"file\": \"sprite.png\"}, "
         "\"/t.png\": {\"file\": \"sprite.png\"}}}";
}

// Holds the network for one test. The pointer stays null where the test network cannot run, so a
// test has to check it before use.
struct Net {
  std::unique_ptr<zt::TestNet> net;
  Net() {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    net = std::make_unique<zt::TestNet>(std::vector<std::string>{"api.sprixen.com", "cdn.sprixen.com"}, site());
    // The generator gets the network's own file directory as its target, so it must run after the
    // network is made and before any case downloads a route that names sprite.png.
    zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/modder/sprites/gen.py",
                               "png", net->file("")});
    // ASSERT_EQ returns from the enclosing function and cannot be used in a constructor. A failing
    // generator is therefore recorded here while the test goes on, and later mismatches in image
    // sizes may just follow from it.
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

// A sheet the service answers as a whole URL, and its redirects, reach only
// public addresses: a loopback URL and a redirect to the cloud's metadata
// address are refused before any connection, and nothing on this machine is
// contacted.
TEST(QvSprixenNet, AnsweredSheetUrlsReachOnlyPublicHosts) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  const std::vector<std::string> urls = {"http://127.0.0.1/a1.png", "https://cdn.sprixen.com/moved.png",
                                         "http://localhost/a1.png", "@127.0.0.1/a1.png", ".localhost/a1.png"};
  // One completed answer per URL, in the order of urls. The job is finished at its first poll, so
  // each case uses up exactly one answer of the sequence; a case added or moved below without its
  // answer would shift all that follow.
  std::string answers;
  for (const std::string& u : urls)
    answers += (answers.empty() ? "" : ", ") +
               page(R"({"status": "completed", "id": "a1", "spriteSheetUrl": )" + vove::dumps(Val(u)) +
                    R"(, "frameCount": 8, "fps": 12})");
  // Of the five sheet URLs, only /moved.png has a route on the file host. It is reached and
  // answers with a redirect, so there the refusal must come at the second address and not at the
  // first.
  const std::string s = "{\"api.sprixen.com\": {\"/v1/sprites/s1\": " + page(R"({"width": 48, "height": 48})") +
                        ", \"/v1/sprites/s1/animations\": " + page(R"({"id": "a1"})") +
                        ", \"/v1/animations/a1\": {\"seq\": [" + answers + "]}}, \"cdn.sprixen.com\": {\"/moved.png\": "
                        "{\"status\": 302, \"headers\": {\"Location\": \"http://169.254.169.254/latest/meta-data/\"}}}}";
  zt::TestNet net({"api.sprixen.com", "cdn.sprixen.com"}, s, {{"unused.sprixen.com", {zt::TestNet::ADDRESS}}});
  std::vector<CliCase> cases;
  for (const std::string& u : urls)
    cases.push_back({.name = u, .args = {"qv", "sprixen", "animate", "s1", "--type", "walk", "--out", "gen"},
                     .err = exact("qv: could not download " + std::string(u[0] == 'h' ? "" : "https://api.sprixen.com") +
                                  u + ": Could not connect (private or blocked address).\n"),
                     .exit_code = 1, .files_after = {{"gen/walk_right.png", absent()}}, .env = ENV});
  zt::TempDir t;
  net.run_cases(cases, t.path);
  // The error text could also follow a connection that was tried and failed, so the network's own
  // record of loopback connections is checked as well.
  EXPECT_EQ(net.loopback_connections(), "");
}

// Five commands share one network and one working directory. Their output is checked case by case;
// the manifest they add to and the requests they sent are read afterwards, when all have run.
TEST(QvSprixenNet, SpriteAnimationTileAndReports) {
  Net n;
  if (!n.net) GTEST_SKIP() << "no test network here";
  zt::TempDir t;
  // The file name comes from the prompt: lower case, spaces as underscores, the exclamation mark
  // dropped, and _2 for the second variant. The sheet is 20x12 and holds 8 frames, so a frame is
  // 20 / 8 = 2 pixels wide in whole numbers, hence 2x12. Credits left are 100 - 12.5 = 87.5.
  n.net->run_cases(
      {{.name = "sprite in an existing project with another style",
        .args = {"qv", "sprixen", "sprite", "A Red Health Potion!", "--variants", "2", "--out", "gen"},
        .out = exact("gen/a_red_health_potion.png\n  sprite id s1  (animate: qv sprixen animate s1 --type walk)\n"
                     "gen/a_red_health_potion_2.png\n"),
        .err = exact("qv: project 'qv pixel_art side_scroll' keeps its own style (cartoon, side_scroll)\n"
                     "qv: generation g1: processing render 2/8\n"),
        .files_after = {{"gen/a_red_health_potion_2.png", exact("not a png")}},
        .env = ENV},
       {.name = "animation sheet", .args = {"qv", "sprixen", "animate", "s1", "--type", "walk", "--direction", "left",
                                            "--out", "gen"},
        .out = exact("gen/walk_left.png\n  8 frames of 2x12 in one row at 12 fps  (split: qv sprite slice "
                     "gen/walk_left.png <dir> --frame 2x12)\n"),
        .env = ENV},
       {.name = "tile", .args = {"qv", "sprixen", "tile", "mossy floor", "--flat", "--out", "gen"},
        .out = exact("gen/mossy_floor.png\n  check the seams: qv sprite tile-preview gen/mossy_floor.png <out.png>  "
                     "(qv sprite seamless blends the edges)\n"),
        .env = ENV},
       {.name = "credits after a busy answer", .args = {"qv", "sprixen", "credits"},
        .out = exact("plan free: 87.5 of 100 credits left\n"),
        .err = exact("qv: HTTP 429 RATE_LIMITED: slow down; retrying in 0 s\n"), .env = ENV},
       {.name = "projects", .args = {"qv", "sprixen", "projects"},
        .out = exact("p9  'qv pixel_art side_scroll'  cartoon side_scroll 64x64  3 sprite(s)\n"
                     "p8  \"it's mine\"  anime top_down None  ? sprite(s)\n"),
        .env = ENV}},
      t.path);
  // The cases run in t.path and pass a relative --out, so the manifest lies under it.
  const std::string manifest = zt::read_file(t.file("gen/sprixen_manifest.jsonl"));
  // The match is on exact text, so field order and spacing count, while whatever precedes "kind"
  // is left open. The style recorded is the project's cartoon, not the default the project name
  // suggests. The outer size is null because no --size was given; the inner one is read from the
  // image, and is null for the second file, whose bytes are no PNG.
  EXPECT_NE(manifest.find(R"("kind": "sprite", "generation_id": "g1", "project": "qv pixel_art side_scroll", )"
                          R"("project_id": "p9", "prompt": "A Red Health Potion!", "style": "cartoon", "view": )"
                          R"("side_scroll", "size": null, "credits": 4, "files": [{"file": )"
                          R"("gen/a_red_health_potion.png", "sprite_id": "s1", "size": [20, 12]}, {"file": )"
                          R"("gen/a_red_health_potion_2.png", "sprite_id": null, "size": null}]})"),
            std::string::npos)
      << manifest;
  // frame_size is worked out from the downloaded sheet, while frames and fps are taken from the
  // job's answer. The quality was not on the command line, so this also fixes its default.
  EXPECT_NE(manifest.find(R"("kind": "animation", "animation_id": "a1", "sprite_id": "s1", "type": "walk", )"
                          R"("direction": "left", "quality": "standard", "frames": 8, "fps": 12, "frame_size": [2, 12], )"
                          R"("file": "gen/walk_left.png"})"),
            std::string::npos);
  // Projection and collision were not given on the command line, so a changed default shows up
  // here. The --flat switch is not among these fields; the request body below is where it is
  // checked.
  EXPECT_NE(manifest.find(R"("kind": "tile", "generation_id": "t1", "prompt": "mossy floor", "projection": )"
                          R"("top_down", "collision": "walkable", "size": [20, 12], "file": "gen/mossy_floor.png"})"),
            std::string::npos);
  // Everything the network received, from all five cases together. The checks on bodies run just
  // for requests that were made; that they were made at all follows from the output expected
  // above.
  const Val all = vove::loads(n.net->requests_json());
  for (const Val& q : *all.l) {
    const Val h = vove::get(q, "headers");
    const std::string host = vove::S(h, "host");
    const std::string path = vove::S(q, "path");
    // rfind with position 0 is a prefix test. Both conditions are needed: the file host must not
    // see the key, and neither must /files/g1-1.png on the API host.
    const std::string auth = host == "api.sprixen.com" && path.rfind("/v1/", 0) == 0 ? "Bearer " + KEY : "";
    EXPECT_EQ(vove::S(h, "authorization"), auth) << host << path;
    // projectId p9 shows that the existing project was reused and no new one created. The count
    // from --variants has to arrive as a number, not as text.
    if (path == "/v1/generations") {
      EXPECT_EQ(vove::S(q, "body"),
                R"({"prompt": "A Red Health Potion!", "projectId": "p9", "variantCount": 2, "pixelPerfect": "auto"})");
    }
    // The resolution is the 48 by 48 reported by /v1/sprites/s1, not the 20x12 of the downloaded
    // image, so the tool has to ask for the sprite before it starts the animation.
    if (path == "/v1/sprites/s1/animations") {
      EXPECT_EQ(vove::S(q, "body"),
                R"({"type": "walk", "quality": "standard", "direction": "left", "resolution": "48x48"})");
    }
    // flatOnly comes from --flat; the projection, collision and category are defaults.
    if (path == "/v1/tile-packs/generate") {
      EXPECT_EQ(vove::S(q, "body"), R"({"prompt": "mossy floor", "projectionType": "top_down", "collision": )"
                                    R"("walkable", "category": "terrain", "flatOnly": true})");
    }
  }
}

// Covers the ways a command stops early, each with its exact error line. The first case gets as
// far as creating a project before the service refuses the generation.
TEST(QvSprixenNet, NewProjectsFailuresAndErrorLines) {
  // Routes go by path, not by method, so listing and creating projects share one sequence: the
  // first answer has no projects in it, the second gives the new id p10. Swapping them would break
  // the case. The sprite s2 has a width of 0 and no height, which must not stop the animation
  // request, as the error expected comes from job a2.
  const std::string site =
      "{\"api.sprixen.com\": {\"/v1/projects\": {\"seq\": [" + page("{}") + ", " + page(R"({"id": "p10"})") +
      "]}, \"/v1/generations\": " +
      page(R"({"code": "C", "message": "M", "hint": {"action": "A", "url": "U"}})", 409) +
      ", \"/v1/sprites/s2\": " + page(R"({"width": 0})") + ", \"/v1/sprites/s2/animations\": " + page(R"({"id": "a2"})") +
      ", \"/v1/animations/a2\": " + page(R"({"status": "failed", "id": "a2", "error": ""})") +
      ", \"/v1/billing/status\": " + page("Bad Gateway", 502) + "}}";
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // The file host is left out because none of these cases gets as far as a download.
  zt::TestNet net({"api.sprixen.com"}, site);
  // The 409 line joins code, message and both hint parts: "C: M (next: A U)". The 502 body is
  // plain text and is shown as it is, without a retry, unlike the 429 in the test above. In the
  // last case HOME must also be a missing directory, or a key file of the developer could be
  // found.
  net.run_cases(
      {{.name = "a new project, then a refusal",
        .args = {"qv", "sprixen", "sprite", "x", "--palette", "#000000, #ffffff", "--size", "32x32"},
        .err = exact("qv: created Sprixen project 'qv pixel_art side_scroll' (p10)\n"
                     "qv: Sprixen POST /generations -> HTTP 409 C: M (next: A U)\n"),
        .exit_code = 1, .env = ENV},
       {.name = "a failed job", .args = {"qv", "sprixen", "animate", "s2", "--out", "a"},
        .err = exact("qv: Sprixen job a2 failed: no reason given\n"), .exit_code = 1,
        .files_after = {{"a/sprixen_manifest.jsonl", absent()}}, .env = ENV},
       {.name = "not retried", .args = {"qv", "sprixen", "credits"},
        .err = exact("qv: Sprixen GET /billing/status -> HTTP 502: Bad Gateway\n"), .exit_code = 1, .env = ENV},
       {.name = "a custom animation needs its text", .args = {"qv", "sprixen", "animate", "s2", "--type", "custom"},
        .err = exact("qv: --type custom needs --custom \"what the character does\"\n"), .exit_code = 1, .env = ENV},
       {.name = "no key", .args = {"qv", "sprixen", "credits"},
        .err = exact("qv: no Sprixen key. Create one at https://sprixen.com/settings/api, then `qv sprixen key set` "
                     "(or set SPRIXEN_API_KEY)\n"),
        .exit_code = 1, .env = {{"HOME", "/nonexistent"}, {"PATH", "/nonexistent"}}}});
  const Val all = vove::loads(net.requests_json());
  // Listing the projects uses the same path, so the method is needed to pick out the request that
  // creates one.
  for (const Val& q : *all.l)
    if (vove::S(q, "method") == "POST" && vove::S(q, "path") == "/v1/projects") {
      // The palette "#000000, #ffffff" must be split at the comma and lose its space. The project
      // takes its resolution from --size, and its name repeats the default style and view.
      EXPECT_EQ(vove::S(q, "body"), R"({"name": "qv pixel_art side_scroll", "artStyle": "pixel_art", "viewAngle": )"
                                    R"("side_scroll", "description": "created by quavik", "resolution": "32x32", )"
                                    R"("palette": ["#000000", "#ffffff"]})");
    }
}

// Runs without the test network, since these commands deal with stored keys or are refused for
// their arguments.
TEST(QvSprixen, KeyAndRefusals) {
  zt::TempDir t;
  // HOME lies inside the temporary directory, so setting and clearing keys cannot touch the real
  // key file of whoever runs the tests.
  const std::string home = t.file("home");
  const std::string kf = home + "/.secrets/sprixen-key";
  const std::string bin = std::string(zt::source_dir()) + "/tests/tools/modder/generation/bin";
  // The test's bin directory comes first in PATH, so its secret-tool is found before an installed
  // one. The store path is the same for all cases, which lets a key set in one be seen in the
  // next.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home}, {"PATH", bin + ":" + std::getenv("PATH")}, {"SECRET_STORE", t.file("store.json")}};
  // The three bytes are a UTF-8 ellipsis. The literal is split before cdef because a hex escape
  // takes in every hex digit that follows, and c, d, e and f are all hex digits.
  const std::string masked = "spx_li\xe2\x80\xa6" "cdef";
  // The order matters. The key is set in the keyring, then a different one in the file, so that
  // status can show the keyring as active and the file as shadowed. Clear removes both, which the
  // .env case needs: its line without a value must not take the next line's FAL_KEY as the key.
  // Exit code 1 goes with the tool's own refusals, 2 with a rejected argument choice.
  std::vector<CliCase> cases = {
      {.name = "nothing", .args = {"qv", "sprixen", "key"},
       .out = exact("no Sprixen key configured; run `qv sprixen key set`\nkeyring     available\nkey file    " + kf +
                    " absent\n"),
       .env = env},
      {.name = "set", .args = {"qv", "sprixen", "key", "set", "--from-file", "k"}, .files = {{"k", KEY + "\n"}},
       .out = exact("stored in the OS keyring as " + masked + " (service sprixen.com key api)\n"), .env = env},
      {.name = "another family's key, file only", .args = {"qv", "sprixen", "key", "set", "--from-file", "k", "--file-only"},
       .files = {{"k", "sk-otherservice-0000000"}},
       .out = exact("stored in " + kf + " as sk-oth\xe2\x80\xa6" "0000 (plaintext, owner-only)\n"),
       .err = exact("note: Sprixen keys start with spx_live_; storing it anyway\n"), .env = env},
      {.name = "status", .args = {"qv", "sprixen", "key", "status"},
       .out = exact("active    OS keyring (service sprixen.com key api)  ->  " + masked +
                    "\nshadowed  key file " + kf + "  ->  sk-oth\xe2\x80\xa6" "0000\nkeyring     available\n"
                    "key file    " + kf + " exists (mode 0o600)\n"),
       .env = env},
      {.name = "clear", .args = {"qv", "sprixen", "key", "clear"}, .out = exact("removed: OS keyring, " + kf + "\n"),
       .env = env},
      {.name = "an empty SPRIXEN_API_KEY line keeps its secret neighbour", .args = {"qv", "sprixen", "key", "status"},
       .files = {{".env", "SPRIXEN_API_KEY=\nFAL_KEY=fal-other-secret-000000\n"}},
       .out = contains("no Sprixen key configured"), .env = env},
      {.name = "a timeout that is no number of seconds", .args = {"qv", "sprixen", "tile", "x", "--timeout", "inf"},
       .err = exact("qv: --timeout must be a finite number of seconds, 0 or more\n"), .exit_code = 1, .env = env},
      {.name = "variants", .args = {"qv", "sprixen", "sprite", "x", "--variants", "4"},
       .err = contains("invalid choice"), .exit_code = 2},
  };
  zt::CmdOptions base;
  // A key or key file path set in the developer's shell would change the answers about which key
  // is active, so both variables are removed.
  base.unset_env = {"SPRIXEN_API_KEY", "QV_SPRIXEN_KEY_FILE"};
  zt::run_cli_cases(cases, t.path, base);
}

}  // namespace
