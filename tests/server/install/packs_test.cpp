// Packs of the library end to end: the real server inside the test network,
// where the library host's name leads to the stand-in site. Packs are
// listed, installed with their checksums checked (and refused, with nothing
// installed, on a wrong one), updated, kept when an update fails, and
// uninstalled by their receipts.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "../json_calls.h"
#include "server/base/base.h"
#include "support/test_net.h"

namespace fs = std::filesystem;
using json_calls::obj;

namespace {

// An aggregate filled in member order, so a row gives values up to the last member it needs and
// the rest keep their defaults. publish writes id, kind, version and files over extra, so extra
// cannot change those.
struct Pack {
  std::string id, kind, version;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
  std::string bad_sum_for = {};                            // a path whose listed checksum is wrong
  Json extra = Json(JsonObject{});                         // further members of the item
};

// One server and one test network per test. net stays null where the machine has no support, and
// each test that uses the rig skips on that before it touches srv, which is then null as well. The
// members are built in the order net, inside, srv, because the server has to start while this
// thread is in the network.
struct LibRig {
  std::unique_ptr<zt::TestNet> net;
  std::unique_ptr<zt::TestNet::Inside> inside;
  std::unique_ptr<zt::Server> srv;

  LibRig() {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    net = std::make_unique<zt::TestNet>(std::vector<std::string>{"library.example", "raw.example"}, "{}");
    inside = std::make_unique<zt::TestNet::Inside>(*net);
    zt::ServerOptions opt;
    opt.prefix = net->prefix();
    // Names both hosts of the test site to the server: one for the index, the shards and the pack
    // files beside it, the other for community files.
    opt.env = {{"ZOLVA_LIBRARY_URL", "https://library.example/lib/index.json"},
               {"ZOLVA_LIBRARY_RAW_BASE", "https://raw.example/"}};
    srv = std::make_unique<zt::Server>(opt);
  }
  ~LibRig() {
    // The server goes first, while this thread is still in its network; net goes last, with the
    // members, as both rest on it. reset on a null pointer does nothing, so a skipped test can run
    // this too.
    srv.reset();
    inside.reset();
  }

  // Detail shards served beside the index (version 3 gzip-compressed).
  JsonObject shards;
  JsonObject raw;  // pages of raw.example

  // Builds the whole site text anew from packs, shards and raw. A pack left out of the call is
  // gone from the index, though a copy already installed stays on the server's disk. Changes to
  // shards or raw are served only after the next call.
  void publish(const std::vector<Pack>& packs) {
    JsonArray items;
    JsonObject pages;
    for (const Pack& p : packs) {
      JsonArray files;
      for (const auto& [path, content] : p.files) {
        // The wrong checksum has the right form, 64 hex digits, and the page still serves the true
        // content. The mismatch can therefore only be found after the file is fetched.
        const std::string sum = path == p.bad_sum_for ? std::string(64, 'f') : sha256_hex(content);
        files.push_back(obj({{"path", path}, {"sha256", sum}}));
        // The folder is the kind with an s: kind skill, id hello-skill and path docs/guide.md give
        // /lib/files/skills/hello-skill/docs/guide.md.
        pages["/lib/files/" + p.kind + "s/" + p.id + "/" + path] = obj({{"body", content}, {"type", "text/plain"}});
      }
      Json item = p.extra;
      item["id"] = p.id;
      item["kind"] = p.kind;
      item["version"] = p.version;
      item["files"] = Json(std::move(files));
      items.push_back(std::move(item));
    }
    Json index = obj({{"schema", 1}, {"generated", "2026-12-01"}, {"items", Json(std::move(items))}});
    pages["/lib/index.json"] = obj({{"body", dump_json(index)}, {"type", "application/json"}});
    for (const auto& [path, page] : shards) pages[path] = page;
    net->set_site(dump_json(obj({{"library.example", Json(std::move(pages))}, {"raw.example", Json(raw)}})));
  }

  json_calls::Answer call(const std::string& op, const Json& body) {
    return json_calls::post(*srv, "/api/dev/library/" + op, body);
  }
  std::string ext(const std::string& rel) const { return srv->data_dir + "/ext/" + rel; }
  // Asks the server rather than reading its file. The result is a copy, because r points into the
  // answer, which ends with this method. An id without a receipt gives a null value.
  Json receipt(const std::string& id) {
    const auto a = call("installed", obj({}));
    const Json* r = json_get(a.body.get("installed"), id);
    return r ? *r : Json();
  }
  // Both a missing folder and an empty one pass; only leftover content fails. is_empty throws on a
  // missing path, so exists is asked first.
  bool staging_empty() const {
    const std::string s = srv->data_dir + "/ext/.library-staging";
    return !fs::exists(s) || fs::is_empty(s);
  }
};

Pack hello(const std::string& version, const std::string& skill_text, const std::string& bad = "") {
  return Pack{"hello-skill", "skill", version, {{"SKILL.md", skill_text}, {"docs/guide.md", "# Guide " + version}}, bad};
}

}  // namespace

