// qv fal against stand-in fal hosts on the test network: a recipe that
// submits, waits, downloads and writes its manifest; the key sent only to
// fal's own hosts (an answer naming another host, a redirect to another
// host); a paid submit never sent twice; failed downloads; uploads with
// the data-URI fallback; the catalogue queries; nothing at all offline.
#include <gtest/gtest.h>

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

const std::string KEY = "fal-test-key-0123456789";
// The key comes from the environment alone: with this PATH there is no secret-tool to ask.
const std::vector<std::pair<std::string, std::string>> ENV = {{"FAL_KEY", KEY}, {"PATH", "/nonexistent"}};

// One canned answer for the site description. The body is encoded as a JSON string, so a JSON
// document passed in arrives with its quotes escaped and is served as text. For example,
// page("busy", 503) gives {"status": 503, "type": "application/json", "body": "busy"}.
std::string page(const std::string& body, int status = 200) {
  return "{\"status\": " + std::to_string(status) + ", \"type\": \"application/json\", \"body\": " +
         vove::dumps(Val(body)) + "}";
}

// Holds the test network with the fal hosts and two foreign ones, serving the site text it is
// given. Where such a network is not supported the pointer stays null, so a test has to check it
// and skip before using it.
struct Net {
  std::unique_ptr<zt::TestNet> net;
  explicit Net(const std::string& site) {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    net = std::make_unique<zt::TestNet>(
        std::vector<std::string>{"queue.fal.run", "api.fal.ai", "rest.alpha.fal.ai", "v3.fal.media", "fal.ai",
                                 "files.example", "evil.example"},
        site);
  }
};

// The requests of one host, and whether any of them carried the key.
std::vector<Val> to_host(const zt::TestNet& net, const std::string& host) {
  std::vector<Val> out;
  // Kept in a local because the loop below walks the list this value holds; a temporary could be
  // gone before the first step.
  const Val all = vove::loads(net.requests_json());
  for (const Val& q : *all.l)
    if (vove::S(vove::get(q, "headers"), "host") == host) out.push_back(q);
  // The requests keep their order from the log, which lets a test treat the first as the submit
  // and the second as the first poll.
  return out;
}

const std::string STATUS = "/fal-ai/nano-banana-2/requests/r1/status";

// The site for one complete job: a submit, three status answers served one after another, the
// result, and two files on a host that is not fal's.
std::string story_site() {
  // What the submit returns: the request id and full URLs for polling and for the result, both on
  // the queue host.
  const std::string sub =
      R"({"request_id": "r1", "status_url": "https://queue.fal.run/fal-ai/nano-banana-2/requests/r1/status", )"
      R"("response_url": "https://queue.fal.run/fal-ai/nano-banana-2/requests/r1"})";
  // Two outputs whose file endings are found differently. The first URL ends in .png before its
  // query and fragment. The second has no ending at all, so .jpg must come from its content type,
  // with the "; q=1" parameter ignored.
  const std::string result =
      R"({"images": [{"url": "https://files.example/out/a.png?sig=1#x", "content_type": "image/png"}, )"
      R"({"url": "https://files.example/dl", "content_type": "image/jpeg; q=1"}], "seed": 7})";
  // Each poll takes the next answer of the sequence. The logs are cumulative: "loading" comes
  // again in the third answer and must be printed once only, and the entry without a message must
  // print nothing.
  return "{\"queue.fal.run\": {\"/fal-ai/nano-banana-2\": " + page(sub) + ", \"" + STATUS + "\": {\"seq\": [" +
         page(R"({"status": "IN_QUEUE", "queue_position": 0})") + ", " +
         page(R"({"status": "IN_PROGRESS", "logs": [{"message": "loading"}]})") + ", " +
         page(R"({"status": "COMPLETED", "logs": [{"message": "loading"}, {"message": "done"}, {"x": 1}]})") +
         "]}, \"/fal-ai/nano-banana-2/requests/r1\": " + page(result) +
         "}, \"files.example\": {\"/out/a.png\": {\"body\": \"PNGDATA\"}, \"/dl\": {\"body\": \"JPEGDATA\"}}}";
}

