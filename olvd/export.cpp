// olvd export [QUERY...] [--format csv|tsv|json|xlsx|ods|html|labels]
// [-o FILE] [--bom]: every diskette, or those a query selects, in number
// order, to standard output or to a file that appears only when it is
// whole.  Data formats and sheets stream record by record; the page and the
// labels group by box.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/output_guard.h"
#include "catalogue/query.h"
#include "olvd/catalogue_reader.h"
#include "olvd/commands.h"
#include "olvd/dfxml.h"
#include "olvd/export_html.h"
#include "olvd/export_labels.h"
#include "olvd/image_text.h"
#include "olvd/output_file.h"
#include "olvd/query_arguments.h"
#include "olvd/record_text.h"
#include "olvd/sheet_writer.h"
#include "platform/text_encoding.h"
#include "reports/print_file.h"

namespace olvd::cli {

namespace {

struct ExportOptions {
  std::vector<std::string> query;
  std::string format = "csv";
  std::string output;
  bool bom = false;
};

// A sheet column's width in characters: its field's, or its name's when
// that is longer.
int sheet_width(const std::string& column) {
  // Widths by column name; usage columns get 45 and others not listed here 12. The column's own
  // name is the lower limit, and 2 is added: "last_update" has 10 here but 11 letters, which gives
  // 13.
  static const std::pair<const char*, int> kWidths[] = {
      {"number", 6},       {"date", 10},          {"size", 4},           {"location", 5},
      {"box", 5},          {"volume", 6},         {"last_update", 10},   {"primary_word", 16},
      {"secondary_word", 16}, {"alternate_word", 16}, {"image_path", 40}, {"image_sha256", 64},
      {"image_bytes", 10}, {"file_system", 10},   {"volume_label", 11}};
  int width = column.compare(0, 6, "usage_") == 0 ? 45 : 12;
  for (const auto& [name, w] : kWidths)
    if (column == name) width = w;
  return std::max(width, static_cast<int>(column.size())) + 2;
}

// One run of the export command. run checks the options, opens the catalogue and hands over to one
// method per kind of output; these share the reader and the query, and the reader moves forward
// through the catalogue, so an object serves for a single run.
class Export {
 public:
  Export(Session& session, const ExportOptions& options) : session_(session), options_(options) {}

  // Returns the command's exit status. Everything that can be refused from the arguments alone is
  // refused before the catalogue is entered.
  int run() {
    // On success this also sets format_, which the check of --bom and export_data rely on; for the
    // other formats format_ does not matter.
    const bool data = parse_format(options_.format, format_);
    const bool sheet = options_.format == "xlsx" || options_.format == "ods";
    if (!data && !sheet && options_.format != "html" && options_.format != "labels" && options_.format != "dfxml") {
      session_.say("export: unknown format \"" + printable(options_.format) +
                   "\" (csv, tsv, json, xlsx, ods, html, labels or dfxml)");
      return kFailure;
    }
    if (options_.bom && !(data && format_ == DataFormat::csv))
      return fail("--bom goes with --format csv only");
    const bool to_stdout = options_.output.empty() || options_.output == "-";
    // Only a terminal is refused; a sheet may still go to a pipe or a redirected file.
    if (sheet && to_stdout && session_.output_is_terminal())
      return fail("a sheet is not for a terminal: give -o FILE." + options_.format + " or redirect the output");
    query_ = query_of_arguments(session_, "export", options_.query);
    if (!query_) return kFailure;
    // Made absolute before the catalogue is entered, so that a relative FILE is taken from the
    // directory the command was started in.
    const std::string output = absolute_path(options_.output);
    if (!session_.enter_catalogue(Session::Access::read)) return kFailure;
    if (!reader_.open()) {
      session_.say("export: " + reader_.error());
      return kFailure;
    }
    if (data) return export_data(output);
    if (sheet) return export_sheet(output, options_.format == "xlsx" ? SheetKind::xlsx : SheetKind::ods);
    if (options_.format == "html") return export_page(output);
    if (options_.format == "dfxml") return export_dfxml(output);
    return export_labels(output);
  }

 private:
  // All is read: the catalogue's files are given up before the output is
  // delivered.
  void done_reading() {
    reader_.close();
    session_.finish_reading();
  }

