/*
 * Checks which key the cache gives up when it is full, and that an empty list counts as a stored
 * value.
 */
#include "engine/dictionaries/lru_cache.h"

#include <gtest/gtest.h>

namespace {

// Each script runs on a cache of capacity 2: "+A" puts A, "?A" finds A, "=A" gets A.
struct RecencyCase {
    const char* name;
    std::vector<std::string> script;
    // The key pushed out when C is put, because A and B fill both places by then.
    std::string dropped;
};

TEST(LruCache, DropsTheLeastRecentlyUsedKey) {
    const RecencyCase cases[] = {
        {"oldest put goes first", {"+A", "+B", "+C"}, "A"},
        {"a replacement keeps its rank", {"+A", "+B", "+A", "+C"}, "A"},
        {"find makes a key the newest", {"+A", "+B", "?A", "+C"}, "B"},
        {"get leaves the order alone", {"+A", "+B", "=A", "+C"}, "A"},
    };
    for (const RecencyCase& c : cases) {
        quanpin::LruCache<int> cache(2);
        int value = 0;
        for (const std::string& step : c.script) {
            const std::string key = step.substr(1);
            if (step[0] == '+') {
                cache.put(key, ++value);
            } else if (step[0] == '?') {
                EXPECT_NE(cache.find(key), nullptr) << c.name;
            } else {
                EXPECT_TRUE(cache.get(key).has_value()) << c.name;
            }
        }
        EXPECT_EQ(cache.size(), 2u) << c.name;
        // Checked with get, which leaves the recency order as it is.
        EXPECT_FALSE(cache.get(c.dropped).has_value()) << c.name;
    }
}

TEST(LruCache, HoldsCapacityKeysAndStoresEmptyValues) {
    quanpin::CandidateCache cache(128);
    // 129 keys in 128 places push out exactly one, the oldest, k0.
    for (int i = 0; i < 129; ++i) cache.put("k" + std::to_string(i), {});
    EXPECT_EQ(cache.size(), 128u);
    EXPECT_FALSE(cache.get("k0").has_value());
    ASSERT_TRUE(cache.get("k1").has_value()) << "an empty list is a hit";
    EXPECT_TRUE(cache.get("k1")->empty());

    // Replaces the empty list under a stored key, so the size does not grow and nothing is
    // dropped.
    cache.put("k1", {schemes::WordItem("k1", "x", 1, 2, "k1")});
    ASSERT_NE(cache.find("k1"), nullptr);
    EXPECT_EQ(cache.find("k1")->at(0).text, "x");
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.find("k1"), nullptr);
}

}  // namespace
