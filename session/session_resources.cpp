/*
 * Supplies the English words of a session from a list that is opened on the first request or
 * handed in beforehand. SessionResources holds the list behind an interface, and the database
 * version forwards each query to its dictionary.
 */
#include "session/session_resources.h"

#include <utility>

#include "engine/candidates/english/english_db.h"

namespace session {

namespace {

class DatabaseWordList final : public EnglishWordList {
public:
    DatabaseWordList(std::string database_path, std::string custom_translations_path)
        : dictionary_(std::move(database_path), false, std::move(custom_translations_path)) {}
    std::vector<schemes::WordItem> query_words(const std::string& prefix, int limit) override {
        return dictionary_.query_words(prefix, limit);
    }

private:
    english_db::EnglishDictionary dictionary_;
};

}  // namespace

std::unique_ptr<EnglishWordList> open_english_word_list(const user_dictionary::RuntimeDirectories& directories) {
    return std::make_unique<DatabaseWordList>(directories.dictionary_path("english.db").string(),
                                              directories.resource_path("custom_translations.txt").string());
}

SessionResources::SessionResources(user_dictionary::RuntimeDirectories directories, shuangpin::ShuangpinLayout layout)
    : directories_(std::move(directories)), layout_(std::move(layout)) {}

std::vector<schemes::WordItem> SessionResources::english_words(const std::string& prefix, int limit) {
    // The flag is kept apart from the pointer so that a null list handed in counts as opened:
    // queries then return nothing instead of opening english.db.
    if (!english_opened_) {
        english_ = open_english_word_list(directories_);
        // Set only after the opening succeeded; if it throws, the next query tries again.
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
