// The "/api/ide/" router: entry checks, terminal lookup, project checks,
// dispatch, and the readers of numbers and paths in request bodies.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <limits>
#include <thread>

#include "ide_client.h"
#include "server/ide/ide.h"

namespace {

using ide_test::Answer;
using ide_test::error_of;
using ide_test::obj;

// The fallback -7 is a value no numeric row yields, so a fallback cannot pass for a conversion. It
// comes back for an absent member and for text, booleans and arrays. Fractions are cut towards
// zero (-3.9 gives -3), and values past either end stop there: 2147483648 gives 2147483647.
TEST(BodyNumbers, TruncatedAndClampedTo32Bits) {
  const int lo = std::numeric_limits<int>::min();
  const int hi = std::numeric_limits<int>::max();
  struct Case {
    Json value;  // null: member absent
    int want;
  } cases[] = {
      {Json(), -7},         {Json(3.9), 3},       {Json(-3.9), -3},     {Json(0.5), 0},
      {Json(1e12), hi},     {Json(-1e12), lo},    {Json(2147483647.0), hi}, {Json(-2147483648.0), lo},
      {Json(2147483648.0), hi}, {Json("12"), -7}, {Json(true), -7},     {Json(JsonArray{}), -7},
  };
  for (const Case& c : cases) {
    Json body{JsonObject{}};
    // Json() in a row means the member is left out altogether, not sent as null.
    if (!c.value.is_null()) body["n"] = c.value;
    EXPECT_EQ(body_int32(body, "n", -7), c.want) << dump_json(body);
  }
  // A body that is an array has no members to look up, so the caller's fallback comes back.
  EXPECT_EQ(body_int32(Json(JsonArray{}), "n", 5), 5);
}

// 1e12 must come through whole here, where the 32-bit reader clamps it, and 4294967296.5 loses
// only its fraction. Only values beyond 64 bits, such as 1e30, are clamped.
TEST(BodyNumbers, SixtyFourBitOffsets) {
  struct Case {
    Json value;
    int64_t want;
  } cases[] = {
      {Json(), 0},
      {Json(1e12), 1000000000000LL},
      {Json(4294967296.5), 4294967296LL},
      {Json(1e30), std::numeric_limits<int64_t>::max()},
      {Json(-1e30), std::numeric_limits<int64_t>::min()},
      {Json("5"), 0},
  };
  for (const Case& c : cases) {
    Json body{JsonObject{}};
    if (!c.value.is_null()) body["from"] = c.value;
    EXPECT_EQ(body_int64(body, "from", 0), c.want) << dump_json(body);
  }
}

// Dots are resolved before the path is judged: "src/.." comes back to the project folder and is
// accepted, while "src/../../q" climbs out and is refused. Results carry no trailing slash or dot,
// so "./" equals the bare root.
TEST(IdeProjectPath, EmptyPathNamesTheProjectFolder) {
  zt::TempDir data;
  // The function is called directly in this process, with no server, so the data folder has to be
  // set before the first call.
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  // This file exists while new/file.txt does not; both are accepted, so a path may name something
  // still to be created.
  zt::write_file(data.file("projects/p/src/a.py"), "");
  const std::string root = data.path + "/projects/p";
  struct Case {
    std::string project;
    // A std::string can hold a NUL byte: the row built with length 3 keeps all of a, NUL and b,
    // where a plain literal would stop after the a.
    std::string rel;
    std::optional<std::string> want;
  } cases[] = {
      {"p", "", root},
      {"p", ".", root},
      {"p", "src/..", root},
      {"p", "./", root},
      {"p", "src/a.py", root + "/src/a.py"},
      {"p", "new/file.txt", root + "/new/file.txt"},
      {"p", "..", std::nullopt},
      {"p", "../q", std::nullopt},
      {"p", "src/../../q", std::nullopt},
      {"p", "/etc", std::nullopt},
      {"p", "a\\b", std::nullopt},
      {"p", std::string("a\0b", 3), std::nullopt},
      {"p", std::string(401, 'a'), std::nullopt},
      {".p", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ide_project_path(c.project, c.rel);
    // Refusal and acceptance are compared first; the paths are compared only when both sides hold
    // one, so an empty optional is never dereferenced.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.project << " " << c.rel;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.rel;
    }
  }
}

// As text, "out" and "out/x" stay inside the project; only following the link shows that they
// leave it. The link itself is refused as well as what lies below it.
TEST(IdeProjectPath, LinksLeadingOutsideAreRefused) {
  zt::TempDir data;
  zt::TempDir outside;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  zt::write_file(data.file("projects/p/a"), "");
  // This must succeed before going on: without the link, "out/x" would be just a path not yet
  // created, which is accepted.
  ASSERT_EQ(symlink(outside.path.c_str(), data.file("projects/p/out").c_str()), 0);
  EXPECT_FALSE(ide_project_path("p", "out/x").has_value());
  EXPECT_FALSE(ide_project_path("p", "out").has_value());
}

struct RouterTest : ::testing::Test {
  // Declared before dir because members are initialised in this order and make_project needs the
  // running server.
  zt::Server srv;
  std::string dir = ide_test::make_project(srv, "demo");
};

// The rows fix the order of the checks. A GET without the client header gets 403, not 405, so the
// header comes first; a GET with an empty body gets 405, not 400, so the method comes before the
// body. Methods are compared by case: "post" is refused.
TEST_F(RouterTest, EntryChecks) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    bool client;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/api/ide/term/stream", "{}", false, 403, "Missing client header."},
      {"GET", "/api/ide/term/stream", "", false, 403, "Missing client header."},
      {"GET", "/api/ide/term/stream", "", true, 405, "Use POST."},
      {"PUT", "/api/ide/exec", "{}", true, 405, "Use POST."},
      {"post", "/api/ide/exec", "{}", true, 405, "Use POST."},
      {"POST", "/api/ide/exec", "", true, 400, "Invalid JSON: Unexpected end of input"},
      {"POST", "/api/ide/exec", "{\"project\":", true, 400, "Invalid JSON: Unexpected end of input"},
      {"POST", "/api/ide/exec", "{} x", true, 400, "Invalid JSON: Unexpected trailing data"},
  };
  for (const Case& c : cases) {
    auto r = srv.request(c.method, c.path, c.body, {}, c.client);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    Json body;
    // An answer that is not JSON leaves body as constructed, so the comparison below reports the
    // row and the loop goes on; an escaping exception would end the test.
    try {
      body = parse_json(r.body);
    } catch (...) {
    }
    EXPECT_EQ(get_string(body, "error"), c.error) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
  }
}

