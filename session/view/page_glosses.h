#pragma once
// Glosses of the visible candidate page: which look-ups the page needs, sent as one batch to the
// English gloss worker, and the store of the glosses received, keyed by translation key. All of
// it belongs to the lifecycle worker.

#include <cstddef>
#include <string>
#include <unordered_map>

#include "session/view/page_texts.h"

namespace candidate_view {

struct PageGloss {
    std::string translation;
    // Found by the English gloss worker, not by the translation service.
    bool from_local_dictionary = false;
};

using PageGlossStore = std::unordered_map<std::string, PageGloss>;
PageGlossStore& page_glosses();
// A new key arriving while the store holds this many entries empties it first.
inline constexpr std::size_t kPageGlossLimit = 2048;

// After every page change: asks for the glosses of the visible page unless the same batch is
// already out; forgets the store and cancels outstanding look-ups when glosses are off. The
// English worker and the translation service hear of a withdrawn batch through `sides`.
void request_page_glosses(const Global::RecordSides& sides);
// A gloss batch of the current page is out (its results are still wanted).
bool page_gloss_request_outstanding();
// Forgets the batch signature and the store, so the next page asks again.
void forget_page_glosses();
// Forgets the batch signature only: the next page asks again and shows what the store holds.
void forget_gloss_batch();

// Stores a non-empty translation; true when the store changed.
bool store_page_gloss(const std::string& key, std::string translation, bool from_local_dictionary);
// True when the key was there.
bool erase_page_gloss(const std::string& key);

// The gloss line shown for a translation key under the gloss settings; "" when none arrived.
std::string gloss_line(const std::string& translation_key);

// Page view services whose page asks for its glosses and shows those stored here.
class GlossPageView : public PageViewServices {
public:
    using PageViewServices::PageViewServices;
    void request_page_glosses(const Global::RecordSides& sides) const override {
        candidate_view::request_page_glosses(sides);
    }
    std::string gloss_line(const std::string& translation_key) const override {
        return candidate_view::gloss_line(translation_key);
    }
};

}  // namespace candidate_view
