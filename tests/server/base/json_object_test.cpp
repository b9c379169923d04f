// Objects keep their members in byte order of the keys, whatever order they
// were read or built in, and the last of several equal keys read wins. These
// tables pin the written text, so a change of how objects are stored cannot
// change a single byte of any answer, state file or event.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/base/base.h"

namespace {

TEST(JsonObjects, DocumentsAreWrittenByteForByteAsBefore) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"{}",
       "{}"},
      {"{\"b\":1,\"a\":2,\"c\":3}",
       "{\"a\":2,\"b\":1,\"c\":3}"},
      {"{\"B\":1,\"a\":2,\"_\":3,\"0\":4,\"\":5}",
       "{\"\":5,\"0\":4,\"B\":1,\"_\":3,\"a\":2}"},
      {"{\"ab\":1,\"a\":2,\"a\\u0000\":3,\"abc\":4,\"b\":5}",
       "{\"a\":2,\"a\\u0000\":3,\"ab\":1,\"abc\":4,\"b\":5}"},
      {"{\"\\u00e9\":1,\"z\":2,\"\\u007f\":3,\"~\":4,\"\\u0080\":5,\"\\ud83d\\ude00\":6}",
       "{\"z\":2,\"~\":4,\"\x7f\":3,\"\xc2\x80\":5,\"\xc3\xa9\":1,\"\xf0\x9f\x98\x80\":6}"},
      {"{\"k\":1,\"k\":2,\"j\":0,\"k\":3}",
       "{\"j\":0,\"k\":3}"},
      {"{\"a\":1,\"\\u0061\":2}",
       "{\"a\":2}"},
      {"{\"x\":{\"z\":[{\"b\":2,\"a\":1}],\"y\":null},\"w\":[{},[],\"\",0,-0,false,true]}",
       "{\"w\":[{},[],\"\",0,-0,false,true],\"x\":{\"y\":null,\"z\":[{\"a\":1,\"b\":2}]}}"},
      {"{\"n\":[0.1,1e21,1e-7,-5,3.0,12345678901234567,123456789012345678,4.9e-324,1.7976931348623157e308,-0.0,100,1E2,2.5e-3,0.000001,1234.5]}",
       "{\"n\":[0.10000000000000001,1e+21,9.9999999999999995e-08,-5,3,12345678901234568,1.2345678901234568e+17,4.9406564584124654e-324,1.7976931348623157e+308,-0,100,100,0.0025000000000000001,9.9999999999999995e-07,1234.5]}"},
      {"{\"s\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\",\"t\":\"\\u00e9\\u20ac\",\"long\":\"0123456789abcdefghij0123456789abcdefghij\"}",
       "{\"long\":\"0123456789abcdefghij0123456789abcdefghij\",\"s\":\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\",\"t\":\"\xc3\xa9\xe2\x82\xac\"}"},
      {"{\"dup\":{\"a\":1},\"dup\":{\"b\":2},\"other\":[1,2,3]}",
       "{\"dup\":{\"b\":2},\"other\":[1,2,3]}"},
      {"[{\"m\":1,\"l\":2},{\"l\":3,\"m\":4},{\"k\":{\"k\":{\"k\":{}}}}]",
       "[{\"l\":2,\"m\":1},{\"l\":3,\"m\":4},{\"k\":{\"k\":{\"k\":{}}}}]"},
      {"{\"zzzzzzzzzzzzzzzzzzzz\":1,\"zzzzzzzzzzzzzzzz\":2,\"zzzzzzzzzzzzzzz\":3,\"zzzzzzzzzzzzzzzzz\":4}",
       "{\"zzzzzzzzzzzzzzz\":3,\"zzzzzzzzzzzzzzzz\":2,\"zzzzzzzzzzzzzzzzz\":4,\"zzzzzzzzzzzzzzzzzzzz\":1}"},
      {"\"plain\"",
       "\"plain\""},
      {"-12.5e1",
       "-125"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(parse_json(c.text)), c.written) << "text: " << c.text;
}

