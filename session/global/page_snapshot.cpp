#include "session/global/page_snapshot.h"

#include <atomic>

#include "session/global/global_state.h"

namespace Global {

namespace {

std::atomic<std::uint64_t> g_page_generation{0};
std::atomic<std::uint64_t> g_rendered_generation{0};

}  // namespace

std::shared_ptr<CandidatePageSnapshot> make_empty_page_snapshot() {
    return std::make_shared<CandidatePageSnapshot>();
}

std::uint64_t next_page_generation() { return g_page_generation.fetch_add(1) + 1; }
std::uint64_t latest_page_generation() { return g_page_generation.load(); }

std::mutex& page_snapshot_mutex() {
    static std::mutex mutex;
    return mutex;
}

PageSnapshotPtr& page_snapshot_slot() {
    static PageSnapshotPtr slot = make_empty_page_snapshot();
    return slot;
}

void store_page_snapshot(std::shared_ptr<CandidatePageSnapshot>&& snapshot) {
    PageSnapshotPtr previous;
    {
        std::lock_guard lock(page_snapshot_mutex());
        PageSnapshotPtr& slot = page_snapshot_slot();
        snapshot->caret = slot->caret;
        previous = std::exchange(slot, std::move(snapshot));
        snapshot.reset();
    }
    // The old page is released outside the lock; a reader may still hold it.
}

void publish_caret(ScreenCaret caret) {
    PageSnapshotPtr previous;
    {
        std::lock_guard lock(page_snapshot_mutex());
        PageSnapshotPtr& slot = page_snapshot_slot();
        if (slot->caret == caret) return;
        // A copy, not a change in place: a reader may hold the published page.
        auto moved = std::make_shared<CandidatePageSnapshot>(*slot);
        moved->caret = caret;
        previous = std::exchange(slot, std::move(moved));
    }
}

PageSnapshotPtr load_page_snapshot() {
    std::lock_guard lock(page_snapshot_mutex());
    return page_snapshot_slot();
}

void note_rendered_page(std::uint64_t generation) {
    if (generation != 0) g_rendered_generation.store(generation, std::memory_order_release);
}

void acknowledge_rendered_page() {
    const std::uint64_t reported = g_rendered_generation.exchange(0, std::memory_order_acq_rel);
    if (reported == 0) return;
    const PageSnapshotPtr published = load_page_snapshot();
    if (reported != published->generation) return;  // the window painted an older page
    CandidateListState& list = candidate_list();
    list.candidates_on_screen = list.candidate_count > 0;
}

RenderSync& render_sync() {
    static RenderSync record;
    return record;
}

void set_candidate_window_shown(bool shown) {
    RenderSync& sync = render_sync();
    {
        std::lock_guard lock(sync.mutex);
        sync.candidate_window_shown = shown;
    }
    sync.condition.notify_all();
}

void note_painted_generation(std::uint64_t generation) {
    RenderSync& sync = render_sync();
    {
        std::lock_guard lock(sync.mutex);
        if (generation > sync.painted_generation) sync.painted_generation = generation;
    }
    sync.condition.notify_all();
}

namespace {

// Under the render sync's mutex.
bool painted_page_behind(const RenderSync& sync) {
    return sync.candidate_window_shown && sync.painted_generation != 0 &&
           sync.painted_generation < latest_page_generation();
}

}  // namespace

bool render_wait_due() {
    if (is_uiless()) return false;
    RenderSync& sync = render_sync();
    std::lock_guard lock(sync.mutex);
    return painted_page_behind(sync);
}

bool wait_for_painted_page(std::chrono::milliseconds limit) {
    if (is_uiless()) return true;
    RenderSync& sync = render_sync();
    std::unique_lock lock(sync.mutex);
    return sync.condition.wait_for(lock, limit, [&] { return !painted_page_behind(sync); });
}

void reset_page_snapshot_for_testing() {
    g_page_generation.store(0);
    g_rendered_generation.store(0);
    {
        std::lock_guard lock(page_snapshot_mutex());
        page_snapshot_slot() = make_empty_page_snapshot();
    }
    RenderSync& sync = render_sync();
    std::lock_guard lock(sync.mutex);
    sync.candidate_window_shown = false;
    sync.painted_generation = 0;
}

}  // namespace Global
