// qv backup. Snapshots hold profile and save folders (tokens, keys), so they
// are private to the user; names from archives are checked before anything is
// written, so a snapshot can never write or delete outside its folder.
#include "tools/vevazizov_modder/backup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "runtime/zipfile.h"
#include "tools/vevazizov_modder/modder.h"

namespace fs = std::filesystem;

namespace vevazizov::modder::backup {

const char* const DOC =
    "Snapshot folders before touching them (saves, profiles, config, the game's data folder).\n"
    "\n"
    "  qv backup create \"C:\\Users\\me\\Documents\\My Games\\Terraria\\Worlds\" --name terraria-saves\n"
    "  qv backup list [name]\n"
    "  qv backup diff terraria-saves            # what changed since the last snapshot\n"
    "  qv backup restore terraria-saves [--to DIR] [--snapshot FILE] [--yes]\n"
    "\n"
    "Snapshots are zip files + a manifest (size + sha1 per file) in ~/.quavik/backups/<name>/.\n"
    "Snapshots created in the same second get numbered suffixes so earlier backups are never overwritten.\n"
    "restore first snapshots the current state (so a restore can itself be undone), then puts every file\n"
    "back and removes files that weren't in the snapshot only with --clean.\n"
    "Habit that saved the Terraria showcase: keep a pristine copy of any world/scenario a scripted take\n"
    "destroys, and restore it before each take.\n";

namespace {

const char* const MANIFEST = "_qv_manifest.json";
constexpr long long kTooBig = 21474836480LL;  // 20 GiB

// A backup name is one plain folder name under backups/.
void check_name(const std::string& name) {
  if (!plain_component(name))
    die("not a valid backup name: " + vove::str_repr(name) + " (give --name a plain folder name)");
}

// A member name that can only land inside the destination: relative, plain
// components, no drive form.
bool safe_member(const std::string& name) {
  return plain_relative(name) && !(name.size() >= 2 && name[1] == ':');
}

// Whether a folder on the way from d to d/name is a symbolic link (or not a
// folder): writing there would leave d.
bool parents_plain(const std::string& d, const std::string& name) {
  std::string at = d;
  std::size_t i = 0;
  while (true) {
    std::size_t j = name.find('/', i);
    if (j == std::string::npos) return true;
    at = vove::path_join(at, name.substr(i, j - i));
    struct stat st;
    if (::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
    i = j + 1;
  }
}

void private_dir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(vove::fspath(path), ec);
  ::chmod(path.c_str(), 0700);
}

std::string canon(const std::string& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(vove::fspath(p), ec);
  return ec ? p : c.string();
}

// The files of a folder to snapshot: every regular file below it, except
// links that lead out of the folder (their content is not the folder's).
std::vector<std::string> folder_files(const std::string& folder) {
  std::vector<std::string> all = rglob_files(folder, {});
  const std::string root = canon(folder);
  std::vector<std::string> keep;
  for (const std::string& rel : all) {
    const std::string full = vove::path_join(folder, rel);
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      const std::string target = canon(full);
      if (target.size() <= root.size() || target.compare(0, root.size(), root) != 0 ||
          (root != "/" && target[root.size()] != '/'))
        continue;
    }
    keep.push_back(rel);
  }
  return keep;
}

std::string choose_archive(const std::string& name, const std::string& snapshot) {
  if (!snapshot.empty()) return snapshot;
  auto all = snapshots(name);
  if (all.empty()) die("no snapshots for " + name);
  return all.back();
}

// Writes one restored file beside its place and renames it there, so a full
// disk leaves the old file whole and a link in the file's place is replaced,
// never written through. A file that existed keeps its permissions; a new one
// is private, like the snapshot it came from.
void put_file(const std::string& path, const std::string& data) {
  const std::string parent = make_parents(path);
  mode_t mode = 0600;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  // A name of our own beside the target: an existing file is never reused.
  std::string tmp;
  int fd = -1;
  for (int n = 0; fd < 0; ++n) {
    tmp = (parent.empty() ? std::string() : parent + "/") + ".qv-restore-" + std::to_string(::getpid()) + "-" +
          std::to_string(n) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno != EEXIST || n > 1000)) throw vove::OSError(errno ? errno : EACCES, path);
  }
  std::size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!err && ::fchmod(fd, mode) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno ? errno : EIO;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    throw vove::OSError(err, path);
  }
}

