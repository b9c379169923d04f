// Buffered standard output of the built-in tools. Output collects in one
// process-wide buffer and goes out in 64 KiB writes; everything written to
// standard error flushes it first so the two streams keep their order.
#pragma once

#include <string>

namespace vove {

std::string& outbuf();                  // the buffer itself
void out(const std::string& text);      // append; writes out past 65536 bytes
void print(const std::string& text);    // text and a newline
void flush();                           // write the buffer and fflush(stdout)
// Flush, then text and a newline on stderr, its control bytes escaped as
// control_escape_text does.
void eprint(const std::string& text);
// The errno of the first failed write to standard output, 0 when none failed.
int out_error();

}  // namespace vove