  // One row per diskette, as it is read; into a pipe or onto a terminal
  // (whose reader may stop taking it) through a scratch file, delivered
  // once the catalogue is given up.
  int export_data(const std::string& path) {
    // Until commit the output is only a temporary file, so each early return below leaves no
    // finished file under the name asked for.
    OutputFile out;
    if (!out.open(path)) return fail(out.error());
    std::FILE* into = out.file();
    std::string error;
    // An empty temporary name means standard output. Only there can a slow reader hold up the
    // writing, and with it the catalogue, so only there is a scratch file considered.
    const bool may_wait = out.temporary().empty() && output_may_wait(STDOUT_FILENO);
    std::FILE* spool = may_wait ? scratch_file(error) : nullptr;
    if (may_wait && !spool) return fail(error);
    if (spool) into = spool;
    // Closes the scratch file on every way out of the method, the failures included; without a
    // scratch file it does nothing.
    struct Closer {
      std::FILE* f;
      ~Closer() {
        if (f) std::fclose(f);
      }
    } closer{spool};
    std::vector<std::string> columns = record_columns();
    // The image columns are there for all rows or for none, decided once for the whole catalogue.
    if (reader_.has_images())
      for (const std::string& c : image_columns()) columns.push_back(c);
    DataWriter writer(session_, format_, into, columns);
    // The byte-order mark some spreadsheets need to read UTF-8 as UTF-8.
    bool ok = !options_.bom || session_.encoding != Encoding::utf8 ||
              std::fwrite("\xEF\xBB\xBF", 1, 3, into) == 3;
    ok = ok && writer.header();
    LibRecord record;
    const ImgRecord* image = nullptr;
    CatalogueReader::Read got;
    // The order of the conditions matters: after a failed write no further record is read, and ok
    // still tells of the write.
    while (ok && (got = reader_.next(record, image)) == CatalogueReader::Read::record) {
      if (!query_->matches(record)) continue;
      // Counts diskettes, not dates: one with both dates wrong adds 1.
      if (is_not_a_date(record.get(lib_date)) || is_not_a_date(record.get(lib_last_update))) ++no_dates_;
      std::vector<std::string> values = record_values(record);
      if (reader_.has_images()) {
        // A diskette without an image gets placeholder values, so that its row has as many cells
        // as the header.
        std::vector<std::string> more = image ? image_values(*image) : no_image_values();
        values.insert(values.end(), more.begin(), more.end());
      }
      // Cleared for each diskette, so that no row carries the files or sectors of the one before.
      // They are looked up for JSON alone; in CSV and TSV the row gets an empty list and no
      // sectors.
      files_.clear();
      sectors_.reset();
      if (format_ == DataFormat::json && reader_.files() &&
          (!reader_.files()->rows_of(record.number(lib_number), files_).ok() ||
           !reader_.files()->sectors_of(record.number(lib_number), sectors_).ok()))
        return fail(reader_.files()->last_error());
      ok = writer.row(values, files_, sectors_ ? &*sectors_ : nullptr);
    }
    // ok is tested before got for two reasons: got has no value yet if the header failed and the
    // loop never ran, and write_failure needs errno as the failed write left it.
    if (!ok) return fail(write_failure(path));
    // The loop also ends on a read error, which must not pass for the end of the catalogue;
    // returning here keeps a partial export from being committed.
    if (got == CatalogueReader::Read::failed) return fail(reader_.error());
    if (!writer.finish()) return fail(write_failure(path));
    // The catalogue is given up before the scratch file is copied, since the copy may wait on the
    // reader of a pipe for as long as that reader likes.
    done_reading();
    if (spool && !copy_scratch(spool, out.file())) return fail(write_failure(path));
    if (!out.commit()) return fail(out.error());
    // The record form stores any digits: such a date goes out as stored,
    // and an import takes it back only when told to.
    if (no_dates_ > 0)
      session_.say("export: " + std::to_string(no_dates_) + (no_dates_ == 1 ? " diskette has" : " diskettes have") +
                   " dates that are no dates, written as stored (mm/dd/yy); olvd import --as-given takes them "
                   "back as they are");
    return kSuccess;
  }

  // One DFXML document: a volume per diskette with files listed.
  int export_dfxml(const std::string& path) {
    OutputFile out;
    if (!out.open(path)) return fail(out.error());
    DfxmlWriter writer(out.file());
    bool ok = writer.begin();
    LibRecord record;
    const ImgRecord* image = nullptr;
    // Starts as end because the loop may never call next, as when no file lists are kept; the
    // document then has no volumes but is still complete.
    CatalogueReader::Read got = CatalogueReader::Read::end;
    std::vector<FileRow> rows;
    while (ok && reader_.files() && (got = reader_.next(record, image)) == CatalogueReader::Read::record) {
      if (!query_->matches(record)) continue;
      const unsigned long n = record.number(lib_number);
      if (!reader_.files()->rows_of(n, rows).ok()) return fail(reader_.files()->last_error());
      // A diskette with no listed files gets no volume element at all.
      if (rows.empty()) continue;
      // Without an image record the three values are empty, and the writer leaves their elements
      // out. The path is stored in code page 437 and has to become UTF-8 for the XML.
      ok = writer.volume(n, image ? trimmed(image->get(img_file_system)) : "",
                         image ? text_of_cp437(trimmed(image->get(img_path))) : "",
                         image ? trimmed(image->get(img_sha256)) : "");
      for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = writer.file(rows[i]);
    }
    // Closes the last volume and the document, and flushes, so a late write error is caught before
    // the commit.
    if (ok) ok = writer.end();
    if (!ok) return fail(write_failure(path));
    if (reader_.files() && got == CatalogueReader::Read::failed) return fail(reader_.error());
    if (!out.commit()) return fail(out.error());
    return kSuccess;
  }

