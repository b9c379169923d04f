// Small helpers shared by the media kit and the content tools: value checks,
// number and text conversions, path splitting, standard input, help on
// standard error, the hook formulas and exact statistics. Each reproduces the
// behaviour and error text of the Python built-in it is named after.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/argparse.h"
#include "runtime/val.h"

namespace vevazizov::master {

void need_hashable(const vove::Val& v);                  // TypeError for list and dict
bool key_eq(const vove::Val& a, const vove::Val& b);     // == of two dict keys
std::vector<vove::Val> iterate(const vove::Val& v);      // for x in v
vove::Dict& as_dict(const vove::Val& v);                 // v.get: AttributeError unless a dict
const std::string& re_text(const vove::Val& v);          // TypeError unless a str
std::string ascii_digits(const std::string& text);       // Unicode decimal digits to ASCII
bool py_space(uint32_t cp);                              // str.isspace() of one code point
double py_float(const std::string& text);                // float(text)
std::string universal_newlines(const std::string& text); // CR LF and CR to LF
std::string read_stdin_text();                           // sys.stdin.read()
// What a one-file tool reads: standard input for "-", else the file as UTF-8.
std::string read_input(const std::string& src);
// The optional positional "input" of the one-file tools: a file, or "-" (the
// default) for standard input.
vove::Arg& input_arg(vove::Parser& parser, const std::string& help);
std::string strip_chars(const std::string& text, const std::string& chars);
std::string lstrip_ws(const std::string& text);
std::pair<std::string, std::string> splitext(const std::string& path);
std::string slop_pattern(const std::string& phrase);
const std::string& arg_after(const std::vector<std::string>& args, int32_t i);
// The tools that read their command line by hand: the words without every
// `flag` and whether it was there; the word after the first `name` (absent
// when there is no `name`, IndexError when it is the last word); and the
// words that are neither options nor numbers (^[\d.]+$).
std::pair<std::vector<std::string>, bool> take_flag(const std::vector<std::string>& argv, const std::string& flag);
std::optional<std::string> option_value(const std::vector<std::string>& args, const std::string& name);
std::vector<std::string> plain_words(const std::vector<std::string>& args);
void print_help_stderr(vove::Parser& parser);
vove::Val load_hooks();
double stat_mean(const std::vector<double>& data);
std::vector<double> grow_expansion(const std::vector<double>& e, double x);
double int_mean(const std::vector<int64_t>& data);
double int_pstdev(const std::vector<int64_t>& data);
// sum() of floats: Neumaier's compensated sum, the correction added at the end
// when it is finite and not zero.
double py_sum(const std::vector<double>& data);

}  // namespace vevazizov::master

#include <stdexcept>

// Helpers of the ig tools: Python's type names, word lists, int(), zfill,
// expanduser, indexing and equality, with Python's error texts.
namespace vevazizov::ig {

extern const char* const WORD_RE;
// Concrete-detail pattern of the humanizing and linting tools.
extern const char* const CONCRETE_RE;

std::string type_of(const vove::Val& v);
std::vector<std::string> words(const std::string& text);
int64_t py_trunc(double x);
std::string pad0(const std::string& text, uint64_t width);
std::string expanduser(const std::string& path);
std::vector<vove::Val> iterate_py(const vove::Val& v);
vove::Val& getitem(const vove::Val& v, const std::string& key);
void hashable(const vove::Val& v);
bool py_eq(const vove::Val& a, const vove::Val& b);

}  // namespace vevazizov::ig

// Helpers of the x tools: the one page fetch with urllib's errors, and small
// text helpers.
namespace vevazizov::xs {

class HttpError : public std::runtime_error {
 public:
  explicit HttpError(int64_t status);
  int64_t code;
};

class NetError : public std::runtime_error {
 public:
  explicit NetError(const std::string& reason) : std::runtime_error("<urlopen error " + reason + ">") {}
};

std::string url_get(const std::string& url, const std::string& user_agent, int64_t timeout);
std::string http_reason(int64_t code);
vove::Val check(const std::string& status, const std::string& check, const std::string& detail);
std::string first_line(const std::string& text);
std::string int_list(const std::vector<int64_t>& values);
std::string err_text(const std::exception& e);
std::string rstrip_chars(const std::string& text, const std::string& chars);

}  // namespace vevazizov::xs

// Helpers of the YouTube tools and the other tools that build their dicts the
// same way: dict building, subscripts, JSON printing and int() of a text.
namespace vevazizov::yt {

vove::Val dict_of(std::initializer_list<std::pair<const char*, vove::Val>> pairs);
vove::Val subscript(const vove::Val& v, const std::string& key);
// print(json.dumps(v, indent=indent, ensure_ascii=...)); the YouTube tools of
// the timing family keep non-ASCII text raw, the hook scorer escapes it.
void print_json(const vove::Val& v, int indent, bool ensure_ascii = false);
int64_t pint(const std::string& text);
int64_t count_sub(const std::string& haystack, const std::string& needle);

}  // namespace vevazizov::yt
