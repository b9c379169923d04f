// XML documents for the built-in tools, in the manner of Python's
// xml.etree.ElementTree.fromstring: a tree of elements with text, tails,
// attributes and "{namespace}local" names. No document type processing and
// only the five predefined entities, so nothing is ever fetched or expanded.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vove::xml {

// A malformed document: "mismatched tag: line 3, column 2" (columns count
// code points from 0, lines from 1).
struct ParseError : std::runtime_error {
  explicit ParseError(const std::string& message) : std::runtime_error(message) {}
};

// One element. Text and tails are "" when absent; comments and processing
// instructions are not kept.
struct Node {
  std::string tag;
  std::string text;
  std::string tail;
  std::vector<std::pair<std::string, std::string>> attrib;
  std::vector<std::shared_ptr<Node>> children;

  // Releases deep subtrees without one native frame per level. (No
  // constructors are declared, so a Node stays an aggregate.)
  ~Node();

  // The value of the first attribute named key, else dflt.
  std::string get(const std::string& key, const std::string& dflt) const;

  // Calls f on this element and every element below it, in document order
  // of the start tags. An explicit stack keeps deep trees off the C++ stack.
  template <class F>
  void iter(F&& f) const {
    std::vector<const Node*> stack{this};
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      f(*node);
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
        if (*it) stack.push_back(it->get());
    }
  }
};

// The tag without its "{namespace}" part.
std::string local(const std::string& tag);

// Parses a whole document and returns its root element; throws ParseError.
std::shared_ptr<Node> fromstring(const std::string& text);

namespace detail {
// The text converted to UTF-8 from a lower-cased encoding name (the Latin-1
// and Windows-1252 names; anything else is returned unchanged).
std::string to_utf8(const std::string& text, const std::string& encoding);
}  // namespace detail

}  // namespace vove::xml
