// The front-matter YAML reader and writer: the worked cases of each rule, the
// nesting bound, and what the writer's output reads back as.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/json.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/yaml.h"

namespace m = vevazizov::modder;
namespace yd = vevazizov::modder::yaml_detail;

namespace {

// The value as JSON text, dates marked, so cases compare as one string.
std::string show(const vove::Val& v) {
  if (m::is_date(v)) return "date:" + v.s;
  if (v.is_list()) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.l->size(); ++i) s += (i ? "," : "") + show((*v.l)[i]);
    return s + "]";
  }
  if (v.is_dict()) {
    std::string s = "{";
    bool first = true;
    for (auto& [k, x] : v.d->items) {
      s += (first ? "" : ",") + vove::dumps(vove::Val(k)) + ":" + show(x);
      first = false;
    }
    return s + "}";
  }
  vove::DumpOpts o;
  o.ensure_ascii = false;
  return vove::dumps(v, o);
}

std::string load(const std::string& text) {
  try {
    return show(m::yaml_load(text));
  } catch (const m::YamlError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(QvYaml, Reader) {
  const std::pair<const char*, const char*> cases[] = {
      {"# only\n\n", "null"},
      {"k:\n", "{\"k\":null}"},
      {"a: ''\nb:\n", "{\"a\":\"\",\"b\":null}"},
      {"b: 1\na: 2\nb: 3\n", "{\"b\":3,\"a\":2}"},
      {"k:\n- a\n- b\n", "{\"k\":[\"a\",\"b\"]}"},
      {"k:\n  - a\n", "{\"k\":[\"a\"]}"},
      {"- name: a\n  v: 1\n- name: b\n", "[{\"name\":\"a\",\"v\":1},{\"name\":\"b\"}]"},
      {"-   a: 1\n    b: 2\n", "[{\"a\":1,\"b\":2}]"},
      {"k: C# and more\n", "{\"k\":\"C# and more\"}"},
      {"k: a # note\n", "{\"k\":\"a\"}"},
      {"k: 'x' # c\n", "{\"k\":\"x\"}"},
      {"k: 'x' y\n", "error: expected <block end>, but found '<scalar>' (line 1)"},
      {"k: \"a\n\n   b\"\n", "{\"k\":\"a b\"}"},
      {"k: |\n  one\n\n  two\n", "{\"k\":\"one\\n\\ntwo\\n\"}"},
      {"k: |-\n  one\n\n  two\n", "{\"k\":\"one\\n\\ntwo\"}"},
      {"k: >\n  a\n  b\n", "{\"k\":\"a b\\n\"}"},
      {"k: [a,\nb]\n", "{\"k\":[\"a\",\"b\"]}"},
      {"k: [a] x\n", "error: expected <block end>, but found 'x' (line 1)"},
      {"k: !!str 12\n", "{\"k\":12}"},
      {"k: *ref\n", "error: found undefined alias 'ref' (line 1)"},
      {"k: @x\n", "error: found character '@' that cannot start any token (line 1)"},
      {"a: 1\n  b: 2\n", "error: mapping values are not allowed here (line 2)"},
      {"a: 1\n- b\n", "error: expected <block end>, but found '-' (line 2)"},
      {"a: 1\nb\n", "error: could not find expected ':' (line 2)"},
      {"a: 1\n  b\n", "{\"a\":\"1 b\"}"},
      {"d: 2024-02-29\n", "{\"d\":date:2024-02-29}"},
      {"d: 2023-02-29\n", "error: day is out of range for month"},
      {"d: 2024-13-01\n", "error: month must be in 1..12"},
      {"k: [a: 1, b]\n", "{\"k\":[{\"a\":1},\"b\"]}"},
      {"k: {a: 1, b}\n", "{\"k\":{\"a\":1,\"b\":null}}"},
      {"k: {1: x, true: y, ~: z}\n", "{\"k\":{\"1\":\"x\",\"True\":\"y\",\"None\":\"z\"}}"},
      {"k: [a,,b]\n", "error: while parsing a flow sequence, expected ',' or ']' (line 1)"},
      {"k: [a  b, http://x.y/z, x#y]\n", "{\"k\":[\"a b\",\"http://x.y/z\",\"x#y\"]}"},
      {"k: [a\n", "error: while parsing a flow sequence, expected ',' or ']', but got end of stream (line 1)"},
      {"k: [a}\n", "error: while parsing a flow sequence, expected ',' or ']', but got '}' (line 1)"},
      {"k: \"\\x41\\u00e9\"\n", "{\"k\":\"A\xC3\xA9\"}"},
      {"k: \"\\q\"\n", "error: found unknown escape character 'q' at line 1"},
      {"k: \"\\x4z\"\n", "error: expected escape sequence of 2 hexadecimal numbers at line 1"},
      {"k: 'it''s'\n", "{\"k\":\"it's\"}"},
      {"1: x\ntrue: y\n", "{\"1\":\"x\",\"true\":\"y\"}"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(load(in), want) << in;
}

TEST(QvYaml, PlainScalars) {
  const std::pair<const char*, const char*> cases[] = {
      {"yes", "true"}, {"On", "true"}, {"FALSE", "false"}, {"~", "null"}, {"y", "\"y\""},
      {"0x1F", "31"},  {"-0x1F", "-31"}, {"0b101", "5"},  {"017", "15"},   {"0o17", "\"0o17\""},
      {"08", "\"08\""}, {"0b", "\"0b\""}, {"-0_", "0"},   {"1_000", "1000"}, {"+7", "7"},
      {"1:30", "90"},  {"-1:30", "-90"}, {"1::30", "\"1::30\""}, {"1:_", "\"1:_\""},
      {"1000000000000000000", "1000000000000000000"}, {"1.5", "1.5"}, {"1.", "1.0"}, {"-.5", "-0.5"},
      {"1_0.5", "10.5"}, {"6.02e+23", "6.02e+23"}, {"1e5", "\"1e5\""}, {"1.5e+", "\"1.5e+\""},
      {"-.inf", "-Infinity"}, {".NaN.", "\".NaN.\""}, {"2024-1-01", "\"2024-1-01\""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(show(yd::resolve_plain(in)), want) << in;
  EXPECT_TRUE(std::isnan(yd::resolve_plain(".nan").f));
  EXPECT_EQ(yd::resolve_plain("-1000000000000000000").s, "-1000000000000000000");
  EXPECT_THROW(yd::resolve_plain("0xFFFFFFFFFFFFFFFFFF"), std::out_of_range);
  EXPECT_THROW(yd::resolve_plain("9999999999999:0:0:0:0:0"), std::out_of_range);
}

TEST(QvYaml, NestingIsBounded) {
  // A hundred thousand brackets, or keys each nested one deeper: an error
  // naming the line, not an exhausted stack.
  EXPECT_EQ(load("k: " + std::string(100000, '[') + "\n"),
            "error: collections are too deeply nested (line 1)");
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_EQ(load(deep).rfind("error: collections are too deeply nested", 0), 0u);
  std::string ok = "k: " + std::string(500, '[') + std::string(500, ']') + "\n";
  EXPECT_EQ(load(ok).rfind("{\"k\":[[", 0), 0u);
}

TEST(QvYaml, Writer) {
  vove::Val d = vove::obj({{"title", "Hello"},
                           {"tags", vove::strlist({"a", "b"})},
                           {"meta", vove::Val::dict()},
                           {"list", vove::Val::list()}});
  std::string out;
  yd::dump_map(out, d, 0);
  EXPECT_EQ(out, "title: Hello\ntags:\n- a\n- b\nmeta: {}\nlist: []\n");
  vove::Val l = vove::obj({{"k", vove::Val::list({vove::obj({{"a", 1}, {"b", 2}}), vove::obj({{"c", 3}})})}});
  out.clear();
  yd::dump_map(out, l, 0);
  EXPECT_EQ(out, "k:\n- a: 1\n  b: 2\n- c: 3\n");
  const std::pair<const char*, const char*> strs[] = {
      {"true", "'true'"}, {"1", "'1'"},   {"a: b", "'a: b'"}, {"yes", "'yes'"}, {"1.5", "'1.5'"},
      {"0x10", "'0x10'"}, {"2024-01-01", "'2024-01-01'"}, {"2024-13-01", "'2024-13-01'"}, {"", "''"},
      {"it's", "it's"},   {"-x", "-x"},   {"?x", "?x"},       {"a#b", "a#b"},   {"-", "'-'"},
      {"- x", "'- x'"},   {"x:", "'x:'"}, {"a #b", "'a #b'"}, {" a", "' a'"},   {"'x'", "'''x'''"},
      {"a\nb", "\"a\\nb\""}, {"\x1b", "\"\\x1B\""}, {"a\xE2\x80\xA8" "b", "\"a\\u2028b\""},
  };
  for (auto [in, want] : strs) EXPECT_EQ(yd::dump_str(in), want) << in;
  EXPECT_EQ(yd::dump_scalar(vove::Val(2.0)), "2.0");
  EXPECT_EQ(yd::dump_scalar(vove::Val(1e16)), "1e+16");
  EXPECT_EQ(yd::dump_scalar(m::ydate("2024-01-05")), "2024-01-05");
  EXPECT_EQ(m::yrepr(m::ydate("2024-01-05")), "datetime.date(2024, 1, 5)");
  EXPECT_EQ(m::yrepr(vove::Val("x")), "'x'");
  EXPECT_EQ(m::yrepr(vove::Val()), "None");

  // What scaffolding writes reads back the same, line separators included.
  vove::Val note = vove::obj({{"title", "Odd\xE2\x80\xA8name: here"},
                              {"date", m::ydate("2025-01-02")},
                              {"tags", vove::strlist({"yes", "C#", "a b"})},
                              {"n", 3},
                              {"none", vove::Val()},
                              {"ok", true}});
  out.clear();
  yd::dump_map(out, note, 0);
  EXPECT_EQ(show(m::yaml_load(out)), show(note)) << out;
}

}  // namespace
