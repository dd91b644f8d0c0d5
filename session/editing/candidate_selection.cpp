/*
 * Turns a selection key or a slot number into the reply for the client, and posts what the choice
 * teaches. on_select_candidate finds the slot, refuses what is out of range, fills a Choice and
 * passes it either to commit_directly, which ends the composition at once, or to
 * select_through_session, which may leave input behind. Both work on the shared Global state:
 * composition, partial phrase, candidate list and reply. Order matters throughout, because
 * selecting changes the session and may rebuild the list, so learning keys and earlier state are
 * read first.
 */
#include "session/editing/candidate_selection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "app/diagnostic_log.h"
#include "catalogues/scheme_type.h"
#include "config/sections/appearance.h"
#include "config/sections/utility.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/schemes/virtual_keys.h"
#include "platform/ascii.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "session/editing/key_predicates.h"
#include "session/editing/learning_jobs.h"
#include "session/global/async_requests.h"
#include "session/global/candidate_build.h"
#include "session/global/english_input.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "session/view/window_requests.h"

namespace lifecycle {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;
namespace local_modes = tarnwick::local_modes;

// Longer readings are sentences, not words worth learning.
constexpr std::size_t kMaxLearnedApostrophes = 6;

bool is_selection_key(std::uint32_t key) { return key == schemes::vk::space || schemes::vk::is_slot_digit(key); }

// Slots count from 0: digit 1 gives 0, and digit 0 gives -1, which is refused later. Other keys
// give a number without meaning, so on_select_candidate marks them as out of range.
int slot_for_key(std::uint32_t key) {
    if (key == schemes::vk::space) return Global::candidate_list().highlighted_index;
    return static_cast<int>(key - schemes::vk::digit_0) - 1;
}

// Six apostrophes separate seven syllables, so a seven-syllable reading still passes and an
// eight-syllable one does not. An empty reading passes too, so callers test for that themselves.
bool short_enough_to_learn(const std::string& reading) {
    return static_cast<std::size_t>(std::count(reading.begin(), reading.end(), '\'')) <= kMaxLearnedApostrophes;
}

// The composition is over: the session forgets it and R mode gives back the session it replaced.
void end_session_input() {
    // The current session is reset before the saved one takes its place, so the reset does not
    // touch the session that is given back.
    if (const auto& session = Global::input_session()) session->reset();
    if (std::shared_ptr<session::IInputSession>& saved = Global::r_mode_saved_session()) {
        Global::input_session() = std::move(saved);
        saved.reset();
    }
}

void post_learning_call(SelectionSide& side, const std::string& code, const std::string& text, bool pinyin,
                        std::shared_ptr<session::IInputSession> session) {
    side.learn_word(code, text, pinyin, std::move(session));
}

void record_first_word(SelectionSide& side, bool count, bool hit) {
    if (count) side.record_first_word_hit(hit);
}

// These kinds bypass the session's select_candidate, so choosing one ends the whole composition
// and cannot leave a partial phrase. A literal does so unless it is Japanese.
bool is_direct_kind(const WordItem& item, bool japanese) {
    switch (item.kind) {
        case kind::English:
        case kind::QuickPhrase:
        case kind::Emoji:
        case kind::Kaomoji:
        case kind::LocalMode:
        case kind::Symbol: return true;
        case kind::Literal: return !japanese;
        default: return false;
    }
}

// Nothing chosen; the prepared text stays what it holds.
void choose_nothing() { Global::reply_kind() = platform::kReplySelectionNone; }

void refuse() {
    Global::candidate_list().reply_text = kOutOfRangeText;
    choose_nothing();
}

// Holds references and a view of the caller's text, so it must not outlive the on_select_candidate
// call. The item is a copy, because the candidate list may be rebuilt while the choice is carried
// out.
struct Choice {
    Choice(SelectionSide& s, const Global::SessionSides& page_sides, std::u16string_view text)
        : side(s), sides(page_sides), request_text(text) {}

