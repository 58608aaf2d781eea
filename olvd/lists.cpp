// olvd lists [add FILE|DIR... | remove NAME...]: the hash lists the
// catalogue identifies its diskettes by, kept in its list file DISK-LST.DAT.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "olvd/commands.h"
#include "olvd/list_reader.h"
#include "olvd/record_text.h"
#include "platform/file_service/hash_lists.h"
#include "platform/text_encoding.h"
#include "platform/thread.h"

namespace olvd::cli {

namespace {

struct ListsOptions {
  std::vector<std::string> add, remove;
  bool adding = false, removing = false;
};

// The list's name: its file's name without the extension ("ibm5150").
std::string list_name(const std::string& path) {
  return std::filesystem::path(path).stem().string().substr(0, 32);
}

// The files to load: each file given, and the files of a directory given
// (not its subdirectories), in name order.
std::vector<std::pair<std::string, bool>> files_to_load(const std::vector<std::string>& given) {
  std::vector<std::pair<std::string, bool>> files;  // path, whether it was named itself
  for (const std::string& g : given) {
    std::error_code ec;
    if (!std::filesystem::is_directory(g, ec)) {
      files.emplace_back(g, true);
      continue;
    }
    std::vector<std::string> inside;
    for (const auto& e : std::filesystem::directory_iterator(g, ec))
      if (e.is_regular_file(ec)) inside.push_back(e.path().string());
    std::sort(inside.begin(), inside.end());
    for (std::string& p : inside) files.emplace_back(std::move(p), false);
  }
  return files;
}

// One file's reading: what the reader gave, its entries held until they
// are written in the file's turn.
struct FileRead {
  ListRead read;
  std::vector<ListEntry> entries;
  bool ok = false, done = false;
  bool streamed = false;  // too large to hold: read as it is written
};

// The files are read by a few threads, a few files ahead of the one
// being written (reading is most of the work; the list file is written by
// this thread alone, in the files' order).  What is held ahead is bounded:
// at most kAhead files of at most kHeldBytes in all, and a file larger
// than kHeldOne is not read ahead but read as it is written, in bounded
// memory.  Without threads each file is read so.
class ListReading {
 public:
  explicit ListReading(const std::vector<std::pair<std::string, bool>>& files)
      : files_(files), reads_(files.size()) {
    if (files.size() < 2) return;
    for (const auto& f : files) {
      std::error_code ec;
      const std::uintmax_t n = std::filesystem::file_size(f.first, ec);
      sizes_.push_back(ec ? 0 : n);
    }
    const unsigned wanted = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned k = 0; k < wanted; ++k) {
      auto t = std::make_unique<Thread>();
      if (!t->start([this] { work(); })) break;
      threads_.push_back(std::move(t));
    }
    parallel_ = !threads_.empty();
  }
  ~ListReading() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      taken_ = files_.size();
    }
    moved_.notify_all();
    for (auto& t : threads_) {
      try {
        t->join();
      } catch (...) {
      }
    }
  }

  // File i read ahead by the threads, or marked to be read as it is written;
  // each file asked for once, in order.
  FileRead& take(std::size_t i) {
    if (!parallel_) {
      reads_[i].streamed = true;
      return reads_[i];
    }
    std::unique_lock<std::mutex> lock(m_);
    written_ = i;
    moved_.notify_all();
    read_.wait(lock, [&] { return reads_[i].done; });
    return reads_[i];
  }
  void release(std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!reads_[i].streamed && !sizes_.empty()) held_ -= std::min(held_, sizes_[i]);
      reads_[i] = FileRead{};
    }
    moved_.notify_all();
  }

 private:
  static constexpr std::size_t kAhead = 32;
  static constexpr std::uintmax_t kHeldBytes = 64u << 20, kHeldOne = 16u << 20;

  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(m_);
        moved_.wait(lock, [&] {
          return stop_ || (taken_ < std::min(files_.size(), written_ + kAhead) &&
                           (held_ == 0 || held_ + std::min(sizes_[taken_], kHeldOne) <= kHeldBytes));
        });
        if (stop_ || taken_ >= files_.size()) return;
        i = taken_++;
        if (sizes_[i] > kHeldOne) {
          reads_[i].streamed = reads_[i].done = true;
          read_.notify_all();
          continue;
        }
        held_ += sizes_[i];
      }
      FileRead r;
      FileStatus unused("00");
      const HashLists::Sink keep = [&](const ListEntry& e) {
        r.entries.push_back(e);
        return FileStatus("00");
      };
      r.ok = read_hash_list(files_[i].first, keep, r.read, unused);
      r.done = true;
      {
        std::lock_guard<std::mutex> lock(m_);
        reads_[i] = std::move(r);
      }
      read_.notify_all();
    }
  }

  const std::vector<std::pair<std::string, bool>>& files_;
  std::vector<FileRead> reads_;
  std::vector<std::unique_ptr<Thread>> threads_;
  bool parallel_ = false;
  std::mutex m_;
  std::condition_variable moved_, read_;
  std::vector<std::uintmax_t> sizes_;
  std::uintmax_t held_ = 0;  // bytes of the files read ahead and not yet written
  std::size_t taken_ = 0, written_ = 0;
  bool stop_ = false;
};