  // One row per diskette, every value a text cell.  The writers write by
  // name: to the output's temporary, or for standard output to a scratch
  // file then copied.
  int export_sheet(const std::string& path, SheetKind kind) {
    OutputFile out;
    if (!out.open(path)) return fail(out.error());
    // The name is that of the output's temporary, or empty for standard output; in that case
    // scratch_file supplies one below.
    std::string name = out.temporary(), error;
    if (name.empty()) {
      std::FILE* scratch = scratch_file(error, &name);
      if (!scratch) return fail(error);
      // Only the name is needed, as the sheet writer opens the file itself.
      std::fclose(scratch);
    } else {
      out.close_for_writer();
    }
    const bool scratch = out.temporary().empty();
    const int status = write_sheet(name, kind, path);
    done_reading();
    // Copied to standard output only when the sheet is complete, so a failed export sends no part
    // of one.
    if (status == kSuccess && scratch && !copy_to(name, out.file())) {
      ::unlink(name.c_str());
      return fail(write_failure(path));
    }
    // The scratch file is removed whether or not the sheet succeeded; a temporary is left to the
    // OutputFile.
    if (scratch) ::unlink(name.c_str());
    // write_sheet has already told the user why, so the status is passed on without a second
    // message.
    if (status != kSuccess) return status;
    if (!out.commit()) return fail(out.error());
    return kSuccess;
  }

  // name is the file really written, path the one the user asked for; messages use path, so that
  // no temporary name appears in them.
  int write_sheet(const std::string& name, SheetKind kind, const std::string& path) {
    std::vector<std::string> columns = record_columns();
    if (reader_.has_images())
      for (const std::string& c : image_columns()) columns.push_back(c);
    std::vector<int> widths;
    // One width per column, in the same order, as begin takes the two lists together.
    for (const std::string& c : columns) widths.push_back(sheet_width(c));
    std::string why;
    std::unique_ptr<SheetWriter> writer = SheetWriter::make(kind, why);
    if (!writer) return fail(why);
    if (!writer->begin(name, columns, widths)) return fail(printable(path) + ": " + writer->error());
    LibRecord record;
    const ImgRecord* image = nullptr;
    CatalogueReader::Read got;
    std::vector<std::string> values;
    bool ok = true;
    while (ok && (got = reader_.next(record, image)) == CatalogueReader::Read::record) {
      if (!query_->matches(record)) continue;
      values = record_values(record);
      if (reader_.has_images()) {
        std::vector<std::string> more = image ? image_values(*image) : no_image_values();
        values.insert(values.end(), more.begin(), more.end());
      }
      for (std::string& v : values) v = text_of_cp437(v);  // a sheet is UTF-8 whatever the encoding
      ok = writer->row(values);
    }
    // As in export_data, the write is checked first: got is sure to be set only if the loop
    // condition reached next.
    if (!ok) return fail(write_failure(path) + ": " + writer->error());
    if (got == CatalogueReader::Read::failed) return fail(reader_.error());
    // The sheet counts as written only when finish succeeds; a failure here keeps the caller from
    // copying or committing it.
    if (!writer->finish()) return fail(write_failure(path) + ": " + writer->error());
    return kSuccess;
  }

  static bool copy_to(const std::string& name, std::FILE* to) {
    std::FILE* from = std::fopen(name.c_str(), "rb");
    if (!from) return false;
    const bool ok = copy_scratch(from, to);
    std::fclose(from);
    return ok;
  }

  // Gathers the matching records in memory, because the page and the labels are arranged by box
  // and not in the order of reading. On success the catalogue is given up at once; on false the
  // reason is still in the reader.
  bool read_selected(std::vector<LibRecord>& records) {
    LibRecord record;
    const ImgRecord* image = nullptr;
    CatalogueReader::Read got;
    while ((got = reader_.next(record, image)) == CatalogueReader::Read::record)
      if (query_->matches(record)) records.push_back(record);
    if (got != CatalogueReader::Read::end) return false;
    done_reading();
    return true;
  }