// Whole seconds of the runtime's clock, the time of the manifest member.
long now_s() {
  const long long us = vove::now_us();
  return static_cast<long>(us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000));
}

}  // namespace

std::string stamp_now() {
  const std::string fake = setting("QV_FAKE_STAMP");
  if (!fake.empty()) return fake;
  // "YYYY-MM-DDTHH:MM:SS" of the runtime's clock becomes "YYYYMMDD-HHMMSS".
  std::string stamp;
  for (char c : vove::now_local_iso())
    if (c != '-' && c != ':') stamp += c == 'T' ? '-' : c;
  return stamp;
}

std::string root_of(const std::string& name) {
  const std::string base = vove::path_join(data_dir(), "backups");
  private_dir(base);
  const std::string d = vove::path_join(base, name);
  private_dir(d);
  return d;
}

bool create_exclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw vove::OSError(errno, path);
  }
  ::close(fd);
  return true;
}

long mtime_t(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return static_cast<long>(st.st_mtime);
  return now_s();
}

vove::Val scan_dir(const std::string& folder) {
  vove::Val out = vove::Val::dict();
  for (const std::string& rel : folder_files(folder)) {
    const std::string full = vove::path_join(folder, rel);
    out.d->set(rel, vove::obj({{"size", vove::Val(size_of(full))}, {"sha1", vove::Val(sha1_file(full))}}));
  }
  return out;
}

std::vector<std::string> snapshots(const std::string& name) {
  std::vector<std::string> out;
  const std::string d = root_of(name);
  std::error_code ec;
  fs::directory_iterator it(vove::fspath(d), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string fn = it->path().filename().string();
    // An empty file is a name reserved by a create that never finished
    // (killed before its rename): it holds no snapshot.
    std::error_code e2;
    if (fn.size() >= 4 && fn.compare(fn.size() - 4, 4, ".zip") == 0 &&
        !(it->is_regular_file(e2) && it->file_size(e2) == 0))
      out.push_back(vove::path_join(d, fn));
  }
  std::sort(out.begin(), out.end());
  return out;
}

vove::Val manifest(const std::string& zip_path) {
  std::string bytes = slurp(zip_path);
  if (bytes.empty()) throw vove::OSError(ENOENT, zip_path);
  // A manifest is a list of names and digests; 256 MiB is far beyond any.
  return vove::loads(vove::zip::read(bytes, MANIFEST, std::uint64_t{256} << 20));
}

std::string create(const std::string& src, std::string name, const std::string& note) {
  const std::string p = expanduser(to_posix(src));
  if (!vove::is_dir(p)) die("not a folder: " + p);
  if (name.empty()) {
    fs::path fp = vove::fspath(p);
    std::string last = fp.filename().string();
    if (last.empty()) last = fp.parent_path().filename().string();
    name = vove::lower(vove::replace_all(last, " ", "-"));
  }
  check_name(name);
  const std::vector<std::string> rels = folder_files(p);
  long long total = 0;
  for (const std::string& rel : rels) total += std::max(0LL, size_of(vove::path_join(p, rel)));
  if (total > kTooBig)
    die(vove::fmt_f(static_cast<double>(total) / 1073741824.0, 1) +
        " GB - too big to snapshot casually; back up the specific subfolder you'll change");

  const std::string stamp = stamp_now();
  const std::string folder = root_of(name);
  long long counter = 0;
  {
    std::error_code ec;
    fs::directory_iterator it(vove::fspath(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string fn = it->path().filename().string();
      const std::string pre = stamp + "_";
      if (fn.size() > pre.size() + 4 && fn.compare(0, pre.size(), pre) == 0 &&
          fn.compare(fn.size() - 4, 4, ".zip") == 0) {
        std::string mid = fn.substr(pre.size(), fn.size() - pre.size() - 4);
        if (mid.size() <= 18 && std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; }))
          counter = std::max(counter, std::stoll(mid) + 1);
      }
    }
  }
  std::string path;
  while (true) {
    std::string fn = stamp;
    if (counter != 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "_%06lld", counter);
      fn += buf;
    }
    fn += ".zip";
    path = vove::path_join(folder, fn);
    ++counter;
    if (create_exclusive(path)) break;
  }

  // The archive is written under a temporary name and takes its reserved
  // name only once complete: a failure never leaves a broken "latest"
  // snapshot that diff and restore would pick.
  const std::string part = vove::path_join(folder, "." + name_of_path(path) + ".part-" + std::to_string(::getpid()));
  vove::Val files = vove::Val::dict();
  long long written = 0;
  try {
    ZipWriter zw(part, 0600);
    for (const std::string& rel : rels) {
      const std::string full = vove::path_join(p, rel);
      // One read per file: the digest in the manifest is that of the bytes
      // stored, even when the file changes meanwhile.
      auto [sha, size] = zw.add_file(rel, full, mtime_t(full));
      files.d->set(rel, vove::obj({{"size", vove::Val(static_cast<long long>(size))}, {"sha1", vove::Val(sha)}}));
      written += static_cast<long long>(size);
    }
    vove::Val m = vove::obj({{"source", vove::Val(src)},
                             {"created", vove::Val(stamp)},
                             {"note", vove::Val(note)},
                             {"files", files}});
    vove::DumpOpts o;
    o.indent = 1;
    o.ensure_ascii = false;
    zw.add(MANIFEST, vove::dumps(m, o), now_s());
    zw.close();
    if (::rename(part.c_str(), path.c_str()) != 0) throw vove::OSError(errno, path);
  } catch (...) {
    ::unlink(part.c_str());
    ::unlink(path.c_str());
    throw;
  }
  vove::print(vove::control_escape_text(path + "  (" + std::to_string(files.d->size()) + " files, " +
              vove::fmt_f(static_cast<double>(written) / 1048576.0, 1) + " MB)"));
  return path;
}

