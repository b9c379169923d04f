// master-edit/captions: word-timed captions of one to a few words as SRT, a
// styled ASS script with an active-word highlight and a JSON cue list, from a
// whisper.cpp transcription or given word timings, optionally burned in.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "tools/vevazizov_edit/words.h"

namespace vevazizov::master_captions {

// One timed word. The probability is optional so that a word without one can be told from a word
// rated 0, and the text to show is held apart from the text that came in.
struct CWord {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<double> probability;
  std::string display;
};

// Holds copies of its words, so a cue does not depend on the list it was built from.
struct Cue {
  double start = 0;
  double end = 0;
  std::vector<CWord> words;
};

// Entries are lower case without punctuation, so a word has to be brought to that form before the
// lookup. The same holds for WEAK_ENDINGS.
inline constexpr auto FILLERS =
    vove::word_set({"um", "umm", "ummm", "uh", "uhh", "uhm", "er", "erm", "ah", "ahh", "hmm", "hm", "mm", "mmm"});
inline constexpr auto WEAK_ENDINGS = vove::word_set(
    {"a",  "an",   "the", "to",    "of",  "and", "or",  "but", "for", "in", "on",  "at",  "with", "from", "by", "into",
     "my", "your", "our", "their", "his", "her", "its", "if",  "as",  "is", "are", "was", "were", "will", "can"});

std::string norm(const std::string& text);
bool in_set(const std::string& s, const char* chars);
std::string display_text(std::string text, const std::string& text_case, bool keep_punct);
// Takes the words by const reference and returns new cues; the input list is left unchanged.
std::vector<Cue> chunk_words(const std::vector<CWord>& words, size_t max_words, int64_t max_chars, double pause,
                             double min_dur);

struct Style {
  std::string position = "lower";
  std::string font = "Arial";
  std::string color = "#FFFFFF";
  std::string accent = "#FFD400";
  std::string text_case = "upper";
  // Unset is different from 0, which is a valid vertical position. Layout holds a plain number
  // instead.
  std::optional<int64_t> anchor_y;
  int64_t font_size = 0;
  bool no_highlight = false;
};

struct Layout {
  // ASS numbers alignments like a numeric keypad, so 2 is bottom centre.
  int align = 2;
  int64_t margin_v = 0;
  int64_t anchor_y = 0;
  int64_t margin_h = 0;
  bool use_pos = false;
};

Layout layout(int64_t width, int64_t height, const std::string& position, std::optional<int64_t> anchor_y);
// ASS orders colour bytes as alpha, blue, green, red, the reverse of "#RRGGBB": the colour part of
// "#FFD400" is 00D4FF there. Its alpha is inverted too, with 0 meaning opaque.
std::string ass_color(const std::string& colour, int alpha);
// ASS and SRT times are not interchangeable, hence two functions: 3.5 seconds is 0:00:03.50 in
// ASS, with hundredths, and 00:00:03,500 in SRT, with a comma and thousandths.
std::string ass_time(double seconds);
std::string build_ass(const std::vector<Cue>& cues, int64_t width, int64_t height, const Style& style);
std::string srt_time(double seconds);
std::string srt_text(const std::vector<Cue>& cues);

// The extern is needed because a const pointer at namespace scope would otherwise be local to each
// source file.
extern const char* const INSTALL_HINT;
extern const char* const VERBATIM_PROMPT;

struct TxOpts {
  std::string model = "small";
  std::string device = "auto";
  std::string language;
  std::string prompt;
  bool verbatim = false;
};

std::string model_path(const std::string& name, const std::string& whisper_bin);
// The words come back as master_mk::Word, while chunk_words() takes CWord, so they must be
// converted in between.
std::pair<std::vector<master_mk::Word>, std::string> transcribe(const std::string& media, const TxOpts& opts);

// Inside the namespace this is an ordinary function, not the program's entry point, and has to be
// called with the arguments already split.
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::master_captions