TEST(LibraryPacks, ListInstallUpdateUninstall) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  rig.publish({hello("1.0", "# Hello 1.0"),
               Pack{"my-plugin", "plugin", "3", {{".claude-plugin/plugin.json", R"({"name":"my-plugin"})"},
                                                 {"README.md", "plugin"}}}});

  auto index = rig.call("index", obj({}));
  ASSERT_EQ(index.status, 200) << index.text;
  EXPECT_EQ(get_string(index.body, "url"), "https://library.example/lib/index.json");
  EXPECT_EQ(get_string(index.body, "generated"), "2026-12-01");
  EXPECT_EQ(json_get(&index.body, "items")->as_array().size(), 2u);
  EXPECT_EQ(dump_json(*index.body.get("installed")), "{}");

  auto a = rig.call("install", obj({{"id", "hello-skill"}}));
  // The whole answer is compared as text, so an added, dropped or renamed member fails here.
  // updated is false, as there was no receipt before.
  EXPECT_EQ(a.text, R"({"id":"hello-skill","kind":"skill","ok":true,"updated":false,"version":"1.0"})");
  EXPECT_EQ(zt::read_file(rig.ext("skills/hello-skill/SKILL.md")), "# Hello 1.0");
  EXPECT_EQ(zt::read_file(rig.ext("skills/hello-skill/docs/guide.md")), "# Guide 1.0");
  Json r = rig.receipt("hello-skill");
  EXPECT_EQ(get_string(r, "version"), "1.0");
  EXPECT_EQ(get_string(r, "path"), "skills/hello-skill");
  EXPECT_EQ(dump_json(*r.get("files")), R"(["SKILL.md","docs/guide.md"])");
  EXPECT_TRUE(rig.staging_empty());

  // An update replaces the files and the receipt.
  rig.publish({hello("1.1", "# Hello 1.1")});
  a = rig.call("install", obj({{"id", "hello-skill"}}));
  EXPECT_EQ(a.text, R"({"id":"hello-skill","kind":"skill","ok":true,"updated":true,"version":"1.1"})");
  EXPECT_EQ(zt::read_file(rig.ext("skills/hello-skill/SKILL.md")), "# Hello 1.1");

  // A failed update leaves the working copy and its receipt as they were.
  rig.publish({hello("1.2", "# Hello 1.2", "docs/guide.md")});
  // SKILL.md has a good checksum and only docs/guide.md a wrong one. Both files on disk must stay
  // at 1.1 below, so nothing may be put in place until the last file has passed.
  a = rig.call("install", obj({{"id", "hello-skill"}}));
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(get_string(a.body, "error"),
            "Checksum mismatch for docs/guide.md. Nothing was installed. (The download was changed or corrupted.)");
  EXPECT_EQ(zt::read_file(rig.ext("skills/hello-skill/SKILL.md")), "# Hello 1.1");
  EXPECT_EQ(zt::read_file(rig.ext("skills/hello-skill/docs/guide.md")), "# Guide 1.1");
  EXPECT_EQ(get_string(rig.receipt("hello-skill"), "version"), "1.1");
  EXPECT_TRUE(rig.staging_empty());

  // Uninstall takes the listed files; what the user added stays.
  zt::write_file(rig.ext("skills/hello-skill/docs/mine.md"), "my notes");
  a = rig.call("uninstall", obj({{"id", "hello-skill"}}));
  EXPECT_EQ(a.text, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(rig.ext("skills/hello-skill/SKILL.md")));
  EXPECT_FALSE(fs::exists(rig.ext("skills/hello-skill/docs/guide.md")));
  // docs stays because mine.md is still in it; the receipt goes all the same, so a second
  // uninstall answers 404.
  EXPECT_EQ(zt::read_file(rig.ext("skills/hello-skill/docs/mine.md")), "my notes");
  EXPECT_TRUE(rig.receipt("hello-skill").is_null());
  a = rig.call("uninstall", obj({{"id", "hello-skill"}}));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.text, R"({"error":"That item was not installed from the library."})");

  // A plugin is also switched on in plugins.json, and off when it goes.
  rig.publish({Pack{"my-plugin", "plugin", "3", {{".claude-plugin/plugin.json", R"({"name":"my-plugin"})"},
                                                 {"README.md", "plugin"}}}});
  a = rig.call("install", obj({{"id", "my-plugin"}}));
  EXPECT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(zt::read_file(rig.ext("plugins.json")), R"({"my-plugin":true})");
  EXPECT_EQ(rig.call("uninstall", obj({{"id", "my-plugin"}})).status, 200);
  EXPECT_EQ(zt::read_file(rig.ext("plugins.json")), "{}");
  EXPECT_FALSE(fs::exists(rig.ext("plugins/my-plugin")));
}

