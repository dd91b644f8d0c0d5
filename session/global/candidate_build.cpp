/*
 * Builds the candidate list for the current composition and publishes it to the shared list and
 * the window. One source is chosen from the mode or the prefix of the input; ordinary input takes
 * the session's candidates, then learned positions, then quick phrases. Once the list is shown,
 * English words and mixed candidates are requested through the workers with the same client id and
 * epoch. The session, the candidate list and the substitute lists are shared through `Global`. The
 * pinyin worked out for learned positions also serves to tell how much of the input a chosen
 * candidate uses up.
 */
#include "session/global/candidate_build.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "config/config.h"
#include "config/sections/appearance.h"
#include "config/sections/frequency_adjustment.h"
#include "config/sections/general.h"
#include "config/sections/input.h"
#include "config/sections/quanpin.h"
#include "config/sections/utility.h"
#include "engine/candidates/ipa/cin_table.h"
#include "engine/candidates/ipa/input_mode.h"
#include "engine/candidates/quick_phrase.h"
#include "catalogues/scheme_type.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/dictionaries/super_jianpin.h"
#include "engine/schemes/code_points.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/schemes/local_lookups.h"
#include "engine/schemes/number_modes.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/userdict/fixed_positions.h"
#include "engine/userdict/slots.h"
#include "engine/userdict/user_database.h"
#include "platform/ascii.h"
#include "platform/utf16.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"

