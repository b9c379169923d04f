// qv voidless against a stand-in Voidless on the test network: a sprite (the
// tileset rule), an 8-way rotation, an animation set whose two clips share a
// name (both kept), the asset report, a free re-download, presets and
// credits; a GET retried after a gateway error while a POST is not; the key
// sent only to the API host; the key command and refusals.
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

// Shown masked as vl_liv…cdef in KeyAndRefusals, from its first six and last four characters, so a
// change at either end must be made there too.
const std::string KEY = "vl_live_0123456789abcdef";
// As PATH leads nowhere, no secret-tool can be found through it, and the key in the variable is
// the one in use.
const std::vector<std::pair<std::string, std::string>> ENV = {{"VOIDLESS_API_KEY", KEY}, {"PATH", "/nonexistent"}};

// Wraps a body as one answer of the test network. dumps turns the body into a JSON string, which
// keeps its quotes from ending the surrounding JSON early; plain text such as "upstream down" goes
// through the same way.
std::string page(const std::string& body, int status = 200) {
  return "{\"status\": " + std::to_string(status) + ", \"type\": \"application/json\", \"body\": " +
         vove::dumps(Val(body)) + "}";
}

std::string site() {
  // The second frame has neither id nor name, so the report must fall back to its position, 1, and
  // its type, idle. The entry "gdrive:z" is counted among the 2 images but has no URL to print and
  // is not fetched.
  const std::string asset =
      R"({"id": 4711, "name": "Scrap Drone", "file": "u/7/img.png", "meta_data": {"frames": [{"id": 3, "name": )"
      R"("rotation", "images": ["r/0.png", "gdrive:z"]}, {"type": "idle", "images": []}]}})";
  // "Walk" and "walk" become the same file name in lower case. Without a suffix the second clip
  // would overwrite the first, whose images are the same two paths.
  const std::string anim =
      R"({"results": [{"frames": [{"name": "Walk", "images": ["a/w0.png", "a/w1.png"]}, {"name": "walk", )"
      R"("images": ["a/w0.png", "a/w1.png"]}], "skipped": ["jump"]}], "cost": 100, "quality": "high"})";
  // The rotation answer mixes the forms an image key can take: a relative path, one with a leading
  // slash, a gdrive entry and a whole URL with a query. The gdrive one is passed over without
  // leaving a gap, so three files are numbered 00 to 02, and the last takes .webp from the path
  // and not from the query. Its credits field, 10, is what gets reported, not its cost of 0.
  return "{\"api.voidless.gg\": {"
         "\"/api/generate/image\": " + page(R"({"file": "u/7/img.png", "assetId": 4711, "seed": 99, "cost": 5})") +
         ", \"/api/generate/image-rotations\": " +
         page(R"({"frames": [{"images": ["r/0.png", "/r/1.png", "gdrive:x", "https://cdn.voidless.gg/r/2.webp?sig=1"]}], )"
              R"("cost": 0, "credits": 10})") +
         ", \"/api/generate/multi-animation\": " + page(anim) +
         ", \"/api/assets/4711\": " + page(asset) +
         ", \"/api/users/me\": {\"seq\": [" + page("upstream down", 503) + ", " +
         page(R"({"username": "ann", "tier": null, "subscribed": false, "credits": 42})") + "]}" +
         ", \"/api/generate/multi-animation/presets\": " +
         page(R"({"presets": [{"key": "platformer-character", "label": "Platformer", "actions": ["idle", "run", 3]}, )"
              R"("plain", {"label": ""}]})") +
         "}, \"cdn.voidless.gg\": {\"/u/7/img.png\": {\"file\": \"sprite.png\"}, \"/r/0.png\": {\"body\": \"R0\"}, "
         "\"/r/1.png\": {\"body\": \"R1\"}, \"/r/2.webp\": {\"body\": \"R2\"}, \"/a/w0.png\": {\"body\": \"W0\"}, "
         "\"/a/w1.png\": {\"body\": \"W1\"}}}";
}

