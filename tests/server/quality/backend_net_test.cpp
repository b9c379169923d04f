// Reports, shared feedback and the update check against stand-in services:
// the server runs inside the private test network (support/test_net.h),
// where the back end's and the feed's host names lead to the project's own
// test site over HTTPS, with the private-address guard left on for reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using json_calls::obj;
using json_calls::post;

Json parse(const std::string& s) { return try_parse_json(s).value_or(Json()); }

std::string sha256(const std::string& text) {
  zt::CmdOptions o;
  o.stdin_data = text;
  return zt::run({"sha256sum"}, o).out.substr(0, 64);
}

// The recorded requests whose path begins with `path`.
JsonArray requests_to(const zt::TestNet& net, const std::string& path) {
  JsonArray out;
  const Json all = parse(net.requests_json());
  for (const Json& r : all.as_array())
    if (get_string(r, "path").rfind(path, 0) == 0) out.push_back(r);
  return out;
}

#define NEED_NET()                                                    \
  std::string why;                                                    \
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;

const char kBackend[] = "backend.zolva.test";

TEST(BackendNet, ReportsAreScrubbedAndPosted) {
  NEED_NET();
  zt::TestNet net({kBackend}, R"({"backend.zolva.test": {
      "/rest/v1/zolva_reports": {"status": 201},
      "/rest/v1/limited": {"status": 400, "body": "{\"message\": \"Too many reports\"}"},
      "/rest/v1/denied": {"status": 401}}})");
  zt::TestNet::Inside inside(net);
  zt::ServerOptions opt;
  opt.prefix = net.prefix();
  opt.env = {{"ZOLVA_REPORTS_URL", std::string("https://") + kBackend + "/rest/v1/zolva_reports"}};
  zt::Server srv(opt);
  auto a = post(srv, "/api/report",
                obj({{"kind", "crash"},
                     {"message", "crashed in /home/ann/app with Authorization: Bearer abcdefghijkl"},
                     {"detail", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA+/\n"
                                "-----END OPENSSH PRIVATE KEY-----\nfetch https://ann:pw123@git.example/r"},
                     {"platform", "linux-x64"},
                     {"source", "cli"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body, parse("{\"ok\":true}"));
  auto sent = requests_to(net, "/rest/v1/zolva_reports");
  ASSERT_EQ(sent.size(), 1u);
  const Json& r = sent[0];
  EXPECT_EQ(get_string(r, "method"), "POST");
  const Json* h = r.get("headers");
  EXPECT_EQ(get_string(h, "content-type"), "application/json");
  EXPECT_EQ(get_string(h, "prefer"), "return=minimal");
  EXPECT_EQ(get_string(h, "apikey").rfind("sb_publishable_", 0), 0u);
  EXPECT_EQ(*r.get("json"),
            parse("{\"app_version\":\"2.0.0\",\"category\":\"\",\"contact\":\"\",\"detail\":\"[redacted-key]\\nfetch "
                  "https://[redacted]@git.example/r\",\"kind\":\"crash\",\"lang\":\"\",\"message\":\"crashed in ~/app "
                  "with Authorization: [redacted]\",\"platform\":\"linux-x64\",\"source\":\"cli\"}"));

  // The back end's refusals become verdicts with status 200.
  struct Row {
    std::string path, error;
  };
  for (const Row& row : {Row{"/rest/v1/limited", "Too many reports right now, please try again later."},
                         Row{"/rest/v1/denied", "HTTP 401"}}) {
    zt::ServerOptions o2 = opt;
    o2.env = {{"ZOLVA_REPORTS_URL", std::string("https://") + kBackend + row.path}};
    zt::Server s2(o2);
    auto b = post(s2, "/api/report", obj({{"kind", "error"}, {"message", "x"}}));
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, parse("{\"error\":" + dump_json(Json(row.error)) + ",\"ok\":false}"));
  }
}

TEST(BackendNet, SharedFeedbackIsScrubbed) {
  NEED_NET();
  zt::TestNet net({kBackend}, R"({"backend.zolva.test": {
      "/rest/v1/zolva_feedback": {"status": 201},
      "/rest/v1/limited": {"status": 400, "body": "Too many"}}})");
  zt::TestNet::Inside inside(net);
  zt::ServerOptions opt;
  opt.prefix = net.prefix();
  opt.env = {{"ZOLVA_FEEDBACK_URL", std::string("https://") + kBackend + "/rest/v1/zolva_feedback"},
             {"ZOLVA_FEEDBACK_SHARE", "off"}};
  zt::Server srv(opt);
  auto a = post(srv, "/api/feedback",
                obj({{"kind", "good_answer"},
                     {"question", "my key is ghp_abcdefghijklmnop"},
                     {"answer", "use secret: 'abcdefgh'"},
                     {"mode", "code"},
                     {"share", true}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body, parse("{\"ok\":true,\"saved\":true,\"shared\":true}"));
  auto sent = requests_to(net, "/rest/v1/zolva_feedback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].get("json"),
            parse("{\"answer\":\"use secret: '[redacted]'\",\"app_version\":\"2.0.0\",\"kind\":\"good_answer\","
                  "\"lang\":\"\",\"mode\":\"code\",\"model\":\"\",\"note\":\"\",\"question\":\"my key is "
                  "[redacted-key]\"}"));
  // The stored line is the scrubbed one too.
  const std::string log = zt::read_file(srv.data_dir + "/.zolva_feedback.jsonl");
  EXPECT_EQ(log.find("ghp_abc"), std::string::npos);
  EXPECT_NE(log.find("[redacted-key]"), std::string::npos);

  zt::ServerOptions o2 = opt;
  o2.env = {{"ZOLVA_FEEDBACK_URL", std::string("https://") + kBackend + "/rest/v1/limited"}};
  zt::Server s2(o2);
  a = post(s2, "/api/feedback", obj({{"share", true}}));
  EXPECT_EQ(a.body, parse("{\"ok\":true,\"saved\":true,\"share_error\":\"HTTP 400\",\"shared\":false}"));
}

const char kFeedHost[] = "updates.zolva.test";

TEST(BackendNet, UpdateCheckAndVerifiedDownload) {
  NEED_NET();
  const std::string build = "the build bytes\x01\x02";
  const std::string good = sha256(build);
  const std::string other = sha256("something else");
  const std::string base = std::string("https://") + kFeedHost;
  Json feed = obj({{"version", "v2.0.1"},
                   {"date", "2026-12-01"},
                   {"notes", "Fixes."},
                   {"highlights", JsonArray{"one"}},
                   {"released", ""}});
  auto asset = [&](const std::string& name, const std::string& url, const std::string& sha) {
    return obj({{"name", name}, {"url", url}, {"sha256", sha}});
  };
  feed["assets"] = obj({
      {"linux-x64", asset("zolva-2.0.1.AppImage", base + "/dl/build", good)},
      {"upper", asset("zolva-upper.bin", base + "/dl/build", [&] {
                        std::string u = good;
                        for (char& c : u) c = static_cast<char>(toupper(c));
                        return u;
                      }())},
      {"tampered", asset("zolva.bin", base + "/dl/build", other)},
      {"redirected", asset("zolva.bin", base + "/dl/away", good)},
      {"dot", asset(".zolva", base + "/dl/build", good)},
      {"slash", asset("a/b", base + "/dl/build", good)},
      {"short", asset("z.bin", base + "/dl/build", good.substr(1))},
      {"foreign", asset("z.bin", "https://elsewhere.zolva.test/dl/build", good)},
      {"text", Json("not an object")},
  });
  const std::string site = "{\"updates.zolva.test\": {"
                           "\"/zolva-ai/latest.json\": {\"body\": " + dump_json(Json(dump_json(feed))) + ", \"type\": \"application/json\"},"
                           "\"/dl/build\": {\"body\": " + dump_json(Json(build)) + ", \"type\": \"application/octet-stream\"},"
                           "\"/dl/away\": {\"status\": 302, \"headers\": {\"Location\": \"https://elsewhere.zolva.test/dl/build\"}}},"
                           "\"elsewhere.zolva.test\": {\"/dl/build\": {\"body\": " + dump_json(Json(build)) + "}}}";
  zt::TestNet net({kFeedHost, "elsewhere.zolva.test"}, site);
  zt::TestNet::Inside inside(net);
  zt::ServerOptions opt;
  opt.prefix = net.prefix();
  opt.env = {{"ZOLVA_UPDATE_URL", base + "/zolva-ai/latest.json"}, {"ZOLVA_INSTALL_MANAGER", "apt"}};
  zt::Server srv(opt);

  auto c = srv.get("/api/update/check");
  ASSERT_EQ(c.status, 200) << c.body;
  Json j = parse(c.body);
  EXPECT_TRUE(j.get("available")->as_bool());
  EXPECT_EQ(get_string(j, "latest"), "v2.0.1");
  EXPECT_EQ(get_string(j, "current"), "2.0.0");
  EXPECT_EQ(get_string(j, "manager"), "apt");
  EXPECT_EQ(get_string(j, "notes"), "Fixes.");
  EXPECT_FALSE(j.get("released"));
  EXPECT_FALSE(j.get("error"));
  EXPECT_EQ(*j.get("highlights"), Json(JsonArray{"one"}));
  EXPECT_TRUE(j.get("assets")->get("linux-x64"));
  const double at = j.get("checked_at")->as_number();
  // The feed is asked with a minute stamp, and only once in six hours.
  auto asked = requests_to(net, "/zolva-ai/latest.json?t=");
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(parse(srv.get("/api/update/check").body).get("checked_at")->as_number(), at);
  EXPECT_EQ(requests_to(net, "/zolva-ai/latest.json").size(), 1u);
  srv.get("/api/update/check?force=1");
  EXPECT_EQ(requests_to(net, "/zolva-ai/latest.json").size(), 2u);

  // Downloads.
  zt::write_file(srv.data_dir + "/updates/old-download.bin", "old");
  auto d = post(srv, "/api/update/download", obj({{"asset", "linux-x64"}}));
  ASSERT_EQ(d.status, 200) << d.text;
  const std::string saved = srv.data_dir + "/updates/zolva-2.0.1.AppImage";
  EXPECT_EQ(zt::read_file(saved), build);
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/updates/old-download.bin"));
  EXPECT_EQ(get_string(d.body, "sha256"), good);
  EXPECT_EQ(d.body.get("bytes")->as_number(), build.size());
  EXPECT_EQ(get_string(d.body, "name"), "zolva-2.0.1.AppImage");
  EXPECT_EQ(d.body.get("path")->string_or("").substr(d.body.get("path")->string_or("").size() - 29),
            "/updates/zolva-2.0.1.AppImage");
  EXPECT_EQ(get_string(post(srv, "/api/update/download", obj({{"asset", "upper"}})).body, "sha256"), good);

  struct Row {
    std::string asset;
    int status;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"tampered", 502, "Checksum mismatch: the downloaded file is not the published one. Nothing was installed."},
      {"redirected", 502, "The download was redirected somewhere unexpected; refusing it."},
      {"dot", 400, "The update feed entry is not valid; refusing to download it."},
      {"slash", 400, "The update feed entry is not valid; refusing to download it."},
      {"short", 400, "The update feed entry is not valid; refusing to download it."},
      {"foreign", 400, "The update feed entry is not valid; refusing to download it."},
      {"text", 404, "No download for this system in the update feed."},
      {"mac-arm64", 404, "No download for this system in the update feed."},
  };
  for (const Row& r : rows) {
    auto b = post(srv, "/api/update/download", obj({{"asset", r.asset}}));
    EXPECT_EQ(b.status, r.status) << r.asset;
    EXPECT_EQ(get_string(b.body, "error"), r.error) << r.asset;
  }
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/updates/zolva.bin"));
  EXPECT_EQ(srv.request("GET", "/api/update/download", "", {}).status, 405);
  EXPECT_EQ(srv.request("GET", "/api/update/check", "", {}, false).status, 403);
}