// The reader places each member where the previous object at the same depth
// had the same key; every way a neighbour can differ from that (another key,
// order, count, a repeat, an escaped spelling of the same key) must still give
// the sorted object with the last of equal keys, as each object read alone.
TEST(JsonObjects, NeighbouringObjectsOfAnyShapeReadAsAlone) {
  const char* const objects[] = {
      "{\"path\":\"src/a.ts\",\"size\":1,\"dir\":false}",
      "{\"path\":\"src/b.ts\",\"size\":2,\"dir\":true}",
      "{\"size\":3,\"path\":\"c\",\"dir\":false}",
      "{\"path\":\"d\",\"size\":4}",
      "{\"path\":\"e\",\"size\":5,\"dir\":false,\"extra\":[1]}",
      "{\"path\":\"f\",\"size\":6,\"dir\":false}",
      "{\"pat\":\"g\",\"size\":7,\"dir\":false}",
      "{\"paths\":\"h\",\"size\":8,\"dir\":false}",
      "{\"path\":\"i\",\"size\":9,\"dirs\":false}",
      "{\"path\":\"j\",\"path\":\"k\",\"dir\":false}",
      "{\"path\":\"l\",\"size\":10,\"path\":\"m\"}",
      "{\"p\\u0061th\":\"n\",\"size\":11,\"dir\":false}",
      "{\"path\":\"o\",\"size\":12,\"dir\":false}",
      "{}",
      "{\"path\":\"p\",\"size\":13,\"dir\":false}",
      "{\"a\\\"b\":1,\"\":2,\"\\u0001\":3}",
      "{\"a\\\"b\":4,\"\":5,\"\\u0001\":6}",
      "{\"a\\\\\":7,\"\":8,\"\\u0001\":9}",
      "{\"a long key of more than sixteen bytes\":1,\"b\":{\"x\":1,\"y\":2}}",
      "{\"a long key of more than sixteen bytes\":2,\"b\":{\"y\":3,\"x\":4}}",
      "{\"a long key of more than sixteen bytez\":3,\"b\":{\"x\":5,\"y\":6,\"x\":7}}",
      "{\"z\":1,\"y\":2,\"x\":3,\"w\":4,\"v\":5,\"u\":6,\"t\":7,\"s\":8,\"r\":9,\"q\":10,\"p\":11,\"o\":12,"
      "\"n\":13,\"m\":14,\"l\":15,\"k\":16,\"j\":17,\"i\":18,\"h\":19,\"g\":20,\"f\":21,\"e\":22,\"d\":23,"
      "\"c\":24,\"b\":25,\"a\":26,\"Z\":27,\"Y\":28,\"X\":29,\"W\":30,\"V\":31,\"U\":32,\"T\":33}",
      "{\"z\":1,\"y\":2}",
  };
  // Each object read as a document of its own, after an unrelated document
  // at every depth, is what a neighbour must equal.
  std::vector<std::string> alone;
  for (const char* o : objects) {
    parse_json("[[[{\"other\":1}]]]");
    parse_json("{\"other\":{\"other\":1}}");
    alone.push_back(dump_json(parse_json(o)));
  }
  for (const std::string& wrap : {std::string("%"), std::string("{\"list\":[%]}"), std::string("[[{\"k\":[%]}]]")}) {
    std::string items;
    std::string want_items;
    for (size_t i = 0; i < std::size(objects); ++i) {
      if (i) items += ",", want_items += ",";
      items += objects[i];
      want_items += alone[i];
    }
    auto wrapped = [&](const std::string& inner) {
      std::string out = wrap;
      const size_t at = out.find('%');
      return out.replace(at, 1, wrap == "%" ? "[" + inner + "]" : inner);
    };
    // Twice, so that the second reading starts on the first one's shapes.
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(dump_json(parse_json(wrapped(items))), wrapped(want_items)) << wrap << " round " << round;
  }
  // Objects read one per document, one after the other, also match.
  for (size_t i = 0; i < std::size(objects); ++i) EXPECT_EQ(dump_json(parse_json(objects[i])), alone[i]) << i;
  for (size_t i = std::size(objects); i-- > 0;) EXPECT_EQ(dump_json(parse_json(objects[i])), alone[i]) << i;
}

