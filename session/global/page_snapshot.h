#pragma once
// The candidate page as the candidate window sees it: an immutable copy of the visible page and
// the caret it is shown at, published together by the lifecycle worker in one process-wide slot
// and read by the UI thread, with a generation that the window reports back once it has painted
// the page.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Global {

// One rendered candidate of the visible page.
struct CandidatePageItem {
    std::string text;         // display text
    std::string tone_pinyin;  // U prefix mode: " " and the tone-marked pinyin; else empty
    std::string annotation;   // source mark, then the fixed-position badge
    std::string gloss;        // the formatted gloss line, or empty
    bool pinned = false;      // holds a learned fixed position
    std::string ipa;          // shown under the candidate
    bool ipa_confirmed = false;
    bool needs_choice = false;      // the transcription waits for a choice of reading
    bool has_alternatives = false;  // some character has two or more readings
    bool pronunciation_choice = false;
    bool ipa_mode = false;

    bool operator==(const CandidatePageItem&) const = default;
};

// Where the client last reported its caret, in screen coordinates.
struct ScreenCaret {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const ScreenCaret&) const = default;
};

// Never changed once published; generation 0 only in an empty snapshot.
struct CandidatePageSnapshot {
    std::vector<CandidatePageItem> items;
    std::vector<std::u16string> texts;
    std::u16string page_text;
    std::u16string hint;
    std::int32_t page_index = 0;
    std::int32_t highlighted_index = 0;
    std::int32_t page_item_count = 0;
    std::int32_t rendered_item_count = 0;
    bool has_previous_page = false;
    bool has_next_page = false;
    std::vector<std::u16string> expanded_texts;
    std::int32_t first_expanded_index = 0;
    std::uint64_t generation = 0;
    // Set when the page is published: the window places this page at this caret.
    ScreenCaret caret;
    // The composition with its caret marker as the lifecycle worker last published it with the
    // page or a show: the window reads it here, never the composition the worker is changing.
    std::u16string preedit;
};

using PageSnapshotPtr = std::shared_ptr<const CandidatePageSnapshot>;

std::shared_ptr<CandidatePageSnapshot> make_empty_page_snapshot();

// The render sync record: whether the candidate window shows a page and the highest generation
// it has painted, guarded together so that a waiter sees a consistent pair.
struct RenderSync {
    std::mutex mutex;
    std::condition_variable condition;
    bool candidate_window_shown = false;
    std::uint64_t painted_generation = 0;
};

// The published page with its generations and what the window reports back of its painting:
// one process-wide record, written by the lifecycle worker and read by the UI thread.
class PageSnapshots {
public:
    // Generations of filled snapshots: take next_generation() for a new one; readers that only
    // want the latest read latest_generation().
    std::uint64_t next_generation() { return generation_.fetch_add(1) + 1; }
    std::uint64_t latest_generation() const { return generation_.load(); }
    // Moves the snapshot, which no one else holds yet, into the slot with the caret published
    // last (the argument is left empty).
    void store(std::shared_ptr<CandidatePageSnapshot>&& snapshot);
    // A caret move: the published page again, at `caret`. Nothing when the caret did not move.
    void publish_caret(ScreenCaret caret);
    // A show of a changed composition: the published page again, with `preedit`. Nothing when
    // it did not change.
    void publish_preedit(const std::u16string& preedit);
    // Never null: an empty snapshot before the first publication.
    PageSnapshotPtr load() const;
    // A non-zero generation becomes the pending report; a newer one overwrites an older one.
    void note_rendered(std::uint64_t generation) {
        if (generation != 0) rendered_.store(generation, std::memory_order_release);
    }
    // Consumes the pending report: 0 when none.
    std::uint64_t take_rendered() { return rendered_.exchange(0, std::memory_order_acq_rel); }
    RenderSync& render_sync() { return sync_; }
    // Back to the record of a fresh process.
    void clear();

private:
    // The published page again with one field changed; nothing when it holds `value` already.
    template <typename Field>
    void republish(Field CandidatePageSnapshot::*field, const Field& value);

    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> rendered_{0};
    mutable std::mutex mutex_;
    PageSnapshotPtr slot_ = make_empty_page_snapshot();
    RenderSync sync_;
};
// The one the candidate window shows.
PageSnapshots& page_snapshots();

std::uint64_t next_page_generation();
std::uint64_t latest_page_generation();
void store_page_snapshot(std::shared_ptr<CandidatePageSnapshot>&& snapshot);
// Every later page keeps the caret published here.
void publish_caret(ScreenCaret caret);
void publish_preedit(const std::u16string& preedit);
PageSnapshotPtr load_page_snapshot();

// UI thread, after painting: a non-zero generation becomes the pending report (a newer one
// overwrites an unacknowledged older one); 0 is ignored.
void note_rendered_page(std::uint64_t generation);
// Lifecycle worker, before each task: consumes the pending report; when it names the published
// generation, the list's candidates_on_screen becomes (candidate count > 0).
void acknowledge_rendered_page();

RenderSync& render_sync();
// Sets the shown flag and wakes every waiter.
void set_candidate_window_shown(bool shown);
// UI thread: raises the painted maximum to `generation` and wakes every waiter.
void note_painted_generation(std::uint64_t generation);
// The painted maximum: the page a click on the window chooses from.
std::uint64_t painted_generation();
// Before a digit selection: outside uiless mode, while the window is shown and has painted an
// older page than the latest, waits at most `limit` for the latest page to be painted.
// True when the wait ended because the latest page is on screen (or no wait was due).
bool wait_for_painted_page(std::chrono::milliseconds limit);
// Whether wait_for_painted_page would wait at all right now.
bool render_wait_due();

// Clears the visible page: the kept shared-memory text, the published snapshot, the candidate
// list, the window's visible and shown state; posts the hide request through `window`.
class WindowSide;
void publish_empty_page(WindowSide& window);

}  // namespace Global
