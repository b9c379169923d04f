// Document text extraction: base64 upload -> private temporary file -> an
// outside program (pdftotext, unzip) -> plain text.
#include "server/extract.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "runtime/base64.h"
#include "runtime/text.h"
#include "server/base/base.h"
#include "server/ext/ext.h"

extern char** environ;

namespace {

constexpr size_t k_max_upload = 8000000;
constexpr size_t k_max_text = 1000000;
constexpr size_t k_pdf_capture = 1000001;
constexpr size_t k_docx_capture = 2000000;
constexpr size_t k_max_name = 180;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Appends what one entity name (the bytes between "&" and ";") stands for;
// false when it is not one we decode, and the caller copies it as written.
bool decode_entity(const std::string& name, std::string& out) {
  if (name == "lt") return out += '<', true;
  if (name == "gt") return out += '>', true;
  if (name == "quot") return out += '"', true;
  if (name == "apos") return out += '\'', true;
  if (name == "amp") return out += '&', true;
  if (name.empty() || name[0] != '#') return false;
  unsigned long cp = 0;
  try {
    if (name.size() > 2 && (name[1] == 'x' || name[1] == 'X')) {
      cp = std::stoul(name.substr(2), nullptr, 16);
    } else {
      cp = std::stoul(name.substr(1), nullptr, 10);
    }
  } catch (const std::exception&) {
    return false;
  }
  // Past the last code point the reference stands for nothing.
  if (cp <= 0x10FFFF) vove::append_utf8(out, static_cast<std::uint32_t>(cp));
  return true;
}

// Text inside one <w:t> element: the five named entities and character
// references are decoded, everything else is copied.
std::string decode_run_text(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    // Only the next 12 bytes can hold the ";", so only they are searched.
    size_t semi = std::string_view(s).substr(0, std::min(s.size(), i + 13)).find(';', i + 1);
    if (semi == std::string::npos) {
      out += s[i++];
      continue;
    }
    std::string name = s.substr(i + 1, semi - i - 1);
    if (!decode_entity(name, out)) out.append(s, i, semi - i + 1);
    i = semi + 1;
  }
  return out;
}

std::string extension_of(const std::string& name) {
  if (name == "." || name == "..") return "";
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

ExtractResult failure(int status, const char* message) {
  ExtractResult r;
  r.status = status;
  r.error = message;
  return r;
}

ExtractResult success(std::string text) {
  ExtractResult r;
  r.ok = true;
  r.status = 200;
  r.text = std::move(text);
  return r;
}

// Uploads a server that crashed while extracting left behind: those an hour
// old or more, so that a file another server of the same data directory is
// reading right now stays (an extraction is bounded by a minute).
void sweep_stale_uploads(int folder) {
  const int fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  const time_t stale_before = time(nullptr) - 3600;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "workspace-upload-", 17) != 0) continue;
    struct stat st;
    if (fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < stale_before)
      unlinkat(folder, e->d_name, 0);
  }
  closedir(d);
}

// The folder uploads are staged in for the outside programs: in the data
// directory and open to this user only, never the shared temporary folder,
// where every user of the computer sees the files come and go and may put
// something of their own in the way. It is opened once, below the data
// directory's descriptor and never through a link in its place, and checked
// through that descriptor, so a folder swapped for a link after the check
// cannot take the upload elsewhere: the upload is made, read and removed
// relative to the folder that was checked. -1 when it cannot be made, or when
// what is there is not a folder of this user's.
int open_staging_folder() {
  const std::string data = data_dir();
  BeneathRoot root;
  if (!beneath_root(root, data)) {
    if (errno != ENOENT) return -1;
    mkdir(data.c_str(), 0700);
    if (!beneath_root(root, data)) return -1;
  }
  if (mkdirat(root.fd, ".zolva_extract", 0700) != 0 && errno != EEXIST) return -1;
  const int folder = beneath_open(root, ".zolva_extract", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (folder < 0) return -1;
  struct stat st;
  // Made earlier with a wider mode (by hand, say): narrowed first.
  if (fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & 077) != 0 && fchmod(folder, 0700) != 0)) {
    close(folder);
    return -1;
  }
  static std::once_flag swept;
  std::call_once(swept, [&] { sweep_stale_uploads(folder); });
  return folder;
}

