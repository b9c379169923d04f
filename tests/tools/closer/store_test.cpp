// The pipeline file: the empty pipeline, the exact layout `save` writes, the
// refusal that leaves every file untouched, loading, and slugs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "closer_util.h"
#include "runtime/text.h"
#include "support/harness.h"

namespace {

using closer_test::failure;
using closer_test::P;
using vove::Val;
namespace cl = vevazizov::closer;

// Null, an empty dict, false and an empty string all stand for "no user yet" and come out as an
// empty `me` object, so readers of the file need not handle four shapes. A filled dict is kept as
// given.
TEST(CloserStore, EmptyPipeline) {
  for (const Val& me : {Val(), Val::dict(), Val(false), Val("")})
    EXPECT_EQ(vove::dumps(cl::empty(me)),
              R"({"version": 1, "me": {}, "contacts": [], "deals": [], "activities": [], "suppression": []})");
  const Val me = P(R"({"name": "Ann"})");
  Val p = cl::empty(me);
  EXPECT_EQ(vove::dumps(cl::at(p, "me")), R"({"name": "Ann"})");
}

// The whole text is compared, so the key order, the two-space indent, empty lists kept on one line
// and the final newline are all part of the file format.
TEST(CloserStore, SaveWritesTheFixedLayout) {
  zt::TempDir dir;
  const std::string path = dir.path + "/pipeline.json";
  cl::save(cl::empty(Val()), path);
  EXPECT_EQ(zt::read_file(path),
            "{\n  \"version\": 1,\n  \"me\": {},\n  \"contacts\": [],\n  \"deals\": [],\n  \"activities\": [],\n"
            "  \"suppression\": []\n}\n");
  // `ls -A` lists dot files too, so a temporary file left beside the pipeline would show up here.
  EXPECT_EQ(zt::run({"ls", "-A", dir.path}).out, "pipeline.json\n");

  Val p = cl::empty(P(R"({"name": "Zoë\tK"})"));
  // Only id and name are given; the upsert fills in the rest, with null for most fields, an empty
  // text for notes and false for `do_not_contact`.
  cl::upsert_contact(p, {{"id", Val("zoe")}, {"name", Val("Zoë")}});
  cl::save(p, path);
  EXPECT_EQ(zt::read_file(path),
            "{\n  \"version\": 1,\n  \"me\": {\n    \"name\": \"Zoë\\tK\"\n  },\n  \"contacts\": [\n    {\n"
            "      \"id\": \"zoe\",\n      \"name\": \"Zoë\",\n      \"title\": null,\n      \"company\": null,\n"
            "      \"email\": null,\n      \"phone\": null,\n      \"website\": null,\n      \"source\": null,\n"
            "      \"notes\": \"\",\n      \"do_not_contact\": false\n    }\n  ],\n  \"deals\": [],\n"
            "  \"activities\": [],\n  \"suppression\": []\n}\n");
  // Loading gives back the same pipeline.
  EXPECT_EQ(vove::dumps(cl::load(path)), vove::dumps(p));
}

TEST(CloserStore, FailedWriteLeavesNoTemporaryFile) {
  zt::TempDir dir;
  // A folder in the place of the pipeline: the rename fails, the old entry
  // stays, and the temporary file is removed again.
  const std::string path = dir.path + "/p.json";
  zt::write_file(path + "/keep", "x");
  // `failure` gives an empty string when nothing was raised, so this asks for an error of some
  // kind without fixing its wording.
  EXPECT_NE(failure([&] { cl::save(cl::empty(Val()), path); }), "");
  EXPECT_EQ(zt::read_file(path + "/keep"), "x");
  EXPECT_EQ(zt::run({"ls", "-A", dir.path}).out, "p.json\n");
}

TEST(CloserStore, SaveMakesTheFolder) {
  zt::TempDir dir;
  // None of the folders a and b exists yet; the save has to create the whole chain.
  cl::save(cl::empty(Val()), dir.path + "/a/b/c.json");
  EXPECT_TRUE(zt::file_exists(dir.path + "/a/b/c.json"));
}

TEST(CloserStore, RefusedSaveTouchesNothing) {
  zt::TempDir dir;
  const std::string path = dir.path + "/closer/pipeline.json";
  Val p = cl::empty(Val());
  cl::upsert_contact(p, {{"id", Val("ann")}, {"name", Val("Ann")}});
  // The second argument is today's date as days since 1970-01-01; 20154 is 2025-03-07.
  cl::upsert_deal(p, 20154, {{"id", Val("acme-renewal")}, {"contact_id", Val("ann")}});
  // Warnings alone (an open deal without a next step) never stop a save.
  cl::save(p, path);
  const std::string before = zt::read_file(path);

  // The change goes through the record's own dict, so it alters `p` itself and the next save sees
  // it.
  cl::lstk(p, "deals")[0].d->set("stage", Val("lost"));
  EXPECT_EQ(failure([&] { cl::save(p, path); }),
            "PipelineError: Not saved, the pipeline would be invalid:\n  deal acme-renewal is lost with no lost_reason");
  // The lost stage is still unexplained, so both errors are now listed, in the order of the rules
  // and not of the edits.
  cl::lstk(p, "deals")[0].d->set("value", Val(-1));
  EXPECT_EQ(failure([&] { cl::save(p, path); }),
            "PipelineError: Not saved, the pipeline would be invalid:\n  deal acme-renewal value must be a number >= 0"
            "\n  deal acme-renewal is lost with no lost_reason");
  EXPECT_EQ(zt::read_file(path), before);
  EXPECT_EQ(zt::run({"ls", "-A", dir.path + "/closer"}).out, "pipeline.json\n");

  // A refusal creates no folder either.
  EXPECT_NE(failure([&] { cl::save(p, dir.path + "/new/p.json"); }), "");
  // This holds only while the check runs before the folder is created.
  EXPECT_FALSE(zt::file_exists(dir.path + "/new"));
  // Damage the rules do not foresee raises before anything is written.
  p.d->set("contacts", Val::dict());
  EXPECT_EQ(failure([&] { cl::save(p, path); }), "TypeError: 'dict' object is not iterable");
  EXPECT_EQ(zt::read_file(path), before);
}

TEST(CloserStore, Load) {
  zt::TempDir dir;
  EXPECT_EQ(failure([&] { cl::load("nowhere/pipeline.json"); }),
            "PipelineError: No nowhere/pipeline.json yet. Run: deals.py init");
  EXPECT_EQ(failure([&] { cl::load(dir.path); }), "OSError: [Errno 21] Is a directory: '" + dir.path + "'");
  zt::write_file(dir.path + "/bom.json", "\xEF\xBB\xBF{}");
  EXPECT_EQ(failure([&] { cl::load(dir.path + "/bom.json"); }),
            "json.decoder.JSONDecodeError: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  // The text is six characters long, so the missing value is reported at char 6, which is column 7
  // counted from one.
  zt::write_file(dir.path + "/bad.json", "{\"a\": ");
  EXPECT_EQ(failure([&] { cl::load(dir.path + "/bad.json"); }),
            "json.decoder.JSONDecodeError: Expecting value: line 1 column 7 (char 6)");
  // load does not validate: an invalid pipeline can be read.
  zt::write_file(dir.path + "/crlf.json", "{\"deals\": 5,\r\n \"x\": \"a\\r\"}");
  // The line break between the tokens is plain JSON whitespace, while the escaped `\r` inside the
  // string survives as data.
  EXPECT_EQ(vove::dumps(cl::load(dir.path + "/crlf.json")), R"({"deals": 5, "x": "a\r"})");
}

// Each run of characters other than ASCII letters and digits becomes one hyphen, and hyphens at
// the ends are dropped. "Zoë" thus gives "zo", and a text with nothing usable gives an empty slug,
// which callers must expect.
TEST(CloserStore, Slug) {
  const std::pair<const char*, const char*> cases[] = {
      {"Sam Ortiz Acme Inc.", "sam-ortiz-acme-inc"},
      {"  --Hello__World--  ", "hello-world"},
      {"Zoë", "zo"},
      {"!!!", ""},
      {" ", ""},
      {"ÀB 12", "b-12"},
      {"ΣΑΣ x", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cl::slug(in), want) << in;
  EXPECT_EQ(vove::repr(cl::sv("x")), "'x'");
}

TEST(CloserStore, Tables) {
  EXPECT_EQ(vove::join(cl::STAGES, ","), "lead,contacted,replied,call-booked,proposal,contract-sent,won,lost");
  EXPECT_EQ(vove::join(cl::OPEN, ","), "lead,contacted,replied,call-booked,proposal,contract-sent");
  EXPECT_EQ(vove::join(cl::CHANNELS, ","), "email,call,meeting,linkedin,sms,note");
  EXPECT_EQ(vove::join(cl::TYPES, ","), "opening,followup,reply,call,meeting,note,proposal,contract,winback,stage");
  EXPECT_STREQ(cl::DEFAULT_FILE, "closer/pipeline.json");
}

}  // namespace
