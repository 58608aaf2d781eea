// olvd lists [add FILE|DIR... | remove NAME...]: the hash lists the
// catalogue identifies its diskettes by, kept in its list file DISK-LST.DAT.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/hash_lists.h"
#include "olvd/commands.h"
#include "olvd/list_reader.h"
#include "common/text_map.h"
#include "olvd/record_text.h"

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

int add_lists(Session& session, HashLists& lists, const std::vector<std::string>& given) {
  const auto files = files_to_load(given);
  if (!lists.begin().ok()) {
    session.say("lists: " + lists.last_error());
    return kFailure;
  }
  Progress progress(session, "loading lists", files.size());
  std::size_t loaded = 0, passed = 0, refused = 0, done = 0;
  std::uint64_t entries = 0;
  for (const auto& [path, named] : files) {
    progress.step(done++);
    ListSummary summary;
    summary.name = list_name(path);
    summary.source = path;
    ListRead read;
    FileStatus sink_status("00");
    bool read_ok = false;
    const FileStatus s = lists.put_list(summary, [&](const HashLists::Sink& sink) {
      read_ok = read_hash_list(path, sink, read, sink_status) && summary.entries > 0;
      summary.format = read.format;
      summary.title = read.title;
      summary.skipped = read.skipped;
      return read_ok;
    });
    if (!s.ok() || !sink_status.ok()) {
      progress.finish();
      lists.rollback();
      session.say("lists: " + lists.last_error());
      return kFailure;
    }
    if (!read_ok) {
      // A file of a directory that is no list, or a list of no diskettes,
      // is passed over; one named on its own is refused.
      const std::string why = !read.why.empty() ? read.why : printable(path) + " has no diskette with a digest";
      if (named) {
        session.say("lists: " + why + "; not loaded");
        ++refused;
      } else {
        ++passed;
      }
      continue;
    }
    ++loaded;
    entries += summary.entries;
    if (read.skipped > 0)
      session.say("lists: " + printable(summary.name) + ": " + std::to_string(read.skipped) +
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
