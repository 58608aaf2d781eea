// olvd scan IMAGE|DIR...: proposes a record for each diskette image or
// mounted diskette, and with --add (or --update) files it through the same
// add step as the maintenance program, its image record beside it.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "olvd/commands.h"
#include "olvd/known_as.h"
#include "olvd/list_digests.h"
#include "olvd/media.h"
#include "olvd/medium.h"
#include "olvd/record_text.h"
#include "olvd/scan_proposal.h"
#include "platform/text_encoding.h"
#include "platform/thread.h"

namespace olvd::cli {

namespace {

// The options as typed, not yet converted or checked against the record's fields. An empty text
// means the option was not given.
struct ScanOptions {
  std::vector<std::string> media;
  std::optional<unsigned long> number;
  std::string box, location, volume, words, format;
  bool add = false, update = false;
};

// One scanned diskette on its way to a record.
struct Scanned {
  std::string name;  // as given, for messages (through printable())
  bool mounted = false;
  Medium medium;
  FoundMedium found;  // an image's container, wrapper and faults
  unsigned long number = 0;
  LibRecord record;
  ImgRecord image;
  std::string image_file;  // the image as a plain file, digested for the hash lists
  std::optional<ListDigests> digests;
  std::vector<const ListMatch*> known;  // the hash-list entries it is
};

// show() pushes its image values in this same order, after the record's columns.
const std::vector<std::string>& image_columns() {
  static const std::vector<std::string> columns = {"image_path", "image_sha256", "image_bytes", "file_system",
                                                   "volume_label"};
  return columns;
}

// The number in an image's name, its extensions aside first: "00123.d64"
// is 123, not 64, and "00123.img.gz" 123.  An extension is a last part of
// at most four characters with a letter in it.  A name whose stem holds no
// number is read whole, as before.
std::optional<unsigned long> number_in_image_name(const std::string& whole) {
  std::string name = whole;
  for (;;) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 > 4) break;
    const std::string ext = name.substr(dot + 1);
    bool letter = false;
    for (char c : ext) letter = letter || std::isalpha(static_cast<unsigned char>(c));
    if (!letter) break;
    name.resize(dot);
    if (const std::optional<unsigned long> n = number_from_name(name)) return n;
  }
  return number_from_name(whole);
}

// The image files of a run read ahead of the one being shown and filed, on
// a few threads (one fewer than the processors, at most four), so that the
// reading of one image (libdsk in its helper, the digests, The Sleuth Kit)
// goes on beside another's.  What is read stays in the order given: the
// run takes each file's reading in turn, waiting for it, and a file that
// no thread has reached by then is read on the calling thread.  At most
// kWindow files are read ahead of the one taken.  Messages, questions and
// filing stay with the calling thread.  With `lists`, a file that is one
// image as it is (no archive, no wrapper) also has the digests of the hash
// lists made on the same thread, while its bytes are fresh.
class ReadAhead {
 public:
  struct Read {
    bool ok = false;
    std::string why;
    std::vector<FoundMedium> found;
    std::optional<ListDigests> digests;  // of the file, when it is the one image; else none made
  };

