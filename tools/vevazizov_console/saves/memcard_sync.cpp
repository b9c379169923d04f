// Syncing mc0 with a folder a cloud app keeps in step: the side that changed
// since the last sync wins, a file changed on both sides keeps both versions,
// nothing is ever deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/saves/saves.h"

namespace vevazizov::console_memcard {

using console_common::cfmt;
using console_common::dict_of;
using vove::Val;

namespace {

// Reads the file on the first call only and keeps the digest in the SyncFile. The plan and the
// manifest records share that cached value, so a file changed on disk after its first hashing
// still counts with its old digest.
const std::string& hash_of(SyncFile& f) {
  if (!f.hashed) {
    f.sha = vove::sha256_hex(vove::read_text(f.path, false, true));
    f.hashed = true;
  }
  return f.sha;
}

// Compares the digest stored at the last sync with the file's present one. A stored sha that is
// not a string counts as changed, and the file is then not read; a record of the wrong shape makes
// bsha throw.
bool unchanged(const Val& record, SyncFile& f) {
  const Val s = bsha(record);
  return s.is_str() && s.s == hash_of(f);
}

// Cuts at the last slash or backslash: "a/b" gives "a", and a bare name gives "", which copy2
// takes as no folder to create.
std::string folder_part(const std::string& p) {
  const std::size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos) return "";
  // For "/x" the separator itself is the folder; cutting before it would give "" and lose the
  // root.
  return cut == 0 ? p.substr(0, 1) : p.substr(0, cut);
}

// stat follows links, so a link to a folder passes as a folder. Any stat failure gives false, not
// just a missing path.
bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st{};
  return ::stat(vove::locked_target(p).c_str(), &st) == 0;
}

// True when a component of rel below root (the last one included) is a
// symbolic link: a copy there would write wherever the link points.
bool link_on_the_way(const std::string& root, const std::string& rel) {
  // For rel "SAVE/icon.sys" this tests root/SAVE and then root/SAVE/icon.sys. The root itself is
  // not tested, so mc0 or the cloud folder may be a link.
  std::string p = root;
  for (const std::string& piece : vove::split(rel, "/")) {
    p = vove::path_join(p, piece);
    if (is_link(p)) return true;
  }
  return false;
}

// Works on text alone. The slash added before each prefix test keeps "/a/mc0" and "/a/mc0-cloud"
// from counting as nested; equal paths then need their own test.
bool inside(const std::string& a, const std::string& c) {
  return vove::starts(c, a + "/") || vove::starts(a, c + "/") || a == c;
}

}  // namespace

// Follows Python's dict.get, down to the error for a value that is not a dict. A manifest of the
// wrong shape thus stops the sync while the plan is made, before any save is copied.
Val mc_get(const Val& value, const std::string& key, const Val& def) {
  if (!value.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + mc_type_name(value) + "' object has no attribute 'get'");
  return value.d->at(key, def);
}

// Takes the digest out of a manifest record and throws the error Python would give for each wrong
// kind of value. plan_sync asks only for records that are truthy, so null does not reach this.
Val bsha(const Val& r) {
  if (r.is_dict()) {
    if (!r.d->has("sha")) throw vove::PyErr("KeyError", "'sha'");
    return r.d->at("sha");
  }
  if (r.is_str()) throw vove::PyErr("TypeError", "string indices must be integers, not 'str'");
  if (r.is_list()) throw vove::PyErr("TypeError", "list indices must be integers or slices, not str");
  throw vove::PyErr("TypeError", std::string("'") + mc_type_name(r) + "' object is not subscriptable");
}

