#pragma once
// What the session needs from the provider of full and double pinyin beyond the common
// provider operations: single-letter pages, the candidate caches, direct help codes and the
// help-code table. Keeping it an interface lets tests put a provider of their own in its place.

#include <memory>
#include <vector>

#include "catalogues/helpcode_schemas.h"
#include "engine/decoders/candidate_provider.h"
#include "engine/userdict/runtime_directories.h"

namespace shuangpin {
struct ShuangpinLayout;
}

namespace session {

class PinyinProvider : public decoders::ICandidateProvider {
public:
    // A one-letter input whose list holds only the letter's short page.
    virtual bool can_expand_single_letter(const schemes::QueryRequest& request,
                                          const std::vector<schemes::WordItem>& candidates) const = 0;
    // Appends the letter's full page; false when nothing was added.
    virtual bool expand_single_letter(const schemes::QueryRequest& request,
                                      std::vector<schemes::WordItem>& candidates) = 0;
    virtual void clear_candidate_caches() = 0;
    // Rewrites a double-pinyin request typed with direct help codes; false when left alone.
    virtual bool resolve_direct_helpcode(schemes::QueryRequest& request) = 0;
    // Both engines take the table and drop what they cached under the old one.
    virtual void set_helpcode_table(helpcode::HelpcodeTable table) = 0;
    // The scheme's table can match typed help letters.
    virtual bool has_help_codes(schemes::SchemeType type) const = 0;
};

// The provider over orvel.db of the dictionary folder.
std::unique_ptr<PinyinProvider> make_pinyin_provider(const shuangpin::ShuangpinLayout& layout,
                                                     user_dictionary::RuntimeDirectories directories);

}  // namespace session
