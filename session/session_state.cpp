/*
 * Holds the lifecycle, caret and option handling of an input session. Each option setter compares
 * the new value with the stored one, passes a change to the engine and then has the lists rebuilt,
 * since they were made under the old value. Most changes also raise the revision, which together
 * with the session serial keeps late asynchronous results away from a composition they were not
 * made for. The caret is stored as given within the text and moved to a syllable boundary only
 * when it is read.
 */
#include "session/session_state.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "engine/dictionaries/quanpin_engine.h"

namespace tarnwick {

using schemes::SchemeType;

namespace {

// Serials start at 1 and are never shared, so a token of one session never matches another.
std::uint64_t next_session_serial() {
    // The atomic increment keeps serials distinct even when sessions are made on several threads.
    // fetch_add returns the value before the addition, so the first session gets 1.
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

}  // namespace

// std::move only casts here, because the target constructor takes a reference. The contents move
// in its initializer list, after all arguments are evaluated, so the copy made for the providers
// is complete in either evaluation order.
InputSession::InputSession(SchemeType type, const shuangpin::ShuangpinLayout& layout,
                           user_dictionary::RuntimeDirectories&& directories)
    : InputSession(type, layout, std::move(directories),
                   session::ProviderSet(layout, user_dictionary::RuntimeDirectories(directories))) {}

// Members are initialized in declaration order, directories_ before resources_. The resources must
// read the member, as the parameter has been moved from by then.
InputSession::InputSession(SchemeType type, const shuangpin::ShuangpinLayout& layout,
                           user_dictionary::RuntimeDirectories&& directories, session::ProviderSet providers)
    : directories_(std::move(directories)),
      resources_(directories_, layout),
      engine_(type, layout, std::move(providers)),
      layout_(layout),
      serial_(next_session_serial()) {
    // Brings the engine in line with the session's starting values. The setters return early on an
    // equal value, so a difference left here would not be repaired by setting that same value.
    engine_.set_typo_correction(typo_correction_);
    engine_.set_quanpin_helpcode(switches_.quanpin_helpcode);
    engine_.set_shuangpin_helpcode(switches_.shuangpin_helpcode);
}

// Defined here because the header only forward-declares QuanpinEngine, and destroying the
// unique_ptr to it needs the complete type.
InputSession::~InputSession() = default;

// Drops texts, lists and caret but keeps the IPA mode and the options. The new revision makes
// tokens handed out earlier stop matching.
void InputSession::reset() {
    caret_.reset();
    caret_list_.clear();
    caret_key_.clear();
    caret_active_ = false;
    clear_pending_text();
    ++revision_;
    ipa_raw_.clear();
    ipa_list_.clear();
    engine_.reset();
}

void InputSession::set_ipa_mode(bool on) {
    if (on == ipa_mode_) return;
    reset();
    ipa_mode_ = on;
}

// Has no test for an equal scheme: switching to the current one also drops the composition.
void InputSession::switch_scheme(SchemeType type) {
    reset();
    engine_.switch_scheme(type);
    rebuild_candidates();
}

bool InputSession::has_composition() const {
    return ipa_mode_ ? !ipa_raw_.empty() : !engine_.composition().empty();
}

void InputSession::set_caret(std::optional<std::size_t> caret) {
    if (caret) caret = std::min(*caret, editable_text().size());
    caret_ = caret;
}

// Clamped again on reading, because the text may have become shorter since the caret was set.
std::size_t InputSession::caret_offset() const {
    const std::size_t length = editable_text().size();
    return std::min(length, caret_.value_or(length));
}

// For "nihaoma" with offsets 0, 2, 5 and 7, caret 3 gives 2 and caret 5 gives 5. Caret 1 finds
// only offset 0 and moves on to 2, while caret 0 stays at 0. The last loop returns the first
// larger offset, so it relies on ascending order.
std::size_t InputSession::caret_position() const {
    const std::size_t length = input_text().size();
    if (!caret_) return length;
    const std::vector<std::size_t> offsets = segment_offsets();
    if (offsets.empty()) return length;
    const std::size_t caret = caret_offset();
    std::size_t start = 0;
    for (std::size_t offset : offsets)
        if (offset <= caret) start = std::max(start, offset);
    if (start > 0 || caret == 0) return start;
    // Inside the first syllable: to its end.
    for (std::size_t offset : offsets)
        if (offset > caret) return offset;
    return length;
}

std::string InputSession::text_after_caret() const {
    const std::string& input = input_text();
    const std::size_t position = caret_position();
    return position < input.size() ? input.substr(position) : std::string();
}

// The revision grows so that results requested under the old option no longer match the current
// token.
void InputSession::option_changed() {
    rebuild_candidates();
    ++revision_;
}

void InputSession::set_shuangpin_helpcode(bool on) {
    if (on == switches_.shuangpin_helpcode) return;
    switches_.shuangpin_helpcode = on;
    engine_.set_shuangpin_helpcode(on);
    option_changed();
}

void InputSession::set_shuangpin_helpcode_direct(bool direct, bool uppercase_trigger) {
    if (direct == switches_.shuangpin_helpcode_direct && uppercase_trigger == switches_.helpcode_uppercase_trigger)
        return;
    switches_.shuangpin_helpcode_direct = direct;
    switches_.helpcode_uppercase_trigger = uppercase_trigger;
    engine_.set_shuangpin_helpcode_direct(direct, uppercase_trigger);
    option_changed();
}

void InputSession::set_mid_sentence_helpcode(bool on) {
    if (on == switches_.mid_sentence_helpcode) return;
    switches_.mid_sentence_helpcode = on;
    engine_.set_mid_sentence_helpcode(on);
    option_changed();
}

void InputSession::set_direct_helpcode(bool on) {
    if (on == switches_.direct_helpcode) return;
    switches_.direct_helpcode = on;
    engine_.set_direct_helpcode(on);
    option_changed();
}

void InputSession::set_direct_helpcode_keys(bool slash, bool uppercase) {
    if (slash == switches_.direct_helpcode_slash && uppercase == switches_.direct_helpcode_uppercase) return;
    switches_.direct_helpcode_slash = slash;
    switches_.direct_helpcode_uppercase = uppercase;
    engine_.set_direct_helpcode_keys(slash, uppercase);
    option_changed();
}

void InputSession::set_mid_sentence_helpcode_uppercase(bool on) {
    if (on == switches_.mid_sentence_helpcode_uppercase) return;
    switches_.mid_sentence_helpcode_uppercase = on;
    engine_.set_mid_sentence_helpcode_uppercase(on);
    option_changed();
}

void InputSession::set_quanpin_helpcode(bool on) {
    if (on == switches_.quanpin_helpcode) return;
    switches_.quanpin_helpcode = on;
    engine_.set_quanpin_helpcode(on);
    option_changed();
}

// Tokens stay valid across this change, so a result already under way may still join the rebuilt
// list.
void InputSession::set_typo_correction(std::uint32_t bits) {
    if (bits == typo_correction_) return;
    typo_correction_ = bits;
    engine_.set_typo_correction(bits);
    rebuild_candidates();
}

// Compared with the engine's own values, since the session keeps no copy of these two.
void InputSession::set_wubi_options(bool mixed_pinyin, bool z_wildcard) {
    if (mixed_pinyin == engine_.wubi_mixed_pinyin() && z_wildcard == engine_.wubi_z_wildcard()) return;
    engine_.set_wubi_options(mixed_pinyin, z_wildcard);
    if (scheme_type() == SchemeType::Wubi && !ipa_mode_) requery();
}

bool InputSession::set_help_code_schema(const std::string& schema) {
    if (!helpcode::is_valid_schema_name(schema)) return false;
    // The table is loaded before it is installed, so an exception while loading leaves the engine
    // with its old table.
    engine_.install_helpcode_table(helpcode::load_table(directories_.resource_directory, schema));
    engine_.refresh();
    rebuild_candidates();
    return true;
}

}  // namespace tarnwick