TEST(QvFalNet, RecipeSubmitsWaitsDownloadsAndWritesItsManifest) {
  Net n(story_site());
  if (!n.net) GTEST_SKIP() << "no test network here";
  zt::TempDir t;
  // The file name comes from the prompt: lower case, punctuation dropped, first five words joined
  // by underscores, with _2 added for the second output. New log messages are printed before the
  // status they came with, so "done" precedes COMPLETED.
  n.net->run_cases(
      {{.name = "image",
        .args = {"qv", "fal", "image", "A Red, Dragon!! flying over 3 castles \xc3\xa9", "--seed", "7", "--set",
                 "style=pixel", "--set", "num_images:=1", "--out", "gen"},
        .out = exact("gen/a_red_dragon_flying_over.png\ngen/a_red_dragon_flying_over_2.jpg\n"),
        .err = exact("  [fal-ai/nano-banana-2] IN_QUEUE (queue position 0)\n  [fal-ai/nano-banana-2] loading\n"
                     "  [fal-ai/nano-banana-2] IN_PROGRESS\n  [fal-ai/nano-banana-2] done\n"
                     "  [fal-ai/nano-banana-2] COMPLETED\n"),
        .files_after = {{"gen/a_red_dragon_flying_over.png", exact("PNGDATA")},
                        {"gen/a_red_dragon_flying_over_2.jpg", exact("JPEGDATA")}},
        .env = ENV}},
      t.path);
  const std::string manifest = zt::read_file(t.file("gen/fal_manifest.jsonl"));
  // The search starts after the time, which differs on every run, and goes to the end of the line.
  // File paths are recorded relative to the working directory, as they were printed.
  EXPECT_NE(manifest.find(
                R"(, "endpoint": "fal-ai/nano-banana-2", "name": "a_red_dragon_flying_over", "request_id": "r1", )"
                R"("seed": 7, "files": ["gen/a_red_dragon_flying_over.png", "gen/a_red_dragon_flying_over_2.jpg"], )"
                R"("input": {"prompt": "A Red, Dragon!! flying over 3 castles \u00e9", "aspect_ratio": "1:1", )"
                R"("resolution": "1K", "num_images": 1, "seed": 7, "style": "pixel"}})"
                "\n"),
            std::string::npos)
      << manifest;
  // The part skipped above: the record has to begin with its time field.
  EXPECT_EQ(manifest.rfind("{\"t\": \"", 0), 0u);
  // A piece of the key is enough to search for; the manifest stays on disk beside the images and
  // must not contain it.
  EXPECT_EQ(manifest.find("test-key"), std::string::npos);
  // The key went to the queue with every request, and to nobody else.
  const std::vector<Val> queue = to_host(*n.net, "queue.fal.run");
  // One submit, three polls and one fetch of the result. The test stops here if the count is off,
  // since the lines below index into the list.
  ASSERT_EQ(queue.size(), 5u);
  for (const Val& q : queue) EXPECT_EQ(vove::S(vove::get(q, "headers"), "authorization"), "Key " + KEY);
  // The recipe fills in the aspect ratio and resolution that were not given. A --set with := is
  // sent as JSON, so num_images is the number 1, while style with a plain = is sent as a string.
  EXPECT_EQ(vove::S(queue[0], "body"),
            R"({"prompt": "A Red, Dragon!! flying over 3 castles \u00e9", "aspect_ratio": "1:1", )"
            R"("resolution": "1K", "num_images": 1, "seed": 7, "style": "pixel"})");
  // Polls ask for the log lines explicitly; the messages in the expected error output come from
  // these answers.
  EXPECT_EQ(vove::S(queue[1], "path"), STATUS + "?logs=1");
  // Downloads go to a foreign host, so they must carry no key but still name the client.
  for (const Val& q : to_host(*n.net, "files.example")) {
    EXPECT_EQ(vove::S(vove::get(q, "headers"), "authorization"), "");
    EXPECT_EQ(vove::S(vove::get(q, "headers"), "user-agent"), "quavik");
  }
}