// An upload staged for an outside program: a fresh private file in the
// staging folder, held open; removed on every way out, exceptions included.
struct StagedUpload {
  int folder = -1;
  int fd = -1;
  std::string name;
  StagedUpload() = default;
  StagedUpload(const StagedUpload&) = delete;
  StagedUpload& operator=(const StagedUpload&) = delete;
  ~StagedUpload() { remove_now(); }
  void remove_now() {
    if (fd >= 0) close(fd);
    if (!name.empty()) unlinkat(folder, name.c_str(), 0);
    if (folder >= 0) close(folder);
    fd = folder = -1;
    name.clear();
  }
};

// The name the outside programs read the staged upload by: their own copy of
// its descriptor, so what they read is the file that was written, wherever
// its folder's name points by then.
constexpr int k_staged_fd = 3;
constexpr const char* k_staged_path = "/proc/self/fd/3";

// Writes the upload to a fresh private file; false when that failed (nothing
// is left behind then).
bool stage_upload(const std::string& bytes, StagedUpload& up) {
  up.folder = open_staging_folder();
  if (up.folder < 0) return false;
  for (int attempt = 0; attempt < 16 && up.fd < 0; ++attempt) {
    const std::string name = "workspace-upload-" + random_hex(6);
    up.fd = openat(up.folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (up.fd >= 0) up.name = name;
    else if (errno != EEXIST) break;
  }
  if (up.fd < 0) {
    up.remove_now();
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(up.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < bytes.size()) {
    up.remove_now();
    return false;
  }
  return true;
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string basename_only(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  cut_utf8(base, k_max_name);
  return base;
}

std::string base64_decode(const std::string& text) {
  std::optional<std::string> out = vove::b64::decode(text, {.strict = true});
  if (!out) throw std::runtime_error("File data is not valid base64.");
  if (out->size() > k_max_upload) throw std::runtime_error("File is too large (maximum 8 MB).");
  return std::move(*out);
}

namespace {

// Searches only below `limit`, so that scanning a paragraph never reads the
// rest of the document: unbounded searches would make many small paragraphs
// cost quadratic time. The byte after a match is judged in the whole text.
size_t find_open_tag_below(const std::string& xml, const std::string& tag, size_t from, size_t limit) {
  std::string_view head(xml.data(), std::min(limit, xml.size()));
  for (size_t p = head.find(tag, from); p != std::string_view::npos; p = head.find(tag, p + 1)) {
    size_t after = p + tag.size();
    if (after == xml.size() || xml[after] == '>' || is_space(static_cast<unsigned char>(xml[after]))) return p;
  }
  return std::string::npos;
}

}  // namespace

size_t find_open_tag(const std::string& xml, const std::string& tag, size_t from) {
  return find_open_tag_below(xml, tag, from, xml.size());
}

std::string docx_xml_to_text(const std::string& xml) {
  std::string result;
  size_t pos = 0;
  for (;;) {
    size_t p = find_open_tag(xml, "<w:p", pos);
    if (p == std::string::npos) break;
    size_t gt = xml.find('>', p);
    if (gt == std::string::npos) break;
    size_t content = gt + 1;
    size_t end = xml.find("</w:p>", content);
    if (end == std::string::npos) break;

    std::string_view paragraph(xml.data(), end);  // the searches below stop at its end
    std::string para;
    size_t q = content;
    for (;;) {
      size_t t = find_open_tag_below(xml, "<w:t", q, end);
      if (t == std::string::npos) break;
      size_t tgt = paragraph.find('>', t);
      if (tgt == std::string::npos) break;
      size_t close = paragraph.find("</w:t>", tgt + 1);
      if (close == std::string::npos) break;
      para += decode_run_text(std::string(paragraph.substr(tgt + 1, close - tgt - 1)));
      q = close + 6;
    }
    para = trim(para);
    if (!para.empty()) {
      if (!result.empty()) result += '\n';
      result += para;
    }
    pos = end + 6;
    if (result.size() > k_max_text) break;
  }
  cut_utf8(result, k_max_text);
  return result;
}

namespace doc_extract {

CaptureOutput run_capture(const std::vector<std::string>& argv, size_t cap, int timeout_ms, int pass_fd) {
  CaptureOutput r;
  if (argv.empty()) return r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;

  // Everything the child needs is prepared before it exists: after fork in a
  // threaded process only async-signal-safe calls are allowed, which
  // posix_spawn takes care of.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Document readers need no keys: the gateway's and the providers' stay here.
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq || !zolva_secret_env(std::string(*e, static_cast<size_t>(eq - *e)))) env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // What a reader says of a document quotes it (a PDF's font names, escape
  // bytes and all): never on the server's standard error, which is the
  // user's terminal when the server was started from one.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, k_staged_fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the server ignores it; the child must not inherit that
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);  // own group, so a time-out stops its helpers too
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    // A program that cannot be started reads like a shell's "command not found".
    bool not_startable = err == ENOENT || err == EACCES || err == ENOTDIR || err == ENOEXEC ||
                         err == ELOOP || err == ENAMETOOLONG || err == EPERM;
    r.code = not_startable ? 127 : -1;
    return r;
  }

  int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  bool stop_group = false;
  char buf[8192];
  for (;;) {
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) {
      r.timed_out = true;
      stop_group = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (r.out.size() + static_cast<size_t>(got) > cap) {
      // Both callers refuse oversized output, so there is no point in letting
      // the child go on (a zip bomb would otherwise run to its end).
      r.too_large = true;
      stop_group = true;
      break;
    }
    r.out.append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);

  // The child may have closed its output and still run: wait up to the same
  // deadline, then stop the group. The group is signalled only while the
  // leader is unreaped, so its id cannot belong to anyone else yet.
  int status = 0;
  for (;;) {
    if (stop_group) kill(-pid, SIGKILL);
    pid_t w = waitpid(pid, &status, stop_group ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      r.code = -1;
      return r;
    }
    if (monotonic_ms() >= deadline) {
      r.timed_out = true;
      stop_group = true;
      continue;
    }
    struct timespec nap = {0, 5 * 1000000};
    nanosleep(&nap, nullptr);
  }
  r.code = decode_status(status);
  if (r.too_large) r.out.clear();
  return r;
}

}  // namespace doc_extract