  // The output is opened only after all records are read, so a read error leaves the output
  // untouched.
  int export_page(const std::string& path) {
    std::vector<LibRecord> records;
    if (!read_selected(records)) return fail(reader_.error());
    OutputFile out;
    if (!out.open(path)) return fail(out.error());
    if (!write_html_page(out.file(), records)) return fail(write_failure(path));
    if (!out.commit()) return fail(out.error());
    return kSuccess;
  }

  // To the printer as the reports go, or to the file named.
  int export_labels(const std::string& path) {
    // There are three destinations: no name means the printer from the environment, "-" standard
    // output, and any other name a file that is put in place at the end.
    std::vector<LibRecord> records;
    if (!read_selected(records)) return fail(reader_.error());
    PrinterSetting setting = PrinterSetting::from_environment();
    // The printer setting may name a plain file; printing is refused when that name leads to one
    // of the catalogue's own files, which the labels would overwrite. A command is not a file name
    // and skips the test.
    if (path.empty() && !setting.is_command()) {
      if (const std::string reached = catalogue_file_reached(setting.name); !reached.empty())
        return fail("the printer (OLVD_PRN) " + catalogue_file_refusal(printable(setting.name), reached));
    }
    OutputFile out;
    if (!path.empty() && path != "-") {
      if (!out.open(path)) return fail(out.error());
      out.close_for_writer();  // written by name through the printer layer
      // The printer layer writes to the temporary as if it were the printer, in the session's
      // encoding instead of the printer's.
      setting.name = out.temporary();
      setting.encoding = session_.encoding == Encoding::cp437 ? PrintEncoding::cp437 : PrintEncoding::utf8;
    } else if (path == "-") {
      // The printer layer takes a name and not a stream, so standard output is given by its device
      // name.
      setting.name = "/dev/stdout";
      setting.encoding = session_.encoding == Encoding::cp437 ? PrintEncoding::cp437 : PrintEncoding::utf8;
    }
    PrintFile printer(setting);
    printer.open();
    print_labels(printer, records);
    printer.close();
    // Asked after close, so that an error in delivering the last output counts too.
    if (printer.failed())
      return fail("the labels could not be printed on " + printable(path.empty() ? setting.name : path) + ": " +
                  printer.failure());
    // Only a named file has a temporary; for the printer and standard output there is nothing to
    // put in place.
    if (!out.temporary().empty()) {
      if (!out.commit()) return fail(out.error());
    }
    return kSuccess;
  }

  // Called straight after the write that failed, while errno tells why.
  std::string write_failure(const std::string& path) const {
    // Saved first, because building the message may itself change errno. If it is 0, the message
    // gives no reason.
    const int err = errno;
    return "cannot write " + (path.empty() || path == "-" ? std::string("the standard output") : printable(path)) +
           (err != 0 ? ": " + write_error_words(err) : std::string());
  }

  // Reports the reason and returns the failure status, so that callers can do both in one return
  // statement.
  int fail(const std::string& why) {
    session_.say("export: " + why);
    return kFailure;
  }

  Session& session_;
  // A reference: the options must live as long as this object, which the command's callback
  // ensures.
  const ExportOptions& options_;
  DataFormat format_ = DataFormat::csv;
  std::optional<Query> query_;
  CatalogueReader reader_;
  std::vector<FileRow> files_;  // the diskette's at hand, kept for their room
  std::optional<SectorsRow> sectors_;  // and its sectors, when kept
  std::size_t no_dates_ = 0;  // diskettes written with a date that is no date
};

}  // namespace

void add_export_command(CLI::App& app, Session& session, int& status) {
  // Shared for the same reason as in the other commands: the parser writes into these fields
  // later, and the callback's copy keeps them alive.
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand(
      "export", "Write the catalogue (or the diskettes a query selects) as CSV, TSV, JSON, a web page or box labels");
  command->add_option("query", options->query, "Words of a query, as for olvd find (default: every diskette)");
  command->add_option("--format", options->format,
                      "csv (default), tsv, json, xlsx or ods (a sheet of text cells, for a spreadsheet), html, "
                      "labels, or dfxml (every listed file, as DFXML)")
      ->check(CLI::IsMember({"csv", "tsv", "json", "xlsx", "ods", "html", "labels", "dfxml"}));
  command->add_flag("--bom", options->bom, "With --format csv: begin with a byte-order mark, for spreadsheets "
                                           "that read UTF-8 only with one");
  command->add_option("-o,--output", options->output,
                      "Write to FILE (made whole, then put in place) instead of standard output; labels go to "
                      "the printer (PRN, OLVD_PRN) unless a file is named");
  // A new Export for every run, so its reader and counters start fresh, and its files are closed
  // when the statement ends.
  command->callback([&session, &status, options] { status = Export(session, *options).run(); });
}

}  // namespace olvd::cli
