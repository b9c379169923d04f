// Document text extraction: base64 upload -> private temporary file -> an
// outside program (pdftotext, unzip) in the confinement box -> plain text.
#include "server/extract.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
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
#include "server/ide/capture.h"
#include "server/ide/ide.h"
#include "server/install/install.h"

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
// its folder's name points by then, and their box shows nothing of the
// folder it lies in. The first descriptor a run hands in: 3 is the box's
// image, which the box's entry closes before the reader starts.
constexpr int k_staged_fd = kFirstHandedFd;
constexpr const char* k_staged_path = "/proc/self/fd/4";
static_assert(k_staged_fd == 4, "the staged upload's name names its descriptor");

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

// What one run of a reader gave: its capture, or why no box could be made.
struct ReaderRun {
  Captured c;
  std::string refused;  // not empty: the reader did not run, for this reason
};

// Runs a document reader on the staged upload in the confinement box: the
// upload handed in read-only by descriptor, nothing writable but the box's
// own /tmp, no network, no socket of the host, a minute at most. What it
// prints on its standard error stays here (a PDF's font names, escape bytes
// and all): never on the server's, the user's terminal when the server was
// started from one.
ReaderRun run_reader(const std::string& name, const std::vector<std::string>& args, const StagedUpload& up,
                     size_t cap) {
  ReaderRun r;
  // As the analyser finds its programs: the server's PATH, then the tools
  // installed from the settings.
  const std::string program = tools_which(name);
  if (program.empty()) {
    r.c.code = 127;
    return r;
  }
  // A copy open for reading only: the reader may not change what it reads.
  const int fd = open(("/proc/self/fd/" + std::to_string(up.fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  BoxPlan plan;
  // The reader itself, wherever the PATH found it (a folder the box hides).
  plan.read_only = {program};
  plan.memory_kib = 4194304;
  plan.file_blocks = 32768;
  plan.open_files = 256;
  plan.cpu_seconds = 60;
  std::string why;
  const std::vector<std::string> boxed = confine_plan(plan, argv, why);
  if (boxed.empty()) {
    close(fd);
    r.refused = why;
    return r;
  }
  RunExtras extras;
  extras.hand_in = {fd};
  // Both callers refuse output cut short, so a reader past its cap (a ZIP
  // bomb) is stopped at once.
  extras.stop_past_cap = true;
  r.c = run_capture(boxed, "/", {}, 60, cap, nullptr, -1, true, nullptr, &extras);
  close(fd);
  // bubblewrap's own complaint: the box could not be laid out after all.
  r.refused = bwrap_refusal(r.c.code, r.c.err);
  return r;
}

ExtractResult refused(const std::string& why) {
  ExtractResult r;
  r.status = 501;
  r.error = "The document was not read: its reader runs only in the sandbox, which cannot be made on this "
            "server. " + why +
            " Install bubblewrap (the bwrap program) and let it make user namespaces "
            "(sysctl kernel.unprivileged_userns_clone=1), then try again.";
  return r;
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

ExtractResult extract_document(const std::string& file_name, const std::string& bytes) {
  if (bytes.empty()) return failure(400, "The file is empty.");
  if (bytes.size() > k_max_upload) return failure(413, "File is too large (maximum 8 MB).");
  std::string ext = extension_of(file_name);

  StagedUpload up;
  if (!stage_upload(bytes, up)) return failure(500, "Could not create a temporary file for extraction.");

  if (ext == ".pdf") {
    ReaderRun run = run_reader("pdftotext", {"-layout", k_staged_path, "-"}, up, k_pdf_capture);
    up.remove_now();
    const Captured& cap = run.c;
    if (!run.refused.empty()) return refused(run.refused);
    if (cap.code == 127) return failure(501, "PDF reading needs pdftotext (Poppler utilities) installed on the server.");
    if (cap.too_large) return failure(413, "Extracted PDF text is too large.");
    if (cap.code != 0) return failure(400, "This PDF could not be read. It may be damaged or encrypted.");
    std::string text = trim(cap.out);
    if (text.empty()) return failure(400, "No selectable text was found. OCR for scanned PDFs is not included.");
    cut_utf8(text, k_max_text);
    return success(std::move(text));
  }
  if (ext == ".docx") {
    ReaderRun run = run_reader("unzip", {"-p", k_staged_path, "word/document.xml"}, up, k_docx_capture);
    up.remove_now();
    const Captured& cap = run.c;
    if (!run.refused.empty()) return refused(run.refused);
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
