// The folder picker end to end: browsing folders and linking one as a project.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "json_calls.h"
#include "server/base/base.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

using namespace json_calls;

// Exercises the folder picker's two requests against a test server: browse, which lists the
// subfolders of one folder, and open, which links a folder into the data folder's projects and
// records the link in .zolva_linked.json. Tests mostly use a Picker, lay out folders on disk, post
// a JSON body and compare the answer, and for open also the links and the record. Expected paths
// go through fs::canonical, because the temporary folder may itself lie behind a link. dir_names
// keeps the order of the answer, so the tests can check sorting with it.
std::vector<std::string> dir_names(const Json& answer) {
  std::vector<std::string> out;
  for (const Json& d : answer.get("dirs")->as_array()) out.push_back(get_string(d, "name"));
  return out;
}

// "f" + i, built without operator+ (which trips a false -Wrestrict in g++ 12).
std::string numbered(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

// A server whose HOME is a folder of its own.
struct Picker {
  // Must stay above srv: members are built in this order and the server's start needs the path.
  // They are destroyed in reverse, so the server goes before its HOME does.
  zt::TempDir home;
  zt::Server srv;
  // An empty value selects the temporary folder, so an empty HOME cannot be asked for here; the
  // test that needs one builds its server by hand.
  explicit Picker(const std::string& home_value = "")
      : srv(with_home(home_value.empty() ? home.path : home_value)) {}
  Answer browse(const Json& body) { return post(srv, "/api/dev/fs/browse", body); }
  Answer open(const Json& body) { return post(srv, "/api/dev/fs/open", body); }
};

TEST(FolderBrowse, ShowsHomeWhenNoPathIsGiven) {
  Picker p;
  fs::create_directories(p.home.file("Documents"));
  auto a = p.browse(obj({}));
  ASSERT_EQ(a.status, 200) << a.text;
  const std::string home = fs::canonical(p.home.path).native();
  // "path" is the resolved folder while "home" repeats HOME as it was given, so the two may differ
  // for the same folder.
  EXPECT_EQ(get_string(a.body, "path"), home);
  EXPECT_EQ(get_string(a.body, "home"), p.home.path);
  EXPECT_EQ(get_string(a.body, "parent"), fs::path(home).parent_path().native());
  EXPECT_EQ(dump_json(*a.body.get("roots")), "[\"/\"]");
  EXPECT_EQ(get_string(a.body, "sep"), "/");
  EXPECT_FALSE(a.body.get("git")->as_bool());
  EXPECT_EQ(dir_names(a.body), std::vector<std::string>{"Documents"});
}

TEST(FolderBrowse, WithoutHomeShowsTheServersWorkingFolder) {
  zt::ServerOptions o;
  // With HOME empty the listing falls back to the working folder, expected to be the data folder,
  // and "home" is reported as an empty string.
  o.env = {{"HOME", ""}};
  zt::Server srv(o);
  auto a = post(srv, "/api/dev/fs/browse", obj({}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(get_string(a.body, "path"), fs::canonical(srv.data_dir).native());
  EXPECT_EQ(get_string(a.body, "home"), "");
}

TEST(FolderBrowse, RefusesWhatIsNotAnAbsoluteFolder) {
  Picker p;
  zt::write_file(p.home.file("file.txt"), "x");
  // This link exists but its target does not. It must get the same answer as a missing folder, a
  // plain file or a relative name.
  fs::create_symlink(p.home.file("nowhere"), p.home.file("dangling"));
  for (const std::string& path :
       {std::string("Documents"), p.home.file("file.txt"), p.home.file("missing"), p.home.file("dangling")}) {
    auto a = p.browse(obj({{"path", path}}));
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.text, "{\"error\":\"That folder does not exist.\"}") << path;
  }
}

TEST(FolderBrowse, ShowsTheTopAndResolvesLinks) {
  Picker p;
  auto top = p.browse(obj({{"path", "/"}}));
  ASSERT_EQ(top.status, 200);
  EXPECT_EQ(get_string(top.body, "path"), "/");
  // The top has nothing above it, which is told by an empty parent.
  EXPECT_EQ(get_string(top.body, "parent"), "");
  fs::create_directories(p.home.file("real/inner"));
  fs::create_directory_symlink(p.home.file("real"), p.home.file("via-link"));
  auto linked = p.browse(obj({{"path", p.home.file("via-link")}}));
  // The answer names the link's target, so going up from here leads to the real folder's parent,
  // not the link's.
  EXPECT_EQ(get_string(linked.body, "path"), fs::canonical(p.home.file("real")).native());
  EXPECT_EQ(dir_names(linked.body), std::vector<std::string>{"inner"});
}

TEST(FolderBrowse, HidesTheSkipListUnlessAskedAndSortsWithoutCase) {
  Picker p;
  const std::string base = p.home.file("pick");
  // Five of these ten are on the skip list. "Node_modules" is not, because the list is matched
  // with case, and having "A" beside "a" needs a file system that tells case apart.
  for (const char* d : {"b", "A", "a", ".config", "node_modules", "__pycache__", "Node_modules",
                        "System Volume Information", "$RECYCLE.BIN", "repo"})
    fs::create_directories(base + "/" + d);
  zt::write_file(base + "/plain-file", "x");
  fs::create_directories(base + "/repo/.git");
  zt::write_file(base + "/.git", "gitdir: elsewhere");  // a file named .git counts too
  fs::create_directory_symlink(base + "/b", base + "/c-link");

  auto shown = p.browse(obj({{"path", base}}));
  ASSERT_EQ(shown.status, 200);
  auto names = dir_names(shown.body);
  ASSERT_EQ(names.size(), 6u);
  // "A" and "a" are equal when case is ignored, so their mutual order is left open and they are
  // compared as a set. The others have a fixed order, in which "Node_modules" follows "c-link";
  // plain byte order would put it before "b".
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), (std::set<std::string>{"A", "a"}));
  EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
            (std::vector<std::string>{"b", "c-link", "Node_modules", "repo"}));
  EXPECT_TRUE(shown.body.get("git")->as_bool());
  // The mark appears only on repositories and is absent elsewhere, not false.
  for (const Json& d : shown.body.get("dirs")->as_array()) {
    if (get_string(d, "name") == "repo") {
      EXPECT_EQ(dump_json(d), "{\"git\":true,\"name\":\"repo\"}");
    } else {
      EXPECT_EQ(d.get("git"), nullptr) << get_string(d, "name");
    }
  }

  // The text "true" is not the boolean, so the skip list stays in force.
  auto text_true = p.browse(obj({{"path", base}, {"hidden", "true"}}));
  EXPECT_EQ(dir_names(text_true.body).size(), 6u);
  auto all = p.browse(obj({{"path", base}, {"hidden", true}}));
  // The six shown before plus the five skipped ones; the two plain files, one of them named .git,
  // are still no folders.
  EXPECT_EQ(dir_names(all.body).size(), 11u);
}

