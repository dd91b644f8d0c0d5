/*
 * Turns the text of an update feed into a Feed, or into nothing when a rule is broken. parse_feed
 * checks the length, parses the JSON, picks the requested platform's entry and passes its members
 * through small validators for version, links and digest. Links are judged against the sources the
 * caller gives, so the same rules serve real and loopback addresses. The default sources are the
 * only state, and they are constant.
 */
#include "services/misc/update_feed.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace updates {
namespace {

// Compares plain char values, so the bytes of multi-byte UTF-8 text are simply no digits;
// std::isdigit must not be given a negative char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 0, or 1 to 99999 without leading zeros, and nothing else.
std::optional<int> version_part(std::string_view part) {
    // Five digits at most keep the value at 99999 or below, so the sum in the loop cannot overflow
    // an int.
    if (part.empty() || part.size() > 5 || !std::all_of(part.begin(), part.end(), is_digit)) return std::nullopt;
    // A lone 0 passes and 01 does not, so a version has one spelling and notify_step can compare
    // versions as text.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    int value = 0;
    for (const char c : part) value = value * 10 + (c - '0');
    return value;
}

bool is_link_tail_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '.' || c == '/' ||
           c == '-';
}

bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the three bytes of 字 count
// as one.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A string member, or nullopt when it is missing or of another type.
std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// True for signed and unsigned JSON integers, but not for 1.0, which is parsed as a float.
bool is_integer(const nlohmann::json& value) { return value.is_number_integer(); }

}  // namespace

const UpdateSources& default_update_sources() {
    static const UpdateSources sources{
        "https://www.corvane-ime.org/releases/corvane-ime/update.json",
        "https://raw.githubusercontent.com/corvane/corvane-ime/main/updates/latest.json",
        "https://www.corvane-ime.org/releases/corvane-ime/",
        "https://github.com/corvane/corvane-ime/releases/download/",
    };
    return sources;
}

std::optional<VersionTriple> parse_version(std::string_view text) {
    VersionTriple triple{};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const std::optional<int> part = version_part(text.substr(0, dot));
        if (!part) return std::nullopt;
        triple[static_cast<std::size_t>(i)] = *part;
        text.remove_prefix(i < 2 ? dot + 1 : dot);
    }
    return triple;
}

bool is_release_url(std::string_view link, const UpdateSources& sources) {
    std::string_view tail;
    // Every string starts with an empty prefix, so an empty one is skipped; it would otherwise
    // admit links to any host.
    if (!sources.website_prefix.empty() && link.starts_with(sources.website_prefix)) {
        tail = link.substr(sources.website_prefix.size());
    } else if (!sources.repository_prefix.empty() && link.starts_with(sources.repository_prefix)) {
        tail = link.substr(sources.repository_prefix.size());
    } else {
        return false;
    }
    // Single dots are allowed in the tail, so two in a row need a test of their own, or a path
    // could climb out of the prefix.
    if (link.find("..") != std::string_view::npos) return false;
    return !tail.empty() && std::all_of(tail.begin(), tail.end(), is_link_tail_char);
}

std::optional<Feed> parse_feed(std::string_view text, std::string_view platform_key, const UpdateSources& sources) {
    if (text.size() > kMaxFeedBytes) return std::nullopt;
    // With exceptions off, a syntax error or trailing text gives a discarded value.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    try {
        const auto schema = root.find("schema");
        if (schema == root.end() || !is_integer(*schema) || schema->get<std::int64_t>() != 1) return std::nullopt;
        // A missing product is nullopt, which also differs from the literal and so is rejected
        // here.
        if (text_member(root, "product") != "corvane-ime") return std::nullopt;
        const auto platforms = root.find("platforms");
        if (platforms == root.end() || !platforms->is_object()) return std::nullopt;
        const auto entry = platforms->find(std::string(platform_key));
        if (entry == platforms->end() || !entry->is_object()) return std::nullopt;

        Feed feed;
        std::optional<std::string> version = text_member(root, "version"), notes = text_member(root, "notes"),
                                   url = text_member(*entry, "url"), github = text_member(*entry, "githubUrl"),
                                   digest = text_member(*entry, "sha256");
        // All five are dereferenced below, so each must be present first.
        if (!version || !notes || !url || !github || !digest) return std::nullopt;
        feed.version = std::move(*version);
        feed.notes = std::move(*notes);
        feed.url = std::move(*url);
        feed.github_url = std::move(*github);
        feed.sha256 = std::move(*digest);
        feed.raw_json = std::string(text);
        if (!parse_version(feed.version) || code_points(feed.notes) > 4000) return std::nullopt;
        if (!is_release_url(feed.url, sources) || !is_release_url(feed.github_url, sources)) return std::nullopt;
        if (!is_lower_hex_digest(feed.sha256)) return std::nullopt;
        const auto bytes = entry->find("bytes");
        if (bytes == entry->end() || !is_integer(*bytes)) return std::nullopt;
        // An unsigned value beyond the signed range reads as negative, as a cast would.
        const std::int64_t size =
            bytes->is_number_unsigned() ? static_cast<std::int64_t>(bytes->get<std::uint64_t>()) : bytes->get<std::int64_t>();
        // An unsigned 2^64 - 1 arrives here as -1 and fails the lower bound; 2^31 itself is still
        // accepted.
        if (size < 1 || size > 2147483648LL) return std::nullopt;
        return feed;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace updates
