// Whole-file reading and writing, folders and path texts for the built-in
// tools, behaving like Python's open/os/os.path calls and raising OSError with
// Python's messages. Both "/" and "\" separate path parts in the text helpers.
// vove::fspath lives in runtime/fspath.h, which brings in <filesystem>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vove {

// The readers below open only a regular file, without waiting: a FIFO, a
// socket or a device named as an input is refused with OSError "[Errno 22]
// Not a regular file: 'path'" (a folder with EISDIR), so it can never hold a
// tool that nobody writes to. They follow the links on the way only as
// link_target judges them: a read that takes no lock is refused through
// another user's link in a shared folder as a save would be (OSError EACCES).

// Whole-file reads stop here: a longer file is not a tool's input, and
// reading it would only exhaust memory. A reader refuses it with OSError
// EFBIG ("[Errno 27] File too large") before reading any of it.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t(4) << 30;
// A state file (one this run holds the LockFile of, read to be changed and
// saved) is read up to this: none comes near 100 MB, and a larger one is
// refused with OSError EFBIG ("[Errno 27] File too large for a state file:
// <size> bytes, more than the 268435456 a state file may hold: 'path'")
// before any of it is read. Memory that cannot be had for a read of any file
// is refused the same way, with OSError ENOMEM ("[Errno 12] Cannot allocate
// memory to read its <size> bytes: 'path'"), so a run under a memory limit
// ends in one line and exit status 1, nothing written.
inline constexpr std::uint64_t kMaxStateBytes = std::uint64_t(256) << 20;

// The file's bytes. raw=false turns CR LF and lone CR into LF.
std::string read_text(const std::string& path, bool strip_bom = false, bool raw = false);
// The file as UTF-8 text: strict (UnicodeDecodeError) or with U+FFFD replacements.
std::string read_text_utf8(const std::string& path, bool replace = false, bool strip_bom = false,
                           bool raw = false);
// Creates or truncates the file and writes every byte; any failure is an
// OSError. The links on the way are judged as link_target judges them.
void write_text(const std::string& path, const std::string& data);
// The name that path stands for with every symbolic link in it followed:
// a link used as a folder of the path as much as one at its end, and the
// links each link's target leads through (a relative target taken from the
// link's folder); the last part whether it exists yet or not; path itself,
// as written, when no link is met. A link is followed only as the kernel's
// protected_symlinks would follow it, whatever the system's setting: one in
// a sticky, world-writable folder (/tmp) that belongs neither to this user
// nor to the folder's owner raises OSError EACCES, as do more than 40 links
// (ELOOP).
std::string link_target(const std::string& path);
// The file a read of path opens: for a path this process holds a LockFile
// through (the same text, or the same name in the same folder), the file the
// lock resolved it to when it was taken, however a link on the way has been
// re-aimed since; otherwise path itself when no link is met on the way, else
// link_target(path), each link judged as it judges them (another user's in a
// shared folder raises OSError EACCES, "[Errno 13] Permission denied:
// 'path'"). The runtime's readers and exists/is_file ask it, so the read of a
// locked state file is the file the lock holds, and a read that takes no lock
// (a lister) is refused where the lock would be; a tool's own look at the file
// (stat) asks it too, so a refused link never passes for a missing file.
std::string locked_target(const std::string& path);
// The name a save of path replaces. For a path a held LockFile was taken
// through, it is the file that lock resolved (locked_target), so the lock,
// the read and the rename name one file and a link stays a link; so is it
// for another link that leads to a locked file now. For any other path it is
// path itself (its folders' links followed): an output that is a link is
// replaced by the new file, never written through. A link on the way that
// cannot be followed (link_target's errors) raises OSError.
std::string replace_target(const std::string& path);
// Writes data as the whole file at replace_target(path) through a temporary
// file of this process beside it ("<file>.<pid>.<n>.tmp", created
// exclusively, so a link planted there is never followed), synced, then
// renamed over the file. Any failure removes the temporary file and raises
// OSError naming the path that failed; the file then keeps its old content.
// Two writers never share a temporary file, so the later rename wins whole.
// A mode of 0 or more is given to the file before it takes the name (0600
// for a file holding secrets).
void write_replace(const std::string& path, const std::string& data, int mode = -1);
// The same, for a file written a piece at a time (an output too large to
// hold whole): the temporary file takes the file's name only at commit();
// destroyed without commit() it is removed and the file keeps its content.
class ReplaceFile {
 public:
  explicit ReplaceFile(const std::string& path);
  ~ReplaceFile();
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;
  void write(const char* data, std::size_t n);
  void commit(int mode = -1);

