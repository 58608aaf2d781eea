// Support for the tests that run the real programs against damaged files,
// failing disks, odd terminals and a catalogue that is in use.
//
//   Workspace w;                        // a fresh directory, the catalogue in w.cat()
//   write_catalogue(w.cat(), {{1, "MS-DOS 3.31", "SYSTEM"}});
//   Snapshot before = snapshot(w.cat());
//   BatchRun r = run_batch("OLVDXREF", w.cat());
//   EXPECT_EQ(changes(before, snapshot(w.cat())), "");
//
// The catalogue lives in a subdirectory so that the programs' logs and the
// test's own files stay out of it and a snapshot sees only what a program
// did to the catalogue.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/key_words.h"
#include "catalogue/lib_record.h"
#include "catalogue/old_record.h"
#include "catalogue/xrf_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/catalogue.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

#include "tests/support/tmux.h"

namespace olvd::test::hostile {

// In OLVDUPDT at its menu: "(A)dd new record" with `number`, then on to
// usage line 1, ready for typing.  False when a screen did not come.
inline bool add_to_usage_line(TmuxSession& tmux, const std::string& number) {
  using namespace std::chrono_literals;
  tmux.type("a");
  if (!tmux.wait_for("Add new record", 5s)) return false;
  tmux.type(number);
  tmux.press("Enter");
  if (!tmux.wait_for("Date (mm/dd/yy)", 5s)) return false;
  tmux.press("Down", 7);
  return true;
}

// In OLVDUPDT at its menu: Quit, answered with Enter.  The run's exit
// status, empty when the prompt or the end did not come.
inline std::optional<int> quit_at_menu(TmuxSession& tmux) {
  using namespace std::chrono_literals;
  tmux.type("q");
  if (!tmux.wait_for("Quit (Y/n)?", 5s)) return std::nullopt;
  tmux.press("Enter");
  return tmux.wait_exit(5s);
}

// Run as root, a program may also be run as an ordinary user: then it is a
// copy that user can reach, wherever the build tree lies.
inline std::string program(const std::string& name) {
  return ::geteuid() == 0 ? reachable_program(name) : std::string(OLVD_BIN_DIR) + "/" + name;
}

// `text` as one word for /bin/sh.
inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs the programs as an ordinary user when the tests run as root, for
// whom file permissions do not hold.  Empty when no change of user is
// needed.
inline std::string as_ordinary_user() {
  return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

// --- A small file system ----------------------------------------------------

// A file system of its own, mounted on `path` for the test in a mount
// namespace of the test process (so it goes when the process does, and the
// programs the test starts see it), and filled to its last block on demand.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const std::string& size) {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_not_ = std::string("no mount namespace of its own (") + std::strerror(errno) + ")";
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("olvd-small", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0) {
      why_not_ = std::string("cannot mount a small file system (") + std::strerror(errno) + ")";
      return;
    }
    path_ = path;
  }
  ~SmallFileSystem() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return !path_.empty(); }
  const std::string& why_not() const { return why_not_; }

  // Writes a file outside the catalogue's names until not one more byte
  // fits, then gives `leave` bytes back.
  void fill(long leave = 0) {
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    if (leave > 0) {
      const off_t size = ::lseek(fd, 0, SEEK_END);
      if (::ftruncate(fd, size > leave ? size - leave : 0) != 0) {
      }
    }
    ::close(fd);
  }

 private:
  std::string path_, why_not_;
};