TEST(LibraryPacks, RefusalsLeaveNothingInstalled) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // hello supplies a skill that would install, so only the min_version set in extra can decide the
  // outcome.
  Pack needs_newer = hello("9", "# x");
  needs_newer.id = "needs-newer";
  needs_newer.extra = obj({{"min_version", "2.0.1"}});
  Pack old_enough = hello("9", "# x");
  old_enough.id = "old-enough";
  // The last row of the table gives the server as 2.0.0. A pre-release of that number counts as
  // reached, while 2.0.1 above does not.
  old_enough.extra = obj({{"min_version", "2.0.0-beta"}});
  // Packs that must be refused, then old_enough, which must not. The content of binary is given
  // with its length, 3, since a plain literal would end at the zero byte. local-mcp brings a
  // server started by a command, where a plugin may only bring remote ones.
  rig.publish({
      Pack{"wrong-sum", "skill", "1", {{"SKILL.md", "# a"}, {"b.md", "b"}}, "SKILL.md"},
      Pack{"climbs", "skill", "1", {{"SKILL.md", "# a"}, {"../x.md", "x"}}},
      Pack{"hooked", "plugin", "1", {{"hooks/x.md", "x"}}},
      Pack{"no-skill-md", "skill", "1", {{"README.md", "x"}}},
      Pack{"binary", "skill", "1", {{"SKILL.md", std::string("a\0b", 3)}}},
      Pack{"bad-json", "plugin", "1", {{"x.json", "{"}}},
      Pack{"local-mcp", "plugin", "1", {{".mcp.json", R"({"mcpServers":{"s":{"command":"node"}}})"}}},
      Pack{"skill-mcp", "skill", "1", {{".mcp.json", "{}"}}},
      Pack{"odd-kind", "theme", "1", {{"a.md", "a"}}},
      needs_newer,
      old_enough,
  });
  // The first three ids are refused by their form with 400: a capital letter, a leading dash and
  // 49 characters. nope has a valid form but is not in the index, hence 404. The 422 rows come
  // from what the catalogue lists or the files hold, and 426 from the server being too old.
  const struct {
    std::string id;
    int status;
    std::string error;
  } cases[] = {
      {"Bad", 400, "Unknown library item."},
      {"-x", 400, "Unknown library item."},
      {std::string(49, 'a'), 400, "Unknown library item."},
      {"nope", 404, "That item is not in the Z.O.L.V.A AI Library (it may have been removed)."},
      {"wrong-sum", 422, "Checksum mismatch for SKILL.md. Nothing was installed. (The download was changed or corrupted.)"},
      {"climbs", 422, "The catalog lists a file type that is not allowed: ../x.md"},
      {"hooked", 422, "The catalog lists a file type that is not allowed: hooks/x.md"},
      {"no-skill-md", 422, "The skill has no SKILL.md."},
      {"binary", 422, "Binary content is not allowed: SKILL.md"},
      {"bad-json", 422, "x.json is not valid JSON."},
      {"local-mcp", 422, "Plugin MCP servers must be remote (https). \"s\" is not."},
      {"skill-mcp", 422, "Only plugins can bundle MCP servers."},
      {"odd-kind", 422, "Unknown item type in the catalog."},
      {"needs-newer", 426,
       "This pack needs Z.O.L.V.A AI 2.0.1 or later (you have 2.0.0). Update in Settings > About, then install it again."},
  };
  for (const auto& c : cases) {
    const auto a = rig.call("install", obj({{"id", c.id}}));
    EXPECT_EQ(a.status, c.status) << c.id << ": " << a.text;
    EXPECT_EQ(get_string(a.body, "error"), c.error) << c.id;
    // Both folders are looked at for every row, so the kind need not be known, which matters for
    // odd-kind.
    EXPECT_FALSE(fs::exists(rig.ext("skills/" + c.id))) << c.id;
    EXPECT_FALSE(fs::exists(rig.ext("plugins/" + c.id))) << c.id;
  }
  EXPECT_EQ(dump_json(*rig.call("installed", obj({})).body.get("installed")), "{}");
  EXPECT_TRUE(rig.staging_empty());
  EXPECT_EQ(rig.call("install", obj({{"id", "old-enough"}})).status, 200);

  // A folder of the user's own of that name is not replaced unless asked.
  zt::write_file(rig.ext("skills/wrong-sum/SKILL.md"), "mine");
  rig.publish({Pack{"wrong-sum", "skill", "2", {{"SKILL.md", "# lib"}}}});
  // The folder has no receipt, so it counts as the user's. The wrong checksum of the first publish
  // plays no part: this time the pack is listed with a right one.
  auto a = rig.call("install", obj({{"id", "wrong-sum"}}));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.text,
            R"({"conflict":true,"error":"You already have a skill named \"wrong-sum\" that did not come from the library."})");
  EXPECT_EQ(zt::read_file(rig.ext("skills/wrong-sum/SKILL.md")), "mine");
  a = rig.call("install", obj({{"id", "wrong-sum"}, {"replace", true}}));
  // updated is false although a file was replaced: it follows the receipt, and there was none.
  EXPECT_EQ(a.text, R"({"id":"wrong-sum","kind":"skill","ok":true,"updated":false,"version":"2"})");
  EXPECT_EQ(zt::read_file(rig.ext("skills/wrong-sum/SKILL.md")), "# lib");
  EXPECT_EQ(rig.call("Index", obj({})).text, R"({"error":"Not found."})");
}

