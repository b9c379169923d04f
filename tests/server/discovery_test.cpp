// Model discovery: reading a provider's model list and choosing the routes'
// models from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

using Ids = std::vector<std::string>;

// Each row runs choose_discovered_models on a provider's filter settings, its catalogue and an
// answered list. Catalogue ids found in the answer come first, in catalogue order and untouched by
// filters. Other answered ids must pass the filters, are sorted, and fill whatever room the cap
// leaves.
TEST(Discovery, ChoosesCatalogueFirstThenFilteredAnswers) {
  const struct {
    std::string what;
    std::string provider;
    Ids catalogue;
    Ids answered;
    // Matched to answered by position and allowed to be shorter. With owners other, me, x for k,
    // a, b, c, the last id has no owner and fails an owned_by filter, while k stays because it is
    // in the catalogue.
    Ids owners;
    // Catalogue ids count towards the cap but are never cut by it. With cap 2 and b kept, only c
    // is added and d is dropped; with cap 1, three catalogue ids all stay.
    int cap;
    // Additions are in ascending byte order, so "Z" comes before "a". With discover_prefer they
    // are grouped by the matching entry and run in descending order inside it, which puts x-pro-2
    // before x-pro-1.
    Ids models;
    // True when an owner filter dropped an answered id, so a caller can tell that from ids lost to
    // the other filters.
    bool owner_flag;
  } cases[] = {
      {"catalogue ids the answer holds, then additions up to the cap", "{}", {"a", "b"}, {"b", "c", "d"}, {}, 2,
       {"b", "c"}, false},
      {"the catalogue stays whole over the cap", "{}", {"a", "b", "c"}, {"c", "b", "a"}, {}, 1, {"a", "b", "c"},
       false},
      {"additions sorted by bytes", "{}", {}, {"b", "Z", "a", "B"}, {}, 10, {"B", "Z", "a", "b"}, false},
      {"non-chat markers, compared in lower case", "{}", {},
       {"text-embedding-3", "whisper-1", "Llama-Guard-3", "gpt-image-1", "a-Realtime-b", "chat-1", "ocr-x"}, {},
       10, {"chat-1"}, false},
      {"a catalogue id is never filtered", "{}", {"whisper-1"}, {"whisper-1"}, {}, 5, {"whisper-1"}, false},
      {"exclude_contains folds case and skips empty entries", R"({"discover_exclude_contains":["MINI",""]})", {},
       {"x-mini", "x-max"}, {}, 5, {"x-max"}, false},
      {"suffix is case-sensitive", R"({"discover_suffix":":free"})", {}, {"a:free", "b:FREE", "c"}, {}, 5,
       {"a:free"}, false},
      {"exclude suffix", R"({"discover_exclude_suffix":"-beta"})", {}, {"a-beta", "b"}, {}, 5, {"b"}, false},
      {"contains is case-sensitive", R"({"discover_contains":"Chat"})", {}, {"x-Chat", "x-chat"}, {}, 5,
       {"x-Chat"}, false},
      {"owner filter with missing owners", R"({"discover_owned_by":"me"})", {"k"}, {"k", "a", "b", "c"},
       {"other", "me", "x"}, 5, {"k", "a"}, true},
      {"all other owners leave the catalogue ids", R"({"discover_owned_by":"me"})", {"a"}, {"a", "b"},
       {"x", "y"}, 5, {"a"}, true},
      {"excluded owner", R"({"discover_exclude_owned_by":"x"})", {}, {"a", "b"}, {"x", "y"}, 5, {"b"}, true},
      {"filters of the wrong type are no filters", R"({"discover_suffix":5,"discover_exclude_contains":"b"})", {},
       {"a", "b"}, {}, 5, {"a", "b"}, false},
      {"preferred order, newest first within an entry", R"({"discover_prefer":["pro","flash"]})", {},
       {"y", "x-flash-1", "x-pro-1", "x-pro-2"}, {}, 10, {"x-pro-2", "x-pro-1", "x-flash-1", "y"}, false},
      {"an empty preference matches everything", R"({"discover_prefer":["","pro"]})", {}, {"a", "b-pro", "c"}, {},
       10, {"c", "b-pro", "a"}, false},
      {"answers hold no catalogue id", "{}", {"q"}, {}, {}, 5, {}, false},
  };
  for (const auto& c : cases) {
    DiscoveredModels got = choose_discovered_models(parse_json(c.provider), c.catalogue, c.answered, c.owners, c.cap);
    EXPECT_EQ(got.models, c.models) << c.what;
    EXPECT_EQ(got.owner_set_aside, c.owner_flag) << c.what;
  }
}

// The rank is the index of the first entry found in the id as a case-sensitive substring, or the
// list's size when none matches. "x-pro-flash" holds both entries and takes 0, "x-PRO" matches
// neither and takes 2, and an empty list gives 0 for any id.
TEST(Discovery, PreferRank) {
  const Ids prefer{"pro", "flash"};
  EXPECT_EQ(prefer_rank("x-pro-flash", prefer), 0u);
  EXPECT_EQ(prefer_rank("x-flash", prefer), 1u);
  EXPECT_EQ(prefer_rank("x-PRO", prefer), 2u);
  EXPECT_EQ(prefer_rank("anything", {}), 0u);
}

