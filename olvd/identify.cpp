// olvd identify [--update] [--missing LIST] [QUERY...]: the diskettes whose
// images are entries of the loaded hash lists, by the digests of their
// images (kept in DISK-KNW, or made from the image when it is at hand), and
// the files of the file index (a program on a diskette, an archive member)
// that are, by the digests the scan made of them.  Only an image tells what
// the diskette itself is: a file found says what the diskette holds, and
// --update and --missing leave it aside.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "catalogue/key_words.h"
#include "catalogue/knw_record.h"
#include "catalogue/query.h"
#include "olvd/catalogue_reader.h"
#include "olvd/commands.h"
#include "olvd/known_as.h"
#include "olvd/list_digests.h"
#include "olvd/list_reader.h"
#include "olvd/record_text.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/hash_lists.h"
#include "platform/file_service/indexed_file.h"
#include "platform/thread.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

struct IdentifyOptions {
  std::vector<std::string> query;
  std::string missing;
  bool update = false;
};

std::string out_number(unsigned long n) {
  char text[8];
  std::snprintf(text, sizeof text, "%05lu", n);
  return text;
}

bool file_exists(const char* name) {
  struct stat sb {};
  return ::stat(name, &sb) == 0;
}

// One diskette as identified.
struct Found {
  unsigned long number = 0;
  std::vector<const ListMatch*> candidates;
};

// One file of the file index as identified.
struct FileFound {
  unsigned long number = 0;
  std::string path;
  std::vector<const ListMatch*> candidates;
};

// The file index is read in parts, each on a connection and a thread of
// its own, while the images are identified on the program's thread.
// Measured on 99,999 diskettes of 5,000,000 files against mame-data's
// diskette lists (bench identify_files_5m, January 2027): 2.25 s when the
// file index was read in one piece after the images, 1.32 s so (the
// images alone take 0.6 s).
struct FilePart {
  FileIndex::Ids ids{0, 0};
  std::vector<FileFound> found;  // of every diskette: the query is applied after
  std::string trouble;
};
constexpr std::size_t kFileParts = 4;
constexpr std::int64_t kRowsPerPart = 250000;  // a smaller file is read in fewer parts

// One part's files matched against the lists.  It opens the library and
// the file index for itself, on the thread it runs on.
void identify_part(const EntryIndex& index, FilePart& part) {
  IndexedFile lib(kDiskLib);
  FileIndex files(folded_path);
  FileStatus s = lib.open(OpenMode::input);
  std::string why = lib.last_error();
  if (s.ok()) {
    s = files.attach(lib);
    why = files.last_error();
  }
  std::vector<const ListMatch*> candidates;
  if (s.ok()) {
    s = files.each_digested(
        [&](const FileIndex::Digested& row) {
          part.found.push_back({row.number, std::string(row.path), std::move(candidates)});
          return true;
        },
        [&](const FileIndex::Digested& row) {
          candidates = index.matches(row.sha1, row.md5, row.crc32, row.size);
          return !candidates.empty();
        },
        part.ids);
    why = files.last_error();
  }
  if (!s.ok()) part.trouble = std::string(kFileIndexName) + " could not be read (" + why + ")";
  files.detach();
  (void)lib.close();
}

class IdentifyRun {
 public:
  IdentifyRun(Session& session, const IdentifyOptions& options) : session_(session), options_(options) {}
  int run();

 private:
  bool load_lists();
  bool open_known();
  bool digests_of(unsigned long number, const ImgRecord& image, ListDigests& d);
  void identify_all();
  bool start_files(FileIndex& files, std::vector<FilePart>& parts, std::array<Thread, kFileParts>& threads);
  void take_files(std::vector<FilePart>& parts);
  void report() const;
  int update();
  bool update_one(const Found& f, std::string& why);
  int missing() const;

  Session& session_;
  const IdentifyOptions& options_;
  std::optional<Query> query_;
  EntryIndex index_;
  IndexedFile knw_{kDiskKnw};
  bool have_known_ = false;
  std::vector<Found> found_;
  std::vector<FileFound> files_found_;       // in number and path order
  std::vector<bool> in_query_;               // by number: a diskette the query finds
  std::map<unsigned long, KnwRecord> made_;  // digests made here, kept with --update
  DisketteFiles files_;
  IndexedFile knw_in_run_{kDiskKnw};  // in the connection of files_ (--update)
  std::string today_ = local_time_text("%m%d%y");
  std::size_t looked_at_ = 0, without_digests_ = 0, filled_usage_ = 0, filled_volume_ = 0;
  std::string trouble_;
};

bool IdentifyRun::load_lists() {
  struct stat sb {};
  std::string why;
  if (::stat(kListFileName, &sb) != 0) {
    session_.say("identify: no hash list is loaded (olvd lists add FILE|DIR)");
    return false;
  }
  if (!index_.load(why)) {
    session_.say("identify: " + why);
    return false;
  }
  return true;
}