 private:
  void fail(int e);
  std::string path_, tmp_;
  int fd_ = -1;
};
// An advisory lock (flock) on "<file>.lock", held from construction to
// destruction, around a read, change and write of the file at path by tool
// runs that may overlap. The file is link_target(path), resolved once here:
// a run through a link and a run through the file's own name share one
// lock, and while it is held the read and the save of path go to that file
// (locked_target, replace_target), wherever the link points meanwhile. A
// link that may not be followed (another user's in a shared folder, a loop)
// holds nothing and error() gives the OSError's text ("[Errno 13] Permission
// denied: 'path'"). Where the file's folder does not exist yet no lock is
// taken, unless make_folder: then the folder is made first (for a run that
// is about to create the file there anyway), so that runs racing to create
// it take turns like any others; but no folder is made where a link points:
// a link whose target's folder is missing is refused with "[Errno 2] No such
// file or directory: 'path'", as an open of it would be.
// The lock file is opened read-only where it may not be written (another
// user's, mode 0644): flock works on either. Where it cannot be opened at
// all (a folder, a symbolic link, which is never followed, a FIFO, a file
// this user may not read) no lock is held and error() tells why; a run must
// then refuse rather than go on unlocked.
// wait_seconds below 0 waits as long as the holder keeps it; otherwise
// busy() tells that it was still held when the time ran out. A default or
// moved-from LockFile holds nothing.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(const std::string& path, double wait_seconds = -1, bool make_folder = false);
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  bool busy() const { return busy_; }
  // "<file>.lock cannot be opened: <why>", a link's refusal, or empty.
  const std::string& error() const { return error_; }
  // The file locked, as resolved when the lock was taken; empty when none is held.
  const std::string& file() const { return file_; }

 private:
  void release();
  int fd_ = -1;
  bool busy_ = false;
  std::string error_;
  std::string file_;  // the file locked, as link_target resolved it
  std::uint64_t serial_ = 0;  // its entry among the locks this process holds
};
// The lock of a tool run that reads, changes and writes back the file at
// path: it waits at most ten seconds for another run to finish, then calls
// fail with "<path> is busy: another <writer> is writing it; try again",
// which raises the tool's own error; a lock file that cannot be opened calls
// fail with the LockFile's error() at once, before anything is read. writer is "run" unless the tool names
// its own commands there ("closer.py command"). make_folder as for LockFile.
template <class Fail>
  requires requires(Fail& f, const std::string& message) { f(message); }
LockFile lock_for_update(const std::string& path, bool make_folder, Fail&& fail, const std::string& writer = "run") {
  LockFile lock(path, 10, make_folder);
  if (!lock.error().empty()) fail(lock.error());
  if (lock.busy()) fail(path + " is busy: another " + writer + " is writing it; try again");
  return lock;
}
// The same, raising Error (made from the message) past the wait.
template <class Error>
LockFile lock_for_update(const std::string& path, bool make_folder = false, const std::string& writer = "run") {
  return lock_for_update(path, make_folder, [](const std::string& message) { throw Error(message); }, writer);
}
// The same, printing prefix + the message on standard error and ending the
// tool with exit code `code` past the wait (tools whose errors are printed
// where they arise, not raised).
LockFile lock_for_update_or_exit(const std::string& path, bool make_folder, const std::string& prefix, int code,
                                 const std::string& writer = "run");
