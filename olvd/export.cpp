// olvd export [QUERY...] [--format csv|tsv|json|html|labels] [-o FILE]:
// every diskette, or those a query selects, in number order, to standard
// output or to a file that appears only when it is whole.  Data formats
// stream record by record; the page and the labels group by box.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/query.h"
#include "common/text_map.h"
#include "olvd/catalogue_reader.h"
#include "olvd/commands.h"
#include "olvd/dfxml.h"
#include "olvd/export_html.h"
#include "olvd/export_labels.h"
#include "olvd/image_text.h"
#include "olvd/output_file.h"
#include "olvd/record_text.h"
#include "reports/print_file.h"

namespace olvd::cli {

namespace {

struct ExportOptions {
  std::vector<std::string> query;
  std::string format = "csv";
  std::string output;
};

class Export {
 public:
  Export(Session& session, const ExportOptions& options) : session_(session), options_(options) {}

  int run() {
    const bool data = parse_format(options_.format, format_);
    if (!data && options_.format != "html" && options_.format != "labels" && options_.format != "dfxml") {
      session_.say("export: unknown format \"" + printable(options_.format) +
                   "\" (csv, tsv, json, html, labels or dfxml)");
      return kFailure;
    }
    std::string error;
    std::vector<std::string> words;
    for (const std::string& w : options_.query) {
      std::string cp437;
      if (!Session::in_text(w, cp437, error)) {
        session_.say("export: " + error);
        return kFailure;
      }
      words.push_back(cp437);
    }
    query_ = Query::from_arguments(words, error);
    if (!query_) {
      session_.say("export: " + error);
      return kFailure;
    }
    const std::string output = absolute_path(options_.output);
    if (!session_.enter_catalogue()) return kFailure;
    if (!reader_.open()) {
      session_.say("export: " + reader_.error());
      return kFailure;
    }
    if (data) return export_data(output);
    if (options_.format == "html") return export_page(output);
    if (options_.format == "dfxml") return export_dfxml(output);
    return export_labels(output);
  }

 private:
  // One row per diskette, as it is read.
  int export_data(const std::string& path) {
    OutputFile out;
    if (!out.open(path)) return fail(out.error());
    std::vector<std::string> columns = record_columns();
    if (reader_.has_images())
      for (const std::string& c : image_columns()) columns.push_back(c);
    DataWriter writer(session_, format_, out.file(), columns);
    bool ok = writer.header();
    LibRecord record;
    const ImgRecord* image = nullptr;
    CatalogueReader::Read got;
    while (ok && (got = reader_.next(record, image)) == CatalogueReader::Read::record) {
      if (!query_->matches(record)) continue;
      std::vector<std::string> values = record_values(record);
      if (reader_.has_images()) {
        std::vector<std::string> more = image ? image_values(*image) : no_image_values();
        values.insert(values.end(), more.begin(), more.end());
      }
      ok = writer.row(values);
    }
    if (!ok) return fail(write_failure(path));
    if (got == CatalogueReader::Read::failed) return fail(reader_.error());
    if (!writer.finish()) return fail(write_failure(path));
    if (!out.commit()) return fail(out.error());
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
    CatalogueReader::Read got = CatalogueReader::Read::end;
    std::vector<FileRow> rows;
    while (ok && reader_.files() && (got = reader_.next(record, image)) == CatalogueReader::Read::record) {
      if (!query_->matches(record)) continue;
      const unsigned long n = record.number(lib_number);
      if (!reader_.files()->rows_of(n, rows).ok()) return fail(reader_.files()->last_error());
      if (rows.empty()) continue;
      ok = writer.volume(n, image ? trimmed(image->get(img_file_system)) : "",
                         image ? text_of_cp437(trimmed(image->get(img_path))) : "",
                         image ? trimmed(image->get(img_sha256)) : "");
      for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = writer.file(rows[i]);
    }
    if (ok) ok = writer.end();
    if (!ok) return fail(write_failure(path));
    if (reader_.files() && got == CatalogueReader::Read::failed) return fail(reader_.error());
    if (!out.commit()) return fail(out.error());
    return kSuccess;
  }

  bool read_selected(std::vector<LibRecord>& records) {
    LibRecord record;
    const ImgRecord* image = nullptr;
    CatalogueReader::Read got;
    while ((got = reader_.next(record, image)) == CatalogueReader::Read::record)
      if (query_->matches(record)) records.push_back(record);
    return got == CatalogueReader::Read::end;
  }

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
    std::vector<LibRecord> records;
    if (!read_selected(records)) return fail(reader_.error());
    PrinterSetting setting = PrinterSetting::from_environment();
    OutputFile out;
    if (!path.empty() && path != "-") {
      if (!out.open(path)) return fail(out.error());
      out.close_for_writer();  // written by name through the printer layer
      setting.name = out.temporary();
      setting.encoding = session_.encoding == Encoding::cp437 ? PrintEncoding::cp437 : PrintEncoding::utf8;
    } else if (path == "-") {
      setting.name = "/dev/stdout";
      setting.encoding = session_.encoding == Encoding::cp437 ? PrintEncoding::cp437 : PrintEncoding::utf8;
    }
    PrintFile printer(setting);
    printer.open();
    print_labels(printer, records);
    printer.close();
    if (printer.failed())
      return fail("the labels could not be printed on " + printable(path.empty() ? setting.name : path) + ": " +
                  printer.failure());
    if (!out.temporary().empty()) {
      if (!out.commit()) return fail(out.error());
    }
    return kSuccess;
  }

  std::string write_failure(const std::string& path) const {
    return "cannot write " + (path.empty() || path == "-" ? std::string("the standard output") : printable(path));
  }

  int fail(const std::string& why) {
    session_.say("export: " + why);
    return kFailure;
  }

  Session& session_;
  const ExportOptions& options_;
  DataFormat format_ = DataFormat::csv;
  std::optional<Query> query_;
  CatalogueReader reader_;
};

}  // namespace

void add_export_command(CLI::App& app, Session& session, int& status) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand(
      "export", "Write the catalogue (or the diskettes a query selects) as CSV, TSV, JSON, a web page or box labels");
  command->add_option("query", options->query, "Words of a query, as for olvd find (default: every diskette)");
  command->add_option("--format", options->format,
                      "csv (default), tsv, json, html, labels, or dfxml (every listed file, as DFXML)")
      ->check(CLI::IsMember({"csv", "tsv", "json", "html", "labels", "dfxml"}));
  command->add_option("-o,--output", options->output,
                      "Write to FILE (made whole, then put in place) instead of standard output; labels go to "
                      "the printer (PRN, OLVD_PRN) unless a file is named");
  command->callback([&session, &status, options] { status = Export(session, *options).run(); });
}

}  // namespace olvd::cli
