// The workspace routes end to end: the real server over HTTP on loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

using namespace json_calls;

std::string error_of(const Answer& a) { return get_string(a.body, "error"); }

// Lists hidden names too, which is what lets tests notice leftover temporary files. A folder that
// cannot be opened gives an empty set, so callers that expect an empty folder must check
// separately that it exists.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().native());
  return out;
}

// Sorted, so that tests do not depend on the order in which the server lists projects. The listing
// must have a "projects" array, as the pointer is used unchecked.
std::vector<std::string> project_names(const Json& listing) {
  std::vector<std::string> out;
  for (const Json& p : listing.get("projects")->as_array()) out.push_back(get_string(p, "name"));
  std::sort(out.begin(), out.end());
  return out;
}

// The pointer leads into the listing passed in, so it is valid only while that object lives and is
// not assigned anew; a temporary must not be passed if the result is kept. Returns nullptr when no
// project has the name.
const Json* project_entry(const Json& listing, const std::string& name) {
  for (const Json& p : listing.get("projects")->as_array())
    if (get_string(p, "name") == name) return &p;
  return nullptr;
}

const std::set<std::string> kStarterFiles = {"README.md", "index.html", "main.cpp", "script.js", "style.css"};

// A server with one empty project "demo".
struct Workspace {
  // The server must stay the first member: members are initialised in order of declaration, and
  // the two paths below are built from its data directory.
  zt::Server srv;
  std::string root;
  std::string demo;
  // The project is made directly on disk after the server has started, so these tests do not rely
  // on the create route.
  Workspace() : root(srv.data_dir + "/projects"), demo(srv.data_dir + "/projects/demo") {
    fs::create_directories(demo);
  }
  // The project is filled in only when the body has none, which lets a test name another one. The
  // body is taken by value, so the case it came from is not changed and can still be printed on
  // failure.
  Answer call(const std::string& route, Json body) {
    if (!body.get("project")) body["project"] = "demo";
    return post(srv, route, body);
  }
};

TEST(WorkspaceRoutes, CheckTheClientHeaderThenTheMethodThenTheBody) {
  zt::Server srv;
  // The rows with several faults at once prove the order. Bad JSON without the client header is
  // answered 403, a wrong method with the header 405, and only then is the body parsed. A body
  // that is an array counts as having no project name and is no syntax error.
  const struct {
    const char* method;
    const char* path;
    const char* body;
    bool client;
    int status;
    const char* answer;
  } cases[] = {
      {"POST", "/api/fs/tree", "{bad", false, 403, "{\"error\":\"Missing client header.\"}"},
      {"GET", "/api/fs/projects", "", false, 403, "{\"error\":\"Missing client header.\"}"},
      {"POST", "/api/run", "{}", false, 403, "{\"error\":\"Missing client header.\"}"},
      {"GET", "/api/fs/tree", "", true, 405, "{\"error\":\"Use POST.\"}"},
      {"HEAD", "/api/fs/projects", "", true, 405, ""},
      {"PUT", "/api/run", "{}", true, 405, "{\"error\":\"Use POST.\"}"},
      {"POST", "/api/fs/tree", "{bad", true, 400, "{\"error\":\"Invalid JSON: Expected object key\"}"},
      {"POST", "/api/fs/tree", "{}", true, 400,
       "{\"error\":\"Invalid project name (letters, numbers, - _ . only).\"}"},
      {"POST", "/api/fs/read", "{\"project\":\".x\",\"path\":\"a\"}", true, 400,
       "{\"error\":\"Invalid project name (letters, numbers, - _ . only).\"}"},
      {"POST", "/api/fs/read", "[\"project\"]", true, 400,
       "{\"error\":\"Invalid project name (letters, numbers, - _ . only).\"}"},
      {"POST", "/api/fs/tree", "{\"project\":\"nope\"}", true, 404, "{\"error\":\"Project not found.\"}"},
      // Not the workspace's paths: the router's own 404.
      {"GET", "/api/fs", "", true, 404, "{\"error\":\"Not found.\"}"},
      {"GET", "/api/runs", "", true, 404, "{\"error\":\"Not found.\"}"},
  };
  for (const auto& c : cases) {
    auto r = srv.request(c.method, c.path, c.body, {}, c.client);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    // The answer to HEAD has no body, so its row holds an empty string, and an empty string means
    // that the body is not compared.
    if (*c.answer) {
      EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path << " " << c.body;
    }
  }
}

