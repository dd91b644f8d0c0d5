/*
 * Builds the candidate list for one romaji input and looks up single lexicon rows by code and
 * text. query() converts the input to kana and appends from each source in turn: literal forms of
 * a single kana, dictionary words and sentences, lexicon rows, then the kana forms of other input.
 * Order comes from this sequence and not from the weights, and CandidateList drops a text already
 * listed, so the earlier source wins. The decoder, the connection and the statement are made on
 * first use and kept. What adjust_word() stores under the lower-case input is inserted last, at a
 * fixed place near the top.
 */
#include "engine/japanese/candidate_provider.h"

#include <algorithm>
#include <unordered_set>

#include "engine/japanese/romaji.h"
#include "engine/japanese/sentence_decoder.h"

namespace japanese {

namespace {

constexpr std::int64_t kHiraganaWeight = 1000000;
constexpr std::int64_t kKatakanaWeight = 999999;
// A prefix word of cost 20 weighs 979980, above the 899980 that an exact word of the same cost
// gets.
constexpr std::int64_t kPrefixWordBase = 980000;  // minus the word cost
constexpr std::int64_t kExactWordBase = 900000;   // minus the word or path cost
// The weight has no say in where a placed candidate goes; query() picks its slot.
constexpr std::int64_t kPlacedWeight = 1;

constexpr std::size_t kPrefixWordsPerCompletion = 24;
constexpr std::size_t kSentencePaths = 12;
constexpr std::size_t kExactWords = 16;
constexpr std::size_t kCompletionWords = 16;
// A kana takes three bytes in UTF-8, so six bytes are two kana.
constexpr std::size_t kTwoKanaBytes = 6;
constexpr std::size_t kPlacedCacheCapacity = 128;

// Rows of equal weight keep their insertion order through rowid. The limit counts rows before the
// caller drops repeated texts, so fewer than 64 may reach the list.
constexpr const char* kLexiconSql =
    "SELECT code, value, weight FROM japanese_lexicon WHERE code=?1 OR code=?2 OR code LIKE ?3 ESCAPE '#' "
    "OR code LIKE ?4 ESCAPE '#' ORDER BY weight DESC, rowid ASC LIMIT 64";

bool is_japanese(schemes::SchemeType scheme_type) {
    return scheme_type == schemes::SchemeType::JapaneseRomaji;
}

// Codes starting with "q" followed by the input are matched as well.
void bind_lexicon(app::sqlite::StatementView statement, const std::string& exact, const std::string& lowered) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    statement.reset();
    statement.bind_text(1, exact);
    statement.bind_text(2, lowered);
    statement.bind_text(3, like_prefix_pattern(lowered));
    statement.bind_text(4, like_prefix_pattern("q" + lowered));
}

bool row_has_text(app::sqlite::StatementView statement) {
    return !statement.column_is_null(0) && !statement.column_is_null(1);
}

}  // namespace

// The list one query builds: a text is taken once, at its first appearance.
class JapaneseCandidateProvider::CandidateList {
public:
    bool append(const std::string& key, const std::string& text, std::int64_t weight, std::int32_t kind) {
        // The empty test runs first so that an empty text is not recorded as seen. The result
        // tells the caller whether the item really went in, which the weight cap in
        // append_dictionary_candidates() depends on.
        if (text.empty() || !seen_.insert(text).second) return false;
        items_.push_back(make_item(key, text, weight, kind));
        return true;
    }

    // Inserts a copy at `position` unless its text is already listed; true when inserted.
    bool insert(std::size_t position, const schemes::WordItem& item) {
        // A text that is already listed keeps its old place and weight. `position` must not exceed
        // size(); query() clamps it.
        if (!seen_.insert(item.text).second) return false;
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), item);
        return true;
    }

    std::size_t size() const { return items_.size(); }
    std::vector<schemes::WordItem> take() { return std::move(items_); }

    static schemes::WordItem make_item(const std::string& key, const std::string& text, std::int64_t weight,
                              std::int32_t kind) {
        // The key is passed twice because it also serves as the reading.
        schemes::WordItem item(key, text, weight, kind, key);
        item.source_scheme = schemes::SchemeType::JapaneseRomaji;
        return item;
    }

private:
    std::vector<schemes::WordItem> items_;
    std::unordered_set<std::string> seen_;
};

JapaneseCandidateProvider::JapaneseCandidateProvider(std::filesystem::path database_path,
                                                     std::filesystem::path dictionary_path, const app::DataPaths& data)
    : database_path_(database_path.empty() ? data.main_dictionary() : std::move(database_path)),
      dictionary_path_(dictionary_path.empty() ? data.japanese_dictionary() : std::move(dictionary_path)),
      placed_(kPlacedCacheCapacity) {}

JapaneseCandidateProvider::~JapaneseCandidateProvider() = default;