  ReadAhead(const std::vector<std::string>& paths, std::time_t now, bool lists)
      : paths_(paths), now_(now), lists_(lists) {
    reads_.resize(paths.size());
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned processors = sched_getaffinity(0, sizeof set, &set) == 0
                                    ? static_cast<unsigned>(CPU_COUNT(&set))
                                    : std::thread::hardware_concurrency();
    const unsigned threads = paths.size() < 2 || processors < 2 ? 0 : std::min(processors - 1, 4u);
    // A helper for each thread and one for the calling thread, which reads
    // a file no thread has begun.
    if (threads > 0) prepare_container_readers(threads + 1);
    for (unsigned i = 0; i < threads; ++i) {
      threads_.push_back(std::make_unique<Thread>());
      if (!threads_.back()->start([this] { work(); })) {
        threads_.pop_back();
        break;
      }
    }
  }
  ~ReadAhead() {
    {
      const std::lock_guard<std::mutex> lock(m_);
      stopped_ = true;
    }
    cv_.notify_all();
    threads_.clear();  // each waits for its job
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reading of file `i` (of a regular file: anything else is read by
  // the caller), taken in ascending `i`.
  Read take(std::size_t i) {
    std::unique_lock<std::mutex> lock(m_);
    taken_ = i + 1;
    for (; released_ < i; ++released_) reads_[released_].reset();  // those never taken
    cv_.notify_all();
    if (i >= next_) {  // no thread has begun it: read here
      next_ = std::max(next_, i + 1);
      lock.unlock();
      return read(i);
    }
    cv_.wait(lock, [&] { return reads_[i].has_value(); });
    Read r = std::move(*reads_[i]);
    reads_[i].reset();
    return r;
  }

 private:
  static constexpr std::size_t kWindow = 8;

  Read read(std::size_t i) const {
    Read r;
    struct stat sb {};
    if (::stat(paths_[i].c_str(), &sb) == 0 && S_ISREG(sb.st_mode))
      r.ok = read_media(paths_[i], now_, r.found, r.why);
    if (r.ok && lists_ && r.found.size() == 1 && r.found[0].member.empty() && r.found[0].wrapper.empty()) {
      ListDigests d;
      std::string why;  // a failure is met again, and told, where the digests are taken
      if (digest_for_lists(paths_[i], d, why)) r.digests = std::move(d);
    }
    return r;
  }

  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return stopped_ || next_ >= paths_.size() || next_ < taken_ + kWindow; });
        if (stopped_ || next_ >= paths_.size()) return;
        i = next_++;
      }
      Read r = read(i);
      {
        const std::lock_guard<std::mutex> lock(m_);
        reads_[i] = std::move(r);
      }
      cv_.notify_all();
    }
  }

  const std::vector<std::string>& paths_;
  const std::time_t now_;
  const bool lists_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::optional<Read>> reads_;  // by file; kept until taken
  std::size_t next_ = 0;   // the next file a thread begins
  std::size_t taken_ = 0;  // files before this one have been taken
  std::size_t released_ = 0;  // readings before this one are let go
  bool stopped_ = false;
  std::vector<std::unique_ptr<Thread>> threads_;
};

class ScanRun {
 public:
  ScanRun(Session& session, const ScanOptions& options) : session_(session), options_(options) {}
  int run();

 private:
  bool take_fields();
  bool open_files();
  bool make_catalogue();
  void scan(std::size_t index, const std::string& given, const std::string& absolute);
  void scan_one(Scanned& s, const std::string& given, const std::string& kept);
  bool read_medium(std::size_t index, const std::string& given, const std::string& absolute,
                   std::vector<Scanned>& read);
  std::string kept_path(const std::string& absolute) const;
  std::vector<unsigned long> same_content(const Scanned& s);
  void show(const Scanned& s);
  bool wanted(const Scanned& s);
  void file(const Scanned& s);
  void begin_batch();
  bool commit_batch();
  void lose_batch(const std::string& why);
  FileStatus file_with_digests(const Scanned& s, const LibRecord* replacing);
  const std::string& filing_error() const;
  void digest_for_lists_of(Scanned& s);
  bool lists_wanted() const { return writing_ || asking_ || !lists_.empty(); }
  void refuse(const std::string& name, const std::string& why);
  void note(const std::string& text);
  void show_notes(const Scanned& s);
  void summarise() const;

  Session& session_;
  const ScanOptions& options_;
  ScanFields fields_;
  std::string today_ = local_time_text("%m%d%y");
  std::time_t now_ = std::time(nullptr);
  std::filesystem::path catalogue_;
  bool writing_ = false, asking_ = false, stopped_ = false;
  DisketteFiles files_;
  IndexedFile images_{kDiskImg};  // for reading only, when nothing is written
  std::multimap<std::string, unsigned long> seen_;  // digests of this run
  std::optional<DataWriter> writer_;
  EntryIndex lists_;  // the loaded hash lists, identified against as the scan goes
  IndexedFile knw_{kDiskKnw};  // in the connection of files_, when writing
  Progress* progress_ = nullptr;  // while the images are read
  ReadAhead* ahead_ = nullptr;    // likewise
  std::size_t identified_ = 0;  // by the hash lists
  std::size_t proposed_ = 0, added_ = 0, updated_ = 0, left_alone_ = 0, failed_ = 0, incomplete_ = 0;
  // --add and --update file in batches (below); what the open one holds.
  std::size_t batch_added_ = 0, batch_updated_ = 0;
  std::chrono::steady_clock::time_point batch_start_;
  std::string filing_error_;  // which file failed the last filing and why, when not one of files_
  std::vector<std::string> refused_;
};