// A fresh directory (the current one while the test runs) with the
// catalogue directory "cat" in it.
class Workspace {
 public:
  Workspace() {
    std::filesystem::create_directory(cat());
    // An ordinary user must be able to reach the catalogue.
    ::chmod(dir_.path().c_str(), 0755);
  }
  ~Workspace() {
    // Directories a test made read-only: the clean-up must get in.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_.path(), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // The catalogue directory on a file system of its own of `size` (tmpfs
  // sizes: "1m", "256k"), unmounted before the directory is removed; null
  // with the reason in `why_not` when none can be mounted here.
  SmallFileSystem* mount_small(const std::string& size, std::string& why_not) {
    fs_ = std::make_unique<SmallFileSystem>(cat(), size);
    if (fs_->mounted()) return fs_.get();
    why_not = fs_->why_not();
    fs_.reset();
    return nullptr;
  }

  const std::string& root() const { return dir_.path(); }
  std::string cat() const { return dir_.file("cat"); }
  std::string cat_file(const std::string& name) const { return cat() + "/" + name; }
  // A file beside the catalogue, for a program's messages.
  std::string log(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  std::unique_ptr<SmallFileSystem> fs_;  // goes before dir_
};

// --- Catalogue files --------------------------------------------------------

using test::Diskette;
using test::record_of;

inline const std::vector<Diskette>& three_diskettes() {
  static const std::vector<Diskette> d = {{1, "MS-DOS 3.31 system disk", "SYSTEM"},
                                          {2, "Lotus 1-2-3 release 2.01", "SPREAD", "LOTUS"},
                                          {3, "Turbo Pascal 5.5", "BORLAND"}};
  return d;
}

// The three diskettes as the catalogue in `dir` (write_catalogue(dir,
// diskettes) for others).
using test::write_catalogue;
inline void write_catalogue(const std::string& dir) { test::write_catalogue(dir, three_diskettes()); }

// A flat old-format export of the diskettes, 384 bytes each.
inline std::string flat_old_file(const std::vector<Diskette>& diskettes = three_diskettes()) {
  std::string bytes;
  for (const Diskette& d : diskettes) {
    OldRecord o;
    o.put_digits(old_number, d.number);
    o.put_text(old_date, d.date);
    o.put_text(old_usage, d.usage);
    o.put_text(old_last_update, d.date);
    o.put_text(old_primary_word, first_word(d.usage));
    o.put_text(old_secondary_word, d.secondary);
    o.put_text(old_alternate_word, d.alternate);
    bytes += o.bytes();
  }
  return bytes;
}

// The records of a library as "00001 MS-DOS 3.31 system disk" (number and
// usage line 1, trailing blanks dropped), in number order.
inline std::vector<std::string> library_in(const std::string& dir) {
  std::vector<std::string> out;
  IndexedFile lib(kDiskLib);
  lib.set_path(dir + "/DISK-LIB.DAT");
  if (!lib.open(OpenMode::input).ok()) return {"(no library: " + lib.last_error() + ")"};
  LibRecord r;
  FileStatus s;
  while ((s = lib.read_next(r)).ok()) {
    std::string line = std::string(r.get(lib_number)) + " " + std::string(r.get(lib_usage_1));
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(line);
  }
  if (!s.end()) out.push_back("(read failed: " + std::string(s.code()) + ")");
  return out;
}

// The entries of an index as "SYSTEM/00001/2", in key order.
inline std::vector<std::string> index_in(const std::string& dir) {
  std::vector<std::string> out;
  IndexedFile xrf(kDiskXrf);
  xrf.set_path(dir + "/DISK-XRF.DAT");
  if (!xrf.open(OpenMode::input).ok()) return {"(no index: " + xrf.last_error() + ")"};
  XrfRecord e;
  FileStatus s;
  while ((s = xrf.read_next(e)).ok()) {
    std::string word(e.get(xrf_word));
    word.erase(word.find_last_not_of(' ') + 1);
    out.push_back(word + "/" + std::string(e.get(xrf_number)) + "/" + std::string(e.get(xrf_key_type)));
  }
  if (!s.end()) out.push_back("(read failed: " + std::string(s.code()) + ")");
  return out;
}

// --- Snapshots: what a program did to a directory ---------------------------

// Every entry of a directory: a file's bytes, or what else it is.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const std::string& dir) {
  Snapshot s;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename();
    if (e.is_symlink(ec))
      s[name] = "(symbolic link)";
    else if (e.is_regular_file(ec))
      s[name] = read_file(e.path());
    else if (e.is_directory(ec))
      s[name] = "(directory)";
    else
      s[name] = "(special file)";
  }
  return s;
}

// "" when nothing changed; otherwise which names came, went or changed.
inline std::string changes(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end())
      out += name + " is gone; ";
    else if (it->second != bytes)
      out += name + " changed (" + std::to_string(bytes.size()) + " -> " + std::to_string(it->second.size()) +
             " bytes); ";
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) out += name + " appeared; ";
  return out;
}

// --- Damaged files ----------------------------------------------------------

// One way a catalogue file can be damaged or foreign, and the status an
// open of it must give.
struct Damage {
  const char* name;
  const char* status;
  // Puts the damaged file at `path`, from `good`, the sound file of the same
  // name, and `spec`, its layout.
  void (*make)(const std::string& path, const std::string& good, const IndexedFileSpec& spec);
  // In place of the index, OLVDXREF replaces it with a new one, unless
  // nothing can take its name's place (a directory).
  bool index_replaceable = true;
  // In place of the old catalogue, OLVDCNVT converts it as an old
  // catalogue of no records (an empty file) rather than refuse it.
  bool old_catalogue_of_none = false;
};

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return s;
}

inline void cut_to(const std::string& path, const std::string& good, std::size_t length) {
  write_file(path, good.substr(0, std::min(length, good.size())));
}

// A sound file of our own but of the other catalogue file's layout.
inline void other_layout(const std::string& path, const std::string&, const IndexedFileSpec& spec) {
  std::filesystem::remove(path);
  IndexedFile f(spec.record_length == kDiskLib.record_length ? kDiskXrf : kDiskLib);
  f.set_path(path);
  if (f.open(OpenMode::output).ok()) (void)f.close();
}

inline int sqlite(const std::string& path, const std::string& sql) {
  return run_command("sqlite3 " + quoted(path) + " " + quoted(sql) + " 2>&1");
}

