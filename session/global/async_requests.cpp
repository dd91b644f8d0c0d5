/*
 * Submits the late candidate queries to the workers and decides, when a result comes back, whether
 * it still belongs to the latest query. Each request function holds the ticket mutex while it
 * submits and records the ticket, so a check made here sees both steps or neither. AI, English and
 * mixed generations are counted here, one step per submission; the cloud generation comes from its
 * worker. The mutex is not recursive, so a worker must not call back into these functions while it
 * takes a submission.
 */
#include "session/global/async_requests.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/utf8_walk.h"
#include "config/ai_assistant_config.h"
#include "config/config.h"
#include "config/sections/general.h"
#include "config/translation_settings.h"
#include "engine/candidates/cloud/cloud_ticket.h"
#include "catalogues/scheme_type.h"
#include "session/global/global_state.h"

namespace Global {

namespace {

// Decides by kind which candidates may accompany an AI request; from_decoder admits an item
// whatever its kind, so a decoded Literal passes while a Cloud item without the flag does not.
bool counts_as_sentence_text(const schemes::WordItem& item) {
    using namespace schemes::CandidateKind;
    return item.kind == Word || item.kind == WordSecondClass || item.kind == NeuralD || item.kind == NeuralK ||
           item.kind == Grammar || item.from_decoder;
}

AsyncCandidateTicket matching(const AsyncCandidateTicket& ticket, const std::string& text, std::uint64_t generation) {
    if (ticket.generation != generation || ticket.text != text) return {};
    return ticket;
}

}  // namespace

// Scans bytes, not characters: a run holds codes 33 to 126, so a space, a control character or a
// byte of a multi-byte UTF-8 character ends it and is copied unchanged. In "hello abc123def world"
// the nine-byte middle run is dropped and both spaces around it stay.
std::string filter_preceding_text(const std::string& history) {
    std::string out;
    out.reserve(history.size());
    std::size_t i = 0;
    while (i < history.size()) {
        const auto printable = [&](std::size_t at) {
            const auto c = static_cast<unsigned char>(history[at]);
            return c >= 33 && c <= 126;
        };
        if (!printable(i)) {
            out.push_back(history[i++]);
            continue;
        }
        std::size_t end = i;
        int classes = 0;
        while (end < history.size() && printable(end)) {
            const char c = history[end];
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                classes |= 1;
            else if (c >= '0' && c <= '9')
                classes |= 2;
            else
                classes |= 4;
            ++end;
        }
        // The bits are 1 for letters, 2 for digits and 4 for other signs, and a run has at least
        // one character, so mixed means two or more bits: "a-b-c-d-" gives 1 | 4 = 5.
        const bool mixed = classes != 1 && classes != 2 && classes != 4;
        if (end - i < 8 || !mixed) out.append(history, i, end - i);
        i = end;
    }
    return out;
}

std::vector<std::string> pinyin_segments(const std::string& pinyin) {
    std::vector<std::string> out;
    std::string piece;
    for (const char c : pinyin) {
        if (c == '\'' || c == ' ') {
            if (!piece.empty()) out.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is built.
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

void request_ai_candidates(AsyncWorkers& workers, std::string text, std::uint64_t client_id,
                           std::uint64_t epoch) {
    workers.clear_pending_ai_candidate();
    AsyncTickets& t = async_tickets();
    std::lock_guard lock(t.mutex);
    config::AiAssistantConfig settings = config::ai_assistant_settings();
    const auto& session = input_session();
    const bool applies = settings.enabled && session && schemes::is_pinyin_scheme(session->scheme_type()) &&
                         session->is_valid_input() && !session->has_trailing_help_code() && !text.empty() &&
                         !history_suppressed();
    // Stays default-constructed when the request does not apply, which tells the worker to cancel.
    ai_candidates::AiCandidateRequest request;
    if (applies) {
        request.pinyin_segments = pinyin_segments(session->pinyin_text());
        request.preceding_text = filter_preceding_text(commit_history());
        request.input = text;
        request.settings = std::move(settings);
        if (request.settings.provider == kDefaultAiProvider && !request.pinyin_segments.empty()) {
            // A candidate fits when it has as many text pieces as the pinyin has segments: for
            // "ni'hao" that is 2, so 你好 fits and 你 does not.
            const std::size_t wanted = request.pinyin_segments.size();
            for (const schemes::WordItem& item : session->candidates()) {
                if (!counts_as_sentence_text(item) || app::utf8_walk::piece_count(item.text) != wanted) continue;
                if (std::find(request.candidate_texts.begin(), request.candidate_texts.end(), item.text) !=
                    request.candidate_texts.end())
                    continue;
                request.candidate_texts.push_back(item.text);
                if (request.candidate_texts.size() == 32) break;
            }
        }
    }
    // Runs on both paths: a cancel also uses up a generation, so results of the query before it no
    // longer match.
    workers.submit_ai_request(std::move(request));
    const std::uint64_t generation = ++t.ai_counter;
    t.ai = applies ? AsyncCandidateTicket{client_id, epoch, generation, std::move(text), session->state_token()}
                          : AsyncCandidateTicket{};
}

void request_cloud_candidates(AsyncWorkers& workers, std::string text, std::uint64_t client_id, std::uint64_t epoch) {
    AsyncTickets& t = async_tickets();
    std::lock_guard lock(t.mutex);
    const auto& session = input_session();
    cloud_candidates::CloudRequestContext context;
    context.japanese = session && session->scheme_type() == schemes::SchemeType::JapaneseRomaji;
    context.do_not_record = history_suppressed();
    t.cloud_token_generation = workers.request_cloud_query(text, client_id, epoch, context);
    // Dropped first so that an empty text or a missing session leaves no token of an earlier query
    // under the new generation.
    t.cloud_token.reset();
    if (session && !text.empty()) t.cloud_token = session->state_token();
}

void cancel_cloud_candidates(AsyncWorkers& workers) { request_cloud_candidates(workers, {}, 0, 0); }

void request_english_words(AsyncWorkers& workers, std::string text, std::uint64_t client_id, std::uint64_t epoch,
                           bool single) {
    AsyncTickets& t = async_tickets();
    std::lock_guard lock(t.mutex);
    const std::size_t minimum = single ? 1 : static_cast<std::size_t>(config::cn_en_mixed_input_min_chars());
    workers.submit_word_query(text, single, minimum);
    const std::uint64_t generation = ++t.english_counter;
    t.english =
        text.empty() ? AsyncCandidateTicket{} : AsyncCandidateTicket{client_id, epoch, generation, std::move(text), {}};
}

void request_mixed_candidates(AsyncWorkers& workers, english_ime::MixedQuery query,
                              std::uint64_t client_id, std::uint64_t epoch) {
    AsyncTickets& t = async_tickets();
    std::lock_guard lock(t.mutex);
    // Copied before the query is moved away, because the ticket needs the text afterwards.
    std::string input = query.text;
    workers.submit_mixed_query(std::move(query));
    const std::uint64_t generation = ++t.mixed_counter;
    t.mixed =
        input.empty() ? AsyncCandidateTicket{} : AsyncCandidateTicket{client_id, epoch, generation, std::move(input), {}};
}

AsyncCandidateTicket ai_ticket_if_current(const std::string& text, std::uint64_t generation) {
    AsyncTickets& t = async_tickets();
    std::lock_guard lock(t.mutex);
    // A ticket made without a client or epoch has used up a generation, but is reported as
    // cleared.
    if (t.ai.client_id == 0 || t.ai.epoch == 0) return {};
    return matching(t.ai, text, generation);
}

AsyncCandidateTicket cloud_ticket_if_current(AsyncWorkers& workers, const std::string& text, std::uint64_t generation) {
    AsyncTickets& t = async_tickets();
    std::lock_guard lock(t.mutex);
    const cloud_candidates::CloudTicket cloud = workers.cloud_ticket(text, generation);
    if (cloud.client_id == 0) return {};
    AsyncCandidateTicket ticket{cloud.client_id, cloud.epoch, cloud.generation, cloud.text, {}};
    // The token is added only if it was stored for this very generation; otherwise the ticket goes
    // out without one.
    if (t.cloud_token_generation == generation) ticket.token = t.cloud_token;
    return ticket;
}

AsyncCandidateTicket english_ticket_if_current(const std::string& text, std::uint64_t generation) {
    AsyncTickets& t = async_tickets();
    std::lock_guard lock(t.mutex);
    return matching(t.english, text, generation);
}

AsyncCandidateTicket mixed_ticket_if_current(const std::string& text, std::uint64_t generation) {
    AsyncTickets& t = async_tickets();
    std::lock_guard lock(t.mutex);
    return matching(t.mixed, text, generation);
}

// Any direction other than English to Chinese gets the z mark. With the provider in front, a gloss
// cached under one provider is not found under another.
std::string translation_key(const english_ime::TranslationRequest& request) {
    return config::translation_settings().provider + ":" +
           (request.direction != english_ime::kEnglishToChinese ? "z:" : "e:") + request.text;
}

// Takes the mutex itself, so the caller must not hold it. The counters restart at 0, so the next
// AI, English or mixed request has generation 1; the workers are not touched.
void AsyncTickets::clear() {
    std::lock_guard lock(mutex);
    ai = english = mixed = {};
    ai_counter = english_counter = mixed_counter = 0;
    cloud_token_generation = 0;
    cloud_token.reset();
}

AsyncTickets& async_tickets() {
    static AsyncTickets record;
    return record;
}

}  // namespace Global