    SelectionSide& side;
    const Global::SessionSides& sides;
    std::u16string_view request_text;
    WordItem item;
    int slot = 0;
    // Place in the full list, across pages: page index 1 with five to a page and slot 2 gives 7.
    std::int32_t absolute_index = 0;
    bool japanese = false;
    // Whether a ranking job is posted at the end. AI candidates and choices that join a phrase
    // clear it.
    bool rank = false;
    bool count_stat = false;
    // The first candidate of the first page was taken, and so were those of all earlier steps of
    // the phrase.
    bool hit = false;
    candidate_build::CommitParts parts;
    std::vector<WordItem> choices;  // the session's segment choices, when it offers them
};

void commit_directly(const Choice& c, std::uint64_t client, std::uint64_t epoch) {
    Global::CompositionState& composition = Global::composition();
    const Global::PartialSelection& partial = composition.partial;
    const WordItem& item = c.item;
    // The script conversion applies to the reply alone; the learning calls below get the text
    // unconverted.
    Global::candidate_list().reply_text =
        platform::utf8_to_utf16(Global::to_output_script(partial.selected_prefix + item.text));

    if (item.kind == kind::Literal && !item.pinyin.empty() && !c.japanese) {
        // The length limit holds for a literal chosen by itself. Inside a phrase it is enough that
        // the earlier steps have a reading: "ni'hao" followed by "ma" is learned under
        // "ni'hao'ma".
        const bool learn = partial.active ? !partial.source_pinyin.empty() : short_enough_to_learn(item.pinyin);
        if (learn) {
            const std::string key =
                partial.source_pinyin.empty() ? item.pinyin : partial.source_pinyin + "'" + item.pinyin;
            post_learning_call(c.side, key, partial.selected_prefix + item.text, true,
                               Global::own_scheme_session());
        }
    }
    Global::remember_committed_text(item.text);
    if (item.kind == kind::English && c.rank)
        post_candidate_ranking_replay(c.side.learning_jobs(), true, false, Global::english_slot_key(), item.key, item.text, client, epoch,
                                      nullptr);
    if (item.kind == kind::LocalMode) post_date_time_format_learning(c.side.learning_jobs(), item.key, client, epoch);

    Global::cancel_cloud_candidates(c.sides.workers);
    Global::request_english_words(c.sides.workers, {}, 0, 0, false);
    Global::request_mixed_candidates(c.sides.workers, {}, 0, 0);

    // partial refers into the composition, so the reply and the learning above must be done before
    // the composition is cleared.
    end_session_input();
    composition.clear();
    Global::clear_prefix_mode_flags();
    record_first_word(c.side, c.count_stat, c.hit);
}

// What a cloud or AI candidate is learned under, read before the session moves on; empty when
// it is not learned.
struct LearnKey {
    std::string key;
    bool as_pinyin = true;
};

LearnKey learn_key_before_selection(Choice& c, session::IInputSession& engine) {
    const WordItem& item = c.item;
    LearnKey learn;
    if (item.kind == kind::Cloud) {
        // The candidate's own reading comes first, then the session's pinyin if the input is
        // valid. Failing both, the bare code is used and marked as not being pinyin.
        if (!item.pinyin.empty()) learn.key = item.pinyin;
        else if (engine.is_valid_input()) learn.key = engine.pinyin_text();
        else {
            learn.key = engine.composition_snapshot().code;
            learn.as_pinyin = false;
        }
    } else if (item.kind == kind::Ai) {
        // With invalid input the key stays empty and the AI candidate is not learned, even if it
        // has a reading.
        if (engine.is_valid_input()) learn.key = item.pinyin.empty() ? engine.pinyin_text() : item.pinyin;
        c.rank = false;
    }
    return learn;
}

// A choice that leaves input behind: its code can be taken back, and the rest is queried again.
void keep_partial_step(const Choice& c, const session::SelectionResult& result, const std::string& input_before_caret,
                       std::uint64_t client, std::uint64_t epoch) {
    Global::CompositionState& composition = Global::composition();
    Global::PartialSelection& partial = composition.partial;
    // The step stores a copy of the partial state from before this choice, so it must be pushed
    // before active and learnable change below.
    if (!result.consumed_input.empty())
        composition.partial_steps.push_back({.consumed_input = result.consumed_input,
                                             .before = partial,
                                             .candidate_index = c.absolute_index,
                                             .input_to_caret = input_before_caret,
                                             .input_added_after = false});
    partial.active = true;
    // Carries the hit on to the next step. Once a step takes something other than the first
    // candidate, this is false, and later steps of the phrase cannot count as hits.
    partial.learnable = c.hit;
    Global::reply_kind() = platform::kReplySelectionPartial;
    composition.preedit = result.preedit;
    Global::update_shuangpin_preedit();
    candidate_build::build_candidates(c.sides, client, epoch, c.request_text);
}

// The choice joins the phrase built so far; a complete phrase is committed and learned.
void merge_into_phrase(Choice& c, session::IInputSession& engine, const session::SelectionResult& result,
                       std::uint64_t client) {
    Global::PartialSelection& partial = Global::composition().partial;
    // A choice inside a phrase covers part of the text, so it is not ranked by itself.
    c.rank = false;
    const session::MergedSelection merged =
        engine.merge_partial_selection(partial.source_pinyin, partial.selected_prefix, c.item.text, result);
    partial.source_pinyin = merged.source_pinyin;
    partial.selected_prefix = merged.selected_text;
    partial.preedit = merged.preedit;
    const bool caret_feature = c.side.client_follows_caret(client);
    std::u16string& reply_text = Global::candidate_list().reply_text;
    reply_text = partial_selection_payload(caret_feature, engine.input_text(), partial.selected_prefix);
    // Replaces the partial payload set above with the finished phrase. partial is cleared last
    // because both the reply and the learning call read from it.
    if (merged.complete) {
        reply_text = platform::utf8_to_utf16(Global::to_output_script(partial.selected_prefix));
        if (merged.learnable && !c.japanese)
            post_learning_call(c.side, partial.source_pinyin, partial.selected_prefix, true,
                               Global::own_scheme_session());
        partial.clear();
    }
}

// The words a whole choice teaches: a short reading of a dictionary or sentence candidate, and
// a cloud or AI candidate under the key read before the selection.
void learn_chosen_word(const Choice& c, const LearnKey& learn, bool partial_now, bool partial_before) {
    const WordItem& item = c.item;
    // Both flags are needed: the final step of a phrase is not partial now, and merge_into_phrase
    // may already have learned the phrase and cleared the active state. partial_before keeps the
    // last piece from being learned again by itself here.
    if (!c.japanese && !partial_now && !partial_before && !item.pinyin.empty() && short_enough_to_learn(item.pinyin)) {
        switch (item.kind) {
            case kind::Literal:
            case kind::Sentence:
            case kind::NeuralD:
            case kind::NeuralK:
            case kind::Grammar:
                post_learning_call(c.side, item.pinyin, item.text, true, Global::own_scheme_session());
                break;
            default: break;
        }
    }
    if (item.kind == kind::Cloud && !learn.key.empty()) {
        if (!c.japanese)
            post_learning_call(c.side, learn.key, item.text, learn.as_pinyin, Global::own_scheme_session());
        Global::accepted_cloud_candidate().clear();
    }
    if (item.kind == kind::Ai && !learn.key.empty()) {
        post_learning_call(c.side, learn.key, item.text, true, Global::own_scheme_session());
        Global::accepted_ai_candidate().clear();
    }
}

// A whole choice ends the composition; a partial one shows the rest.
void finish_selection(const Choice& c, session::IInputSession& engine, bool partial_now) {
    Global::CompositionState& composition = Global::composition();
    if (!partial_now) {
        end_session_input();
        composition.caret = 0;
        composition.raw_input.clear();
        composition.partial_steps.clear();
        Global::clear_prefix_mode_flags();
        // Recorded when the composition ends, so a phrase built in several steps counts once.
        record_first_word(c.side, c.count_stat, c.hit);
    } else {
        composition.raw_input = engine.input_text();
        Global::request_show_candidates();
    }
}

void select_through_session(Choice& c, session::IInputSession& engine, std::uint64_t client,
                            std::uint64_t epoch) {
    Global::CompositionState& composition = Global::composition();
    const WordItem& item = c.item;
    // Must run before select_candidate, since the fallback keys are read from the session's
    // current input.
    const LearnKey learn = learn_key_before_selection(c, engine);

    const bool partial_before = composition.partial.active;
    const std::string input = engine.input_text();
    const std::size_t caret = std::min(engine.caret_position(), input.size());
    const std::string input_before_caret = platform::ascii_lowercase_copy(input.substr(0, caret));

    const session::SelectionResult result =
        engine.select_candidate(item.key, item.text, item.pinyin, item.source_scheme);
    // With the caret inside the input, say at 5 of 7, the selection worked on a shorter stretch.
    // The caret is taken away and the input left is queried again before keep_partial_step builds
    // the new candidates.
    if (caret < input.size()) {
        engine.set_caret(std::nullopt);
        engine.requery();
        composition.caret = 0;
    }

    // A cloud candidate always stands for the whole input.
    const bool partial_now = result.partial && item.kind != kind::Cloud;
    if (partial_now) keep_partial_step(c, result, input_before_caret, client, epoch);
    // Covers both a step that has just made the phrase active and the last step of a phrase begun
    // earlier.
    if (composition.partial.active) merge_into_phrase(c, engine, result, client);
    learn_chosen_word(c, learn, partial_now, partial_before);
    Global::remember_committed_text(item.text);
    finish_selection(c, engine, partial_now);

    // Still set for a whole choice outside a phrase. The segment choices go along when the session
    // offered them, else null.
    if (c.rank)
        post_candidate_ranking_replay(c.side.learning_jobs(), false, item.source_scheme == schemes::SchemeType::Wubi, c.parts.query,
                                      c.parts.consumed, item.text, client, epoch,
                                      c.choices.empty() ? nullptr : &c.choices);
}

}  // namespace

