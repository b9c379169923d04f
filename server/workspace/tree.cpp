// The file tree of one project, listed in one piece for the client's tree view.
#include <sys/stat.h>

#include <filesystem>

#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

// Only files count toward the cap; folders are listed without limit, and the
// skip list keeps dependency and build folders out.
constexpr size_t kTreeMaxFiles = 3000;

}  // namespace

Json tree_json(const std::string& folder) {
  Json dirs{JsonArray{}};
  Json files{JsonArray{}};
  size_t count = 0;
  const fs::path root(folder);
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (!ec) {
    fs::path canon_root;
    bool have_canon_root = false;
    const fs::recursive_directory_iterator end;
    while (it != end && count < kTreeMaxFiles) {
      const fs::directory_entry& entry = *it;
      std::error_code se;
      // A symbolic link is shown where it leads: resolved first, so a link out
      // of the project gives a path that begins with "..".
      std::string rel;
      if (entry.is_symlink(se)) {
        if (!have_canon_root) {
          canon_root = fs::weakly_canonical(root, se);
          have_canon_root = true;
        }
        rel = fs::weakly_canonical(entry.path(), se).lexically_relative(canon_root).generic_string();
      } else {
        rel = entry.path().lexically_relative(root).generic_string();
      }
      const fs::file_status st = entry.status(se);
      if (fs::is_directory(st)) {
        if (skip_dir(entry.path().filename().native()))
          it.disable_recursion_pending();
        else
          dirs.push_back(rel);
      } else if (fs::is_regular_file(st)) {
        struct stat sb;
        if (stat(entry.path().c_str(), &sb) == 0) {
          Json f{JsonObject{}};
          f["mtime"] = static_cast<long long>(sb.st_mtim.tv_sec);
          f["path"] = rel;
          f["size"] = static_cast<long long>(sb.st_size);
          files.push_back(std::move(f));
          ++count;
        }
      }
      it.increment(ec);
      if (ec) break;
    }
  }
  Json out{JsonObject{}};
  out["dirs"] = std::move(dirs);
  out["files"] = std::move(files);
  out["truncated"] = count >= kTreeMaxFiles;
  return out;
}
