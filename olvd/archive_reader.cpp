// The archive reader: the one file that knows libarchive.  Part of the
// image reader module.  Archives are read from memory (an archive on a
// diskette is small; larger ones are not opened) and nothing is written.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "olvd/medium.h"

namespace olvd::cli {

namespace {

struct Archive {
  struct archive* a = archive_read_new();
  ~Archive() { archive_read_free(a); }
};

// The formats listed; anything else (a text file that happens to read as
// an mtree, an ISO image on a CD) is not taken for an archive.
void take_formats(struct archive* a, bool raw) {
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  if (raw) {
    archive_read_support_format_raw(a);
    return;
  }
  archive_read_support_format_zip(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
}

bool is_compressed_stream(std::string_view b) {
  return b.starts_with("\x1f\x8b") || b.starts_with("BZh") || b.starts_with("\xfd" "7zXZ\x00");
}

// A member's data as a stream, read at most kMemberBytes far and within
// the diskette's bound.
class MemberReader : public ContentReader {
 public:
  MemberReader(struct archive* a, std::uint64_t bound) : a_(a), bound_(bound) {}
  long long read(char* into, std::size_t size, std::string& why) override {
    if (read_ >= bound_) {
      cut_ = true;
      return 0;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, bound_ - read_));
    const la_ssize_t n = archive_read_data(a_, into, want);
    if (n < 0) {
      const char* e = archive_error_string(a_);
      why = e && *e ? e : "the member is damaged";
      while (!why.empty() && static_cast<unsigned char>(why.back()) <= ' ') why.pop_back();
      return -1;
    }
    read_ += static_cast<std::uint64_t>(n);
    return n;
  }
  bool cut() const { return cut_; }
  std::uint64_t bytes() const { return read_; }

 private:
  struct archive* a_;
  std::uint64_t bound_, read_ = 0;
  bool cut_ = false;
};

std::string time_text(std::time_t t, bool local) {
  std::tm tm{};
  if (!(local ? ::localtime_r(&t, &tm) : ::gmtime_r(&t, &tm))) return {};
  char text[32];
  return std::strftime(text, sizeof text, local ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%dT%H:%M:%SZ", &tm) ? text : "";
}

void add_note(FileRow& row, const std::string& note) { row.note += (row.note.empty() ? "" : "; ") + note; }

// The member's name as the archive gives it (UTF-8 where it says so,
// otherwise its bytes), control characters as glyphs.
std::string member_name(struct archive_entry* e) {
  std::string name;
  if (const char* u = archive_entry_pathname_utf8(e)) utf8_name(u, NameEncoding::utf8, name);
  else if (const char* b = archive_entry_pathname(e)) utf8_name(b, NameEncoding::utf8, name);
  while (name.starts_with("./")) name.erase(0, 2);
  while (name.starts_with("/")) name.erase(0, 1);
  return name;
}

}  // namespace

namespace {

bool list_as(bool raw, const std::string& path, std::string_view bytes, ArchiveBudget& budget,
             std::vector<FileRow>& rows, std::vector<std::string>& notes) {
  Archive archive;
  take_formats(archive.a, raw);
  if (archive_read_open_memory(archive.a, bytes.data(), bytes.size()) != ARCHIVE_OK) return false;
  const std::size_t first = rows.size();
  std::size_t members = 0, not_listed = 0;
  struct archive_entry* e = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(archive.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL || (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)) {
      // Not an archive after all, unless its format was made out.
      if (members == 0 && rows.size() == first && archive_format(archive.a) == 0) return false;
      const char* why = archive_error_string(archive.a);
      notes.push_back(path + ": the archive is damaged after " + std::to_string(members) + " members (" +
                      (why && *why ? why : "unreadable") + ")");
      break;
    }
    ++members;
    if (members > kArchiveMembers) {
      ++not_listed;
      continue;
    }
    FileRow row;
    const bool directory = archive_entry_filetype(e) == AE_IFDIR;
    std::string name = member_name(e);
    if (raw && (name.empty() || name == "data")) {  // a single compressed file: its name without the ending
      const std::size_t slash = path.rfind('/');
      name = path.substr(slash == std::string::npos ? 0 : slash + 1);
      const std::size_t dot = name.rfind('.');
      if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    if (name.empty()) name = "\xEF\xBF\xBD";
    if (directory && !name.ends_with("/")) name += '/';
    row.path = path + "!" + name;
    // Tar keeps UTC; the others keep the DOS (local) time of their makers.
    const bool tar = (archive_format(archive.a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
    if (archive_entry_mtime_is_set(e)) row.mtime = time_text(archive_entry_mtime(e), !tar);
    if (directory) {
      rows.push_back(std::move(row));
      continue;
    }
    if (archive_entry_size_is_set(e)) row.size = static_cast<std::uint64_t>(archive_entry_size(e));
    if (archive_entry_is_encrypted(e) || archive_entry_is_data_encrypted(e)) {
      add_note(row, "encrypted: not read");
      rows.push_back(std::move(row));
      continue;
    }
    const std::uint64_t bound = std::min(kMemberBytes, budget.bytes_left);
    if (bound == 0) {
      add_note(row, "past the bound of what is read of a diskette's archives: not read");
      rows.push_back(std::move(row));
      continue;
    }
    MemberReader member(archive.a, bound);
    std::uint64_t got = 0;
    std::string why;
    const bool read = digest_content(member, row, got, why);
    budget.bytes_left -= std::min(budget.bytes_left, member.bytes());
    if (!read) {
      row.crc32.clear(), row.md5.clear(), row.sha1.clear(), row.sha256.clear();
      add_note(row, "damaged: " + why);
    } else if (member.cut()) {
      row.crc32.clear(), row.md5.clear(), row.sha1.clear(), row.sha256.clear();
      add_note(row, "larger than " + std::to_string(bound) + " bytes: not digested");
      if (!row.size) row.size.reset();
    } else if (!row.size) {
      row.size = got;
    } else if (*row.size != got) {
      row.crc32.clear(), row.md5.clear(), row.sha1.clear(), row.sha256.clear();
      add_note(row, std::to_string(got) + " bytes read of " + std::to_string(*row.size));
    }
    rows.push_back(std::move(row));
    if (!read) {
      notes.push_back(path + ": the archive is damaged at " + name + " (" + why + ")");
      break;  // what follows a damaged member cannot be trusted to be found
    }
  }
  if (not_listed > 0) notes.push_back(path + ": " + std::to_string(not_listed) + " more members, counted, not listed");
  return true;
}

}  // namespace

// Whether the bytes begin as one of the formats read (or, for LHA and tar,
// hold its mark where it stands): most files of a diskette are no archive,
// and are not handed to the library at all.
bool may_be_archive(std::string_view b) {
  static constexpr std::string_view kStarts[] = {"PK\x03\x04", "PK\x05\x06", "7z\xBC\xAF\x27\x1C", "Rar!\x1A\x07",
                                                 "MSCF"};
  for (std::string_view m : kStarts)
    if (b.starts_with(m)) return true;
  if (is_compressed_stream(b)) return true;
  if (b.size() > 6 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-') return true;  // LHA
  return b.size() > 262 && b.substr(257, 5) == "ustar";  // tar
}

// A compressed stream may hold a tar; otherwise it is one compressed file.
bool list_archive(const std::string& path, std::string_view bytes, ArchiveBudget& budget, std::vector<FileRow>& rows,
                  std::vector<std::string>& notes) {
  if (!may_be_archive(bytes)) return false;
  if (list_as(false, path, bytes, budget, rows, notes)) return true;
  return is_compressed_stream(bytes) && list_as(true, path, bytes, budget, rows, notes);
}

}  // namespace olvd::cli
