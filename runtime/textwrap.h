// Paragraph wrapping as Python's textwrap.wrap with its default options: long
// words broken, breaks after hyphens, whitespace dropped at line edges.
// Only U+0020 counts as a space here; callers collapse other whitespace first.
// Lengths and the width are code points.
#pragma once

#include <string>
#include <vector>

namespace vove::ap::tw {

// The chunks the filling works on: runs of spaces, words (split after the
// hyphens of compound words) and dash runs between words.
std::vector<std::string> chunks(const std::string& text);
// The lines of text filled to at most width code points, without line ends.
// A width of 0 puts one code point on each line; a negative width raises
// ValueError "invalid width -N (must be > 0)".
std::vector<std::string> wrap(const std::string& text, int width);

}  // namespace vove::ap::tw