// The option texts as code page 437, each within its field.
bool ScanRun::take_fields() {
  struct Text {
    const char* option;
    const std::string& value;
    std::string& into;
    std::size_t width;
  };
  std::string secondary, alternate;
  const std::size_t comma = options_.words.find(',');
  const std::string w1 = options_.words.substr(0, comma);
  const std::string w2 = comma == std::string::npos ? "" : options_.words.substr(comma + 1);
  if (w2.find(',') != std::string::npos) {
    session_.say("scan: --words takes at most two words, W1[,W2]");
    return false;
  }
  const Text texts[] = {{"--location", options_.location, fields_.location, lib_location.length},
                        {"--box", options_.box, fields_.box, lib_box.length},
                        {"--volume", options_.volume, fields_.volume, lib_volume.length},
                        {"--words", w1, fields_.secondary_word, lib_secondary_word.length},
                        {"--words", w2, fields_.alternate_word, lib_alternate_word.length}};
  for (const Text& t : texts) {
    std::string why;
    if (!cp437_of_typed_text(t.value, t.into, why)) {
      session_.say(std::string("scan: ") + t.option + ": " + why);
      return false;
    }
    if (t.into.size() > t.width) {
      session_.say(std::string("scan: ") + t.option + " \"" + printable(t.value) + "\" is longer than its " +
                   std::to_string(t.width) + " characters");
      return false;
    }
  }
  return true;
}

// A catalogue directory without a library gets an empty one (and an empty
// index), as the first add of a new catalogue.
bool ScanRun::make_catalogue() {
  struct stat sb {};
  // Either file being there is enough to leave both alone, so nothing that exists is opened for
  // output here.
  if (::stat(std::string(kDiskLib.name).c_str(), &sb) == 0 || ::stat(std::string(kDiskXrf.name).c_str(), &sb) == 0)
    return true;
  for (const IndexedFileSpec* spec : {&kDiskLib, &kDiskXrf}) {
    IndexedFile made(*spec);
    // Opening for output and closing at once leaves an empty file behind.
    FileStatus s = made.open(OpenMode::output);
    if (s.ok()) s = made.close();
    if (!s.ok()) {
      session_.say("scan: " + std::string(spec->name) + " could not be made: " + status_words(s, made.last_error()));
      return false;
    }
  }
  session_.say("scan: a new catalogue was made (DISK-LIB.DAT and DISK-XRF.DAT)");
  return true;
}

bool ScanRun::open_files() {
  if (writing_) {
    if (!make_catalogue()) return false;
    FileStatus s = files_.open(true);
    if (!s.ok()) {
      session_.say("scan: " + files_.error());
      return false;
    }
    std::string why;
    if (!make_known_file(why)) {
      session_.say("scan: " + why);
      return false;
    }
    s = knw_.open_in(files_.lib);
    if (!s.ok()) {
      session_.say("scan: " + std::string(kDiskKnw.name) + ": " + status_words(s, knw_.last_error()));
      return false;
    }
    return true;
  }
  struct stat sb {};
  if (::stat(std::string(kDiskImg.name).c_str(), &sb) != 0) return true;  // no diskette scanned yet
  FileStatus s = images_.open(OpenMode::input);
  if (!s.ok()) {
    session_.say("scan: " + std::string(kDiskImg.name) + ": " + status_words(s, images_.last_error()));
    return false;
  }
  return true;
}

