#include "session/session_resources.h"

#include <utility>

namespace session {

std::unique_ptr<EnglishWordList> open_english_word_list(const user_dictionary::RuntimeDirectories& /*directories*/) {
    // The English word database is not part of the engine yet: the IPA list falls back to the
    // literal text.
    return nullptr;
}

SessionResources::SessionResources(user_dictionary::RuntimeDirectories directories, shuangpin::ShuangpinLayout layout)
    : directories_(std::move(directories)), layout_(std::move(layout)) {}

std::vector<schemes::WordItem> SessionResources::english_words(const std::string& prefix, int limit) {
    if (!english_opened_) {
        english_ = open_english_word_list(directories_);
        english_opened_ = true;
    }
    if (!english_) return {};
    return english_->query_words(prefix, limit);
}

void SessionResources::set_english_word_list(std::unique_ptr<EnglishWordList> list) {
    english_ = std::move(list);
    english_opened_ = true;
}

}  // namespace session