namespace candidate_build {

namespace {

using schemes::SchemeType;
using schemes::WordItem;
namespace local_modes = tarnwick::local_modes;
using Clock = std::chrono::steady_clock;

// The longest list a one-letter composition keeps: the most ambiguous input stays cheap.
constexpr std::size_t kOneLetterLimit = 24;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Starts at index 1 because the first character is the mode prefix. A text of one character passes
// without a test, so callers check the length themselves.
bool all_of_tail(const std::string& text, bool (*pred)(char)) {
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!pred(text[i])) return false;
    return true;
}

// A configured layout that cannot be found gives null; the fallback lets callers hold a reference
// without testing for that.
const shuangpin::ShuangpinLayout& layout_or_default() {
    const shuangpin::ShuangpinLayout* layout = current_shuangpin_layout();
    return layout ? *layout : shuangpin::xiaohe_layout();
}

// `drop` is a set of single characters, not a substring: with "' " both apostrophes and spaces go,
// wherever they stand.
std::string strip(std::string text, const char* drop) {
    std::erase_if(text, [&](char c) { return std::string_view(drop).find(c) != std::string_view::npos; });
    return text;
}

// The list is declared outside the `try`, so a failed table load is logged and ends in a normal
// return. Each symbol carries the whole input as its key.
std::vector<WordItem> ipa_mode_list(const std::string& input) {
    std::vector<WordItem> out;
    try {
        const ipa::LoadedCinTable& loaded = ipa::current_cin_table(config::data_paths().ipa_folder());
        for (std::string& symbol : ipa::mode_candidates(loaded.table, input))
            out.emplace_back(input, std::move(symbol), 0, schemes::CandidateKind::Symbol, "");
    } catch (const std::exception& e) {
        // No CIN table this thread could load: no symbols, and in IPA mode no literal either.
        if (diagnostic_log::enabled())
            diagnostic_log::write(fmt::format("IPA input mode has no CIN table: {}", e.what()));
    }
    return out;
}

// Only the super-jianpin and ordinary branches fill these; for the other sources both stay 0 and
// the time is counted as branch time.
struct Timings {
    double query = 0;
    double fixed_positions = 0;
};

// The source of the list; the first case that applies wins.
std::vector<WordItem> choose_list(session::IInputSession& session, const std::string& input, Clock::time_point t0,
                                  Clock::time_point& stage, Timings& timings) {
    const app::DataPaths data = config::data_paths();
    const SchemeType type = session.scheme_type();
    const std::string tail = input.size() > 1 ? input.substr(1) : std::string();
    const bool longer = input.size() > 1;

    // IPA mode comes before the prefix tests, so a letter that would open another mode is plain
    // input here.
    if (Global::ipa_mode()) return ipa_mode_list(input);
    if (longer && prefix_mode::is_unicode_input(input)) return session.radical_candidates(tail);
    if (prefix_mode::flags().quick_phrase && longer && input[0] == 'K' && all_of_tail(input, platform::is_ascii_lower))
        return quick_phrase::query_prefix_in_data_folder(data, tail, 100).candidates;
    // The prefix alone is not enough: a tail that does not match a date or time falls through to
    // the later cases.
    if (longer && prefix_mode::is_date_time_input(input) && local_modes::matches_date_time_input(tail, std::nullopt))
        return local_mode_candidates(tail);
    if (longer && prefix_mode::is_emoji_input(input))
        return local_modes::query_emoji_in_data_folder(data, tail, type, 10, layout_or_default()).candidates;
    if (longer && prefix_mode::is_kaomoji_input(input))
        return local_modes::query_kaomoji_in_data_folder(data, tail, type, 10, layout_or_default()).candidates;
    if (longer && prefix_mode::is_symbol_input(input))
        return local_modes::query_symbols_in_data_folder(data, tail, 200).candidates;
    if (longer && prefix_mode::is_jianpin_input(input) && all_of_tail(input, platform::is_ascii_letter)) {
        // The size counts the prefix, so 2 means a single letter after it, the most ambiguous
        // tail, which gets the shorter list.
        const int limit = input.size() == 2 ? 24 : 100;
        std::vector<WordItem> list =
            local_modes::query_super_jianpin_in_data_folder(data, tail, type, limit, layout_or_default()).candidates;
        // The entries get the whole composition as their key, which is also what `consumed_pinyin`
        // returns when it falls back to the key.
        for (WordItem& item : list) item.key = session.composition();
        const Clock::time_point queried = Clock::now();
        timings.query = ms(queried - t0);
        // Unlike the ordinary path, this passes false for fetching and an empty lookup, so the
        // session is not asked for words.
        user_dictionary::apply_fixed_candidate_positions(user_database(), query_pinyin(), list, false, {}, false);
        // Moving `stage` forward keeps the time already counted here out of the branch time that
        // `build_candidates` takes from it.
        stage = Clock::now();
        timings.fixed_positions = ms(stage - queried);
        return list;
    }
    // The typed text stands alone in the list at first; `build_candidates` requests the English
    // words for the same tail afterwards.
    if (prefix_mode::is_y_query(input)) return {WordItem("", tail, 0, schemes::CandidateKind::Literal, "")};
    // The numerals and amounts of the text typed after V, at most 10.
    if (prefix_mode::is_v_input(input)) return tarnwick::local_modes::number_candidates(tail, 10);
    // This has to stay behind the prefix cases above: it stops prefixed input that none of them
    // took from being looked up as ordinary input.
    if (prefix_mode::is_prefix_input(input)) return {};

    std::vector<WordItem> list = session.candidates();
    const Clock::time_point queried = Clock::now();
    timings.query = ms(queried - t0);
    // Measured on the composition, not on the input text. The flag both asks for learned words to
    // be fetched and limits the list below.
    const bool one_letter = session.composition().size() == 1;
    apply_learned_positions(session, list, one_letter);
    merge_quick_phrases(list, input);
    stage = Clock::now();
    timings.fixed_positions = ms(stage - queried);
    // The cut comes last so that positions and phrases are settled first: an entry moved from
    // place 40 to place 3 survives the limit of 24.
    if (one_letter && list.size() > kOneLetterLimit) list.resize(kOneLetterLimit);
    return list;
}

}  // namespace

std::string user_database() { return user_dictionary::user_database_path(config::data_paths()); }

// Null when the configured name matches no layout; `layout_or_default` is the variant that always
// gives one.
const shuangpin::ShuangpinLayout* current_shuangpin_layout() { return shuangpin::find_layout(config::shuangpin_schema()); }

