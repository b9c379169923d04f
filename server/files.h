// The data directory, private state files, whole-file reads, the two text
// helpers and the wall clock every part of the server uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// ZOLVA_DATA_DIR when set and not empty, else "."; read on every call.
std::string data_dir();
// data_dir() + "/" + name.
std::string data_path(const std::string& name);

// Writes the whole content to path + ".tmp" (mode 0600 forced, even on a
// temporary file left behind with a wider mode), flushes it to disk and
// renames it over path. True when the content is on disk under path; on
// failure the previous file is untouched. Callers that may write one target
// from several threads serialise under their store's mutex.
bool write_file_private(const std::string& path, const std::string& content);

// Writes all of data to fd, going on after short writes and signals. False on
// the first real error (errno tells it).
bool write_fd_all(int fd, const std::string& data);

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> read_file_text(const std::string& path);
// The whole file when it is a regular file of at most max_bytes, else nothing.
std::optional<std::string> read_small(const std::string& path, size_t max_bytes);

// Without leading and trailing C-locale white space (space, \t \n \v \f \r).
std::string trim(const std::string& text);
// Every ASCII capital lower-cased; other bytes unchanged.
std::string lower_copy(const std::string& text);
// Cuts to at most n bytes without leaving half a UTF-8 character at the end
// (the cut backs off to the character's first byte), so a cut text stays valid
// UTF-8 for the JSON answers and model requests that carry it.
void cut_utf8(std::string& s, size_t n);
// The same cut on a copy.
std::string cut_utf8_copy(std::string s, size_t n);

// Milliseconds since the epoch on the wall clock: the time stamps stored in
// state files and compared across restarts.
int64_t now_ms();