// Takes the answers as an argument, so that tests with different services can share it. The
// pointer stays null if the test network is not supported, and each user has to test for that
// first.
struct Net {
  std::unique_ptr<zt::TestNet> net;
  explicit Net(const std::string& s) {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    net = std::make_unique<zt::TestNet>(std::vector<std::string>{"api.voidless.gg", "cdn.voidless.gg"}, s);
    // Writes into the network's file directory, so the network has to exist by now; the base image
    // of asset 4711 is served from sprite.png there.
    zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/modder/sprites/gen.py",
                               "png", net->file("")});
    // An expectation and not an assertion, because a constructor cannot return early the way
    // ASSERT_EQ does.
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

// Six commands run against one network. Sprite, rotate and animate write to g and fetch to f, so
// the fetched files cannot be mistaken for generated ones.
TEST(QvVoidlessNet, SpriteRotationAnimationAssetFetch) {
  Net n(site());
  if (!n.net) GTEST_SKIP() << "no test network here";
  zt::TempDir t;
  // The size "064" must be read as 64. The prompt loses its hyphen and exclamation mark:
  // a_red_healthpotion. Frame id 0 is a real choice and must not be treated as not given. In the
  // presets list the key column is 25 wide: platformer-character has 20 letters and 5 spaces, and
  // the entry without a key prints ? and 24 spaces. A preset that is a bare string prints alone,
  // and the number 3 among the actions prints as text.
  n.net->run_cases(
      {{.name = "a tileset is drawn by its own model",
        .args = {"qv", "voidless", "sprite", "A Red Health-Potion!", "--type", "tileset", "--size", "064", "--out", "g"},
        .out = exact(""),
        .err = exact("qv: tilesets are always generated with gpt-image-2.5 (5 credits); ignoring --model flux2-klein\n"
                     "qv: sprite -> g/a_red_healthpotion.png\n"
                     "qv: asset 4711 (5 credits)  (pass it to `qv voidless rotate` or `animate`)\n"),
        .env = ENV},
       {.name = "rotation", .args = {"qv", "voidless", "rotate", "4711", "--out", "g"},
        .err = exact("qv: rotation -> g/4711_rotations_00.png\nqv: rotation -> g/4711_rotations_01.png\n"
                     "qv: rotation -> g/4711_rotations_02.webp\nqv: 8-way rotation on asset 4711 (10 credits)\n"),
        .files_after = {{"g/4711_rotations_02.webp", exact("R2")}}, .env = ENV},
       {.name = "two clips of one name both stay",
        .args = {"qv", "voidless", "animate", "4711", "--preset", "platformer-character", "--frame-id", "0",
                 "--no-flip-facings", "--out", "g"},
        .err = exact("qv: clip walk -> g/4711_walk_00.png\nqv: clip walk -> g/4711_walk_01.png\n"
                     "qv: clip walk -> g/4711_walk_00_2.png\nqv: clip walk -> g/4711_walk_01_2.png\n"
                     "qv: skipped [\"jump\"]\nqv: animation set on asset 4711 (100 credits)  quality=high\n"),
        .files_after = {{"g/4711_walk_01_2.png", exact("W1")}}, .env = ENV},
       {.name = "asset", .args = {"qv", "voidless", "asset", "4711", "--urls"},
        .out = exact("asset   4711  Scrap Drone\nbase    https://cdn.voidless.gg/u/7/img.png\n"
                     "frame   id=3 rotation  2 image(s)\n          https://cdn.voidless.gg/r/0.png\n"
                     "frame   id=1 idle  0 image(s)\n"),
        .env = ENV},
       {.name = "fetch", .args = {"qv", "voidless", "fetch", "4711", "--out", "f"},
        .err = exact("qv: base -> f/scrap_drone.png\nqv: frame rotation -> f/scrap_drone_rotation.png\n"
                     "qv: 2 file(s) from asset 4711 (no credits spent)\n"),
        .files_after = {{"f/scrap_drone_rotation.png", exact("R0")}}, .env = ENV},
       {.name = "presets", .args = {"qv", "voidless", "presets"},
        .out = exact("platformer-character     Platformer\n" + std::string(27, ' ') + "idle, run, 3\nplain\n?" +
                     std::string(23, ' ') + " \n"),
        .env = ENV}},
      t.path);
  const std::string manifest = zt::read_file(t.file("g/voidless_manifest.jsonl"));
  // The manifest has to tell what was really used: the model that replaced flux2-klein, and seed
  // 99 from the service's answer, although the request carried seed 0.
  EXPECT_NE(manifest.find(R"("cmd": "sprite", "asset": 4711, "prompt": "A Red Health-Potion!", "type": "tileset", )"
                          R"("model": "gpt-image-2.5", "dimension": "2d", "size": 64, "style": "", "seed": 99, )"
                          R"("files": ["g/a_red_healthpotion.png"]})"),
            std::string::npos)
      << manifest;
  // All four files are listed under the names they were saved with, including the _2 suffix. The
  // quality stays null although the service answered "high", because this field holds what was
  // asked for.
  EXPECT_NE(manifest.find(R"("cmd": "animate", "asset": 4711, "preset": "platformer-character", "prompt": null, )"
                          R"("quality": null, "hold_facing": false, "files": ["g/4711_walk_00.png", "g/4711_walk_01.png", )"
                          R"("g/4711_walk_00_2.png", "g/4711_walk_01_2.png"]})"),
            std::string::npos);
  const Val all = vove::loads(n.net->requests_json());
  for (const Val& q : *all.l) {
    const Val h = vove::get(q, "headers");
    const std::string host = vove::S(h, "host");
    // Unlike Sprixen's rule, which also looks at the path, this one goes by host alone: requests
    // to the API host carry the key and those to the file host do not.
    EXPECT_EQ(vove::S(h, "x-api-key"), host == "api.voidless.gg" ? KEY : "") << host;
    const std::string path = vove::S(q, "path");
    // The whole body is compared as text, so any change to a default, a field's order or a
    // number's type fails here. Facing, pose and body type are sent even for a tileset.
    if (path == "/api/generate/image") {
      EXPECT_EQ(vove::S(q, "body"),
                R"({"prompt": "A Red Health-Potion!", "type": "tileset", "model": "gpt-image-2.5", "seed": 0, )"
                R"("dimension": "2d", "size": 64, "colours": 8, "palette": [], "style": "", "referenceImage": "", )"
                R"("styleImage": "", "options": {"facing": "forward", "pose": "idle", "bodyType": "humanoid", )"
                R"("aspect": "1:1", "mode": ""}})");
    }
    // The frame id 0 arrives as frameIndex, as a number. flipFacings is false because of
    // --no-flip-facings. No quality field is sent when none was asked for.
    if (path == "/api/generate/multi-animation") {
      EXPECT_EQ(vove::S(q, "body"),
                R"({"items": [{"assetId": 4711, "frameIndex": 0}], "preset": "platformer-character", "prompt": "", )"
                R"("holdFacing": false, "flipFacings": false, "autoFlip": false})");
    }
  }
}