// Gives the pinyin under which learned positions are looked up, with syllables parted by
// apostrophes. Super-jianpin input is turned into its own code from the text after the prefix.
// Otherwise the session's code is used, or its pinyin text when the code is empty, and split anew;
// the first segmentation wins, so a split into "ni" and "hao" gives "ni'hao". Without a session
// the result is empty.
std::string query_pinyin() {
    const auto& session = Global::input_session();
    if (!session) return {};
    const std::string& input = session->input_text();
    if (input.size() > 1 && prefix_mode::is_jianpin_input(input))
        return local_modes::super_jianpin_code(input.substr(1), session->scheme_type(), layout_or_default());
    std::string pinyin = session->code_copy();
    if (pinyin.empty()) pinyin = session->pinyin_text();
    // A single letter is returned as it is, without segmentation or correction.
    if (session->composition().size() == 1) return pinyin;
    // Shuangpin turns correction on regardless of the settings; other schemes need one of the two
    // autocorrect options.
    const bool correction = session->scheme_type() == SchemeType::Shuangpin || config::autocorrect_transposition() ||
                            config::autocorrect_neighbor();
    const auto segmentations = quanpin::segment_input(strip(pinyin, "'"), "correction", correction);
    // Pinyin that cannot be split is returned as the session gave it, apostrophes included.
    if (segmentations.empty()) return pinyin;
    return app::join_strings(segmentations.front(), "'");
}

// Reorders `list` in place from the user database. The lookup lets the dictionary code find a word
// in the session by code and text; it holds the session by reference, so it must not be kept
// beyond this call.
void apply_learned_positions(session::IInputSession& session, std::vector<WordItem>& list, bool fetch) {
    const user_dictionary::EntryLookup lookup = [&session](const std::string& code, const std::string& text) {
        return session.find_word(code, text);
    };
    user_dictionary::apply_fixed_candidate_positions(user_database(), query_pinyin(), list, fetch, lookup,
                                                     session.has_trailing_help_code());
}

// Returns the whole query and the part of it that the candidate uses up. Wubi does not go through
// pinyin: the candidate's key is the consumed part, and the composition replaces it as the query
// only when the key is empty and a session exists.
CommitParts commit_parts(const WordItem& candidate) {
    if (candidate.source_scheme == SchemeType::Wubi) {
        const auto& session = Global::input_session();
        std::string query = candidate.key.empty() && session ? session->composition() : candidate.key;
        return {std::move(query), candidate.key};
    }
    std::string query = query_pinyin();
    // Has to be worked out before the return, which moves `query` away.
    std::string consumed = consumed_pinyin(candidate, query);
    return {std::move(query), std::move(consumed)};
}

// The candidate's own pinyin wins, and a one-letter composition uses the key. Otherwise one
// syllable is counted for each character: with the query "ni'hao'ma", a text of two characters
// consumes "ni'hao" and leaves "ma".
std::string consumed_pinyin(const WordItem& candidate, const std::string& query) {
    if (!candidate.pinyin.empty()) return candidate.pinyin;
    const auto& session = Global::input_session();
    if (session && session->composition().size() == 1) return candidate.key;
    std::vector<std::string> syllables = app::split_at_apostrophes(query);
    // Counts code points, not bytes; a common Chinese character takes three bytes in UTF-8 and
    // would otherwise count as three syllables.
    const std::size_t characters = schemes::utf8_code_point_count(candidate.text);
    if (syllables.empty() || characters == 0) return candidate.key;
    // The smaller count is taken because a resize beyond the syllables would add empty ones and so
    // stray apostrophes at the end.
    syllables.resize(std::min(characters, syllables.size()));
    return app::join_strings(syllables, "'");
}