TEST(FolderBrowse, ListsAtMostTwoThousandFolders) {
  Picker p;
  const std::string base = p.home.file("many");
  for (int i = 0; i < 2500; ++i) fs::create_directories(base + "/d" + std::to_string(i));
  auto a = p.browse(obj({{"path", base}}));
  ASSERT_EQ(a.status, 200);
  auto names = dir_names(a.body);
  EXPECT_EQ(names.size(), 2000u);
  // Plain byte order is enough here, since the names are a lower-case "d" followed by digits.
  // Which 2000 of the 2500 are kept is left open.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(FolderOpen, RefusesWhatCannotBeAProject) {
  Picker p;
  // A folder apart from the server's home and data, so its file and its missing name are refused
  // for what they are and not for where they lie.
  zt::TempDir other;
  zt::write_file(other.file("file.txt"), "x");
  const std::string data = p.srv.data_dir;
  // Has to exist, or its refusal would be the one for a missing folder.
  fs::create_directories(data + "/inside");
  // Three reasons share the status 400 and differ in their text. The data folder's parent is
  // refused as well, since a project there would contain the data folder; a trailing slash does
  // not disguise the home folder.
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {"", "Choose an existing folder (a full path)."},
      {"relative/folder", "Choose an existing folder (a full path)."},
      {other.file("file.txt"), "Choose an existing folder (a full path)."},
      {other.file("missing"), "Choose an existing folder (a full path)."},
      {"/", "Pick a project folder, not the whole drive or your home folder."},
      {p.home.path, "Pick a project folder, not the whole drive or your home folder."},
      {p.home.path + "/", "Pick a project folder, not the whole drive or your home folder."},
      {data, "That folder is Z.O.L.V.A AI's own data folder."},
      {data + "/inside", "That folder is Z.O.L.V.A AI's own data folder."},
      {fs::path(data).parent_path().native(), "That folder is Z.O.L.V.A AI's own data folder."},
  };
  for (const auto& c : cases) {
    auto a = p.open(obj({{"path", c.path}}));
    EXPECT_EQ(a.status, 400) << c.path;
    EXPECT_EQ(get_string(a.body, "error"), c.error) << c.path;
  }
  // None of the refusals may leave a record behind.
  EXPECT_FALSE(fs::exists(data + "/.zolva_linked.json"));
}