TEST(LibraryPacks, CatalogShardsAndDetail) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // A shard is named by the start of the SHA-256 of the id: three hex digits in version 3, two in
  // version 2.
  const std::string h3 = sha256_hex("in-v3").substr(0, 3), h2 = sha256_hex("only-v2").substr(0, 2);
  // Made by the shell because the shard has to be real gzip data. With -n neither name nor time
  // goes into the file, so its bytes are the same each run.
  zt::write_file(rig.net->file("d3.gz"),
                 zt::run({"sh", "-c", "printf '%s' '{\"in-v3\":{\"kind\":\"skill\",\"name\":\"Three\"}}' | gzip -n"}).out);
  rig.shards["/lib/v3/detail/" + h3 + ".json.gz"] = obj({{"file", "d3.gz"}, {"type", "application/gzip"}});
  rig.shards["/lib/v2/detail/" + h2 + ".json"] = obj({{"body", R"({"only-v2":{"kind":"mcp"}})"}});
  rig.shards["/lib/v3/manifest.json"] = obj({{"body", R"({"v":3})"}});
  rig.publish({});
  // The index is empty, so ids are found only through the shards. only-v2 is served from a version
  // 2 shard alone and must still be found. For ghost the empty text means only the status is
  // compared; Ghost fails on its form. detail/ab.json and ../index.json are not names the
  // catalogue uses, so they are refused.
  const struct {
    const char* op;
    Json body;
    int status;
    std::string text;
  } cases[] = {
      {"detail", obj({{"id", "in-v3"}}), 200, R"({"installed":false,"item":{"kind":"skill","name":"Three"}})"},
      {"detail", obj({{"id", "only-v2"}}), 200, R"({"installed":false,"item":{"kind":"mcp"}})"},
      {"detail", obj({{"id", "ghost"}}), 404, ""},
      {"detail", obj({{"id", "Ghost"}}), 400, R"({"error":"Unknown library item."})"},
      {"v3", obj({{"file", "manifest.json"}}), 200, R"({"v":3})"},
      {"v3", obj({{"file", "detail/" + h3 + ".json.gz"}}), 200, R"({"in-v3":{"kind":"skill","name":"Three"}})"},
      {"v3", obj({{"file", "detail/ab.json"}}), 502, R"({"error":"Unknown catalog file."})"},
      {"v2", obj({{"file", "../index.json"}}), 502, R"({"error":"Unknown catalog file."})"},
  };
  for (const auto& c : cases) {
    const auto a = rig.call(c.op, c.body);
    EXPECT_EQ(a.status, c.status) << dump_json(c.body) << ": " << a.text;
    if (!c.text.empty()) {
      EXPECT_EQ(a.text, c.text) << dump_json(c.body);
    }
  }
  // A cached name is the catalogue version and the path, with the slash turned into an underscore:
  // v3 and detail/abc.json.gz give v3_detail_abc.json.gz.
  EXPECT_TRUE(zt::file_exists(rig.srv->data_dir + "/.zolva_library_cache/v3_manifest.json"));
  EXPECT_TRUE(zt::file_exists(rig.srv->data_dir + "/.zolva_library_cache/v3_detail_" + h3 + ".json.gz"));
  // A detail record without a kind it can install is refused; nothing is written.
  const auto a = rig.call("install", obj({{"id", "in-v3"}}));
  EXPECT_EQ(a.text, R"({"error":"Unknown item type in the catalog."})");
  EXPECT_FALSE(zt::file_exists(rig.ext("skills/in-v3")));
}

TEST(LibraryPacks, McpServersInstallAndUninstall) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // An mcp pack carries no files: the server entry and the inputs it asks for sit in the index
  // item itself.
  auto mcp_pack = [](const std::string& id, const Json& mcp, const Json& inputs) {
    return Pack{id, "mcp", "1", {}, "", obj({{"mcp", mcp}, {"inputs", inputs}})};
  };
  const Json remote = obj({{"type", "http"}, {"url", "https://mcp.example/x"}});
  const Json token = Json(JsonArray{obj({{"name", "TOKEN"}, {"kind", "header"}, {"header", "Authorization"},
                                         {"prefix", "Bearer "}, {"required", true}})});
  // {FOLDER} is a placeholder that takes the input of the same name. The package is pinned to
  // 1.2.3, where the unpinned pack below asks for latest.
  const Json npx = obj({{"type", "stdio"}, {"command", "npx"},
                        {"args", Json(JsonArray{"-y", "@scope/srv@1.2.3", "--root", "{FOLDER}"})}});
  const Json folder_inputs =
      Json(JsonArray{obj({{"name", "FOLDER"}, {"kind", "arg"}, {"label", "Folder"}}), obj({{"name", "KEY"}, {"kind", "env"}})});
  rig.publish({mcp_pack("remote-mcp", remote, token), mcp_pack("npx-mcp", npx, folder_inputs),
               mcp_pack("unpinned",
                        obj({{"type", "stdio"}, {"command", "npx"}, {"args", Json(JsonArray{"-y", "srv@latest"})}}),
                        Json(JsonArray{})),
               mcp_pack("plain-http", obj({{"type", "http"}, {"url", "http://mcp.example/x"}}), Json(JsonArray{})),
               mcp_pack("mine", remote, Json(JsonArray{}))});
  // Holds a server and a member the library did not write. Both have to outlast the installs, and
  // mine also serves as the name that is already taken.
  zt::write_file(rig.ext("mcp.json"), R"({"mcpServers":{"mine":{"command":"node"}},"other":1})");
  const std::string dir = rig.srv->data_dir;
  // The refusals run first, and only the last two rows install. dir with ;rm is refused as an
  // argument, yet the same ; passes in KEY, which goes to env and not to the command line. The
  // blanks around abc are trimmed off, so the header ends as Bearer abc.
  const struct {
    std::string id;
    Json inputs;
    int status;
    std::string text;
  } cases[] = {
      {"remote-mcp", obj({}), 400, R"({"error":"TOKEN is required."})"},
      {"npx-mcp", obj({{"FOLDER", "/"}}), 400, R"({"error":"Pick a specific folder, not your whole home folder or drive."})"},
      {"npx-mcp", obj({{"FOLDER", "relative/x"}}), 400, R"({"error":"Choose an existing folder (a full path)."})"},
      {"npx-mcp", obj({{"FOLDER", dir + ";rm"}}), 400, R"({"error":"Folder: that value has characters that are not allowed."})"},
      {"npx-mcp", obj({}), 400, R"({"error":"Missing value for {FOLDER}."})"},
      {"unpinned", obj({}), 422,
       R"({"error":"The catalog entry is not pinned to an exact package version, so it was not installed."})"},
      {"plain-http", obj({}), 422, R"({"error":"The catalog entry has an unsafe address."})"},
      {"mine", obj({}), 409,
       R"({"conflict":true,"error":"You already have an MCP server named \"mine\" that did not come from the library."})"},
      {"remote-mcp", obj({{"TOKEN", " abc "}}), 200,
       R"({"id":"remote-mcp","kind":"mcp","ok":true,"updated":false,"version":"1"})"},
      {"npx-mcp", obj({{"FOLDER", dir}, {"KEY", "k;1"}}), 200,
       R"({"id":"npx-mcp","kind":"mcp","ok":true,"updated":false,"version":"1"})"},
  };
  for (const auto& c : cases) {
    const auto a = rig.call("install", obj({{"id", c.id}, {"inputs", c.inputs}}));
    EXPECT_EQ(a.status, c.status) << c.id << ": " << a.text;
    EXPECT_EQ(a.text, c.text) << c.id;
  }
  const Json cfg = try_parse_json(zt::read_file(rig.ext("mcp.json"))).value_or(Json());
  EXPECT_EQ(dump_json(*json_get(json_get(&cfg, "mcpServers"), "remote-mcp")),
            R"({"headers":{"Authorization":"Bearer abc"},"type":"http","url":"https://mcp.example/x"})");
  EXPECT_EQ(dump_json(*json_get(json_get(&cfg, "mcpServers"), "npx-mcp")),
            R"({"args":["-y","@scope/srv@1.2.3","--root",")" + dir + R"("],"command":"npx","env":{"KEY":"k;1"}})");
  EXPECT_EQ(get_string(rig.receipt("npx-mcp"), "mcp"), "npx-mcp");
  EXPECT_EQ(dump_json(*cfg.get("other")), "1");

  EXPECT_EQ(rig.call("uninstall", obj({{"id", "remote-mcp"}})).text, R"({"ok":true})");
  const Json after = try_parse_json(zt::read_file(rig.ext("mcp.json"))).value_or(Json());
  EXPECT_FALSE(json_get(json_get(&after, "mcpServers"), "remote-mcp"));
  EXPECT_TRUE(json_get(json_get(&after, "mcpServers"), "mine"));

  // An mcp.json that cannot be read is never rewritten.
  zt::write_file(rig.ext("mcp.json"), "{broken");
  // The uninstall stops without changing anything: the broken file keeps its bytes and the receipt
  // stays, so the server still counts as installed.
  auto a = rig.call("uninstall", obj({{"id", "npx-mcp"}}));
  EXPECT_EQ(a.status, 409);
  // rfind from position 0 is a starts-with test; the rest of the text is the parser's own reason
  // and is not fixed here.
  EXPECT_EQ(get_string(a.body, "error").rfind("Your mcp.json has an error (Invalid JSON: ", 0), 0u) << a.text;
  EXPECT_EQ(zt::read_file(rig.ext("mcp.json")), "{broken");
  EXPECT_EQ(get_string(rig.receipt("npx-mcp"), "kind"), "mcp");
}

