// Whole-file reading and writing, folders and path texts for the built-in
// tools, behaving like Python's open/os/os.path calls and raising OSError with
// Python's messages. Both "/" and "\" separate path parts in the text helpers.
// vove::fspath lives in runtime/fspath.h, which brings in <filesystem>.
#pragma once

#include <optional>
#include <string>

namespace vove {

// The file's bytes. raw=false turns CR LF and lone CR into LF.
std::string read_text(const std::string& path, bool strip_bom = false, bool raw = false);
// The file as UTF-8 text: strict (UnicodeDecodeError) or with U+FFFD replacements.
std::string read_text_utf8(const std::string& path, bool replace = false, bool strip_bom = false,
                           bool raw = false);
// Creates or truncates the file and writes every byte; any failure is an OSError.
void write_text(const std::string& path, const std::string& data);
void makedirs(const std::string& path);  // os.makedirs(path, exist_ok=True)
void os_replace(const std::string& src, const std::string& dst);
// A file written whole: the text goes to a temporary file of this process
// beside it, which then replaces the file; on failure the old file stays and
// the temporary one is removed.
void write_whole(const std::string& path, const std::string& text);

std::string decode_utf8_replace(const std::string& bytes);
// The codec's message for the first invalid sequence; nothing for valid UTF-8.
std::optional<std::string> utf8_decode_error(const std::string& bytes);

std::string path_join(const std::string& a, const std::string& b);
std::string dirname(const std::string& p);
std::string basename(const std::string& p);
bool is_dir(const std::string& p);
bool exists(const std::string& p);

}  // namespace vove