bool candidate_at_slot(int slot, WordItem& out) {
    const Global::CandidateListState& list = Global::candidate_list();
    if (!Global::input_session() || slot <= 0) return false;
    if (static_cast<std::size_t>(slot - 1) >= list.page_texts.size()) return false;
    if (list.page_index < 0 || list.page_size <= 0) return false;
    // slot counts from 1 here, unlike in on_select_candidate: page index 2 with five to a page and
    // slot 3 gives 12. The 64-bit product cannot overflow. out is written only on success.
    const std::int64_t position = std::int64_t{list.page_index} * list.page_size + slot - 1;
    if (position >= static_cast<std::int64_t>(list.candidates.size())) return false;
    out = list.candidates[static_cast<std::size_t>(position)];
    return true;
}

bool wait_for_rendered_page(SelectionSide& side, std::uint32_t key) {
    // A false result means the wait ran out. on_select_candidate goes on either way, so a timeout
    // delays the choice and is logged, but does not refuse it.
    if (!Global::render_wait_due()) return true;
    const auto start = std::chrono::steady_clock::now();
    const bool synced = Global::wait_for_painted_page(side.render_wait());
    const auto waited_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (synced) {
        diagnostic_log::log("candidate-select-render-synced keycode={} waited_ms={}", key,
                            waited_ms);
    } else {
        std::uint64_t rendered = 0;
        {
            // The lock is held just long enough to copy the number, so logging runs outside it.
            Global::RenderSync& sync = Global::render_sync();
            std::lock_guard lock(sync.mutex);
            rendered = sync.painted_generation;
        }
        diagnostic_log::log(
            "candidate-select-render-timeout keycode={} waited_ms={} current={} rendered={}", key,
            waited_ms, Global::latest_page_generation(), rendered);
    }
    return synced;
}

