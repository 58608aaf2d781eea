// olvd find QUERY...: the records that match a query, in number order, one
// row each (number, box, location, volume, date, usage line 1 and the text
// that matched elsewhere, the match marked on a terminal), or every field in
// a data format, or only their count.  The library is read once, record by record, and each row
// is written as it is found: nothing is held but the record being looked at (into a pipe or onto
// a terminal the rows go through a scratch file, so that the catalogue is given up before they
// are delivered).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/file_names.h"
#include "catalogue/file_search.h"
#include "catalogue/known_texts.h"
#include "catalogue/query.h"
#include "olvd/commands.h"
#include "olvd/known_as.h"
#include "olvd/query_arguments.h"
#include "olvd/record_text.h"
#include "olvd/sheet_writer.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/indexed_file.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

struct FindOptions {
  std::vector<std::string> words;
  std::string format;  // empty: rows of text
  bool count = false;
};

constexpr std::string_view kMarkOn = "\x1b[1;7m", kMarkOff = "\x1b[m";

// One row: number, box, location, volume, date, then usage line 1 and each
// field elsewhere that a word matched in ("| key: TURBO"), the matches
// marked when `mark`.  Fields stay in their widths so the columns line up;
// the date is the ISO date, blank for a diskette with no date, or the stored
// digits as mm/dd/yy when they are not a date.
class RowWriter {
 public:
  RowWriter(const Session& session, const Query& query, const FileHits& hits, std::FILE* out, bool mark)
      : session_(session), query_(query), hits_(hits), out_(out), mark_(mark) {}

  // A record the query matches.
  bool row(const LibRecord& r) {
    line_.clear();
    line_.append(zero_suppressed(r.number(lib_number), 5)).append("  ");
    for (Field f : {lib_box, lib_location, lib_volume}) {
      session_.append_out_text(line_, r.get(f));
      line_.append("  ");
    }
    const std::string date = iso_date(r.get(lib_date));
    const std::size_t date_at = line_.size();
    if (!date.empty()) line_ += date;
    else if (!no_date(r.get(lib_date))) session_.append_out_text(line_, slashed_date(r.get(lib_date)));
    line_.resize(std::max(line_.size(), date_at + 10), ' ');  // the date column's width
    line_.append("  ");
    const std::size_t text_at = line_.size();
    for (const Query::RowPart& part : query_.row_parts(r)) {
      if (!part.label.empty()) {
        if (line_.size() > text_at) line_ += Query::kRowSeparator;
        line_.append(part.label).append(": ");
      }
      append_matched_text(r, part.field);
    }
    // A file that matched, after what the record shows: "| file: PATH".
    if (const std::string* path = query_.matched_path(r, hits_)) {
      line_ += Query::kRowSeparator;
      line_ += "file: ";
      append_path(*path);
    }
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    line_ += '\n';
    return std::fwrite(line_.data(), 1, line_.size(), out_) == line_.size();
  }

 private:
  void append_matched_text(const LibRecord& r, Field field) {
    const std::string_view text = without_trailing_blanks(r.get(field));
    if (!mark_) return session_.append_out_text(line_, text);
    std::size_t at = 0;
    for (const QueryMatch& s : query_.spans_in(r, field)) {
      if (s.begin >= text.size() || s.length == 0) continue;
      const std::size_t end = std::min(text.size(), s.begin + s.length);
      session_.append_out_text(line_, text.substr(at, s.begin - at));
      line_ += kMarkOn;
      session_.append_out_text(line_, text.substr(s.begin, end - s.begin));
      line_ += kMarkOff;
      at = end;
    }
    session_.append_out_text(line_, text.substr(at));
  }

  // A file's path that matched, as the file index keeps it (UTF-8).
  void append_path(const std::string& path) {
    if (mark_) line_ += kMarkOn;
    if (session_.encoding == Encoding::cp437) session_.append_out_text(line_, cp437_of_name(path));
    else line_ += path;
    if (mark_) line_ += kMarkOff;
  }

  const Session& session_;
  const Query& query_;
  const FileHits& hits_;
  std::FILE* out_;
  bool mark_;
  std::string line_;  // the row being made, kept for the next
};

