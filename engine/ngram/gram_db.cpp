/*
 * Scores a word after a context by looking up their encoded bytes in a double-array trie read
 * straight from a mapped file. open checks the header and sets units_ and unit_count_ last, so a
 * failed open leaves the object closed. score encodes both texts, walks from each suffix of the
 * context into the word and keeps the best value found. It steps through encoded text by first
 * bytes alone, so encode_key and encoded_unit_length must change together. The cache at the end
 * shares one instance per path under a mutex.
 */
#include "engine/ngram/gram_db.h"

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "app/utf8_walk.h"

namespace gram {
namespace {

namespace bip = boost::interprocess;

// The last header fields read are the unit count at byte 36 and the offset at byte 40, four bytes
// each.
constexpr std::uint64_t kHeaderSize = 44;
// Leaves out the terminating zero; whatever follows the slash in the file is not compared.
constexpr std::size_t kMagicSize = 14;
constexpr char kMagic[] = "Rime::Grammar/";
constexpr std::size_t kMaxMatches = 8;
// In code points; a max_length above 9 therefore acts as 9.
constexpr std::int32_t kMaxWindow = 8;

// A file's bytes for a message: printable ASCII as it is, any other byte as \xNN, so that no raw
// byte of a foreign file reaches a message or the log.
std::string printable_bytes(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
        } else {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

// Going byte by byte gives little-endian on every host and needs no alignment of `p`.
std::uint32_t read_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Double-array unit fields.
std::uint32_t unit_label(std::uint32_t u) {
    // Bit 31 stays in the label, so a unit with that bit set, as in 0x80000041, never equals a
    // byte and walk cannot step onto it.
    return u & 0x800000FFu;
}
std::uint64_t unit_offset(std::uint32_t u) {
    // Bit 9 moves the offset up by 8 more bits: 0x600 gives 1 << 8 = 256.
    return static_cast<std::uint64_t>(u >> 10) << ((u & 0x200u) >> 6);
}
bool unit_has_leaf(std::uint32_t u) {
    return ((u >> 8) & 1u) != 0;
}

// Number of encoded code points of `encoded` needed to cover its first `length` bytes.
std::size_t encoded_units_covering(std::string_view encoded, std::size_t length) {
    // A code point covered only in part counts in full: for E2 8E C8, lengths 1, 2 and 3 all give
    // 1.
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < length && pos < encoded.size(); ++count)
        pos += encoded_unit_length(static_cast<unsigned char>(encoded[pos]));
    return count;
}

}  // namespace

// Members are destroyed in reverse: the view is unmapped before the file is closed.
struct GramDb::Mapping {
    bip::file_mapping file;
    bip::mapped_region view;
};

// Both are defined here because destroying the unique_ptr needs the complete Mapping.
GramDb::GramDb() = default;
GramDb::~GramDb() = default;

bool GramDb::open(const std::filesystem::path& path) {
    last_error_.clear();
    units_ = nullptr;
    unit_count_ = 0;
    auto fail = [this](std::string text) {
        last_error_ = std::move(text);
        return false;
    };
    mapping_ = std::make_unique<Mapping>();
    try {
        mapping_->file = bip::file_mapping(path.c_str(), bip::read_only);
    } catch (const std::exception&) {
        return fail("cannot open file");
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return fail("empty file");
    try {
        mapping_->view = bip::mapped_region(mapping_->file, bip::read_only, 0, static_cast<std::size_t>(size));
    } catch (const std::exception&) {
        return fail("cannot map view");
    }
    // The file may have changed size between the query and the mapping: trust the view.
    const std::uint64_t mapped = mapping_->view.get_size();
    const auto* base = static_cast<const unsigned char*>(mapping_->view.get_address());
    // Must come before the comparison and the two reads below, which need these 44 bytes.
    if (mapped < kHeaderSize) return fail("file too small for Metadata");
    if (std::memcmp(base, kMagic, kMagicSize) != 0)
        return fail("format magic mismatch: " + printable_bytes(base, kMagicSize));
    const std::uint32_t count = read_u32(base + 36);
    // The offset counts from its own position, byte 40, so 4 puts the units right after the
    // header. It is signed and has to be tested before widening, which would turn a negative value
    // into a huge one.
    const auto offset = static_cast<std::int32_t>(read_u32(base + 40));
    if (offset < 0) return fail("double-array image out of bounds");
    const std::uint64_t start = 40 + static_cast<std::uint64_t>(offset);
    // In 64 bits even a count of 0xFFFFFFFF cannot wrap. A count of 0 passes with start at the end
    // of the file, which makes an empty trie valid.
    const std::uint64_t end = start + 4 * static_cast<std::uint64_t>(count);
    if (start > mapped || end > mapped) return fail("double-array image out of bounds");
    units_ = base + start;
    unit_count_ = count;
    return true;
}

bool GramDb::is_open() const {
    return units_ != nullptr;
}

// Does no range check: the caller must keep `index` below unit_count_.
std::uint32_t GramDb::unit(std::uint64_t index) const {
    return read_u32(units_ + 4 * index);
}

bool GramDb::walk(std::uint64_t& node, std::string_view bytes) const {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // A child sits at node ^ offset ^ byte: from node 0 with offset 256, byte 0x41 leads to
        // unit 321, which must carry the label 0x41. The range test comes first because the label
        // is read from that unit. On failure `node` stays at the last unit reached.
        const std::uint64_t next = node ^ unit_offset(unit(node)) ^ b;
        if (next >= unit_count_ || unit_label(unit(next)) != b) return false;
        node = next;
    }
    return true;
}

double GramDb::score(std::string_view context, std::string_view word, bool is_final,
                     const CollocationOptions& options) const {
    // This is the floor: later terms can only raise it.
    double result = options.non_penalty;
    // Without units there is no root.
    if (!is_open() || unit_count_ == 0 || context.empty()) return result;
    const std::int32_t window = std::min(options.max_length - 1, kMaxWindow);
    if (window < 1) return result;
    const auto n = static_cast<std::size_t>(window);

    const std::string_view kept = app::utf8_walk::last_pieces(context, n);
    const std::size_t m = app::utf8_walk::piece_count(kept);
    const std::string_view head = app::utf8_walk::first_pieces(word, n);

    const std::string ctx = encode_key(kept);
    const std::string w = encode_key(head);

    // Value of the leaf under `node`, when it has one inside the array.
    auto value_at = [this](std::uint64_t node, std::uint32_t& value) {
        const std::uint32_t u = unit(node);
        if (!unit_has_leaf(u)) return false;
        // The leaf is where a byte of 0 would lead, which is why encoded keys must not contain
        // one.
        const std::uint64_t leaf = node ^ unit_offset(u);
        if (leaf >= unit_count_) return false;
        value = unit(leaf) & 0x7FFFFFFFu;
        return true;
    };

    // Byte offset in `ctx` of its code point i, moved by one encoded unit per round.
    std::size_t suffix = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (i > 0) suffix += encoded_unit_length(static_cast<unsigned char>(ctx[suffix]));
        std::uint64_t node = 0;
        if (!walk(node, std::string_view(ctx).substr(suffix))) continue;
        // The prefixes of the word that end at a node with a value, shortest first.
        std::size_t matches = 0;
        for (std::size_t length = 1; length <= w.size() && matches < kMaxMatches; ++length) {
            // `node` carries over, so each round adds one byte; once a byte fails, no longer
            // prefix can match.
            if (!walk(node, std::string_view(w).substr(length - 1, 1))) break;
            std::uint32_t value = 0;
            if (!value_at(node, value)) continue;
            ++matches;
            const std::size_t x = encoded_units_covering(w, length);
            const bool whole = i == 0 && length == w.size();
            // Counts the context code points from i on plus those of the word: with m = 2, i = 1
            // and x = 1 it is 2. A match of the whole kept context and word head is full at any
            // length.
            const bool full = static_cast<std::int64_t>(m - i + x) >= options.min_length || whole;
            result = std::max(result, value / 10000.0 + (full ? options.penalty : options.weak_penalty));
        }
    }