void learn_quick_phrase_choice(SelectionSide& side, const WordItem& item, std::int32_t absolute_index, std::uint64_t client,
                               std::uint64_t epoch) {
    if (!config::quick_phrase_frequency()) return;
    const std::vector<WordItem>& list = Global::candidate_list().candidates;
    if (absolute_index < 0 || static_cast<std::size_t>(absolute_index) >= list.size()) return;
    const auto first_phrase =
        std::find_if(list.begin(), list.end(), [](const WordItem& c) { return c.kind == kind::QuickPhrase; });
    if (first_phrase == list.end()) return;
    const auto q = static_cast<std::int32_t>(first_phrase - list.begin());
    const auto& session = Global::input_session();
    if (!session) return;
    const std::string& input = session->input_text();
    // Input with capitals, digits or apostrophes teaches nothing here.
    if (input.empty() || !std::all_of(input.begin(), input.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; }))
        return;
    if (item.kind == kind::QuickPhrase) {
        post_quick_phrase_learning(side.learning_jobs(), input, item.text, absolute_index == q, 0, client, epoch);
    } else if (absolute_index >= q && WordItem::is_dictionary_candidate(item)) {
        // A dictionary candidate taken from behind the first phrase reports how many dictionary
        // candidates stand before it. In the list word, phrase, word, word, choosing index 3 gives
        // 2. One chosen ahead of the phrase posts nothing.
        const auto position = static_cast<std::int32_t>(
            std::count_if(list.begin(), list.begin() + absolute_index, WordItem::is_dictionary_candidate));
        post_quick_phrase_learning(side.learning_jobs(), input, {}, false, position, client, epoch);
    }
}