ExtractResult extract_document(const std::string& file_name, const std::string& bytes) {
  if (bytes.empty()) return failure(400, "The file is empty.");
  if (bytes.size() > k_max_upload) return failure(413, "File is too large (maximum 8 MB).");
  std::string ext = extension_of(file_name);

  StagedUpload up;
  if (!stage_upload(bytes, up)) return failure(500, "Could not create a temporary file for extraction.");

  if (ext == ".pdf") {
    auto cap = doc_extract::run_capture({"pdftotext", "-layout", k_staged_path, "-"}, k_pdf_capture, 60000, up.fd);
    up.remove_now();
    if (cap.code == 127) return failure(501, "PDF reading needs pdftotext (Poppler utilities) installed on the server.");
    if (cap.too_large) return failure(413, "Extracted PDF text is too large.");
    if (cap.code != 0) return failure(400, "This PDF could not be read. It may be damaged or encrypted.");
    std::string text = trim(cap.out);
    if (text.empty()) return failure(400, "No selectable text was found. OCR for scanned PDFs is not included.");
    cut_utf8(text, k_max_text);
    return success(std::move(text));
  }
  if (ext == ".docx") {
    auto cap = doc_extract::run_capture({"unzip", "-p", k_staged_path, "word/document.xml"}, k_docx_capture, 60000,
                                        up.fd);
    up.remove_now();
    if (cap.too_large) return failure(413, "The document content is too large to extract safely.");
    if (cap.code == 127) return failure(501, "DOCX extraction requires the unzip command on the server.");
    if (cap.code != 0) return failure(400, "This DOCX file is damaged or missing its main document.");
    std::string text = docx_xml_to_text(cap.out);
    if (text.empty()) return failure(400, "No readable text was found in this DOCX.");
    return success(std::move(text));
  }
  up.remove_now();
  return failure(400, "Supported binary document types are DOCX and PDF.");
}
