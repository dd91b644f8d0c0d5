#pragma once
// A source of candidates for one or more input schemes. The input session owns one provider
// per scheme family and routes every call by the request's scheme type.

#include <optional>
#include <string>
#include <vector>

#include "engine/schemes/query_request.h"
#include "engine/schemes/word_item.h"

namespace decoders {

class ICandidateProvider {
public:
    virtual ~ICandidateProvider() = default;

    virtual std::vector<schemes::WordItem> query(const schemes::QueryRequest& request) = 0;
    // The word filed under the typed code with exactly this text.
    virtual std::optional<schemes::WordItem> find_word(schemes::SchemeType scheme_type,
                                                       const std::string& code,
                                                       const std::string& text) = 0;
    virtual void clear_caches() = 0;
    // Word edits made for the user: 0 done, -1 refused.
    virtual int add_word(schemes::SchemeType scheme_type, std::string code, std::string text) = 0;
    virtual int promote_word(schemes::SchemeType scheme_type, std::string code,
                             std::string text) = 0;
    virtual int delete_word(schemes::SchemeType scheme_type, std::string code,
                            std::string text) = 0;
    // Places a candidate of a special kind (pinned, asynchronous); -1 when not handled.
    virtual int adjust_word(schemes::SchemeType scheme_type, const std::string& code,
                            const std::string& text, int kind) = 0;
    virtual int adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text,
                                     int kind) = 0;

protected:
    ICandidateProvider() = default;
    ICandidateProvider(const ICandidateProvider&) = default;
    ICandidateProvider& operator=(const ICandidateProvider&) = default;
};

}  // namespace decoders