int ScanRun::run() {
  if (options_.number && options_.media.size() != 1) {
    session_.say("scan: --number is for one image at a time");
    return kFailure;
  }
  DataFormat format{};
  if (!options_.format.empty() && !parse_format(options_.format, format)) {
    session_.say("scan: --format " + printable(options_.format) + ": not csv, tsv or json");
    return kFailure;
  }
  if (!take_fields()) return kFailure;
  // The names are taken from where the command was given, before it moves
  // to the catalogue.
  std::vector<std::string> absolute;
  for (const std::string& m : options_.media) {
    std::error_code ec;
    absolute.push_back(std::filesystem::absolute(m, ec).lexically_normal().string());
  }
  writing_ = options_.add || options_.update;
  asking_ = !writing_ && options_.format.empty() && session_.output_is_terminal() && ::isatty(STDIN_FILENO) == 1;
  // A scan that asks may file what it is told to: it changes the catalogue.
  if (!session_.enter_catalogue(writing_ || asking_ ? Session::Access::change : Session::Access::read))
    return kFailure;
  std::error_code ec;
  catalogue_ = std::filesystem::current_path(ec);
  if (std::string why; !lists_.load(why)) session_.say("scan: the hash lists are not used: " + why);
  // Files to write are opened (and a new catalogue made) only for the
  // first diskette to be filed: a run that refuses every image leaves the
  // directory as it found it.
  if (!writing_ && !open_files()) return kFailure;
  if (!options_.format.empty()) {
    std::vector<std::string> columns = record_columns();
    columns.insert(columns.end(), image_columns().begin(), image_columns().end());
    writer_.emplace(session_, format, stdout, columns);
    if (!writer_->header()) stopped_ = true;
  }
  {
    Progress progress(session_, "scan", options_.media.size());
    ReadAhead ahead(absolute, now_, lists_wanted());
    progress_ = &progress;
    ahead_ = &ahead;
    for (std::size_t i = 0; i < options_.media.size() && !stopped_; ++i) {
      if (!asking_) progress.step(i);
      scan(i, options_.media[i], absolute[i]);
    }
    if (!asking_) progress.step(options_.media.size());
    progress_ = nullptr;
    ahead_ = nullptr;
  }
  if (writer_ && !writer_->finish()) stopped_ = true;
  if (writer_ && stopped_ && failed_ == 0) session_.say("scan: the output could not be written");
  if (files_.lib.in_transaction() && !commit_batch()) stopped_ = true;
  files_.close();
  summarise();
  if (!refused_.empty() || failed_ != 0 || stopped_) return kFailure;
  return incomplete_ == 0 ? kSuccess : kNo;  // a medium that could not be read whole
}

// A message while the progress line may be drawn: the line is cleared
// first and drawn again at the next image.
void ScanRun::note(const std::string& text) {
  if (progress_) progress_->finish();
  session_.say(text);
}

// What could not be read of a medium, and what else its reader said: the
// first kShownNotes, then how many more.
void ScanRun::show_notes(const Scanned& s) {
  constexpr std::size_t kShownNotes = 20;
  const std::vector<std::string>& notes = s.medium.notes;
  for (std::size_t i = 0; i < notes.size() && i < kShownNotes; ++i) note(printable(s.name) + ": " + printable(notes[i]));
  if (notes.size() > kShownNotes)
    note(printable(s.name) + ": and " + std::to_string(notes.size() - kShownNotes) + " more");
  if (s.medium.incomplete) {
    ++incomplete_;
    note(printable(s.name) + ": not all of it could be read; the record and digests cover what could");
  }
}

// Refuses one medium, not the run: the reason is shown now and kept for the summary.
void ScanRun::refuse(const std::string& name, const std::string& why) {
  refused_.push_back(printable(name) + ": " + why);
  note(refused_.back());
}

// The diskettes of one name: a directory, or the images in an image file
// (an archive may hold several).
bool ScanRun::read_medium(std::size_t index, const std::string& given, const std::string& absolute,
                          std::vector<Scanned>& read) {
  struct stat sb {};
  if (::stat(absolute.c_str(), &sb) != 0) {
    refuse(given, std::strerror(errno));
    return false;
  }
  std::string why;
  if (S_ISDIR(sb.st_mode)) {
    Scanned s;
    s.name = given;
    s.mounted = true;
    if (read_directory(absolute, now_, s.medium, why)) {
      read.push_back(std::move(s));
      return true;
    }
  } else if (S_ISREG(sb.st_mode)) {
    ReadAhead::Read r = ahead_ ? ahead_->take(index) : ReadAhead::Read{};
    if (!ahead_) r.ok = read_media(absolute, now_, r.found, r.why);
    std::vector<FoundMedium>& found = r.found;
    why = r.ok || !r.why.empty() ? r.why : "not an image file or a directory";
    if (r.ok) {
      for (FoundMedium& f : found) {
        Scanned s;
        s.name = f.member.empty() || f.wrapper == "gzip" || f.wrapper == "bzip2" || f.wrapper == "xz"
                     ? given
                     : given + "!" + f.member;
        if (!f.refused.empty()) {
          refuse(s.name, f.refused);
          continue;
        }
        s.medium = std::move(f.medium);
        s.found = std::move(f);
        if (found.size() == 1) s.digests = std::move(r.digests);
        read.push_back(std::move(s));
      }
      return true;
    }
  } else {
    why = "not an image file or a directory";
  }
  refuse(given, why);
  return false;
}