// Lists one side as relative path to file, with the digests left empty until hash_of needs them.
// Placeholders are appended, not reset, so one vector can gather those of both sides.
Side sync_files(const std::string& root, std::vector<std::string>& placeholders) {
  Side side;
  for (const auto& [host, rel] : host_files(root)) {
    const std::string name = vove::basename(rel);
    // Only the top-level folder is meant. Without this, versions kept from earlier conflicts would
    // be pulled into mc0 as new files.
    if (vove::split(rel, "/")[0] == ".console-conflicts") continue;
    // Covers temporary files that an interrupted copy2 left behind, and a manifest under its
    // default name, at any depth.
    if (vove::starts(name, ".console-")) continue;
    // iCloud stands ".icon.sys.icloud" in for icon.sys while the content is not downloaded. The
    // length test comes first because size() - 7 would wrap around for a shorter name.
    if (name.size() >= 7 && name[0] == '.' && name.compare(name.size() - 7, 7, ".icloud") == 0) {
      placeholders.push_back(rel);
      continue;
    }
    if (name == "desktop.ini" || name == ".DS_Store" || name == "Thumbs.db" || vove::starts(name, "._") ||
        vove::starts(name, "_pcsx2_"))
      continue;
    const HostStat st = stat_of(host);
    // 2 is ENOENT. A listed file that is not there ends the run; leaving it out would make the
    // plan see it as missing on this side and copy the other version over.
    if (!st.exists) throw vove::OSError(2, host);
    side[rel] = SyncFile{host, st.size, st.mtime, "", false};
  }
  return side;
}

// Settles each path from three states: here, the cloud, and the record of the last sync as their
// common base. The sides are not const because hash_of stores digests in them, and nothing on disk
// is changed.
std::vector<Step> plan_sync(Side& here, Side& cloud, const Val& files, const std::string& mode,
                            const std::string& prefer) {
  std::vector<std::string> paths;
  for (const auto& kv : here) paths.push_back(kv.first);
  for (const auto& kv : cloud)
    if (!here.count(kv.first)) paths.push_back(kv.first);
  // Each side is sorted already, but the paths found only in the cloud were added at the end.
  std::sort(paths.begin(), paths.end());
  std::vector<Step> steps;
  for (const std::string& path : paths) {
    SyncFile* h = here.count(path) ? &here[path] : nullptr;
    SyncFile* c = cloud.count(path) ? &cloud[path] : nullptr;
    const Val record = mc_get(files, path, Val());
    const bool synced = vove::truthy(record);
    std::string action, reason;
    // Sizes are compared first, so files of different size are not read for this test. Equal
    // content is "same" even without a record, and cmd_sync then records it, which lets a later
    // change on one side be recognised.
    if (h && c && h->size == c->size && hash_of(*h) == hash_of(*c)) {
      steps.push_back({path, "same", "identical"});
      continue;
    }
    // A path present on one side is copied to the other whether or not it has a record; the record
    // alters only the reason. A file deleted on one side therefore comes back.
    if (h && !c) {
      action = "push";
      reason = synced ? "missing in the cloud (sync never deletes)" : "new here";
    } else if (c && !h) {
      action = "pull";
      reason = synced ? "missing here (sync never deletes)" : "new in the cloud";
    } else if (synced && unchanged(record, *h)) {
      // The local file still matches the record, so the difference must come from the cloud:
      // record A, here A, cloud B gives pull.
      action = "pull";
      reason = "changed in the cloud since the last sync";
    } else if (synced && unchanged(record, *c)) {
      action = "push";
      reason = "changed here since the last sync";
    } else {
      // Without a record that matches either side there is no telling which version is the later
      // one, so only --prefer can pick a winner.
      reason = synced ? "changed on both sides since the last sync" : "different on both sides and never synced";
      // With mtimes 100 here and 90 in the cloud the result is push-keep; equal times name no
      // winner and stay a conflict. The "-keep" ending makes cmd_sync store both versions before
      // it overwrites one.
      if (prefer == "newest") action = h->mtime > c->mtime ? "push-keep" : h->mtime < c->mtime ? "pull-keep" : "conflict";
      else if (prefer == "local") action = "push-keep";
      else if (prefer == "cloud") action = "pull-keep";
      else action = "conflict";
      if (action != "conflict") reason += "; --prefer " + prefer;
    }
    // The prefix test catches pull-keep as well as pull. A conflict has neither prefix, so it
    // stays one in a one-way run and its two versions are still stored.
    if (mode == "push" && vove::starts(action, "pull")) {
      action = "skip";
      reason += " (run without --push to bring it here)";
    } else if (mode == "pull" && vove::starts(action, "push")) {
      action = "skip";
      reason += " (run without --pull to send it up)";
    }
    steps.push_back({path, action, reason});
  }
  return steps;
}

Val plan_json(const std::vector<Step>& steps) {
  Val list = Val::list();
  for (const Step& s : steps)
    list.l->push_back(dict_of({{"path", Val(s.path)}, {"action", Val(s.action)}, {"reason", Val(s.reason)}}));
  return list;
}

