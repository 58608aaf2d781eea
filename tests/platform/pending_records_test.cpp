#include "platform/file_service/pending_records.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace olvd {
namespace {

// Keys that agree over long stretches, bytes above 0x7F (which order
// after letters), and keys longer than 24 bytes: every key is kept once
// and handed over in byte order.
TEST(PendingRecords, KeepsEachKeyOnceAndHandsThemOverInKeyOrder) {
  struct Case {
    const char* name;
    std::size_t record_length;
    Field key;
    std::size_t varying;  // the key bytes that differ from key to key, at its end
  };
  const Case kCases[] = {
      {"a 5-byte key, as the library's", 12, Field{0, 5}, 5},
      {"a 21-byte key, as the key-word index's", 22, Field{0, 21}, 6},
      {"a 30-byte key that ties over its first 24 bytes", 34, Field{2, 30}, 6},
  };
  for (const Case& c : kCases) {
    std::mt19937 random(7);
    PendingRecords pending(c.record_length, c.key);
    std::set<std::string> keys;
    for (int n = 0; n < 20000; ++n) {
      std::string record(c.record_length, '.');
      std::string key(c.key.length, 'K');
      for (std::size_t i = c.key.length - c.varying; i < c.key.length; ++i) {
        const char few[] = {'\0', 'A', 'B', '\x80', '\xff'};
        key[i] = few[random() % 5];
      }
      record.replace(c.key.offset, c.key.length, key);
      record.back() = static_cast<char>(n);
      const bool fresh = keys.insert(key).second;
      ASSERT_EQ(pending.add(record.data()), fresh) << c.name << ", record " << n;
    }
    ASSERT_EQ(pending.size(), keys.size()) << c.name;
    std::vector<std::string> order;
    for (std::uint32_t i : pending.sorted()) order.emplace_back(pending.at(i) + c.key.offset, c.key.length);
    EXPECT_TRUE(std::equal(order.begin(), order.end(), keys.begin(), keys.end())) << c.name;
  }
}

}  // namespace
}  // namespace olvd
