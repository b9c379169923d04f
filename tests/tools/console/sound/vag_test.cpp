// console-sound/vag: the codec, headers, WAV files and bank cuts directly;
// the five commands through the real binary on fixtures written by
// gen_vag.py. ffmpeg's adpcm_psx decoder checks frames of filter 0; the
// reference decoder of gen_vag.py checks the other filters (ffmpeg rounds
// their prediction differently).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/sound/sound.h"

namespace {

namespace vg = vevazizov::console_vag;
using zt::CliCase;
using zt::contains;
using zt::exact;

// First argument of every run of the real binary in this half of the tests.
const char* const VAG = "console-sound/vag";

// One script with two uses: given a folder it writes the fixtures, and with --decode it prints the
// samples of a VAG file.
std::string gen() { return std::string(zt::source_dir()) + "/tests/tools/console/gen_vag.py"; }

// Must be called before a test names a fixture. The ASSERT leaves this helper alone, so after a
// failed script the caller goes on with the files missing and reports further failures.
void make_fixtures(const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", gen(), dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Builds one 16-byte ADPCM frame: filter in the high and shift in the low half of byte 0, flags in
// byte 1, then 14 bytes of two 4-bit samples, 28 in all. The sample bytes are all alike; of 0x87
// the low half comes first, giving 7, then -8.
std::string frame(int head, int flags, int nibble_byte = 0) {
  std::string f(16, char(nibble_byte));
  f[0] = char(head);
  f[1] = char(flags);
  return f;
}

// Reads little-endian 16-bit samples from the given offset: 44 for a WAV without extra chunks, 0
// for raw data. An odd last byte is ignored.
std::vector<int> pcm_of(const std::string& wav, std::size_t header) {
  std::vector<int> v;
  for (std::size_t i = header; i + 1 < wav.size(); i += 2)
    v.push_back(std::int16_t(std::uint16_t(std::uint8_t(wav[i]) | std::uint8_t(wav[i + 1]) << 8)));
  return v;
}

TEST(Vag, Decoder) {
  vg::DecInfo info;
  // Decodes from offset 0 to the end (-1) and stops at end flags, as the true asks.
  auto one = [&](const std::string& f) { return vg::decode_adpcm(f, 0, -1, true, info); };
  // At shift 0 a nibble is multiplied by 4096: 7 gives 28672 and 8, which is -8 as a signed
  // nibble, gives -32768. Shift 12 cancels the factor, so the two lines after these return the
  // nibbles themselves.
  EXPECT_EQ(one(frame(0x00, 0, 0x77))[0], 28672);
  EXPECT_EQ(one(frame(0x00, 0, 0x88))[1], -32768);
  EXPECT_EQ(one(frame(0x0C, 0, 0x87))[0], 7);
  EXPECT_EQ(one(frame(0x0C, 0, 0x87))[1], -8);
  EXPECT_EQ(one(frame(0x0D, 0, 0x11))[0], 8);  // shift 13 scales like 9
  // A shift above 12 is invalid; it is decoded anyway (1 * 4096 >> 9 = 8) but counted.
  EXPECT_EQ(info.bad_frames, 1);
  // Filters 5 and 8 do not exist and count as bad too. The count stays at 1 after each call, so
  // decode_adpcm resets info instead of adding to it.
  one(frame(0x50, 0, 0x11));
  EXPECT_EQ(info.bad_frames, 1);
  one(frame(0x80, 0, 0x11));
  EXPECT_EQ(info.bad_frames, 1);
  // Filter 1 after 32767 with a 7 at shift 0 clamps.
  const vg::Samples c = vg::decode_adpcm(frame(0x00, 0, 0x77) + frame(0x10, 0, 0x77), 0, -1, true, info);
  // Index 28 is the first sample of the second frame: 28672 * 60 / 64 + 28672 = 55552, cut to
  // 32767.
  EXPECT_EQ(c[28], 32767);

  // Flag 4 marks the loop start and 3 the end with repeat. Decoding includes the frame with the
  // end flag and ignores the fourth: 3 * 28 = 84 samples from 48 bytes, with the loop given in
  // samples from 28 to 84.
  std::string s = frame(0, 0) + frame(0, 4) + frame(0, 3) + frame(0, 0);
  vg::Samples out = vg::decode_adpcm(s, 0, -1, true, info);
  EXPECT_EQ(out.size(), 84u);
  EXPECT_EQ(info.stop, "end-flag");
  EXPECT_EQ(info.bytes, 48);
  EXPECT_EQ(info.loop_start, 28);
  EXPECT_EQ(info.loop_end, 84);
  // A frame with flag 7 is a marker, not sound, so it ends decoding without adding samples. The
  // four bytes after it are less than a frame and are ignored.
  out = vg::decode_adpcm(frame(0, 0) + frame(0, 7) + "tail", 0, -1, true, info);
  EXPECT_EQ(out.size(), 28u);
  EXPECT_EQ(info.stop, "marker");
  // With stopping turned off the marker is decoded like any other frame. Its flags hold both the
  // start and the end bit, so it becomes a loop of its own, 28 to 56.
  out = vg::decode_adpcm(frame(0, 0) + frame(0, 7) + "tail", 0, -1, false, info);
  EXPECT_EQ(out.size(), 56u);
  EXPECT_EQ(info.stop, "data-end");
  EXPECT_EQ(info.bytes, 32);
  EXPECT_EQ(info.loop_start, 28);
  EXPECT_EQ(info.loop_end, 56);
  // Less than one frame is no error: the result is empty and the frame count is 0.
  EXPECT_TRUE(vg::decode_adpcm("short", 0, -1, true, info).empty());
  EXPECT_EQ(info.frames, 0);
}

TEST(Vag, EncoderAndResampler) {
  // Collects the flag byte of every frame; lead skips a silent first frame.
  auto flags = [](const std::string& stream, bool lead) {
    std::vector<int> f;
    for (std::size_t p = lead ? 16 : 0; p < stream.size(); p += 16) f.push_back(stream[p + 1]);
    return f;
  };
  vg::Samples s140(140, 1000);
  // 140 samples are five frames, and the loop starts at 56 / 28 = frame 2. That frame gets 6, the
  // ones inside the loop 2 and the last 3.
  EXPECT_EQ(flags(vg::encode_adpcm(s140, 56, false, true, false), false), (std::vector<int>{0, 0, 6, 2, 3}));
  // The loop starts in the last frame, so that frame carries both sets of bits: 6 | 3 = 7.
  EXPECT_EQ(flags(vg::encode_adpcm(s140, 112, false, true, false), false), (std::vector<int>{0, 0, 0, 0, 7}));
  // A one-shot sound ends with flag 1 and is followed by a separate marker frame with 7, so there
  // are six frames for five of sound.
  EXPECT_EQ(flags(vg::encode_adpcm(s140, -1, false, true, false), false), (std::vector<int>{0, 0, 0, 0, 1, 7}));
  const std::string empty = vg::encode_adpcm({}, -1, true, true, false);
  // No samples still give a playable stream: the silent lead frame, one silent frame with the end
  // flag and the marker. The strings are built with explicit lengths because they contain zero
  // bytes.
  EXPECT_EQ(empty, std::string(16, '\0') + std::string("\0\1", 2) + std::string(14, '\0') + std::string("\0\7", 2) +
                       std::string(14, '\0'));
  // 29 samples need a second frame, which is filled up; without lead and marker that is exactly 32
  // bytes.
  EXPECT_EQ(vg::encode_adpcm(vg::Samples(29, 5), -1, false, false, false).size(), 32u);
  try {
    // Loops can start on a frame boundary only, and 30 is not a multiple of 28. It is refused
    // rather than rounded, since rounding would move the loop.
    vg::encode_adpcm(s140, 30, false, true, false);
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "ValueError");
  }
  std::int32_t quiet[28] = {};
  quiet[3] = 7;
  // The low four bits of the header are the shift. A peak of 7 still fits a signed 4-bit sample at
  // the finest step, shift 12.
  EXPECT_EQ(vg::encode_block(quiet, 0, 0, false).header & 15, 12);
  quiet[3] = 8;
  // 8 is one too many for shift 12, so the step doubles: at shift 11 it is stored as 4.
  EXPECT_EQ(vg::encode_block(quiet, 0, 0, false).header & 15, 11);
  std::int32_t zero[28] = {};
  // Any filter but 0 would carry the loud history of 9000 and -9000 into the silence. Filter 0
  // ignores it, so the block decodes to exact zeros and leaves a history of 0; the silence case in
  // Commands gets its infinite quality this way.
  const vg::EncodedBlock z = vg::encode_block(zero, 9000, -9000, true);
  EXPECT_EQ(z.header, 0);
  EXPECT_EQ(z.hist1, 0);

  vg::Samples ramp(44100);
  for (int i = 0; i < 44100; ++i) ramp[std::size_t(i)] = std::int16_t(i % 1000);
  const vg::Samples half = vg::resample(ramp, 44100, 22050);
  ASSERT_EQ(half.size(), 22050u);
  // At half the rate output n falls exactly on input 2n, so no interpolation blurs the value.
  EXPECT_EQ(half[7], ramp[14]);
  const vg::Samples twice = vg::resample(vg::Samples{0, 3, 5}, 22050, 44100);
  // The last output lies at position 2.5, past the final sample, and repeats that sample instead
  // of reading beyond it.
  EXPECT_EQ(twice, (vg::Samples{0, 2, 3, 4, 5, 5}));  // 1.5 -> 2 and 4.0, halves to even
  // 1 * 8000 / 44100 rounds to 0, yet a sound that has samples keeps at least one.
  EXPECT_EQ(vg::resample(vg::Samples{9}, 44100, 8000), vg::Samples{9});
}

TEST(Vag, HeadersAndSources) {
  EXPECT_EQ(vg::px(48), "0x30");
  // As with Python's "0x%x", the minus sign comes after the prefix.
  EXPECT_EQ(vg::px(-16), "0x-10");
  EXPECT_EQ(vg::px(0), "0x0");
  // Folder and extension are dropped and the space becomes an underscore; the name is cut to the
  // 16 bytes of the header field.
  EXPECT_EQ(vg::header_name("dir/my sound!.wav"), "my_sound!");
  EXPECT_EQ(vg::header_name("abcdefghijklmnopqrst.wav"), "abcdefghijklmnop");
  const std::string h = vg::make_header(100, 44100, "Caf\xc3\xa9", 32, "VAGp");
  // The name field starts at byte 32. The accented letter is two bytes in UTF-8 but one character,
  // so it becomes a single question mark, and zeros fill the rest.
  EXPECT_EQ(h.substr(32, 6), std::string("Caf?\0\0", 6));
  try {
    vg::make_header(-1, 44100, "", 32, "VAGp");
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(std::string(e.what()), "'I' format requires 0 <= number <= 4294967295");
  }
  // The size in the header and the number of bytes that follow are set separately, so the cases
  // below can make them disagree.
  auto vagfile = [](long long size, long long rate, std::size_t data) {
    return vg::make_header(size, rate, "x", 32, "VAGp") + std::string(data, '\0');
  };
  // A size of 0 in the header means unknown, and the 64 bytes present are used.
  vg::Source s = vg::source_of(vagfile(0, 8000, 64), 0, 0);
  EXPECT_EQ(s.end - s.start, 64);
  // 112 is 64 plus the 48 bytes of the header itself, a known habit of some files, so it is
  // accepted with a note. The note about the rate is added after a semicolon.
  s = vg::source_of(vagfile(112, 0, 64), 0, 0);
  EXPECT_EQ(s.note.s,
            "the header's data size counts the header too; using the 64 bytes present; header rate is 0, assuming "
            "44100 Hz (the runtime does the same)");
  EXPECT_EQ(s.rate, 44100);
  // A rate given by the caller replaces the header's 0, so there is nothing left to note.
  s = vg::source_of(vagfile(64, 0, 64), 0, 22050);
  EXPECT_TRUE(s.note.is_none());
  EXPECT_EQ(s.rate, 22050);
  // 113 is one more than the 112 accepted above, so it cannot be explained by the header being
  // counted and is an error.
  for (long long bad : {113LL}) {
    try {
      vg::source_of(vagfile(bad, 8000, 64), 0, 0);
      ADD_FAILURE();
    } catch (const vevazizov::console_common::InputError& e) {
      EXPECT_EQ(std::string(e.what()), "truncated VAG: the header says 113 bytes of data but only 64 follow");
    }
  }
  const vg::FrameStats fs = vg::frame_stats(std::string(32, '\0'), 0, -1);
  EXPECT_EQ(fs.frames, 2);
  EXPECT_TRUE(fs.lead_zero_frame);
  std::string ten;
  // Flag 4 in frame 3 and flag 3 in frame 9. The results are frame numbers, unlike the sample
  // positions that decode_adpcm reports.
  for (int i = 0; i < 10; ++i) ten += frame(0, i == 3 ? 4 : i == 9 ? 3 : 0);
  const vg::FrameStats fl = vg::frame_stats(ten, 0, -1);
  EXPECT_EQ(fl.frames, 10);
  EXPECT_EQ(fl.loop_start_frame, 3);
  EXPECT_EQ(fl.loop_end_frame, 9);
  EXPECT_EQ(vg::frame_stats(frame(0, 7), 0, -1).end_marker_frame, 0);

  const std::string bank = frame(0x0C, 0, 1) + frame(0x0C, 1, 1) + frame(0, 7) + frame(0, 0) + frame(0x0C, 1, 1) +
                           frame(0, 1) + frame(0x0C, 0, 1) + "abcd";
  // An end flag closes a sound after its own frame, giving 0..32, 48..80 and 80..96. The marker at
  // 32 belongs to no sound. The last sound has no end flag and runs to 112, the last whole frame,
  // which leaves out "abcd".
  EXPECT_EQ(vg::split_segments(bank, 0),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 32}, {48, 80}, {80, 96}, {96, 112}}));
}