vove::Val diff(const std::string& name, const std::string& target, const std::string& snapshot) {
  const std::string archive = choose_archive(name, snapshot);
  vove::Val m = manifest(archive);
  std::string t = target.empty() ? vove::S(m, "source") : target;
  t = to_posix(t);
  vove::Val now = vove::is_dir(t) ? scan_dir(t) : vove::Val::dict();
  vove::Val old = vove::get(m, "files", vove::Val::dict());
  if (!old.is_dict()) old = vove::Val::dict();
  std::vector<std::string> added, removed, changed;
  for (auto& [k, v] : now.d->items) {
    const vove::Val* o = old.d->get(k);
    if (!o) added.push_back(k);
    else if (vove::S(*o, "sha1") != vove::S(v, "sha1")) changed.push_back(k);
  }
  for (auto& [k, v] : old.d->items)
    if (!now.d->has(k)) removed.push_back(k);
  std::sort(added.begin(), added.end());
  std::sort(removed.begin(), removed.end());
  std::sort(changed.begin(), changed.end());
  return vove::obj({{"snapshot", vove::Val(archive)},
                    {"target", vove::Val(t)},
                    {"added", vove::strlist(added)},
                    {"removed", vove::strlist(removed)},
                    {"changed", vove::strlist(changed)}});
}

void restore(const std::string& name, const std::string& to, const std::string& snapshot, bool clean, bool yes) {
  const std::string archive = choose_archive(name, snapshot);
  vove::Val m = manifest(archive);
  std::string d = to.empty() ? vove::S(m, "source") : to;
  d = to_posix(d);
  vove::Val files = vove::get(m, "files", vove::Val());
  if (!files.is_dict()) die("snapshot " + name_of_path(archive) + " has no file list");
  // Every name is checked before anything is written: one bad name and
  // nothing happens at all.
  for (auto& [rel, v] : files.d->items)
    if (!safe_member(rel)) die("refusing to restore " + name_of_path(archive) + ": unsafe file name " + vove::str_repr(rel));
  if (d.empty()) die("snapshot " + name_of_path(archive) + " names no folder; give --to");
  vove::Val r = diff(name, d, archive);
  const std::size_t nch = count_of(vove::get(r, "changed")), nrm = count_of(vove::get(r, "removed")),
                    nad = count_of(vove::get(r, "added"));
  vove::print(vove::control_escape_text("restore " + name_of_path(archive) + " -> " + d + ": " + std::to_string(nch) + " changed, " +
              std::to_string(nrm) + " missing, " + std::to_string(nad) + " new since" +
              (clean ? " (new files will be deleted: --clean)" : " (new files kept)")));
  if (!yes) die("re-run with --yes to do it");
  if (vove::is_dir(d)) {
    for (auto& [rel, v] : files.d->items)
      if (!parents_plain(d, rel))
        die("refusing to restore into " + d + ": a folder on the way to " + vove::str_repr(rel) +
            " is a link or a file");
    create(d, name + "-pre-restore", "automatic, before restoring " + name_of_path(archive));
  }
  {
    std::error_code ec;
    fs::create_directories(vove::fspath(d), ec);
  }
  const std::string bytes = slurp(archive);
  if (bytes.empty()) throw vove::OSError(ENOENT, archive);
  for (auto& [rel, v] : files.d->items) {
    if (!parents_plain(d, rel))
      die("refusing to restore into " + d + ": a folder on the way to " + vove::str_repr(rel) + " is a link or a file");
    put_file(vove::path_join(d, rel), vove::zip::read(bytes, rel));
  }
  int failed = 0;
  std::string first_error;
  if (clean) {
    for (const vove::Val& a : vove::iter(vove::get(r, "added"))) {
      // Only plain names inside d, and the entry itself: a link is removed,
      // never what it points to.
      if (!a.is_str() || !safe_member(a.s) || !parents_plain(d, a.s)) continue;
      const std::string full = vove::path_join(d, a.s);
      if (::unlink(full.c_str()) != 0 && errno != ENOENT) {
        if (!failed) first_error = vove::OSError(errno, full).what();
        ++failed;
      }
    }
  }
  vove::print(vove::control_escape_text("restored " + std::to_string(files.d->size()) + " files"));
  if (failed)
    die("could not delete " + std::to_string(failed) + " of the files added since the snapshot: " + first_error);
}

