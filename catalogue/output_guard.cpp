#include "catalogue/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/file_service/file_set.h"

namespace olvd {

namespace {

// What a path names: a file that exists (its device and inode), or a name
// still free in a directory (the directory's device and inode, and the
// name).
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // for a name still free
  bool known = false;
};

std::string last_name(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

Identity identity_of(std::string path) {
  Identity id;
  struct stat sb {};
  // A link that points nowhere is followed to where a write through it
  // would create the file.
  for (int hops = 0; hops < 40; ++hops) {
    if (::stat(path.c_str(), &sb) == 0) {
      id.exists = id.known = true;
      id.device = sb.st_dev;
      id.inode = sb.st_ino;
      return id;
    }
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : directory_of(path) + "/" + target;
  }
  if (::stat(directory_of(path).c_str(), &sb) != 0) return id;
  id.known = true;
  id.device = sb.st_dev;
  id.inode = sb.st_ino;
  id.name = last_name(path);
  return id;
}

bool same(const Identity& a, const Identity& b) {
  return a.known && b.known && a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
         a.name == b.name;
}

}  // namespace

const std::vector<std::string>& catalogue_file_names() {
  static const std::vector<std::string> names = {"DISK-LIB.DAT", "DISK-XRF.DAT", "DISK-IMG.DAT", "DISK-FIL.DAT", "DISK-KNW.DAT", "DISK-LST.DAT",
                                                 "DISK-OLD.DAT"};
  return names;
}

std::string catalogue_file_reached(const std::string& path) {
  if (path.empty()) return {};
  const Identity output = identity_of(path);
  if (!output.known) return {};
  for (const std::string& name : catalogue_file_names()) {
    if (same(output, identity_of(name))) return name;
    // SQLite names the journal after the file a link leads to.
    if (same(output, identity_of(file_behind(name) + "-journal"))) return name + "-journal";
  }
  return {};
}

std::string catalogue_file_refusal(const std::string& path, const std::string& reached) {
  return path + " reaches " + reached + ", a file of the catalogue; nothing was written (name another file)";
}

}  // namespace olvd
