// riru-didi/deck: the pitch deck builder. Slide records, the formatting of
// slide figures, the HTML of slides and blocks with their SVG charts, and the
// tracing of every stated figure back to the seed files.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/decimal.h"
#include "runtime/val.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_deck {

// The deck tool's own failure: printed as "deck.py: " + message, exit code.
struct DeckError : std::runtime_error {
  int code;
  DeckError(const std::string& message, int exit_code) : std::runtime_error(message), code(exit_code) {}
};

// One entry of a block; which texts are filled depends on the block's kind.
struct Item {
  std::string text1, text2, text3, text4;
  vove::Decimal amount{0LL};
  bool us = false;
};

// One content block of a slide.
struct Block {
  std::string kind, text, label;
  std::vector<Item> items;
};

struct Slide {
  std::string key, title, foot;
  std::vector<Block> blocks;
  long long number = 0;
};

// One plan section as the deck reads it.
struct Sec {
  std::string heading, pitch;
  std::vector<std::string> points;
};
using SectionMap = std::map<std::string, Sec>;

inline constexpr std::pair<std::string_view, std::string_view> SECTIONS[] = {
    {"executive_summary", "Executive summary"},
    {"problem", "Problem"},
    {"solution", "Solution"},
    {"market", "Market"},
    {"competition", "Competition"},
    {"business_model", "Business model"},
    {"go_to_market", "Go-to-market"},
    {"financial_plan", "Financial plan"},
    {"use_of_funds", "Use of funds"},
};
inline constexpr std::string_view ORDER[] = {"title",          "problem",      "solution", "market",     "competition",
                                             "business_model", "go_to_market", "team",     "financials", "ask"};
inline constexpr std::string_view CHECK =
    "<svg width=\"26\" height=\"26\" viewBox=\"0 0 26 26\" aria-hidden=\"true\"><circle cx=\"13\" cy=\"13\" r=\"13\" "
    "fill=\"var(--brand)\"/><path d=\"M7.5 13.5l3.6 3.6 7.4-7.6\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2.6\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
inline constexpr std::string_view MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Slide value formatting (money, short_money, month_name, trim and D are in
// seed.h, shared with the plan tool).
vove::Decimal rnd(const vove::Val& value, long long places);
vove::Decimal rnd(const vove::Decimal& value, long long places);
std::string pct(const vove::Val& value, long long places);
std::string count(const vove::Val& value);
std::string cap(const std::string& text);
std::string theme_word(const vove::Val& value);
bool eq_one(const vove::Val& value);
std::vector<Block> section_blocks(const SectionMap& sections, const std::string& key, const std::string& kind);

// HTML.
std::string esc(const std::string& text);
std::string initials(const std::string& name);
std::string market_svg(const std::vector<Item>& items);
std::string bars_svg(const std::vector<Item>& items, const std::string& label);
vove::Decimal peak_of(const std::vector<Item>& items);
std::string render_block(const Block& block);
std::string render_slide(const Slide& slide, const std::string& name);
std::string css_format(const std::map<std::string, std::string>& vars);
std::string mix(const std::string& a, const std::string& b, double t);

// Slide texts and their measures, for the outline and the lint.
std::vector<std::string> block_texts(const Block& block);
std::vector<std::string> body_texts(const Slide& slide);
long long words(const std::vector<std::string>& texts);
long long sentences(const std::string& text);
using SeedFiles = std::vector<std::pair<std::string, std::optional<vove::Val>>>;
std::optional<vove::Val> file_of(const SeedFiles& files, const std::string& name);
std::vector<std::string> kinds_of(const std::vector<Slide>& slides, const std::string& key);

// The deck's inputs: the plan, its four companion files and the brand.
struct Brand {
  std::string brand, ink, accent;
};
struct Loaded {
  vove::Val plan;
  SeedFiles files;
};
vove::Val pget(const vove::Val& value, const std::string& key);
vove::Val req(const vove::Val& value, const std::string& key);
std::string strip_str(const vove::Val& value);
std::string join_str(const vove::Val& value);
std::optional<vove::Val> read_json(const std::string& path, const std::string& what, bool required);
Loaded load(const vove::Val& args);
Brand brand_of(const vove::Val& plan, const std::map<std::string, std::string>& options);
SectionMap section_map(const vove::Val& plan);

// The deck: its slides, its page and its lint.
std::vector<Slide> build_slides(const vove::Val& plan);
std::string render(const vove::Val& plan, const std::vector<Slide>& slides, const Brand& brand);
std::vector<std::string> lint(const vove::Val& plan, const std::vector<Slide>& slides, const SeedFiles& files);
int cmd_build(const vove::Val& args);
int cmd_outline(const vove::Val& args);
int cmd_lint(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::seed_deck
