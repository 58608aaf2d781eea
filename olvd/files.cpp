// olvd files NUMBER...: the files of diskettes as the file index lists
// them: a tree (or --flat paths), with --hashes their digests, or as data
// (--format csv|tsv|json) or one DFXML document (--format dfxml).
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "olvd/catalogue_reader.h"
#include "olvd/commands.h"
#include "olvd/dfxml.h"
#include "olvd/image_text.h"
#include "olvd/media.h"
#include "olvd/output_file.h"
#include "olvd/record_text.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

struct FilesOptions {
  // May name a diskette twice; the run works on the set of distinct numbers.
  std::vector<unsigned long> numbers;
  // Empty for the plain text list, the only form that flat and hashes affect.
  std::string format;
  std::string output;
  bool flat = false, hashes = false;
};

// The order must match that of the fields in FilesRun::values().
const std::vector<std::string>& file_columns() {
  static const std::vector<std::string> columns = {"number", "path",  "size", "mtime",  "attributes",
                                                   "crc32",  "md5",   "sha1", "sha256", "note"};
  return columns;
}

// Zero-padded to five digits, 42 as "00042". The range check on the command line keeps numbers to
// 99999, well within the buffer.
std::string number_text(unsigned long n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05lu", n);
  return digits;
}

// One run of the command. run() checks the options, opens catalogue and output, and lets
// write_all() produce the list; listed_ carries back which numbers were found, for the messages
// and the exit status. The session and options are only referred to and must outlive the object.
class FilesRun {
 public:
  FilesRun(Session& session, const FilesOptions& options) : session_(session), options_(options) {}

  int run() {
    const std::string& f = options_.format;
    // DFXML has a writer of its own, so it is kept away from parse_format(), which sets data_ for
    // the other formats.
    if (!f.empty() && f != "dfxml" && !parse_format(f, data_)) {
      session_.say("files: unknown format \"" + printable(f) + "\" (csv, tsv, json or dfxml)");
      return kFailure;
    }
    // Resolved before the catalogue is entered, so that a relative name is taken from where the
    // command was started, even if entering changes the directory.
    const std::string output = absolute_path(options_.output);
    if (!session_.enter_catalogue()) return kFailure;
    if (!reader_.open()) return fail(reader_.error());
    if (!reader_.files()) {
      session_.say("files: no diskette's files are listed here (olvd scan --add lists them)");
      return kNo;
    }
    OutputFile out;
    if (!out.open(output)) return fail(out.error());
    out_ = out.file();
    // write_all() has already said what went wrong. Returning here leaves out the commit, so an
    // incomplete list is not put in place.
    if (!write_all()) return kFailure;
    if (!out.commit()) return fail(out.error());
    for (unsigned long n : options_.numbers)
      if (!listed_.count(n)) session_.say("files: " + number_text(n) + " has no files listed (not on file, or never scanned)");
    // listed_ holds only numbers that were asked for, so equal sizes mean that all were found.
    // Comparing with a set makes repeats harmless: 7 7 9 needs two listed diskettes, not three.
    return listed_.size() == std::set<unsigned long>(options_.numbers.begin(), options_.numbers.end()).size() ? kSuccess
                                                                                                              : kNo;
  }

 private:
  bool write_all() {
    const std::set<unsigned long> wanted(options_.numbers.begin(), options_.numbers.end());
    // At most one of the two writers is set up; with neither, the list is plain text.
    std::optional<DfxmlWriter> dfxml;
    std::optional<DataWriter> data;
    bool ok = true;
    if (options_.format == "dfxml") ok = dfxml.emplace(out_).begin();
    else if (!options_.format.empty()) {
      data.emplace(session_, data_, out_, file_columns());
      data->take_utf8();
      ok = data->header();
    }
    LibRecord record;
    const ImgRecord* image = nullptr;
    CatalogueReader::Read got;
    std::vector<FileRow> rows;
    std::optional<SectorsRow> sectors;
    // Goes through the whole catalogue once and picks out the wanted numbers, so the output
    // follows the catalogue's order and not that of the command line.
    while (ok && (got = reader_.next(record, image)) == CatalogueReader::Read::record) {
      const unsigned long n = record.number(lib_number);
      if (!wanted.count(n)) continue;
      // fail() returns an exit status, and the "&& false" turns it into the false this function
      // needs, whatever its value.
      if (FileStatus s = reader_.files()->rows_of(n, rows); !s.ok()) return fail(reader_.files()->last_error()) && false;
      if (FileStatus s = reader_.files()->sectors_of(n, sectors); !s.ok())
        return fail(reader_.files()->last_error()) && false;
      // A diskette with sector information but no files still counts as listed. The text form
      // shows it on the number's line; the data formats have no row for it.
      if (rows.empty() && !sectors) continue;
      listed_.insert(n);
      if (dfxml) {
        // A diskette may have no image record, and then its image details are passed as empty
        // text.
        ok = dfxml->volume(n, image ? trimmed(image->get(img_file_system)) : "",
                           image ? text_of_cp437(trimmed(image->get(img_path))) : "",
                           image ? trimmed(image->get(img_sha256)) : "");
        for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = dfxml->file(rows[i]);
      } else if (data) {
        for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = data->row(values(n, rows[i]));
      } else {
        ok = put(number_text(n) + (sectors ? "  " + sectors_words(*sectors) : std::string()) + "\n");
        for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = put(line(rows[i]));
      }
    }
    if (ok && dfxml) ok = dfxml->end();
    if (ok && data) ok = data->finish();
    // Pushes out what stdio still buffers, so that a full disk is noticed here and not after the
    // commit.
    if (ok && std::fflush(out_) != 0) ok = false;
    // Must come before the test of got, which is unset when the opening or the header failed and
    // the loop never read a record.
    if (!ok) return fail("the list could not be written") && false;
    if (got == CatalogueReader::Read::failed) return fail(reader_.error()) && false;
    return true;
  }