// Adds phrases whose code is exactly the input. It leaves the list alone unless both settings are
// on, the scheme is a pinyin one, no partial composition is active, and the caret stands behind
// input made up of lowercase letters.
void merge_quick_phrases(std::vector<WordItem>& list, const std::string& input) {
    const auto& session = Global::input_session();
    if (!session || !config::mixed_candidates() || !config::quick_phrase_candidates()) return;
    if (!schemes::is_pinyin_scheme(session->scheme_type()) || Global::composition().partial.active) return;
    if (session->caret_position() != input.size() || !platform::is_lowercase_ascii_word(input)) return;
    std::vector<WordItem> phrases = quick_phrase::query_exact_in_data_folder(config::data_paths(), input, 20).candidates;
    if (phrases.empty()) return;
    // Phrases go to the front unless a learned slot is in use.
    int slot = 0;
    if (config::quick_phrase_frequency() &&
        config::parsed_settings().frequency_adjustment != config::LearningMode::disabled) {
        const int learned = user_dictionary::quick_phrase_slot(user_database(), input);
        // Keeps the phrases on the first page: with a page size of 5, a learned slot of 9 becomes
        // 4. The inner `max` holds the upper bound at 0 or more, since `std::clamp` is undefined
        // when the upper bound is below the lower one.
        slot = std::clamp(learned, 0, std::max(0, config::page_size() - 1));
    }
    quick_phrase::merge_into(list, std::move(phrases), slot);
}

// Takes the text after the prefix and returns at most 17 entries. Their kind is set to local mode,
// which is how the arranging by kind recognises them later. The stored order is then applied for
// the class of trigger, with the last argument telling whether learning is enabled.
std::vector<WordItem> local_mode_candidates(const std::string& text) {
    std::vector<WordItem> list = local_modes::date_time_candidates(text, std::nullopt, 17);
    for (WordItem& item : list) item.kind = schemes::CandidateKind::LocalMode;
    user_dictionary::order_date_time_candidates(
        user_database(), local_modes::classify_trigger(text), list,
        config::parsed_settings().frequency_adjustment != config::LearningMode::disabled);
    return list;
}

// Gives the codes to look symbols up by, or none for input that is not a lowercase word. For
// Shuangpin the session's code, freed of apostrophes and spaces, comes before the typed letters;
// it is left out when empty or equal to the input, so no code appears twice.
std::vector<std::string> mixed_symbol_codes(const std::string& input, SchemeType scheme_type) {
    if (!platform::is_lowercase_ascii_word(input)) return {};
    std::vector<std::string> codes;
    const auto& session = Global::input_session();
    if (scheme_type == SchemeType::Shuangpin && session) {
        std::string code = strip(session->code_copy(), "' ");
        if (!code.empty() && code != input) codes.push_back(std::move(code));
    }
    codes.push_back(input);
    return codes;
}

// The letters as typed are tried first; only Shuangpin gets a second try with the session's code.
// An empty result means no keyword, and `build_candidates` then asks for no date or time entries.
std::string date_time_keyword(const std::string& input, SchemeType scheme_type) {
    if (!platform::is_lowercase_ascii_word(input)) return {};
    if (local_modes::is_date_time_keyword(input)) return input;
    const auto& session = Global::input_session();
    if (scheme_type != SchemeType::Shuangpin || !session) return {};
    std::string code = strip(session->code_copy(), "' ");
    return local_modes::is_date_time_keyword(code) ? code : std::string();
}