int run_find(Session& session, const FindOptions& options) {
  DataFormat format = DataFormat::csv;
  if (!options.format.empty() && !parse_format(options.format, format)) {
    session.say("find: unknown format " + printable(options.format) + " (csv, tsv or json)");
    return kFailure;
  }
  const std::optional<Query> query = query_of_arguments(session, "find", options.words);
  if (!query) return kFailure;
  // What identified diskettes are known as is read once the catalogue is
  // entered, before the first record is tested, when a word can look at it.
  auto known = std::make_shared<KnownTexts>();
  if (!session.enter_catalogue(Session::Access::read)) return kFailure;
  if (std::string why; query->looks_at_known_texts() && !read_known_texts(*known, why)) {
    session.say("find: " + printable(why));
    return kFailure;
  }

  IndexedFile lib(kDiskLib);
  FileStatus s = lib.open(OpenMode::input);
  if (!s.ok()) {
    session.say("find: " + lib.path() + " cannot be opened (status " + std::string(s.code()) + ": " +
                printable(lib.last_error()) + ")");
    return kFailure;
  }
  // The words that look at file names are looked up in the file index
  // first; the record search then takes its hits.
  auto hits = std::make_shared<FileHits>();
  {
    FileIndex index(folded_path);
    s = query->path_words().empty() ? FileStatus::missing() : index.attach(lib);
    if (!s.ok() && s != "35") {
      session.say("find: DISK-FIL.DAT cannot be opened (" + printable(index.last_error()) + ")");
      return kFailure;
    }
    if (s.ok()) s = file_hits(*query, &index, *hits);
    if (!s.ok() && s != "35") {
      session.say("find: DISK-FIL.DAT could not be read (" + printable(index.last_error()) + ")");
      return kFailure;
    }
  }
  const bool by_files = query->only_file_words() && !hits->empty();
  std::optional<RecordFilter> matching;  // made only for a search of the library
  if (!by_files)
    matching.emplace([q = *query, hits, known](const char* record) {
      return q.matches(record, hits->empty() ? nullptr : hits.get(), known_text_of(known.get(), record));
    });
  // Into a pipe or onto a terminal the rows wait in a scratch file until
  // the catalogue is given up: a pager or a terminal that stops taking
  // them must not keep a change of the maintenance program waiting.
  std::string error;
  std::FILE* const spool = output_may_wait(STDOUT_FILENO) ? scratch_file(error) : nullptr;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> spooled(spool, [](std::FILE* f) { return f ? std::fclose(f) : 0; });
  std::FILE* const out = spool ? spool : stdout;
  // One of: the count only, every field in a data format, or rows.
  std::optional<DataWriter> data;
  std::optional<RowWriter> rows;
  if (!options.count && !options.format.empty()) data.emplace(session, format, out, record_columns());
  if (!options.count && options.format.empty()) rows.emplace(session, *query, *hits, out, session.output_is_terminal());
  bool written = !data || data->header();
  std::size_t found = 0;
  LibRecord r;
  const auto take = [&] {
    ++found;
    if (data) written = data->row(record_values(r));
    if (rows) written = rows->row(r);
  };
  if (by_files) {
    // Only the diskettes every word's hits name: their records by number.
    lib.keep_few_pages();
    const auto& first = (*hits)[0];
    for (auto it = first.begin(); written && it != first.end(); ++it) {
      r.put_digits(lib_number, it->first);
      s = lib.read(r);
      if (s == "23") continue;  // file rows of a diskette no longer on file
      if (!s.ok()) break;
      if (query->matches(r.data(), *hits)) take();
    }
    if (s == "23") s = FileStatus::end_of_file();
  } else {
    while (written && (s = lib.read_next_wanted(r, *matching)).ok()) take();
  }
  if (written && s.failed()) {
    session.say("find: " + lib.path() + " could not be read to its end (status " + std::string(s.code()) + ": " +
                printable(lib.last_error()) + ")");
    return kFailure;
  }
  if (written && options.count) written = std::fprintf(out, "%zu\n", found) > 0;
  if (written && data) written = data->finish();
  (void)lib.close();
  session.finish_reading();
  if (written && spool) written = copy_scratch(spool, stdout);
  if (written) written = std::fflush(stdout) == 0;
  if (!written) {
    session.say("find: the output could not be written");
    return kFailure;
  }
  return found > 0 ? kSuccess : kNo;
}

}  // namespace

void add_find_command(CLI::App& app, Session& session, int& status) {
  auto options = std::make_shared<FindOptions>();
  CLI::App* command = app.add_subcommand(
      "find",
      "The diskettes whose text matches a query, in number order: number, box, location, volume, date, usage\n"
      "line 1 and what matched elsewhere.  Each argument is one word of the query; an argument with blanks is a\n"
      "phrase.  Case and accents are ignored.");
  command->add_option("query", options->words, "Words, \"phrases\", w*ld?cards, -excluded, box: loc: vol: size: key: known:\n"
                                               "date:1991 date:1989..1994 date:none (a word that starts with - after --)")
      ->required()
      ->option_text("QUERY...");
  CLI::Option* format = command->add_option("--format", options->format, "Every field instead: csv, tsv or json")
                            ->option_text("csv|tsv|json");
  command->add_flag("--count", options->count, "Only the number of matching diskettes")->excludes(format);
  command->footer("Exit status: 0 found, 1 none found, 2 a usage error or a failure.  See olvd-find(1).");
  command->callback([&session, &status, options] { status = run_find(session, *options); });
}

}  // namespace olvd::cli