TEST(JsonObjects, AKeyLikeTheLastObjectsIsStillCheckedAsText) {
  // A key read from an escape leaves a control byte in the shape; the same
  // byte written raw in the next object is still refused.
  EXPECT_EQ(dump_json(parse_json("{\"\\u0001\":1,\"b\":2}")), "{\"\\u0001\":1,\"b\":2}");
  EXPECT_THROW(parse_json(std::string("{\"\x01\":1,\"b\":2}")), std::runtime_error);
  // A document that fails half way leaves nothing that misleads the next.
  EXPECT_EQ(dump_json(parse_json("[{\"b\":1,\"a\":2},{\"b\":3,\"a\":4}]")), "[{\"a\":2,\"b\":1},{\"a\":4,\"b\":3}]");
  EXPECT_THROW(parse_json("[{\"b\":1,\"a\":2},{\"b\":3,\"a\""), std::runtime_error);
  EXPECT_THROW(parse_json("[{\"b\":1,\"a\":2},{\"b\":3,\"a\":}]"), std::runtime_error);
  EXPECT_THROW(parse_json("[{\"b\":1,\"a\":2},{\"b\":3,\"a"), std::runtime_error);
  EXPECT_THROW(parse_json("[{\"b\":1,\"a\":2},{\"b\""), std::runtime_error);
  EXPECT_EQ(dump_json(parse_json("[{\"b\":5,\"a\":6},{\"a\":7,\"b\":8}]")), "[{\"a\":6,\"b\":5},{\"a\":7,\"b\":8}]");
  EXPECT_EQ(dump_json(parse_json("[{\"b\":5}]")), "[{\"b\":5}]");
}

// A small deterministic generator, so the large cases are the same on every run.
struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
};

// Keys of every length from empty to 55 bytes (short ones stored inline, long
// ones not), with bytes above 0x7f, shared prefixes and repeats.
std::string random_key(Lcg& g) {
  static const char alphabet[] = "aAzZ0_-.~\x7f\xc3\xa9";
  std::string k;
  const uint32_t n = g.next() % 41;
  const uint32_t prefix = g.next() % 3;
  if (prefix == 1) k = "provider:";
  if (prefix == 2) k = "zzzzzzzzzzzzzzz";
  for (uint32_t i = 0; i < n; ++i) k += alphabet[g.next() % (sizeof alphabet - 1)];
  return k;
}

// The text an ordered map of already written members gives: the writer's rules
// applied by hand, independent of how the value stores its members.
std::string written_by_oracle(const std::map<std::string, std::string>& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ',';
    out += json_escape(k) + ":" + v;
  }
  return out + "}";
}