// Inside the catalogue directory the path is kept relative to it, so the
// catalogue can move with its images.
std::string ScanRun::kept_path(const std::string& absolute) const {
  std::error_code ec;
  // Links in the path are resolved first, so that it compares properly with the catalogue's own
  // path; should that fail, the path is used as it came.
  std::filesystem::path p = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) p = absolute;
  if (!catalogue_.empty()) {
    const std::filesystem::path relative = p.lexically_relative(catalogue_);
    // Compares the first component, not the first characters. In catalogue /data/cat,
    // /data/cat/img/0042.img is kept as img/0042.img, while /data/0042.img would become
    // ../0042.img and so keeps its full path.
    if (!relative.empty() && *relative.begin() != "..") return cp437_name(relative.string());
  }
  return cp437_name(p.string());
}

// The other diskettes with the same digest: on file (key 2 of DISK-IMG)
// and, when nothing is written, scanned earlier in this run.
std::vector<unsigned long> ScanRun::same_content(const Scanned& s) {
  std::vector<unsigned long> numbers;
  // Whichever image file this mode has open is searched; with none open, only the digests of this
  // run count.
  IndexedFile* file = writing_ ? &files_.img : images_.is_open() ? &images_ : nullptr;
  if (file) {
    // The key is a copy of this diskette's image record, which already holds the digest to look
    // for.
    ImgRecord key = s.image;
    if (file->start(key, 2).ok()) {
      ImgRecord found;
      // Key 2 puts equal digests next to each other, so the first different one ends the search.
      // The diskette's own number is passed over, or a second scan would report itself.
      while (file->read_next(found).ok() && found.get(img_sha256) == s.image.get(img_sha256))
        if (found.number(img_number) != s.number) numbers.push_back(found.number(img_number));
    }
  }
  const auto [from, to] = seen_.equal_range(s.medium.sha256);
  for (auto it = from; it != to; ++it) {
    // A number is listed once, even when it was scanned earlier in this run and is also on file.
    bool known = it->second == s.number;
    for (unsigned long n : numbers) known = known || n == it->second;
    if (!known) numbers.push_back(it->second);
  }
  return numbers;
}

void ScanRun::show(const Scanned& s) {
  const Medium& m = s.medium;
  if (writer_) {
    std::vector<std::string> values = record_values(s.record);
    for (Field f : {img_path, img_sha256, img_bytes, img_file_system, img_volume_label})
      values.push_back(trimmed(s.image.get(f)));
    values[values.size() - 3] = std::to_string(m.size);
    if (!writer_->row(values)) stopped_ = true;
    return;
  }
  const LibRecord& r = s.record;
  std::string text = printable(s.name) + ": " + (s.found.description.empty() ? m.file_system : printable(s.found.description)) + ", " + std::to_string(m.size) + " bytes, " +
                     std::to_string(m.file_count) + " files, " + std::to_string(m.bytes_used) +
                     " bytes used, sha256 " + m.sha256 + "\n";
  if (!s.found.sectors_sha256.empty()) text += "  sectors sha256 " + s.found.sectors_sha256 + "\n";
  for (const ListMatch* entry : s.known) text += "  known as " + described(*entry) + "\n";
  for (const SectorFault& f : s.found.faults) text += "  sector " + fault_text(f) + "\n";
  const auto line = [&](const char* label, std::string_view value) {
    std::string l = label;
    l.resize(15, ' ');
    text += l + session_.out_text(trimmed(value)) + "\n";
  };
  line(" 1) Number:", r.get(lib_number));
  line(" 2) Date:", slashed_date(r.get(lib_date)));
  line(" 3) Size:", r.get(lib_size));
  line(" 4) Loc:", r.get(lib_location));
  line(" 5) Box:", r.get(lib_box));
  line(" 6) Vol:", r.get(lib_volume));
  for (int n = 1; n <= 6; ++n) line(n == 1 ? " 7) Usage:" : "", r.get(lib_usage_line(n)));
  line(" 8) Primary:", r.get(lib_primary_word));
  line(" 9) Secondary:", r.get(lib_secondary_word));
  line("10) Alternate:", r.get(lib_alternate_word));
  text += "Last Updated on " + slashed_date(r.get(lib_last_update)) + "\n\n";
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) stopped_ = true;
}

