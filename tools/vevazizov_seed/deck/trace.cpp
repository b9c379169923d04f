// The texts a slide shows and their measures: what the lint traces to the
// seed files, counts words in and reads sentences from.
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/deck/deck.h"

namespace vevazizov::seed_deck {

namespace {

// Flattens slides into lists of strings and measures them. block_texts picks the item fields that
// belong to a block's kind, body_texts runs it over a whole slide and drops empty strings, and
// such a list is what words takes. words and sentences both split a text into pieces and count a
// piece when it holds an ASCII letter or digit, so a lone dash or bullet adds nothing. The
// functions share no state.
bool has_alnum(const std::string& text) {
  for (unsigned char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return false;
}

}  // namespace

std::vector<std::string> block_texts(const Block& b) {
  std::vector<std::string> out;
  const std::string& k = b.kind;
  auto maybe = [&](const std::string& t) {
    if (!t.empty()) out.push_back(t);
  };
  // A kind that none of these branches names yields an empty list, so a new kind needs its own
  // branch before its texts are counted.
  if (k == "lead" || k == "meta" || k == "tagline") {
    maybe(b.text);
  } else if (k == "points" || k == "steps") {
    for (const Item& it : b.items) out.push_back(it.text1);
  } else if (k == "stats" || k == "tiles" || k == "side") {
    // These pushes do not test for empty strings, so each item keeps its two places in the list;
    // body_texts filters the empty ones later.
    for (const Item& it : b.items) {
      out.push_back(it.text1);
      out.push_back(it.text2);
    }
  } else if (k == "market") {
    for (const Item& it : b.items) {
      out.push_back(it.text1);
      out.push_back(it.text2);
      out.push_back(it.text3);
    }
  } else if (k == "cards") {
    for (const Item& it : b.items) {
      maybe(it.text1);
      maybe(it.text2);
      maybe(it.text3);
      maybe(it.text4);
    }
  } else if (k == "team") {
    for (const Item& it : b.items) {
      maybe(it.text1);
      maybe(it.text2);
      maybe(it.text3);
    }
  } else if (k == "bars" || k == "funds") {
    maybe(b.label);
    for (const Item& it : b.items) {
      out.push_back(it.text1);
      out.push_back(it.text2);
    }
  }
  return out;
}

std::vector<std::string> body_texts(const Slide& slide) {
  std::vector<std::string> out;
  for (const Block& b : slide.blocks)
    for (std::string& t : block_texts(b))
      if (!t.empty()) out.push_back(std::move(t));
  return out;
}

long long words(const std::vector<std::string>& texts) {
  long long n = 0;
  for (const std::string& t : texts)
    for (const std::string& piece : vove::split_ws(t))
      if (has_alnum(piece)) ++n;
  return n;
}

long long sentences(const std::string& text) {
  long long n = 0;
  // The lookbehind leaves the end mark on its sentence and the split needs white space after it:
  // "Up 3.5x. Live now!" gives two pieces, because no space follows the dot in 3.5.
  for (const std::string& piece : vove::re::compile("(?<=[.!?])\\s+").split(vove::strip(text)))
    if (has_alnum(piece)) ++n;
  return n;
}

// The first entry with the name wins; nullopt tells an absent file from one that holds a null
// value.
std::optional<vove::Val> file_of(const SeedFiles& files, const std::string& name) {
  for (const auto& [file, value] : files)
    if (file == name) return value;
  return std::nullopt;
}

// Slides that share the key all contribute, in slide order, and repeated kinds are kept.
std::vector<std::string> kinds_of(const std::vector<Slide>& slides, const std::string& key) {
  std::vector<std::string> out;
  for (const Slide& s : slides)
    if (s.key == key)
      for (const Block& b : s.blocks) out.push_back(b.kind);
  return out;
}

}  // namespace vevazizov::seed_deck
