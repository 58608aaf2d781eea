// Medium: what a scan reads from a diskette, an image of one or a mounted
// one, before any record is made of it.  read_image() reads an image through
// The Sleuth Kit (any file system and container it opens: FAT12/16/32,
// exFAT, NTFS, ISO 9660, HFS+, ext, and partitioned disks); read_directory()
// reads a directory tree as a mounted diskette.
//
// Whatever the medium holds, a read ends: every directory is entered once
// (a directory that loops back is listed, not entered again), the tree is
// walked at most kMaxDepth deep and kMaxEntries entries far, and names are
// kept only up to kKeptNames (the record shows far fewer); the counts go on
// past what is kept.  Names are code page 437 text: UTF-8 characters with a
// code page 437 byte become that byte, control characters their own byte
// (shown as its glyph), anything else "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace olvd::cli {

struct MediumEntry {
  std::string name;  // code page 437; below the root as DIR\NAME
  bool directory = false;
};

struct Medium {
  std::string file_system;   // "FAT12", "ISO9660", "directory", ...
  std::string volume_label;  // code page 437, trailing blanks dropped; empty: none
  std::uint64_t size = 0;    // an image's bytes; a mounted diskette's file system size
  std::string sha256;        // 64 hexadecimal digits
  std::vector<MediumEntry> entries;  // breadth first: the root's, then below
  std::size_t entry_count = 0;       // all entries met, kept or not
  std::size_t file_count = 0;        // ordinary files
  std::uint64_t bytes_used = 0;      // their sizes together
  std::time_t newest = 0;  // the newest file modification in [1980, now]; 0: none
  bool cut = false;        // the walk stopped at kMaxDepth or kMaxEntries
};

constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxEntries = 1'000'000;
constexpr std::size_t kKeptNames = 500;

// Reads an image file: its digest (the whole file, as a stream) and, when
// The Sleuth Kit finds a file system in it, its listing.  False with `why`
// when the file cannot be read or holds no file system it knows.  `now`
// bounds the modification dates taken.
bool read_image(const std::string& path, std::time_t now, Medium& medium, std::string& why);

// Reads a directory tree: symbolic links are listed, never followed; the
// digest is of the relative names, sizes and contents of the files in name
// order, so two copies of one diskette give the same digest.
bool read_directory(const std::string& path, std::time_t now, Medium& medium, std::string& why);

// A name from a medium (UTF-8, or bytes) as code page 437 text.
std::string cp437_name(std::string_view name);

// Gathers a walk's entries: counts, keeps names, takes dates; says when a
// bound is met.
class MediumWalk {
 public:
  MediumWalk(Medium& medium, std::time_t now);
  // False once kMaxEntries entries have been met: the walk stops.
  bool entry(const std::string& name, bool directory);
  void file(std::uint64_t size, std::time_t modified);

 private:
  Medium& medium_;
  std::time_t now_, earliest_;
};

}  // namespace olvd::cli
