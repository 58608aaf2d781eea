// olvd dups: the files found on more than one diskette (the same SHA-256,
// empty files aside), with the diskettes and paths, and the diskettes
// whose every file is on another one ("00050: all 43 files are on 00042").
// Exit status 0 when there is something to list, 1 when nothing.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "olvd/catalogue_reader.h"
#include "olvd/commands.h"
#include "olvd/dfxml.h"
#include "olvd/record_text.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

struct DupsOptions {
  std::string format;
};

// Pads to five digits, as in "00050"; the buffer has room for seven digits and the terminating
// NUL.
std::string number_text(unsigned long n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05lu", n);
  return digits;
}

struct Copy {
  unsigned long number;
  std::string path;
};

// One file content and all the places it was found; several copies may be on the same diskette.
struct Group {
  std::string sha256;  // raw
  std::uint64_t size = 0;
  std::vector<Copy> copies;
};

// The diskettes whose every digested file is in `groups` and on one other
// diskette: number -> the diskettes that hold all of them.
std::map<unsigned long, std::vector<unsigned long>> covered(const std::vector<Group>& groups,
                                                           const std::map<unsigned long, unsigned long>& counts) {
  // Counts files, not groups: a content stored twice on one diskette adds 2 here but puts the
  // group into groups_of once, so that this number can be compared with the diskette's total.
  std::map<unsigned long, unsigned long> copied;                    // number -> its files among the copies
  std::map<unsigned long, std::vector<const Group*>> groups_of;     // number -> the groups it is in
  for (const Group& g : groups) {
    std::set<unsigned long> in;
    for (const Copy& c : g.copies) {
      ++copied[c.number];
      if (in.insert(c.number).second) groups_of[c.number].push_back(&g);
    }
  }
  std::map<unsigned long, std::vector<unsigned long>> out;
  for (const auto& [number, n] : copied) {
    const auto total = counts.find(number);
    // If the diskette has 43 digested files and only 42 are among the copies, one is found nowhere
    // else and the diskette drops out. One without a total is passed over as well.
    if (total == counts.end() || total->second != n) continue;
    // The candidates begin as the other diskettes holding the first group and shrink with each
    // further group. If the first is on 00042 and 00061 and the second on 00042 and 00070, only
    // 00042 is left.
    std::set<unsigned long> holders;
    bool first = true;
    for (const Group* g : groups_of[number]) {
      std::set<unsigned long> here;
      for (const Copy& c : g->copies)
        if (c.number != number) here.insert(c.number);
      // The first group has to fill the set, since intersecting with an empty one would always
      // give nothing.
      if (first) holders = here;
      else {
        std::set<unsigned long> both;
        // set_intersection needs both ranges sorted, which std::set provides; the result goes to a
        // separate set because the inputs must not change meanwhile.
        std::set_intersection(holders.begin(), holders.end(), here.begin(), here.end(), std::inserter(both, both.end()));
        holders.swap(both);
      }
      first = false;
      // Once no candidate is left, further groups cannot bring one back.
      if (holders.empty()) break;
    }
    if (!holders.empty()) out[number] = std::vector<unsigned long>(holders.begin(), holders.end());
  }
  return out;
}

