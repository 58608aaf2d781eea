// ScratchDir: the private directory a fuzz target puts its input files in.
// Made once per process under $TMPDIR (or /tmp), emptied between inputs, and
// removed when the process ends normally.  Everything here stays small and
// plain so that a finding points into the code under test, not into this.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace olvd::fuzz {

class ScratchDir {
 public:
  // Never destroyed: it is removed at exit, after everything else.
  static ScratchDir& get() {
    static ScratchDir* dir = new ScratchDir;
    return *dir;
  }

  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

  // Writes `size` bytes as the file `name`; aborts if the system will not,
  // since every later check would then be meaningless.
  void write(const char* name, const unsigned char* data, std::size_t size) const {
    std::string p = file(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("cannot create", p);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) die("cannot write", p);
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  bool exists(const char* name) const { return ::access(file(name).c_str(), F_OK) == 0; }

  // Removes every file in the directory (the input, journals, temporaries).
  void empty() const {
    DIR* d = ::opendir(path_.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ::unlink((path_ + "/" + e->d_name).c_str());
    }
    ::closedir(d);
  }

 private:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/olvd-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) die("cannot make a directory under", tmpl);
    path_ = tmpl;
    std::atexit([] { get().remove(); });
  }
  void remove() const {
    empty();
    ::rmdir(path_.c_str());
  }
  [[noreturn]] static void die(const char* what, const std::string& p) {
    std::fprintf(stderr, "fuzz: %s %s: %s\n", what, p.c_str(), std::strerror(errno));
    std::abort();
  }

  std::string path_;
};

}  // namespace olvd::fuzz
