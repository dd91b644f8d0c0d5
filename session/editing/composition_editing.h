#pragma once
// Editing keys in the composition: letters and separators typed at the caret, Backspace and
// Delete, caret moves and Ctrl-jumps over syllable segments, and the undo of a partial
// selection, which gives the consumed code back. Lifecycle worker only.

#include <cstdint>
#include <string>
#include <string_view>

namespace Global {
struct CompositionState;
struct SessionSides;
}

namespace editing {

// Edits a copy of the session's input text by one key, hands it back to the session and mirrors
// it in the composition. `mode_state`: the key's mode-state bits, 0 from a client that does not
// show the mode state. `caret_aware`: the client follows the caret inside the composition.
// False only for a key that is no editing key after all (nothing changed); `handled` reports a
// key that did more than an ordinary edit (a segment jump or deletion, an undo).
bool edit_composition(std::uint32_t key, char16_t character, std::uint32_t flags, int mode_state,
                      bool caret_aware, bool& handled);

// Pops the newest partial selection and gives its code back in front of the raw input, with the
// earlier phrase and highlight; false when there is none.
bool undo_partial_selection(Global::CompositionState& composition);
// Pops the newest partial selection and restores the earlier phrase only: the chosen word and
// its code are both gone. False when there is none.
bool restore_partial_selection(Global::CompositionState& composition);

// Escape while words of a long input are already chosen: when the settings keep them, the rest
// of the input goes and the chosen prefix stays composed; otherwise the composition ends.
// Replies kind 14 either way, through `sides`.
void escape_keep_selected_prefix(const Global::SessionSides& sides, std::uint64_t client,
                                 std::uint64_t epoch, std::uint64_t request,
                                 const std::string& input);
// After an edit reply: rebuilds the candidates for the edited input (`request_text`: the text
// the key's request carried) and puts the highlight back where an undone selection had it, or
// empties the page when nothing is left to show.
void refresh_after_edit(const Global::SessionSides& sides, std::uint64_t client,
                        std::uint64_t epoch, std::u16string_view request_text);

}  // namespace editing