// Joins piece by piece exactly as link_on_the_way does, so the path tested there is the path
// written here.
std::string rel_join(const std::string& root, const std::string& rel) {
  std::string p = root;
  for (const std::string& piece : vove::split(rel, "/")) p = vove::path_join(p, piece);
  return p;
}

// Makes a folder name part from the host name: "studio-mac.local" gives "studio-mac", and a
// character outside the listed set becomes an underscore, so no separator can get in.
std::string device_name() {
  char buf[256] = {};
  std::string name;
  // One byte less than the zeroed buffer is offered, so a name cut short still ends in a zero.
  if (::gethostname(buf, 255) == 0) name = buf;
  name = name.substr(0, name.find('.'));
  name = vove::re::compile("[^A-Za-z0-9_-]").sub("_", name);
  return name.empty() ? "device" : name;
}

// Copies content, permissions and modification time to a temporary file and puts it in place of
// dst as the last step. An error in reading or writing is thrown before that, leaving dst as it
// was.
void copy2(const std::string& src, const std::string& dst) {
  const std::string folder = folder_part(dst);
  if (!folder.empty()) vove::makedirs(folder);
  // Kept in the target's own folder so that the final replacement stays on one file system.
  const std::string tmp = vove::path_join(folder, ".console-tmp-" + vove::basename(dst));
  // A FIFO or a device among the saves is refused, never waited on.
  int in = -1;
  try {
    in = vove::open_read(src);
  } catch (const vove::OSError& e) {
    if (e.err == EINVAL) throw;
    throw vove::OSError(e.err, e.err == ENOENT && !exists(src) ? src : tmp);
  }
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    // errno is saved first because close may overwrite it.
    const int e = errno;
    ::close(in);
    throw vove::OSError(e, tmp);
  }
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r < 0) {
        const int e = errno;
        ::close(in);
        ::close(out);
        throw vove::OSError(e, tmp);
      }
      break;
    }
    // write may take less than it was given: if it takes 40000 of 65536 bytes, the next round
    // offers the 25536 that remain.
    for (ssize_t done = 0; done < r;) {
      const ssize_t w = ::write(out, buf + done, std::size_t(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int e = errno;
        ::close(in);
        ::close(out);
        throw vove::OSError(e, tmp);
      }
      done += w;
    }
  }
  ::close(in);
  // Some write errors are reported only at close, so this is checked before dst is replaced.
  if (::close(out) != 0) throw vove::OSError(errno, tmp);
  struct stat st{};
  // Permissions and time are best effort: a failure here does not undo the copy. The mask drops
  // the file type bits from st_mode.
  if (::stat(src.c_str(), &st) == 0) {
    ::chmod(tmp.c_str(), st.st_mode & 07777);
    // The access time is left alone and the modification time carried over. --prefer newest
    // compares these times, so a copy stamped with the present would look newer than its source.
    struct timespec ts[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(AT_FDCWD, tmp.c_str(), ts, 0);
  }
  console_common::replace_file(tmp, dst);
}