TEST(JsonObjects, LargeObjectsReadAndBuiltInAnyOrderMatchAnOrderedMap) {
  for (int size : {1, 2, 7, 16, 17, 33, 100, 1000, 20000}) {
    Lcg g{static_cast<uint64_t>(size)};
    std::map<std::string, std::string> oracle;
    std::vector<std::pair<std::string, int>> members;
    for (int i = 0; i < size; ++i) {
      // About one key in eight repeats an earlier one.
      std::string k = !members.empty() && g.next() % 8 == 0 ? members[g.next() % members.size()].first
                                                             : random_key(g);
      members.emplace_back(k, i);
      oracle[k] = std::to_string(i);
    }
    std::string text = "{";
    for (const auto& [k, n] : members) {
      if (text.size() > 1) text += ", ";
      text += json_escape(k) + " : " + std::to_string(n);
    }
    text += "}";
    const std::string want = written_by_oracle(oracle);
    Json read = parse_json(text);
    EXPECT_EQ(dump_json(read), want) << "size " << size;
    EXPECT_EQ(read.as_object().size(), oracle.size());

    Json built;
    for (const auto& [k, n] : members) built[k] = n;
    EXPECT_EQ(dump_json(built), want) << "size " << size;
    EXPECT_EQ(built, read);

    // Every member is found under its key, and no absent key is.
    for (const auto& [k, v] : oracle) {
      const Json* m = read.get(k);
      ASSERT_NE(m, nullptr) << k;
      EXPECT_EQ(dump_json(*m), v);
    }
    EXPECT_EQ(read.get("absent key"), nullptr);

    // The same members read once each (no repeated key), then changed: a
    // member added, one replaced, one erased.
    std::string unique_text = "{";
    std::map<std::string, std::string> changed;
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (changed.count(it->first)) continue;
      changed[it->first] = std::to_string(it->second);
      if (unique_text.size() > 1) unique_text += ",";
      unique_text += json_escape(it->first) + ":" + std::to_string(it->second);
    }
    unique_text += "}";
    Json unique = parse_json(unique_text);
    EXPECT_EQ(dump_json(unique), want) << "size " << size;
    EXPECT_EQ(unique, read);
    unique["new key"] = "added";
    changed["new key"] = "\"added\"";
    unique[changed.begin()->first] = true;
    changed.begin()->second = "true";
    EXPECT_EQ(unique.as_object().erase(std::prev(changed.end())->first), 1u);
    changed.erase(std::prev(changed.end()));
    EXPECT_EQ(dump_json(unique), written_by_oracle(changed)) << "size " << size;
    EXPECT_EQ(dump_json(Json(unique)), written_by_oracle(changed)) << "size " << size;

    // Erasing every third member leaves the rest in order.
    int i = 0;
    for (auto it = oracle.begin(); it != oracle.end();) {
      if (i++ % 3 == 0) {
        EXPECT_EQ(built.as_object().erase(it->first), 1u);
        it = oracle.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(dump_json(built), written_by_oracle(oracle)) << "size " << size;
  }
}

TEST(JsonObjects, IteratorsWalkAndEraseInKeyOrderSmallAndLarge) {
  // 30 members stay a sorted vector; 200 built backwards get an index.
  for (int size : {30, 200}) {
    Json v;
    for (int i = size - 1; i >= 0; --i) v[std::to_string(1000 + i)] = i;
    JsonObject& o = v.as_object();
    std::string backwards;
    for (auto it = o.rbegin(); it != o.rend(); ++it) backwards += it->first.substr(2) + ",";
    std::string want_backwards;
    for (int i = size - 1; i >= 0; --i) want_backwards += std::to_string(1000 + i).substr(2) + ",";
    EXPECT_EQ(backwards, want_backwards);
    EXPECT_EQ(o.lower_bound("1005")->first, "1005");
    EXPECT_EQ(o.lower_bound("10055")->first, "1006");
    EXPECT_TRUE(o.lower_bound("2") == o.end());

    // Erase every member with an odd value while walking.
    for (auto it = o.begin(); it != o.end();) {
      if (it->second.as_number() == static_cast<int>(it->second.as_number() / 2) * 2) ++it;
      else it = o.erase(it);
    }
    ASSERT_EQ(o.size(), static_cast<size_t>(size / 2));
    int expect = 0;
    for (const auto& [k, m] : o) {
      EXPECT_EQ(k, std::to_string(1000 + expect));
      EXPECT_EQ(m, Json(expect));
      expect += 2;
    }
    // A range erase takes the first ten in order.
    o.erase(o.begin(), std::next(o.begin(), 10));
    EXPECT_EQ(o.begin()->first, "1020");
    EXPECT_EQ(o.size(), static_cast<size_t>(size / 2 - 10));
  }
}

// Member lists freed on one thread are handed out again on that thread; a
// value read on one thread is often freed on another. Objects of every size
// (so lists of every block size, and past what a thread keeps) cross threads
// both ways, grow and are copied, and still read and write as built.
TEST(JsonObjects, ObjectsMadeOnOneThreadLiveAndDieOnAnother) {
  auto document = [](int round, int members) {
    std::string text = "[";
    for (int copy = 0; copy < 400; ++copy) {
      if (copy) text += ",";
      text += "{";
      for (int m = 0; m < members; ++m) {
        if (m) text += ",";
        text += "\"key" + std::to_string((m * 7 + copy) % members) + "\":" + std::to_string(round + m);
      }
      text += "}";
    }
    return text + "]";
  };
  std::vector<std::pair<std::string, Json>> made;
  for (int round = 0; round < 3; ++round) {
    // Two threads read; the main thread (and each other's leftovers) free.
    std::vector<std::pair<std::string, Json>> a, b;
    std::thread reader_a([&] {
      for (int members = 1; members <= 40; members += 3) {
        const std::string text = document(round, members);
        a.emplace_back(dump_json(parse_json(dump_json(parse_json(text)))), parse_json(text));
      }
    });
    std::thread reader_b([&] {
      made.clear();
      for (int members = 2; members <= 40; members += 5) {
        const std::string text = document(round, members);
        Json v = parse_json(text);
        for (Json& o : v.as_array()) o["grown"] = members;
        b.emplace_back(dump_json(v), std::move(v));
      }
    });
    reader_a.join();
    reader_b.join();
    for (auto& [want, v] : a) {
      EXPECT_EQ(dump_json(v), want);
      Json copy = v;
      EXPECT_EQ(copy, v);
    }
    for (auto& [want, v] : b) EXPECT_EQ(dump_json(v), want);
    made = std::move(b);
  }
  // The last round's values die on the main thread after their thread ended.
  for (auto& [want, v] : made) EXPECT_EQ(dump_json(v), want);
  made.clear();
}

TEST(JsonObjects, LargeObjectsOrderKeysThatShareTheirFirstBytes) {
  // A large object is sorted by the first 24 bytes of its keys; keys alike
  // there (long shared prefixes, or a key and itself with zero bytes after
  // it) are ordered by their whole bytes, and a repeated key keeps its last
  // value, whatever order they come in.
  std::vector<std::string> keys;
  const std::string prefix(30, 'p');
  for (int i = 0; i < 300; ++i) keys.push_back(prefix + std::to_string(i * 37 % 300));
  for (const char* k : {"k", "k\\u0000", "k\\u0000\\u0000", "k\\u0001", "", "\\u0000"}) keys.push_back(k);
  for (int i = 0; i < 40; ++i) keys.push_back("provider:" + std::string(15, 'z') + std::to_string(i % 7));
  for (int order = 0; order < 2; ++order) {
    std::string text = "{";
    std::map<std::string, int> oracle;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string& k = keys[order ? keys.size() - 1 - i : i];
      if (i) text += ",";
      text += "\"" + k + "\":" + std::to_string(i);
      oracle[parse_json("\"" + k + "\"").as_string()] = static_cast<int>(i);
    }
    text += "}";
    const Json read = parse_json(text);
    std::map<std::string, std::string> want;
    for (const auto& [k, i] : oracle) want[k] = std::to_string(i);
    EXPECT_EQ(dump_json(read), written_by_oracle(want)) << "order " << order;
  }
}