    // A word cut by the window is not the one that ends the sentence. The look-up starts at the
    // root, without context, and an empty word leaves "$" alone.
    if (is_final && head.size() == word.size()) {
        std::uint64_t node = 0;
        std::uint32_t value = 0;
        if (walk(node, w) && walk(node, "$") && value_at(node, value))
            result = std::max(result, value / 10000.0 + options.rear_penalty);
    }
    return result;
}

std::uint32_t next_code_point(std::string_view text, std::size_t& pos) {
    const app::utf8_walk::Piece piece = app::utf8_walk::piece_at(text, pos);
    pos += piece.length;
    return piece.value;
}

std::size_t code_point_count(std::string_view text) { return app::utf8_walk::piece_count(text); }

std::size_t encoded_unit_length(unsigned char first) {
    if (first < 0x80) return 1;
    // E0 to EF carry the number of following bytes in the low four bits. The two-byte form cannot
    // clash with them, as its first byte runs from 0x80 to 0xDF.
    if ((first & 0xF0) == 0xE0) return (first & 0x0F) + 1u;
    return 2;
}

std::string encode_key(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::uint32_t c = next_code_point(text, pos);
        if (c == 0) {
            out.push_back(static_cast<char>(0xE0));
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x4000 && c <= 0x9FFF) {
            // U+4E2D becomes 8E 2D. U+4E00 would end in a 0 byte, so it is written as E1 8E
            // instead.
            if ((c & 0xFF) != 0) {
                out.push_back(static_cast<char>((c >> 8) + 0x40));
                out.push_back(static_cast<char>(c & 0xFF));
            } else {
                out.push_back(static_cast<char>(0xE1));
                out.push_back(static_cast<char>((c >> 8) + 0x40));
            }
        } else {
            std::uint32_t v = c;
            int s = 32;
            // Drops leading 7-bit groups that are zero, counted from the top of the 32 bits. For
            // U+00E9 three go, s falls to 11 and n is 2, which gives E2 8E C8.
            while ((v >> 25) == 0 && s > 0) {
                v <<= 7;
                s -= 7;
            }
            const int n = (s + 6) / 7;
            out.push_back(static_cast<char>(0xE0 | n));
            for (int i = 0; i < n; ++i) {
                // The high bit keeps a group of zeros from becoming a 0 byte.
                out.push_back(static_cast<char>(0x80 | (v >> 25)));
                v <<= 7;
            }
        }
    }
    return out;
}

namespace {

struct SharedCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<GramDb>> entries;
};

SharedCache& shared_cache() {
    static SharedCache cache;
    return cache;
}

}  // namespace

// The lock is held while the file opens, so two threads asking for one path get the same instance,
// and requests for other paths wait as well.
std::shared_ptr<GramDb> open_shared_gram_db(const std::filesystem::path& path) {
    const std::string key = path.string();
    SharedCache& cache = shared_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::shared_ptr<GramDb>& entry = cache.entries[key];
    if (!entry) {
        auto db = std::make_shared<GramDb>();
        // The result is not looked at: a failed instance is stored too, and callers must ask
        // is_open.
        db->open(path);
        entry = std::move(db);
    }
    return entry;
}

// Drops only the cache's reference; the mapping lives on until the last holder lets go. The path
// must be spelled as it was when opened.
void evict_shared_gram_db(const std::filesystem::path& path) {
    SharedCache& cache = shared_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.erase(path.string());
}

}  // namespace gram