std::vector<schemes::WordItem> JapaneseCandidateProvider::query(const schemes::QueryRequest& request) {
    if (!request.has_input || !is_japanese(request.scheme_type)) return {};
    // `lower` drives the conversion and the placed cache, while `raw` supplies the keys, so that
    // "KA" yields か under the key "KA".
    const std::string& lower = request.input;
    const std::string& raw = request.raw_input;
    CandidateList list;

    // Returns before the dictionary, the lexicon and the placed cache are consulted, so a hyphen
    // gives exactly these two items.
    if (lower == "-") {
        list.append(raw, "ー", kHiraganaWeight, schemes::CandidateKind::Literal);
        list.append(raw, "-", kKatakanaWeight, schemes::CandidateKind::Literal);
        return list.take();
    }

    // For "kak" the kana is か and the rest is the pending "k"; such input does not count as a
    // single hiragana.
    const RomajiConversion conversion = romaji_to_hiragana(lower);
    const bool single = conversion.is_single_hiragana();
    if (single) {
        list.append(raw, conversion.kana, kHiraganaWeight, schemes::CandidateKind::Literal);
        list.append(raw, to_katakana(conversion.kana), kKatakanaWeight, schemes::CandidateKind::Literal);
    }

    // The decoder is kept even when its file could not be loaded, so the load is not tried again
    // by this provider.
    if (!decoder_) decoder_ = make_shared_decoder(dictionary_path_);
    if (decoder_->loaded()) append_dictionary_candidates(list, conversion, raw);

    if (app::sqlite::StatementView statement = prepare_lexicon_statement()) {
        bind_lexicon(statement, raw, lower);
        while (statement.step_row()) {
            if (!row_has_text(statement)) continue;
            list.append(statement.column_text(0), statement.column_text(1), statement.column_int64(2),
                        schemes::CandidateKind::Word);
        }
        // Leaves the kept statement with no read open between queries.
        statement.reset();
    }

    if (!conversion.kana.empty() && !single) {
        // The key stops where the converted romaji stops: "kak" gives "ka". back() relies on
        // non-empty kana having at least one boundary.
        const std::string key = raw.substr(0, std::min(conversion.boundaries.back().first, raw.size()));
        list.append(key, conversion.kana, kHiraganaWeight, schemes::CandidateKind::Literal);
        list.append(key, to_katakana(conversion.kana), kKatakanaWeight, schemes::CandidateKind::Literal);
    }

    // The placed candidate takes the first slot after the literal forms of a single kana.
    if (const std::optional<std::vector<schemes::WordItem>> placed = placed_.get(lower)) {
        // A single kana has its two literal forms in slots 0 and 1, so the placed item goes to
        // slot 2; other input puts it in slot 1, behind the best candidate. With an empty list it
        // goes to slot 0.
        std::size_t position = std::min<std::size_t>(list.size(), single ? 2 : 1);
        // The position moves on only after a real insertion, which keeps several placed items in
        // their stored order without gaps.
        for (const schemes::WordItem& item : *placed)
            if (list.insert(position, item)) ++position;
    }
    return list.take();
}

// Needs decoder_ set and loaded; query() checks both.
void JapaneseCandidateProvider::append_dictionary_candidates(CandidateList& list, const RomajiConversion& conversion,
                                                             const std::string& raw) {
    const JapaneseSentenceDecoder& decoder = *decoder_;
    // Words the pending romaji is on its way to.
    if (!conversion.kana.empty() && !conversion.rest.empty()) {
        // For "kak" the completions of "k" lead to look-ups of かき and かく. Results follow the order
        // of the completions, so 柿 at 979980 stands before 角 at 979990.
        for (const std::string& completion : romaji_completions(conversion.rest))
            for (const DictionaryWord& w : decoder.lookup_prefix(conversion.kana + completion, kPrefixWordsPerCompletion))
                list.append(raw, w.surface, kPrefixWordBase - w.cost, schemes::CandidateKind::Word);
    }

    const std::vector<SentencePath> paths = decoder.decode(conversion, kSentencePaths);
    // Index of the first path still to be appended by the last loop; it becomes 1 once the best
    // path has been handled.
    std::size_t first = 0;
    if (conversion.rest.empty() && conversion.kana.size() >= kTwoKanaBytes) {
        // Completions never rank above the best sentence or an exact word.
        std::int64_t cap = kPrefixWordBase;
        if (!paths.empty()) {
            first = 1;
            const std::int64_t weight = kExactWordBase - paths.front().cost;
            if (list.append(raw, paths.front().text, weight, schemes::CandidateKind::Word)) cap = std::min(cap, weight);
        }
        // The cap falls only for words that were really added. For "kana" the sentence 仮名 sets it
        // to 899900, its repeat here changes nothing, and 哉 of cost 300 lowers it to 899700.
        for (const DictionaryWord& w : decoder.lookup_exact(conversion.kana, kExactWords)) {
            const std::int64_t weight = kExactWordBase - w.cost;
            if (list.append(raw, w.surface, weight, schemes::CandidateKind::Word)) cap = std::min(cap, weight);
        }
        // 可也 of cost 50 would weigh 979950 and is cut to that 899700.
        for (const DictionaryWord& w : decoder.lookup_completions(conversion.kana, kCompletionWords))
            list.append(raw, w.surface, std::min(kPrefixWordBase - w.cost, cap), schemes::CandidateKind::Word);
    }

    // A path that covers only part of the kana is keyed by the romaji of that part.
    for (std::size_t k = first; k < paths.size(); ++k) {
        const SentencePath& path = paths[k];
        std::size_t romaji_bytes = raw.size();
        // A `covered` of zero leaves the whole raw input as the key.
        if (path.covered != 0) {
            const std::optional<std::size_t> length = conversion.romaji_length_for_kana(path.covered);
            // Without a romaji position for the end of the path there is no key to give it, so the
            // path is left out.
            if (!length) continue;
            romaji_bytes = *length;
        }
        list.append(raw.substr(0, std::min(romaji_bytes, raw.size())), path.text, kExactWordBase - path.cost,
                    schemes::CandidateKind::Word);
    }
}