// A read can be repeated without harm, but a generation may already have been charged when the
// gateway fails, so sending it again could cost credits twice.
TEST(QvVoidlessNet, GatewayErrorsRetryOnlyForReads) {
  // The first request for the user fails and the second succeeds. The rotation path has a single
  // answer, a 502 whose text sits one level down, in error.message.
  const std::string s = "{\"api.voidless.gg\": {\"/api/users/me\": {\"seq\": [" + page("upstream down", 503) + ", " +
                        page(R"({"username": "ann", "tier": null, "subscribed": false, "credits": 42})") +
                        "]}, \"/api/generate/image-rotations\": " + page(R"({"error": {"message": "gateway"}})", 502) +
                        "}}";
  Net n(s);
  if (!n.net) GTEST_SKIP() << "no test network here";
  // The credits table leaves out the tier, which is null, while false is still printed as False.
  // The manifest must not exist after the failed rotation, as it would record a result that never
  // arrived.
  n.net->run_cases(
      {{.name = "a read waits 15 s and tries again", .args = {"qv", "voidless", "credits"},
        .out = exact("username     ann\nsubscribed   False\ncredits      42\n"),
        .err = exact("qv: HTTP 503: upstream down; retrying in 15 s\n"), .env = ENV},
       {.name = "a paid request is not sent twice", .args = {"qv", "voidless", "rotate", "5", "--out", "o"},
        .err = exact("qv: Voidless POST /generate/image-rotations -> HTTP 502: gateway. The job may still finish and "
                     "be charged: check `qv voidless credits` and your assets on voidless.gg before running it again\n"),
        .exit_code = 1, .files_after = {{"o/voidless_manifest.jsonl", absent()}}, .env = ENV}});
  // Counted from what the network received: an exact 1 shows both that the request was sent and
  // that it was not repeated.
  int posts = 0;
  const Val all = vove::loads(n.net->requests_json());
  for (const Val& q : *all.l) posts += vove::S(q, "path") == "/api/generate/image-rotations";
  EXPECT_EQ(posts, 1);
}