// Each path narrowly misses the prefix: one lacks the final slash, one only begins with the same
// letters, and one differs in case.
TEST_F(RouterTest, PathsOutsideThePrefixAreNotTheRouters) {
  // Without the client header the router would answer 403 also to a GET;
  // another router's answer shows it declined.
  for (const char* path : {"/api/ide", "/api/idea/x", "/api/IDE/exec"}) {
    auto r = srv.request("GET", path, "", {}, false);
    EXPECT_NE(r.body, "{\"error\":\"Missing client header.\"}") << path;
  }
}

// "frobnicate" with a malformed project name gets 400, not 404, so the name is checked before the
// action is looked up. A number is not turned into a name, and an array body counts as having
// none.
TEST_F(RouterTest, ProjectChecksAndUnknownActions) {
  struct Case {
    std::string action;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"frobnicate", obj({{"project", "demo"}}), 404, "Unknown workspace action."},
      {"agent", obj({{"project", "demo"}}), 404, "Unknown workspace action."},
      {"history", obj({{"project", "demo"}}), 404, "Unknown workspace action."},
      {"", obj({{"project", "demo"}}), 404, "Unknown workspace action."},
      {"term/opened", obj({{"project", "demo"}}), 404, "Unknown workspace action."},
      {"frobnicate", obj({{"project", "bad/name"}}), 400, "Invalid project name."},
      {"exec", obj({}), 400, "Invalid project name."},
      {"exec", obj({{"project", 5}}), 400, "Invalid project name."},
      {"exec", obj({{"project", std::string(65, 'a')}}), 400, "Invalid project name."},
      {"search", obj({{"project", "missing"}}), 404, "Project not found."},
      {"agent/list", Json(JsonArray{Json("demo")}), 400, "Invalid project name."},
  };
  for (const Case& c : cases) {
    Answer a = ide_test::post(srv, c.action, c.body);
    EXPECT_EQ(a.status, c.status) << c.action << " " << dump_json(c.body);
    EXPECT_EQ(error_of(a), c.error) << c.action << " " << dump_json(c.body);
  }
  // A project name that is a file, not a folder.
  zt::write_file(srv.data_dir + "/projects/afile", "x");
  EXPECT_EQ(error_of(ide_test::post(srv, "exec", obj({{"project", "afile"}}))), "Project not found.");
}

