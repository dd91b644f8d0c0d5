/*
 * Checks the rules for feeds and versions with tables of accepted and rejected inputs. For feeds,
 * a valid document is built as JSON, one aspect of it is changed, and the dumped text goes through
 * parse_feed with the default sources and platform. The unchanged document is accepted, so a
 * rejection comes from that change. The size limit and the version order have tests of their own.
 */
#include "services/misc/update_feed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace updates {
namespace {

// Taken from the default sources, so links built from these pass the prefix rule and are judged by
// their tails.
const std::string kSite = default_update_sources().website_prefix;
const std::string kRepo = default_update_sources().repository_prefix;

// The linux entry has a bad link and lacks the other members, and extra is unknown to the parser.
// The document is accepted all the same, because only the requested platform's entry is judged and
// unknown members are ignored.
nlohmann::json good_feed() {
    return {{"schema", 1},
            {"product", "corvane-ime"},
            {"version", "0.1.8"},
            {"notes", "fixes"},
            {"platforms",
             {{"windows",
               {{"url", kSite + "0.1.8/setup.exe"},
                {"githubUrl", kRepo + "v0.1.8/setup.exe"},
                {"sha256", std::string(64, 'a')},
                {"bytes", 1024}}},
              {"linux", {{"url", "x"}}}}},
            {"extra", {1, 2}}};
}

TEST(UpdateFeed, AcceptsExactlyTheDocumentsTheRulesAllow) {
    using Change = void (*)(nlohmann::json&);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; kSite and kRepo
        // are globals.
        Change change;
        bool accepted;
    };
    // Numbers have to be JSON integers, so 1.0 and 1024.0 are rejected although their values would
    // do. Either link may use either prefix, so swapped prefixes pass. The size may be 1 to 2^31
    // inclusive; 2^64 - 1 fails because it turns into -1 as a signed value.
    const Case cases[] = {
        {"as is", [](nlohmann::json&) {}, true},
        {"schema 2", [](nlohmann::json& j) { j["schema"] = 2; }, false},
        {"schema 1.0", [](nlohmann::json& j) { j["schema"] = 1.0; }, false},
        {"schema \"1\"", [](nlohmann::json& j) { j["schema"] = "1"; }, false},
        {"no schema", [](nlohmann::json& j) { j.erase("schema"); }, false},
        {"product with a space", [](nlohmann::json& j) { j["product"] = "corvane-ime "; }, false},
        {"product in capitals", [](nlohmann::json& j) { j["product"] = "Corvane-IME"; }, false},
        {"platforms an array", [](nlohmann::json& j) { j["platforms"] = nlohmann::json::array({1}); }, false},
        {"no windows entry", [](nlohmann::json& j) { j["platforms"].erase("windows"); }, false},
        {"version in the entry only",
         [](nlohmann::json& j) {
             // Copied before the erase, since reading a missing member through operator[] would
             // insert a null.
             j["platforms"]["windows"]["version"] = j["version"];
             j.erase("version");
         },
         false},
        {"empty notes", [](nlohmann::json& j) { j["notes"] = ""; }, true},
        {"4000 Chinese characters", [](nlohmann::json& j) {
             std::string notes;
             // 4000 characters of three bytes each make 12,000 bytes, which pass because the limit
             // counts code points and not bytes.
             for (int i = 0; i < 4000; ++i) notes += "字";
             j["notes"] = notes;
         }, true},
        {"4001 code points", [](nlohmann::json& j) { j["notes"] = std::string(4001, 'n'); }, false},
        {"http link", [](nlohmann::json& j) { j["platforms"]["windows"]["url"] = "http://www.corvane-ime.org/releases/corvane-ime/a"; }, false},
        {"bare prefix", [](nlohmann::json& j) { j["platforms"]["windows"]["url"] = kSite; }, false},
        {"two dots", [](nlohmann::json& j) { j["platforms"]["windows"]["githubUrl"] = kRepo + "v1/setup..zip"; }, false},
        {"query", [](nlohmann::json& j) { j["platforms"]["windows"]["url"] = kSite + "a?b"; }, false},
        {"percent", [](nlohmann::json& j) { j["platforms"]["windows"]["url"] = kSite + "a%20b"; }, false},
        {"fragment", [](nlohmann::json& j) { j["platforms"]["windows"]["url"] = kSite + "a#b"; }, false},
        {"space", [](nlohmann::json& j) { j["platforms"]["windows"]["url"] = kSite + "a b"; }, false},
        {"backslash", [](nlohmann::json& j) { j["platforms"]["windows"]["url"] = kSite + "a\\b"; }, false},
        {"prefixes swapped", [](nlohmann::json& j) {
             j["platforms"]["windows"]["url"] = kRepo + "v1/a.exe";
             j["platforms"]["windows"]["githubUrl"] = kSite + "v1/a.exe";
         }, true},
        {"upper-case digest", [](nlohmann::json& j) { j["platforms"]["windows"]["sha256"] = std::string(64, 'A'); }, false},
        {"63-digit digest", [](nlohmann::json& j) { j["platforms"]["windows"]["sha256"] = std::string(63, 'a'); }, false},
        {"65-digit digest", [](nlohmann::json& j) { j["platforms"]["windows"]["sha256"] = std::string(65, 'a'); }, false},
        {"size 1", [](nlohmann::json& j) { j["platforms"]["windows"]["bytes"] = 1; }, true},
        {"size 2^31", [](nlohmann::json& j) { j["platforms"]["windows"]["bytes"] = 2147483648LL; }, true},
        {"size 2^31 + 1", [](nlohmann::json& j) { j["platforms"]["windows"]["bytes"] = 2147483649LL; }, false},
        {"size 0", [](nlohmann::json& j) { j["platforms"]["windows"]["bytes"] = 0; }, false},
        {"size -5", [](nlohmann::json& j) { j["platforms"]["windows"]["bytes"] = -5; }, false},
        {"size 1024.0", [](nlohmann::json& j) { j["platforms"]["windows"]["bytes"] = 1024.0; }, false},
        {"size \"1024\"", [](nlohmann::json& j) { j["platforms"]["windows"]["bytes"] = "1024"; }, false},
        {"size 2^64 - 1", [](nlohmann::json& j) { j["platforms"]["windows"]["bytes"] = UINT64_MAX; }, false},
    };
    for (const Case& c : cases) {
        // Each case changes a fresh document, so changes do not add up.
        nlohmann::json feed = good_feed();
        c.change(feed);
        const std::string text = feed.dump();
        const std::optional<Feed> parsed = parse_feed(text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        if (parsed) {
            // The raw text has to be the input byte for byte and pass a second parse, so the
            // parser may not normalise it.
            EXPECT_EQ(parsed->raw_json, text) << c.name;
            EXPECT_TRUE(parse_feed(parsed->raw_json)) << c.name;
        }
    }
}

TEST(UpdateFeed, SizeLimitIsCheckedBeforeParsing) {
    const std::string text = good_feed().dump();
    std::string exact = text;
    // Spaces before the closing brace bring the document to exactly 65,536 bytes, the largest size
    // accepted. One more space at the end would still be valid JSON, so it is the length that
    // rejects it.
    exact.insert(exact.size() - 1, std::string(kMaxFeedBytes - text.size(), ' '));
    ASSERT_EQ(exact.size(), kMaxFeedBytes);
    EXPECT_TRUE(parse_feed(exact));
    EXPECT_FALSE(parse_feed(exact + " "));
    EXPECT_FALSE(parse_feed(text + "x"));  // trailing text
    EXPECT_FALSE(parse_feed("{\"schema\": 1, /* no */ \"product\": \"corvane-ime\"}"));
}

TEST(UpdateFeed, VersionsAndTheirOrder) {
    struct Case {
        const char* text;
        std::optional<VersionTriple> expected;
    };
    // A part may have five digits, so 99999 passes and 100000 does not. A missing, extra or empty
    // part, a suffix or a leading space rejects the whole text.
    const Case cases[] = {
        {"0.1.7", VersionTriple{0, 1, 7}},  {"10.0.0", VersionTriple{10, 0, 0}},
        {"99999.99999.99999", VersionTriple{99999, 99999, 99999}},
        {"01.2.3", std::nullopt},          {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},         {"1.2.3-beta", std::nullopt},
        {" 0.1.7", std::nullopt},          {"100000.0.0", std::nullopt},
        {"", std::nullopt},                {"1..2", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
    // std::array compares number by number from the left, so 10 beats 9 here, where a comparison
    // as text would put 0.10.0 below 0.9.9.
    EXPECT_GT(*parse_version("0.10.0"), *parse_version("0.9.9"));
    EXPECT_GT(*parse_version("1.0.0"), *parse_version("0.99999.99999"));
}

}  // namespace
}  // namespace updates
