// Extraction of a disc into a folder, and conversion of a raw image into a
// plain one. Every file is completed under "<name>.part" and then renamed,
// so a file exists under its final name only when it is whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/iso.h"

namespace vevazizov::console_iso {

using console_common::cfmt;
using console_common::InputError;
using vove::Val;

namespace {

// Opens a fresh temporary file. Whatever sat at that name before (a stale
// ".part", or a link planted there) is removed first, and the exclusive
// create never follows a link, so nothing outside the destination is written.
int open_part(const std::string& tmp) {
  ::unlink(tmp.c_str());
  return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Every byte or the error number.
int write_all(int fd, const std::string& data) {
  // A write may take fewer bytes than asked, so done moves by what was accepted and the loop
  // offers the rest. An interrupted call is simply repeated.
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A zero return sets no errno and would leave the loop spinning, so it is reported as a full
    // disk.
    if (n == 0) return ENOSPC;
    done += size_t(n);
  }
  return 0;
}

// Either slash counts as a separator. "a/b" gives "a", a bare "a" gives "", and "/a" gives "/"
// because the root keeps its slash.
std::string parent_of(const std::string& p) {
  size_t k = p.find_last_of("/\\");
  if (k == std::string::npos) return "";
  if (k == 0) return p.substr(0, 1);
  return p.substr(0, k);
}

// Looks at the name itself without following a link, so a dangling link also counts as existing
// and cmd_extract keeps it unless --force is given.
bool lexists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// Judges one path component, never a whole path. Empty text fails too, so a path with a doubled or
// leading slash is refused by cmd_extract once it is split.
bool safe_component(const std::string& text) {
  if (text.empty() || text == "." || text == "..") return false;
  for (std::uint32_t cp : vove::ucase_detail::u32(text))
    if (cp < 0x20 || cp == '/' || cp == ':' || cp == '\\') return false;
  return true;
}

// Without targets the result is everything below the root. Otherwise it is each target, its whole
// subtree if it is a folder, and the folders leading to it. The order is that of discovery;
// cmd_extract sorts it later.
std::vector<Entry> collect_targets(const IsoImage& image, const std::vector<std::string>& targets) {
  std::vector<Entry> out;
  if (targets.empty()) {
    std::set<std::int64_t> visited;
    image.walk(image.root, out, 0, visited);
    return out;
  }
  // Paths already in out, shared by all targets, so asking for both a folder and a file inside it
  // yields that file once.
  std::set<std::string> taken;
  for (const std::string& t : targets) {
    auto hit = image.find(t);
    if (!hit) throw InputError("not found on the disc: " + t);
    std::vector<Entry> found = {*hit};
    if (hit->is_dir) {
      // A fresh set for each target: a folder entered for an earlier target is walked again here,
      // and taken drops the repeats by path.
      std::set<std::int64_t> visited;
      image.walk(*hit, found, 0, visited);
    }
    for (Entry& e : found)
      if (taken.insert(e.path).second) out.push_back(std::move(e));
    // Adds the folders above the target, spelled as on the disc and not as typed. "A/B/C.BIN" adds
    // "A" and then "A/B". The path is read from hit, since the copy in found may have been moved
    // away.
    std::vector<std::string> parts = vove::split(hit->path, "/");
    parts.pop_back();
    std::string prefix;
    for (const std::string& part : parts) {
      prefix = prefix.empty() ? part : prefix + "/" + part;
      // prefix has already been extended at this point, so skipping a known folder still leaves
      // the right base for the next part.
      if (!taken.insert(prefix).second) continue;
      Entry d;
      d.name = part;
      d.path = prefix;
      d.is_dir = true;
      // The list of extents must not be empty, because list_dir and entry_json read its front. A
      // zero size marks a folder without data of its own.
      d.extents = {Extent{0, 0}};
      out.push_back(d);
    }
    if (out.size() > kMaxWalkEntries) throw InputError("disc tree has too many entries (damaged image?)");
  }
  return out;
}

// Names, extents and the total size are checked for the whole list before the destination is
// created, which is what lets those errors say that nothing was written. Keep new checks on the
// image above the makedirs call.
int cmd_extract(const Val& args) {
  const std::string dest = console_common::abspath(vove::S(args, "out"));
  IsoImage image(vove::S(args, "image"));
  std::vector<std::string> targets;
  Val only = vove::get(args, "only");
  if (!only.is_none())
    for (const Val& t : vove::iter(only)) targets.push_back(vove::pystr(t));
  std::vector<Entry> list = collect_targets(image, targets);

  long long total = 0;
  for (const Entry& e : list) {
    for (const std::string& c : vove::split(e.path, "/"))
      if (!safe_component(c))
        throw InputError("refusing unsafe path on the disc: " + vove::str_repr(e.path) + " (nothing written)");
    if (e.is_dir) continue;
    for (const Extent& x : e.extents) {
      if (x.size == 0) continue;
      // n is the number of sectors the extent spans and r the bytes used in its last one. For 5000
      // bytes n is 3 and r is 5000 - 4096 = 904, so the image must reach 904 bytes into the data
      // of the third sector.
      std::int64_t n = (x.size + 2047) / 2048, r = x.size - (n - 1) * 2048;
      if (image.image_bytes < image.data_offset + (x.lba + n - 1) * image.sector_size + r)
        throw InputError("/" + vove::control_escape(e.path) +
                         " points past the end of the image: the dump is truncated (nothing written; re-dump the disc)");
    }
    total += e.size;
  }
  // Records may share one extent: a few MiB of crafted image could ask for
  // far more output than the disc holds. Real discs duplicate very little.
  if (total > 4 * image.image_bytes)
    throw InputError(cfmt("the disc's files add up to %lld bytes, far more than the image holds (damaged image?) "
                          "(nothing written)",
                          total));

  try {
    vove::makedirs(dest);
  } catch (const vove::OSError& e) {
    throw InputError("cannot create " + dest + ": " + vove::errno_reason(e.err));
  }
  // Taken once the folder exists, so links within dest are already resolved when the containment
  // test below compares against it.
  const std::string resolved = console_common::realpath(dest);
  // Fewer slashes come first, so "DATA" is made before "DATA/A.BIN" and the order does not depend
  // on how the targets were given.
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
    auto slashes = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
    auto sa = slashes(a.path), sb = slashes(b.path);
    if (sa != sb) return sa < sb;
    return a.path < b.path;
  });