TEST(Vag, WavFiles) {
  zt::TempDir t;
  const std::string p = t.file("sub/w.wav");
  // The folder sub does not exist yet and is created by the writer.
  vg::write_wav(p, {vg::Samples(10, 1), vg::Samples(7, -1)}, 44100, true, 0, 44100);
  const std::string b = zt::read_file(p);
  // The loop adds a smpl chunk of 68 bytes ahead of the data, so samples start at 112 instead of
  // 44. The longer channel sets the length: 10 samples * 2 channels * 2 bytes = 40.
  EXPECT_EQ(b.size(), 112u + 40u);
  // The sample period in nanoseconds, 1000000000 / 44100, rounded.
  EXPECT_EQ(vevazizov::console_common::le32(b, 52), 22676u);
  // A smpl chunk names the last sample played, while the code counts the end as one past it: 44100
  // is written as 44099 and read back as 44100.
  EXPECT_EQ(vevazizov::console_common::le32(b, 92), 44099u);
  const vg::Wav w = vg::read_wav(p);
  EXPECT_TRUE(w.loop);
  EXPECT_EQ(w.loop_end, 44100);
  ASSERT_EQ(w.channels.size(), 2u);
  EXPECT_EQ(w.channels[1][6], -1);
  EXPECT_EQ(w.channels[1][7], 0);  // the shorter channel is followed by silence
  vg::write_wav(p, {vg::Samples(3, 5)}, 8000, true, 2, 2);
  // Start and end are equal, so there is no loop to describe and the chunk is left out.
  EXPECT_EQ(zt::read_file(p).size(), 44u + 6u);
  EXPECT_THROW(vg::write_wav(t.path, {vg::Samples(1)}, 8000, false, 0, 0), vove::OSError);

  struct R {
    std::string bytes;
    const char* message;
  };
  // A valid fmt chunk: PCM, mono, 8000 Hz, 16-bit. The explicit length is needed because the
  // literal is full of zero bytes.
  const std::string fmt16 = std::string("fmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 24);
  // One defect per file. The LIST chunk declares 32 bytes and holds 3, which is an error, while a
  // short data chunk is tolerated below. The RIFF size is 0 in several of these, as it is in the
  // short file that reads well, so the reader does not depend on it.
  const R bad[] = {
      {std::string("RIFF\4\0\0\0WAVE", 12), " has no fmt or data chunk"},
      {std::string("RIFF\0\0\0\0WAVE", 12) + fmt16 + std::string("LIST\x20\0\0\0abc", 11), " is truncated inside its 'LIST' chunk"},
      {std::string("RIFX\0\0\0\0WAVE", 12), " is not a RIFF/WAVE file"},
      {std::string("RIFF\0\0\0\0WAVEfmt \x08\0\0\0abcdefgh", 28), " has a short fmt chunk"},
  };
  for (const R& r : bad) {
    zt::write_file(t.file("bad.wav"), r.bytes);
    try {
      vg::read_wav(t.file("bad.wav"));
      ADD_FAILURE() << r.message;
    } catch (const vevazizov::console_common::InputError& e) {
      EXPECT_EQ(std::string(e.what()), t.file("bad.wav") + r.message);
    }
  }
  // A short data chunk gives what is there; stray bytes of a frame are dropped.
  zt::write_file(t.file("short.wav"),
                 std::string("RIFF\0\0\0\0WAVE", 12) + fmt16 + std::string("data\x40\0\0\0\x01\0\x02\0\x03", 13));
  // The chunk declares 64 bytes and holds five: two samples and half of a third.
  EXPECT_EQ(vg::read_wav(t.file("short.wav")).channels[0], (vg::Samples{1, 2}));
}

TEST(Vag, DecodersAgree) {
  zt::TempDir t;
  make_fixtures(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  // Filter 0 frames: ffmpeg's VAG reader and adpcm_psx decoder.
  zt::CmdResult r = zt::run_tool({VAG, "towav", "f0.vag", "--out", "f0.wav"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Raw s16le output has no header, so the comparison below starts at offset 0 for ffmpeg and at
  // 44 for the WAV.
  r = zt::run({"ffmpeg", "-v", "error", "-i", t.file("f0.vag"), "-f", "s16le", "-y", t.file("ff.raw")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<int> ours = pcm_of(zt::read_file(t.file("f0.wav")), 44);
  // 101 frames of 28 samples. The fixed count keeps two equally empty results from passing as
  // agreement.
  EXPECT_EQ(ours.size(), 2828u);
  EXPECT_EQ(ours, pcm_of(zt::read_file(t.file("ff.raw")), 0));

  // Every filter: the reference decoder, on a fixture and on our own encoding.
  r = zt::run_tool({VAG, "fromwav", "mono.wav", "--out", "enc.vag", "--no-lead-frame"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* name : {"f14.vag", "enc.vag"}) {
    // Without this option a looped sound gets a smpl chunk before its data, and the samples would
    // no longer start at byte 44. Both rounds write dec.wav, the second over the first.
    r = zt::run_tool({VAG, "towav", name, "--out", "dec.wav", "--no-loop-chunk"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    zt::CmdResult ref = zt::run({"python3", gen(), "--decode", t.file(name)});
    std::vector<int> want;
    // The reference decoder prints one sample per line; the final newline is stripped first, or
    // the last piece would be empty and not a number.
    for (const std::string& l : vove::split(vove::strip(ref.out), "\n")) want.push_back(std::stoi(l));
    EXPECT_EQ(pcm_of(zt::read_file(t.file("dec.wav")), 44), want) << name;
  }
}

TEST(Vag, Commands) {
  zt::TempDir t;
  make_fixtures(t.path);
  const std::string d = t.path + "/";
  zt::CmdOptions base;
  // mono.wav has 1000 samples at 22050 Hz: 36 frames plus lead and marker are 38, or 608 bytes. At
  // 90000000000 Hz they would become 1000 * 90000000000 / 22050 = 4081632653, refused before any
  // memory is taken. In the scan, the header at 0x3ffffe has its magic lying across the 4 MiB
  // mark. The skipped header keeps its number, so the extracted files are 000 and 002, and an
  // empty name becomes "vag".
  std::vector<CliCase> cases = {
      {.name = "info",
       .args = {VAG, "info", d + "f14.vag"},
       .out = exact(d + "f14.vag: VAGp header, version 0x20, name 'all \xc3\xa9'\n"
                        "  data size   192 bytes (header field 192)\n  sample rate 44100 Hz\n"
                        "  frames      10 (280 samples, 0.006 s, up to the end flag)\n"
                        "  loop        from sample 56 to the end\n  lead frame  no\n")},
      {.name = "info of raw data with a note-free rate",
       .args = {VAG, "info", d + "bank_main.bd", "--rate", "22050", "--offset", "0x40"},
       .out = contains(": raw ADPCM from offset 0x40 (no header)\n")},
      {.name = "header rate 0", .args = {VAG, "towav", d + "rate0.vag", "--out", "r.wav"},
       .out = exact("wrote r.wav: 44100 Hz, mono, 56 samples (0.001 s)\n"
                    "note: header rate is 0, assuming 44100 Hz (the runtime does the same)\n")},
      {.name = "offsets are integers",
       .args = {VAG, "info", d + "f0.vag", "--offset", "010"},
       .err = contains("argument --offset: not a number: '010'"), .exit_code = 2},
      {.name = "raw data needs a rate", .args = {VAG, "towav", d + "bank_main.bd"},
       .err = exact("error: no VAGp header at offset 0x0: for raw ADPCM pass --rate N (the sample rate)\n"),
       .exit_code = 2},
      {.name = "stereo needs a block", .args = {VAG, "towav", d + "f0.vag", "--channels", "2"},
       .err = exact("error: stereo needs --interleave N (bytes per channel block, a multiple of 16)\n"), .exit_code = 2},
      {.name = "negative block", .args = {VAG, "towav", d + "f0.vag", "--channels", "2", "--interleave", "-16"},
       .err = exact("error: --interleave must be a multiple of 16\n"), .exit_code = 2},
      {.name = "a folder", .args = {VAG, "info", t.path}, .err = exact("error: " + t.path + " is a folder, not a file\n"),
       .exit_code = 2},
      {.name = "a missing file", .args = {VAG, "info", d + "no.vag"},
       .err = exact("error: cannot read " + d + "no.vag: No such file or directory\n"), .exit_code = 2},
      {.name = "byte-swapped", .args = {VAG, "info", "s.vag"}, .files = {{"s.vag", "pGAV and more"}},
       .err = exact("error: byte-swapped VAG header ('pGAV'): not a PS2 layout this tool reads\n"), .exit_code = 2},
      {.name = "fromwav, default place",
       .args = {VAG, "fromwav", d + "mono.wav"},
       .out = exact("wrote console/audio/mono.vag: 22050 Hz, 608 bytes of ADPCM (38 frames, 0.045 s), one-shot\n"
                    "quality: 51.1 dB signal to noise after decoding\n")},
      {.name = "fromwav loop from the smpl chunk, trimmed after its end",
       .args = {VAG, "fromwav", d + "looped.wav", "--out", "lp.vag"},
       .out = contains("loops from sample 308\n"),
       .files_after = {{"lp.vag", zt::any()}}},
      {.name = "fromwav refuses a bigger replacement and writes nothing",
       .args = {VAG, "fromwav", d + "mono.wav", "--out", "big.vag", "--like", d + "f14.vag"},
       .err = contains("refused: big.vag would be 1168 bytes of ADPCM, the original is 192."),
       .exit_code = 1,
       .files_after = {{"big.vag", zt::absent()}}},
      {.name = "a negative rate is refused before anything is written",
       .args = {VAG, "fromwav", d + "mono.wav", "--out", "n.vag", "--rate", "-8000"},
       .err = exact("error: --rate must be 0 (keep the rate) or a positive sample rate\n"),
       .exit_code = 2,
       .files_after = {{"n.vag", zt::absent()}}},
      {.name = "a rate that would make billions of samples is refused",
       .args = {VAG, "fromwav", d + "mono.wav", "--out", "n.vag", "--rate", "90000000000"},
       .err = exact("error: resampling to 90000000000 Hz would make 4081632653 samples: pick a lower --rate\n"),
       .exit_code = 2,
       .files_after = {{"n.vag", zt::absent()}}},
      {.name = "a negative interleave is refused, not written as an empty VAG",
       .args = {VAG, "fromwav", d + "stereo.wav", "--out", "n.vag", "--interleave", "-512"},
       .err = exact("error: interleaved stereo needs --interleave N, a multiple of 16\n"),
       .exit_code = 2,
       .files_after = {{"n.vag", zt::absent()}}},
      {.name = "stereo as two files", .args = {VAG, "fromwav", d + "stereo.wav", "--out", "x/snd"},
       .out = contains("note: stereo written as two mono files (_L and _R)\n"),
       .files_after = {{"x/snd_L.vag", zt::any()}, {"x/snd_R.vag", zt::any()}}},
      {.name = "not 16-bit PCM", .args = {VAG, "fromwav", d + "float.wav"},
       .err = exact("error: " + d + "float.wav is not 16-bit PCM (format 3, 32-bit): export it as signed 16-bit PCM WAV "
                    "first\n"),
       .exit_code = 2},
      {.name = "silence decodes exactly", .args = {VAG, "fromwav", d + "silence.wav", "--out", "s.vag"},
       .out = contains("quality: inf dB")},
      {.name = "scan lists and extracts",
       .args = {VAG, "scan", d + "container.bin", "--all", "--extract", "ex"},
       .out = exact("offset       magic rate     bytes      seconds   name\n"
                    "0x800        VAGp  22050    64         0.005     BGM 01\n"
                    "0x1000       VAGp  999      32         0.056     odd  (implausible header, skipped)\n"
                    "0x3ffffe     VAGp  11025    32         0.005     \n"
                    "3 VAG header(s), extracted to ex\n"),
       .files_after = {{"ex/000_00000800_BGM_01.vag", zt::any()}, {"ex/002_003ffffe_vag.vag", zt::any()},
                       {"ex/001_00001000_odd.vag", zt::absent()}}},
      {.name = "scan of a folder", .args = {VAG, "scan", t.path}, .err = exact("error: " + t.path + " is not a file\n"),
       .exit_code = 2},
      {.name = "split a bank",
       .args = {VAG, "split", d + "bank_main.bd", "--rate", "22050", "--out", "bank", "--vag"},
       .out = exact("  0  0x00000000        48 bytes    0.004 s\n  1  0x00000040       128 bytes    0.010 s  loops\n"
                    "  2  0x000000c0        32 bytes    0.003 s\n"
                    "3 sound(s) written to bank (heuristic split at end flags; the bank's .hd decides the real list)\n"),
       .files_after = {{"bank/bank_main_001.wav", zt::any()}, {"bank/bank_main_002.vag", zt::any()},
                       {"bank/split.json", contains("\"source\": \"bank_main.bd\",\n  \"rate\": 22050,")}}},
      {.name = "split with rate 0 writes nothing",
       .args = {VAG, "split", d + "bank_main.bd", "--rate", "0", "--out", "bank0"},
       .err = exact("error: --rate must be a positive sample rate\n"),
       .exit_code = 2,
       .files_after = {{"bank0", zt::absent()}}},
      {.name = "split of a VAG", .args = {VAG, "split", d + "f0.vag", "--rate", "8000", "--out", "b"},
       .err = exact("error: this file has a VAGp header: use towav (or scan --extract for several)\n"), .exit_code = 2},
      {.name = "split needs an output folder", .args = {VAG, "split", d + "f0.vag", "--rate", "8000"},
       .err = contains("--out"), .exit_code = 2},
  };
  // The split sizes leave out the marker frames: the first sound ends at 0x30 and the next starts
  // at 0x40. Several refusals also check that the output is absent, because an option has to be
  // judged before a file or folder is created.
  zt::run_cli_cases(cases);
}

TEST(Vag, TowavLoopsAndStereo) {
  zt::TempDir t;
  make_fixtures(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({VAG, "towav", "f14.vag"}, o);
  // 280 samples are the 10 frames up to the end flag; the loop starts at frame 2, 2 * 28 = 56.
  EXPECT_EQ(r.out, "wrote console/audio/f14.wav: 44100 Hz, mono, 280 samples (0.006 s), loop 56..280 in a smpl chunk\n");
  const vg::Wav w = vg::read_wav(t.file("console/audio/f14.wav"));
  EXPECT_EQ(w.loop_start, 56);
  EXPECT_EQ(w.loop_end, 280);
  // 80 bytes of flagless frames in blocks of 32: left 48 bytes, right 32.
  std::string raw;
  // The frame's number sits in the low half of every sample byte and shift 12 keeps it unscaled,
  // so the first sample of a frame tells which frame it is.
  for (int i = 0; i < 5; ++i) raw += frame(0x0C, 0, i + 1);
  zt::write_file(t.file("st.raw"), raw);
  // Blocks of two frames alternate: left gets frames 1, 2 and 5, right gets 3 and 4.
  r = zt::run_tool({VAG, "towav", "st.raw", "--rate", "8000", "--channels", "2", "--interleave", "32", "--out", "st.wav"},
                   o);
  EXPECT_EQ(r.out, "wrote st.wav: 8000 Hz, stereo, 84 samples (0.011 s)\n");
  const vg::Wav s = vg::read_wav(t.file("st.wav"));
  EXPECT_EQ(s.channels[0][0], 1);
  EXPECT_EQ(s.channels[1][0], 3);
  EXPECT_EQ(s.channels[0][56], 5);
  // The right channel ends at sample 56, and silence fills it up to the 84 of the left one.
  EXPECT_EQ(s.channels[1][56], 0);
}

// Sound names from a bank reach the terminal with their control bytes
// escaped, and a FIFO named as a sound is refused at once (a run that waited
// for a writer would be killed and fail its case).
TEST(Vag, ControlBytesInNamesAndFifoInputs) {
  zt::TempDir t;
  make_fixtures(t.path);
  ASSERT_EQ(mkfifo(t.file("pipe.vag").c_str(), 0600), 0);
  zt::CmdOptions bounded;
  bounded.timeout_ms = 20000;
  // The names are relative because the cases run in t.path. The scan case compares the whole
  // output, so an unescaped control byte anywhere in it would fail. The towav case also checks
  // that no output file is left behind.
  zt::run_cli_cases(
      {
          {.name = "scan",
           .args = {VAG, "scan", "ctl.bin"},
           .out = exact("offset       magic rate     bytes      seconds   name\n"
                        "0x800        VAGp  22050    64         0.005     BGM\\x1b[2J\\x07\n"
                        "1 VAG header(s)\n")},
          {.name = "info of a FIFO", .args = {VAG, "info", "pipe.vag"},
           .err = exact("error: cannot read pipe.vag: Not a regular file\n"), .exit_code = 2},
          {.name = "towav of a FIFO", .args = {VAG, "towav", "pipe.vag", "--out", "out.wav"},
           .err = exact("error: cannot read pipe.vag: Not a regular file\n"), .exit_code = 2,
           .files_after = {{"out.wav", zt::absent()}}},
      },
      t.path, bounded);
}

}  // namespace