TEST(ProjectListing, GivesANewUserTheStarterProject) {
  zt::Server srv;
  // Entries that are not projects do not count.
  zt::write_file(srv.data_dir + "/projects/notes.txt", "x");
  fs::create_directories(srv.data_dir + "/projects/.hidden");
  // The starter is made by the listing itself: the folder holds only a plain file and a hidden
  // folder, which count as no projects at all.
  auto r = srv.get("/api/fs/projects");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
  Json listing = parse_json(r.body);
  EXPECT_EQ(project_names(listing), std::vector<std::string>{"my-project"});
  EXPECT_EQ(names_in(srv.data_dir + "/projects/my-project"), kStarterFiles);
  const Json* p = project_entry(listing, "my-project");
  struct stat st;
  ASSERT_EQ(stat((srv.data_dir + "/projects/my-project").c_str(), &st), 0);
  // The time is given in whole seconds; the nanoseconds of the file system are dropped.
  EXPECT_EQ(p->get("mtime")->as_number(), static_cast<double>(st.st_mtim.tv_sec));
  // The member is left out for an ordinary project and not set to false or an empty string.
  EXPECT_EQ(p->get("linked"), nullptr);

  // The key has to be 32 lower-case hexadecimal digits and stay the same from one listing to the
  // next while the server runs.
  const std::string key = get_string(listing, "preview_key");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(get_string(parse_json(srv.get("/api/fs/projects").body), "preview_key"), key);
  // bash is on every machine this runs on; labels come in table order.
  auto langs = json_strings(listing.get("languages"));
  EXPECT_NE(std::find(langs.begin(), langs.end(), "Bash"), langs.end());
  const std::vector<std::string> order = {"JavaScript", "Python", "C++", "C",    "Java",
                                          "Bash",       "Go",     "Rust", "Ruby", "PHP"};
  // Each search starts just past the label found before, so a repeated or misplaced label is not
  // found. After "Python" at index 1 the search goes on from 2, and a later "JavaScript" would
  // fail. Labels may be absent, since the machine may lack a language.
  size_t at = 0;
  for (const std::string& l : langs) {
    auto pos = std::find(order.begin() + at, order.end(), l);
    ASSERT_NE(pos, order.end()) << l;
    at = pos - order.begin() + 1;
  }

  // Deleting the last project brings the starter back at the next listing.
  ASSERT_EQ(post(srv, "/api/fs/project/delete", obj({{"project", "my-project"}})).status, 200);
  EXPECT_FALSE(fs::exists(srv.data_dir + "/projects/my-project"));
  listing = parse_json(srv.get("/api/fs/projects").body);
  EXPECT_EQ(project_names(listing), std::vector<std::string>{"my-project"});
}

TEST(ProjectListing, ShowsLinkedProjectsUntilTheirFolderIsGone) {
  zt::Server srv;
  zt::TempDir outside;
  const std::string target = outside.file("work");
  zt::write_file(target + "/a.txt", "a");
  const std::string root = srv.data_dir + "/projects";
  fs::create_directories(root + "/own");
  // The link is made by hand and not by the open route, so the listing has to find out from the
  // link itself where the project lies.
  fs::create_directory_symlink(target, root + "/work");
  Json listing = parse_json(srv.get("/api/fs/projects").body);
  EXPECT_EQ(project_names(listing), (std::vector<std::string>{"own", "work"}));
  EXPECT_EQ(get_string(project_entry(listing, "work"), "linked"), target);

  // Removing the target leaves the link dangling in the projects folder. The project then has to
  // vanish from the listing.
  fs::remove_all(target);
  listing = parse_json(srv.get("/api/fs/projects").body);
  EXPECT_EQ(project_names(listing), std::vector<std::string>{"own"});
  // With the target gone each of these routes, deletion included, answers as if the project had
  // never been there. One body serves all three: it carries the path that reading needs.
  for (const char* route : {"/api/fs/tree", "/api/fs/read", "/api/fs/project/delete"}) {
    auto a = post(srv, route, obj({{"project", "work"}, {"path", "a.txt"}}));
    EXPECT_EQ(a.status, 404) << route;
    EXPECT_EQ(error_of(a), "Project not found.") << route;
  }
}

TEST(ProjectCreate, MakesAnEmptyOrStarterFolderAndRefusesTakenNames) {
  zt::Server srv;
  const std::string root = srv.data_dir + "/projects";
  zt::write_file(root + "/taken-file", "x");
  fs::create_directories(root + "/taken-dir");
  // The starter files are asked for only by the JSON value true; the text "true" gives an empty
  // project. A name is taken when anything bears it, a plain file as well as a folder.
  const struct {
    const char* body;
    int status;
    const char* error;
    std::set<std::string> files;
  } cases[] = {
      {"{\"project\":\"empty\"}", 200, "", {}},
      {"{\"project\":\"text-true\",\"starter\":\"true\"}", 200, "", {}},
      {"{\"project\":\"starter\",\"starter\":true}", 200, "", kStarterFiles},
      {"{\"project\":\"taken-file\"}", 409, "A project with that name already exists.", {}},
      {"{\"project\":\"taken-dir\",\"starter\":true}", 409, "A project with that name already exists.", {}},
      {"{\"project\":\"bad name\"}", 400, "Invalid project name (letters, numbers, - _ . only).", {}},
  };
  for (const auto& c : cases) {
    auto r = srv.post("/api/fs/project/create", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "{\"ok\":true}") << c.body;
      const std::string name = get_string(parse_json(c.body), "project");
      // This check is needed beside the next one, because names_in gives an empty set for a
      // missing folder as well as for an empty one.
      EXPECT_TRUE(fs::is_directory(root + "/" + name)) << c.body;
      EXPECT_EQ(names_in(root + "/" + name), c.files) << c.body;
    } else {
      EXPECT_EQ(get_string(parse_json(r.body), "error"), c.error) << c.body;
    }
  }
  // The refused requests must have left what held the name untouched, without replacing the file
  // or adding starter files to the folder.
  EXPECT_TRUE(fs::is_regular_file(root + "/taken-file"));
  EXPECT_TRUE(names_in(root + "/taken-dir").empty());
}

