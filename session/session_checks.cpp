// The yes/no questions request handling asks before it decides what a key does, word edits
// through the providers, and cache clearing after dictionary changes.

#include <algorithm>

#include "engine/dictionaries/quanpin_engine.h"
#include "engine/japanese/romaji.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/wubi_scheme.h"
#include "platform/ascii.h"
#include "session/composition_texts.h"
#include "session/session_state.h"

namespace tarnwick {

using schemes::SchemeType;

// What counts as valid depends on the scheme: Wubi needs only some input, Japanese must convert to
// kana with nothing left over, and both pinyin schemes need valid syllables.
bool InputSession::is_valid_input() const {
    const auto& request = engine_.request();
    switch (scheme_type()) {
    case SchemeType::Wubi: return request.has_input;
    case SchemeType::JapaneseRomaji: return japanese::romaji_to_hiragana(request.input).complete;
    case SchemeType::Shuangpin: {
        const auto split = session::shuangpin_help_split(request, layout_);
        const std::size_t letters = split.input_letters.size();
        // The help letters are cut off before the check because they need not form a valid pair.
        // Input shorter than the help code is checked whole, which also avoids an unsigned wrap.
        if (split.help_length > 0 && letters >= split.help_length)
            return shuangpin_text::is_valid_shuangpin(
                split.input.substr(0, pinyin::letters_offset(split.input, letters - split.help_length)), layout_);
        return shuangpin_text::is_valid_shuangpin(request.input, layout_);
    }
    // Full pinyin leaves the switch for the shared test below, where request.pinyin is preferred
    // and query_pinyin is the fallback.
    case SchemeType::Quanpin: break;
    }
    const std::string& reading = request.pinyin.empty() ? request.query_pinyin : request.pinyin;
    return !reading.empty() && pinyin::is_valid_pinyin(reading);
}

// Looser than is_valid_input, since unfinished input also passes. A trailing help code answers yes
// before the scheme is looked at.
bool InputSession::could_be_pinyin() const {
    if (has_trailing_help_code()) return true;
    const std::string letters = platform::ascii_lowercase_copy(pinyin::strip_apostrophes(engine_.request().input));
    if (letters.empty()) return false;
    switch (scheme_type()) {
    case SchemeType::Shuangpin:
        // A single letter is half of a pair. Longer input may be valid as it stands or without its
        // last letter, so five letters pass when the first four do. The size test comes first, so
        // substr is never left with an empty text.
        return letters.size() == 1 || shuangpin_text::is_valid_shuangpin(letters, layout_) ||
               shuangpin_text::is_valid_shuangpin(letters.substr(0, letters.size() - 1), layout_);
    case SchemeType::Quanpin: return !pinyin::split_syllables(letters, false).empty();
    case SchemeType::Wubi:
    case SchemeType::JapaneseRomaji: break;
    }
    return false;
}

// Counts by each candidate's own source, so words of other schemes in a mixed list are left out.
std::size_t InputSession::count_wubi_candidates() const {
    const auto& list = candidates();
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const schemes::WordItem& item) {
        return item.source_scheme == SchemeType::Wubi;
    }));
}

namespace {

constexpr std::size_t kWubiFullCodeLength = 4;

}  // namespace

// The number of Wubi words of a complete four-letter code without the wildcard; nothing when
// the code is not such a code.
static std::optional<std::size_t> full_code_matches(const InputSession& session) {
    const auto& request = session.engine().request();
    const schemes::WubiScheme* wubi = session.engine().wubi_scheme();
    // The pointer is tested here because the engine may have no Wubi scheme, and the next line
    // dereferences it.
    if (session.ipa_mode() || wubi == nullptr || request.input.find('z') != std::string::npos) return std::nullopt;
    if (wubi->keep_raw_text() || request.letters.size() != kWubiFullCodeLength) return std::nullopt;
    return session.count_wubi_candidates();
}

// No full code and a full code without matches both become 0 here and in the next method. With two
// matches this one is true and the unique test is false.
bool InputSession::wubi_has_full_code() const { return full_code_matches(*this).value_or(0) >= 1; }

bool InputSession::wubi_unique_full_code() const { return full_code_matches(*this).value_or(0) == 1; }

std::optional<schemes::WordItem> InputSession::find_word(std::string code, std::string text) {
    return engine_.find_word(scheme_type(), code, text);
}

int InputSession::add_word(std::string code, std::string text) { return engine_.add_word(std::move(code), std::move(text)); }

// Pinyin words go through a separate engine, whatever scheme the session uses. It is created on
// the first call and kept, so the cache methods below have to clear it as well.
int InputSession::add_pinyin_word(std::string pinyin, std::string text) {
    if (!helper_engine_) helper_engine_ = std::make_unique<quanpin::QuanpinEngine>(directories_);
    return helper_engine_->add_user_word(std::move(pinyin), std::move(text));
}

// Returns -1 without reaching the engine when the typed input is a single letter outside Wubi. The
// test looks at the session's input, not at the code passed in.
int InputSession::delete_word(std::string code, std::string text, SchemeType word_scheme) {
    // One letter of pinyin is a page of single-letter entries, not a word the user chose.
    if (scheme_type() != SchemeType::Wubi && pinyin::letter_count(engine_.request().input) == 1) return -1;
    return engine_.delete_word(word_scheme, std::move(code), std::move(text));
}

// The first call changes the stored word and the second the query now shown. The second runs
// whatever the first returned, but only the first result is passed on. text is not moved because
// both calls need it.
int InputSession::adjust_word(std::string code, std::string text, int kind) {
    const int result = engine_.adjust_word(code, text, kind);
    engine_.adjust_word_in_query(text, kind);
    return result;
}

// The helper engine exists only after a pinyin word was added, hence the test. caret_key_ is
// emptied too, so it does not outlive the caches.
void InputSession::clear_caches() {
    engine_.clear_caches();
    if (helper_engine_) helper_engine_->clear_caches();
    caret_key_.clear();
}

// Calls the engines' candidate-only clearing in place of the full one, and resets caret_key_ just
// the same.
void InputSession::clear_candidate_caches() {
    engine_.clear_candidate_caches();
    if (helper_engine_) helper_engine_->clear_candidate_cache();
    caret_key_.clear();
}

}  // namespace tarnwick
