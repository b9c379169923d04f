// The quality routes through the real server: model health, sandbox
// settings, crash notices, problem reports (dry runs and the switches) and
// feedback with its local log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

using json_calls::obj;
using json_calls::post;

// Text that is not JSON becomes a default Json instead of an error. Keep the expected literals
// below valid, because two unreadable texts could compare as equal.
Json parse(const std::string& s) { return try_parse_json(s).value_or(Json()); }

TEST(QualityRoutes, HeaderMethodAndPathRules) {
  zt::Server srv;
  // "header" says whether the request carries the client header.
  struct Row {
    std::string method, path;
    bool header;
    int status;
    std::string error;
  };
  // The first two rows differ only in the header and fix the order of the tests: without it the
  // answer is 403, even when the method is wrong too. A wrong method gives 405 on some paths, but
  // a POST to the health path gives 404. A trailing slash makes a path unknown.
  const std::vector<Row> rows = {
      {"GET", "/api/report/clear", true, 405, "Use POST."},
      {"GET", "/api/report/clear", false, 403, "Missing client header."},
      {"POST", "/api/report", false, 403, "Missing client header."},
      {"GET", "/api/check/code", true, 405, "Use POST."},
      {"PUT", "/api/feedback", true, 405, "Use POST."},
      {"GET", "/api/sandbox", false, 403, "Missing client header."},
      {"POST", "/api/models/health", true, 404, "Not found."},
      {"GET", "/api/reports", true, 404, "Not found."},
      {"GET", "/api/report/", true, 404, "Not found."},
      {"GET", "/api/update/other", true, 404, "Not found."},
  };
  for (const Row& r : rows) {
    auto a = srv.request(r.method, r.path, "{}", {}, r.header);
    EXPECT_EQ(a.status, r.status) << r.method << " " << r.path;
    EXPECT_EQ(get_string(parse(a.body), "error"), r.error) << r.path;
  }
  // The body is cut off after its first brace. Only the start of the error is compared, since the
  // rest is the parser's wording.
  auto bad = srv.post("/api/report", "{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(get_string(parse(bad.body), "error").rfind("Invalid JSON: ", 0), 0u);
}

TEST(QualityRoutes, HealthWithoutHeaderHasSkipped) {
  zt::Server srv;
  // Unlike /api/sandbox in the table above, this route answers without the client header.
  auto a = srv.request("GET", "/api/models/health", "", {}, false);
  ASSERT_EQ(a.status, 200);
  Json j = parse(a.body);
  // "skipped" must be there as an array even when it has no entries. The assertion also protects
  // the pointers used below.
  ASSERT_TRUE(j.get("skipped") && j.get("skipped")->is_array());
  EXPECT_TRUE(j.get("skipped")->as_array().empty());
  EXPECT_EQ(j.get("schema")->as_number(), 1);
}

TEST(QualityRoutes, SandboxSettings) {
  zt::Server srv;
  auto a = post(srv, "/api/sandbox", obj({{"on", true}, {"net", false}}));
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(a.body.get("on")->as_bool());
  EXPECT_FALSE(a.body.get("net")->as_bool());
  // The key is absent, not false, when the environment does not force the sandbox.
  EXPECT_FALSE(a.body.get("forced"));
  // A non-boolean keeps the current value, and the file is written again.
  a = post(srv, "/api/sandbox", obj({{"on", "yes"}}));
  EXPECT_TRUE(a.body.get("on")->as_bool());
  // This request did not mention "net", yet the file must still hold the false saved before.
  // Parsing both sides keeps the file's layout out of the comparison.
  EXPECT_EQ(parse(zt::read_file(srv.data_dir + "/.zolva_sandbox.json")), parse("{\"net\":false,\"on\":true}"));
  // Whether a sandbox can be made depends on the machine, so both answers are accepted, but an
  // unavailable one must come with a reason.
  if (a.body.get("available")->as_bool()) {
    EXPECT_EQ(get_string(a.body, "kind"), "bubblewrap");
  } else {
    EXPECT_EQ(get_string(a.body, "kind"), "");
    EXPECT_FALSE(get_string(a.body, "reason").empty());
  }

  zt::ServerOptions opt;
  opt.env = {{"ZOLVA_SANDBOX", "1"}};
  zt::Server forced(opt);
  a = post(forced, "/api/sandbox", obj({{"on", false}}));
  // The request says off and the variable wins, so the answer says on. The file still stores the
  // user's false, so the forced value does not overwrite the saved choice.
  EXPECT_TRUE(a.body.get("on")->as_bool());
  EXPECT_TRUE(a.body.get("forced")->as_bool());
  EXPECT_EQ(parse(zt::read_file(forced.data_dir + "/.zolva_sandbox.json")).get("on")->as_bool(), false);
}

TEST(QualityRoutes, CrashNoticesAndClear) {
  zt::Server srv;
  // The pending route answers POST as well as GET. With no crash file it gives an empty list.
  auto empty = post(srv, "/api/report/pending", Json(JsonObject{}));
  EXPECT_EQ(empty.body, parse("{\"crashes\":[],\"disabled\":false}"));
  // Eight lines give five notices. The line that is not JSON and the blank one are dropped, while
  // the bare 42 is valid JSON and counts as a crash without fields. That makes signal 8 the sixth
  // entry, which is past the limit of five.
  zt::write_file(srv.data_dir + "/.zolva_crash.jsonl",
                 "not json\n{\"signal\":11,\"version\":\"2.0.0\",\"at\":17}\n{\"signal\":6}\n42\n\n"
                 "{\"signal\":1e300}\n{\"signal\":4}\n{\"signal\":8}\n");
  auto a = srv.get("/api/report/pending");
  ASSERT_EQ(a.status, 200);
  Json j = parse(a.body);
  const auto& c = j.get("crashes")->as_array();
  ASSERT_EQ(c.size(), 5u);
  const std::string head = "The Z.O.L.V.A AI engine stopped unexpectedly (";
  // The third name comes from the bare 42 and the fourth from 1e300, a number too large for an
  // int. Both must fall back to the general wording.
  const std::vector<std::string> names = {"segmentation fault", "abort", "fatal signal", "fatal signal",
                                          "illegal instruction"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(get_string(c[i], "message"), head + names[i] + ")");
  EXPECT_EQ(get_string(c[0], "version"), "2.0.0");
  EXPECT_EQ(c[0].get("at")->as_number(), 17);
  // Entry 2 is the bare 42, so this shows the defaults for missing fields: an empty version and
  // time 0.
  EXPECT_EQ(get_string(c[2], "version"), "");
  EXPECT_EQ(c[2].get("at")->as_number(), 0);

  // An empty body is accepted here, although the report route refuses broken JSON.
  auto clear = srv.post("/api/report/clear", "");
  EXPECT_EQ(clear.status, 200);
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/.zolva_crash.jsonl"));
}

TEST(QualityRoutes, ReportDryRunAndRefusals) {
  zt::Server srv;
  auto a = post(srv, "/api/report",
                obj({{"kind", "error"},
                     {"message", "failed at /home/ann/p with password=abcdefgh"},
                     {"contact", "ann@example.com"},
                     {"source", "somewhere"},
                     {"dry_run", true}}));
  ASSERT_EQ(a.status, 200) << a.text;
  // A dry run returns what would be sent. The contact is emptied because this is an error report
  // and not feedback, the unknown source "somewhere" becomes "app", and the home folder shrinks to
  // "~".
  EXPECT_EQ(a.body, parse("{\"dry_run\":true,\"ok\":true,\"sent\":{\"app_version\":\"2.0.0\",\"category\":\"\","
                          "\"contact\":\"\",\"detail\":\"\",\"kind\":\"error\",\"lang\":\"\",\"message\":"
                          "\"failed at ~/p with password=[redacted]\",\"platform\":\"macos-x64\",\"source\":\"app\"}}"));
  // Feedback keeps its contact, cut; the message is scrubbed and then cut,
  // so a token astride the limit leaves none of its characters.
  std::string prefix;
  while (prefix.size() < 3990) prefix += "ab ";
  // The prefix is 1330 times "ab ", exactly 3990 characters, and the space makes 3991. Nine
  // characters are left before the limit of 4000, so cutting first would keep nine of the Qs.
  a = post(srv, "/api/report",
           obj({{"kind", "feedback"}, {"message", prefix + " " + std::string(60, 'Q') + " tail"},
                {"contact", std::string(300, 'c')}, {"source", "desktop"}, {"dry_run", true}}));
  const Json* sent = a.body.get("sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(get_string(sent, "contact"), std::string(200, 'c'));
  EXPECT_EQ(get_string(sent, "source"), "desktop");
  // The ten characters of "[redacted]" start at 3991 and the cut at 4000 takes the last one, which
  // is why the closing bracket is missing.
  EXPECT_EQ(get_string(sent, "message"), prefix + " [redacted");

  struct Row {
    Json body;
    int status;
    std::string error;
  };
  const std::vector<Row> rows = {
      {obj({{"kind", "Error"}, {"message", "x"}}), 400, "Unknown report type."},
      {obj({{"message", "x"}}), 400, "Unknown report type."},
      {obj({{"kind", "crash"}, {"message", " \n\t "}}), 400, "The report is empty."},
  };
  // None of these bodies asks for a dry run, so the refusal itself has to stop them. The kind is
  // matched with its case, and a message of blanks, tabs and newlines counts as empty.
  for (const Row& r : rows) {
    auto b = post(srv, "/api/report", r.body);
    EXPECT_EQ(b.status, r.status);
    EXPECT_EQ(get_string(b.body, "error"), r.error);
  }
}

TEST(QualityRoutes, ReportSwitchAndGuard) {
  for (const char* value : {"off", "0"}) {
    zt::ServerOptions opt;
    opt.env = {{"ZOLVA_REPORTS", value}};
    zt::Server srv(opt);
    auto a = post(srv, "/api/report", obj({{"kind", "error"}, {"message", "x"}}));
    EXPECT_EQ(a.body, parse("{\"error\":\"Reports are turned off on this computer (ZOLVA_REPORTS=off).\","
                            "\"ok\":false}"));
    // The kind is tested first.
    EXPECT_EQ(post(srv, "/api/report", obj({{"kind", "x"}})).status, 400);
    // The pending route shows the same switch, so a client can learn that reports are off without
    // sending one.
    EXPECT_TRUE(parse(srv.get("/api/report/pending").body).get("disabled")->as_bool());
  }
  // "OFF" leaves reports on; a loopback back end is refused by the guard.
  zt::ServerOptions opt;
  // Only the exact lower-case "off" is shown to work as the switch, so this server goes on to try
  // the loopback address.
  opt.env = {{"ZOLVA_REPORTS", "OFF"}, {"ZOLVA_REPORTS_URL", "http://127.0.0.1:9/rest/v1/zolva_reports"}};
  zt::Server srv(opt);
  auto a = post(srv, "/api/report", obj({{"kind", "error"}, {"message", "x"}}));
  // A report that could not be delivered is still status 200. The failure is in "ok" and "error",
  // so a client must read the body.
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.body.get("ok")->as_bool());
  EXPECT_EQ(get_string(a.body, "error"), "Could not connect (private or blocked address).");
}

TEST(QualityRoutes, FeedbackIsScrubbedStoredAndRotated) {
  zt::ServerOptions opt;
  // This setting beats the request's "share": true. The feedback is saved and not shared, while
  // the record still keeps what the user chose.
  opt.env = {{"ZOLVA_FEEDBACK_SHARE", "0"}};
  zt::Server srv(opt);
  auto a = post(srv, "/api/feedback",
                obj({{"question", "why does token=abcdef123 fail for bob@example.com?"},
                     {"answer", std::string(20000, 'y') + " "},
                     {"note", "see /Users/bob/x"},
                     {"model", "m1"},
                     {"share", true}}));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, parse("{\"ok\":true,\"saved\":true,\"shared\":false}"));
  const std::string log = zt::read_file(srv.data_dir + "/.zolva_feedback.jsonl");
  // Each record ends with a newline, which is cut off before parsing. With a single record, the
  // whole file is one JSON text.
  ASSERT_EQ(log.back(), '\n');
  Json rec = parse(log.substr(0, log.size() - 1));
  // The request named no kind, so this is the default.
  EXPECT_EQ(get_string(rec, "kind"), "bad_answer");
  EXPECT_EQ(get_string(rec, "question"), "why does token=[redacted] fail for [email]?");
  // The scrubber shortens home folders of the /Users form as well as the /home form.
  EXPECT_EQ(get_string(rec, "note"), "see ~/x");
  // A long run of letters is a token to the scrubber.
  EXPECT_EQ(get_string(rec, "answer"), "[redacted] ");
  EXPECT_TRUE(rec.get("share")->as_bool());
  EXPECT_TRUE(rec.get("at")->is_number());

  // Kinds are matched with their case: "good_answer" is accepted further down.
  EXPECT_EQ(post(srv, "/api/feedback", obj({{"kind", "Good_answer"}})).status, 400);

  // Above 5,000,000 bytes the log moves aside; at exactly that size it grows.
  const std::string path = srv.data_dir + "/.zolva_feedback.jsonl";
  // The size is tested before the new record is added. At exactly 5,000,000 bytes the first post
  // still appends, which takes the file over the limit, and the next post then moves it aside.
  zt::write_file(path, std::string(5000000, 'x'));
  post(srv, "/api/feedback", obj({{"kind", "fixed"}}));
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/.zolva_feedback.old.jsonl"));
  post(srv, "/api/feedback", obj({{"kind", "good_answer"}, {"share", "true"}}));
  ASSERT_TRUE(zt::file_exists(srv.data_dir + "/.zolva_feedback.old.jsonl"));
  const std::string fresh = zt::read_file(path);
  // One newline means one record: the post that caused the move wrote to a new file, and nothing
  // old was carried over.
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
  // The string "true" is not a boolean, so it does not count as consent to share.
  EXPECT_FALSE(parse(fresh.substr(0, fresh.size() - 1)).get("share")->as_bool());
}

}  // namespace
