#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "server/workspace/workspace.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// A data folder of its own for the functions that read ZOLVA_DATA_DIR.
struct DataDir {
  zt::TempDir dir;
  DataDir() { setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1); }
  ~DataDir() { unsetenv("ZOLVA_DATA_DIR"); }
  std::string projects() const { return dir.path + "/projects"; }
};

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ProjectNames, FollowTheNameRule) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"my-project", true},     {"app_2.0-beta", true},      {std::string(64, 'a'), true},
      {"a..b", true},           {"trailing.", true},         {"X", true},
      {"", false},              {".hidden", false},          {"my project", false},
      {"caf\xc3\xa9", false},   {std::string(65, 'a'), false}, {"a/b", false},
      {"a\\b", false},          {"tab\there", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_project_name(c.name), c.valid) << c.name;
}

TEST(ProjectPath, ResolvesInsideTheProjectAndRefusesEverythingElse) {
  DataDir data;
  const std::string demo = data.projects() + "/demo";
  fs::create_directories(demo + "/src");
  const struct {
    std::string rel;
    const char* expected;  // relative to the demo folder; nullptr = refused
  } cases[] = {
      {"src/app.js", "src/app.js"},
      {"src//app.js", "src/app.js"},
      {"./src/app.js", "src/app.js"},
      {"src/", "src"},
      {"src/new/deeper.txt", "src/new/deeper.txt"},
      {"x/../y", "y"},
      {"", nullptr},
      {".", nullptr},
      {"./", nullptr},
      {"src/..", nullptr},
      {"../other/x", nullptr},
      {"x/../../y", nullptr},
      {"/etc/passwd", nullptr},
      {"a\\b", nullptr},
      {std::string(401, 'a'), nullptr},
      {std::string("a\0b", 3), nullptr},
  };
  for (const auto& c : cases) {
    auto got = project_path("demo", c.rel);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.rel;
      EXPECT_EQ(*got, demo + "/" + c.expected) << c.rel;
    } else {
      EXPECT_FALSE(got.has_value()) << c.rel << " gave " << got.value_or("");
    }
  }
  auto longest = project_path("demo", std::string(400, 'a'));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(*longest, demo + "/" + std::string(400, 'a'));
}

TEST(ProjectPath, RefusesEveryPathOfAnInvalidProjectName) {
  DataDir data;
  fs::create_directories(data.projects() + "/.demo");
  for (const std::string& project : {std::string(".demo"), std::string(), std::string(65, 'a')})
    EXPECT_FALSE(project_path(project, "a.txt").has_value()) << project;
}

TEST(ProjectPath, FollowsSymbolicLinksAndRefusesTheOnesThatLeadOut) {
  DataDir data;
  zt::TempDir outside;
  const std::string demo = data.projects() + "/demo";
  fs::create_directories(demo + "/inner");
  fs::create_directory_symlink(outside.path, demo + "/out");
  fs::create_directory_symlink(demo, demo + "/self");
  fs::create_directory_symlink("inner", demo + "/alias");
  // Dangling links: writing through one creates the file where it points.
  fs::create_symlink(outside.file("not-yet.txt"), demo + "/ghost");
  fs::create_symlink("../../../escape.txt", demo + "/inner/up");
  fs::create_symlink("inner/later.txt", demo + "/later");
  fs::create_symlink("loop", demo + "/loop");
  const struct {
    const char* rel;
    bool accepted;
  } cases[] = {
      {"out", false},         {"out/a", false},       {"ghost", false},      {"inner/up", false},
      {"loop", false},        {"loop/x", false},      {"self", true},        {"self/inner/x.txt", true},
      {"alias/x.txt", true},  {"later", true},        {"inner", true},
  };
  for (const auto& c : cases) {
    auto got = project_path("demo", c.rel);
    EXPECT_EQ(got.has_value(), c.accepted) << c.rel;
    if (got) {
      EXPECT_EQ(*got, demo + "/" + c.rel) << c.rel;
    }
  }
}

TEST(ProjectPath, WorksInsideALinkedProject) {
  DataDir data;
  zt::TempDir outside;
  fs::create_directories(data.projects());
  fs::create_directory_symlink(outside.path, data.projects() + "/linked");
  fs::create_directories(outside.file("sub"));
  fs::create_directory_symlink(outside.file("sub"), outside.file("sub-alias"));
  EXPECT_EQ(project_path("linked", "sub/a.txt").value_or(""), data.projects() + "/linked/sub/a.txt");
  EXPECT_TRUE(project_path("linked", "sub-alias/a.txt").has_value());
  EXPECT_FALSE(project_path("linked", "../linked/a.txt").has_value());
}

TEST(ProjectsRoot, IsCreatedOnEveryCall) {
  DataDir data;
  EXPECT_EQ(projects_root(), data.projects());
  EXPECT_TRUE(fs::is_directory(data.projects()));
  fs::remove(data.projects());
  projects_root();
  EXPECT_TRUE(fs::is_directory(data.projects()));
}

TEST(SkipDir, MatchesTheSixNamesExactly) {
  for (const char* name : {".git", ".venv", ".build", ".cache", "__pycache__", "node_modules"})
    EXPECT_TRUE(skip_dir(name)) << name;
  for (const char* name : {".Git", "build", "Node_modules", "node_modules2", "", ".gitignore"})
    EXPECT_FALSE(skip_dir(name)) << name;
}

