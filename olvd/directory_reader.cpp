// The reader of a mounted diskette: a directory tree through
// std::filesystem, fed to the medium walk.  Part of the image reader
// module, for the digests.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "olvd/image_digest.h"
#include "olvd/medium.h"

namespace olvd::cli {

namespace {

// A file's content for its digests, added to the medium's digest as it is
// read, so that each file is read once.
class TeeReader : public ContentReader {
 public:
  TeeReader(int fd, Sha256& sha) : fd_(fd), sha_(sha) {}
  // Returns the bytes read, 0 at the end of the file, or -1 with the reason in why. Only bytes
  // that were really read enter the digest, and a read interrupted by a signal is tried again.
  long long read(char* into, std::size_t size, std::string& why) override {
    for (;;) {
      const ssize_t n = ::read(fd_, into, size);
      if (n >= 0) {
        sha_.update(into, static_cast<std::size_t>(n));
        return n;
      }
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return -1;
    }
  }

 private:
  int fd_;
  Sha256& sha_;
};

// A time as UTC, ISO 8601.
std::string utc_text(std::time_t t) {
  std::tm tm{};
  // gmtime_r fails when the year does not fit its field; the text is then empty.
  if (!::gmtime_r(&t, &tm)) return {};
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) ? text : "";
}

struct Pending {
  std::string path, prefix;  // the directory; its entries' parent path in the file index ("DIR/")
  std::size_t depth;
};

}  // namespace

// Walks the tree breadth first, taking directories from the front of a queue and adding their
// subdirectories at the back. Only an unreadable top directory makes it return false; lesser
// troubles are noted on the walk, which goes on.
bool read_directory(const std::string& path, std::time_t now, Medium& medium, std::string& why) {
  namespace fs = std::filesystem;
  medium = Medium{};
  medium.file_system = "directory";
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) == 0) medium.size = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;

  std::deque<Pending> pending{{path, "", 0}};
  MediumWalk walk(medium, now);
  Sha256 sha;
  bool stopped = false;
  while (!pending.empty() && !stopped) {
    // A copy, because pop_front destroys the element it was taken from.
    const Pending dir = pending.front();
    pending.pop_front();
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir.path, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec && dir.depth == 0) {
      why = ec.message();
      return false;
    }
    // Names gathered before the error are still handled below.
    if (ec) walk.trouble(dir.prefix + ": the folder could not be read (" + ec.message() + ")");
    // The system lists names in no fixed order; sorting makes the order of the walk, and with it
    // the medium's digest, repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string full = dir.path + "/" + name;
      struct stat sb {};
      // lstat describes a link itself, so a link to a directory is never entered.
      if (::lstat(full.c_str(), &sb) != 0) {
        walk.trouble(dir.prefix + name + ": could not be read (" + std::strerror(errno) + ")");
        continue;
      }
      WalkEntry e;
      e.name = name;
      e.directory = S_ISDIR(sb.st_mode);
      e.regular = S_ISREG(sb.st_mode);
      e.size = e.regular ? static_cast<std::uint64_t>(sb.st_size) : 0;
      e.modified = sb.st_mtime;
      e.mtime = utc_text(sb.st_mtime);
      if (S_ISLNK(sb.st_mode)) e.note = "a symbolic link (not followed)";
      std::string kept;
      int fd = -1;
      std::optional<TeeReader> content;
      if (e.regular) {
        // The entry may have changed since lstat: O_NOFOLLOW refuses a link put in its place, and
        // O_NONBLOCK keeps the open from hanging on a FIFO.
        fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
          e.note = std::string("could not be read: ") + std::strerror(errno);
          walk.trouble(dir.prefix + name + ": could not be read (" + std::strerror(errno) + ")");
        } else {
          // The path below the top directory, so the digest does not depend on the mount point:
          // with path "/mnt", "/mnt/DIR/A.TXT" gives "DIR/A.TXT".
          const std::string relative = full.substr(path.size() + 1);
          sha.update(relative.data(), relative.size() + 1);  // with its terminating NUL
          unsigned char length[8];
          // Most significant byte first on any machine: a size of 258 ends in the bytes 1 and 2.
          // Name and length go in before the content, so they mark where one file's data begins.
          for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(e.size >> (56 - 8 * i));
          sha.update(length, sizeof length);
          content.emplace(fd, sha);
        }
      }
      // The content reader borrows fd, so the descriptor is closed only after add has returned.
      const bool going_on = walk.add(dir.prefix, e, content ? &*content : nullptr, kept);
      if (fd >= 0) ::close(fd);
      if (!going_on) {
        stopped = true;
        break;
      }
      if (e.directory) {
        // The top directory has depth 0, so levels 0 to kMaxDepth - 1 are read; a deeper directory
        // is listed but not entered, and the medium is marked as cut.
        if (dir.depth + 1 < kMaxDepth) pending.push_back({full, kept, dir.depth + 1});
        else medium.cut = true;
      }
    }
  }
  medium.sha256 = sha.hex();
  return true;
}

}  // namespace olvd::cli