TEST(FolderOpen, LinksAFolderOnceAndNamesItFromItsLastSegment) {
  Picker p;
  const std::string root = p.srv.data_dir + "/projects";
  fs::create_directories(p.home.file("code/My App/.git"));
  zt::write_file(p.home.file("code/My App/main.py"), "print(1)\n");
  fs::create_directories(p.home.file("other/My App"));
  fs::create_directories(p.home.file("odd/..."));
  fs::create_directory_symlink(p.home.file("code"), p.home.file("code-link"));

  auto first = p.open(obj({{"path", p.home.file("code/My App")}}));
  ASSERT_EQ(first.status, 200) << first.text;
  const std::string canon = fs::canonical(p.home.file("code/My App")).native();
  // The space in "My App" becomes a hyphen in the name, while the path keeps it. json_escape adds
  // the surrounding quotes.
  EXPECT_EQ(first.text, "{\"git\":true,\"name\":\"My-App\",\"ok\":true,\"path\":" + json_escape(canon) + "}");
  EXPECT_TRUE(fs::is_symlink(root + "/My-App"));
  EXPECT_EQ(fs::read_symlink(root + "/My-App").native(), canon);
  // The record maps the link's name to the resolved path, the same text the symbolic link holds.
  EXPECT_EQ(get_string(parse_json(zt::read_file(p.srv.data_dir + "/.zolva_linked.json")), "My-App"), canon);

  // The same folder again, also through another path, finds the first link.
  for (const std::string& again : {p.home.file("code/My App"), p.home.file("code-link/My App/"),
                                   p.home.file("code/../code/My App")}) {
    // A folder is recognised by its resolved path, so a trailing slash, a link on the way or ".."
    // makes no difference. The name asked for is disregarded, because the existing link keeps its
    // own.
    auto a = p.open(obj({{"path", again}, {"name", "ignored"}}));
    EXPECT_EQ(a.text, "{\"existing\":true,\"name\":\"My-App\",\"ok\":true}") << again;
  }

  auto second = p.open(obj({{"path", p.home.file("other/My App")}}));
  // A different folder with the same last segment gets a numbered name instead of replacing the
  // first link.
  EXPECT_EQ(get_string(second.body, "name"), "My-App-2");
  EXPECT_FALSE(second.body.get("git")->as_bool());
  auto dots = p.open(obj({{"path", p.home.file("odd/...")}}));
  // Nothing usable is left of "...", so the name falls back to "folder".
  EXPECT_EQ(get_string(dots.body, "name"), "folder");
  auto named = p.open(obj({{"path", p.home.file("odd")}, {"name", "Chosen Name"}}));
  // A name sent by the caller is cleaned the same way as one taken from the path.
  EXPECT_EQ(get_string(named.body, "name"), "Chosen-Name");

  // The linked project works like any other one.
  auto read = post(p.srv, "/api/fs/read", obj({{"project", "My-App"}, {"path", "main.py"}}));
  EXPECT_EQ(get_string(read.body, "content"), "print(1)\n");
  Json listing = parse_json(p.srv.get("/api/fs/projects").body);
  std::set<std::string> linked;
  for (const Json& proj : listing.get("projects")->as_array())
    if (proj.get("linked")) linked.insert(get_string(proj, "name"));
  EXPECT_EQ(linked, (std::set<std::string>{"My-App", "My-App-2", "folder", "Chosen-Name"}));
}

TEST(FolderOpen, ASubfolderOfHomeIsAccepted) {
  Picker p;
  fs::create_directories(p.home.file("projects/site"));
  // The home folder itself is refused in the test above, but what lies below it is allowed.
  auto a = p.open(obj({{"path", p.home.file("projects/site")}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(get_string(a.body, "name"), "site");
}

TEST(FolderOpen, ConcurrentOpensLoseNoLinkAndNeverLinkAFolderTwice) {
  Picker p;
  constexpr int kFolders = 8;
  for (int i = 0; i < kFolders; ++i) fs::create_directories(p.home.file(numbered("f", i)));
  fs::create_directories(p.home.file("shared"));
  std::vector<std::string> shared_answers(kFolders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFolders; ++i) {
    // The index is captured by value, as the loop goes on changing it while the threads run. Each
    // thread writes its own element of a vector sized beforehand, so the answers need no lock.
    threads.emplace_back([&, i] {
      post(p.srv, "/api/dev/fs/open", obj({{"path", p.home.file(numbered("f", i))}}));
      shared_answers[i] = post(p.srv, "/api/dev/fs/open", obj({{"path", p.home.file("shared")}})).text;
    });
  }
  // The answers, the record and the links are complete only after every thread has ended.
  for (auto& t : threads) t.join();
  Json links = parse_json(zt::read_file(p.srv.data_dir + "/.zolva_linked.json"));
  // Eight folders of their own plus the shared one make nine. An update lost between two threads
  // would leave fewer.
  EXPECT_EQ(links.as_object().size(), static_cast<size_t>(kFolders + 1));
  // Exactly one of the eight requests creates the shared link; the other seven must find it.
  EXPECT_EQ(std::count_if(shared_answers.begin(), shared_answers.end(),
                          [](const std::string& t) { return t.find("\"existing\":true") != std::string::npos; }),
            kFolders - 1);
  size_t link_count = 0;
  // Adds 1 for a symbolic link and 0 for anything else in the folder.
  for (const auto& e : fs::directory_iterator(p.srv.data_dir + "/projects")) link_count += e.is_symlink();
  EXPECT_EQ(link_count, static_cast<size_t>(kFolders + 1));
}

TEST(DevRouter, OtherTailsAreNotFound) {
  zt::Server srv;
  auto a = srv.post("/api/dev/fs/elsewhere", "{}");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "{\"error\":\"Not found.\"}");
}

}  // namespace