TEST(Discovery, ReadsModelListAnswers) {
  zt::FakeProvider fp;
  const struct {
    std::string what;
    std::string config;
    // False means no value is returned. An empty array is still an answer: a value holding no ids.
    bool answers;
    // A leading "models/" is removed, and name is used only when id is absent: the entry with the
    // numeric id 5 is skipped although it has a name.
    Ids ids;
    // One owner per kept id, with an empty string where owned_by is missing or not text, so the
    // positions keep matching.
    Ids owners;
  } cases[] = {
      {"data array with ids, names and owners",
       R"({"models_body":{"data":[{"id":"models/abc","owned_by":"o"},{"name":"xyz"},{"id":5,"name":"skip"},
          {"id":""},"text",{"id":"plain","owned_by":3}]}})",
       true, {"abc", "xyz", "plain"}, {"o", "", ""}},
      {"models array", R"({"models_body":{"models":[{"name":"models/gemini-x"}]}})", true, {"gemini-x"}, {""}},
      {"data wins over models", R"({"models_body":{"data":[{"id":"d"}],"models":[{"id":"m"}]}})", true, {"d"},
       {""}},
      {"an empty array is an answer", R"({"models_body":{"models":[]}})", true, {}, {}},
      {"data that is not an array", R"({"models_body":{"data":{},"models":[{"id":"m"}]}})", false, {}, {}},
      {"neither member", R"({"models_body":{"list":[]}})", false, {}, {}},
      {"not JSON", R"({"models_body":"<html>"})", false, {}, {}},
      {"HTTP 401", R"({"models_body":null,"models_status":401})", false, {}, {}},
      {"HTTP 301 is not followed",
       R"({"models_body":{"data":[{"id":"a"}]},"models_status":301})", false, {}, {}},
  };
  for (const auto& c : cases) {
    // Puts status and body back first, so that a 401 or 301 from one row cannot carry over into
    // the next.
    fp.configure(R"({"models_status":200,"models_body":null})");
    fp.configure(c.config);
    // The leftover entry shows that a successful call replaces the vector's contents instead of
    // appending to them.
    Ids owners{"stale"};
    auto got = discover_models(fp.base_url(), "", {}, &owners);
    // Has to be an ASSERT, because got is dereferenced below.
    ASSERT_EQ(got.has_value(), c.answers) << c.what;
    if (!c.answers) continue;
    EXPECT_EQ(*got, c.ids) << c.what;
    EXPECT_EQ(owners, c.owners) << c.what;
  }
}

TEST(Discovery, SendsTheKeyOnlyWhenThereIsOne) {
  zt::FakeProvider fp;
  // An empty key must send no authorization header at all, not an empty Bearer value. Extra
  // headers are passed as whole "Name: value" lines.
  ASSERT_TRUE(discover_models(fp.base_url(), "", {"X-Extra: 1"}).has_value());
  ASSERT_TRUE(discover_models(fp.base_url(), "sk-1", {}).has_value());
  Json reqs = parse_json(fp.requests_json());
  // The entries are indexed below in call order, so the count has to hold first.
  ASSERT_EQ(reqs.as_array().size(), 2u);
  const Json& first = *reqs.as_array()[0].get("headers");
  EXPECT_EQ(first.get("authorization"), nullptr);
  EXPECT_EQ(get_string(first, "x-extra"), "1");
  EXPECT_NE(get_string(first, "user-agent").find("ZadavUV/1.0"), std::string::npos);
  EXPECT_EQ(get_string(reqs.as_array()[1].get("headers"), "authorization"), "Bearer sk-1");
  EXPECT_EQ(get_string(reqs.as_array()[1], "path"), "/v1/models");
}

TEST(Discovery, RefusesAnOversizedListAndUnreachableHosts) {
  zt::FakeProvider fp;
  // One padding text larger than the cap: the answer is refused, not cut.
  std::string big = R"({"models_body":{"data":[{"id":"a","pad":")" + std::string(k_discovery_max_bytes, 'x') + "\"}]}}";
  fp.configure(big);
  std::string error;
  EXPECT_FALSE(discover_models(fp.base_url(), "", {}, nullptr, &error).has_value());
  EXPECT_EQ(error, "The model list is larger than 8 MB, so it was not read.");

  // Cleared so that the earlier size message cannot be mistaken for one from the next call.
  error.clear();
  const std::string dead = "http://127.0.0.1:" + std::to_string(zt::free_port()) + "/v1";
  EXPECT_FALSE(discover_models(dead, "", {}, nullptr, &error).has_value());
  // An unreachable host gives no value and no message, unlike the oversized list, so callers
  // cannot rely on error being filled after a failure.
  EXPECT_EQ(error, "");
  // A URL with a file scheme gives no list either.
  EXPECT_FALSE(discover_models("file:///etc", "", {}).has_value());
}

}  // namespace