  long long written = 0, kept = 0, bytes = 0;
  const bool force = vove::B(args, "force");
  for (const Entry& e : list) {
    std::string target = dest;
    for (const std::string& c : vove::split(e.path, "/")) target = vove::path_join(target, c);
    const std::string parent = parent_of(target);
    // Clean names are not enough: a link already sitting in the destination could lead elsewhere.
    // The real parent is therefore compared for each entry, and before anything is created for it.
    // The added "/" keeps "/out2" from passing as a child of "/out".
    const std::string rp = console_common::realpath(parent);
    if (!(rp == resolved || vove::starts(rp, resolved + "/")))
      throw InputError("refusing to write outside " + dest + ": " + vove::control_escape(e.path));
    if (e.is_dir) {
      vove::makedirs(target);
      continue;
    }
    vove::makedirs(parent);
    if (lexists(target) && !force) {
      ++kept;
      continue;
    }
    const std::string tmp = target + ".part";
    int fd = open_part(tmp);
    if (fd < 0) throw vove::OSError(errno, tmp);
    try {
      // A file of several extents is written as one stream, so their order in the entry is the
      // order of its bytes.
      for (const Extent& x : e.extents)
        image.iter_extent(x.lba, x.size, [&](const std::string& chunk) {
          // A failed write (a full disk) must not pass for a finished file:
          // the ".part" stays and nothing is renamed into place.
          if (int err = write_all(fd, chunk)) throw vove::OSError(err, tmp);
        });
    } catch (...) {
      ::close(fd);
      throw;
    }
    // Some file systems report a failed write only at close, so the result matters before the
    // rename. EINTR is let through, and close is not retried because the descriptor may already be
    // released.
    if (::close(fd) != 0 && errno != EINTR) throw vove::OSError(errno, tmp);
    console_common::replace_file(tmp, target);
    ++written;
    bytes += e.size;
  }