TEST(UniqueProjectName, MakesAFreeValidName) {
  DataDir data;
  fs::create_directories(data.projects() + "/site");
  fs::create_directories(data.projects() + "/site-2");
  fs::create_symlink("/nonexistent/target", data.projects() + "/gone");
  const std::string seventy = std::string(35, 'a') + std::string(35, 'b');
  const struct {
    std::string wanted;
    std::string expected;
  } cases[] = {
      {"My Project!", "My-Project-"},
      {"...", "folder"},
      {"", "folder"},
      {"-x", "x"},
      {".-.x.y", "x.y"},
      {"a/b c", "a-b-c"},
      {"caf\xc3\xa9", "caf--"},
      {"site", "site-3"},
      {"gone", "gone-2"},  // a dangling link takes the name too
      {seventy, seventy.substr(0, 50)},
  };
  for (const auto& c : cases) {
    const std::string got = unique_project_name(c.wanted);
    EXPECT_EQ(got, c.expected) << c.wanted;
    EXPECT_TRUE(valid_project_name(got)) << got;
  }
}

TEST(LinksFile, LoadsOnlyAnObjectAndKeepsOtherMembers) {
  DataDir data;
  EXPECT_EQ(links_file(), data.dir.path + "/.zolva_linked.json");
  EXPECT_TRUE(load_links().empty());
  const struct {
    const char* text;
    size_t members;
  } cases[] = {{"not json", 0}, {"[1,2]", 0}, {"\"x\"", 0}, {"{}", 0}, {"{\"a\":\"/x\",\"b\":3}", 2}};
  for (const auto& c : cases) {
    zt::write_file(links_file(), c.text);
    EXPECT_EQ(load_links().size(), c.members) << c.text;
  }
  JsonObject links = load_links();
  links["0first"] = Json("/y");
  save_links(links);
  EXPECT_EQ(zt::read_file(links_file()), "{\"0first\":\"/y\",\"a\":\"/x\",\"b\":3}");
  struct stat st;
  ASSERT_EQ(stat(links_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(LinkTargetOf, IsTheLinkItselfNeverTheFileForAnOrdinaryFolder) {
  DataDir data;
  zt::TempDir outside;
  const std::string root = projects_root();
  fs::create_directories(root + "/plain");
  fs::create_directory_symlink(outside.path, root + "/linked");
  fs::create_directory_symlink("../relative/target", root + "/rel");
  save_links({{"plain", Json("/somewhere")}, {"linked", Json("/stale")}, {"rel", Json(7)}});
  EXPECT_EQ(link_target_of("plain", root + "/plain"), "");
  EXPECT_EQ(link_target_of("linked", root + "/linked"), outside.path);
  EXPECT_EQ(link_target_of("rel", root + "/rel"), "../relative/target");
  EXPECT_EQ(link_target_of("missing", root + "/missing"), "");
  EXPECT_TRUE(project_is_link(root + "/linked"));
  EXPECT_FALSE(project_is_link(root + "/plain"));
  EXPECT_FALSE(project_is_link(root + "/missing"));
}

TEST(RemoveDirLink, RemovesTheLinkButNeverWhatItPointsTo) {
  DataDir data;
  zt::TempDir outside;
  zt::write_file(outside.file("keep.txt"), "kept");
  const std::string root = projects_root();
  fs::create_directory_symlink(outside.path, root + "/linked");
  fs::create_directories(root + "/plain");
  remove_dir_link(root + "/linked");
  remove_dir_link(root + "/plain");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/linked")));
  EXPECT_TRUE(fs::is_directory(root + "/plain"));
  EXPECT_EQ(zt::read_file(outside.file("keep.txt")), "kept");
}

TEST(StarterProject, WritesTheFiveFilesOverOldOnes) {
  zt::TempDir dir;
  const std::string folder = dir.file("a/b/starter");
  zt::write_file(folder + "/README.md", "old");
  write_starter_project(folder);
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"README.md", "index.html", "main.cpp", "script.js", "style.css"}));
  EXPECT_EQ(zt::read_file(folder + "/index.html").rfind("<!doctype html>\n", 0), 0u);
  EXPECT_NE(zt::read_file(folder + "/index.html").find("<title>Hello from Z.O.L.V.A AI</title>"),
            std::string::npos);
  EXPECT_EQ(zt::read_file(folder + "/README.md").rfind("# My project\n", 0), 0u);
  EXPECT_NE(zt::read_file(folder + "/script.js").find("\"Page ready\""), std::string::npos);
  EXPECT_NE(zt::read_file(folder + "/style.css").find("#0b1020"), std::string::npos);
}

TEST(StarterProject, ItsProgramPrintsTheGreetingAndSquares) {
  zt::TempDir dir;
  write_starter_project(dir.path);
  auto built = zt::run({"g++", "-std=c++20", "-o", dir.file("hello"), dir.file("main.cpp")});
  if (built.exit_code != 0) GTEST_SKIP() << "no working g++";
  auto ran = zt::run({dir.file("hello")});
  EXPECT_EQ(ran.out,
            "Hello from C++20!\n1 squared is 1\n2 squared is 4\n3 squared is 9\n4 squared is 16\n"
            "5 squared is 25\n");
}

TEST(RunTimeLimit, CutsTowardZeroAndClamps) {
  const struct {
    const char* json;  // the request's "timeout" member; "" = absent
    int expected;
  } cases[] = {{"", 30},  {"1", 2},      {"2", 2},      {"12.9", 12},   {"300", 300},
               {"1000", 300}, {"1e10", 300}, {"-4", 2},  {"0.5", 2},     {"\"60\"", 30},
               {"null", 30},  {"true", 30},  {"59.999", 59}};
  for (const auto& c : cases) {
    std::string text = "{";
    if (*c.json) text.append("\"timeout\":").append(c.json);
    text += "}";
    Json body = parse_json(text);
    EXPECT_EQ(run_time_limit(body.get("timeout")), c.expected) << c.json;
  }
}

}  // namespace
