#pragma once
// Moving the highlight and turning pages of the global candidate list by key, and the substitute
// lists (the pronunciation page, a local-mode list) that replace the list until a later key or
// action puts it back. Lifecycle worker only.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/schemes/word_item.h"
#include "platform/pipe_kinds.h"

namespace lifecycle {

// What navigation asks of the page layers, handed to each call by the dispatch. The defaults do
// nothing (or answer 0, empty): those of a server without pages.
class NavigationSide {
public:
    virtual ~NavigationSide() = default;
    // Turns the page by delta, loading further candidates when paging past the loaded ones;
    // non-zero when the page moved.
    virtual int change_page(int delta);
    virtual void load_more_candidates();
    // Rebuilds the page view; mode 1 also asks the window to show.
    virtual void refresh_ui(int mode);
    virtual void ensure_page_texts();
    // Sends a reply of this kind with the prepared text.
    virtual bool send_reply(std::uint64_t client, std::uint64_t epoch, std::uint64_t request, std::int32_t kind);
    // The page state for a client that draws its own candidates.
    virtual bool send_preedit_reply(std::uint64_t client, std::uint64_t epoch, std::uint64_t request);
    // The date, time and week entries of the local modes for an input.
    virtual std::vector<schemes::WordItem> local_mode_candidates(const std::string& input);
};
// What one paging or highlight key leaves for the reply.
struct NavigationContext {
    std::uint64_t client = 0;
    std::uint64_t epoch = 0;
    std::uint64_t request = 0;
    std::int32_t reply_kind = platform::kReplyPageUnchanged;
    bool refresh = false;  // the page or highlight moved: the window needs a refresh
};

// The paging or highlight key (with its flag word: bit 0 Shift) acts (the first row of the key
// table whose setting is on), then the client is answered: a client without a candidate window
// gets the page state, any other a reply of the kind the key chose, and the window is refreshed
// after the reply.
void navigate_candidates(NavigationSide& pages, std::uint64_t client, std::uint64_t epoch, std::uint64_t request,
                         std::uint32_t key, std::uint32_t flags, bool arrow_moves_highlight);
// delta -1 or +1; the reply kind is set even when the page does not move.
void page_turn(NavigationSide& pages, NavigationContext& context, int delta, std::int32_t kind);
// delta -1 or +1; stops at either end of the list, loading more candidates first when the
// highlight would leave the last loaded one.
void move_highlight(NavigationSide& pages, NavigationContext& context, int delta, std::int32_t kind);

// Puts the list that a substitute list replaced back, with its page and highlight; nothing when
// none is shown.
void restore_saved_candidate_page(NavigationSide& pages);
// Lays the local-mode list of `input` over the candidate list; false when a substitute list is
// already shown or the local modes have nothing for the input.
bool open_local_mode_list(NavigationSide& pages, const std::string& input);
// Rebuilds a shown local-mode list, keeping its page where it still exists.
void refresh_local_mode_list(NavigationSide& pages);


}  // namespace lifecycle