// The terminal is looked up before anything else in the body is judged: "../../x" as project does
// not bring "Invalid project name.", and neither a missing id, oversized data nor a body that is
// no object changes the answer.
TEST_F(RouterTest, UnknownTerminalIsClosedWhateverTheBody) {
  struct Case {
    std::string action;
    Json body;
  } cases[] = {
      {"term/input", obj({{"id", "0123456789abcdef01234567"}, {"data", "ls\n"}})},
      {"term/input", obj({{"id", "nope"}, {"data", std::string(200000, 'x')}})},
      {"term/stream", obj({{"id", "nope"}, {"from", -5}})},
      {"term/resize", obj({{"cols", 5}, {"rows", 1000}})},
      {"term/close", obj({{"project", "../../x"}})},
      {"term/close", Json("not an object")},
  };
  for (const Case& c : cases) {
    Answer a = ide_test::post(srv, c.action, c.body);
    EXPECT_EQ(a.status, 404) << c.action;
    EXPECT_EQ(error_of(a), "That terminal has closed.") << c.action;
  }
}

// Empty strings count as absent, and a command of 4001 characters as nothing to start. With no
// app, status and stop still succeed, while logs answers 404.
TEST_F(RouterTest, AppServerRequestsWithoutAnApp) {
  struct Case {
    std::string action;
    Json body;
    int status;
    // The whole answer is compared as text, so the order of its members matters too.
    std::string answer;
  } cases[] = {
      {"proc/start", obj({}), 400, "{\"error\":\"Nothing to start.\"}"},
      {"proc/start", obj({{"cmd", ""}, {"file", ""}}), 400, "{\"error\":\"Nothing to start.\"}"},
      {"proc/start", obj({{"cmd", std::string(4001, 'x')}}), 400, "{\"error\":\"Nothing to start.\"}"},
      {"proc/start", obj({{"file", "../outside.py"}}), 400, "{\"error\":\"Invalid file.\"}"},
      {"proc/start", obj({{"file", "/etc/passwd"}}), 400, "{\"error\":\"Invalid file.\"}"},
      {"proc/start", obj({{"file", "notes.zzz"}}), 422,
       "{\"error\":\"Z.O.L.V.A AI does not know how to run .zzz files.\"}"},
      {"proc/status", obj({}), 200, "{\"running\":false}"},
      {"proc/stop", obj({}), 200, "{\"ok\":true}"},
      {"proc/logs", obj({{"from", 3}}), 404, "{\"error\":\"No app server is running for this project.\"}"},
  };
  for (const Case& c : cases) {
    // Rows are const, so the project name shared by them all is added to a copy.
    Json body = c.body;
    body["project"] = "demo";
    Answer a = ide_test::post(srv, c.action, body);
    // Cut to 60 characters so that the row with the 4001-character command does not flood the
    // failure message.
    EXPECT_EQ(a.status, c.status) << c.action << " " << dump_json(c.body).substr(0, 60);
    EXPECT_EQ(a.text, c.answer) << c.action << " " << dump_json(c.body).substr(0, 60);
  }
}

// The same kind of path alone would be refused with "Invalid file.", so its absence shows that a
// command takes precedence. How the start itself ends is left open.
TEST_F(RouterTest, StartWithACommandDoesNotResolveTheFile) {
  Answer a = ide_test::post(srv, "proc/start", obj({{"project", "demo"}, {"cmd", "exit 0"}, {"file", "../../x"}}));
  EXPECT_NE(error_of(a), "Invalid file.");
  EXPECT_NE(error_of(a), "Nothing to start.");
  // Stop answers ok even with no app running, so this works whether or not the command has already
  // ended.
  ide_test::post(srv, "proc/stop", obj({{"project", "demo"}}));
}

// Unlike proc/logs, which answers 404 without an app, proc/tail succeeds with an empty log.
TEST_F(RouterTest, TailWithoutAnAppGivesAnEmptyLog) {
  Answer a = ide_test::post(srv, "proc/tail", obj({{"project", "demo"}, {"bytes", 10}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.text, "{\"log\":\"\",\"running\":false}");
}

TEST_F(RouterTest, ConcurrentRequestsEachGetOneAnswer) {
  std::vector<std::thread> threads;
  // Sized before any thread starts, so each thread writes its own element with no lock and no
  // reallocation. The initial 0 makes a slot left unwritten fail the check for 200.
  std::vector<int> statuses(16, 0);
  // The lambda copies i, which the loop goes on changing while earlier threads run; the rest is
  // taken by reference and outlives the threads because they are joined below.
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      Answer a = ide_test::post(srv, i % 2 ? "exec" : "agent/list",
                                obj({{"project", "demo"}, {"command", "echo " + std::to_string(i)}}));
      statuses[static_cast<size_t>(i)] = a.status;
    });
  // Joining comes before the statuses are read, and destroying a thread still joinable would
  // terminate the process.
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
}

}  // namespace