TEST(BackendNet, UpdateFeedProblems) {
  NEED_NET();
  zt::TestNet net({kFeedHost}, R"({"updates.zolva.test": {
      "/gone.json": {"status": 404},
      "/empty.json": {"body": "{\"notes\": \"x\"}"},
      "/broken.json": {"body": "{\"version\": "},
      "/old.json": {"body": "{\"version\": \"2.0.0-beta\"}"}}})");
  zt::TestNet::Inside inside(net);
  struct Row {
    std::string path, error;
  };
  for (const Row& r : {Row{"/gone.json", "update feed answered HTTP 404"},
                       Row{"/empty.json", "bad update feed: latest.json has no version"},
                       Row{"/broken.json", "bad update feed: Invalid JSON: *"}, Row{"/old.json", ""}}) {
    zt::ServerOptions opt;
    opt.prefix = net.prefix();
    opt.env = {{"ZOLVA_UPDATE_URL", std::string("https://") + kFeedHost + r.path}};
    zt::Server srv(opt);
    Json j = parse(srv.get("/api/update/check").body);
    EXPECT_FALSE(j.get("available")->as_bool()) << r.path;
    const std::string err = get_string(j, "error");
    if (!r.error.empty() && r.error.back() == '*') {
      EXPECT_EQ(err.rfind(r.error.substr(0, r.error.size() - 1), 0), 0u) << err;
    } else {
      EXPECT_EQ(err, r.error) << r.path;
    }
    auto d = post(srv, "/api/update/download", obj({{"asset", "x"}}));
    EXPECT_EQ(d.status, r.error.empty() ? 404 : 502) << r.path;
  }
}

}  // namespace