TEST(JsonObjects, LargeListsOfEverySizeComeBackIntact) {
  // Large arrays and member lists are kept by the thread that freed them and
  // handed out again for a list of the same rounded size: lists of many
  // sizes around those steps, some kept and some freed, in turn on several
  // threads, must each hold exactly what was read into them.
  // The text, and what it must be written back as: the array as it stands,
  // the object's members in key order, the last of a repeated key kept.
  auto document = [](size_t n, int salt) {
    std::string array = "[", object = "{";
    std::map<std::string, size_t> members;
    for (size_t i = 0; i < n; ++i) {
      if (i) {
        array += ",";
        object += ",";
      }
      array += std::to_string(i * 31 + salt);
      const std::string key = "k" + std::to_string((i * 7919 + salt) % (n * 2));
      object += "\"" + key + "\":" + std::to_string(i);
      members[key] = i;
    }
    std::string sorted = "{";
    for (const auto& [key, i] : members) {
      if (sorted.size() > 1) sorted += ",";
      sorted += "\"" + key + "\":" + std::to_string(i);
    }
    return std::pair{"{\"a\":" + array + "],\"o\":" + object + "}}", "{\"a\":" + array + "],\"o\":" + sorted + "}}"};
  };
  std::vector<std::thread> threads;
  std::vector<std::string> failures[3];
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::pair<std::string, Json>> kept;
      for (size_t n : {30, 200, 257, 300, 1000, 1023, 1025, 1800, 4000, 9000, 16385, 40000}) {
        for (int round = 0; round < 3; ++round) {
          const auto [text, want] = document(n, t * 10 + round);
          Json v = parse_json(text);
          if (dump_json(v) != want) failures[t].push_back(std::to_string(n));
          if (round == 1) kept.emplace_back(want, std::move(v));
        }
      }
      // Lists freed and handed out again since must not have touched these.
      for (const auto& [want, v] : kept)
        if (dump_json(v) != want) failures[t].push_back("kept " + want.substr(0, 40));
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
}

