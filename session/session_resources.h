#pragma once
// What a session keeps beside its engine: its folders, its double-pinyin layout and the English
// word list of the IPA input mode, opened on first use and kept while the session lives.

#include <memory>
#include <string>
#include <vector>

#include "catalogues/shuangpin_layout.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/runtime_directories.h"

namespace session {

// English words by prefix, for the IPA input mode's list.
class EnglishWordList {
public:
    virtual ~EnglishWordList() = default;
    // The words beginning with a prefix of the letters a-z, at most `limit`; nothing otherwise.
    virtual std::vector<schemes::WordItem> query_words(const std::string& prefix, int limit) = 0;

protected:
    EnglishWordList() = default;
    EnglishWordList(const EnglishWordList&) = default;
    EnglishWordList& operator=(const EnglishWordList&) = default;
};

// english.db of the dictionary folder with custom_translations.txt of the resource folder, read
// without migration. Opens nothing yet: the first query does.
std::unique_ptr<EnglishWordList> open_english_word_list(const user_dictionary::RuntimeDirectories& directories);

class SessionResources {
public:
    SessionResources(user_dictionary::RuntimeDirectories directories, shuangpin::ShuangpinLayout layout);

    // Opens the list on first use.
    std::vector<schemes::WordItem> english_words(const std::string& prefix, int limit);
    // Puts a list of the caller's choosing in place of english.db (tests).
    void set_english_word_list(std::unique_ptr<EnglishWordList> list);

    const user_dictionary::RuntimeDirectories& directories() const { return directories_; }
    const shuangpin::ShuangpinLayout& layout() const { return layout_; }

private:
    user_dictionary::RuntimeDirectories directories_;
    shuangpin::ShuangpinLayout layout_;
    std::unique_ptr<EnglishWordList> english_;
    bool english_opened_ = false;
};

}  // namespace session
