/*
 * Tallies diskette records one at a time and turns the tallies into ordered lists for display.
 * add() fills the maps; years(), sizes() and boxes() only read them. One table of size codes
 * drives the meanings, the legend and the listing order.
 */
#include "olvd/collection_stats.h"

#include <algorithm>

#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

struct SizeCode {
  std::string_view code, meaning;
};
constexpr SizeCode kSizeCodes[] = {{"1", "1.2 MB"}, {"2", "360 KB"}, {"3", "720 KB"}, {"4", "1.44 MB"}};

}  // namespace

std::string_view size_meaning(std::string_view code) {
  for (const SizeCode& s : kSizeCodes)
    if (s.code == code) return s.meaning;
  return {};
}

std::string size_legend() {
  std::string legend;
  for (const SizeCode& s : kSizeCodes)
    legend.append(legend.empty() ? "" : ", ").append(s.code).append(" = ").append(s.meaning);
  return legend;
}

void CollectionStats::add(const LibRecord& r) {
  ++diskettes_;
  const int year = year_of(r.get(lib_date));
  if (year < 0) ++undated_;
  else ++years_[year];
  // Trimmed here because sizes() looks the bare codes up in this map.
  ++sizes_[trimmed(r.get(lib_size))];
  ++boxes_[std::string(r.get(lib_box))];  // in the order of the stored bytes
}

std::vector<CollectionStats::Count> CollectionStats::years() const {
  std::vector<Count> out;
  // An empty map has no first or last year for the loop below to read.
  if (years_.empty()) return out;
  for (int y = years_.begin()->first; y <= years_.rbegin()->first; ++y) {
    const auto it = years_.find(y);
    out.push_back(Count{std::to_string(y), it == years_.end() ? 0 : it->second});
  }
  return out;
}

std::vector<CollectionStats::Count> CollectionStats::sizes() const {
  std::vector<Count> out;
  for (const SizeCode& s : kSizeCodes) {
    const auto it = sizes_.find(std::string(s.code));
    out.push_back(Count{std::string(s.code), it == sizes_.end() ? 0 : it->second});
  }
  // Codes outside the table follow, in the map's key order; an empty meaning marks them.
  for (const auto& [code, n] : sizes_)
    if (size_meaning(code).empty()) out.push_back(Count{code, n});
  return out;
}

std::vector<CollectionStats::Count> CollectionStats::boxes() const {
  std::vector<Count> out;
  for (const auto& [box, n] : boxes_) out.push_back(Count{trimmed(box), n});
  return out;
}

std::string block_bar(std::size_t count, std::size_t most, std::size_t width) {
  if (count == 0 || most == 0) return {};
  // Rounded to the nearest half block: 1 of 3 at width 10 gives (20 + 1) / 3 = 7 halves, three
  // full blocks and a half.
  const std::size_t halves = std::max<std::size_t>(1, (count * width * 2 + most / 2) / most);
  std::string bar(halves / 2, '\xDB');  // full block
  if (halves % 2) bar += '\xDD';         // left half block
  return bar;
}

}  // namespace olvd::cli