namespace {

// Adds a detail record to its version 3 shard (shared with any other id of
// the same prefix) and serves the shard as a gzip file.
void detail_record(LibRig& rig, const std::string& id, const Json& detail) {
  // Ids whose hash begins with the same three digits share one shard, so each call writes the
  // whole shard again with all the ids so far. With a map made per call the second such id would
  // push out the first.
  static std::map<std::string, JsonObject> shards;  // per test program; ids are unique across tests
  const std::string h3 = sha256_hex(id).substr(0, 3);
  shards[h3][id] = detail;
  const std::string shard = "shard-" + h3 + ".gz";
  zt::write_file(rig.net->file(shard + ".json"), dump_json(Json(shards[h3])));
  zt::run({"sh", "-c", "gzip -nc '" + rig.net->file(shard + ".json") + "' > '" + rig.net->file(shard) + "'"});
  // Only entered in the rig: the shard is served after the next publish, so callers add their
  // records first and publish after.
  rig.shards["/lib/v3/detail/" + h3 + ".json.gz"] = obj({{"file", shard}, {"type", "application/gzip"}});
}

// A community item: its detail record in a version 3 detail shard (written
// as a file of the site) and its files on the raw host at a pinned commit.
void community(LibRig& rig, const std::string& id, const std::string& kind,
               const std::vector<std::pair<std::string, std::string>>& files, const std::string& bad = "",
               bool sizes = true) {
  const std::string commit(40, 'c');
  JsonArray f;
  for (const auto& [path, content] : files) {
    // A file is listed as path, checksum and, if sizes is set, its size. The path equal to bad
    // gets a checksum of the right length that does not match its content.
    JsonArray e{path, path == bad ? std::string(64, '0') : sha256_hex(content)};
    if (sizes) e.push_back(static_cast<double>(content.size()));
    f.push_back(Json(std::move(e)));
    // The path may hold slashes and spaces, so the file on disk is named by a hash. The id goes
    // into it so that SKILL.md of two items does not land in one file.
    const std::string file = "raw-" + sha256_hex(id + path);
    zt::write_file(rig.net->file(file), content);
    std::string esc;
    // Only spaces are escaped, which is enough for these paths: docs/a b.md is served as
    // docs/a%20b.md. The detail record keeps the plain form, in dir as well, so the server has to
    // escape it when it builds the address.
    for (char c : path) esc += c == ' ' ? std::string("%20") : std::string(1, c);
    rig.raw["/own/repo/" + commit + "/items/my%20" + id + "/" + esc] = obj({{"file", file}, {"type", "text/plain"}});
  }
  detail_record(rig, id, obj({{"k", kind}, {"n", "Community " + id}, {"v", "abc"}, {"repo", "own/repo"},
                              {"c", commit}, {"dir", "items/my " + id}, {"f", Json(std::move(f))}}));
}

}  // namespace