void learn_english_slot_choice(SelectionSide& side, const WordItem& item, std::int32_t absolute_index, std::uint64_t client,
                               std::uint64_t epoch) {
    const auto& session = Global::input_session();
    if (!session || Global::ipa_mode() || prefix_mode::is_y_query(session->input_text())) return;
    const schemes::SchemeType scheme = session->scheme_type();
    if (!schemes::is_pinyin_scheme(scheme)) return;
    const std::vector<WordItem>& list = Global::candidate_list().candidates;
    if (absolute_index < 0 || static_cast<std::size_t>(absolute_index) >= list.size()) return;
    const auto english = std::find_if(list.begin(), list.end(), [](const WordItem& c) {
        return c.kind == kind::English && c.fixed_position == 0;
    });
    if (english == list.end()) return;
    const auto e = static_cast<std::int32_t>(english - list.begin());
    const std::string code = Global::current_english_input();
    // With the English word at index 2, choosing it confirms its place, and choosing an ordinary
    // candidate at 4 reports it as bypassed. Choosing index 1 says nothing about it and posts
    // nothing.
    if (absolute_index == e) {
        post_english_slot_learning(side.learning_jobs(), code, e, {}, client, epoch);
    } else if (e < absolute_index && item.kind != kind::English && item.kind != kind::Emoji &&
               item.kind != kind::Kaomoji && item.kind != kind::Symbol) {
        post_english_slot_learning(side.learning_jobs(), code, e, {.selected = absolute_index, .bypassed = true}, client, epoch);
    }
}

std::u16string partial_selection_payload(bool caret_feature, const std::string& raw_input,
                                         const std::string& selected_prefix) {
    std::u16string text = Global::build_client_text_payload(raw_input, selected_prefix);
    const std::uint64_t caret = Global::composition().caret;
    // A caret before the end is added after a tab, so caret 3 in seven letters appends a tab and
    // "3". At the end or beyond, the payload stays without it.
    if (caret_feature && caret < raw_input.size()) text += u"\t" + platform::utf8_to_utf16(std::to_string(caret));
    return text;
}