// At most limit bytes from the start of a regular file, refusing the other
// kinds as read_text does: the head of a file the user named.
std::string read_file_head(const std::string& path, std::size_t limit);
// A file met in a walk of a user's folder (or named by the user), opened for
// reading, close-on-exec, only when it is a regular file: judged by its
// status before anything opens it, so a FIFO is never opened (a writer
// blocked on it stays blocked), nor a device (opening one may act), then
// opened through a descriptor that holds that very file, so nothing swapped
// in meanwhile is opened instead. A symbolic link is followed only with
// follow_links; without it a link is refused, never opened. -1 with errno
// ELOOP (a link not followed), EISDIR (a folder), EINVAL (a FIFO, socket or
// device) or the system's own error; the caller closes the descriptor.
int open_entry(const std::string& path, bool follow_links = false);
// The same for a file already looked up into a descriptor that opens nothing
// (O_PATH, as beneath_open gives one): opened for reading through it when it
// is a regular file, -1 with errno as above otherwise. `held` stays the
// caller's.
int open_held(int held);
// A regular file opened for reading, close-on-exec, for reads a piece at a
// time; OSError when it cannot be opened, is a folder or is not a regular
// file (as read_text), or a link on the way may not be followed
// (locked_target). The caller closes it.
int open_read(const std::string& path);
// Up to n bytes from fd, going on after short reads and signals: fewer only
// at the end of the file (0 there). A read error is an OSError naming path.
std::size_t read_some(int fd, char* buf, std::size_t n, const std::string& path);
// Python's universal newlines: every CR LF and every lone CR becomes LF.
std::string translate_newlines(std::string data);
// os.makedirs(path, exist_ok=True), the links on the way judged as
// link_target judges them (another user's in a shared folder: OSError EACCES).
void makedirs(const std::string& path);
void os_replace(const std::string& src, const std::string& dst);

std::string decode_utf8_replace(const std::string& bytes);
// Text from a file (a member's name in an archive, a label on a disc) made
// safe to print on a terminal: each C0 control, DEL and C1 control (U+0080 to
// U+009F) becomes "\x" and two lower-case hex digits of its code point, and
// so does each byte that is not part of valid UTF-8; each bidirectional
// embedding, override or isolate (U+202A to U+202E, U+2066 to U+2069), which
// would reorder what the reader sees, becomes "\u" and four lower-case hex
// digits ("\u202e"); every other character, printable UTF-8 and zero-width
// characters included, stays as it is. With `backslash` a backslash becomes
// two, so that the escapes can be told from the text.
std::string control_escape(const std::string& text, bool backslash = false);
// The same for a text of several lines (a note, a page, a report built of
// such names): its line feeds and tabs stay as they are.
std::string control_escape_text(const std::string& text, bool backslash = false);
// The codec's message for the first invalid sequence; nothing for valid UTF-8.
std::optional<std::string> utf8_decode_error(const std::string& bytes);

std::string path_join(const std::string& a, const std::string& b);
std::string dirname(const std::string& p);
std::string basename(const std::string& p);
bool is_dir(const std::string& p);
// os.path.isfile and os.path.exists at locked_target(p): the links on the
// way are judged as a read judges them, so a link that may not be followed
// raises OSError EACCES rather than answer that nothing is there.
bool is_file(const std::string& p);
bool exists(const std::string& p);
// Whether a and b (links followed) name one existing file: the same device
// and inode, however the paths are written, or one name (the same last part
// in the same folder), which stays one file while a save renames a new one
// over it between the looks at a and at b.
bool same_file(const std::string& a, const std::string& b);
// The lock of an edit whose result dst may be the very file src it reads (an
// in-place edit, an output named as its input): lock_for_update on src when
// src is a regular file and dst is that same file, held from before the read
// until after the rename; otherwise a LockFile that holds nothing, for an edit
// that goes to another file (or a src that is no file, which the read then
// reports).
template <class Fail>
  requires requires(Fail& f, const std::string& message) { f(message); }
LockFile lock_in_place(const std::string& src, const std::string& dst, Fail&& fail, const std::string& writer = "run") {
  if (!is_file(src) || !same_file(src, dst)) return LockFile();
  return lock_for_update(src, false, fail, writer);
}

}  // namespace vove
