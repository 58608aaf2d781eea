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
//
// Every entry walked is also a row of the file index (`files`): its path in
// UTF-8 as the medium's names decode, its size, time and attributes, and
// the digests of its content, read as a stream.  What could not be read (a
// folder, a file, a name the file system reader passed over) is a note,
// and the medium is then `incomplete`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_service/file_index.h"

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
  std::vector<FileRow> files;       // every entry walked, as the file index keeps it
  std::vector<std::string> notes;   // what could not be read, in words (UTF-8)
  bool incomplete = false;          // something of the medium could not be read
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

// How a medium's file system writes its names.
enum class NameEncoding {
  utf8,   // UTF-8 (bytes that are not are taken as Latin-1, and noted)
  utf16,  // UTF-16 little-endian (FAT long names, Joliet, NTFS)
  cp437,  // FAT short names
  latin1, // ISO 8859-1
};

// The content of one file, read as a stream for its digests.
class ContentReader {
 public:
  virtual ~ContentReader() = default;
  // Up to `size` bytes into `into`: how many were read, 0 at the end, -1
  // when the rest cannot be read (`why` then says why).
  virtual long long read(char* into, std::size_t size, std::string& why) = 0;
};

// One entry of a directory, as a file system reader gives it.
struct WalkEntry {
  std::string_view name;  // its own name, as the medium holds its bytes
  NameEncoding encoding = NameEncoding::utf8;
  bool directory = false;
  bool regular = false;    // an ordinary file, whose content is digested
  std::uint64_t size = 0;  // an ordinary file's bytes
  std::time_t modified = 0;  // for the record's date; 0: none
  std::string mtime;       // as the medium holds it: ISO 8601, no zone for local times
  std::string attributes;  // the file system's own letters (FAT: R H S A)
  std::string note;        // what its reader could not make of it
};

// Archives on a diskette (ZIP, LHA/LZH, CAB, 7-Zip, RAR, tar, and single
// files of gzip, bzip2 or xz) are listed one level deep, each member a row
// "ARCHIVE!MEMBER" with its size, time and digests: an archive inside one
// is a member like any other, never opened.  Bounded, so that a zip bomb
// costs seconds and megabytes: past kArchiveMembers members of one archive
// the rest are counted, not listed; a member is read at most
// kMemberBytes far and a diskette's members kDisketteBytes far together,
// past which members are listed with what their headers say, not read.
// An archive larger than kArchiveBytes is not opened.  Nothing of an
// archive is ever written out.
constexpr std::size_t kArchiveMembers = 10'000;
constexpr std::uint64_t kMemberBytes = 64ull << 20;
constexpr std::uint64_t kDisketteBytes = 256ull << 20;
constexpr std::uint64_t kArchiveBytes = 32ull << 20;

// What is left of a diskette's bound while its archives are read.
struct ArchiveBudget {
  std::uint64_t bytes_left = kDisketteBytes;
};

// Lists the members of the archive `bytes` (the content of the file at
// `path`) into `rows`; false when it is no archive of a known format.
// What could not be read is a note of its row; a damaged archive also adds
// a line to `notes`.
bool list_archive(const std::string& path, std::string_view bytes, ArchiveBudget& budget, std::vector<FileRow>& rows,
                  std::vector<std::string>& notes);

// Gathers a walk's entries: counts, keeps names, takes dates, digests each
// file's content into its row of the file index; says when a bound is met.
// A reader calls add() for every entry of a directory, the directory's own
// path as add() gave it (empty for the root), breadth first or depth first
// as it likes; the listing keeps the order of the calls.
class MediumWalk {
 public:
  MediumWalk(Medium& medium, std::time_t now);
  // The entry's path in `path` (UTF-8, a directory's ending with "/").
  // False once kMaxEntries entries have been met: the walk stops.
  // `content`: the file's content, read here to its end for the digests.
  bool add(const std::string& parent, const WalkEntry& entry, ContentReader* content, std::string& path);
  // Something of the medium that could not be read: noted, and the medium
  // is incomplete.
  void trouble(const std::string& note);
  // Something said of the medium that is no fault of the read: noted only.
  void remark(const std::string& note);

 private:
  void digest(FileRow& row, const WalkEntry& entry, ContentReader& content);

  Medium& medium_;
  ArchiveBudget budget_;
  std::vector<FileRow> members_;  // of the last file read, when it was an archive
  std::time_t now_, earliest_;
};

// A name's bytes as UTF-8 text, by its encoding: the control characters
// become the glyphs of their code page 437 bytes (as record text shows
// them), so that no name carries a control code; false when the bytes
// are not of the encoding (they are then taken as Latin-1).
bool utf8_name(std::string_view bytes, NameEncoding encoding, std::string& out);

// The digests of a stream: CRC-32 (zlib, big-endian), MD5, SHA-1 and
// SHA-256 (OpenSSL), raw, in one pass; `for_lists` leaves SHA-256 out (the
// hash lists give none, and it would cost as much as the other three).
// False with `why` when the content could not be read to its end.
enum class ContentDigests { all, for_lists };
bool digest_content(ContentReader& content, FileRow& row, std::uint64_t& bytes, std::string& why,
                    ContentDigests which = ContentDigests::all);

}  // namespace olvd::cli
