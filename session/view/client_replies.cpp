/*
 * Composes the tab-separated payloads for the text-services client and sends them through
 * ClientSide. A key reply is prepared in shared state, its kind in reply_kind() and its text in
 * the candidate list, and then sent, timed and, after a commit, followed by the end of the
 * composition. The preedit reply and the uiless push share one page state payload. Building it
 * also writes the shared section under the latest generation, so it describes the page already
 * published and does not start a new one.
 */
#include "session/view/client_replies.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "config/config.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/view/page_texts.h"
#include "session/view/preedit.h"

namespace Global {

// Counts as unsent, so with the default side a commit leaves the composition standing.
ReplyOutcome ClientSide::send_reply(std::uint64_t, std::uint64_t, std::int32_t, std::uint64_t, std::u16string_view) {
    return ReplyOutcome::not_current;
}

bool ClientSide::push_page_state(std::uint64_t, std::uint64_t, std::u16string_view) { return false; }

bool ClientSide::is_current_client(std::uint64_t, std::uint64_t) { return false; }

void ClientSide::publish_candidate_text(const std::u16string&, std::uint64_t) {}

std::uint64_t ClientSide::now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool send_reply_traced(const SessionSides& sides, std::uint64_t client, std::uint64_t epoch,
                       std::uint64_t request) {
    // Copied before the send, so the commit check below judges the kind that went out even if the
    // shared value changes.
    const std::int32_t kind = reply_kind();
    ClientSide& side = sides.client;
    const std::uint64_t start = side.now_ms();
    const bool sent =
        side.send_reply(client, epoch, kind, request, candidate_list().reply_text) == ReplyOutcome::sent;
    const std::uint64_t elapsed = side.now_ms() - start;
    // A sent reply is logged from 8 ms on, so 7 ms stays silent; an unsent one is logged at 0 ms
    // too.
    if ((!sent || elapsed >= kSlowReplyMs) && diagnostic_log::enabled())
        diagnostic_log::write(
            fmt::format("[key-latency] side=server stage=reply-send request={} client={} "
                        "epoch={} elapsed_ms={} sent={}",
                        request, client, epoch, elapsed, sent));
    // An unsent commit keeps the composition, so the input is still there.
    if (!sent) return false;
    // Asked after the send, because the client may have changed meanwhile and the composition is
    // then not its own to end. The reset also has to follow the send, which reads its text from
    // the candidate list.
    if ((kind == platform::kReplyCommitText || kind == platform::kReplyCommitTextAndKey) &&
        side.is_current_client(client, epoch))
        reset_composition_state(sides);
    return true;
}

bool send_preedit_reply(const SessionSides& sides, std::uint64_t client, std::uint64_t epoch,
                        std::uint64_t request) {
    const std::u16string leading = config::effective_tsf_preedit() == config::TsfPreedit::pinyin
                                       ? preedit::display_text()
                                       : std::u16string();
    reply_kind() = platform::kReplyPageState;
    // Built before the send, which takes its text from here.
    candidate_list().reply_text = build_page_state_payload(sides, leading);
    return send_reply_traced(sides, client, epoch, request);
}

std::u16string build_page_state_payload(const SessionSides& sides, const std::u16string& leading) {
    const std::u16string joined = candidate_markup::page_texts_joined(sides.page_view);
    // The latest number, not a new one, which would run ahead of the stored snapshot.
    const std::uint64_t generation = latest_page_generation();
    sides.client.publish_candidate_text(joined, generation);
    const CandidateListState& list = candidate_list();
    const auto last = static_cast<std::int32_t>(list.page_texts.size()) - 1;
    // With three texts, index 5 becomes 2 and -1 becomes 0. The empty page is handled apart
    // because last would be -1, below the lower bound of the clamp.
    const std::int32_t index =
        list.page_texts.empty() ? 0 : std::clamp(list.highlighted_index, 0, last);
    return join_state_fields(leading, joined, index, generation);
}

// Writes three tabs even around empty fields, so each field keeps its position.
std::u16string join_state_fields(const std::u16string& first, const std::u16string& second,
                                 std::int32_t index, std::uint64_t counter) {
    std::u16string out = first;
    out += u'\t';
    out += second;
    out += u'\t';
    out += platform::utf8_to_utf16(std::to_string(index));
    out += u'\t';
    out += platform::utf8_to_utf16(std::to_string(counter));
    return out;
}

std::u16string build_client_text_payload(const std::string& raw_input,
                                         const std::string& selected_prefix) {
    // Converted once and used in both the second field and the preedit; the raw input stays as
    // typed. "hao" with prefix "你" gives hao, 你 and 你hao.
    const std::u16string prefix = platform::utf8_to_utf16(to_output_script(selected_prefix));
    std::u16string out = platform::utf8_to_utf16(raw_input);
    out += u'\t';
    out += prefix;
    out += u'\t';
    out += preedit::compose(prefix, raw_input, preedit::current_composition(),
                            preedit::options_from_settings());
    return out;
}

void push_uiless_page_state(const SessionSides& sides) {
    if (!is_uiless()) return;
    const auto [client, epoch] = candidate_client();
    // Checked before the payload is built, since building it writes the shared section.
    if (client == 0 || epoch == 0 || !sides.client.is_current_client(client, epoch)) return;
    sides.client.push_page_state(client, epoch, build_page_state_payload(sides, {}));
}

}  // namespace Global
