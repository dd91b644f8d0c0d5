// corvane-pinyin-engine: runs the PinyinIME engine for the server, which talks to it over the
// channel it was started with. The engine aborts its process on some inputs; here that costs
// the server one missing sentence instead of its life.

#include <googlepinyin/lpicache.h>
#include <googlepinyin/pinyinime.h>

#include <chrono>
#include <exception>
#include <string>

#include "catalogues/syllable_inventory.h"
#include "engine/decoders/pinyin_engine_protocol.h"
#include "platform/child_channel.h"
#include "platform/sanitizer.h"

#if defined(CORVANE_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>

#include <csignal>
#include <cstdlib>

// The engine library frees some arrays with the wrong form of delete and never frees its
// tables; in sanitized builds those are its faults, not ours to stop on. On a damaged dictionary
// it asks for absurd sizes and handles the null it gets in any other build.
extern "C" const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0:detect_leaks=0:allocator_may_return_null=1";
}

namespace {
// A fault the sanitizer reports would end the helper with a plain exit status: it ends as the
// crash it is, so that the server counts it against the dictionary as in any other build.
void end_as_a_crash() {
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}
}  // namespace
#endif

namespace {

namespace protocol = decoders::pinyin_engine_protocol;
using namespace ime_pinyin;

// Half spelling ids (initials alone) whose lemma lists the engine caches across decoders.
constexpr unsigned kHalfIds = 30;
// The engine keeps one row per input byte and holds this many rows.
constexpr size_t kMaxInputBytes = kMaxSearchSteps - 1;
constexpr size_t kMaxCharacters = 64;
constexpr size_t kCandidateUnits = 255;

protocol::SearchResult current_result(size_t count) {
    protocol::SearchResult result;
    size_t decoded = 0;
    im_get_sps_str(&decoded);
    result.decoded_length = static_cast<std::uint32_t>(decoded);
    result.fixed_length = static_cast<std::uint32_t>(im_get_fixed_len());
    const uint16* starts = nullptr;
    const size_t syllables = im_get_spl_start_pos(starts);
    if (starts != nullptr)
        for (size_t i = 0; i <= syllables; ++i) result.syllable_starts.push_back(starts[i]);
    for (size_t i = 0; i < count; ++i) {
        char16 buffer[kCandidateUnits + 1] = {};
        std::u16string text;
        if (im_get_candidate(i, buffer, kCandidateUnits) != nullptr)
            for (size_t k = 0; k < kCandidateUnits && buffer[k] != 0; ++k) text.push_back(static_cast<char16_t>(buffer[k]));
        result.candidates.push_back(std::move(text));
    }
    return result;
}

// Every syllable of the inventory: searched one by one once the engine is open, they read the
// lemma lists of every syllable, so that a damaged dictionary faults here, where the server
// counts it against the file, instead of on some later input, which the server blames alone.
// A sound dictionary answers each of them.
void probe_every_syllable() {
    for (const std::string& syllable : pinyin::syllable_list()) {
        im_reset_search();
        im_search(syllable.c_str(), syllable.size());
    }
    im_reset_search();
}

void forget_half_id_lists() {
    LmaPsbItem none[1] = {};
    for (unsigned id = 0; id < kHalfIds; ++id) LpiCache::get_instance().put_cache(static_cast<uint16>(id), none, 0);
}

}  // namespace

int main() {
#if defined(CORVANE_ADDRESS_SANITIZER)
    __sanitizer_set_death_callback(end_as_a_crash);
#endif
    const platform::UniqueFd channel = platform::parent_channel();
    bool open = false;
    bool chosen = false;  // choices stay fixed in the engine until the search is reset
    std::string message;
    while (protocol::read_request(channel, message)) {
        protocol::Reader in(message);
        protocol::Writer out;
        try {
            switch (static_cast<protocol::Op>(in.u8())) {
                case protocol::Op::open: {
                    const std::string system_path = in.text();
                    const std::string user_path = in.text();
                    if (open) im_close_decoder();
                    forget_half_id_lists();
                    try {
                        open = im_open_decoder(system_path.c_str(), user_path.c_str());
                    } catch (const std::exception&) {
                        open = false;  // a damaged size the engine tried to allocate
                    }
                    chosen = false;
                    if (!open) {
                        // A failed open leaves a half-built engine that crashes when closed or
                        // reopened: answer, then leave it to a fresh helper.
                        platform::channel_send(channel, out.u8(0).framed());
                        return 1;
                    }
                    im_set_max_lens(kMaxInputBytes, kMaxCharacters);
                    probe_every_syllable();
                    out.u8(1);
                    break;
                }
                case protocol::Op::close:
                    if (open) im_close_decoder();
                    open = false;
                    out.u8(1);
                    break;
                case protocol::Op::search: {
                    const bool fresh = in.u8() != 0;
                    const std::string pinyin = in.text();
                    size_t count = 0;
                    if (open && pinyin.size() <= kMaxInputBytes) {
                        if (fresh || chosen) im_reset_search();
                        chosen = false;
                        count = im_search(pinyin.c_str(), pinyin.size());
                    }
                    protocol::write_search_result(out, open ? current_result(count) : protocol::SearchResult{});
                    break;
                }
                case protocol::Op::choose: {
                    const std::uint32_t index = in.u32();
                    size_t count = 0;
                    if (open) {
                        count = im_choose(index);
                        chosen = true;
                    }
                    protocol::write_search_result(out, open ? current_result(count) : protocol::SearchResult{});
                    break;
                }
                default:
                    return 2;
            }
        } catch (const std::exception&) {
            return 2;  // a malformed request: the server starts a fresh helper
        }
        if (!platform::channel_send(channel, out.framed())) break;
    }
    if (open) im_close_decoder();
    return 0;
}