// Keys the service answers as whole URLs, and the redirects of its hosts,
// reach only public addresses: a loopback key, a name that resolves to this
// machine, a redirect to the cloud's metadata address or to such a name, and
// the IPv6 and benchmarking forms that lead to private IPv4 are each refused
// before a connection is made, and nothing on this machine is contacted.
TEST(QvVoidlessNet, AnsweredAddressesReachOnlyPublicHosts) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  const std::vector<std::string> keys = {
      "http://127.0.0.1/k.png",
      "http://local.voidless.gg/k.png",
      "https://cdn.voidless.gg/moved/metadata.png",
      "https://cdn.voidless.gg/moved/local.png",
      "http://[64:ff9b::7f00:1]/k.png",
      "http://[2002:7f00:1::1]/k.png",
      "http://[::127.0.0.1]/k.png",
      "http://198.18.0.1/k.png",
  };
  // One answer per key, joined in the order of keys. Each rotate case makes one request and so
  // gets the key it is named after.
  std::string answers;
  for (const std::string& k : keys)
    answers += (answers.empty() ? "" : ", ") +
               page(R"({"frames": [{"images": [)" + vove::dumps(Val(k)) + R"(]}], "cost": 0, "credits": 10})");
  // Here the redirects are on two hosts. Those on the file host concern downloads; the one on
  // /api/users/me answers a request that carries the key, which must not follow it to another
  // machine.
  const std::string s =
      "{\"api.voidless.gg\": {\"/api/generate/image-rotations\": {\"seq\": [" + answers + "]}, "
      "\"/api/users/me\": {\"status\": 302, \"headers\": {\"Location\": \"http://local.voidless.gg/api/users/me\"}}}, "
      "\"cdn.voidless.gg\": {\"/moved/metadata.png\": {\"status\": 302, \"headers\": "
      "{\"Location\": \"http://169.254.169.254/latest/meta-data/\"}}, \"/moved/local.png\": {\"status\": 302, "
      "\"headers\": {\"Location\": \"http://local.voidless.gg/k.png\"}}}}";
  // The last argument makes local.voidless.gg resolve to 127.0.0.1. The name looks like one of the
  // service's own, so just the resolved address gives it away.
  zt::TestNet net({"api.voidless.gg", "cdn.voidless.gg"}, s, {{"local.voidless.gg", {"127.0.0.1"}}});
  const std::string blocked = ": Could not connect (private or blocked address).\n";
  std::vector<CliCase> cases;
  // The message names the key as answered, even where the address refused is the target of a
  // redirect. With one image in the answer the file looked for is 5_rotations.png, without the
  // numbers used for several.
  for (const std::string& k : keys)
    cases.push_back({.name = k, .args = {"qv", "voidless", "rotate", "5", "--out", "o"},
                     .err = exact("qv: could not download " + k + blocked), .exit_code = 1,
                     .files_after = {{"o/5_rotations.png", absent()}}, .env = ENV});
  // Here it is the API request itself that fails, not a download, so the message names the API's
  // address and puts the same reason in brackets.
  cases.push_back({.name = "a keyed answer's redirect", .args = {"qv", "voidless", "credits"},
                   .err = exact("qv: no Voidless API at https://api.voidless.gg (Could not connect (private or blocked "
                                "address).)\n"),
                   .exit_code = 1, .env = ENV});
  zt::TempDir t;
  net.run_cases(cases, t.path);
  EXPECT_EQ(net.loopback_connections(), "");
  // Two of the eight keys point at the file host. A count below 2 would mean that a redirect was
  // never reached and so not tested; a higher one, that a request was repeated.
  int cdn = 0;
  const Val all = vove::loads(net.requests_json());
  for (const Val& q : *all.l) cdn += vove::S(vove::get(q, "headers"), "host") == "cdn.voidless.gg";
  EXPECT_EQ(cdn, 2);  // the two redirects, and nothing after them
}

