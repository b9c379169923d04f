// Each project's box has a home of its own, <data>/.zolva_sandbox_home/<the
// project folder's name>, which no other project's box sees: what one
// project plants in its home (a .pth file, a .gitconfig, an .npmrc) runs in
// its own box only. The folders are made 0700. The folder of homes was once
// a home shared by every box, which any of them could fill, a folder named
// after another project included: before the first home is made in it, such
// a folder is moved aside whole (to .zolva_sandbox_home.shared, kept), and a
// file in the data directory, out of every box's reach, records that the
// layout is one home per project.
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/sandbox_parts.h"

using namespace box;

namespace {

const char kHomes[] = ".zolva_sandbox_home";
const char kHomesLayout[] = ".zolva_sandbox_home.layout";
const char kHomesLayoutText[] = "one home per project\n";
constexpr int kMaxAsideNames = 100;

std::mutex g_homes_mu;

// A folder of mode 0700 at path, made when missing; false when something
// else is there (a link included).
bool private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & 07777) == 0700 || chmod(path.c_str(), 0700) == 0;
}

// The folder of homes in its layout of one home per project, made when
// missing; false when that cannot be.
bool homes_laid_out_locked(const std::string& homes) {
  const std::string layout = weakly_canonical(data_path(kHomesLayout));
  if (read_small(layout, 4096) != kHomesLayoutText) {
    struct stat st;
    if (lstat(homes.c_str(), &st) == 0) {
      std::string aside;
      for (int i = 1; i <= kMaxAsideNames && aside.empty(); ++i) {
        const std::string name = homes + ".shared" + (i == 1 ? std::string() : "-" + std::to_string(i));
        if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) aside = name;
      }
      if (aside.empty() || rename(homes.c_str(), aside.c_str()) != 0) return false;
    }
    make_dirs(parent_of(homes));
    if (!private_folder(homes) || !write_file_private(layout, kHomesLayoutText)) return false;
  }
  return private_folder(homes);
}

}  // namespace

namespace box {

// The home of the box of project (the folder as the caller names it, whose
// last name is the project's), made 0700 with the folder of homes; "" with
// why set when it cannot be.
std::string project_box_home(const std::string& project, std::string& why) {
  std::string folder = project;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    why = "The project's folder has no name to give its sandbox home.";
    return "";
  }
  // Absolute, so HOME and the mounts mean the same folder whatever the
  // server's working folder.
  const std::string homes = weakly_canonical(data_path(kHomes));
  const std::string home = homes + "/" + name;
  std::lock_guard<std::mutex> lock(g_homes_mu);
  if (!homes_laid_out_locked(homes) || !private_folder(home)) {
    why = "The sandbox home of this project could not be prepared.";
    return "";
  }
  return home;
}

}  // namespace box