TEST(QvFalNet, KeyStaysWithFalsOwnHosts) {
  // An answer that points its status and result at another host is not
  // followed there; a redirect to another host loses the key.
  const std::string sub =
      R"({"request_id": "r2", "status_url": "https://evil.example/steal/status", )"
      R"("response_url": "http://queue.fal.run/fal-ai/x/requests/r2"})";
  // evil.example would answer the status request with COMPLETED too, so following the given status
  // URL would not fail by itself; only the request count further down shows it. The result on the
  // queue host redirects to evil.example, which names the file to download.
  const std::string site =
      "{\"queue.fal.run\": {\"/fal-ai/x\": " + page(sub) + ", \"/fal-ai/x/requests/r2/status\": " +
      page(R"({"status": "COMPLETED"})") +
      ", \"/fal-ai/x/requests/r2\": {\"status\": 302, \"headers\": {\"Location\": \"https://evil.example/res\"}}}, "
      "\"evil.example\": {\"/steal/status\": " + page(R"({"status": "COMPLETED"})") + ", \"/res\": " +
      page(R"({"url": "https://files.example/o", "content_type": "image/webp"})") +
      "}, \"files.example\": {\"/o\": {\"body\": \"OUT\"}}}";
  Net n(site);
  if (!n.net) GTEST_SKIP() << "no test network here";
  zt::TempDir t;
  // The job still completes: the status is polled on the queue host, and the redirect is followed
  // to the result. The output is called x after the last part of the endpoint, and .webp comes
  // from the content type because /o has no ending.
  n.net->run_cases({{.name = "run", .args = {"qv", "fal", "run", "fal-ai/x", "prompt=hi", "--out", "o"},
                     .out = exact("o/x.webp\n"), .err = exact("  [fal-ai/x] COMPLETED\n"),
                     .files_after = {{"o/x.webp", exact("OUT")}}, .env = ENV}},
                   t.path);
  const std::vector<Val> evil = to_host(*n.net, "evil.example");
  // Just the redirect target. A second request would mean that the status URL naming this host had
  // been used.
  ASSERT_EQ(evil.size(), 1u);
  EXPECT_EQ(vove::S(evil[0], "path"), "/res");
  EXPECT_EQ(vove::S(vove::get(evil[0], "headers"), "authorization"), "");
  // Losing the key on the redirect must not cost it on the requests that do go to fal.
  for (const Val& q : to_host(*n.net, "queue.fal.run"))
    EXPECT_EQ(vove::S(vove::get(q, "headers"), "authorization"), "Key " + KEY);
}

TEST(QvFalNet, PaidSubmitIsNeverSentTwice) {
  const std::string done = page(R"({"status": "COMPLETED"})");
  // Endpoint a answers its submit with 502. Endpoint b refuses the first submit with 429 and
  // accepts the second, then its first poll gets 503 and the next COMPLETED. Endpoint c answers
  // 404. The submit answer for b has only an id and no URLs, so the tool has to build the status
  // and result paths itself.
  const std::string site =
      "{\"queue.fal.run\": {\"/fal-ai/a\": " + page("gateway down", 502) + ", \"/fal-ai/b\": {\"seq\": [" +
      page("slow down", 429) + ", " + page(R"({"request_id": "rb"})") + "]}, \"/fal-ai/b/requests/rb/status\": {\"seq\": [" +
      page("busy", 503) + ", " + done + "]}, \"/fal-ai/b/requests/rb\": " + page(R"({"images": []})") +
      ", \"/fal-ai/c\": " + page("no such model", 404) + "}}";
  Net n(site);
  if (!n.net) GTEST_SKIP() << "no test network here";
  // The messages alone cannot show a repeated submit, so the requests are counted afterwards.
  n.net->run_cases(
      {{.name = "a gateway error after the submit may hide a running job",
        .args = {"qv", "fal", "run", "fal-ai/a", "x=1"},
        .err = exact("qv: fal POST https://queue.fal.run/fal-ai/a -> HTTP 502: gateway down\n"), .exit_code = 1,
        .env = ENV},
       {.name = "a 429 is tried again, and so is a poll", .args = {"qv", "fal", "run", "fal-ai/b", "x=1"},
        .out = exact(""), .err = exact("  [fal-ai/b] COMPLETED\n"), .env = ENV},
       {.name = "other statuses end at once", .args = {"qv", "fal", "run", "fal-ai/c", "x=1"},
        .err = exact("qv: fal POST https://queue.fal.run/fal-ai/c -> HTTP 404: no such model\n"), .exit_code = 1,
        .env = ENV}});
  int a = 0, b = 0, bs = 0;
  for (const Val& q : to_host(*n.net, "queue.fal.run")) {
    const std::string p = vove::S(q, "path");
    // Each comparison adds 1 when it holds. Paths are compared whole, so polls and result fetches
    // are not counted as submits.
    a += p == "/fal-ai/a";
    b += p == "/fal-ai/b";
    bs += p == "/fal-ai/b/requests/rb/status?logs=1";
  }
  // The 502 leaves it open whether a job was started, and a second submit could pay for another
  // one.
  EXPECT_EQ(a, 1);
  // The refused submit and the accepted one: a 429 means the first was not taken on, so repeating
  // it is fine.
  EXPECT_EQ(b, 2);
  // The 503 and the COMPLETED after it. Asking for a status again starts no job, so a poll may be
  // repeated where a submit may not.
  EXPECT_EQ(bs, 2);
}

TEST(QvFalNet, FailedDownloadsResultAndUploads) {
  // missing.mp4 has no route here and so gives a 404, while t.png works. The upload route answers
  // once with a URL and then with 413, so the two upload cases must keep their order.
  const std::string site =
      "{\"queue.fal.run\": {\"/fal-ai/z/requests/r4\": " +
      page(R"({"video": {"url": "https://files.example/missing.mp4"}, "thumb": {"url": "https://files.example/t.png"}})") +
      ", \"/fal-ai/z/requests/r5\": " + page(R"({"images": [{"url": "https://files.example/t.png"}]})") +
      "}, \"files.example\": {\"/t.png\": {\"body\": \"T\"}}, \"rest.alpha.fal.ai\": "
      "{\"/storage/auth/token?storage_type=fal-cdn-v3\": " + page(R"({"token_type": "Bearer", "token": "tok"})") +
      "}, \"v3.fal.media\": {\"/files/upload\": {\"seq\": [" +
      page(R"({"access_url": "https://v3.fal.media/files/k/small.png"})") + ", " + page("too large", 413) + "]}}}";
  Net n(site);
  if (!n.net) GTEST_SKIP() << "no test network here";
  zt::TempDir t;
  // When one download fails, the other file is kept under the request id and its field name, but
  // the command exits with 1 and writes no manifest. With --name the file takes that name instead.
  // In the fallback the four bytes "PNG!" become UE5HIQ== in base64, and the command succeeds with
  // only a notice on the error output.
  n.net->run_cases(
      {{.name = "one output of two fails", .args = {"qv", "fal", "result", "fal-ai/z", "r4", "--out", "r"},
        .out = exact(""),
        .err = exact("qv: the job finished but these outputs did not download:\n"
                     "  https://files.example/missing.mp4 (HTTP Error 404)\n"),
        .exit_code = 1, .files_after = {{"r/r4_thumb.png", exact("T")}, {"r/fal_manifest.jsonl", absent()}},
        .env = ENV},
       {.name = "result with a name", .args = {"qv", "fal", "result", "fal-ai/z", "r5", "--name", "hero", "--out", "r"},
        .out = exact("{\n  \"images\": [\n    {\n      \"url\": \"https://files.example/t.png\"\n    }\n  ]\n}\n"),
        .files_after = {{"r/hero.png", exact("T")}}, .env = ENV},
       {.name = "upload", .args = {"qv", "fal", "upload", "small.png"}, .files = {{"small.png", "PNG!"}},
        .out = exact("https://v3.fal.media/files/k/small.png\n"), .env = ENV},
       {.name = "upload falls back to a data URI", .args = {"qv", "fal", "upload", "small.png"},
        .files = {{"small.png", "PNG!"}}, .out = exact("data:image/png;base64,UE5HIQ==\n"),
        .err = exact("fal upload failed (HTTP Error 413); sending small.png inline as a data URI\n"), .env = ENV},
       {.name = "upload of a missing file", .args = {"qv", "fal", "upload", "nope.png"},
        .err = exact("qv: no such file: nope.png\n"), .exit_code = 1, .env = ENV}},
      t.path);
  // The storage token is asked for with the key; the file goes to the CDN
  // with the token only.
  for (const Val& q : to_host(*n.net, "v3.fal.media")) {
    // Holds for both uploads, the refused one included. The token type and token from the storage
    // answer make up this header.
    EXPECT_EQ(vove::S(vove::get(q, "headers"), "authorization"), "Bearer tok");
    EXPECT_EQ(vove::S(vove::get(q, "headers"), "x-fal-file-name"), "small.png");
    EXPECT_EQ(vove::S(vove::get(q, "headers"), "content-type"), "image/png");
  }
  for (const Val& q : to_host(*n.net, "rest.alpha.fal.ai"))
    EXPECT_EQ(vove::S(vove::get(q, "headers"), "authorization"), "Key " + KEY);
}

TEST(QvFalNet, Catalogue) {
  // The second model has no metadata at all, so the listing has to cope with a missing category,
  // date and name.
  const std::string models =
      R"({"models": [{"endpoint_id": "fal-ai/trellis-2", "metadata": {"display_name": "Trellis 2", )"
      R"("category": "image-to-3d", "date": "2026-03-01T10:00:00Z"}}, {"endpoint_id": "fal-ai/bare"}]})";
  // The input schema is reached through the reference in the request body, and the output schema
  // through the 200 answer of the separate result path. "size" points to a schema that the
  // document does not contain, so its type can only be named from the last part of the reference,
  // giving "ImageSize | null".
  const std::string doc =
      R"({"paths": {"/fal-ai/trellis-2": {"post": {"requestBody": {"content": {"application/json": )"
      R"({"schema": {"$ref": "#/components/schemas/In"}}}}}}, "/fal-ai/trellis-2/requests/{request_id}": )"
      R"({"get": {"responses": {"200": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Out"}}}}}}}}, )"
      R"("components": {"schemas": {"In": {"required": ["image_url"], "properties": {"image_url": {"type": "string", )"
      R"("description": "the picture"}, "size": {"default": "square_hd", "anyOf": [{"$ref": "#/c/ImageSize"}, )"
      R"({"type": "null"}]}}}, "Out": {"properties": {"model_mesh": {"$ref": "#/components/schemas/File"}}}}}})";
  // These routes include the query, which pins how the tool encodes it: spaces become plus signs
  // in the search, and the slash of an endpoint id becomes %2F.
  const std::string site = "{\"api.fal.ai\": {\"/v1/models?q=image+to+3d&status=active&limit=20\": " + page(models) +
                           ", \"/v1/models/pricing?endpoint_id=fal-ai%2Ftrellis-2\": " +
                           page(R"({"prices": [{"unit": "generation", "unit_price": 0.25}]})") +
                           "}, \"fal.ai\": {\"/api/openapi/queue/openapi.json?endpoint_id=fal-ai%2Ftrellis-2\": " +
                           page(doc) + "}}";
  Net n(site);
  if (!n.net) GTEST_SKIP() << "no test network here";
  // The id column is 55 wide: 16 characters plus 39 spaces, or 11 plus 44. The category column is
  // 18 wide, and the timestamp is cut to its date. An absent date takes no width, which leaves
  // three spaces before None. The last case points HOME at nothing as well, so no key file can
  // stand in for the variable.
  n.net->run_cases(
      {{.name = "search", .args = {"qv", "fal", "search", "image to 3d"},
        .out = exact(std::string("fal-ai/trellis-2") + std::string(39, ' ') + " image-to-3d        2026-03-01  Trellis 2\n" +
                     "fal-ai/bare" + std::string(44, ' ') + " " + std::string(18, ' ') + "   None\n"),
        .env = ENV},
       {.name = "schema needs no key", .args = {"qv", "fal", "schema", "fal-ai/trellis-2"},
        .out = exact("{\n  \"endpoint\": \"fal-ai/trellis-2\",\n  \"required\": [\n    \"image_url\"\n  ],\n"
                     "  \"input\": {\n    \"image_url\": {\n      \"type\": \"string\",\n"
                     "      \"description\": \"the picture\"\n    },\n    \"size\": {\n"
                     "      \"default\": \"square_hd\",\n      \"type\": \"ImageSize | null\"\n    }\n  },\n"
                     "  \"output\": {\n    \"model_mesh\": {\n      \"type\": \"File\"\n    }\n  }\n}\n"),
        .env = {{"PATH", "/nonexistent"}}},
       {.name = "price", .args = {"qv", "fal", "price", "fal-ai/trellis-2"},
        .out = contains("\"unit_price\": 0.25"), .env = ENV},
       {.name = "no key", .args = {"qv", "fal", "price", "fal-ai/trellis-2"},
        .err = exact("qv: no fal key. Create one at https://fal.ai/dashboard/keys, then `qv fal key set` (or set "
                     "FAL_KEY)\n"),
        .exit_code = 1, .env = {{"PATH", "/nonexistent"}, {"HOME", "/nonexistent"}}}});
  // The schema request goes to a fal host too, yet it has to work for someone who has no key.
  for (const Val& q : to_host(*n.net, "fal.ai")) EXPECT_EQ(vove::S(vove::get(q, "headers"), "authorization"), "");
}

