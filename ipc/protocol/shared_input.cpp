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

namespace input_state {
namespace {

std::mutex g_mutex;
InputState g_state;

// Text up to its first NUL, never past its array: the client writes the section.
template <std::size_t N>
std::u16string bounded_text(const char16_t (&text)[N]) {
    return std::u16string(text, std::find(text, text + N, u'\0'));
}

}  // namespace

InputState snapshot() {
    std::lock_guard lock(g_mutex);
    return g_state;
}

void load_from_request(const ipc::ClientRequestPacket& request, std::uint32_t mask) {
    const ipc::InputEventBody& body = request.body;
    std::lock_guard lock(g_mutex);
    if (mask & kKeyCode) g_state.key_code = body.key_code;
    if (mask & kCharacter) g_state.character = body.character;
    if (mask & kFlags) g_state.flags = body.flags & 0x7FFFFFFFu;
    if (mask & kCaret) {
        g_state.caret_x = body.caret_x;
        g_state.caret_y = body.caret_y;
    }
    if (mask & kTextLength) g_state.text_length = body.text_length;
    if (mask & kText) g_state.text = ipc::body_text(body);
}

void load_from_section(const ipc::SharedInputState& section, std::uint32_t mask) {
    const ipc::InputEventBody& body = section.input;
    std::lock_guard lock(g_mutex);
    if (mask & kKeyCode) g_state.key_code = body.key_code;
    if (mask & kCharacter) g_state.character = body.character;
    if (mask & kFlags) g_state.flags = body.flags;
    if (mask & kCaret) {
        g_state.caret_x = body.caret_x;
        g_state.caret_y = body.caret_y;
    }
    if (mask & kTextLength) g_state.text_length = body.text_length;
    if (mask & kText) g_state.text = bounded_text(body.text);
    if (mask & kCandidateText) g_state.candidate_text = bounded_text(section.candidate_text);
}

void store_candidate_text(const std::u16string& text) {
    std::lock_guard lock(g_mutex);
    if (&text != &g_state.candidate_text) g_state.candidate_text = text;
}

void reset_for_testing() {
    std::lock_guard lock(g_mutex);
    g_state = {};
}

}  // namespace input_state

namespace shared_memory {
namespace {

struct Section {
    std::mutex mutex;
    std::unique_ptr<platform::SharedSection> mapping;
    std::vector<platform::NamedEvent> events;
};

Section& section() {
    static Section instance;
    return instance;
}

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
    Section& s = section();
    std::lock_guard lock(s.mutex);
    std::string error;
    s.mapping = platform::SharedSection::open(ipc::kSharedSectionName, ipc::kSharedSectionSize, error);
    if (s.mapping && s.mapping->created()) {
        ipc::SharedInputState* state = record(s);
        std::memset(state, 0, sizeof *state);
        state->input = ipc::fresh_body();
    } else if (!s.mapping && diagnostic_log::enabled()) {
        diagnostic_log::write(u"shared section unavailable: " + platform::utf8_to_utf16(error));
    }
    open_events(s, ipc::kSectionEventNames);
}

void create_pipe_events() {
    Section& s = section();
    std::lock_guard lock(s.mutex);
    open_events(s, ipc::kPipeEventNames);
}

bool is_mapped() {
    Section& s = section();
    std::lock_guard lock(s.mutex);
    return record(s) != nullptr;
}

void read_fields(std::uint32_t mask) {
    ipc::SharedInputState copy;
    {
        Section& s = section();
        std::lock_guard lock(s.mutex);
        const ipc::SharedInputState* state = record(s);
        if (state == nullptr) return;
        std::memcpy(&copy, state, sizeof copy);
    }
    input_state::load_from_section(copy, mask);
}

int publish_candidate_text(const std::u16string& text, bool enabled, std::uint64_t generation) {
    if (!enabled) return 0;
    input_state::store_candidate_text(text);
    Section& s = section();
    std::lock_guard lock(s.mutex);
    ipc::SharedInputState* state = record(s);
    if (state == nullptr) return 0;
    if (text.size() >= ipc::kCandidateTextUnits) return -1;
    write_published_page(*state, text, generation);
    return 0;
}

void close() {
    Section& s = section();
    std::lock_guard lock(s.mutex);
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
