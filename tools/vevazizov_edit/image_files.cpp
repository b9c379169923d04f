// The image-file test of the frame folders.
#include <set>

#include "runtime/text.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_mk {

bool is_image_file(const std::string& path) {
  static const std::set<std::string> EXTS = {".png", ".jpg", ".jpeg", ".webp", ".bmp", ".tif", ".tiff"};
  return EXTS.count(vove::lower(vevazizov::master::splitext(path).second)) > 0;
}

}  // namespace vevazizov::master_mk