TEST(LibraryPacks, CommunitySkillsAndPlugins) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // The file is listed as skill.md in small letters and must be installed as SKILL.md. The second
  // name has a space to try the escaped address.
  community(rig, "comm-skill", "skill", {{"skill.md", "# community"}, {"docs/a b.md", "spaced"}});
  // Two parts of this plugin may not be installed: the server run by a local command, and the
  // hooks in plugin.json. Installing goes ahead without them and gives two notes.
  community(rig, "comm-plugin", "plugin",
            {{".mcp.json", R"({"mcpServers":{"local":{"command":"node"},"far":{"type":"http","url":"https://x.example/m"}}})"},
             {".claude-plugin/plugin.json", R"({"name":"p","hooks":{"x":1}})"}, {"README.md", "p"}});
  community(rig, "comm-bad", "skill", {{"SKILL.md", "# a"}, {"b.md", "b"}}, "b.md");
  // Eight files of 1,100,000 bytes make 8,800,000 in all. sizes is false for this item, so the
  // list gives no sum to refuse it by, and the limit has to be applied to the bytes that arrive.
  const std::string big(1100000, 'x');
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 8; ++i) many.push_back({"f" + std::to_string(i) + ".md", big});
  many.push_back({"SKILL.md", "# big"});
  community(rig, "comm-big", "skill", many, "", false);
  rig.publish({});

  auto a = rig.call("install", obj({{"id", "comm-skill"}}));
  EXPECT_EQ(a.text, R"({"community":true,"id":"comm-skill","kind":"skill","ok":true,"updated":false,"version":"abc"})");
  EXPECT_EQ(zt::read_file(rig.ext("skills/comm-skill/SKILL.md")), "# community");
  EXPECT_EQ(zt::read_file(rig.ext("skills/comm-skill/docs/a b.md")), "spaced");
  EXPECT_EQ(get_string(rig.receipt("comm-skill"), "commit"), std::string(40, 'c'));

  a = rig.call("install", obj({{"id", "comm-plugin"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(json_get(&a.body, "notes")->as_array().size(), 2u) << a.text;
  EXPECT_EQ(zt::read_file(rig.ext("plugins/comm-plugin/.mcp.json")),
            R"({"mcpServers":{"far":{"type":"http","url":"https://x.example/m"}}})");
  EXPECT_EQ(zt::read_file(rig.ext("plugins/comm-plugin/.claude-plugin/plugin.json")), R"({"name":"p"})");
  EXPECT_EQ(zt::read_file(rig.ext("plugins.json")), R"({"comm-plugin":true})");

  a = rig.call("install", obj({{"id", "comm-bad"}}));
  // A wrong checksum gives 502 for a community item, where a library pack gives 422.
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(get_string(a.body, "error"), "Checksum mismatch for b.md. Nothing was installed.");
  EXPECT_FALSE(zt::file_exists(rig.ext("skills/comm-bad")));
  // Files listed without sizes still count with what they really bring.
  a = rig.call("install", obj({{"id", "comm-big"}}));
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(get_string(a.body, "error"), "The item is larger than allowed.");
  EXPECT_FALSE(zt::file_exists(rig.ext("skills/comm-big")));
  EXPECT_TRUE(rig.staging_empty());
  EXPECT_EQ(rig.call("uninstall", obj({{"id", "comm-skill"}})).text, R"({"ok":true})");
  EXPECT_FALSE(zt::file_exists(rig.ext("skills/comm-skill")));
}

TEST(LibraryPacks, CommunityToolsAndTheirLinks) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  // Only an exact version counts as pinned: a caret range, latest and a pypi >= are refused alike.
  // A link is not installable at all, and gem is a type the server does not know.
  const struct {
    std::string id;
    Json detail;
    int status;
    std::string error;
  } cases[] = {
      {"tool-link", obj({{"k", "tool"}, {"t", "link"}}), 422,
       "This is an app or website, not something to install. Open it from its page."},
      {"tool-caret", obj({{"k", "tool"}, {"t", "npm"}, {"pkg", "srv@^1.0.0"}}), 422,
       "The catalog entry is not pinned to an exact version."},
      {"tool-latest", obj({{"k", "tool"}, {"t", "npm"}, {"pkg", "srv@latest"}}), 422,
       "The catalog entry is not pinned to an exact version."},
      {"tool-range", obj({{"k", "tool"}, {"t", "pypi"}, {"pkg", "srv>=1.0"}}), 422,
       "The catalog entry is not pinned to an exact version."},
      {"tool-gem", obj({{"k", "tool"}, {"t", "gem"}, {"pkg", "srv"}}), 422, "Unknown tool type in the catalog."},
  };
  for (const auto& c : cases) detail_record(rig, c.id, c.detail);
  rig.publish({});
  for (const auto& c : cases) {
    const auto a = rig.call("install", obj({{"id", c.id}}));
    EXPECT_EQ(a.status, c.status) << c.id << ": " << a.text;
    EXPECT_EQ(get_string(a.body, "error"), c.error) << c.id;
    EXPECT_FALSE(zt::file_exists(rig.ext("tools/" + c.id))) << c.id;
  }

  // A library tool's programs reach the command path through the links
  // folder, except a name the system already has.
  const std::string bin = rig.ext("tools/mytool/node_modules/.bin");
  for (const char* name : {"mytool", "ls"}) {
    zt::write_file(bin + "/" + name, "#!/bin/sh\necho mine\n");
    ::chmod((bin + "/" + name).c_str(), 0755);
  }
  // The receipt is written by hand, so the test needs no real package install. bins is the list of
  // programs the links are made from.
  zt::write_file(rig.ext("library.json"),
                 R"({"items":{"mytool":{"bins":["mytool","ls","../x"],"kind":"tool","package":"mytool@1.0.0"}},"schema":1})");
  EXPECT_EQ(rig.call("installed", obj({})).status, 200);
  // Any removal rebuilds the command path.
  EXPECT_EQ(json_calls::post(*rig.srv, "/api/dev/tools/remove", obj({{"id", "nothing"}})).status, 200);
  const std::string links = rig.srv->data_dir + "/tools/.bin";
  EXPECT_EQ(fs::read_symlink(links + "/mytool").string(), bin + "/mytool");
  // symlink_status asks about the link itself; exists on the path alone would also be false for a
  // link that dangles.
  EXPECT_FALSE(fs::exists(fs::symlink_status(links + "/ls")));
  EXPECT_EQ(rig.call("uninstall", obj({{"id", "mytool"}})).text, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(links + "/mytool")));
  EXPECT_FALSE(fs::exists(rig.ext("tools/mytool")));
}

TEST(LibraryPacks, CommunityMcpServers) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  auto stdio = [](const std::string& cmd, const std::vector<std::string>& args) {
    JsonArray a;
    for (const auto& s : args) a.push_back(s);
    return obj({{"k", "mcp"}, {"v", "1"}, {"i", obj({{"t", "stdio"}, {"cmd", cmd}, {"args", Json(std::move(a))}})}});
  };
  // Two inputs are wanted: HOST fills the placeholder in the address, and the header is marked as
  // required. HOST may not hold a slash, which would end the host part early. The input for the
  // header goes by the header's own name, Authorization.
  Json remote = obj({{"k", "mcp"},
                     {"v", "2"},
                     {"i", obj({{"t", "http"},
                                {"url", "https://{HOST}/mcp"},
                                {"headers", Json(JsonArray{obj({{"h", "Authorization"}, {"prefix", "Bearer "}, {"req", 1}})})}})},
                     {"in", Json(JsonArray{obj({{"name", "HOST"}, {"url", 1}})})}});
  Json shell = stdio("npx", {"-y", "srv@1.0.0", "{ARG}"});
  shell["in"] = Json(JsonArray{obj({{"name", "ARG"}})});
  const std::string not_pinned = "The catalog entry is not pinned to an exact package version, so it was not installed.";
  // Docker may run with -i, --rm and -e and a tagged image; a mount, --privileged or the tag
  // latest is refused. In mcp-docker-first the pinned image stands last, but docker would run
  // evil/img, the first word that is not an option, and take the other as its argument, so the
  // check cannot go by the last word alone.
  const struct {
    std::string id;
    Json detail;
    Json inputs;
    int status;
    std::string error;  // or, on success, the mcp.json entry
  } cases[] = {
      {"mcp-remote-bad", remote, obj({{"HOST", "a/b"}}), 400, "HOST: use letters, numbers, dots, dashes or underscores."},
      {"mcp-remote-noauth", remote, obj({{"HOST", "api.example"}}), 400, "Authorization is required."},
      {"mcp-remote", remote, obj({{"HOST", "api.example"}, {"Authorization", "tok"}}), 200,
       R"({"headers":{"Authorization":"Bearer tok"},"type":"http","url":"https://api.example/mcp"})"},
      {"mcp-uvx", stdio("uvx", {"srv==1.2.0", "--flag"}), obj({}), 200, R"({"args":["srv==1.2.0","--flag"],"command":"uvx"})"},
      {"mcp-docker", stdio("docker", {"run", "-i", "--rm", "-e", "TOKEN", "mcp/real:1.0"}), obj({}), 200,
       R"({"args":["run","-i","--rm","-e","TOKEN","mcp/real:1.0"],"command":"docker"})"},
      {"mcp-docker-mount", stdio("docker", {"run", "-i", "--rm", "-v", "/:/host", "mcp/real:1.0"}), obj({}), 422, not_pinned},
      {"mcp-docker-sock", stdio("docker", {"run", "-i", "--rm", "--mount", "type=bind,src=/,dst=/h", "mcp/real:1.0"}),
       obj({}), 422, not_pinned},
      {"mcp-docker-first", stdio("docker", {"run", "-i", "--rm", "evil/img", "mcp/real:1.0"}), obj({}), 422, not_pinned},
      {"mcp-docker-priv", stdio("docker", {"run", "-i", "--rm", "--privileged", "mcp/real:1.0"}), obj({}), 422, not_pinned},
      {"mcp-docker-latest", stdio("docker", {"run", "-i", "--rm", "mcp/real:latest"}), obj({}), 422, not_pinned},
      {"mcp-npx-range", stdio("npx", {"-y", "srv@^1.0.0"}), obj({}), 422, not_pinned},
      {"mcp-shell", shell, obj({{"ARG", "a;b"}}), 400, "ARG: that value has characters that are not allowed."},
      {"mcp-no-setup", obj({{"k", "mcp"}}), obj({}), 422,
       "This server has no one-click setup (its package type isn't supported yet). Use the links on its page to set it up by hand."},
      {"vsx-plugin", obj({{"k", "plugin"}, {"t", "vsx"}}), obj({}), 422,
       "This is an editor extension from Open VSX: install it in the Code tool (Extensions, VS Code tab)."},
  };
  for (const auto& c : cases) detail_record(rig, c.id, c.detail);
  rig.publish({});
  for (const auto& c : cases) {
    const auto a = rig.call("install", obj({{"id", c.id}, {"inputs", c.inputs}}));
    EXPECT_EQ(a.status, c.status) << c.id << ": " << a.text;
    if (c.status != 200) {
      EXPECT_EQ(get_string(a.body, "error"), c.error) << c.id;
      continue;
    }
    const Json cfg = try_parse_json(zt::read_file(rig.ext("mcp.json"))).value_or(Json());
    const Json* e = json_get(json_get(&cfg, "mcpServers"), c.id);
    // A missing entry is turned into a text no row expects, so it fails the comparison and the
    // null pointer is not followed.
    EXPECT_EQ(e ? dump_json(*e) : "<none>", c.error) << c.id;
    EXPECT_EQ(get_string(rig.receipt(c.id), "source"), "community") << c.id;
  }
  const Json cfg = try_parse_json(zt::read_file(rig.ext("mcp.json"))).value_or(Json());
  // Three rows end in 200: mcp-remote, mcp-uvx and mcp-docker. A larger number means a refused row
  // wrote its entry all the same.
  EXPECT_EQ(json_get(&cfg, "mcpServers")->as_object().size(), 3u) << dump_json(cfg);
}

TEST(LibraryPacks, IndexRedirectsStayOnHttps) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  const Json index = obj({{"schema", 1}, {"items", Json(JsonArray{})}});
  // The page at the http address holds a valid index, so the error and the empty list below cannot
  // be blamed on its content.
  rig.net->set_site(dump_json(obj({{"library.example",
                                    obj({{"/lib/index.json", obj({{"status", 302}, {"headers", obj({{"Location", "http://library.example/plain.json"}})}})},
                                         {"/plain.json", obj({{"body", dump_json(index)}})},
                                         {"/lib/moved.json", obj({{"body", dump_json(index)}})}})}})));
  auto a = rig.call("index", obj({}));
  // A library that cannot be reached is not a failed request: the answer is still 200, with the
  // reason in error and an empty items list.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(get_string(a.body, "error").rfind("Could not reach the Z.O.L.V.A AI Library: ", 0), 0u) << a.text;
  EXPECT_EQ(json_get(&a.body, "items")->as_array().size(), 0u);
  // An https redirect is followed.
  rig.net->set_site(dump_json(obj({{"library.example",
                                    obj({{"/lib/index.json", obj({{"status", 302}, {"headers", obj({{"Location", "https://library.example/lib/moved.json"}})}})},
                                         {"/lib/moved.json", obj({{"body", dump_json(index)}})}})}})));
  a = rig.call("index", obj({{"refresh", true}}));
  EXPECT_FALSE(a.body.get("error")) << a.text;
  EXPECT_TRUE(json_get(&a.body, "items")->is_array());
}

TEST(LibraryPacks, ConcurrentInstallsKeepEveryReceipt) {
  LibRig rig;
  if (!rig.net) GTEST_SKIP() << "no test network here";
  std::vector<Pack> packs;
  // Odd numbers are plugins and even ones skills, so all six installs meet at the receipts, and 1,
  // 3 and 5 at plugins.json as well.
  for (int i = 0; i < 6; ++i) packs.push_back(Pack{"many-" + std::to_string(i), i % 2 ? "plugin" : "skill", "1",
                                                   {{"SKILL.md", "# " + std::to_string(i)}}});
  rig.publish(packs);
  // Sized before the threads start, so each writes only its own element and needs no lock. The
  // checks wait until all are joined.
  std::vector<int> status(packs.size());
  std::vector<std::thread> threads;
  // i is copied into each thread; by reference they would all read the loop's counter while it
  // moves on. What is taken by reference outlives the threads, which are joined below.
  for (size_t i = 0; i < packs.size(); ++i)
    threads.emplace_back([&, i] {
      zt::TestNet::Inside inside(*rig.net);  // the network is per thread
      status[i] = rig.call("install", obj({{"id", packs[i].id}})).status;
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < packs.size(); ++i) {
    EXPECT_EQ(status[i], 200) << packs[i].id;
    // Installs that each read the receipts, add their own and write back unguarded could lose one
    // another's entry; an id that answered 200 would then have no receipt here.
    EXPECT_EQ(get_string(rig.receipt(packs[i].id), "version"), "1") << packs[i].id;
  }
  EXPECT_EQ(zt::read_file(rig.ext("plugins.json")), R"({"many-1":true,"many-3":true,"many-5":true})");
  EXPECT_TRUE(rig.staging_empty());
}

namespace {

// An install cut off by a crash leaves its staging folder behind: the next
// start sweeps them all, without following a link out of the folder, and
// leaves installed items alone.
TEST(LibraryPacks, StartUpSweepsStagingLeftovers) {
  zt::TempDir data, outside;
  const std::string ext = data.path + "/ext";
  zt::write_file(ext + "/.library-staging/notes-1a2b3c/SKILL.md", "half a skill\n");
  zt::write_file(ext + "/.library-staging/tool-9f8e7d/scripts/run.js", "//\n");
  zt::write_file(outside.path + "/keep.txt", "not ours\n");
  // A sweep that followed this link would delete keep.txt in the other folder.
  fs::create_directory_symlink(outside.path, ext + "/.library-staging/tool-9f8e7d/away");
  zt::write_file(ext + "/skills/notes/SKILL.md", "installed\n");
  zt::ServerOptions o;
  o.data_dir = data.path;
  // The leftovers have to be in place by now, because the sweep belongs to the server's start; the
  // checks below send it no request.
  zt::Server s(o);
  EXPECT_FALSE(fs::exists(fs::symlink_status(ext + "/.library-staging")));
  EXPECT_EQ(zt::read_file(outside.path + "/keep.txt"), "not ours\n");
  EXPECT_EQ(zt::read_file(ext + "/skills/notes/SKILL.md"), "installed\n");
}

}  // namespace