// Test names show the damage, not its bytes.
inline void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Every damage an open must refuse.  The sound file must be at least 12 KB
// (three pages) so that every cut falls inside it.
inline const std::vector<Damage>& open_damages() {
  static const std::vector<Damage> d = {
      {.name = "an empty file",
       .status = "39",
       .make = [](const std::string& p, const std::string&, const IndexedFileSpec&) { write_file(p, ""); },
       .old_catalogue_of_none = true},
      {"random bytes", "39",
       [](const std::string& p, const std::string&, const IndexedFileSpec&) { write_file(p, random_bytes(8192, 7)); }},
      {"a text file", "39",
       [](const std::string& p, const std::string&, const IndexedFileSpec&) {
         write_file(p, "00001 MS-DOS 3.31 system disk\r\n00002 Lotus 1-2-3\r\n");
       }},
      {"cut to 50 bytes, inside the header", "30",
       [](const std::string& p, const std::string& g, const IndexedFileSpec&) { cut_to(p, g, 50); }},
      {"cut to 100 bytes, the header alone", "30",
       [](const std::string& p, const std::string& g, const IndexedFileSpec&) { cut_to(p, g, 100); }},
      {"cut inside the first page", "30",
       [](const std::string& p, const std::string& g, const IndexedFileSpec&) { cut_to(p, g, 1500); }},
      {"cut after the first page", "30",
       [](const std::string& p, const std::string& g, const IndexedFileSpec&) { cut_to(p, g, 4096); }},
      {"cut one byte short", "30",
       [](const std::string& p, const std::string& g, const IndexedFileSpec&) { cut_to(p, g, g.size() - 1); }},
      {"cut one page short", "30",
       [](const std::string& p, const std::string& g, const IndexedFileSpec&) { cut_to(p, g, g.size() - 4096); }},
      {"a database of another application", "39",
       [](const std::string& p, const std::string&, const IndexedFileSpec&) {
         sqlite(p, "CREATE TABLE contacts (name TEXT, phone TEXT); INSERT INTO contacts VALUES ('Ada', '555');");
       }},
      {"marked as ours without our tables", "39",
       [](const std::string& p, const std::string&, const IndexedFileSpec&) {
         sqlite(p, "PRAGMA application_id = 1330402884; PRAGMA user_version = 1; CREATE TABLE records (x);");
       }},
      {"ours, of a later version", "39",
       [](const std::string& p, const std::string& g, const IndexedFileSpec&) {
         write_file(p, g);
         sqlite(p, "PRAGMA user_version = 2;");
       }},
      {"ours, of the other file's layout", "39", other_layout},
      {.name = "a directory",
       .status = "39",
       .make = [](const std::string& p, const std::string&, const IndexedFileSpec&) { std::filesystem::create_directory(p); },
       .index_replaceable = false},
      {"a named pipe", "39",
       [](const std::string& p, const std::string&, const IndexedFileSpec&) { ::mkfifo(p.c_str(), 0644); }},
  };
  return d;
}

// Damage that an open cannot see: a record of the wrong length, and a page
// of records overwritten.  The open succeeds; the read that meets it fails.
inline void shorten_record(const std::string& path, const std::string& key1) {
  sqlite(path, "UPDATE records SET data = x'3030303032' WHERE key1 = CAST('" + key1 + "' AS BLOB);");
}

// --- Batch programs ---------------------------------------------------------

struct BatchRun {
  int status = -1;  // 124: did not end within the time allowed
  std::string out, err;
};

// Runs a program in `dir` with standard input from /dev/null, ended after
// 20 seconds; `prefix` goes before it on the command line (a change of
// user, a variable).
inline BatchRun run_batch(const std::string& name, const std::string& dir, const std::string& prefix = "") {
  BatchRun r;
  const std::string err = dir + "/../" + name + ".err";
  r.status = run_command("cd " + quoted(dir) + " && " + prefix + "timeout -k 2 20 " + quoted(program(name)) +
                             " </dev/null 2>" + quoted(err),
                         &r.out);
  r.err = read_file(err);
  std::filesystem::remove(err);
  return r;
}

// --- Processes --------------------------------------------------------------

// Waits until process `pid` has ended (or is a zombie, which holds no
// file); false when it is still there after `timeout`.
inline bool wait_gone(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The process named `name` (its command name): `ancestor` itself or one of
// its descendants, -1 when there is none.  A shell may run its last
// program in its own place, or keep running and have the program as a
// child.
inline int descendant_named(int ancestor, const std::string& name) {
  std::vector<int> todo = {ancestor};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name.substr(0, 15)) return pid;
    const std::string children =
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::size_t at = 0;
    while (at < children.size()) {
      std::size_t end = children.find(' ', at);
      if (end == std::string::npos) end = children.size();
      if (end > at) todo.push_back(std::stoi(children.substr(at, end - at)));
      at = end + 1;
    }
  }
  return -1;
}

// Whether process `pid` holds a flock() lock on one of its files.
inline bool holds_flock(int pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fdinfo";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fds, ec))
    if (read_file(e.path()).find("FLOCK") != std::string::npos) return true;
  return false;
}

}  // namespace olvd::test::hostile