TEST(ProjectCreate, ADanglingLinkInTheWayIsAnErrorNotASuccess) {
  zt::Server srv;
  fs::create_directories(srv.data_dir + "/projects");
  // Anything that follows the link finds nothing there, yet a folder cannot be created under that
  // name. The request therefore ends in a 500 with the system's own message, not in the 409 used
  // for a visible project.
  fs::create_directory_symlink("/nonexistent-folder-for-test", srv.data_dir + "/projects/ghost");
  auto a = post(srv, "/api/fs/project/create", obj({{"project", "ghost"}}));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(error_of(a), "File exists");
}

TEST(ProjectDelete, RemovesTheFolderAndItsSideFolders) {
  Workspace ws;
  zt::write_file(ws.demo + "/a/b.txt", "x");
  zt::write_file(ws.srv.data_dir + "/.zolva_history/demo/1.json", "h");
  zt::write_file(ws.srv.data_dir + "/.zolva_agent/demo/run.json", "r");
  // A side folder of another project, which must survive: the deletion may touch only the entries
  // under the deleted name.
  zt::write_file(ws.srv.data_dir + "/.zolva_history/other/1.json", "h");
  auto a = ws.call("/api/fs/project/delete", obj({}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.text, "{\"ok\":true}");
  EXPECT_FALSE(fs::exists(ws.demo));
  EXPECT_FALSE(fs::exists(ws.srv.data_dir + "/.zolva_history/demo"));
  EXPECT_FALSE(fs::exists(ws.srv.data_dir + "/.zolva_agent/demo"));
  EXPECT_TRUE(fs::exists(ws.srv.data_dir + "/.zolva_history/other/1.json"));
}

TEST(ProjectDelete, OfALinkedProjectLeavesTheOutsideFolderAlone) {
  zt::Server srv;
  zt::TempDir outside;
  zt::write_file(outside.file("keep/file.txt"), "kept");
  // Without a name the project is called after the last part of the path, here "keep"; the second
  // call names its project itself.
  auto open = post(srv, "/api/dev/fs/open", obj({{"path", outside.file("keep")}}));
  ASSERT_EQ(open.status, 200) << open.text;
  auto second = post(srv, "/api/dev/fs/open", obj({{"path", outside.path}, {"name", "second"}}));
  ASSERT_EQ(second.status, 200) << second.text;
  // The record of linked projects is a JSON object with one member for each link, the project's
  // name leading to its folder.
  EXPECT_EQ(parse_json(zt::read_file(srv.data_dir + "/.zolva_linked.json")).as_object().size(), 2u);

  auto a = post(srv, "/api/fs/project/delete", obj({{"project", "keep"}}));
  EXPECT_EQ(a.status, 200);
  // symlink_status looks at the link itself. A plain exists would follow it, and would also report
  // false for a link left behind with its target destroyed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(srv.data_dir + "/projects/keep")));
  // A deletion that walked through the link would have emptied the user's own folder.
  EXPECT_EQ(zt::read_file(outside.file("keep/file.txt")), "kept");
  Json links = parse_json(zt::read_file(srv.data_dir + "/.zolva_linked.json"));
  EXPECT_EQ(links.get("keep"), nullptr);
  EXPECT_EQ(get_string(links, "second"), outside.path);
}

TEST(ProjectRename, MovesTheFolderItsSideFoldersAndItsLink) {
  Workspace ws;
  zt::write_file(ws.demo + "/a.txt", "a");
  zt::write_file(ws.srv.data_dir + "/.zolva_history/demo/old.json", "old");
  // History left under the new name from earlier; it must not end up mixed with that of the
  // renamed project.
  zt::write_file(ws.srv.data_dir + "/.zolva_history/renamed/stale.json", "stale");
  fs::create_directories(ws.root + "/other");
  // A project's own present name counts as taken too. The refusals run first and must leave the
  // project where it was, since the successful rename below starts from the same name.
  const struct {
    const char* to;
    int status;
    const char* error;
  } refusals[] = {{"demo", 409, "That name is taken."},
                  {"other", 409, "That name is taken."},
                  {"bad name", 400, "Invalid new name."},
                  {"", 400, "Invalid new name."}};
  for (const auto& c : refusals) {
    auto a = ws.call("/api/fs/project/rename", obj({{"to", c.to}}));
    EXPECT_EQ(a.status, c.status) << c.to;
    EXPECT_EQ(error_of(a), c.error) << c.to;
  }
  auto a = ws.call("/api/fs/project/rename", obj({{"to", "renamed"}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(zt::read_file(ws.root + "/renamed/a.txt"), "a");
  EXPECT_FALSE(fs::exists(ws.demo));
  // The old side folder replaces whatever the new name had.
  EXPECT_EQ(names_in(ws.srv.data_dir + "/.zolva_history/renamed"), std::set<std::string>{"old.json"});
  // The side folder is moved and not copied, so a later project called "demo" does not inherit
  // this history.
  EXPECT_FALSE(fs::exists(ws.srv.data_dir + "/.zolva_history/demo"));

  zt::TempDir outside;
  ASSERT_EQ(post(ws.srv, "/api/dev/fs/open", obj({{"path", outside.path}, {"name", "lnk"}})).status, 200);
  // The body names the project itself, because Workspace's call would otherwise fill in "demo",
  // which no longer exists by now.
  a = post(ws.srv, "/api/fs/project/rename", obj({{"project", "lnk"}, {"to", "lnk2"}}));
  EXPECT_EQ(a.status, 200);
  // The link itself must be renamed; the outside folder keeps its place, as the record and the
  // listing below confirm.
  EXPECT_TRUE(fs::is_symlink(ws.root + "/lnk2"));
  Json links = parse_json(zt::read_file(ws.srv.data_dir + "/.zolva_linked.json"));
  EXPECT_EQ(links.get("lnk"), nullptr);
  EXPECT_EQ(get_string(links, "lnk2"), outside.path);
  Json listing = parse_json(ws.srv.get("/api/fs/projects").body);
  EXPECT_EQ(get_string(project_entry(listing, "lnk2"), "linked"), outside.path);
}

TEST(FileTree, ListsFilesWithSizesAndTimesAndStopsAtItsLimit) {
  Workspace ws;
  zt::write_file(ws.demo + "/src/app.js", "console.log(1)\n");
  // Installed packages are left out: neither this folder nor its file may appear in the tree.
  zt::write_file(ws.demo + "/node_modules/x/index.js", "x");
  fs::create_directories(ws.demo + "/docs");
  auto a = ws.call("/api/fs/tree", obj({}));
  ASSERT_EQ(a.status, 200);
  // Folders are compared as a set, as their order is not part of what is tested.
  auto dirs = json_strings(a.body.get("dirs"));
  EXPECT_EQ(std::set<std::string>(dirs.begin(), dirs.end()), (std::set<std::string>{"src", "docs"}));
  ASSERT_EQ(a.body.get("files")->as_array().size(), 1u);
  const Json& f = a.body.get("files")->as_array()[0];
  struct stat st;
  ASSERT_EQ(stat((ws.demo + "/src/app.js").c_str(), &st), 0);
  // The members come out in alphabetical order, which makes an exact text comparison possible. The
  // size is the 14 characters of the statement plus the newline.
  EXPECT_EQ(dump_json(f), "{\"mtime\":" + std::to_string(st.st_mtim.tv_sec) +
                              ",\"path\":\"src/app.js\",\"size\":15}");
  EXPECT_FALSE(a.body.get("truncated")->as_bool());

  // With src/app.js this makes 3101 files, past the limit of 3000. The listing has to be cut to
  // exactly that number and say so, for otherwise the user would take it as complete.
  for (int i = 0; i < 3100; ++i) zt::write_file(ws.demo + "/many/f" + std::to_string(i), "");
  a = ws.call("/api/fs/tree", obj({}));
  EXPECT_EQ(a.body.get("files")->as_array().size(), 3000u);
  EXPECT_TRUE(a.body.get("truncated")->as_bool());
}

TEST(FileRead, GivesTextBinaryOrTooBig) {
  Workspace ws;
  // One file exactly at the limit and one a byte above it, so that an off-by-one in the comparison
  // shows.
  zt::write_file(ws.demo + "/exact.txt", std::string(3000000, 'a'));
  zt::write_file(ws.demo + "/over.txt", std::string(3000001, 'a'));
  zt::write_file(ws.demo + "/empty.txt", "");
  // The length must be given: built from the literal alone, the string would end at the NUL and
  // hold two bytes of plain text.
  zt::write_file(ws.demo + "/nul.bin", std::string("ab\0cd", 5));
  zt::write_file(ws.demo + "/utf8.txt", "caf\xc3\xa9 \"q\"\n");
  zt::write_file(ws.demo + "/real.txt", "through a link");
  fs::create_symlink("real.txt", ws.demo + "/link.txt");
  fs::create_directories(ws.demo + "/dir");
  // The path is echoed as it was asked for, so "./empty.txt" keeps its prefix. A file over the
  // limit is reported as binary with too_big and brings no content, but still its true size. Sizes
  // count bytes: utf8.txt has nine characters and ten bytes. A folder is answered like a missing
  // file.
  const struct {
    const char* path;
    int status;
    const char* answer;  // nullptr: checked below
  } cases[] = {
      {"empty.txt", 200, "{\"binary\":false,\"content\":\"\",\"path\":\"empty.txt\",\"size\":0}"},
      {"./empty.txt", 200, "{\"binary\":false,\"content\":\"\",\"path\":\"./empty.txt\",\"size\":0}"},
      {"nul.bin", 200, "{\"binary\":true,\"path\":\"nul.bin\",\"size\":5}"},
      {"utf8.txt", 200, "{\"binary\":false,\"content\":\"caf\xc3\xa9 \\\"q\\\"\\n\",\"path\":\"utf8.txt\",\"size\":10}"},
      {"link.txt", 200, "{\"binary\":false,\"content\":\"through a link\",\"path\":\"link.txt\",\"size\":14}"},
      {"over.txt", 200, "{\"binary\":true,\"path\":\"over.txt\",\"size\":3000001,\"too_big\":true}"},
      {"dir", 404, "{\"error\":\"File not found: dir\"}"},
      {"missing.txt", 404, "{\"error\":\"File not found: missing.txt\"}"},
      {"", 400, "{\"error\":\"Invalid path: \"}"},
      {"exact.txt", 200, nullptr},
  };
  for (const auto& c : cases) {
    auto a = ws.call("/api/fs/read", obj({{"path", c.path}}));
    EXPECT_EQ(a.status, c.status) << c.path;
    if (c.answer) {
      EXPECT_EQ(a.text, c.answer) << c.path;
    }
  }
  // Checked apart from the table, where a mismatch would print three million characters.
  auto exact = ws.call("/api/fs/read", obj({{"path", "exact.txt"}}));
  EXPECT_EQ(get_string(exact.body, "content").size(), 3000000u);
  EXPECT_FALSE(exact.body.get("binary")->as_bool());
  // The flag is absent below the limit, not false.
  EXPECT_EQ(exact.body.get("too_big"), nullptr);
}

TEST(FilePaths, EveryRouteRefusesPathsThatLeaveTheProject) {
  Workspace ws;
  zt::TempDir outside;
  zt::write_file(outside.file("secret.txt"), "secret");
  // Two traps planted inside the project: a link to an existing outside folder, and a dangling one
  // naming an outside file that does not exist yet. Writing through the second would create that
  // file, so a check that looks only at existing targets would miss it.
  fs::create_directory_symlink(outside.path, ws.demo + "/out");
  fs::create_symlink(outside.file("planted.txt"), ws.demo + "/ghost");
  const std::string long_path = std::string(401, 'p');
  // Besides climbing out with "..", the list has absolute paths, backslashes, a NUL, a path of 401
  // bytes, and names such as "." and "src/.." that lead to the project folder itself, which must
  // not be read, deleted or renamed as if it were a file in it.
  const std::string paths[] = {"../x",          "/etc/passwd",         "a\\b",     std::string("a\0b", 3),
                               long_path,       "out/secret.txt",      "out",      "ghost",
                               "x/../../demo2", "",                    ".",        "src/.."};
  for (const char* route : {"/api/fs/read", "/api/fs/write", "/api/fs/mkdir", "/api/fs/delete",
                            "/api/fs/rename", "/api/fs/copy"}) {
    for (const std::string& p : paths) {
      // One body serves the six routes. The target name is a valid one, so a refusal of the rename
      // can only come from the path.
      auto a = ws.call(route, obj({{"path", p}, {"content", "pwned"}, {"to", "moved"}}));
      EXPECT_EQ(a.status, 400) << route << " " << p;
      // The message repeats at most 120 bytes of the path, so the long one comes back as 120 times
      // 'p'.
      EXPECT_EQ(error_of(a), "Invalid path: " + p.substr(0, 120)) << route << " " << p;
    }
  }
  EXPECT_EQ(zt::read_file(outside.file("secret.txt")), "secret");
  EXPECT_FALSE(fs::exists(outside.file("planted.txt")));
  // Deletion has to refuse the link as well, so it must still be there after the loop.
  EXPECT_TRUE(fs::is_symlink(ws.demo + "/out"));
}

TEST(FileWrite, WritesTextAndBase64AndAnswersCreatedAndSize) {
  Workspace ws;
  // The rows run in order on one project and build on each other. The first makes the folder "a",
  // the second overwrites the file in it and so answers created false, and the last is refused
  // because "a" is now a folder. Text content goes before base64 when both are sent, and a content
  // that is not a string counts as missing. "AAEC/w==" decodes to the bytes 0, 1, 2 and 255.
  const struct {
    Json body;
    int status;
    const char* answer;
    const char* file;
    std::string content;
  } cases[] = {
      {obj({{"path", "a/b/c.txt"}, {"content", "hello"}}), 200, "{\"created\":true,\"ok\":true,\"size\":5}",
       "a/b/c.txt", "hello"},
      {obj({{"path", "a/b/c.txt"}, {"content", "again"}}), 200, "{\"created\":false,\"ok\":true,\"size\":5}",
       "a/b/c.txt", "again"},
      {obj({{"path", "both.txt"}, {"content", "text wins"}, {"base64", "AAEC"}}), 200,
       "{\"created\":true,\"ok\":true,\"size\":9}", "both.txt", "text wins"},
      {obj({{"path", "bin.dat"}, {"base64", "AAEC/w=="}}), 200, "{\"created\":true,\"ok\":true,\"size\":4}",
       "bin.dat", std::string("\0\1\2\xff", 4)},
      {obj({{"path", "empty.txt"}, {"content", ""}}), 200, "{\"created\":true,\"ok\":true,\"size\":0}",
       "empty.txt", ""},
      {obj({{"path", "bad.dat"}, {"base64", "not base64!"}}), 400, "{\"error\":\"File data is not valid base64.\"}",
       nullptr, ""},
      {obj({{"path", "none.txt"}}), 400, "{\"error\":\"Missing content.\"}", nullptr, ""},
      {obj({{"path", "num.txt"}, {"content", 5}}), 400, "{\"error\":\"Missing content.\"}", nullptr, ""},
      {obj({{"path", "a"}, {"content", "x"}}), 409, "{\"error\":\"A folder has that name.\"}", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto a = ws.call("/api/fs/write", c.body);
    EXPECT_EQ(a.status, c.status) << dump_json(c.body);
    EXPECT_EQ(a.text, c.answer) << dump_json(c.body);
    // The refused rows have no file to look at; the loop below checks that those requests created
    // nothing.
    if (c.file) {
      EXPECT_EQ(zt::read_file(ws.demo + "/" + c.file), c.content) << c.file;
    }
  }
  for (const char* never : {"bad.dat", "none.txt", "num.txt"}) EXPECT_FALSE(fs::exists(ws.demo + "/" + never));
  // A binary file written as base64 reads back as binary.
  EXPECT_TRUE(ws.call("/api/fs/read", obj({{"path", "bin.dat"}})).body.get("binary")->as_bool());
  // No temporary file is left beside the written ones.
  EXPECT_EQ(names_in(ws.demo), (std::set<std::string>{"a", "both.txt", "bin.dat", "empty.txt"}));
}

TEST(FileWrite, AllowsEightMillionBytesAndNoMore) {
  Workspace ws;
  // The limit applies to the bytes of the content and includes 8,000,000 itself; the larger
  // request body around it must not be refused.
  auto a = ws.call("/api/fs/write", obj({{"path", "max.txt"}, {"content", std::string(8000000, 'm')}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(fs::file_size(ws.demo + "/max.txt"), 8000000u);
  a = ws.call("/api/fs/write", obj({{"path", "over.txt"}, {"content", std::string(8000001, 'm')}}));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(error_of(a), "File too large (8 MB max).");
  // 8,000,001 bytes as base64: the decoder's own refusal.
  a = ws.call("/api/fs/write", obj({{"path", "over.bin"}, {"base64", std::string(10666668, 'A')}}));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(error_of(a), "File is too large (maximum 8 MB).");
  // An oversized upload must be refused as a whole; a file cut at the limit would look like a
  // successful write.
  EXPECT_FALSE(fs::exists(ws.demo + "/over.txt"));
  EXPECT_FALSE(fs::exists(ws.demo + "/over.bin"));
}

TEST(FileWrite, AFailedWriteKeepsTheOldContent) {
  // The server inherits a file-size limit (with its signal ignored), so a
  // large write fails halfway the way a full disk makes it fail.
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // Going over the limit raises SIGXFSZ, which by default ends the process. An ignored signal
  // stays ignored in a program started from here, so in the server the write returns an error
  // instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. With the hard limit kept, an ordinary user can raise the soft
  // one again below.
  struct rlimit small = {1000000, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The server has to be started between lowering and restoring the limit: it keeps what it
  // inherited, while the test process gets its old settings back at once.
  zt::Server srv;
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  const std::string demo = srv.data_dir + "/projects/demo";
  zt::write_file(demo + "/keep.txt", "the user's work");
  // Two million bytes lie below the route's own limit of eight million and above the file-size
  // limit of one million, so the request is accepted and fails only while writing.
  auto a = post(srv, "/api/fs/write",
                obj({{"project", "demo"}, {"path", "keep.txt"}, {"content", std::string(2000000, 'x')}}));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(error_of(a), "Could not write the file.");
  EXPECT_EQ(zt::read_file(demo + "/keep.txt"), "the user's work");
  // Nothing but the old file may remain; the half-written temporary one has to be removed on
  // failure too.
  EXPECT_EQ(names_in(demo), std::set<std::string>{"keep.txt"});
  // A write below the limit then succeeds, so the failure has left nothing behind that blocks the
  // file.
  a = post(srv, "/api/fs/write", obj({{"project", "demo"}, {"path", "keep.txt"}, {"content", "small edit"}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(zt::read_file(demo + "/keep.txt"), "small edit");
}

TEST(FileWrite, KeepsPermissionsAndWritesThroughLinksInsideTheProject) {
  Workspace ws;
  zt::write_file(ws.demo + "/run.sh", "echo old\n");
  // Set explicitly so that the umask has no say in the mode compared at the end.
  chmod((ws.demo + "/run.sh").c_str(), 0755);
  fs::create_symlink("run.sh", ws.demo + "/alias.sh");
  // The write goes to the link's name. Replacing that name with a new file would turn the link
  // into a separate copy and leave run.sh with the old text, so the server has to find the real
  // file first. It exists, hence created is false.
  auto a = ws.call("/api/fs/write", obj({{"path", "alias.sh"}, {"content", "echo new\n"}}));
  EXPECT_EQ(a.text, "{\"created\":false,\"ok\":true,\"size\":9}");
  EXPECT_TRUE(fs::is_symlink(ws.demo + "/alias.sh"));
  EXPECT_EQ(zt::read_file(ws.demo + "/run.sh"), "echo new\n");
  struct stat st;
  ASSERT_EQ(stat((ws.demo + "/run.sh").c_str(), &st), 0);
  // A file swapped in for the old one would start with default permissions; the script must stay
  // executable after an edit.
  EXPECT_EQ(st.st_mode & 0777, 0755);
}

// A write that a crash cut short leaves its temporary file; the tree never
// shows it and the next write into that folder removes it.
TEST(FileWrite, TemporaryFilesOfACrashedWriteAreHiddenAndThenRemoved) {
  Workspace ws;
  // The name has to match the form the server gives its own temporary files, or it would be
  // treated as the user's file and be shown and kept.
  const std::string stale = ".zolva-write-5e1f00aa11bb22cc.tmp";
  zt::write_file(ws.demo + "/src/" + stale, "half a file");
  zt::write_file(ws.demo + "/docs/" + stale, "half a file");
  zt::write_file(ws.demo + "/src/app.js", "x");
  auto tree = ws.call("/api/fs/tree", obj({}));
  ASSERT_EQ(tree.status, 200);
  EXPECT_EQ(tree.text.find(".zolva-write-"), std::string::npos) << tree.text;
  // Writing any file in src is enough to clear the leftover there; it need not be the file whose
  // write was cut short.
  auto a = ws.call("/api/fs/write", obj({{"path", "src/app.js"}, {"content", "y"}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(names_in(ws.demo + "/src"), std::set<std::string>{"app.js"});
  // Only the folder written into is cleaned.
  EXPECT_EQ(names_in(ws.demo + "/docs"), std::set<std::string>{stale});
}

TEST(FileOps, MkdirDeleteAndRename) {
  Workspace ws;
  zt::write_file(ws.demo + "/a.txt", "a");
  zt::write_file(ws.demo + "/b.txt", "b");
  zt::write_file(ws.demo + "/tree/x/y.txt", "y");
  // The order of the rows matters: "new" is taken in the rename because the first row created it.
  // Making a folder that exists and deleting something that does not are both successes, so a
  // repeated request does no harm. The path is checked before the route is looked up, so the
  // unknown copy route answers 404 with a valid path and 400 without one.
  const struct {
    const char* route;
    Json body;
    int status;
    const char* answer;
  } cases[] = {
      {"/api/fs/mkdir", obj({{"path", "new/deep"}}), 200, "{\"ok\":true}"},
      {"/api/fs/mkdir", obj({{"path", "new/deep"}}), 200, "{\"ok\":true}"},
      {"/api/fs/mkdir", obj({{"path", "a.txt/sub"}}), 500, "{\"error\":\"Not a directory\"}"},
      {"/api/fs/delete", obj({{"path", "tree"}}), 200, "{\"ok\":true}"},
      {"/api/fs/delete", obj({{"path", "never/was"}}), 200, "{\"ok\":true}"},
      {"/api/fs/rename", obj({{"path", "a.txt"}, {"to", "moved/into/a2.txt"}}), 200, "{\"ok\":true}"},
      {"/api/fs/rename", obj({{"path", "b.txt"}, {"to", "new"}}), 409,
       "{\"error\":\"Something already has that name.\"}"},
      {"/api/fs/rename", obj({{"path", "b.txt"}, {"to", "../b.txt"}}), 400, "{\"error\":\"Invalid new path.\"}"},
      {"/api/fs/rename", obj({{"path", "b.txt"}}), 400, "{\"error\":\"Invalid new path.\"}"},
      {"/api/fs/rename", obj({{"path", "gone.txt"}, {"to", "c.txt"}}), 500,
       "{\"error\":\"No such file or directory\"}"},
      {"/api/fs/copy", obj({{"path", "b.txt"}}), 404, "{\"error\":\"Not found.\"}"},
      {"/api/fs/copy", obj({}), 400, "{\"error\":\"Invalid path: \"}"},
      {"/api/fs/projects", obj({{"path", "b.txt"}}), 404, "{\"error\":\"Not found.\"}"},
  };
  for (const auto& c : cases) {
    auto a = ws.call(c.route, c.body);
    EXPECT_EQ(a.status, c.status) << c.route << " " << dump_json(c.body);
    EXPECT_EQ(a.text, c.answer) << c.route << " " << dump_json(c.body);
  }
  EXPECT_TRUE(fs::is_directory(ws.demo + "/new/deep"));
  EXPECT_FALSE(fs::exists(ws.demo + "/tree"));
  // The folders on the way to the new name did not exist; the rename has to create them.
  EXPECT_EQ(zt::read_file(ws.demo + "/moved/into/a2.txt"), "a");
  EXPECT_FALSE(fs::exists(ws.demo + "/a.txt"));
  // Four renames of this file were refused or aimed elsewhere, and it must come through with its
  // name and content unchanged.
  EXPECT_EQ(zt::read_file(ws.demo + "/b.txt"), "b");
}

TEST(FileOps, DeletingALinkInsideTheProjectKeepsItsTarget) {
  Workspace ws;
  zt::write_file(ws.demo + "/real/kept.txt", "kept");
  // The link is relative and stays inside the project, so unlike a link to the outside it is an
  // allowed path.
  fs::create_directory_symlink("real", ws.demo + "/alias");
  auto a = ws.call("/api/fs/delete", obj({{"path", "alias"}}));
  EXPECT_EQ(a.status, 200);
  // The link itself has to be gone while its target stays; deleting through it would have removed
  // the folder "real" and left the link dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws.demo + "/alias")));
  EXPECT_EQ(zt::read_file(ws.demo + "/real/kept.txt"), "kept");
}

TEST(RunRoute, RefusesBeforeAnythingStarts) {
  Workspace ws;
  zt::write_file(ws.demo + "/notes.txt", "x");
  // The path is judged before the file type: "../x.py" has a runnable extension and is still a
  // 400. The type comes next, with a separate wording for names without an extension, and asking
  // for assembly changes the message for a type it does not support. The command is one byte over
  // its limit of 4000.
  const struct {
    Json body;
    int status;
    const char* answer;
  } cases[] = {
      {obj({}), 400, "{\"error\":\"Invalid file path.\"}"},
      {obj({{"file", "../x.py"}}), 400, "{\"error\":\"Invalid file path.\"}"},
      {obj({{"file", "notes.txt"}}), 422, "{\"error\":\"Z.O.L.V.A AI does not know how to run .txt files.\"}"},
      {obj({{"file", "Makefile"}}), 422, "{\"error\":\"Z.O.L.V.A AI does not know how to run this file.\"}"},
      {obj({{"file", "notes.txt"}, {"mode", "asm"}}), 422, "{\"error\":\"Assembly view works for .c and .cpp files.\"}"},
      {obj({{"cmd", std::string(4001, 'x')}}), 400, "{\"error\":\"Command too long.\"}"},
  };
  for (const auto& c : cases) {
    auto a = ws.call("/api/run", c.body);
    EXPECT_EQ(a.status, c.status) << dump_json(c.body);
    EXPECT_EQ(a.text, c.answer) << dump_json(c.body);
  }
}

TEST(RunRoute, AGivenCommandStreamsWithoutLookingAtTheFile) {
  Workspace ws;
  // Four letters and 3996 spaces make exactly 4000 bytes, the longest command allowed; one more is
  // refused in the test above.
  const std::string cmd = "true" + std::string(3996, ' ');
  // The file path would be answered with 400 if it were looked at, so the 200 shows that a given
  // command makes the file irrelevant.
  auto r = ws.srv.post("/api/run", dump_json(obj({{"project", "demo"}, {"cmd", cmd}, {"file", "../bad"}})));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/event-stream; charset=utf-8");
  ASSERT_EQ(r.body.rfind("data: ", 0), 0u);
  const size_t end = r.body.find("\n\n");
  ASSERT_NE(end, std::string::npos);
  // The first event lies between the six bytes of "data: " and the blank line that ends it. It
  // repeats the command in full, with its trailing spaces neither trimmed nor shortened.
  Json start = parse_json(r.body.substr(6, end - 6));
  EXPECT_EQ(get_string(start, "start"), cmd);
}

}  // namespace