void on_select_candidate(SelectionSide& side, const Global::SessionSides& sides, std::uint32_t key,
                         std::uint64_t client, std::uint64_t epoch, int slot, bool count_statistics,
                         std::u16string_view request_text) {
    // Commit is the starting answer; refusals, IPA misses, transcriptions and partial choices
    // replace it below.
    Global::reply_kind() = platform::kReplyCommitText;
    Global::CandidateListState& list = Global::candidate_list();
    const bool key_selects = is_selection_key(key);

    if (Global::substitute_lists().pronunciation_page_active) {
        if (slot < 0) {
            wait_for_rendered_page(side, key);
            slot = slot_for_key(key);
        }
        side.commit_transcription(slot, client, epoch, request_text);
        choose_nothing();
        return;
    }

    if (Global::ipa_mode()) {
        if (slot < 0 && key_selects) wait_for_rendered_page(side, key);
        candidate_markup::ensure_page_texts(sides.page_view);
        if (slot < 0) slot = slot_for_key(key);
        if (slot >= 0 && static_cast<std::size_t>(slot) < list.page_texts.size())
            list.reply_text = list.page_texts[static_cast<std::size_t>(slot)];
        else
            choose_nothing();
        return;
    }

    // Slot and range.
    if (slot < 0 && key_selects) wait_for_rendered_page(side, key);
    // Must come before the range check, which relies on the size of page_texts.
    candidate_markup::ensure_page_texts(sides.page_view);
    bool derived_from_other_key = false;
    if (slot < 0) {
        // A slot computed from a key that is neither space nor a slot digit is refused below, even
        // if the number happens to fall on the page.
        derived_from_other_key = !key_selects;
        slot = slot_for_key(key);
        // Without Caps Lock a digit commits the transcription; with it, the Chinese text. When
        // the transcription refuses, the choice goes on as a commit.
        if (!side.caps_lock_active() && side.commit_transcription(slot, client, epoch, request_text)) {
            choose_nothing();
            return;
        }
    }
    const std::int32_t page_size = list.page_size > 0 ? list.page_size : config::page_size();
    Choice c(side, sides, request_text);
    // candidate_at_slot stands last because it also fills c.item, and it expects slots from 1. A
    // digit is held to the page size besides the shown texts: with five to a page, digit 9 gives
    // slot 8 and is refused.
    const bool out_of_range = (schemes::vk::is_slot_digit(key) && slot >= page_size) ||
                              derived_from_other_key || slot < 0 ||
                              static_cast<std::size_t>(slot) >= list.page_texts.size() ||
                              !candidate_at_slot(slot + 1, c.item);
    // This shared pointer keeps the session alive while end_session_input puts another in its
    // place. Past the range check it is not null, because candidate_at_slot fails without a
    // session.
    const std::shared_ptr<session::IInputSession> engine = Global::input_session();
    if (out_of_range) {
        refuse();
        // The client leaves a composition that has nothing left to choose from.
        if (Global::composition().partial.active && engine && engine->input_text().empty())
            Global::reset_composition_state(sides);
        return;
    }
    if (local_modes::is_menu_candidate(c.item)) {
        side.open_local_mode_list(local_modes::menu_target(c.item));
        // Opening a menu commits no text, so the client gets the same answer as for a refusal.
        refuse();
        return;
    }

    // What the choice implies.
    const WordItem& item = c.item;
    c.slot = slot;
    c.parts = candidate_build::commit_parts(item);
    const bool first_of_first = list.page_index == 0 && slot == 0;
    if (item.kind <= kind::WordSecondClass && engine->has_segment_choice()) c.choices = engine->choice_candidates();
    c.japanese = item.source_scheme == schemes::SchemeType::JapaneseRomaji;
    // Taking the very first candidate changes no order, so it is ranked only when the session
    // offers segment choices.
    c.rank = !c.japanese && (!c.choices.empty() || !first_of_first);
    c.count_stat =
        count_statistics && !Global::ipa_mode() && !c.japanese && editing::counts_for_first_word_statistics(item);
    const Global::PartialSelection& partial = Global::composition().partial;
    c.hit = first_of_first && (!partial.active || partial.learnable);
    c.absolute_index = list.page_index * list.page_size + slot;
    // Both learners look at the list and input as the user saw them, so they run before the commit
    // changes either.
    learn_quick_phrase_choice(side, item, c.absolute_index, client, epoch);
    learn_english_slot_choice(side, item, c.absolute_index, client, epoch);
    // Stays the reply for a whole choice made through the session outside a phrase; direct commits
    // and phrases overwrite it.
    list.reply_text = list.page_texts[static_cast<std::size_t>(slot)];

    if (is_direct_kind(item, c.japanese)) commit_directly(c, client, epoch);
    else select_through_session(c, *engine, client, epoch);
}

// With these defaults nothing is learned or counted, no list opens and no caret is added to
// payloads. Caps Lock reads as off and a transcription is refused, so a choice goes on as an
// ordinary commit.
void SelectionSide::record_first_word_hit(bool) {}
bool SelectionSide::caps_lock_active() { return false; }
bool SelectionSide::client_follows_caret(std::uint64_t) { return false; }
bool SelectionSide::commit_transcription(int, std::uint64_t, std::uint64_t, std::u16string_view) {
    return false;
}
void SelectionSide::open_local_mode_list(const std::string&) {}
void SelectionSide::learn_word(const std::string&, const std::string&, bool, std::shared_ptr<session::IInputSession>) {}
std::chrono::milliseconds SelectionSide::render_wait() { return std::chrono::milliseconds(kRenderWaitMs); }
LearningJobQueue* SelectionSide::learning_jobs() { return nullptr; }



}  // namespace lifecycle
