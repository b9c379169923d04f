// master-edit/stopmotion: a folder of drawings or a live clip given a
// stop-motion look with ffmpeg filters only (held drawings, seeded wobble and
// flicker).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vevazizov::master_stopmotion {

std::vector<std::string> list_frames(const std::string& folder);
int natural_cmp(const std::string& a, const std::string& b);
void normalize(const std::string& src, const std::string& dst, int64_t width, int64_t height, const std::string& fit,
               const std::string& bg);
std::string hash_expr(const std::string& index, double freq, double phase);
std::string jitter_chain(int64_t width, int64_t height, double wobble, double rotate, double flicker, int64_t seed,
                         const std::string& index);
std::vector<std::string> encode_args(int64_t crf);
// The crop margin of the jitter chain (even, at least wobble + 2).
int64_t jitter_margin(int64_t width, int64_t height, double wobble, double rotate);
// A background colour the filter graph can take as one token.
bool colour_token(const std::string& bg);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::master_stopmotion
