/*
 * Collects, for each path word of a query, the files whose path matches it: the index proposes
 * candidates and the query decides.
 */
#include "common/file_search.h"

#include <algorithm>

namespace olvd {

FileStatus file_hits(const Query& query, FileIndex* index, FileHits& hits) {
  hits.clear();
  const std::vector<std::size_t> words = query.path_words();
  if (!index || words.empty()) return FileStatus::success();
  std::size_t size = 0;
  // Hits are indexed by word number: words 0 and 3 give four slots, 1 and 2 staying empty.
  for (std::size_t w : words) size = std::max(size, w + 1);
  hits.resize(size);
  for (std::size_t w : words) {
    auto& into = hits[w];
    FileStatus s = index->candidates(query.path_pieces(w), [&](unsigned long number, const FileRow& row) {
      if (!into.count(number) && query.matches_path(w, row.path)) into.emplace(number, row.path);
      return true;
    });
    // Hits gathered before the failure stay in `hits`.
    if (!s.ok()) return s;
  }
  return FileStatus::success();
}

}  // namespace olvd
