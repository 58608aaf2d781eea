// Where a table's rows lie in a catalogue file, for tests that damage them:
// the bytes of its root page (in a small file, the page holding all its
// rows), found from the file's own page size and schema.
//
//   const auto [begin, end] = test::root_page_bytes("DISK-LIB.DAT", "records");
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace olvd::test {

// [begin, end) of the root page of the table or index `name` in `file`;
// {0, 0} when the file has no such table.
std::pair<std::size_t, std::size_t> root_page_bytes(const std::string& file, const std::string& name);

}  // namespace olvd::test