bool IdentifyRun::open_known() {
  if (!file_exists(kDiskKnw.name.data())) return true;
  const FileStatus s = knw_.open(OpenMode::input);
  if (!s.ok()) {
    session_.say("identify: " + std::string(kDiskKnw.name) + ": " + status_words(s, knw_.last_error()));
    return false;
  }
  have_known_ = true;
  return true;
}

// The image's digests: kept in DISK-KNW for this content, or made from the
// image file when it is at hand (a plain file; not a mounted directory nor
// a member of an archive).
bool IdentifyRun::digests_of(unsigned long number, const ImgRecord& image, ListDigests& d) {
  const std::string sha256 = trimmed(image.get(img_sha256));
  KnwRecord k;
  set_up_blank_known(k);
  k.put_digits(knw_number, number);
  if (have_known_ && knw_.read(k).ok() && kept_digests(k, sha256, image.number(img_bytes), d)) return true;
  const std::string path = trimmed(image.get(img_path));
  struct stat sb {};
  if (path.empty() || path.find('!') != std::string::npos || ::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
    return false;
  std::string why;
  if (!digest_for_lists(path, d, why)) {
    session_.say("identify: " + out_number(number) + " " + printable(path) + ": " + printable(why));
    return false;
  }
  made_[number] = known_record(number, sha256, d, nullptr);
  return true;
}

void IdentifyRun::identify_all() {
  CatalogueReader reader;
  if (!reader.open()) {
    trouble_ = reader.error();
    return;
  }
  // --missing asks which diskettes a set lacks: of the images only.
  std::vector<FilePart> parts;
  std::array<Thread, kFileParts> threads;  // joined before the parts go
  if (FileIndex* files = reader.files(); files && options_.missing.empty() && !start_files(*files, parts, threads))
    return;
  LibRecord record;
  const ImgRecord* image = nullptr;
  for (;;) {
    const CatalogueReader::Read r = reader.next(record, image);
    if (r == CatalogueReader::Read::end) break;
    if (r == CatalogueReader::Read::failed) {
      trouble_ = reader.error();
      return;
    }
    if (query_ && !query_->matches(record)) continue;
    const unsigned long number = std::stoul(std::string(record.get(lib_number)));
    if (number >= in_query_.size()) in_query_.resize(number + 1);
    in_query_[number] = true;
    if (!image) continue;
    ++looked_at_;
    ListDigests d;
    if (!digests_of(number, *image, d)) {
      ++without_digests_;
      continue;
    }
    Found f{number, index_.matches(d)};
    if (!f.candidates.empty()) found_.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) threads[i].join();
  take_files(parts);
}

// The file index's rows in parts of about equal spans of ids, each part
// started on a thread of its own (or read here, when no thread can be made).
bool IdentifyRun::start_files(FileIndex& files, std::vector<FilePart>& parts,
                              std::array<Thread, kFileParts>& threads) {
  FileIndex::Ids span{0, 0};
  if (!files.id_span(span).ok()) {
    trouble_ = std::string(kFileIndexName) + " could not be read (" + files.last_error() + ")";
    return false;
  }
  const std::int64_t rows = span.end - span.first;
  if (rows <= 0) return true;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(rows / kRowsPerPart + 1, kFileParts));
  parts.resize(n);
  const auto at = [&](std::size_t i) { return span.first + rows * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(n); };
  for (std::size_t i = 0; i < n; ++i) parts[i].ids = {at(i), at(i + 1)};
  for (std::size_t i = 0; i < n; ++i) threads[i].run([this, &part = parts[i]] { identify_part(index_, part); });
  return true;
}

// Every digested file of the diskettes looked at, in number and path order.
void IdentifyRun::take_files(std::vector<FilePart>& parts) {
  for (FilePart& part : parts) {
    if (!part.trouble.empty()) {
      trouble_ = part.trouble;
      return;
    }
    for (FileFound& f : part.found)
      if (f.number < in_query_.size() && in_query_[f.number]) files_found_.push_back(std::move(f));
  }
  std::sort(files_found_.begin(), files_found_.end(), [](const FileFound& a, const FileFound& b) {
    return a.number != b.number ? a.number < b.number : a.path < b.path;
  });
}

