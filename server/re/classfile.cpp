// Java class files: the class-file version and the Java release it means.
#include "server/re/re.h"

namespace re {

void parse_java_class(const Blob& b, Report& r) {
  r.format = "Java class";
  r.kind = "JVM bytecode";
  r.language = "Java/Kotlin (JVM)";
  Rd be{b.data, false};
  uint16_t major = b.data.size() < 8 ? 0 : be.u16(6);
  r.extra["class_version"] = Json(static_cast<double>(major));
  if (major > 44)
    r.extra["java_release"] = major <= 48 ? "1." + std::to_string(major - 44) : std::to_string(major - 44);
  r.findings.push_back("Java class file (class version " + std::to_string(major) +
                       "). Decompile with JADX, CFR or Vineflower; Zolva RE can run JADX for you.");
}

}  // namespace re
