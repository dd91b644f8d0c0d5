/*
 * Tracks what a typing client must know between keys, fed from two sides: the keys and requests it
 * sends, and the messages it reads. ClientComposition mirrors the raw input, KeyAnswers matches
 * requests to answers by id or by counting pushes, and RequestPage holds the page state that
 * belongs to the last request. Both trackers must see requests in the order they are sent and
 * messages in the order they are read, since counts and generations are compared. The remaining
 * functions are stateless.
 */
#include "tools/client/typing.h"

#include <algorithm>
#include <utility>

#include "engine/schemes/virtual_keys.h"
#include "platform/pipe_kinds.h"

namespace client {

std::u16string ClientComposition::key(std::uint32_t virtual_key, char16_t character) {
    // Hands the letters to the caller and empties the composition in one step; the other keys
    // return an empty string.
    if (virtual_key == schemes::vk::enter) return std::exchange(text_, {});
    if (virtual_key == schemes::vk::back) {
        // Backspace can come with nothing typed, and pop_back on an empty string is undefined.
        if (!text_.empty()) text_.pop_back();
    } else if (virtual_key == schemes::vk::escape) {
        text_.clear();
    } else if ((character >= u'a' && character <= u'z') ||
               (character >= u'A' && character <= u'Z') || character == u'\'') {
        text_.push_back(character);
    }
    return {};
}

void ClientComposition::read(const Message& message) {
    if (message.is_reply) {
        switch (message.kind) {
            case platform::kReplyCommitText:
            case platform::kReplyCommitTextAndKey:
                text_.clear();
                break;
            case platform::kReplyCompositionEdited:
                // What follows the first tab is not composition text. With no tab, find gives npos
                // and substr keeps the whole text.
                text_ = message.text.substr(0, message.text.find(u'\t'));
                break;
            default:
                break;
        }
        return;
    }
    if (message.kind == platform::kPushCommitText) {
        text_.clear();
    } else if (message.kind == platform::kPushCommitWithCount) {
        // The number of input units the commit consumed, a tab, the committed text.
        std::size_t count = 0;
        // With "nihao" showing, a count of 2 leaves "hao". A character that is not a digit leaves
        // the composition untouched.
        for (const char16_t unit : message.text.substr(0, message.text.find(u'\t'))) {
            if (unit < u'0' || unit > u'9') return;
            count = count * 10 + static_cast<std::size_t>(unit - u'0');
        }
        // The count may exceed what stands here, as when Backspace has already shortened the text,
        // so it is limited to the length.
        text_.erase(0, std::min(count, text_.size()));
    }
}

std::optional<std::u16string> committed_text(const Message& message) {
    std::u16string_view text = message.text;
    if (message.is_reply) {
        if (message.kind != platform::kReplyCommitText && message.kind != platform::kReplyCommitTextAndKey)
            return std::nullopt;
    } else if (message.kind == platform::kPushCommitWithCount) {
        // The count of input units it replaces, a tab, the text.
        const std::size_t tab = text.find(u'\t');
        // Without a tab the count cannot be told from the text, so nothing is inserted. Otherwise
        // a count of 2, a tab and "x" give "x".
        if (tab == std::u16string_view::npos) return std::nullopt;
        text.remove_prefix(tab + 1);
    } else if (message.kind != platform::kPushCommitText) {
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    return std::u16string(text);
}

bool may_turn_page(std::uint32_t virtual_key) {
    switch (virtual_key) {
        case schemes::vk::minus:
        case schemes::vk::equals:
        case schemes::vk::comma:
        case schemes::vk::period:
        case schemes::vk::open_bracket:
        case schemes::vk::close_bracket:
        case schemes::vk::tab:
        case schemes::vk::page_up:
        case schemes::vk::page_down:
            return true;
        default:
            return false;
    }
}

bool may_choose(std::uint32_t virtual_key) {
    return virtual_key == schemes::vk::space || schemes::vk::is_slot_digit(virtual_key);
}

std::vector<std::string> split_at_caps_lock(std::string_view keys) {
    static constexpr std::string_view kCapsLock = "{caps}";
    std::vector<std::string> runs;
    // Presses at the ends or side by side give empty runs: "ni{caps}{caps}" becomes "ni", "" and
    // "", three runs for two presses.
    for (std::size_t at = 0;;) {
        const std::size_t press = keys.find(kCapsLock, at);
        runs.emplace_back(keys.substr(at, press == std::string_view::npos ? std::string_view::npos : press - at));
        if (press == std::string_view::npos) return runs;
        at = press + kCapsLock.size();
    }
}

KeyAnswers::Ticket KeyAnswers::sent(const ipc::ClientRequestPacket& packet) {
    bool pushed = false;
    switch (packet.type) {
        // The activation's request id is the key the pushes repeat; without one none come.
        case platform::kRequestActivation:
            // An activation with request id 0 also turns the counting off for the keys that follow
            // it.
            pushed = activated_with_key_ = packet.request_id != 0;
            break;
        case platform::kRequestKeyEvent:
        case platform::kRequestInputStateReactivate:
            pushed = activated_with_key_;
            break;
        // The toggle counts only as a client that has it sends it.
        case platform::kRequestToggleIpa:
            pushed = activated_with_key_ && packet.body.key_code == 1;
            break;
        default:
            break;
    }
    // The ticket holds the running number of the push it waits for. An activation with a key gets
    // 1 and the next key 2, so the second push answers that key. A request that brings no push
    // gets 0 and leaves the count alone.
    return {packet.request_id, pushed ? ++owed_ : 0};
}

void KeyAnswers::read(const Message& message) {
    // A message must pass through here before answers is asked about it, or its own push is not
    // yet counted.
    if (!message.is_reply && message.kind == platform::kPushActivationKey) ++seen_;
}

bool KeyAnswers::answers(const Message& message, const Ticket& ticket) const {
    if (message.is_reply && ticket.request_id != 0 && message.request_id == ticket.request_id)
        return true;
    // Pushes come in request order, so a count beyond the ticket's number answers it as well. This
    // holds even if the message passed in is unrelated.
    return ticket.pushes != 0 && seen_ >= ticket.pushes;
}

void RequestPage::sent(const ipc::ClientRequestPacket& packet) {
    switch (packet.type) {
        // Neither moves nor changes the page.
        case platform::kRequestCaretMoved:
        case platform::kRequestStateIndicator:
        case platform::kRequestPunctuationIndicator:
        case platform::kRequestWidthIndicator:
        case platform::kRequestHello:
        case platform::kRequestHideCaretIndicator:
            // Returning here keeps an answer still awaited, or a state not yet taken, for the
            // earlier request.
            return;
        // As the server tells a client that shows its own candidates: asked for at activation,
        // or said by each request.
        case platform::kRequestActivation:
            uiless_requested_ = windowless_ = packet.body.key_code != 0;
            break;
        case platform::kRequestDeactivation:
        case platform::kRequestSuspended:
            uiless_requested_ = windowless_ = false;
            break;
        case platform::kRequestKeyEvent:
        case platform::kRequestHideCandidate:
        case platform::kRequestShowCandidate:
        case platform::kRequestToggleIpa:
            // Worked out anew for each of these requests: if activation did not ask for it, one
            // request without the flag makes this false again.
            windowless_ =
                uiless_requested_ || (packet.body.flags & ipc::kFlagUilessComposition) != 0;
            break;
        default:
            break;
    }
    // From here on, replies to earlier requests no longer match. latest_ is kept, so that pushes
    // with old generations are still recognised.
    request_id_ = packet.request_id;
    answered_ = false;
    fresh_.reset();
}

void RequestPage::read(const Message& message) {
    // Id 0 marks a request that no reply can be matched to.
    const bool answers = message.is_reply && request_id_ != 0 && message.request_id == request_id_;
    if (answers && (message.kind == platform::kReplyCommitText ||
                    message.kind == platform::kReplyCommitTextAndKey)) {
        // A sent commit ends the composition, and with it the page.
        answered_ = true;
        // latest_ stays as it was, so a late push from before the commit cannot bring the ended
        // page back.
        fresh_ = PageState{};
        return;
    }
    const bool state_reply = answers && message.kind == platform::kReplyPageState;
    // A push counts only once the request has been answered; before that it may still describe the
    // page the request is about to change.
    const bool state_push =
        !message.is_reply && message.kind == platform::kPushEmptyCandidates && answered_;
    if (!state_reply && !state_push) return;
    const std::optional<PageState> state = parse_page_state(message.text);
    if (!state) return;
    // A push carries the page of a late result: only one newer than what this client knows.
    if (state_push && state->generation <= latest_) return;
    answered_ = true;
    // A reply with a lower generation must not set the mark back, or older pushes would pass the
    // check above.
    latest_ = std::max(latest_, state->generation);
    fresh_ = state;
}

// Emptying fresh_ as it is returned is what makes each state come out once.
std::optional<PageState> RequestPage::take() { return std::exchange(fresh_, std::nullopt); }

}  // namespace client