// On a terminal, without --add, the user says whether each proposal is
// filed.  The end of the input answers no to this and every later one.
bool ScanRun::wanted(const Scanned& s) {
  std::printf("Add %.5s (Y/n)? ", std::string(s.record.get(lib_number)).c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    // Ends the line of the unanswered question, so that the summary starts on its own line.
    std::printf("\n");
    stopped_ = true;
    return false;
  }
  // An empty answer means yes, as the capital Y in the question says.
  return answer.empty() || answer[0] == 'Y' || answer[0] == 'y';
}

// --add and --update file the diskettes in batches: one transaction over
// the catalogue's files for up to kBatch diskettes or kBatchSeconds, so
// that a box of images costs a sync per batch, not per diskette.  A kill
// loses at most the batch under way; every diskette is whole or absent,
// its record, entries, image record and file rows together.
constexpr std::size_t kBatch = 100;
constexpr double kBatchSeconds = 1.0;

void ScanRun::begin_batch() {
  if (!options_.add && !options_.update) return;  // each one asked for is filed at once
  if (files_.lib.in_transaction()) return;
  if (!files_.lib.begin().ok()) return;  // then each diskette is a transaction of its own
  batch_added_ = batch_updated_ = 0;
  batch_start_ = std::chrono::steady_clock::now();
}

bool ScanRun::commit_batch() {
  if (!files_.lib.in_transaction()) return true;
  const FileStatus s = files_.lib.commit();
  if (s.ok()) {
    batch_added_ = batch_updated_ = 0;
    return true;
  }
  lose_batch("DISK-LIB.DAT: " + status_words(s, files_.lib.last_error()));
  return false;
}

// A failure inside a batch undoes the whole batch: its diskettes are
// counted as not filed.
void ScanRun::lose_batch(const std::string& why) {
  files_.lib.rollback();
  const std::size_t lost = batch_added_ + batch_updated_;
  added_ -= batch_added_;
  updated_ -= batch_updated_;
  failed_ += lost;
  batch_added_ = batch_updated_ = 0;
  if (lost > 0) note("scan: the " + std::to_string(lost) + " diskettes filed before it in the same transaction were not kept (" + why + ")");
}

// The record, its image record and file rows, and the image's digests for
// the hash lists beside them, in one transaction: the batch's when one is
// open (it commits or loses them all), else one of their own.
FileStatus ScanRun::file_with_digests(const Scanned& s, const LibRecord* replacing) {
  filing_error_.clear();
  const bool with_digests = s.digests.has_value() && knw_.is_open();
  const bool own = with_digests && !files_.lib.in_transaction();
  const auto lib_failed = [&](FileStatus st) {
    filing_error_ = std::string(kDiskLib.name) + ": " + status_words(st, files_.lib.last_error());
    return st;
  };
  if (own) {
    const FileStatus b = files_.lib.begin();
    if (!b.ok()) return lib_failed(b);
  }
  const std::optional<SectorsRow> sectors = sectors_row(s.found);
  const SectorsRow* kept = sectors ? &*sectors : nullptr;
  FileStatus st = replacing ? files_.replace(*replacing, &s.image, &s.medium.files, kept)
                            : files_.add(s.record, &s.image, &s.medium.files, kept);
  if (!with_digests) return st;
  if (st.ok()) {
    const KnwRecord k = known_record(s.number, trimmed(s.image.get(img_sha256)), *s.digests,
                                     s.known.size() == 1 ? s.known.front() : nullptr);
    st = knw_.write(k);
    if (st == FileStatus::duplicate()) st = knw_.rewrite(k);
    if (!st.ok()) {
      filing_error_ = std::string(kDiskKnw.name) + ": " + status_words(st, knw_.last_error());
      if (!own) return FileStatus("30");
    }
  }
  if (!own) return st;
  if (st.ok()) {
    st = files_.lib.commit();
    if (!st.ok()) st = lib_failed(st);
  }
  if (st.ok()) return st;
  files_.lib.rollback();
  return st == "22" ? st : FileStatus("30");
}