void reg(vove::Parser& p) {
  vove::Parser& b = group_parser(p, "backup", DOC, "snapshot / diff / restore save folders before you touch them");
  vove::Parser& c = b.sub("create");
  c.help = "snapshot a folder";
  c.pos("src");
  c.opt({"--name"});
  c.opt({"--note"});
  vove::Parser& l = b.sub("list");
  l.help = "list snapshots";
  l.pos("name").nargs = "?";
  vove::Parser& d = b.sub("diff");
  d.help = "what changed since the latest snapshot";
  d.pos("name");
  d.pos("target").nargs = "?";
  d.opt({"--snapshot"});
  vove::Parser& r = b.sub("restore");
  r.help = "restore the latest (or --snapshot) snapshot";
  r.pos("name");
  r.opt({"--to"});
  r.opt({"--snapshot"});
  r.opt({"--clean"}).store_true().help = "also delete files created after the snapshot";
  r.opt({"--yes"}).store_true();
}

int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "create") {
    create(vove::S(args, "src"), vove::S(args, "name"), vove::S(args, "note"));
  } else if (cmd == "list") {
    const std::string one = vove::S(args, "name");
    std::vector<std::string> names;
    if (one.empty()) {
      const std::string base = vove::path_join(data_dir(), "backups");
      std::error_code ec;
      fs::directory_iterator it(vove::fspath(base), ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        if (it->is_directory(e2)) names.push_back(it->path().filename().string());
      }
      std::sort(names.begin(), names.end());
    } else {
      check_name(one);
      names.push_back(one);
    }
    for (const std::string& n : names) {
      for (const std::string& a : snapshots(n)) {
        vove::Val m = manifest(a);
        std::string line = vove::ljust(n, 28) + " " + name_of_path(a) + "  " +
                           vove::rjust(std::to_string(count_of(vove::get(m, "files"))), 5) + " files  " +
                           vove::pystr(vove::get(m, "source")) + "  ";
        if (m.is_dict() && m.d->has("note")) line += vove::pystr(vove::get(m, "note"));
        // The source and note are read out of the snapshot: control bytes escaped.
        vove::print(vove::control_escape(line));
      }
    }
  } else if (cmd == "diff") {
    check_name(vove::S(args, "name"));
    vove::Val r = diff(vove::S(args, "name"), vove::S(args, "target"), vove::S(args, "snapshot"));
    vove::DumpOpts o;
    o.indent = 1;
    o.ensure_ascii = false;
    o.terminal = true;  // printed, with the names of the game's files
    vove::print(vove::dumps(r, o));
  } else if (cmd == "restore") {
    check_name(vove::S(args, "name"));
    restore(vove::S(args, "name"), vove::S(args, "to"), vove::S(args, "snapshot"),
            vove::truthy(vove::get(args, "clean")), vove::truthy(vove::get(args, "yes")));
  }
  return 0;
}

}  // namespace vevazizov::modder::backup