TEST(JsonObjects, BuildingKeepsByteOrderAndMapRules) {
  Json v;
  v["b"] = 1;
  v["a"] = "x";
  v["B"]["inner"] = true;
  v["a"] = "y";  // replaces
  EXPECT_EQ(dump_json(v), "{\"B\":{\"inner\":true},\"a\":\"y\",\"b\":1}");

  // An initializer list keeps the first of two equal keys, and inserting an
  // existing key leaves its value alone, as for every ordered map.
  Json w{JsonObject{{"k", 1}, {"j", 2}, {"k", 3}}};
  EXPECT_EQ(dump_json(w), "{\"j\":2,\"k\":1}");
  JsonObject& o = w.as_object();
  EXPECT_FALSE(o.insert({"k", Json(9)}).second);
  EXPECT_FALSE(o.emplace("j", 9).second);
  EXPECT_TRUE(o.emplace("i", 0).second);
  EXPECT_EQ(dump_json(w), "{\"i\":0,\"j\":2,\"k\":1}");
  EXPECT_EQ(o.count("j"), 1u);
  EXPECT_EQ(o.count("x"), 0u);
  EXPECT_TRUE(o.find("x") == o.end());
  EXPECT_EQ(o.find("k")->second, Json(1));
  EXPECT_EQ(o.at("i"), Json(0));
  EXPECT_THROW(o.at("x"), std::out_of_range);
  EXPECT_EQ(o.erase("x"), 0u);
  o.erase(o.find("j"));
  EXPECT_EQ(dump_json(w), "{\"i\":0,\"k\":1}");

  // A copy is a whole tree of its own.
  Json copy = v;
  copy["B"]["inner"] = false;
  copy["c"] = Json();
  EXPECT_EQ(dump_json(v), "{\"B\":{\"inner\":true},\"a\":\"y\",\"b\":1}");
  EXPECT_EQ(dump_json(copy), "{\"B\":{\"inner\":false},\"a\":\"y\",\"b\":1,\"c\":null}");
  EXPECT_FALSE(copy == v);

  // Members are visited in key order with their keys and values.
  std::string seen;
  for (const auto& [k, m] : copy.as_object()) seen += k + "=" + dump_json(m) + ";";
  EXPECT_EQ(seen, "B={\"inner\":false};a=\"y\";b=1;c=null;");

  // Objects equal member by member compare equal, whatever order built them.
  Json p, q;
  for (const char* k : {"x", "y", "z"}) p[k] = k;
  for (const char* k : {"z", "x", "y"}) q[k] = k;
  EXPECT_EQ(p, q);
  q["z"] = 1;
  EXPECT_FALSE(p == q);
}

}  // namespace
