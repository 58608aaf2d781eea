// olvd stats [--format csv|tsv|json] [QUERY...]: the collection at a glance:
// how many diskettes of each year, of each size code and in each box, of
// every diskette or those a query selects.  As text, each count has a bar
// of block characters when the output is a terminal; as data, one row per
// count (group, value, meaning, diskettes) or one JSON object.  The same
// counts open the web page (export --format html).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "olvd/catalogue_reader.h"
#include "olvd/collection_stats.h"
#include "olvd/commands.h"
#include "olvd/query_arguments.h"
#include "olvd/record_text.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Counts the diskettes a query selects and prints the counts as text, rows or JSON. run_stats()
// checks the options, reads the catalogue record by record into a CollectionStats, and only after
// a complete read hands it to StatsText, write_rows() or write_json(). Those three only read the
// counts, so the same numbers reach every form. add_stats_command() ties the options to
// run_stats() and passes its result out through `status`.
struct StatsOptions {
  std::vector<std::string> query;
  std::string format;  // empty: text
};

// In characters: a shorter label is padded to kLabelWidth, and kBarWidth is the width given to
// block_bar().
constexpr std::size_t kLabelWidth = 12, kBarWidth = 40;

class StatsText {
 public:
  StatsText(const Session& session, const CollectionStats& stats, bool bars)
      : session_(session), stats_(stats), bars_(bars) {
    // The digits of the total set the width the counts are aligned to: with 1234 diskettes it is
    // 4, so a count of 12 gets two spaces before it.
    most_ = std::to_string(stats.diskettes()).size();
  }

  std::string text() {
    // The diskettes in no box are counted, but are no box.
    std::size_t boxes = 0;
    for (const CollectionStats::Count& c : stats_.boxes()) boxes += c.key.empty() ? 0 : 1;
    out_ = std::to_string(stats_.diskettes()) + (stats_.diskettes() == 1 ? " diskette" : " diskettes") +
           (boxes == 0 ? std::string(", none in a box")
                       : " in " + std::to_string(boxes) + (boxes == 1 ? " box" : " boxes")) +
           "\n";
    const std::vector<CollectionStats::Count> years = stats_.years();
    // The undated diskettes share the scale of the years, as their row stands right below them.
    // With 12 in the fullest year and 30 undated, the bars of both are measured against 30.
    const std::size_t most_in_a_year = std::max(most_of(years), stats_.undated());
    group("Diskettes per year", years, [](const std::string& year) { return year; }, most_in_a_year);
    row("no date", stats_.undated(), most_in_a_year);
    // The label is the code, two spaces and its meaning, or the code alone when it has no meaning.
    group("Diskettes per size", stats_.sizes(), [](const std::string& code) {
      const std::string_view meaning = size_meaning(code);
      return (code.empty() ? std::string("(blank)") : code) + (meaning.empty() ? "" : "  " + std::string(meaning));
    });
    group("Diskettes per box", stats_.boxes(), [](const std::string& box) { return box.empty() ? "(no box)" : box; });
    return out_;
  }

 private:
  // The bars of a group are measured against its largest count (`most`,
  // unless given).
  template <typename Label>
  void group(const char* heading, const std::vector<CollectionStats::Count>& counts, Label label,
             std::size_t most = 0) {
    out_ += "\n";
    out_ += heading;
    out_ += "\n";
    // When this still gives 0, no count is above 0, and row() then draws no bar, so block_bar() is
    // not called with a largest count of 0.
    if (most == 0) most = most_of(counts);
    for (const CollectionStats::Count& c : counts) row(label(c.key), c.diskettes, most);
  }

  static std::size_t most_of(const std::vector<CollectionStats::Count>& counts) {
    std::size_t most = 0;
    for (const CollectionStats::Count& c : counts) most = std::max(most, c.diskettes);
    return most;
  }

  // "  1991          12  ████": the label (code page 437), the count, the bar.
  void row(const std::string& label, std::size_t count, std::size_t most) {
    std::string line = "  ";
    session_.append_out_text(line, label);
    // The padding is taken from the label and not from `line`, since the label has one byte per
    // character and its converted form may have more. A label of 4 gets 8 spaces; one of 12 or
    // more gets a single space, and its count moves to the right.
    line.append(label.size() < kLabelWidth ? kLabelWidth - label.size() : 1, ' ');
    const std::string n = std::to_string(count);
    line.append(n.size() < most_ ? most_ - n.size() : 0, ' ').append(n);
    if (bars_ && count > 0) {
      line += "  ";
      session_.append_out_text(line, block_bar(count, most, kBarWidth));
    }
    out_ += line + "\n";
  }

  const Session& session_;
  const CollectionStats& stats_;
  bool bars_;
  std::size_t most_ = 1;  // the width of the counts
  std::string out_;
};