void IdentifyRun::report() const {
  auto image = found_.begin();
  auto file = files_found_.begin();
  while (image != found_.end() || file != files_found_.end()) {
    const unsigned long number = image == found_.end() ? file->number
                                 : file == files_found_.end() ? image->number
                                                              : std::min(image->number, file->number);
    std::string lead = out_number(number);
    const auto line = [&](const std::string& what, std::size_t i, const ListMatch& m) {
      std::printf("%s  %s%s%s\n", lead.c_str(), what.c_str(), i == 0 ? "" : "or ", described(m).c_str());
      lead = "     ";
    };
    if (image != found_.end() && image->number == number) {
      for (std::size_t i = 0; i < image->candidates.size(); ++i) line("", i, *image->candidates[i]);
      ++image;
    }
    for (; file != files_found_.end() && file->number == number; ++file) {
      const std::string what = "file " + printable(file->path) + ": ";
      for (std::size_t i = 0; i < file->candidates.size(); ++i)
        line(i == 0 ? what : std::string(what.size(), ' '), i, *file->candidates[i]);
    }
  }
}

// One diskette's record filled where it is blank, and what it is known as
// kept, inside the run's transaction.  A diskette with several candidates
// keeps its digests only: which of them it is, is the user's to say.
bool IdentifyRun::update_one(const Found& f, std::string& why) {
  KnwRecord k;
  set_up_blank_known(k);
  k.put_digits(knw_number, f.number);
  const auto made = made_.find(f.number);
  if (made != made_.end()) {
    k = made->second;
  } else if (!knw_in_run_.read(k).ok()) {
    why = "its digests were not found again";
    return false;
  }
  if (f.candidates.size() == 1) {
    const ListMatch& m = *f.candidates.front();
    const ListEntry& e = m.entry;
    put_known_as(k, m);
    LibRecord record;
    FileStatus s = files_.read(f.number, record);
    if (!s.ok()) {
      why = files_.error();
      return false;
    }
    const LibRecord before = record;
    if (trimmed(record.get(lib_usage_1)).empty() && !e.description.empty()) {
      record.put_text(lib_usage_1, cp437_or_question(e.description));
      record.put_text(lib_primary_word, first_word(record.get(lib_usage_1)));
      ++filled_usage_;
    }
    if (trimmed(record.get(lib_volume)).empty() && e.count > 1) {
      record.put_text(lib_volume, std::to_string(e.position) + "of" + std::to_string(e.count));
      ++filled_volume_;
    }
    if (record.get(lib_usage_1) != before.get(lib_usage_1) || record.get(lib_volume) != before.get(lib_volume)) {
      record.put_text(lib_last_update, today_);
      s = files_.replace(record);
      if (!s.ok()) {
        why = files_.error();
        return false;
      }
    }
  }
  FileStatus s = knw_in_run_.write(k);
  if (s == FileStatus::duplicate()) s = knw_in_run_.rewrite(k);
  if (!s.ok()) {
    why = std::string(kDiskKnw.name) + ": " + status_words(s, knw_in_run_.last_error());
    return false;
  }
  return true;
}

// Every change of the run in one transaction over the catalogue's files:
// all are made, or none.
int IdentifyRun::update() {
  (void)knw_.close();
  std::string made_why;
  if (!make_known_file(made_why)) {
    session_.say("identify: " + made_why);
    return kFailure;
  }
  FileStatus s = files_.open(true);
  if (s.ok()) s = knw_in_run_.open_in(files_.lib);
  if (s.ok()) s = files_.lib.begin();
  if (!s.ok()) {
    session_.say("identify: " + (files_.error().empty() ? status_words(s, knw_in_run_.last_error()) : files_.error()));
    return kFailure;
  }
  // Digests made here are kept for the diskettes not identified too, so
  // that the next run need not read their images again.
  std::set<unsigned long> identified;
  for (const Found& f : found_) identified.insert(f.number);
  std::string why;
  for (const Found& f : found_)
    if (!update_one(f, why)) {
      files_.lib.rollback();
      session_.say("identify: " + out_number(f.number) + ": " + printable(why) + "; nothing was changed");
      return kFailure;
    }
  for (const auto& [number, k] : made_) {
    if (identified.count(number)) continue;
    s = knw_in_run_.write(k);
    if (s == FileStatus::duplicate()) s = knw_in_run_.rewrite(k);
    if (!s.ok()) {
      files_.lib.rollback();
      session_.say("identify: " + std::string(kDiskKnw.name) + ": " + status_words(s, knw_in_run_.last_error()) +
                   "; nothing was changed");
      return kFailure;
    }
  }
  s = files_.lib.commit();
  if (!s.ok()) {
    files_.lib.rollback();
    session_.say("identify: " + status_words(s, files_.lib.last_error()) + "; nothing was changed");
    return kFailure;
  }
  session_.say("identify: " + std::to_string(filled_usage_) + " usage lines and " + std::to_string(filled_volume_) +
               " volumes filled in; what was there was left as it was");
  return kSuccess;
}

