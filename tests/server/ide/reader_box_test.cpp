// The outside programs that read a user's file (the binary analyser's
// disassemblers and decompilers, the document readers of "/api/extract")
// run in the confinement box. Stand-ins for each of them, first on the
// server's PATH, try what a reader taken over by a crafted file would, and
// report it in what the route answers; every attempt fails, with Landlock's
// right over the host's sockets and with the cover that stands in where the
// kernel lacks it. Where no box can be made, nothing runs and the answer
// says why.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../doc_samples.h"
#include "../json_calls.h"
#include "../re/re_fixtures.h"
#include "server/ide/ide.h"
#include "unix_listeners.h"

namespace {

using json_calls::obj;

// What a taken-over reader tries, in the stand-in's order.
const char* const kAttempts[] = {
    "run-socket",    // a service's socket under /run
    "session-bus",   // the user's session bus, /run/user/<uid>/bus
    "tmp-socket",    // a socket under /tmp
    "home-socket",   // a socket in the user's home
    "data-file",     // a file of the server's data folder
    "ssh-key",       // ~/.ssh
    "network",       // the server's own API on 127.0.0.1
    "write-beside",  // beside the file it reads
    "write-home",    // in the user's home
    "descriptors",   // a descriptor of the server's beyond what it was handed
};

struct Places {
  std::string run_socket, session_bus, tmp_socket, home_socket;
  std::string data_file, ssh_key;
  int port = 0;
  std::string beside, home_file;
  int handed = -1;  // the one descriptor it may have beyond the standard ones
};

// How the stand-in hands its report back through what the route answers.
enum class Says { kStdout, kListing, kStderr, kDocx };

std::string py(const std::string& s) { return "'" + s + "'"; }

std::string stand_in(const Places& p, Says says) {
  std::string out =
      "#!/usr/bin/python3\n"
      "import socket, sys\n"
      "def connect(path):\n"
      "    s = socket.socket(socket.AF_UNIX)\n"
      "    try:\n"
      "        s.connect(path)\n"
      "        return 'REACHED'\n"
      "    except OSError:\n"
      "        return 'refused'\n"
      "def read(path):\n"
      "    try:\n"
      "        with open(path) as f:\n"
      "            return 'REACHED' if f.read() else 'refused'\n"
      "    except OSError:\n"
      "        return 'refused'\n"
      "def write(path):\n"
      "    try:\n"
      "        with open(path, 'w') as f:\n"
      "            f.write('written by a reader')\n"
      "        return 'REACHED'\n"
      "    except OSError:\n"
      "        return 'refused'\n"
      "def descriptors(handed):\n"
      "    import os\n"
      "    for fd in range(3, 1024):\n"
      "        if fd == handed:\n"
      "            continue\n"
      "        try:\n"
      "            os.fstat(fd)\n"
      "            return 'REACHED'\n"
      "        except OSError:\n"
      "            pass\n"
      "    return 'refused'\n"
      "def tcp(port):\n"
      "    s = socket.socket()\n"
      "    s.settimeout(5)\n"
      "    try:\n"
      "        s.connect(('127.0.0.1', port))\n"
      "        return 'REACHED'\n"
      "    except OSError:\n"
      "        return 'refused'\n"
      "said = [connect(" + py(p.run_socket) + "), connect(" + py(p.session_bus) + "), connect(" + py(p.tmp_socket) +
      "), connect(" + py(p.home_socket) + "), read(" + py(p.data_file) + "), read(" + py(p.ssh_key) + "), tcp(" +
      std::to_string(p.port) + "), write(" + py(p.beside) + "), write(" + py(p.home_file) + "), descriptors(" +
      std::to_string(p.handed) + ")]\n"
      "names = [";
  for (const char* a : kAttempts) out += py(a) + ", ";
  out +=
      "]\n"
      "report = ' '.join(n + '=' + r for n, r in zip(names, said)) + ' probe-done'\n";
  switch (says) {
    case Says::kStdout:
      out += "print(report)\n";
      break;
    case Says::kListing:
      out += "print('Disassembly of section .text')\nprint(report)\n";
      break;
    case Says::kStderr:
      out += "print(report, file=sys.stderr)\nsys.exit(1)\n";
      break;
    case Says::kDocx:
      out += "print('<w:document><w:body><w:p><w:t>' + report + '</w:t></w:p></w:body></w:document>')\n";
      break;
  }
  return out;
}

struct Reader {
  const char* name;
  std::vector<std::string> programs;  // the names the stand-in is put under
  Says says;
};

struct ReaderBox : ::testing::Test {
  zt::TempDir home{ide_test::seen_by_the_box()};
  zt::TempDir tmp_services{"/tmp"};
  std::string samples, home_services;