int add_lists(Session& session, HashLists& lists, const std::vector<std::string>& given) {
  const auto files = files_to_load(given);
  if (!lists.begin().ok()) {
    session.say("lists: " + lists.last_error());
    return kFailure;
  }
  Progress progress(session, "loading lists", files.size());
  std::size_t loaded = 0, passed = 0, refused = 0;
  std::uint64_t entries = 0;
  std::map<std::string, std::string> put_from;  // each list put in this run: its name, its file
  ListReading reading(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    progress.step(i);
    const auto& [path, named] = files[i];
    FileRead& r = reading.take(i);
    const ListRead& read = r.read;
    ListSummary summary;
    summary.name = list_name(path);
    summary.source = path;
    // A list is kept by its name, so a second file of the same name would
    // replace the first one loaded in this run: it is refused instead.
    // A file of a directory that is no list is passed over as ever.
    const auto first = put_from.find(summary.name);
    if (first != put_from.end() && (r.streamed || (r.ok && !r.entries.empty()))) {
      reading.release(i);
      session.say("lists: " + printable(path) + " has the name " + printable(summary.name) + " of " +
                  printable(first->second) + ", loaded before it; not loaded");
      ++refused;
      continue;
    }
    bool read_ok = false;
    FileStatus s("00");
    if (r.streamed) {
      FileStatus sink_status("00");
      s = lists.put_list(summary, [&](const HashLists::Sink& sink) {
        read_ok = read_hash_list(path, sink, r.read, sink_status) && summary.entries > 0;
        summary.format = read.format;
        summary.title = read.title;
        summary.skipped = read.skipped;
        return read_ok;
      });
      if (s.ok() && !sink_status.ok()) s = sink_status;
    } else {
      summary.format = read.format;
      summary.title = read.title;
      summary.skipped = read.skipped;
      read_ok = r.ok && !r.entries.empty();
      if (read_ok)
        s = lists.put_list(summary, [&](const HashLists::Sink& sink) {
          for (const ListEntry& e : r.entries)
            if (!sink(e).ok()) return false;
          return true;
        });
    }
    const std::string why = !read.why.empty() ? read.why : printable(path) + " has no diskette with a digest";
    reading.release(i);
    if (!s.ok()) {
      progress.finish();
      lists.rollback();
      session.say("lists: " + lists.last_error());
      return kFailure;
    }
    if (!read_ok) {
      // A file of a directory that is no list, or a list of no diskettes,
      // is passed over; one named on its own is refused.
      if (named) {
        session.say("lists: " + why + "; not loaded");
        ++refused;
      } else {
        ++passed;
      }
      continue;
    }
    ++loaded;
    put_from.emplace(summary.name, path);
    entries += summary.entries;
    if (summary.skipped > 0)
      session.say("lists: " + printable(summary.name) + ": " + std::to_string(summary.skipped) +
                  " entries without a usable digest skipped");
  }
  progress.finish();
  if (!lists.commit().ok()) {
    session.say("lists: " + lists.last_error() + "; nothing was loaded");
    return kFailure;
  }
  std::string text = "lists: " + std::to_string(loaded) + (loaded == 1 ? " list" : " lists") + " loaded, " +
                     std::to_string(entries) + " diskettes";
  if (passed > 0) text += "; " + std::to_string(passed) + " files that are no diskette lists passed over";
  session.say(text);
  return refused > 0 ? kFailure : kSuccess;
}

int show_lists(Session& session, HashLists& lists) {
  std::vector<ListSummary> all;
  if (!lists.summaries(all).ok()) {
    session.say("lists: " + lists.last_error());
    return kFailure;
  }
  if (all.empty()) {
    session.say("lists: no hash list is loaded");
    return kSuccess;
  }
  std::printf("%-20s %-10s %9s %9s %8s  %s\n", "Name", "Format", "Entries", "Digests", "Skipped", "Title");
  for (const ListSummary& s : all)
    std::printf("%-20s %-10s %9llu %9llu %8llu  %s\n", printable(s.name).c_str(), s.format.c_str(),
                static_cast<unsigned long long>(s.entries), static_cast<unsigned long long>(s.digests),
                static_cast<unsigned long long>(s.skipped), printable(s.title).c_str());
  return kSuccess;
}

int run_lists(Session& session, const ListsOptions& options) {
  std::vector<std::string> absolute;
  for (const std::string& p : options.add) absolute.push_back(absolute_path(p));
  const bool writing = options.adding || options.removing;
  if (!session.enter_catalogue(writing ? Session::Access::change : Session::Access::read)) return kFailure;
  HashLists lists;
  const FileStatus s = lists.open(kListFileName, writing);
  if (s.code() == "35") {
    session.say("lists: no hash list is loaded (olvd lists add FILE|DIR loads some)");
    return kSuccess;
  }
  if (!s.ok()) {
    session.say("lists: " + lists.last_error());
    return kFailure;
  }
  if (options.adding) return add_lists(session, lists, absolute);
  if (options.removing) {
    int status = kSuccess;
    for (const std::string& name : options.remove) {
      const FileStatus r = lists.remove_list(name);
      if (r.ok()) {
        session.say("lists: " + printable(name) + " removed");
      } else {
        session.say("lists: " + printable(name) + ": " + lists.last_error());
        status = kFailure;
      }
    }
    return status;
  }
  return show_lists(session, lists);
}

}  // namespace

void add_lists_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand("lists", "Show, load or remove the hash lists diskettes are identified by");
  auto options = std::make_shared<ListsOptions>();
  CLI::App* add = command->add_subcommand("add", "Load hash lists (MAME software lists, Logiqx or clrmamepro DATs)");
  add->add_option("FILE", options->add, "A list, or a directory of lists")->required();
  add->callback([options] { options->adding = true; });
  CLI::App* remove = command->add_subcommand("remove", "Remove loaded lists by name");
  remove->add_option("NAME", options->remove, "The list's name, as olvd lists shows it")->required();
  remove->callback([options] { options->removing = true; });
  command->final_callback([&session, &status, options] { status = run_lists(session, *options); });
}

}  // namespace olvd::cli