// The counterpart without a keyring: no secret-tool can be found, so a key that is set has to go
// to the file, and the output must say so.
TEST(QvVoidless, KeyAndRefusals) {
  zt::TempDir t;
  // A home inside the temporary directory keeps the developer's own key file out of reach.
  const std::string home = t.file("home");
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home}, {"PATH", "/nonexistent"}};
  // The cases build on each other. The key stored first is still in the file when the .env case
  // runs, so that case must report the file as active and not take the next line's Sprixen key.
  // The following one replaces the file, and clear removes it. The animate and timeout cases end
  // with 1 from the tool's own checks; a wrong size or asset id is rejected as an argument, with
  // 2.
  std::vector<CliCase> cases = {
      {.name = "no secret-tool: the file", .args = {"qv", "voidless", "key", "set", "--from-file", "k"},
       .files = {{"k", KEY}},
       .out = exact("no OS keyring (no secret-tool); stored in " + home + "/.secrets/voidless-key as vl_liv\xe2\x80\xa6"
                    "cdef (plaintext, owner-only)\n"),
       .env = env},
      {.name = "status", .args = {"qv", "voidless", "key", "status"},
       .out = exact("active    key file " + home + "/.secrets/voidless-key  ->  vl_liv\xe2\x80\xa6" "cdef\n"
                    "keyring     not available (no secret-tool)\nkey file    " + home +
                    "/.secrets/voidless-key exists (mode 0o600)\n"),
       .env = env},
      {.name = "an empty assignment keeps its neighbour's secret", .args = {"qv", "voidless", "key", "status"},
       .files = {{".env", "VOIDLESS_API_KEY=\nSPRIXEN_API_KEY=spx_live_other_000000\n"}},
       .out = contains("active    key file "), .env = env},
      {.name = "another family's key", .args = {"qv", "voidless", "key", "set", "--from-file", "k", "--file-only"},
       .files = {{"k", "sk-otherservice-0000000"}}, .err = exact("note: Voidless keys start with vl_live_; storing it anyway\n"),
       .env = env},
      {.name = "clear", .args = {"qv", "voidless", "key", "clear"},
       .out = exact("removed: " + home + "/.secrets/voidless-key\n"), .env = env},
      {.name = "animate needs clips", .args = {"qv", "voidless", "animate", "5"},
       .err = exact("qv: give --preset (see `qv voidless presets`) or --prompt \"name: what happens; name: what happens\"\n"),
       .exit_code = 1, .env = env},
      {.name = "a timeout that is no number of seconds", .args = {"qv", "voidless", "rotate", "5", "--timeout", "nan"},
       .err = exact("qv: --timeout must be a finite number of seconds, 0 or more\n"), .exit_code = 1, .env = env},
      {.name = "sizes", .args = {"qv", "voidless", "sprite", "x", "--size", "100"}, .err = contains("invalid choice"),
       .exit_code = 2},
      {.name = "asset ids are integers", .args = {"qv", "voidless", "asset", "abc"},
       .err = contains("invalid int value: 'abc'"), .exit_code = 2},
  };
  zt::CmdOptions base;
  // Either variable, if set in the developer's shell, could outrank or move the key file these
  // cases expect.
  base.unset_env = {"VOIDLESS_API_KEY", "QV_VOIDLESS_KEY_FILE"};
  zt::run_cli_cases(cases, t.path, base);
}

}  // namespace