// Which file failed the last filing and why.
const std::string& ScanRun::filing_error() const {
  return filing_error_.empty() ? files_.error() : filing_error_;
}

void ScanRun::file(const Scanned& s) {
  const std::string number(s.record.get(lib_number));
  begin_batch();
  const auto filed = [&](std::size_t& count, std::size_t& in_batch) {
    ++count;
    if (!files_.lib.in_transaction()) return;
    ++in_batch;
    const double open_for = std::chrono::duration<double>(std::chrono::steady_clock::now() - batch_start_).count();
    if (batch_added_ + batch_updated_ >= kBatch || open_for >= kBatchSeconds) {
      if (!commit_batch()) stopped_ = true;
    }
  };
  FileStatus st = file_with_digests(s, nullptr);
  if (st.ok()) {
    filed(added_, batch_added_);
    return;
  }
  if (st == "22" && options_.update) {
    LibRecord stored;
    st = files_.read(s.number, stored);
    const LibRecord replacing = with_scanned_fields(stored, s.record, today_);
    if (st.ok()) st = file_with_digests(s, &replacing);
    if (st.ok()) {
      filed(updated_, batch_updated_);
      note(printable(s.name) + ": " + number + " updated");
      return;
    }
  }
  if (st == "22") {
    ++left_alone_;
    note(printable(s.name) + ": " + number + " is on file, left alone (--update replaces its scanned fields)");
    return;
  }
  // A file that fails fails the rest too: the run stops here.
  ++failed_;
  stopped_ = true;
  note(printable(s.name) + ": " + number + " not filed: " + filing_error());
  if (files_.lib.in_transaction()) lose_batch(filing_error());
}

// Whether an image file is an archive (zip, 7z), whose members may carry
// the numbers its own name lacks.
bool is_archive(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[6] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const std::string_view h(head, n);
  return h.starts_with("PK\x03\x04") || h.starts_with("7z\xBC\xAF\x27\x1C");
}

void ScanRun::scan(std::size_t index, const std::string& given, const std::string& absolute) {
  const std::string name_only = std::filesystem::path(absolute).filename().string();
  if (!options_.number && !number_in_image_name(name_only) && !is_archive(absolute)) {
    refuse(given, "no diskette number in its name (a run of one to five digits; or --number)");
    return;
  }
  std::vector<Scanned> read;
  if (!read_medium(index, given, absolute, read)) return;
  const bool several = read.size() > 1;
  for (Scanned& s : read) {
    if (stopped_) break;
    // One image: its number from the file's name, else its member's.  An
    // archive of several: each from its member's name.
    const std::string file_name = std::filesystem::path(absolute).filename().string();
    const std::string member_name = std::filesystem::path(s.found.member).filename().string();
    std::optional<unsigned long> number = options_.number;
    if (!number && !several) number = number_in_image_name(file_name);
    if (!number && !member_name.empty()) number = number_in_image_name(member_name);
    if (!number || *number == 0 || *number > 99999) {
      refuse(s.name, options_.number ? "--number must be 1 to 99999"
                                     : "no diskette number in its name (a run of one to five digits; or --number)");
      continue;
    }
    if (several && options_.number) {
      refuse(s.name, "--number is for one image at a time, and the archive holds several");
      continue;
    }
    s.number = *number;
    // Lists give the digests of image files as they are (a container's
    // too); a wrapped image's member is not digested again here.
    if (s.found.member.empty() && s.found.wrapper.empty()) s.image_file = absolute;
    std::string kept = kept_path(absolute);
    if (!s.found.member.empty()) kept += "!" + cp437_name(s.found.member);
    scan_one(s, s.name, kept);
  }
}

