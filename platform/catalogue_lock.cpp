/*
 * Opens the directory and puts an exclusive flock() on the descriptor, which the object keeps open
 * for as long as it lives.
 */
#include "platform/catalogue_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace olvd {

namespace {

std::string full_name(const std::string& directory) {
  char buf[PATH_MAX];
  if (::realpath(directory.c_str(), buf) != nullptr) return buf;
  return directory;
}

}  // namespace

CatalogueLock::CatalogueLock(const std::string& directory) {
  fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "cannot open the catalogue directory " + full_name(directory) + ": " + std::strerror(errno);
    return;
  }
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting. The
  // descriptor stays open for the destructor, while held_ stays false.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      error_ = "the catalogue in " + full_name(directory) + " is in use by another Olvenda program";
    else
      error_ = "cannot lock the catalogue in " + full_name(directory) + ": " + std::strerror(errno);
    return;
  }
  held_ = true;
}

CatalogueLock::~CatalogueLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace olvd
