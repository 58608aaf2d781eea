// CatalogueLock: the exclusive lock that keeps the programs of one catalogue
// directory from running at once.  It is an advisory lock on the directory
// itself, so taking it creates or changes no file; it is released when the
// process ends, however it ends.  The report subprogram runs inside the
// maintenance program and shares its lock.
#pragma once

#include <string>

namespace olvd {

class CatalogueLock {
 public:
  // Tries to take the lock on `directory`; held() tells whether it was got.
  explicit CatalogueLock(const std::string& directory = ".");
  ~CatalogueLock();
  CatalogueLock(const CatalogueLock&) = delete;
  CatalogueLock& operator=(const CatalogueLock&) = delete;

  bool held() const { return fd_ >= 0 && held_; }
  // Why the lock was not got, in words naming the catalogue.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string error_;
};

}  // namespace olvd