// Checks the folders, locks and reads the manifest, plans, backs up mc0 if it will be written,
// copies, and writes the manifest last. If a copy throws, the old manifest stays, and files
// already copied come out as "same" in the next run.
int cmd_sync(const Val& args) {
  const std::string mc0 = vove::S(args, "mc0"), cloud = vove::S(args, "cloud");
  const bool dry = vove::B(args, "dry_run"), json = vove::B(args, "json");
  if (!is_dir(mc0)) fail(mc0 + " is not a folder (point at the port's mc0 folder)");
  const std::string a = console_common::abspath(mc0), c = console_common::abspath(cloud);
  // The lexical test alone misses a cloud path that is a link into mc0.
  if (inside(a, c) || inside(console_common::realpath(mc0), console_common::realpath(cloud)))
    fail("the cloud folder and mc0 must not contain each other");
  if (exists(cloud) && !is_dir(cloud)) fail(cloud + " is a file, not a folder");
  if (!is_dir(cloud)) {
    // Only the last folder of the cloud path may be missing. A mistyped path fails here instead of
    // growing a new tree that no cloud app watches.
    if (!is_dir(folder_part(c))) fail(cloud + " does not exist (and neither does its parent): check the cloud path");
    if (!dry) vove::makedirs(cloud);
  }
  const std::string direction = vove::B(args, "push") ? "push" : vove::B(args, "pull") ? "pull" : "both";
  std::string manifest = vove::S(args, "manifest");
  // Beside mc0 and not in it, so the state file does not become part of the card.
  if (manifest.empty()) manifest = vove::path_join(folder_part(a), ".console-sync.json");
  // The manifest may hold the pairs of other cards and clouds too: held from
  // its read to its rename, so that syncs at once each keep the others' pairs.
  const vove::LockFile lock = dry ? vove::LockFile() : vove::lock_for_update(manifest, false, fail, "memcard sync");
  Val state = Val::dict();
  if (exists(manifest)) {
    try {
      state = vove::loads(vove::read_text(manifest));
    } catch (const vove::JSONDecodeError&) {
      fail(manifest + " is not valid JSON; move it aside to start fresh");
    }
  }
  // One manifest holds many pairs, keyed by their absolute paths. The same folders reached by
  // another spelling, such as through a link, form a new pair without records: equal files are
  // "same", differing ones conflicts.
  const std::string key = a + " -> " + c;
  const Val pair = mc_get(state, key, Val::dict());
  const Val base = mc_get(pair, "files", Val::dict());
  std::vector<std::string> placeholders;
  Side local = sync_files(mc0, placeholders);
  // A dry run does not create the cloud folder, so it may still be absent; the plan then shows the
  // local files as new.
  Side remote = is_dir(cloud) ? sync_files(cloud, placeholders) : Side();
  // Refused before anything is copied: the real names are absent from the listing, so the plan
  // would take those files for missing and send the local versions up.
  if (!placeholders.empty()) {
    std::vector<std::string> first(placeholders.begin(), placeholders.begin() + std::min<std::size_t>(3, placeholders.size()));
    vove::flush();
    std::fprintf(stderr,
                 "refused: %zu file(s) are cloud placeholders not downloaded yet (%s). Download the folder first "
                 "(Finder: Download Now, or keep it downloaded), then sync.\n",
                 placeholders.size(), vove::join(first, ", ").c_str());
    std::fflush(stderr);
    return 1;
  }
  const std::vector<Step> steps = plan_sync(local, remote, base, direction, vove::S(args, "prefer"));
  // Counts what was planned, not what was done; blocked steps are subtracted in the report.
  auto count = [&](const char* action) {
    long long n = 0;
    for (const Step& s : steps) n += s.action == action;
    return n;
  };
  vove::DumpOpts pretty;
  pretty.indent = 2;
  pretty.ensure_ascii = false;
  if (dry && json) {
    vove::print(vove::dumps(plan_json(steps), pretty));
    return count("conflict") > 0 ? 1 : 0;
  }
  const std::string stamp = utc_stamp();
  const std::string conflicts = vove::path_join(vove::path_join(cloud, ".console-conflicts"), stamp + "-" + device_name());
  Val backup;
  // Done before the first copy, and only when a planned step writes into mc0 and there is
  // something in it to save.
  if (!dry && (count("pull") || count("pull-keep")) && !host_files(mc0).empty())
    backup = Val(make_backup(mc0, vove::S(args, "backups"), vove::to_int(vove::get(args, "keep", Val(20))), ""));
  Val newbase = Val::dict();
  // Starts from a copy of the old records, so skipped, conflicting and blocked files keep their
  // former base and are judged against it again next time.
  if (base.is_dict()) *newbase.d = *base.d;
  auto record = [&](const std::string& path, SyncFile& f) {
    hash_of(f);
    newbase.d->set(path, dict_of({{"sha", Val(f.sha)}, {"size", Val((long long)f.size)}}));
  };
  // A target with a link on its way is not written: the copy would land
  // wherever the link points. The step is left for the user, like a conflict.
  long long blocked = 0, blocked_push = 0, blocked_pull = 0;
  std::vector<std::string> warnings;
  // The same folder as conflicts, but relative to the cloud root, the form link_on_the_way needs.
  const std::string conflict_rel = ".console-conflicts/" + stamp + "-" + device_name();
  for (const Step& s : steps) {
    // Null where the side lacks the file. The push actions need lf and the pull actions cf;
    // conflict and the "-keep" actions are planned only when both exist.
    SyncFile* lf = local.count(s.path) ? &local[s.path] : nullptr;
    SyncFile* cf = remote.count(s.path) ? &remote[s.path] : nullptr;
    if (!dry) {
      const bool keep = s.action == "conflict" || s.action == "push-keep" || s.action == "pull-keep";
      const bool push = s.action == "push" || s.action == "push-keep", pull = s.action == "pull" || s.action == "pull-keep";
      bool unsafe = false;
      if (keep && (link_on_the_way(cloud, conflict_rel + "/here/" + s.path) ||
                   link_on_the_way(cloud, conflict_rel + "/cloud/" + s.path)))
        unsafe = true;
      if (push && link_on_the_way(cloud, s.path)) unsafe = true;
      if (pull && link_on_the_way(mc0, s.path)) unsafe = true;
      if (unsafe) {
        ++blocked;
        blocked_push += push;
        blocked_pull += pull;
        warnings.push_back(s.path + ": a symbolic link lies on the way to where it would be written; nothing copied");
      } else {
        // Both versions are stored before either is overwritten, so the losing one already has its
        // copy when it is replaced.
        if (keep) {
          copy2(lf->path, rel_join(vove::path_join(conflicts, "here"), s.path));
          copy2(cf->path, rel_join(vove::path_join(conflicts, "cloud"), s.path));
        }
        if (push) {
          copy2(lf->path, rel_join(cloud, s.path));
          // Both sides now hold this version, so its digest becomes the new base. A conflict
          // records nothing and thus comes up again in the next run.
          record(s.path, *lf);
        } else if (pull) {
          copy2(cf->path, rel_join(mc0, s.path));
          record(s.path, *cf);
        } else if (s.action == "same") {
          record(s.path, *lf);
        }
      }
    }
    if (!json && (s.action != "same" || vove::B(args, "verbose")))
      vove::print(cfmt("%-10s ", s.action.c_str()) + vove::control_escape(s.path) + "  (" + s.reason + ")");
  }
  // Drops records of files gone from both sides. The names are collected first because erasing
  // would disturb the loop over the same items.
  std::vector<std::string> gone;
  for (const auto& kv : newbase.d->items)
    if (!local.count(kv.first) && !remote.count(kv.first)) gone.push_back(kv.first);
  for (const std::string& g : gone) newbase.d->erase(g);
  if (!dry) {
    // Replaces this pair's entry alone; the other pairs in state are written back as they were
    // read under the lock.
    state.d->set(key, dict_of({{"files", newbase}, {"last_sync", Val(stamp)}, {"device", Val(device_name())}}));
    vove::DumpOpts o;
    o.indent = 1;
    o.sort_keys = true;
    o.ensure_ascii = false;
    // Through the safe writer: a manifest reached through a link keeps it.
    vove::write_replace(manifest, vove::dumps(state, o));
  }
  const bool copies = !dry && (count("conflict") || count("push-keep") || count("pull-keep"));
  const long long conflict_count = count("conflict") + blocked;
  // With 5 pushes planned and 1 blocked by a link, 4 are reported as pushed and the blocked one is
  // counted under conflicts.
  Val report = dict_of({{"pushed", Val(count("push") + count("push-keep") - blocked_push)},
                        {"pulled", Val(count("pull") + count("pull-keep") - blocked_pull)},
                        {"same", Val(count("same"))},
                        {"conflicts", Val(conflict_count)},
                        {"skipped", Val(count("skip"))},
                        {"backup", backup},
                        {"dry_run", Val(dry)},
                        {"conflict_copies", copies ? Val(conflicts) : Val()}});
  if (json) {
    report.d->set("plan", plan_json(steps));
    vove::print(vove::dumps(report, pretty));
  } else {
    vove::print(cfmt("%s%lld pushed, %lld pulled, %lld already the same, %lld conflict(s), %lld skipped",
                     dry ? "dry run: " : "", (long long)vove::to_int(vove::get(report, "pushed")),
                     (long long)vove::to_int(vove::get(report, "pulled")), count("same"), conflict_count,
                     count("skip")));
    if (!backup.is_none()) vove::print("mc0 was backed up first: " + backup.s);
    if (copies)
      vove::print("both versions of every conflict are in " + conflicts +
                  " (here/ and cloud/). Nothing was overwritten for a conflict: pick one and rerun with --prefer "
                  "local|cloud|newest.");
    for (const std::string& w : warnings) vove::print("WARNING: " + w);
  }
  return conflict_count > 0 ? 1 : 0;
}

}  // namespace vevazizov::console_memcard