// Fills the list on the calling thread first and requests the worker results afterwards, so the
// window has something to show before those arrive. The client id and epoch are recorded with the
// list and passed on with the requests made for this input.
void build_candidates(const Global::RecordSides& sides, std::uint64_t client_id,
                      std::uint64_t epoch, std::u16string_view client_text) {
    Global::SubstituteLists& substitutes = Global::substitute_lists();
    // While the pronunciation page is shown, the build only redraws it: the candidate list and the
    // recorded client stay as they are, and no request goes out.
    if (substitutes.pronunciation_page_active) {
        sides.window.refresh_page();
        return;
    }
    const Clock::time_point t0 = Clock::now();
    if (substitutes.local_mode_overlay_active) {
        // A build ends the local-mode list for good: the list saved under it is not restored.
        substitutes.local_mode_overlay_active = false;
        substitutes.local_mode_overlay_text.clear();
        substitutes.saved_candidates.clear();
    }
    // A copy of the shared pointer, so the session outlives the build even if the global one is
    // replaced meanwhile.
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    const std::string request_text = platform::utf16_to_utf8(client_text);
    const std::string input = session ? session->input_text() : std::string();
    Timings timings;
    Clock::time_point stage = t0;

    std::vector<WordItem> list;
    if (session) list = choose_list(*session, input, t0, stage, timings);

    // Without a session the caret is 0 and the input empty, which still lets the client's text be
    // offered below. A caret at 0 in front of existing input does not.
    const std::size_t caret = session ? session->caret_position() : 0;
    // The client's own text when nothing matched; a request without text offers nothing, never
    // an empty candidate.
    if (list.empty() && !Global::ipa_mode() && (caret != 0 || input.empty()) &&
        !request_text.empty())
        list.emplace_back(request_text, request_text, 1, schemes::CandidateKind::Sentence, "");
    const Clock::time_point branch_end = Clock::now();
    const double branch_ms = ms(branch_end - stage);
    // Counted now because the list is moved away on the next step.
    const std::size_t items = list.size();

    Global::candidate_list().replace_candidates(std::move(list));
    sides.window.refresh_page();
    Global::set_candidate_client(client_id, epoch);
    const Clock::time_point ui_end = Clock::now();

    // The Quanpin value is just a filler: the type is read below only when there is a session.
    const SchemeType type = session ? session->scheme_type() : SchemeType::Quanpin;
    // Cleared first, so the flag can be true only after a request for the present input.
    Global::english_query_pending() = false;
    if (!Global::ipa_mode() && prefix_mode::is_y_query(input)) {
        Global::request_english_words(sides.workers, input.substr(1), client_id, epoch, true);
        // Words count as pending only when the worker is running; otherwise nothing would be
        // coming to wait for.
        Global::english_query_pending() = sides.workers.english_worker_running();
    } else {
        Global::request_english_words(sides.workers, {}, 0, 0, false);
    }
    const Clock::time_point english_end = Clock::now();

    english_ime::MixedQuery query;
    if (session && !Global::ipa_mode() && !prefix_mode::is_prefix_input(input) && config::mixed_candidates() &&
        schemes::is_pinyin_scheme(type) && !Global::composition().partial.active) {
        // Emoji, symbols and date or time entries are asked for only with the caret at the end;
        // kaomoji and English words do not depend on it.
        const bool caret_at_end = caret == input.size();
        query.chinese_english = config::cn_en_mixed_input();
        query.minimum_characters = config::cn_en_mixed_input_min_chars();
        query.first_page_count = config::cn_en_mixed_input_first_page_count();
        query.emoji = config::emoji_mixed_input() && caret_at_end;
        query.kaomoji = config::kaomoji_mixed_input();
        if (config::symbol_mixed_input() && caret_at_end) query.symbol_codes = mixed_symbol_codes(input, type);
        if (config::date_time_candidates() && caret_at_end) query.date_time_keyword = date_time_keyword(input, type);
        // The text and the scheme are filled in only when at least one kind is wanted. The minimum
        // length and the first-page count do not make a request by themselves.
        if (query.chinese_english || query.emoji || query.kaomoji || !query.symbol_codes.empty() ||
            !query.date_time_keyword.empty()) {
            query.text = input;
            query.scheme_type = type;
        }
    }
    // Called even when no kind is wanted; the query then goes out without text.
    Global::request_mixed_candidates(sides.workers, std::move(query), client_id, epoch);
    const Clock::time_point end = Clock::now();

    // The six parts add up to the total, because each starts where the one before it ended. For a
    // source that sets no timings, the query and position parts are 0 and the branch part runs
    // from the start of the build.
    if (diagnostic_log::enabled()) {
        diagnostic_log::write(fmt::format(
            "candidate build total_ms={:.1f} query_ms={:.1f} fixed_pos_ms={:.1f} branch_ms={:.1f} "
            "ui_ms={:.1f} "
            "english_ms={:.1f} mixed_ms={:.1f} items={}",
            ms(end - t0), timings.query, timings.fixed_positions, branch_ms,
            ms(ui_end - branch_end), ms(english_end - ui_end), ms(end - english_end), items));
    }
}

}  // namespace candidate_build
