#include "olvd/medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include "olvd/image_digest.h"
#include "platform/file_descriptor.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// The length of the UTF-8 character at the start of `s`, 0 when it is not
// one.
std::size_t utf8_length(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return n;
}

std::time_t start_of_1980() {
  std::tm t{};
  t.tm_year = 80;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace

std::string cp437_name(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const std::size_t n = utf8_length(name);
    if (n == 0) {
      out += '?';
      name.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      out += name[0] == '\0' ? '?' : name[0];
    } else {
      std::string byte;
      std::size_t bad_at = 0;
      out += cp437_of_text(name.substr(0, n), byte, bad_at) && byte.size() == 1 ? byte[0] : '?';
    }
    name.remove_prefix(n);
  }
  return out;
}

MediumWalk::MediumWalk(Medium& medium, std::time_t now) : medium_(medium), now_(now), earliest_(start_of_1980()) {}

bool MediumWalk::entry(const std::string& name, bool directory) {
  if (medium_.entry_count >= kMaxEntries) {
    medium_.cut = true;
    return false;
  }
  ++medium_.entry_count;
  if (medium_.entries.size() < kKeptNames) medium_.entries.push_back({name, directory});
  return true;
}

void MediumWalk::file(std::uint64_t size, std::time_t modified) {
  ++medium_.file_count;
  medium_.bytes_used += size;
  if (modified >= earliest_ && modified <= now_ && modified > medium_.newest) medium_.newest = modified;
}

namespace {

// Adds a file's relative name, size and contents to the digest; false when
// it cannot be read (it is then left out, and the caller says so).
bool digest_member(Sha256& sha, const std::string& path, const std::string& relative, std::uint64_t size) {
  const FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened.ok()) return false;
  const int fd = opened.get();
  sha.update(relative.data(), relative.size() + 1);  // with its terminating NUL
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(size >> (56 - 8 * i));
  sha.update(length, sizeof length);
  std::vector<char> block(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    sha.update(block.data(), static_cast<std::size_t>(n));
  }
  return ok;
}

}  // namespace

bool read_directory(const std::string& path, std::time_t now, Medium& medium, std::string& why) {
  namespace fs = std::filesystem;
  medium = Medium{};
  medium.file_system = "directory";
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) == 0) medium.size = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;

  struct Pending {
    std::string path, prefix;  // the directory; its names' prefix in the listing (DIR\)
    std::size_t depth;
  };
  std::deque<Pending> pending{{path, "", 0}};
  MediumWalk walk(medium, now);
  Sha256 sha;
  std::size_t unreadable = 0;
  bool stopped = false;
  while (!pending.empty() && !stopped) {
    const Pending dir = pending.front();
    pending.pop_front();
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir.path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec && dir.depth == 0) {
      why = ec.message();
      return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string full = dir.path + "/" + name;
      const std::string shown = dir.prefix + cp437_name(name);
      struct stat sb {};
      if (::lstat(full.c_str(), &sb) != 0) continue;
      const bool directory = S_ISDIR(sb.st_mode);
      if (!walk.entry(shown, directory)) {
        stopped = true;
        break;
      }
      if (directory) {
        if (dir.depth + 1 < kMaxDepth) pending.push_back({full, shown + "\\", dir.depth + 1});
        else medium.cut = true;
      } else if (S_ISREG(sb.st_mode)) {
        walk.file(static_cast<std::uint64_t>(sb.st_size), sb.st_mtime);
        if (!digest_member(sha, full, full.substr(path.size() + 1), static_cast<std::uint64_t>(sb.st_size)))
          ++unreadable;
      }
    }
  }
  medium.sha256 = sha.hex();
  if (unreadable > 0) {
    why = std::to_string(unreadable) + " file(s) could not be read";
    return false;
  }
  return true;
}

}  // namespace olvd::cli