  std::vector<std::string> values(unsigned long n, const FileRow& r) const {
    // An unknown size becomes an empty field, which keeps it apart from a file of 0 bytes.
    return {number_text(n), r.path, r.size ? std::to_string(*r.size) : "", r.mtime, r.attributes,
            hex_of(r.crc32), hex_of(r.md5), hex_of(r.sha1), hex_of(r.sha256), r.note};
  }

  // What the image's container (or its own bytes) marked of its sectors,
  // as the scan kept it, beside the diskette's number.
  std::string sectors_words(const SectorsRow& sectors) const {
    const std::string text = sectors_text_and_digest(sectors);
    return session_.encoding == Encoding::cp437 ? session_.out_text(cp437_of_name(text)) : text;
  }

  // One line of the tree (each level two blanks in, its own name) or of
  // the flat list (the whole path); a file's size, time and digests after.
  std::string line(const FileRow& r) const {
    std::string text;
    if (options_.flat) {
      text = "  " + r.path;
    } else {
      // Directories are known by a trailing slash. It is taken off first so that it does not count
      // as a level, and put back after the name.
      const bool directory = r.path.ends_with("/");
      const std::string_view p(r.path.data(), r.path.size() - (directory ? 1 : 0));
      // Each slash adds a level and moves the start of the name: "A/B/F.TXT" ends with depth 3 and
      // from 4, giving six blanks and "F.TXT", while the directory "A/B/" gives four blanks and
      // "B/".
      std::size_t depth = 1, from = 0;
      for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i] == '/') ++depth, from = i + 1;
      text = std::string(2 * depth, ' ') + std::string(p.substr(from)) + (directory ? "/" : "");
    }
    if (r.size) text += "  " + std::to_string(*r.size);
    if (!r.mtime.empty()) text += "  " + r.mtime;
    // The MD5 stands for all four digests: without it none is printed.
    if (options_.hashes && !r.md5.empty())
      text += "  crc32:" + hex_of(r.crc32) + " md5:" + hex_of(r.md5) + " sha1:" + hex_of(r.sha1) + " sha256:" +
              hex_of(r.sha256);
    if (!r.note.empty()) text += "  (" + r.note + ")";
    // Converted as one finished line, so that names and notes are treated alike; the newline is
    // added afterwards.
    if (session_.encoding == Encoding::cp437) text = session_.out_text(cp437_of_name(text));
    return text + "\n";
  }

  bool put(const std::string& s) { return std::fwrite(s.data(), 1, s.size(), out_) == s.size(); }

  int fail(const std::string& why) {
    session_.say("files: " + why);
    return kFailure;
  }

  Session& session_;
  const FilesOptions& options_;
  DataFormat data_ = DataFormat::csv;
  CatalogueReader reader_;
  // Replaced by the stream of the OutputFile in run(), before anything is written.
  std::FILE* out_ = stdout;
  std::set<unsigned long> listed_;
};

}  // namespace

void add_files_command(CLI::App& app, Session& session, int& status) {
  // Shared with the callback, which runs after this function has returned; a local object would be
  // gone by then. The session and status are held by reference and must last until parsing is
  // done.
  auto options = std::make_shared<FilesOptions>();
  CLI::App* command = app.add_subcommand("files", "List the files of diskettes, as a scan found them");
  command->add_option("NUMBER", options->numbers, "Diskette numbers")->required()->check(CLI::Range(1ul, 99999ul));
  command->add_flag("--flat", options->flat, "Whole paths, one a line, rather than a tree");
  command->add_flag("--hashes", options->hashes, "With each file's CRC-32, MD5, SHA-1 and SHA-256");
  command->add_option("--format", options->format, "As data: csv, tsv, json, or one DFXML document")
      ->check(CLI::IsMember({"csv", "tsv", "json", "dfxml"}));
  command->add_option("-o,--output", options->output, "Write to FILE (made whole, then put in place)");
  command->callback([&session, &status, options] { status = FilesRun(session, *options).run(); });
}

}  // namespace olvd::cli
