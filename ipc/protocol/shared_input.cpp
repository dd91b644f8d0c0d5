#include "ipc/protocol/shared_input.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "ipc/protocol/pipe_names.h"
#include "platform/named_event.h"
#include "platform/shared_section.h"
#include "platform/utf16.h"

namespace {

// The server's side of the shared section and its current input state: one process-wide record,
// each half under its own mutex. A reader of the section copies it under the section's mutex
// and then loads the copy into the input state; the two locks are never held together.
struct SharedInput {
    std::mutex section_mutex;
    std::unique_ptr<platform::SharedSection> mapping;
    std::vector<platform::NamedEvent> events;

    input_state::InputStateRecord input;
};

SharedInput& shared_input() {
    static SharedInput instance;
    return instance;
}

}  // namespace

namespace input_state {
namespace {

// Text up to its first NUL, never past its array: the client writes the section.
template <std::size_t N>
std::u16string bounded_text(const char16_t (&text)[N]) {
    return std::u16string(text, std::find(text, text + N, u'\0'));
}

}  // namespace

InputState InputStateRecord::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void InputStateRecord::load_from_request(const ipc::ClientRequestPacket& request, std::uint32_t mask) {
    const ipc::InputEventBody& body = request.body;
    std::lock_guard lock(mutex_);
    if (mask & kKeyCode) state_.key_code = body.key_code;
    if (mask & kCharacter) state_.character = body.character;
    if (mask & kFlags) state_.flags = body.flags & 0x7FFFFFFFu;
    if (mask & kCaret) {
        state_.caret_x = body.caret_x;
        state_.caret_y = body.caret_y;
    }
    if (mask & kTextLength) state_.text_length = body.text_length;
    if (mask & kText) state_.text = ipc::body_text(body);
}

void InputStateRecord::load_from_section(const ipc::SharedInputState& section, std::uint32_t mask) {
    const ipc::InputEventBody& body = section.input;
    std::lock_guard lock(mutex_);
    if (mask & kKeyCode) state_.key_code = body.key_code;
    if (mask & kCharacter) state_.character = body.character;
    if (mask & kFlags) state_.flags = body.flags;
    if (mask & kCaret) {
        state_.caret_x = body.caret_x;
        state_.caret_y = body.caret_y;
    }
    if (mask & kTextLength) state_.text_length = body.text_length;
    if (mask & kText) state_.text = bounded_text(body.text);
    if (mask & kCandidateText) state_.candidate_text = bounded_text(section.candidate_text);
}

void InputStateRecord::store_candidate_text(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    if (&text != &state_.candidate_text) state_.candidate_text = text;
}

InputStateRecord& current() { return shared_input().input; }

InputState snapshot() { return current().snapshot(); }

void load_from_request(const ipc::ClientRequestPacket& request, std::uint32_t mask) {
    current().load_from_request(request, mask);
}

void load_from_section(const ipc::SharedInputState& section, std::uint32_t mask) {
    current().load_from_section(section, mask);
}

void store_candidate_text(const std::u16string& text) { current().store_candidate_text(text); }

}  // namespace input_state

namespace shared_memory {
namespace {

using Section = SharedInput;

ipc::SharedInputState* record(Section& s) {
    return s.mapping ? static_cast<ipc::SharedInputState*>(s.mapping->data()) : nullptr;
}

void open_events(Section& s, const auto& names) {
    for (const std::string_view name : names) {
        std::string error;
        if (auto event = platform::NamedEvent::open(name, error)) {
            s.events.push_back(std::move(*event));
        } else if (diagnostic_log::enabled()) {
            diagnostic_log::write(u"named event unavailable name=" + platform::utf8_to_utf16(std::string(name)) +
                                  u" error=" + platform::utf8_to_utf16(error));
        }
    }
}

}  // namespace

void create_and_events() {
    Section& s = shared_input();
    std::lock_guard lock(s.section_mutex);
    std::string error;
    s.mapping = platform::SharedSection::open(ipc::kSharedSectionName, ipc::kSharedSectionSize, error);
    if (s.mapping && s.mapping->created()) {
        ipc::SharedInputState* state = record(s);
        std::memset(state, 0, sizeof *state);
        state->input = ipc::fresh_body();
    } else if (s.mapping) {
        // The section outlived the server before (killed, or a client held it): its last page
        // and generation are that server's, while this one numbers its pages from 1 again. A
        // client waiting for a page newer than the one it found would wait for one that never
        // comes, so the page starts afresh; the input body, which the clients write, stays.
        write_published_page(*record(s), u"", 0);
    } else if (diagnostic_log::enabled()) {
        diagnostic_log::write(u"shared section unavailable: " + platform::utf8_to_utf16(error));
    }
    open_events(s, ipc::kSectionEventNames);
}

void create_pipe_events() {
    Section& s = shared_input();
    std::lock_guard lock(s.section_mutex);
    open_events(s, ipc::kPipeEventNames);
}

bool is_mapped() {
    Section& s = shared_input();
    std::lock_guard lock(s.section_mutex);
    return record(s) != nullptr;
}

void read_fields(std::uint32_t mask) {
    ipc::SharedInputState copy;
    {
        Section& s = shared_input();
        std::lock_guard lock(s.section_mutex);
        const ipc::SharedInputState* state = record(s);
        if (state == nullptr) return;
        std::memcpy(&copy, state, sizeof copy);
    }
    input_state::load_from_section(copy, mask);
}

int publish_candidate_text(const std::u16string& text, bool enabled, std::uint64_t generation) {
    if (!enabled) return 0;
    input_state::store_candidate_text(text);
    Section& s = shared_input();
    std::lock_guard lock(s.section_mutex);
    ipc::SharedInputState* state = record(s);
    if (state == nullptr) return 0;
    if (text.size() >= ipc::kCandidateTextUnits) return -1;
    write_published_page(*state, text, generation);
    return 0;
}

void close() {
    Section& s = shared_input();
    std::lock_guard lock(s.section_mutex);
    s.mapping.reset();
    s.events.clear();
}

// The generation word works as a sequence lock: marked while the text changes, so a reader that
// saw the same generation before and after its copy has read one page whole.
PublishedPage read_published_page(ipc::SharedInputState& section) {
    std::atomic_ref<std::uint64_t> mark(section.page_generation);
    const char16_t* const text = section.candidate_text;
    PublishedPage page;
    // A writer holds the mark for a copy of at most 2 KiB; one that died holding it leaves a
    // page no reader can trust.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::uint64_t before = mark.load(std::memory_order_acquire);
        page.text.assign(text, std::find(text, text + ipc::kCandidateTextUnits, u'\0'));
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before != ipc::kPageBeingWritten && mark.load(std::memory_order_relaxed) == before) {
            page.generation = before;
            return page;
        }
        std::this_thread::yield();
    }
    return page;
}

void write_published_page(ipc::SharedInputState& section, std::u16string_view text, std::uint64_t generation) {
    std::atomic_ref<std::uint64_t> mark(section.page_generation);
    mark.store(ipc::kPageBeingWritten, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::copy(text.begin(), text.end(), section.candidate_text);
    section.candidate_text[text.size()] = u'\0';
    mark.store(generation, std::memory_order_release);
}

}  // namespace shared_memory
