#include "catalogue/file_search.h"

#include <algorithm>

namespace olvd {

FileStatus file_hits(const Query& query, FileIndex* index, FileHits& hits) {
  hits.clear();
  const std::vector<std::size_t> words = query.path_words();
  if (!index || words.empty()) return FileStatus::success();
  std::size_t size = 0;
  for (std::size_t w : words) size = std::max(size, w + 1);
  hits.resize(size);
  for (std::size_t w : words) {
    auto& into = hits[w];
    // The first path in path order of each diskette is the one shown.
    const auto take = [&](unsigned long number, std::string_view path) {
      const auto at = into.find(number);
      if (at != into.end() && at->second <= path) return true;
      if (!query.matches_path(w, path)) return true;
      if (at == into.end()) into.emplace(number, std::string(path));
      else at->second.assign(path);
      return true;
    };
    // A whole name is looked up in the name list; other words are narrowed
    // by the trigrams.
    std::string name;
    bool prefix = false;
    FileStatus s = index->has_name_list() && query.name_of_word(w, name, prefix)
                       ? index->named(name, prefix, take)
                       : index->candidates(query.path_pieces(w), take);
    if (!s.ok()) return s;
  }
  return FileStatus::success();
}

}  // namespace olvd