// Collects the groups, works out the covered diskettes and writes both, either as data rows or as
// plain text when no format was given.
int run_dups(Session& session, const DupsOptions& options) {
  DataFormat format = DataFormat::csv;
  if (!options.format.empty() && !parse_format(options.format, format)) {
    session.say("dups: unknown format " + printable(options.format) + " (csv, tsv or json)");
    return kFailure;
  }
  if (!session.enter_catalogue()) return kFailure;
  CatalogueReader reader;
  if (!reader.open()) {
    session.say("dups: " + reader.error());
    return kFailure;
  }
  // Without a file list there is nothing to compare; this counts as "none found", not as a
  // failure.
  if (!reader.files()) {
    session.say("dups: no diskette's files are listed here (olvd scan --add lists them)");
    return kNo;
  }
  std::vector<Group> groups;
  FileStatus s = reader.files()->copies([&](unsigned long number, const FileRow& row) {
    // A new group starts when the digest differs from the last group's, so this relies on the rows
    // of one content arriving one after another. The group's size is that of its first row, or 0
    // when that has none.
    if (groups.empty() || groups.back().sha256 != row.sha256) groups.push_back({row.sha256, row.size.value_or(0), {}});
    groups.back().copies.push_back({number, row.path});
    return true;
  });
  std::map<unsigned long, unsigned long> counts;
  // The totals are asked for only if the copies were read, so the check below reports whichever
  // step failed first.
  if (s.ok()) s = reader.files()->digested_counts(counts);
  if (!s.ok()) {
    session.say("dups: " + printable(reader.files()->last_error()));
    return kFailure;
  }
  const auto whole = covered(groups, counts);
  bool ok = true;
  if (!options.format.empty()) {
    // Two kinds of row share these columns: "copy" rows leave "on" empty, and "all_files_on" rows
    // leave the digest and path empty and use "size" for the number of files.
    DataWriter data(session, format, stdout, {"kind", "sha256", "size", "number", "path", "on"});
    data.take_utf8();
    ok = data.header();
    for (const Group& g : groups)
      for (const Copy& c : g.copies)
        if (ok) ok = data.row({"copy", hex_of(g.sha256), std::to_string(g.size), number_text(c.number), c.path, ""});
    for (const auto& [number, on] : whole) {
      std::string holders;
      for (unsigned long h : on) holders += (holders.empty() ? "" : " ") + number_text(h);
      // The lookup with at cannot throw, because covered returns only numbers it found in counts.
      if (ok) ok = data.row({"all_files_on", "", std::to_string(counts.at(number)), number_text(number), "", holders});
    }
    ok = ok && data.finish();
  } else {
    std::string text;
    for (const Group& g : groups) {
      // A set, so that each diskette counts once: two copies on 00042 and one on 00050 read "on 2
      // diskettes", with three lines below.
      std::set<unsigned long> disks;
      for (const Copy& c : g.copies) disks.insert(c.number);
      text += std::to_string(g.size) + " bytes on " + std::to_string(disks.size()) + " diskettes, sha256 " +
              hex_of(g.sha256) + "\n";
      for (const Copy& c : g.copies)
        text += "  " + number_text(c.number) + "  " +
                (session.encoding == Encoding::cp437 ? session.out_text(cp437_of_name(c.path)) : c.path) + "\n";
    }
    if (!whole.empty()) text += (groups.empty() ? "" : "\n") + std::string("Diskettes whose every file is on another one:\n");
    for (const auto& [number, on] : whole) {
      const unsigned long n = counts.at(number);
      text += number_text(number) + ": " + (n == 1 ? std::string("its 1 file is") : "all " + std::to_string(n) + " files are") +
              " on ";
      for (std::size_t i = 0; i < on.size(); ++i) text += (i ? ", " : "") + number_text(on[i]);
      text += "\n";
    }
    // The flush is part of the test, as an error may appear only when the buffered text is really
    // written.
    ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  }
  if (!ok) {
    session.say("dups: the output could not be written");
    return kFailure;
  }
  return groups.empty() ? kNo : kSuccess;
}

}  // namespace

void add_dups_command(CLI::App& app, Session& session, int& status) {
  // The parser fills these options after this function has returned; the callback's copy of the
  // shared pointer keeps them alive until then. The session and status are held by reference and
  // must outlive the parsing.
  auto options = std::make_shared<DupsOptions>();
  CLI::App* command = app.add_subcommand(
      "dups", "Files found on more than one diskette, and the diskettes whose every file is on another one");
  command->add_option("--format", options->format, "As data: csv, tsv or json")->option_text("csv|tsv|json");
  command->footer("Exit status: 0 copies found, 1 none, 2 a failure.");
  command->callback([&session, &status, options] { status = run_dups(session, *options); });
}

}  // namespace olvd::cli
