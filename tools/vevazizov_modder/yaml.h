// The YAML subset of knowledge-base front matter: a reader (block and flow
// collections, quoted and block scalars, YAML 1.1 plain-scalar types, dates)
// and a writer that the reader reads back. Nesting is bounded, and long
// scalars are read in time linear in their length.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/val.h"

namespace vevazizov::modder {

struct YamlError : std::runtime_error {
  explicit YamlError(const std::string& m) : std::runtime_error(m) {}
};

// The mark a date value carries in the integer slot of its str value.
constexpr std::int64_t DATE_MARK = 514686;
// Deepest nesting of collections the reader accepts.
constexpr int kYamlMaxDepth = 1000;

vove::Val yaml_load(const std::string& text);
vove::Val ydate(const std::string& text);
inline bool is_date(const vove::Val& v) { return v.is_str() && v.i == DATE_MARK; }
std::string yrepr(const vove::Val& v);

namespace yaml_detail {
vove::Val resolve_plain(const std::string& text);
std::string strip_comment(const std::string& text);
std::string quoted(const std::string& text, std::size_t& pos, int number);
std::string dq_unescape(const std::string& raw, int number);
vove::Val flow(const std::string& text, std::size_t& pos, int number, int depth = 0);
void dump_map(std::string& out, const vove::Val& value, int indent);
std::string dump_str(const std::string& text);
std::string dump_scalar(const vove::Val& value);
bool plain_ok(const std::string& text);
}  // namespace yaml_detail

}  // namespace vevazizov::modder
