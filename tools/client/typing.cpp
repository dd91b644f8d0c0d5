#include "tools/client/typing.h"

#include <algorithm>

#include "engine/schemes/virtual_keys.h"
#include "platform/pipe_kinds.h"

namespace client {

void ClientComposition::key(std::uint32_t virtual_key, char16_t character) {
    if (virtual_key == vk::back) {
        if (!text_.empty()) text_.pop_back();
    } else if (virtual_key == vk::escape || virtual_key == vk::enter) {
        text_.clear();
    } else if ((character >= u'a' && character <= u'z') ||
               (character >= u'A' && character <= u'Z') || character == u'\'') {
        text_.push_back(character);
    }
}

void ClientComposition::read(const Message& message) {
    if (message.is_reply) {
        switch (message.kind) {
            case platform::kReplyCommitText:
            case platform::kReplyCommitTextAndKey:
                text_.clear();
                break;
            case platform::kReplyCompositionEdited:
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
        for (const char16_t unit : message.text.substr(0, message.text.find(u'\t'))) {
            if (unit < u'0' || unit > u'9') return;
            count = count * 10 + static_cast<std::size_t>(unit - u'0');
        }
        text_.erase(0, std::min(count, text_.size()));
    }
}

KeyAnswers::Ticket KeyAnswers::sent(const ipc::ClientRequestPacket& packet) {
    bool pushed = false;
    switch (packet.type) {
        // The activation's request id is the key the pushes repeat; without one none come.
        case platform::kRequestActivation:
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
    return {packet.request_id, pushed ? ++owed_ : 0};
}

void KeyAnswers::read(const Message& message) {
    if (!message.is_reply && message.kind == platform::kPushActivationKey) ++seen_;
}

bool KeyAnswers::answers(const Message& message, const Ticket& ticket) const {
    if (message.is_reply && ticket.request_id != 0 && message.request_id == ticket.request_id)
        return true;
    return ticket.pushes != 0 && seen_ >= ticket.pushes;
}

}  // namespace client
