// The reader keeps, per thread and per nesting depth, the shape of the last
// small object it read, to build the next one in place. Whatever came
// before on the thread, a document must read exactly as it does alone on a
// fresh thread.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"

namespace {

// The dump of text read on the calling thread, or its error.
std::string read_here(const std::string& text) {
  try {
    return dump_json(parse_json(text));
  } catch (const std::runtime_error& e) {
    return std::string("error: ") + e.what();
  }
}

// The same on a thread that has read nothing before.
std::string read_alone(const std::string& text) {
  std::string out;
  std::thread t([&] { out = read_here(text); });
  t.join();
  return out;
}

// Each text read in turn on one fresh thread, as a connection thread of the
// pool reads the bodies of one client after another.
std::vector<std::string> read_in_turn(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::thread t([&] {
    for (const std::string& text : texts) out.push_back(read_here(text));
  });
  t.join();
  return out;
}

std::string member(const std::string& key, const std::string& value) { return "\"" + key + "\":" + value; }

// An object of n members taking the given keys by turns (repeats once n
// passes their number); values differ so the winner of each key shows.
std::string object_by_turns(const std::vector<std::string>& keys, int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += member(keys[static_cast<size_t>(i) % keys.size()], std::to_string(i));
  }
  return s + "}";
}

// depth - 1 arrays around the items, so that objects among them are read at
// that depth.
std::string at_depth(const std::string& items, int depth) {
  std::string s = items;
  for (int d = 1; d < depth; ++d) s = "[" + s + "]";
  return s;
}

struct Placement {
  const char* name;
  std::vector<std::string> keys;  // of the large object with repeats
};

// The small objects before and after hold "expression" and "zz"; the keys of
// the large one sort before, after and among them.
const Placement kPlacements[] = {
    {"before", {"a", "b"}},
    {"after", {"zzy", "zzz"}},
    {"among", {"f", "zy"}},
};

const int kDepths[] = {1, 2, 32};
const int kCounts[] = {31, 32, 33, 64};

TEST(JsonShapes, AnObjectReadsAsAloneWhateverTheThreadReadBefore) {
  const std::string first = "{\"expression\":\"1+1\",\"zz\":1}";
  const std::string last = "{\"expression\":\"2+3\",\"zz\":[1,2,3]}";
  const std::string last_alone = read_alone(last);
  ASSERT_EQ(last_alone, "{\"expression\":\"2+3\",\"zz\":[1,2,3]}");
  for (const Placement& p : kPlacements) {
    for (const int depth : kDepths) {
      for (const int n : kCounts) {
        SCOPED_TRACE(std::string(p.name) + ", depth " + std::to_string(depth) + ", " + std::to_string(n) +
                     " members");
        const std::string large = object_by_turns(p.keys, n);
        // Across documents on one thread (bodies of one connection).
        const std::vector<std::string> docs = {at_depth(first, depth), at_depth(large, depth),
                                               at_depth(last, depth), at_depth(last, depth)};
        const std::vector<std::string> got = read_in_turn(docs);
        ASSERT_EQ(got.size(), docs.size());
        for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(got[i], read_alone(docs[i])) << "document " << i;
        EXPECT_EQ(got[2], at_depth(last_alone, depth));
        // Within one document: the three objects side by side.
        const std::string one = at_depth(first + "," + large + "," + last + "," + last, depth);
        const std::vector<std::string> again = read_in_turn({one, one});
        EXPECT_EQ(again[0], read_alone(one));
        EXPECT_EQ(again[1], again[0]);
      }
    }
  }
}

// The sign-in body that ended the server: a 33-member object repeating two
// keys between two small objects of other keys, inside a larger body.
TEST(JsonShapes, TheRepeatedKeysBodyBetweenSmallObjectsReadsWhole) {
  std::string junk = "{\"x\":1,\"y\":2}," + object_by_turns({"a", "b"}, 33) + ",{\"x\":\"" +
                     std::string(200, 'Q') + "\",\"y\":[1,2,3]}";
  const std::string body = "{\"password\":\"x\",\"junk\":[" + junk + "]}";
  const std::vector<std::string> got = read_in_turn({body, body, "{\"x\":\"after\",\"y\":0}"});
  const Json v = parse_json(got[0]);
  const JsonArray& list = v.get("junk")->as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].get("x")->as_string(), std::string(200, 'Q'));
  EXPECT_EQ(dump_json(*list[2].get("y")), "[1,2,3]");
  EXPECT_EQ(dump_json(list[1]), "{\"a\":32,\"b\":31}");
  EXPECT_EQ(got[1], got[0]);
  EXPECT_EQ(got[2], "{\"x\":\"after\",\"y\":0}");
}

// A shape followed by objects that stop short, run long or change a key
// mid-way, at every position, still reads each object as written.
TEST(JsonShapes, LeavingAShapeAtAnyMemberKeepsEveryMember) {
  std::vector<std::string> keys;
  for (int i = 0; i < 32; ++i) keys.push_back("k" + std::to_string(100 - i));
  const std::string shape = object_by_turns(keys, 32);
  std::vector<std::string> docs;
  for (int cut = 0; cut <= 33; ++cut) {
    docs.push_back(shape);
    std::vector<std::string> other = keys;
    if (cut < 32) other[static_cast<size_t>(cut)] = "zz";
    else other.push_back("extra");
    docs.push_back(object_by_turns(other, cut < 32 ? 32 : 33));
    docs.push_back(object_by_turns(keys, cut));  // shorter: the first cut members
  }
  const std::vector<std::string> got = read_in_turn(docs);
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(got[i], read_alone(docs[i])) << docs[i];
}

}  // namespace