void ScanRun::scan_one(Scanned& s, const std::string& given, const std::string& kept) {
  if (writing_ && !files_.lib.is_open() && !open_files()) {
    ++failed_;
    stopped_ = true;
    return;
  }
  s.record = proposed_record(s.medium, s.mounted, s.number, fields_, today_);
  s.image = image_record(s.medium, s.number, kept, today_);
  if (!s.found.container_code.empty())
    s.image.put_text(img_file_system, s.found.container_code + "/" + s.medium.file_system);
  const std::string digits(s.record.get(lib_number));
  if (s.record.get(lib_size) == " ")
    note(printable(given) + ": " + std::to_string(s.medium.size) + " bytes" +
                 (s.mounted ? " of file system" : "") + " is no diskette size; the size is left blank");
  if (s.medium.cut) note(printable(given) + ": the listing was cut at what could be walked");
  show_notes(s);
  const std::vector<unsigned long> same = same_content(s);
  if (!same.empty()) {
    std::string text = printable(given) + ": " + digits + " has the same content as";
    for (std::size_t i = 0; i < same.size(); ++i) {
      char n[8];
      std::snprintf(n, sizeof n, "%05lu", same[i]);
      text += (i ? ", " : " ") + std::string(n);
    }
    note(text);
  }
  seen_.emplace(s.medium.sha256, s.number);
  digest_for_lists_of(s);
  ++proposed_;
  if (!writing_ || writer_) {
    if (progress_) progress_->finish();
    show(s);
  }
  if (writing_) {
    file(s);
  } else if (asking_ && !stopped_ && wanted(s)) {
    writing_ = true;
    if (images_.is_open()) (void)images_.close();  // a reader would hold off the writes
    if (!files_.lib.is_open() && !open_files()) {
      writing_ = false;
      stopped_ = true;
      ++failed_;
      return;
    }
    file(s);
    writing_ = false;
  }
}

// The digests lists give, kept (a scan that files) or looked up (lists are
// loaded), and the entries they name: as the reading of the image made
// them, else made here.
void ScanRun::digest_for_lists_of(Scanned& s) {
  if (s.image_file.empty() || !lists_wanted()) {
    s.digests.reset();
    return;
  }
  if (!s.digests) {
    ListDigests d;
    std::string why;
    if (!digest_for_lists(s.image_file, d, why)) {
      note(printable(s.name) + ": not digested for the hash lists: " + printable(why));
      return;
    }
    s.digests = std::move(d);
  }
  s.known = lists_.matches(*s.digests);
  identified_ += !s.known.empty();
}

void ScanRun::summarise() const {
  std::string text = "scan: " + std::to_string(proposed_) + " scanned";
  if (options_.add || options_.update || added_ || left_alone_ || updated_)
    text += ", " + std::to_string(added_) + " added, " + std::to_string(updated_) + " updated, " +
            std::to_string(left_alone_) + " left alone";
  text += ", " + std::to_string(refused_.size()) + " refused";
  if (incomplete_) text += ", " + std::to_string(incomplete_) + " not read whole";
  if (!lists_.empty()) text += ", " + std::to_string(identified_) + " known to the hash lists";
  if (failed_) text += ", " + std::to_string(failed_) + " failed";
  const std::size_t not_reached = options_.media.size() - proposed_ - refused_.size();
  if (stopped_ && not_reached > 0) text += ", " + std::to_string(not_reached) + " not reached";
  session_.say(text);
  for (const std::string& r : refused_) session_.say("  refused " + r);
}

}  // namespace

void add_scan_command(CLI::App& app, Session& session, int& status) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* command = app.add_subcommand(
      "scan", "Propose a record for each diskette image or mounted diskette, and with --add file it");
  command->add_option("IMAGE|DIR", options->media, "Image files (raw sector images, ISO 9660, ...) or directories")
      ->required();
  command->add_option("--number", options->number, "The diskette number (one image only; else from its name)")
      ->option_text("N")
      ->check(CLI::Range(1ul, 99999ul));
  command->add_option("--box", options->box, "Box or container of every diskette")->option_text("B");
  command->add_option("--location", options->location, "Location code of every diskette")->option_text("L");
  command->add_option("--volume", options->volume, "Volume of every diskette (2of4)")->option_text("V");
  command->add_option("--words", options->words, "Secondary and alternate key words")->option_text("W1[,W2]");
  command->add_option("--format", options->format, "Print the proposals as data")->option_text("csv|tsv|json");
  command->add_flag("--add", options->add, "File each record (a number on file is left alone)");
  command->add_flag("--update", options->update,
                    "File each record; a number on file has its size, date and usage replaced (alone or with --add)");
  command->callback([&session, &status, options] { status = ScanRun(session, *options).run(); });
}

}  // namespace olvd::cli
