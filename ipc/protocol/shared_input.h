#pragma once
// The shared-memory section the server and the clients both see, the named events of the
// connection protocol, and the server's current input state with its two loaders.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/protocol/pipe_messages.h"

namespace shared_memory {

// Creates or opens the section (a new one gets a fresh input body, one found holds no page any
// more), then the section's events.
// Without a section the server runs on; every reader and writer checks is_mapped() first.
void create_and_events();
// The events that come with the pipes.
void create_pipe_events();
bool is_mapped();
// Copies the selected fields from the section into the current input state. Texts are read up
// to their first NUL but never past their arrays (128 and 1024 units): the client writes them.
void read_fields(std::uint32_t mask);
// Keeps `text` as the candidate text and publishes it in the section with the generation of its
// page: 0, or -1 (section left alone) for a text of 1024 units or more. Nothing at all when not
// enabled.
int publish_candidate_text(const std::u16string& text, bool enabled, std::uint64_t generation);
// Unmaps the section and closes every event.
void close();

// The page text of a section with the generation it was published under, read between two of
// the server's writes (another process may write while this one reads). Generation 0 when no
// page was published, or when no whole one could be read.
struct PublishedPage {
    std::u16string text;
    std::uint64_t generation = 0;
};
PublishedPage read_published_page(ipc::SharedInputState& section);
// Writes the page text and its generation so that read_published_page never takes the text of
// one page for another's; `text` is shorter than the array.
void write_published_page(ipc::SharedInputState& section, std::u16string_view text, std::uint64_t generation);

}  // namespace shared_memory

namespace input_state {

inline constexpr std::uint32_t kKeyCode = 0x01;
inline constexpr std::uint32_t kCharacter = 0x02;
inline constexpr std::uint32_t kFlags = 0x04;
inline constexpr std::uint32_t kCaret = 0x08;
inline constexpr std::uint32_t kTextLength = 0x10;
inline constexpr std::uint32_t kText = 0x20;
inline constexpr std::uint32_t kCandidateText = 0x40;
inline constexpr std::uint32_t kAllFields = 0x7F;

struct InputState {
    std::uint32_t key_code = 0;
    char16_t character = 0;
    std::uint32_t flags = 0;
    std::int32_t caret_x = 0;
    std::int32_t caret_y = 0;
    std::uint32_t text_length = 0;
    std::u16string text;
    std::u16string candidate_text;
};

// An input state under its own lock, read and written from any thread. The server has one,
// the current input state (current()), which the functions below reach.
class InputStateRecord {
public:
    InputState snapshot() const;
    // Copies the selected fields of the request in hand; the flags lose bit 31 and the text
    // takes the length field clamped to 0..127.
    void load_from_request(const ipc::ClientRequestPacket& request, std::uint32_t mask);
    // The section's loader (shared_memory::read_fields): flags unchanged, texts up to their NUL.
    void load_from_section(const ipc::SharedInputState& section, std::uint32_t mask);
    void store_candidate_text(const std::u16string& text);

private:
    mutable std::mutex mutex_;
    InputState state_;
};

InputStateRecord& current();

// A copy of the current input state.
InputState snapshot();
void load_from_request(const ipc::ClientRequestPacket& request, std::uint32_t mask);
void load_from_section(const ipc::SharedInputState& section, std::uint32_t mask);
void store_candidate_text(const std::u16string& text);

}  // namespace input_state