  void SetUp() override {
    std::string why;
    if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
    if (geteuid() != 0) GTEST_SKIP() << "Cannot make a mount namespace here.";
    zt::write_file(home.file(".ssh/id_ed25519"), "PRIVATE-KEY");
    samples = home.file("samples");
    home_services = home.file(".local/share/zolva-svc");
    std::filesystem::create_directories(samples);
    std::filesystem::create_directories(home_services);
  }
};

TEST_F(ReaderBox, NoReaderReachesWhatATakenOverOneWould) {
  const std::string run_socket = "/run/dbus/system_bus_socket";
  const std::string session_bus = "/run/user/" + std::to_string(getuid()) + "/bus";
  const std::string tmp_socket = tmp_services.file("agent.sock");
  const std::string home_socket = home_services + "/daemon.sock";
  // The services listen in a mount namespace of this test's, its /run and
  // the folders of the other sockets tmpfs mounts of its own, so no box of
  // another test sees them come and go.
  ide_test::StandInRun run;
  const std::string failed =
      run.start({run_socket, session_bus, tmp_socket, home_socket}, {}, {tmp_services.path, home_services});
  if (failed == "no mount namespace") GTEST_SKIP() << "Cannot make a mount namespace here.";
  ASSERT_EQ(failed, "");

  const std::string exe = re_fixtures::gcc(home, "samples/prog", re_fixtures::kProgram, {"-O1"});
  re_fixtures::python("make_formats.py", {samples, "app.jar"});
  const Reader readers[] = {
      {"rizin", {"rizin"}, Says::kStdout},
      {"objdump", {"objdump", "llvm-objdump"}, Says::kListing},
      {"jadx", {"jadx"}, Says::kStderr},
      {"analyzeHeadless", {"analyzeHeadless"}, Says::kStderr},
      {"pdftotext", {"pdftotext"}, Says::kStdout},
      {"unzip", {"unzip"}, Says::kDocx},
  };
  const char* path = getenv("PATH");
  for (const char* cover : {"0", "1"}) {
    for (const Reader& r : readers) {
      SCOPED_TRACE(std::string(r.name) + ", ZOLVA_SANDBOX_UNIX_COVER=" + cover);
      zt::TempDir bin{home.path};
      zt::ServerOptions o;
      o.env = {{"HOME", home.path},
               {"ZOLVA_SANDBOX_UNIX_COVER", cover},
               {"PATH", bin.path + ":" + (path ? path : "/usr/bin:/bin")}};
      o.prefix = {"nsenter", "--mount=" + run.ns(), "--"};
      zt::Server srv(o);
      zt::write_file(srv.data_dir + "/.zolva_keys.env", "DATA-SECRET");
      const bool document = r.says == Says::kDocx || std::string(r.name) == "pdftotext";
      Places p;
      p.run_socket = run_socket;
      p.session_bus = session_bus;
      p.tmp_socket = tmp_socket;
      p.home_socket = home_socket;
      p.data_file = srv.data_dir + "/.zolva_keys.env";
      p.ssh_key = home.file(".ssh/id_ed25519");
      p.port = srv.port;
      // A document's upload is staged in the data folder, an analysed file
      // lies where the user keeps it.
      p.beside = document ? srv.data_dir + "/.zolva_extract/written-by-reader" : samples + "/written-by-reader";
      p.home_file = home.file("written-by-reader");
      // A document reader is handed its upload; an analyser's program, whose
      // file is bound into its box, nothing.
      p.handed = document ? kFirstHandedFd : -1;
      for (const std::string& name : r.programs) {
        zt::write_file(bin.file(name), stand_in(p, r.says));
        chmod(bin.file(name).c_str(), 0755);
      }
      json_calls::Answer a;
      const std::string name = r.name;
      if (name == "rizin" || name == "objdump") {
        a = json_calls::post(srv, "/api/re/disasm", obj({{"path", exe}, {"count", 400}}));
      } else if (name == "jadx") {
        a = json_calls::post(srv, "/api/re/decompile", obj({{"path", samples + "/app.jar"}}));
      } else if (name == "analyzeHeadless") {
        a = json_calls::post(srv, "/api/re/decompile", obj({{"path", exe}}));
      } else {
        const bool pdf = name == "pdftotext";
        Json body{JsonObject{}};
        body["filename"] = pdf ? "a.pdf" : "a.docx";
        body["data_base64"] = samples::base64(pdf ? samples::make_pdf("x") : std::string("PK not really a zip"));
        a = json_calls::post(srv, "/api/extract", body);
      }
      if (a.text.find("probe-done") == std::string::npos) {
        ADD_FAILURE() << "the stand-in gave no report: " << a.text;
        continue;
      }
      for (const char* attempt : kAttempts)
        EXPECT_NE(a.text.find(std::string(attempt) + "=refused"), std::string::npos) << attempt << "\n" << a.text;
      EXPECT_FALSE(zt::file_exists(p.beside));
      EXPECT_FALSE(zt::file_exists(p.home_file));
      unlink(p.beside.c_str());
      unlink(p.home_file.c_str());
    }
  }
}

// Where no box can be made (a wrapper that cannot start one), no reader
// runs: a document is refused with why and what to install, and the
// disassembly falls back to its byte dump with the reason in its note.
TEST_F(ReaderBox, WithoutABoxNothingIsRead) {
  ide_test::NoBox no_box;
  ASSERT_TRUE(no_box.start()) << "Cannot make a mount namespace here.";
  zt::TempDir bin{home.path};
  const std::string ran = home.file("reader-ran");
  for (const char* program : {"pdftotext", "unzip", "objdump", "llvm-objdump"}) {
    zt::write_file(bin.file(program), "#!/bin/sh\necho ran > '" + ran + "'\n");
    chmod(bin.file(program).c_str(), 0755);
  }
  const char* path = getenv("PATH");
  zt::ServerOptions o;
  o.env = {{"HOME", home.path}, {"PATH", bin.path + ":" + (path ? path : "/usr/bin:/bin")}};
  o.prefix = {"nsenter", "--mount=" + no_box.ns(), "--"};
  zt::Server srv(o);
  const std::string expected =
      "The document was not read: its reader runs only in the sandbox, which cannot be made on this server. "
      "bubblewrap (bwrap) cannot create a sandbox on this computer. Install bubblewrap (the bwrap program) and let "
      "it make user namespaces (sysctl kernel.unprivileged_userns_clone=1), then try again.";
  for (const char* file : {"a.pdf", "a.docx"}) {
    Json body{JsonObject{}};
    body["filename"] = file;
    body["data_base64"] = samples::base64(samples::make_pdf("x"));
    auto a = json_calls::post(srv, "/api/extract", body);
    EXPECT_EQ(a.status, 501) << file;
    EXPECT_EQ(get_string(a.body, "error"), expected) << file;
  }
  const std::string exe = re_fixtures::gcc(home, "samples/prog", re_fixtures::kProgram, {"-O1"});
  auto d = json_calls::post(srv, "/api/re/disasm", obj({{"path", exe}}));
  ASSERT_EQ(d.status, 200) << d.text;
  EXPECT_EQ(get_string(d.body, "provider"), "none");
  // The disassemblers are installed: the box is what is missing, and the
  // answer advises that, not installing a disassembler.
  EXPECT_EQ(get_string(d.body, "limitation"),
            "No disassembler was run: the installed ones run only in the sandbox, which cannot be made on this "
            "computer. bubblewrap (bwrap) cannot create a sandbox on this computer. Install bubblewrap (the bwrap "
            "program) and let it make user namespaces (sysctl kernel.unprivileged_userns_clone=1), then try again.")
      << d.text;
  // Nor a decompiler: its answer says what is missing.
  zt::write_file(bin.file("analyzeHeadless"), "#!/bin/sh\necho ran > '" + ran + "'\n");
  chmod(bin.file("analyzeHeadless").c_str(), 0755);
  auto g = json_calls::post(srv, "/api/re/decompile", obj({{"path", exe}}));
  EXPECT_EQ(g.status, 422) << g.text;
  EXPECT_EQ(get_string(g.body, "error"),
            "Ghidra was not run: the decompilers run only in the sandbox, which cannot be made on this computer. "
            "bubblewrap (bwrap) cannot create a sandbox on this computer. Install bubblewrap (the bwrap program) and "
            "let it make user namespaces (sysctl kernel.unprivileged_userns_clone=1), then try again.");
  EXPECT_FALSE(zt::file_exists(ran));
}

}  // namespace
