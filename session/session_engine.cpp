/*
 * Turns keystrokes and whole texts into a candidate list by passing them through an input scheme,
 * a query and a dictionary provider. The scheme holds the typing state; refresh() copies its
 * composition out, builds the query, stamps the engine's options on it and stores the provider's
 * answer. Options live in the engine rather than in the scheme, and bind_scheme() pushes them into
 * a newly installed one, so they outlast a scheme switch. Wubi takes one step more than the other
 * schemes, in which pinyin words may join its list.
 */
#include "session/session_engine.h"

#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "catalogues/scheme_type.h"
#include "engine/decoders/wubi_candidate_provider.h"
#include "engine/japanese/candidate_provider.h"
#include "engine/japanese/romaji_scheme.h"
#include "engine/schemes/quanpin_scheme.h"
#include "engine/schemes/shuangpin_scheme.h"
#include "engine/schemes/wubi_scheme.h"

namespace session {

using schemes::QueryRequest;
using schemes::SchemeType;
using schemes::WordItem;

namespace {

// Marked noreturn so that the functions ending in this call need no return value after their
// switch.
[[noreturn]] void unknown_scheme_type() { throw std::runtime_error("Unknown scheme type."); }

}  // namespace

// ---- ProviderSet ----

ProviderSet::ProviderSet(const shuangpin::ShuangpinLayout& layout, user_dictionary::RuntimeDirectories&& directories) {
    // The folders are taken over first because the three providers are built from them, and the
    // path of orvel.db serves both the Wubi and the Japanese provider.
    const user_dictionary::RuntimeDirectories dirs = std::move(directories);
    const std::string main_dictionary = dirs.dictionary_path("orvel.db").string();
    pinyin_ = make_pinyin_provider(layout, dirs);
    wubi_ = std::make_unique<decoders::WubiCandidateProvider>(main_dictionary, dirs);
    japanese_ = std::make_unique<japanese::JapaneseCandidateProvider>(main_dictionary,
                                                                      dirs.resource_path("dict_japanese.dat"));
}

// Takes ownership of ready-made providers. None may be null, because provider_for() and pinyin()
// hand out references to them.
ProviderSet::ProviderSet(std::unique_ptr<PinyinProvider> pinyin, std::unique_ptr<decoders::ICandidateProvider> wubi,
                         std::unique_ptr<decoders::ICandidateProvider> japanese)
    : pinyin_(std::move(pinyin)), wubi_(std::move(wubi)), japanese_(std::move(japanese)) {}

// Quanpin and Shuangpin share one provider, so a word edit or a cache clear under either type
// reaches the same object. The switch has no default label, which lets a compiler warn when
// SchemeType gains a value; a number cast from outside the enum falls through to the throw.
decoders::ICandidateProvider& ProviderSet::provider_for(SchemeType type) {
    switch (type) {
    case SchemeType::Quanpin:
    case SchemeType::Shuangpin: return *pinyin_;
    case SchemeType::Wubi: return *wubi_;
    case SchemeType::JapaneseRomaji: return *japanese_;
    }
    unknown_scheme_type();
}

int ProviderSet::add_word(SchemeType type, std::string code, std::string text) {
    return provider_for(type).add_word(type, std::move(code), std::move(text));
}

int ProviderSet::promote_word(SchemeType type, std::string code, std::string text) {
    return provider_for(type).promote_word(type, std::move(code), std::move(text));
}

int ProviderSet::delete_word(SchemeType type, std::string code, std::string text) {
    return provider_for(type).delete_word(type, std::move(code), std::move(text));
}

int ProviderSet::adjust_word(SchemeType type, const std::string& code, const std::string& text, int kind) {
    return provider_for(type).adjust_word(type, code, text, kind);
}

// The type is read from the request, so the edit goes to the provider that the query itself
// belongs to.
int ProviderSet::adjust_word_for_query(const QueryRequest& request, const std::string& text, int kind) {
    return provider_for(request.scheme_type).adjust_word_in_query(request, text, kind);
}

std::optional<WordItem> ProviderSet::find_word(SchemeType type, const std::string& code, const std::string& text) {
    return provider_for(type).find_word(type, code, text);
}

void ProviderSet::clear_caches(SchemeType type) { provider_for(type).clear_caches(); }

// ---- SessionEngine ----

SessionEngine::SessionEngine(SchemeType type, const shuangpin::ShuangpinLayout& layout,
                             user_dictionary::RuntimeDirectories&& directories)
    : SessionEngine(type, layout, ProviderSet(layout, std::move(directories))) {}

// Members are initialised in the order of their declaration: providers_, layout_, then scheme_.
// make_scheme() is given the member layout_, which must therefore be built before scheme_. Binding
// waits for the body because it reads the switches and may ask the pinyin provider about help
// codes.
SessionEngine::SessionEngine(SchemeType type, const shuangpin::ShuangpinLayout& layout, ProviderSet providers)
    : providers_(std::move(providers)), layout_(layout), scheme_(make_scheme(type, layout_)) {
    bind_scheme();
}

// Serves both the installed scheme and the temporary one in query_for_text(). The engine's options
// are not in the result; the caller has to bind them.
std::unique_ptr<schemes::IInputScheme> SessionEngine::make_scheme(SchemeType type,
                                                                  const shuangpin::ShuangpinLayout& layout) {
    switch (type) {
    case SchemeType::Quanpin: return schemes::make_quanpin_scheme();
    case SchemeType::Shuangpin: return schemes::make_shuangpin_scheme(layout);
    case SchemeType::Wubi: return schemes::make_wubi_scheme();
    case SchemeType::JapaneseRomaji: return japanese::make_romaji_scheme();
    }
    unknown_scheme_type();
}

// Must run after each replacement of scheme_. wubi_scheme_ is a non-owning view of the same
// object, so without the new cast it would still point at the destroyed scheme. The cast gives
// null for the other types, and the rest of the engine uses that null as its test for Wubi.
void SessionEngine::bind_scheme() {
    wubi_scheme_ = dynamic_cast<schemes::WubiScheme*>(scheme_.get());
    if (wubi_scheme_ != nullptr) {
        wubi_scheme_->set_mixed_pinyin(wubi_mixed_pinyin_);
        wubi_scheme_->set_z_mode(wubi_z_wildcard_);
    }
    bind_shuangpin_flags(*scheme_);
    apply_quanpin_options(*scheme_);
}

// Takes the scheme as a parameter so that a temporary scheme can be bound as well as the installed
// one. Any type but Shuangpin is left untouched.
void SessionEngine::bind_shuangpin_flags(schemes::IInputScheme& scheme) const {
    auto* shuangpin = dynamic_cast<schemes::ShuangpinScheme*>(&scheme);
    if (shuangpin == nullptr) return;
    // Designated initialisers have to follow the declaration order of the settings struct, so a
    // new flag must be placed where the struct has it.
    shuangpin->apply_helpcode_settings({
        .shuangpin_helpcode = switches_.shuangpin_helpcode,
        .shuangpin_helpcode_direct = switches_.shuangpin_helpcode_direct,
        .uppercase_trigger_active = switches_.helpcode_uppercase_trigger,
        .shuangpin_direct_helpcode = switches_.direct_helpcode,
        .shuangpin_mid_sentence_helpcode = switches_.mid_sentence_helpcode,
        .shuangpin_mid_sentence_helpcode_uppercase = switches_.mid_sentence_helpcode_uppercase,
    });
}

void SessionEngine::apply_quanpin_options(schemes::IInputScheme& scheme) const {
    auto* quanpin = dynamic_cast<schemes::QuanpinScheme*>(&scheme);
    if (quanpin == nullptr) return;
    quanpin->set_typo_correction(typo_correction_);
    // Help letters are set apart whatever the switch says; the switch only decides whether the
    // query reads them.
    quanpin->set_help_letters(help_table_has_codes(SchemeType::Quanpin));
}

bool SessionEngine::help_table_has_codes(SchemeType type) const {
    return !schemes::is_pinyin_scheme(type) || providers_.pinyin().has_help_codes(type);
}

// The two triggers exclude each other, and mid-sentence wins. With shuangpin_helpcode on, its
// direct form off and the uppercase trigger on, the result is {false, true}. Turning on both
// mid-sentence switches makes it {true, false}, and direct_helpcode then makes it {false, false}.
shuangpin_text::UppercaseTriggers SessionEngine::shuangpin_key_options() const {
    const HelpcodeSwitches& s = switches_;
    const bool mid_sentence = s.mid_sentence_helpcode && s.mid_sentence_helpcode_uppercase && !s.direct_helpcode;
    const bool end_of_input = s.shuangpin_helpcode && !s.shuangpin_helpcode_direct && s.helpcode_uppercase_trigger &&
                              !s.direct_helpcode && !mid_sentence;
    return {mid_sentence, end_of_input};
}

// Copies the engine's present options into a request, which is why a setter's new value shows up
// in the next query built and not in request_ as it stands.
void SessionEngine::fill_request_options(QueryRequest& request) const {
    schemes::QueryOptions options;
    options.shuangpin_helpcode = switches_.shuangpin_helpcode;
    options.shuangpin_helpcode_direct = switches_.shuangpin_helpcode_direct;
    options.shuangpin_mid_sentence_helpcode = switches_.mid_sentence_helpcode;
    options.shuangpin_direct_helpcode = switches_.direct_helpcode;
    options.shuangpin_direct_helpcode_slash = switches_.direct_helpcode_slash;
    options.shuangpin_direct_helpcode_uppercase = switches_.direct_helpcode_uppercase;
    options.quanpin_helpcode = switches_.quanpin_helpcode;
    // Each bit is tested by itself: a mask of 2 gives false here and true for neighbours, and a
    // mask of 3 turns on both.
    options.autocorrect_transposition = (typo_correction_ & kTypoTransposition) != 0;
    options.autocorrect_neighbor = (typo_correction_ & kTypoNeighbor) != 0;
    options.fuzzy_options = fuzzy_;
    options.sentence_options = sentence_options_;
    options.context = preceding_text_;
    options.help_table_has_codes = help_table_has_codes(request.scheme_type);
    schemes::apply_query_options(request, options);
    // Splitting comes last, so that it works on a request that already carries the options.
    request.split_trailing_helpcode(layout_);
}

// With direct help codes off this returns true even for a query without input, so callers must
// test has_input themselves.
bool SessionEngine::complete_request(QueryRequest& request) {
    fill_request_options(request);
    if (!switches_.direct_helpcode) return true;
    if (!request.has_input) return false;
    resolve_direct_help_code(request);
    return true;
}

// Requests of other types pass through unchanged, which lets complete_request() call this without
// looking at the type.
void SessionEngine::resolve_direct_help_code(QueryRequest& request) {
    if (request.scheme_type == SchemeType::Shuangpin) providers_.pinyin().resolve_direct_helpcode(request);
}

void SessionEngine::clear_composition() {
    composition_.clear();
    request_ = QueryRequest{};
    candidates_.clear();
}

// The new scheme is made in a local first: if make_scheme() throws, scheme_ and the composition
// are still whole. Once scheme_ is replaced, bind_scheme() has to follow before anything uses
// wubi_scheme_.
void SessionEngine::switch_scheme(SchemeType type) {
    auto next = make_scheme(type, layout_);
    scheme_ = std::move(next);
    bind_scheme();
    clear_composition();
}

// The scheme object stays the same, so no binding is needed, and the stored options and switches
// are kept.
void SessionEngine::reset() {
    scheme_->reset();
    clear_composition();
}

void SessionEngine::on_key(std::uint32_t virtual_key, std::uint32_t modifiers, std::uint16_t character) {
    scheme_->on_key(virtual_key, modifiers, character);
    refresh();
}

// The query is rebuilt from the scheme and never patched, so calling this again without a key is
// how a changed option or dictionary reaches the list. Composition and request are updated even
// when the list ends up empty.
void SessionEngine::refresh() {
    composition_ = scheme_->composition();
    request_ = scheme_->build_query();
    // A Wubi scheme told to keep its raw text shows that text with no candidates, so the provider
    // is not asked.
    const bool keeps_raw = wubi_scheme_ != nullptr && wubi_scheme_->keep_raw_text();
    if (!complete_request(request_) || !request_.has_input || keeps_raw) {
        candidates_.clear();
        return;
    }
    candidates_ = providers_.provider_for(request_.scheme_type).query(request_);
    if (wubi_scheme_ != nullptr) merge_mixed_pinyin();
}

// Wubi with mixed pinyin: a code no Wubi word is filed under exactly may be full pinyin, so it
// may grow past four letters, and the pinyin words of the code join the list.
void SessionEngine::merge_mixed_pinyin() {
    // This has to see the list while it holds Wubi words alone; pinyin words merged in earlier
    // would be taken into the decision on longer codes. It runs with mixed pinyin off too, ahead
    // of the return below.
    wubi_scheme_->update_long_codes(candidates_, request_.letters);
    if (!wubi_mixed_pinyin_) return;
    // A temporary full-pinyin scheme reads the same typed text, so the installed Wubi scheme keeps
    // its state.
    schemes::QuanpinScheme quanpin;
    apply_quanpin_options(quanpin);
    quanpin.set_text(request_.input, request_.raw_input);
    QueryRequest pinyin_request = quanpin.build_query();
    fill_request_options(pinyin_request);
    // The scheme was filled from a text and not from key presses, so the keys are carried over
    // from the Wubi request.
    pinyin_request.keys = request_.keys;
    if (!pinyin_request.has_input) return;
    std::vector<WordItem> pinyin_list = providers_.pinyin().query(pinyin_request);
    if (pinyin_list.empty()) return;

    // A wildcard query puts the pinyin words first, any other query the Wubi words. Both names are
    // references, so the lists are not copied here.
    std::vector<WordItem>& first = request_.wildcard ? pinyin_list : candidates_;
    std::vector<WordItem>& second = request_.wildcard ? candidates_ : pinyin_list;
    // Holds the texts already listed. Reserving for both lists at a load factor of 1 avoids
    // rehashing while they are merged.
    std::unordered_set<std::string> seen;
    seen.max_load_factor(1.0f);
    seen.reserve(first.size() + second.size());
    for (const auto& item : first) seen.insert(item.text);
    std::vector<WordItem> merged = std::move(first);
    // insert() reports whether the text was new, so a word is dropped if the first list has it or
    // if it came earlier in the second. It stores a copy of the text, which leaves the item free
    // to be moved afterwards.
    for (auto& item : second)
        if (seen.insert(item.text).second) merged.push_back(std::move(item));
    candidates_ = std::move(merged);
}

// Works on a scheme and a request of its own, so composition_, request_ and candidates_ stay as
// they are. The Wubi options are not bound and no merge follows, so under Wubi the answer comes
// from the Wubi provider alone even with mixed pinyin on.
std::vector<WordItem> SessionEngine::query_for_text(const std::string& raw, const std::string& converted) {
    auto scheme = make_scheme(scheme_type(), layout_);
    bind_shuangpin_flags(*scheme);
    apply_quanpin_options(*scheme);
    scheme->set_text(raw, converted);
    QueryRequest request = scheme->build_query();
    if (!complete_request(request) || !request.has_input) return {};
    return providers_.provider_for(request.scheme_type).query(request);
}

// Asks again with a copy of the request, because request_ must keep its help codes for the list on
// show. The extra query is made just when there is input, position filters exist and the
// mid-sentence flag is set.
std::vector<WordItem> SessionEngine::choice_candidates() {
    if (request_.has_input && !request_.position_filters.empty() && request_.mid_sentence_helpcode) {
        QueryRequest plain = request_;
        plain.mid_sentence_helpcode = false;
        return providers_.provider_for(plain.scheme_type).query(plain);
    }
    return candidates_;
}

void SessionEngine::set_scheme_text(const std::string& raw, const std::string& converted) {
    if (wubi_scheme_ != nullptr) {
        // Both flags go in before set_text(), so that the scheme takes the text under them.
        // Clearing keep_raw undoes an earlier set_wubi_text(), which would otherwise leave
        // refresh() with an empty list.
        wubi_scheme_->set_long_codes(wubi_mixed_pinyin_);
        wubi_scheme_->set_keep_raw_text(false);
    }
    scheme_->set_text(raw, converted);
    refresh();
}

void SessionEngine::set_quanpin_text(const std::string& raw, const std::string& converted) {
    if (scheme_type() == SchemeType::Quanpin) set_scheme_text(raw, converted);
}

void SessionEngine::set_shuangpin_text(const std::string& raw, const std::string& converted) {
    if (scheme_type() == SchemeType::Shuangpin) set_scheme_text(raw, converted);
}

void SessionEngine::set_japanese_text(const std::string& raw, const std::string& converted) {
    if (scheme_type() == SchemeType::JapaneseRomaji) set_scheme_text(raw, converted);
}

// Differs from set_scheme_text() in letting the caller choose keep_raw; with it set, refresh()
// updates the composition but offers no candidates.
void SessionEngine::set_wubi_text(const std::string& raw, const std::string& converted, bool keep_raw) {
    if (wubi_scheme_ == nullptr) return;
    wubi_scheme_->set_long_codes(wubi_mixed_pinyin_);
    wubi_scheme_->set_keep_raw_text(keep_raw);
    scheme_->set_text(raw, converted);
    refresh();
}

// A mixed Wubi list draws on two providers, so both must forget their answers before refresh()
// asks again.
void SessionEngine::clear_caches() {
    providers_.clear_caches(scheme_type());
    if (wubi_scheme_ != nullptr && wubi_mixed_pinyin_) providers_.pinyin().clear_caches();
    refresh();
}

void SessionEngine::clear_candidate_caches() { providers_.pinyin().clear_candidate_caches(); }

// Judged by the type of the last query, since request_ and candidates_ are what the provider would
// expand.
bool SessionEngine::can_expand_single_letter() const {
    const SchemeType type = request_.scheme_type;
    if (!schemes::is_pinyin_scheme(type)) return false;
    return providers_.pinyin().can_expand_single_letter(request_, candidates_);
}

// Does not look at the scheme type; can_expand_single_letter() is the test to make beforehand.
bool SessionEngine::expand_single_letter() { return providers_.pinyin().expand_single_letter(request_, candidates_); }

void SessionEngine::set_shuangpin_helpcode(bool on) {
    switches_.shuangpin_helpcode = on;
    bind_shuangpin_flags(*scheme_);
}

void SessionEngine::set_shuangpin_helpcode_direct(bool direct, bool uppercase_trigger) {
    switches_.shuangpin_helpcode_direct = direct;
    switches_.helpcode_uppercase_trigger = uppercase_trigger;
    bind_shuangpin_flags(*scheme_);
}

void SessionEngine::set_mid_sentence_helpcode(bool on) {
    switches_.mid_sentence_helpcode = on;
    bind_shuangpin_flags(*scheme_);
}

void SessionEngine::set_mid_sentence_helpcode_uppercase(bool on) {
    switches_.mid_sentence_helpcode_uppercase = on;
    bind_shuangpin_flags(*scheme_);
}

void SessionEngine::set_direct_helpcode(bool on) {
    switches_.direct_helpcode = on;
    bind_shuangpin_flags(*scheme_);
}

// No binding here: these two switches are not among the flags given to the scheme and reach the
// provider through fill_request_options().
void SessionEngine::set_direct_helpcode_keys(bool slash, bool uppercase) {
    switches_.direct_helpcode_slash = slash;
    switches_.direct_helpcode_uppercase = uppercase;
}

void SessionEngine::set_quanpin_helpcode(bool on) {
    switches_.quanpin_helpcode = on;
    apply_quanpin_options(*scheme_);
}

// The bits travel two ways: into an installed Quanpin scheme now, and into later requests as two
// separate flags.
void SessionEngine::set_typo_correction(std::uint32_t bits) {
    typo_correction_ = bits;
    apply_quanpin_options(*scheme_);
}

// Stored even when another scheme is installed, so that bind_scheme() can hand the values to the
// next Wubi scheme.
void SessionEngine::set_wubi_options(bool mixed_pinyin, bool z_wildcard) {
    wubi_mixed_pinyin_ = mixed_pinyin;
    wubi_z_wildcard_ = z_wildcard;
    if (wubi_scheme_ != nullptr) {
        wubi_scheme_->set_mixed_pinyin(mixed_pinyin);
        wubi_scheme_->set_z_mode(z_wildcard);
    }
}

// The new table may have codes where the old one had none, or the reverse, so the Quanpin scheme
// must be told again whether to set help letters apart.
void SessionEngine::install_helpcode_table(helpcode::HelpcodeTable table) {
    providers_.pinyin().set_helpcode_table(std::move(table));
    apply_quanpin_options(*scheme_);
}

int SessionEngine::add_word(std::string code, std::string text) {
    return providers_.add_word(scheme_type(), std::move(code), std::move(text));
}

int SessionEngine::adjust_word(const std::string& code, const std::string& text, int kind) {
    return providers_.adjust_word(scheme_type(), code, text, kind);
}

// Edits against request_, the query of the last refresh, and leaves the list on show unchanged.
int SessionEngine::adjust_word_in_query(const std::string& text, int kind) {
    return providers_.adjust_word_for_query(request_, text, kind);
}

int SessionEngine::adjust_word_in_query_and_refresh(const std::string& text, int kind) {
    const int result = adjust_word_in_query(text, kind);
    if (result == 0) refresh();
    return result;
}

// The caller names the type, so a word can be edited in a dictionary whose scheme is not
// installed, unlike in add_word() and adjust_word().
int SessionEngine::delete_word(SchemeType type, std::string code, std::string text) {
    return providers_.delete_word(type, std::move(code), std::move(text));
}

int SessionEngine::promote_word(SchemeType type, std::string code, std::string text) {
    return providers_.promote_word(type, std::move(code), std::move(text));
}

std::optional<WordItem> SessionEngine::find_word(SchemeType type, const std::string& code, const std::string& text) {
    return providers_.find_word(type, code, text);
}

}  // namespace session