  // The files are in place by now, so an InputError while looking for boot information only leaves
  // boot empty and the command still reports success.
  Val boot;
  try {
    boot = boot_from_dir(dest);
  } catch (const InputError&) {
    boot = Val();
  }
  if (vove::B(args, "json")) {
    console_common::print_json(console_common::dict_of({{"out", Val(dest)},
                                                        {"written", Val(written)},
                                                        {"kept_existing", Val(kept)},
                                                        {"bytes", Val(bytes)},
                                                        {"boot_elf", vove::get(boot, "elf_path")},
                                                        {"serial", vove::get(boot, "serial")}}));
    return 0;
  }
  console_common::say(cfmt("Extracted %lld files (%lld bytes) into %s", written, bytes, dest.c_str()));
  if (kept != 0)
    vove::print(cfmt("Kept %lld files that already existed (your edits stay; pass --force to overwrite them)", kept));
  if (vove::B(boot, "elf_found")) {
    std::string serial = vove::S(boot, "serial");
    console_common::say("Boot ELF     " + vove::control_escape(vove::S(boot, "elf_path")) + "  (" +
                        (serial.empty() ? "no serial in the name" : serial) + ")");
    vove::print("Run the port with that path as argv[1]: the runtime reads cdrom0: from this folder.");
  }
  return 0;
}

// Keeps the 2048 data bytes of each raw sector and drops the bytes around them. An image that is
// already plain is left alone and no output is made.
int cmd_plain(const Val& args) {
  IsoImage image(vove::S(args, "image"));
  if (image.sector_size == 2048) {
    console_common::say(image.path + " already has 2048-byte sectors: use it as it is.");
    return 0;
  }
  const std::string out = vove::S(args, "out");
  const std::string dest = console_common::abspath(out);
  struct stat st{};
  if (::stat(dest.c_str(), &st) == 0 && !vove::B(args, "force")) {
    vove::flush();
    std::fprintf(stderr, "%s: %s already exists (pass --force to replace it)\n", "iso",
                 vove::control_escape(out).c_str());
    return 1;
  }
  // With --force the existence test above lets the source itself through, so this comparison is
  // what stops it from being replaced.
  if (console_common::abspath(image.path) == dest) throw InputError("--out must be a new file, not the source image");
  // Counts whole raw sectors of the image, not the size the volume claims. A trailing piece
  // shorter than 2352 bytes is left out.
  const long long n = image.image_bytes / 2352;
  const std::string tmp = dest + ".part";
  int fd = open_part(tmp);
  if (fd < 0) throw InputError("cannot write " + out + ": " + vove::errno_reason(errno));
  try {
    std::string run;
    // The inner loop advances s, so this header has no step. Each round gathers up to 512 sectors,
    // or 1 MiB of data, for one write.
    for (long long s = 0; s < n;) {
      run.clear();
      long long end = std::min(n, s + 512);
      for (; s < end; ++s) run += image.read_block(s);
      if (int err = write_all(fd, run)) throw InputError("cannot write " + out + ": " + vove::errno_reason(err));
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0 && errno != EINTR)
    throw InputError("cannot write " + out + ": " + vove::errno_reason(errno));
  // Reached only after a clean close. The rename replaces an existing dest in one step, so a
  // failure before it leaves the old file as it was.
  if (std::rename(tmp.c_str(), dest.c_str()) != 0)
    throw InputError("cannot write " + out + ": " + vove::errno_reason(errno));
  console_common::say(cfmt("Wrote %s: %lld sectors of 2048 bytes (%lld bytes)", out.c_str(), n, n * 2048));
  vove::print("It is a copy of your own disc: keep it on this machine.");
  return 0;
}

}  // namespace vevazizov::console_iso