// Offline, fal's names are not even looked up: each command stops at its
// first request, at once and without the pauses of a retry.
TEST(QvFalNet, OfflineSendsNothingAndResolvesNothing) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  std::vector<zt::TestNet::Name> names;
  // The names do resolve on this network. An empty query log therefore means that nobody asked,
  // not that a lookup failed.
  for (const char* host : {"queue.fal.run", "api.fal.ai", "fal.ai"}) names.push_back({host, {zt::TestNet::ADDRESS}});
  // Has the full story site behind it, so a request that slipped out would be answered and
  // recorded.
  zt::TestNet net({}, story_site(), names);
  std::vector<std::pair<std::string, std::string>> env = ENV;
  env.emplace_back("ZOLVA_TOOL_OFFLINE", "1");
  // The shared end of each error; the method and URL before it show which request the command
  // stopped at.
  const std::string off = ": network is off (ZOLVA_TOOL_OFFLINE=1)\n";
  zt::TempDir t;
  // One command for each of the three hosts. The last runs without a key and must stop for the
  // same reason as the others, not for want of one.
  net.run_cases(
      {{.name = "a recipe", .args = {"qv", "fal", "image", "a dragon", "--out", "gen"},
        .err = exact("qv: fal POST https://queue.fal.run/fal-ai/nano-banana-2" + off), .exit_code = 1,
        .files_after = {{"gen/fal_manifest.jsonl", absent()}}, .env = env},
       {.name = "a search", .args = {"qv", "fal", "search", "image to 3d"},
        .err = exact("qv: fal GET https://api.fal.ai/v1/models?q=image+to+3d&status=active&limit=20" + off),
        .exit_code = 1, .env = env},
       {.name = "a schema without the key", .args = {"qv", "fal", "schema", "fal-ai/trellis-2"},
        .err = exact("qv: fal GET https://fal.ai/api/openapi/queue/openapi.json?endpoint_id=fal-ai%2Ftrellis-2" + off),
        .exit_code = 1, .env = {{"PATH", "/nonexistent"}, {"ZOLVA_TOOL_OFFLINE", "1"}}}},
      t.path);
  // Three separate layers are checked: name lookups, connections and HTTP requests. An empty
  // request log alone would still allow a lookup or a connection that was opened and never used.
  EXPECT_EQ(net.name_queries(), "");
  EXPECT_EQ(net.loopback_connections(), "");
  EXPECT_EQ(net.requests_json(), "[]");
}

// No test network is needed, because these commands end while their arguments are read. Malformed
// key=value words exit with 1 and name the word at fault, even after a valid one such as seed:=4.
// A value outside the choices or a missing required option exits with 2.
TEST(QvFal, BadInputWordsStopBeforeAnyRequest) {
  zt::run_cli_cases({
      {.name = "no separator", .args = {"qv", "fal", "run", "fal-ai/x", "seed:=4", "novalue"},
       .err = exact("qv: bad argument 'novalue': use key=value or key:=json\n"), .exit_code = 1},
      {.name = "a bad --set", .args = {"qv", "fal", "image", "p", "--set", "oops"},
       .err = exact("qv: bad argument 'oops': use key=value or key:=json\n"), .exit_code = 1},
      {.name = "texture choices", .args = {"qv", "fal", "model3d", "a.png", "--texture", "1000"},
       .err = contains("invalid choice: "), .exit_code = 2},
      {.name = "edit needs a reference", .args = {"qv", "fal", "edit", "p"},
       .err = contains("the following arguments are required: --ref"), .exit_code = 2},
  });
}

}  // namespace