// One row per count: group, value, meaning, diskettes.
bool write_rows(const Session& session, const CollectionStats& stats, DataFormat format) {
  DataWriter writer(session, format, stdout, {"group", "value", "meaning", "diskettes"});
  // Once a write fails, `ok` stays false and the && keeps the later calls from running, finish()
  // included.
  bool ok = writer.header();
  for (const CollectionStats::Count& c : stats.years())
    ok = ok && writer.row({"year", c.key, "", std::to_string(c.diskettes)});
  // Written even when the count is 0, with the word none where the other rows of the group have a
  // year.
  ok = ok && writer.row({"year", "none", "no date", std::to_string(stats.undated())});
  for (const CollectionStats::Count& c : stats.sizes())
    ok = ok && writer.row({"size", c.key, std::string(size_meaning(c.key)), std::to_string(c.diskettes)});
  for (const CollectionStats::Count& c : stats.boxes())
    ok = ok && writer.row({"box", c.key, "", std::to_string(c.diskettes)});
  return ok && writer.finish();
}

bool write_json(const CollectionStats& stats) {
  // The ordered kind keeps the keys in the order they are set here; the plain json type would sort
  // them.
  nlohmann::ordered_json j;
  j["diskettes"] = stats.diskettes();
  j["no_date"] = stats.undated();
  j["years"] = nlohmann::ordered_json::array();
  // The year goes out as a number. std::stoi throws on a key that does not start with one, so the
  // undated diskettes are kept apart, in no_date.
  for (const CollectionStats::Count& c : stats.years())
    j["years"].push_back({{"year", std::stoi(c.key)}, {"diskettes", c.diskettes}});
  j["sizes"] = nlohmann::ordered_json::array();
  for (const CollectionStats::Count& c : stats.sizes())
    j["sizes"].push_back(
        {{"code", text_of_cp437(c.key)}, {"meaning", std::string(size_meaning(c.key))}, {"diskettes", c.diskettes}});
  j["boxes"] = nlohmann::ordered_json::array();
  for (const CollectionStats::Count& c : stats.boxes())
    j["boxes"].push_back({{"box", text_of_cp437(c.key)}, {"diskettes", c.diskettes}});
  // With `replace`, bytes that are not valid UTF-8 become the replacement character, where the
  // default handler would throw.
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The flush is part of the test because stdout is buffered: a full disk may show only when the
  // buffer is written out.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

int run_stats(Session& session, const StatsOptions& options) {
  // Stays csv when no format is given, so the choice of text below must test options.format and
  // not this value.
  DataFormat format = DataFormat::csv;
  if (!options.format.empty() && !parse_format(options.format, format)) {
    session.say("stats: unknown format " + printable(options.format) + " (csv, tsv or json)");
    return kFailure;
  }
  // The format and the query are checked before the catalogue is entered, so a mistake in the
  // arguments is reported without reading it.
  const std::optional<Query> query = query_of_arguments(session, "stats", options.query);
  if (!query) return kFailure;
  if (!session.enter_catalogue(Session::Access::read)) return kFailure;
  CatalogueReader reader;
  if (!reader.open()) {
    session.say("stats: " + reader.error());
    return kFailure;
  }
  CollectionStats stats;
  LibRecord record;
  const ImgRecord* image = nullptr;
  CatalogueReader::Read got;
  // The loop ends both at the end of the catalogue and on a failure; `got` tells them apart
  // afterwards. A failed read prints no counts, as partial ones would look like a smaller
  // collection.
  while ((got = reader.next(record, image)) == CatalogueReader::Read::record)
    if (query->matches(record)) stats.add(record);
  if (got == CatalogueReader::Read::failed) {
    session.say("stats: " + reader.error());
    return kFailure;
  }
  bool written = false;
  // Bars depend on the output being a terminal, so text sent to a file or a pipe has the labels
  // and counts alone.
  if (options.format.empty()) {
    const std::string text = StatsText(session, stats, session.output_is_terminal()).text();
    written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  } else if (format == DataFormat::json) {
    written = write_json(stats);
  } else {
    written = write_rows(session, stats, format);
  }
  if (!written) {
    session.say("stats: the output could not be written");
    return kFailure;
  }
  return kSuccess;
}

}  // namespace

void add_stats_command(CLI::App& app, Session& session, int& status) {
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<StatsOptions>();
  CLI::App* command = app.add_subcommand(
      "stats",
      "The collection at a glance: diskettes per year, per size code and per box (with bars on a terminal)");
  command->add_option("query", options->query, "Words of a query, as for olvd find (default: every diskette)")
      ->option_text("QUERY...");
  command->add_option("--format", options->format, "The counts as data: csv, tsv or json")
      ->option_text("csv|tsv|json");
  command->footer("Exit status: 0 success, 2 a usage error or a failure.  See olvd-stats(1).");
  // `session` and `status` are held by reference and must outlive the parsing. `status` is set
  // only when this subcommand is run.
  command->callback([&session, &status, options] { status = run_stats(session, *options); });
}

}  // namespace olvd::cli
