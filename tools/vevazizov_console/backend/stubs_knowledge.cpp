// What a PS2Recomp checkout tells the adviser: the handler lists of its call
// header, the dispatcher's syscall cases, where each handler is defined and
// which are still placeholders; the EE kernel's own syscall names; and the
// number readers of the whole tool.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/backend/backend.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_stubs {

using console_common::InputError;

namespace {

bool ws_cp(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int decimal_value(std::uint32_t cp) {
  const auto& t = vove::ucase::DECIMAL;
  std::size_t lo = 0, hi = sizeof(t) / sizeof(t[0]);
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (t[mid][0] <= cp) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0 || cp > t[lo - 1][1]) return -1;
  return int((cp - t[lo - 1][0]) % 10);
}

// Byte offset of code point n of valid UTF-8 text.
std::size_t byte_of(const std::string& text, std::int64_t n) {
  std::size_t i = 0;
  for (std::int64_t k = 0; k < n && i < text.size(); ++k) {
    ++i;
    while (i < text.size() && (std::uint8_t(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string read_checkout_text(const std::string& path) {
  return vove::decode_utf8_replace(vove::read_text(path, false, false));
}

// The built-in EE kernel table, ordered by number.
struct Sys {
  std::int64_t number;
  const char* name;
};
constexpr Sys SYSCALLS[] = {
    {-120, "isceSifSetDChain"}, {-119, "isceSifSetDma"}, {-118, "isceSifDmaStat"}, {-113, "iGsPutIMR"},
    {-112, "iGsGetIMR"}, {-104, "iFlushCache"}, {-95, "iDisableDmacHandler"}, {-94, "iEnableDmacHandler"},
    {-93, "iDisableIntcHandler"}, {-92, "iEnableIntcHandler"}, {-72, "iReferSemaStatus"}, {-70, "iPollSema"},
    {-67, "iSignalSema"}, {-58, "iResumeThread"}, {-56, "iSuspendThread"}, {-54, "iCancelWakeupThread"},
    {-52, "iWakeupThread"}, {-49, "iReferThreadStatus"}, {-46, "iReleaseWaitThread"},
    {-44, "iRotateThreadReadyQueue"}, {-42, "iChangeThreadPriority"}, {-38, "iTerminateThread"},
    {-31, "iReleaseAlarm"}, {-30, "iSetAlarm"}, {-29, "iDisableDmac"}, {-28, "iEnableDmac"},
    {-27, "iDisableIntc"}, {-26, "iEnableIntc"}, {1, "ResetEE"}, {2, "SetGsCrt"}, {4, "Exit"},
    {6, "LoadExecPS2"}, {7, "ExecPS2"}, {16, "AddIntcHandler"}, {17, "RemoveIntcHandler"},
    {18, "AddDmacHandler"}, {19, "RemoveDmacHandler"}, {20, "EnableIntc"}, {21, "DisableIntc"},
    {22, "EnableDmac"}, {23, "DisableDmac"}, {24, "SetAlarm"}, {25, "ReleaseAlarm"}, {32, "CreateThread"},
    {33, "DeleteThread"}, {34, "StartThread"}, {35, "ExitThread"}, {36, "ExitDeleteThread"},
    {37, "TerminateThread"}, {39, "DisableDispatchThread"}, {40, "EnableDispatchThread"},
    {41, "ChangeThreadPriority"}, {43, "RotateThreadReadyQueue"}, {45, "ReleaseWaitThread"},
    {47, "GetThreadId"}, {48, "ReferThreadStatus"}, {50, "SleepThread"}, {51, "WakeupThread"},
    {53, "CancelWakeupThread"}, {55, "SuspendThread"}, {57, "ResumeThread"}, {60, "SetupThread"},
    {61, "SetupHeap"}, {62, "EndOfHeap"}, {64, "CreateSema"}, {65, "DeleteSema"}, {66, "SignalSema"},
    {68, "WaitSema"}, {69, "PollSema"}, {71, "ReferSemaStatus"}, {74, "SetOsdConfigParam"},
    {75, "GetOsdConfigParam"}, {92, "EnableIntcHandler"}, {93, "DisableIntcHandler"},
    {94, "EnableDmacHandler"}, {95, "DisableDmacHandler"}, {97, "EnableCache"}, {98, "DisableCache"},
    {100, "FlushCache"}, {112, "GsGetIMR"}, {113, "GsPutIMR"}, {115, "SetVSyncFlag"}, {116, "SetSyscall"},
    {118, "sceSifDmaStat"}, {119, "sceSifSetDma"}, {120, "sceSifSetDChain"}, {121, "sceSifSetReg"},
    {122, "sceSifGetReg"}, {123, "ExecOSD"}, {124, "Deci2Call"}, {127, "GetMemorySize"},
};
static_assert(sizeof(SYSCALLS) / sizeof(SYSCALLS[0]) == 91);

constexpr const char* DEF_RE =
    "^\\s*void\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*\\(\\s*uint8_t\\s*\\*\\s*[A-Za-z_]*\\s*,\\s*R5900Context\\s*\\*";
constexpr const char* TODO_RE = "TODO_NAMED\\(\\s*\"([A-Za-z_][A-Za-z0-9_]*)\"";
constexpr const char* CASE_RE =
    "case\\s+(?:static_cast<\\s*uint32_t\\s*>\\s*\\(\\s*)?(-?)\\s*(0x[0-9A-Fa-f]+|\\d+)\\s*\\)?\\s*:";
constexpr const char* CALL_RE =
    "(?:[A-Za-z_][A-Za-z0-9_]*::)?([A-Za-z_][A-Za-z0-9_]*)\\s*\\(\\s*rdram\\s*,\\s*ctx\\s*,\\s*runtime\\s*\\)\\s*;";

}  // namespace

const char* builtin_syscall(std::int64_t number) {
  const Sys* end = SYSCALLS + sizeof(SYSCALLS) / sizeof(SYSCALLS[0]);
  const Sys* it = std::lower_bound(SYSCALLS, end, number, [](const Sys& s, std::int64_t n) { return s.number < n; });
  return it != end && it->number == number ? it->name : nullptr;
}

std::string rstrip_ws(const std::string& text) {
  std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::size_t n = cps.size();
  while (n > 0 && ws_cp(cps[n - 1])) --n;
  return text.substr(0, byte_of(text, std::int64_t(n)));
}

IntWrap int_wrap(const std::string& text, int base) {
  std::string t = vove::strip(text);
  IntWrap r;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.erase(0, 1);
  }
  if (base == 16 && t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.erase(0, 2);
    if (!t.empty() && t[0] == '_') t.erase(0, 1);
  }
  if (t.empty() || t.front() == '_' || t.back() == '_' || t.find("__") != std::string::npos) return r;
  std::uint64_t v = 0;
  for (std::uint32_t cp : vove::ucase_detail::u32(t)) {
    if (cp == '_') continue;
    int d;
    if (cp >= '0' && cp <= '9') d = int(cp - '0');
    else if (cp >= 'a' && cp <= 'f') d = int(cp - 'a' + 10);
    else if (cp >= 'A' && cp <= 'F') d = int(cp - 'A' + 10);
    else d = decimal_value(cp);
    if (d < 0 || d >= base) return r;
    v = v * std::uint64_t(base) + std::uint64_t(d);
  }
  r.negative = neg;
  r.value = v;
  r.ok = true;
  return r;
}

std::int64_t parse_int(const std::string& text) {
  std::string t = vove::replace_all(vove::strip(text), "_", "");
  bool minus = false;
  if (!t.empty() && t[0] == '-') {
    minus = true;
    t.erase(0, 1);
  }
  const int base = vove::starts(vove::lower(t), "0x") ? 16 : 10;
  const IntWrap r = int_wrap(t, base);
  if (!r.ok) throw InputError(vove::str_repr(text) + " is not a number (use 0x3C, 60, -0x1A or 0xFFFFFFE6)");
  const std::int64_t v = r.signed_value();
  return minus ? std::int64_t(0 - std::uint64_t(v)) : v;
}

void Dispatch::setdefault(std::int64_t number, const std::string& handler) {
  if (by_number.count(number)) return;
  by_number[number] = cases.size();
  cases.emplace_back(number, handler);
}

std::set<std::string> macro_names(const std::string& text, const std::string& macro) {
  std::set<std::string> names;
  const vove::re::Match head = vove::re::search("#define\\s+" + macro + "\\s*\\(\\s*X\\s*\\)", text);
  if (!head.matched) return names;
  const std::string rest = text.substr(byte_of(text, head.end(0)));
  const vove::re::Regex& comment = vove::re::compile("/\\*.*?\\*/");
  const vove::re::Regex& entry = vove::re::compile("\\bX\\(\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\)");
  for (const std::string& piece : vove::split(rest, "\n")) {
    for (const std::string& name : entry.findall(comment.sub("", piece))) names.insert(name);
    const std::string s = rstrip_ws(piece);
    if (s.empty() || s.back() != '\\') break;
  }
  return names;
}

Dispatch parse_dispatcher(const std::string& text) {
  Dispatch d;
  const vove::re::Regex& case_re = vove::re::compile(CASE_RE);
  const vove::re::Regex& call_re = vove::re::compile(CALL_RE);
  std::vector<std::int64_t> pending;
  for (const std::string& line : vove::split(text, "\n")) {
    const std::size_t cut = line.find("//");
    const std::string code = cut == std::string::npos ? line : line.substr(0, cut);
    if (code.find("case") != std::string::npos) {
      for (const vove::re::Match& m : case_re.finditer(code)) {
        const std::string digits = m.group(2);
        const IntWrap r = int_wrap(digits, vove::starts(vove::lower(digits), "0x") ? 16 : 10);
        std::int64_t n = r.ok ? r.signed_value() : 0;
        if (m.group(1) == "-") n = std::int64_t(0 - std::uint64_t(n));
        pending.push_back(n);
      }
    }
    if (code.find("rdram") != std::string::npos) {
      const vove::re::Match call = call_re.search(vove::to_u32(code));
      if (call.matched) {
        for (std::int64_t n : pending) d.setdefault(n, call.group(1));
        pending.clear();
      }
    }
    if (code.find("default") != std::string::npos && vove::re::search("\\bdefault\\s*:", code).matched)
      pending.clear();
  }
  return d;
}

Knowledge::Knowledge(const std::string& repo, bool load_it) {
  if (!load_it) return;
  root = console_common::abspath(repo);
  has_repo = true;
  load();
}

std::string Knowledge::read(const std::string& rel) const {
  std::string path = root;
  for (const std::string& piece : vove::split(rel, "/")) path = vove::path_join(path, piece);
  try {
    return read_checkout_text(path);
  } catch (const std::exception&) {
    throw InputError(root + " is not a PS2Recomp checkout (missing " + rel + ")");
  }
}

void Knowledge::load() {
  const std::string text = read(CALL_LIST);
  syscalls = macro_names(text, "PS2_SYSCALL_LIST");
  stubs = macro_names(text, "PS2_STUB_LIST");
  if (syscalls.empty() && stubs.empty())
    throw InputError(std::string(CALL_LIST) + " has no PS2_SYSCALL_LIST / PS2_STUB_LIST");
  dispatch = parse_dispatcher(read(DISPATCHER));
  dispatch_loaded = true;
  std::string kernel = root;
  for (const char* piece : {"ps2xRuntime", "src", "lib", "Kernel"}) kernel = vove::path_join(kernel, piece);
  struct stat st{};
  if (::stat(kernel.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(kernel, "Kernel");
}

void Knowledge::walk(const std::string& dir, const std::string& rel) {
  std::vector<std::string> files, folders;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = vove::path_join(dir, name);
      struct stat st{}, lst{};
      const bool ok = ::stat(path.c_str(), &st) == 0;
      if (ok && S_ISDIR(st.st_mode)) {
        if (::lstat(path.c_str(), &lst) == 0 && !S_ISLNK(lst.st_mode)) folders.push_back(name);
        continue;  // a link to a folder is never entered
      }
      files.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  const vove::re::Regex& def_re = vove::re::compile(DEF_RE, 8);
  const vove::re::Regex& todo_re = vove::re::compile(TODO_RE);
  for (const std::string& name : files) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cpp") != 0) continue;
    std::string text;
    try {
      text = read_checkout_text(vove::path_join(dir, name));
    } catch (const std::exception&) {
      continue;
    }
    const std::string where = rel + "/" + name;
    for (const vove::re::Match& m : def_re.finditer(text)) defs.emplace(m.group(1), where);
    if (text.find("TODO_NAMED") != std::string::npos)
      for (const vove::re::Match& m : todo_re.finditer(text)) todo.emplace(m.group(1), where);
  }
  for (const std::string& name : folders) walk(vove::path_join(dir, name), rel + "/" + name);
}

std::pair<std::string, std::string> Knowledge::syscall_name(std::int64_t number) const {
  const char* b = builtin_syscall(number);
  std::string dispatched;
  if (dispatch_loaded) {
    auto it = dispatch.by_number.find(number);
    if (it != dispatch.by_number.end()) dispatched = dispatch.cases[it->second].second;
  }
  return {b ? b : "", dispatched};
}

}  // namespace vevazizov::console_stubs