std::optional<schemes::WordItem> JapaneseCandidateProvider::find_word(
    schemes::SchemeType scheme_type, const std::string& code, const std::string& text) {
    if (!is_japanese(scheme_type)) return std::nullopt;
    app::sqlite::StatementView statement = prepare_lexicon_statement();
    if (!statement) return std::nullopt;
    // The loop can return in the middle of the rows; the guard ends the read on every way out.
    const app::sqlite::ResetOnExit reset(statement);
    // The code is bound as it stands for both exact forms. The prefix patterns apply too, so "ka"
    // can find a row filed under "qka" or "kab".
    bind_lexicon(statement, code, code);
    while (statement.step_row()) {
        if (!row_has_text(statement) || statement.column_text(1) != text) continue;
        // The item carries the code of the row, which may be longer than the code asked for.
        const std::string row_code = statement.column_text(0);
        return CandidateList::make_item(row_code, text, statement.column_int64(2), schemes::CandidateKind::Word);
    }
    return std::nullopt;
}

void JapaneseCandidateProvider::clear_caches() {
    // The statement must be finalised before its connection closes.
    lexicon_statement_ = app::sqlite::Statement();
    database_.reset();
    placed_.clear();
}

int JapaneseCandidateProvider::add_word(schemes::SchemeType, std::string, std::string) { return 0; }
int JapaneseCandidateProvider::promote_word(schemes::SchemeType, std::string, std::string) {
    return 0;
}
int JapaneseCandidateProvider::delete_word(schemes::SchemeType, std::string, std::string) {
    return 0;
}

int JapaneseCandidateProvider::adjust_word(schemes::SchemeType scheme_type, const std::string& code,
                                           const std::string& text, int kind) {
    // The code is not lower-cased here. query() looks placed items up by its lower-case input, so
    // a code with capitals would not be found.
    if (!is_japanese(scheme_type) || code.empty() || text.empty() || kind != schemes::CandidateKind::Cloud) return -1;
    std::vector<schemes::WordItem> items = placed_.get(code).value_or(std::vector<schemes::WordItem>{});
    // Drops the earlier cloud candidate, so each input has one at most and the latest replaces it.
    std::erase_if(items, [](const schemes::WordItem& item) { return item.kind == schemes::CandidateKind::Cloud; });
    items.push_back(CandidateList::make_item(code, text, kPlacedWeight, schemes::CandidateKind::Cloud));
    placed_.put(code, std::move(items));
    return 0;
}

int JapaneseCandidateProvider::adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text, int kind) {
    return adjust_word(request.scheme_type, request.input, text, kind);
}

app::sqlite::StatementView JapaneseCandidateProvider::prepare_lexicon_statement() {
    if (lexicon_statement_) return lexicon_statement_;
    // Read by one session on one thread; a lexicon that a writer holds locked gives no rows
    // this time rather than hold up the key.
    if (!database_)
        database_ = app::sqlite::open(database_path_, app::sqlite::OpenMode::read_only, app::sqlite::no_busy_timeout,
                                      nullptr, app::sqlite::Threading::one_thread_at_a_time);
    if (!database_) return {};
    lexicon_statement_ = app::sqlite::Statement(database_.get(), kLexiconSql);
    if (!lexicon_statement_) {
        // No japanese_lexicon table (or no readable database): no rows, tried again next time.
        lexicon_statement_ = app::sqlite::Statement();
        // Dropping the connection as well makes the next call open the path afresh, which finds a
        // database or table that has appeared since.
        database_.reset();
        return {};
    }
    return lexicon_statement_;
}

std::string like_prefix_pattern(std::string_view text) {
    std::string pattern;
    pattern.reserve(text.size() + 1);
    for (const char c : text) {
        // Without the escape, "_" would match any character: "a_" becomes "a#_%", which matches
        // a_b but not axb.
        if (c == '#' || c == '%' || c == '_') pattern += '#';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace japanese