// Per set of the list that the catalogue has some of: the diskettes it
// has not.
// The list's entries are those the run has loaded: a list is loaded only
// with entries, so a name none of them has is of no loaded list.
int IdentifyRun::missing() const {
  const std::vector<ListMatch>& entries = index_.entries();
  const bool known = std::any_of(entries.begin(), entries.end(),
                                 [&](const ListMatch& m) { return m.list == options_.missing; });
  if (!known) {
    session_.say("identify: no list " + printable(options_.missing) + " is loaded");
    return kFailure;
  }
  // What the catalogue has of the list: set and position.
  std::set<std::pair<std::string, unsigned>> have;
  for (const Found& f : found_)
    for (const ListMatch* m : f.candidates)
      if (m->list == options_.missing) have.emplace(m->entry.set_name, m->entry.position);
  struct Set {
    std::string description;
    unsigned count = 0;
    std::map<unsigned, std::string> missing;  // position, part
  };
  std::map<std::string, Set> sets;
  for (const ListMatch& m : entries) {
    if (m.list != options_.missing) continue;
    const ListEntry& e = m.entry;
    bool some = false;
    for (unsigned p = 1; p <= e.count && !some; ++p) some = have.count({e.set_name, p}) > 0;
    if (!some || have.count({e.set_name, e.position})) continue;
    Set& set = sets[e.set_name];
    set.description = e.description;
    set.count = e.count;
    set.missing.emplace(e.position, e.part);
  }
  for (const auto& [name, set] : sets) {
    const std::size_t had = set.count - set.missing.size();
    std::string text = "you have " + std::to_string(had) + " of the " + std::to_string(set.count) +
                       " diskettes of " + set.description + " (" + options_.missing + ":" + name + "); missing:";
    for (const auto& [position, part] : set.missing)
      text += " " + std::to_string(position) + (part.empty() ? "" : " (" + part + ")");
    std::printf("%s\n", printable(text).c_str());
  }
  session_.say("identify: " + std::to_string(sets.size()) + " sets of " + printable(options_.missing) +
               " are incomplete in the catalogue");
  return sets.empty() ? kNo : kSuccess;
}

int IdentifyRun::run() {
  if (!options_.query.empty()) {
    std::vector<std::string> words;
    for (const std::string& w : options_.query) {
      std::string cp, why;
      if (!cp437_of_typed_text(w, cp, why)) {
        session_.say("identify: " + why);
        return kFailure;
      }
      words.push_back(cp);
    }
    std::string error;
    query_ = Query::from_arguments(words, error);
    if (!query_) {
      session_.say("identify: " + error);
      return kFailure;
    }
  }
  if (!session_.enter_catalogue(options_.update ? Session::Access::change : Session::Access::read)) return kFailure;
  if (!file_exists(kDiskLib.name.data())) {
    session_.say("identify: no catalogue here (DISK-LIB.DAT is not there)");
    return kFailure;
  }
  if (!load_lists() || !open_known()) return kFailure;
  identify_all();
  if (!trouble_.empty()) {
    session_.say("identify: " + printable(trouble_));
    return kFailure;
  }
  if (!options_.missing.empty()) return missing();
  report();
  std::size_t several = 0;
  for (const Found& f : found_) several += f.candidates.size() > 1;
  std::string text = "identify: " + std::to_string(found_.size()) + " of " + std::to_string(looked_at_) +
                     " scanned diskettes identified";
  if (several > 0) text += " (" + std::to_string(several) + " with several candidates)";
  if (without_digests_ > 0)
    text += "; " + std::to_string(without_digests_) + " without digests (their images are not at hand)";
  if (!files_found_.empty()) {
    std::set<unsigned long> on;
    for (const FileFound& f : files_found_) on.insert(f.number);
    text += "; " + std::to_string(files_found_.size()) + " files on " + std::to_string(on.size()) +
            " diskettes are entries of the lists";
  }
  session_.say(text);
  if (options_.update) {
    const int s = update();
    if (s != kSuccess) return s;
  }
  return found_.empty() && files_found_.empty() ? kNo : kSuccess;
}

int run_identify(Session& session, const IdentifyOptions& options) {
  IdentifyRun run(session, options);
  return run.run();
}

}  // namespace

void add_identify_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command =
      app.add_subcommand("identify", "Tell which diskettes are entries of the loaded hash lists");
  auto options = std::make_shared<IdentifyOptions>();
  command->add_option("QUERY", options->query, "Only the diskettes this query finds (as olvd find)");
  CLI::Option* update = command->add_flag("--update", options->update,
                    "Fill a blank usage line 1 with the entry's description and a blank volume with the "
                    "diskette's place in its set (2of4), and keep what each diskette is known as");
  command->add_option("--missing", options->missing,
                      "The diskettes of a list's sets that the catalogue has some but not all of")
      ->option_text("LIST")
      ->excludes(update);
  command->callback([&session, &status, options] { status = run_identify(session, *options); });
}

}  // namespace olvd::cli
