/*
 * Keeps the current candidate page in one slot and replaces it by swapping pointers under a short
 * lock, so a reader that loaded the earlier page keeps it unchanged. Painting is reported back
 * along two paths: a pending report, consumed once to update the candidate list, and a painted
 * maximum with a condition variable, on which a waiter blocks until the window has caught up. The
 * slot and the painting record have separate mutexes, which are not held together here.
 */
#include "session/global/page_snapshot.h"

#include <atomic>

#include "session/global/global_state.h"

namespace Global {

std::shared_ptr<CandidatePageSnapshot> make_empty_page_snapshot() {
    return std::make_shared<CandidatePageSnapshot>();
}

// The snapshot must be non-null and owned by the caller alone, since its caret is still written
// here.
void PageSnapshots::store(std::shared_ptr<CandidatePageSnapshot>&& snapshot) {
    PageSnapshotPtr previous;
    {
        std::lock_guard lock(mutex_);
        // Read under the same lock as the swap, so a caret published by another thread in between
        // cannot be lost.
        snapshot->caret = slot_->caret;
        previous = std::exchange(slot_, std::move(snapshot));
        snapshot.reset();
    }
    // The old page is released outside the lock; a reader may still hold it.
}

// The generation is copied along with the rest, so to acknowledgements and waiters the result is
// still the same page.
template <typename Field>
void PageSnapshots::republish(Field CandidatePageSnapshot::*field, const Field& value) {
    PageSnapshotPtr previous;
    {
        std::lock_guard lock(mutex_);
        if ((*slot_).*field == value) return;
        // A copy, not a change in place: a reader may hold the published page.
        auto changed = std::make_shared<CandidatePageSnapshot>(*slot_);
        (*changed).*field = value;
        previous = std::exchange(slot_, std::move(changed));
    }
    // The old page is released outside the lock.
}

void PageSnapshots::publish_caret(ScreenCaret caret) { republish(&CandidatePageSnapshot::caret, caret); }

void PageSnapshots::publish_preedit(const std::u16string& preedit) {
    republish(&CandidatePageSnapshot::preedit, preedit);
}

PageSnapshotPtr PageSnapshots::load() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

// Unlike `store`, this drops the caret too: the slot gets a new snapshot with the caret at 0, 0.
void PageSnapshots::clear() {
    generation_.store(0);
    rendered_.store(0);
    {
        std::lock_guard lock(mutex_);
        slot_ = make_empty_page_snapshot();
    }
    std::lock_guard lock(sync_.mutex);
    sync_.candidate_window_shown = false;
    sync_.painted_generation = 0;
}

PageSnapshots& page_snapshots() {
    static PageSnapshots record;
    return record;
}

std::uint64_t next_page_generation() { return page_snapshots().next_generation(); }
std::uint64_t latest_page_generation() { return page_snapshots().latest_generation(); }
void store_page_snapshot(std::shared_ptr<CandidatePageSnapshot>&& snapshot) {
    page_snapshots().store(std::move(snapshot));
}
void publish_caret(ScreenCaret caret) { page_snapshots().publish_caret(caret); }
void publish_preedit(const std::u16string& preedit) { page_snapshots().publish_preedit(preedit); }
PageSnapshotPtr load_page_snapshot() { return page_snapshots().load(); }

void note_rendered_page(std::uint64_t generation) { page_snapshots().note_rendered(generation); }

// The report is consumed even when it does not match: with page 5 published, a report of 4 is
// dropped and the flag keeps its value.
void acknowledge_rendered_page() {
    const std::uint64_t reported = page_snapshots().take_rendered();
    if (reported == 0) return;
    const PageSnapshotPtr published = load_page_snapshot();
    if (reported != published->generation) return;  // the window painted an older page
    CandidateListState& list = candidate_list();
    list.candidates_on_screen = list.candidate_count > 0;
}

RenderSync& render_sync() { return page_snapshots().render_sync(); }

// Hiding the window also ends a wait, because a hidden window does not count as behind.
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
        // Keeps the maximum when reports come out of order: 7 followed by 6 stays 7.
        if (generation > sync.painted_generation) sync.painted_generation = generation;
    }
    sync.condition.notify_all();
}

std::uint64_t painted_generation() {
    RenderSync& sync = render_sync();
    std::lock_guard lock(sync.mutex);
    return sync.painted_generation;
}

namespace {

// Under the render sync's mutex.
bool painted_page_behind(const RenderSync& sync) {
    // A painted generation of 0 means nothing has been painted yet and is not behind; painted 4
    // with latest 5 is.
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
    // The latest generation is read again at each check, so a page numbered during the wait raises
    // the goal. False means the limit ran out with an older page still on screen.
    return sync.condition.wait_for(lock, limit, [&] { return !painted_page_behind(sync); });
}

}  // namespace Global
