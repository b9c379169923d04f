// Timed words: transcripts of every common form read into one clean list, the
// words file written back, the kit's safe JSON writer and small formatters,
// and the video encoder arguments and output sizes of the editing tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/re.h"
#include "runtime/val.h"

namespace vevazizov::master_mk {

struct RawWord {
  vove::Val text;
  double start = 0;
  double end = 0;
  std::optional<double> probability;
};

struct Word {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<double> probability;
};

std::vector<Word> load_words(const std::string& path, std::optional<double> duration = std::nullopt);
std::vector<Word> words_from_subtitles(const std::string& text);
std::vector<vove::Val> find_word_list(const vove::Val& root);
vove::Val first_of(const vove::Val& item, vove::StrList keys);
bool wordish(const vove::Val& v);
std::vector<Word> clean_words(std::vector<RawWord> raws);
double ts_seconds(const vove::re::Match& m, int first_group);
// Python's round(x, 3) through ".3f"; non-finite values unchanged.
double round3(double x);

vove::Val save_words(const std::string& path, const std::vector<Word>& words, const std::string& source,
                     const std::string& engine, const std::string& language, const vove::Val& extra);
vove::Val words_val(const std::vector<Word>& words, bool typed);
// The value as indented ASCII JSON, replacing path in one step; the old file
// stays whole when anything fails.
void write_json(const std::string& path, const vove::Val& value);
std::string fmt_time(double seconds);
std::string default_output(const std::string& path, const std::string& suffix,
                           const std::optional<std::string>& extension = std::nullopt);
std::vector<std::string> phrase_lines(const std::vector<Word>& words, double max_gap, uint64_t max_words);

std::pair<std::vector<std::string>, std::string> video_codec_args(const vove::Val& video, int64_t crf,
                                                                  const std::string& preset);
std::pair<int64_t, int64_t> parse_size(const std::string& text);
std::string zpad(const std::string& text, uint64_t width);

}  // namespace vevazizov::master_mk
