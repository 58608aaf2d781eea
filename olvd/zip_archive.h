// Zip archives, the container of .xlsx and .ods files: the one file that
// includes libzip.
//
// ZipReader opens an archive and reads its members as streams, each with a
// bound on the bytes it may give: a member that expands beyond it (a zip
// bomb, or a sheet larger than any catalogue) ends the read with an error
// as soon as the bound is passed, in constant memory.  ZipWriter builds an
// archive member by member and writes it at close().
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olvd::cli {

class ZipReader {
 public:
  ZipReader() = default;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // False with error() when the file is not a zip archive or cannot be read.
  bool open(const std::string& path);
  bool has(const std::string& name) const;

  // One member, read in order; with read-ahead, inflated on a thread of
  // its own a few chunks ahead of read() (the archive's one member being
  // read while it is open).
  class Member {
   public:
    ~Member();  // stops the thread and waits for it
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    // Up to `size` bytes into `to`: the count, 0 at the end, -1 on an error
    // (error() says what, the bound passed among them).
    long read(char* to, std::size_t size);
    // The next bytes, lent until the next call (as inflated, without a
    // copy when read ahead): their count, 0 at the end, -1 on an error.
    long next(std::string_view& bytes);
    const std::string& error() const { return error_; }

   private:
    friend class ZipReader;
    struct Ahead;
    Member();
    long inflate(char* to, std::size_t size);
    void* file_ = nullptr;
    std::unique_ptr<Ahead> ahead_;
    std::vector<char> buffer_;  // next()'s, without read-ahead
    std::string name_, error_;
    std::uint64_t read_ = 0, bound_ = 0;
  };
  // The member `name`, giving at most `bound` bytes; null with error().
  std::unique_ptr<Member> open_member(const std::string& name, std::uint64_t bound, bool read_ahead = false);
  // A small member whole; false with error().
  bool read_whole(const std::string& name, std::uint64_t bound, std::string& text);

  const std::string& error() const { return error_; }

 private:
  void* archive_ = nullptr;
  std::string error_;
};

class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();  // an archive not closed is abandoned: nothing is written
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // The archive to write at `path` (replaced at close()).
  bool open(const std::string& path);
  // A member from memory, stored as it is (uncompressed) or deflated.
  bool add(const std::string& name, std::string data, bool stored);
  // A member from an open file, read from its start and deflated; the
  // archive closes the file.
  bool add_file(const std::string& name, std::FILE* file);
  // Writes the archive.  False with error().
  bool close();
  const std::string& error() const { return error_; }

 private:
  bool added(long long index, const std::string& name, bool stored);
  void* archive_ = nullptr;
  std::string error_;
};

}  // namespace olvd::cli
