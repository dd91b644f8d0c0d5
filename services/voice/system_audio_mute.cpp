/*
 * Mutes other programs' streams on the PulseAudio default sink for a period and unmutes them when
 * it ends. Streams found by the first listing and streams created later both pass through
 * consider, which asks for the mute; on_muted records it in muted_ and the state file once the
 * server has agreed. end_period undoes that list, and restore_from_file applies one read from the
 * file. The loop thread's callbacks and the public methods share active_, period_ and muted_ under
 * mutex_; where both locks are held, the connection's is taken first.
 */
#include "services/voice/system_audio_mute.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "app/file_io.h"
#include "platform/regular_file.h"
#include "services/voice/pulse_connection.h"

namespace voice {

namespace {

// A state file longer than this is not ours.
constexpr std::size_t kLargestMuteState = 1 << 20;

// An input without a process id still gets an id, such as "12:" for index 12.
std::string input_id(const pa_sink_input_info& info) {
    const char* pid =
        info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    return std::to_string(info.index) + ":" + (pid ? pid : "");
}

// The process id is compared as text. An input that states none counts as another program's and
// can be muted.
bool is_ours(const pa_sink_input_info& info) {
    const char* pid =
        info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    return pid && std::string(pid) == std::to_string(getpid());
}

struct InputState {
    std::uint32_t index;
    std::string id;
};

// Every sink input, waited for with the loop locked.
std::vector<InputState> list_inputs(PulseConnection& connection) {
    struct Listing {
        std::vector<InputState> inputs;
    } listing;
    // The callback writes into a local of this function, so the call has to be waited for before
    // the list is returned.
    connection.finish(pa_context_get_sink_input_info_list(
        connection.context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
            auto* listing = static_cast<Listing*>(user);
            // A non-zero eol marks the end of the list or an error; there is no input to read
            // then.
            if (eol != 0 || !info) return;
            // The server's structure is valid only during the callback, so index and id are copied
            // out.
            listing->inputs.push_back({info->index, input_id(*info)});
        },
        &listing));
    return listing.inputs;
}

// Sets the mute of each input whose id has an entry, waiting for the server; loop locked.
void apply_entries(PulseConnection& connection,
                   const std::vector<SystemAudioMute::Entry>& entries) {
    // Matching goes by id against a fresh listing. An entry "12:900" is skipped when index 12 now
    // belongs to process 950, whose id is "12:950", so a stream that took over the index is left
    // alone.
    for (const InputState& input : list_inputs(connection)) {
        const auto entry =
            std::find_if(entries.begin(), entries.end(),
                         [&](const SystemAudioMute::Entry& e) { return e.id == input.id; });
        if (entry == entries.end()) continue;
        connection.finish(pa_context_set_sink_input_mute(
            connection.context(), input.index, entry->was_muted ? 1 : 0, nullptr, nullptr));
    }
}

}  // namespace

// What lives as long as one period: the connection that delivers its callbacks and the sink it
// covers. The sink is looked up once, so a later change of the default sink does not move the
// period.
struct SystemAudioMute::Period {
    std::unique_ptr<PulseConnection> connection;
    std::uint32_t sink = PA_INVALID_INDEX;
};

// Runs on the loop thread.
struct MuteCallbacks {
    // Carries one mute request to its answer. on_muted takes ownership and frees it; if the
    // request could not be made, no answer comes and consider deletes it.
    struct Pending {
        SystemAudioMute* owner;
        std::uint32_t index;
        std::string id;
    };

    static void consider(SystemAudioMute* owner, pa_context* context,
                         const pa_sink_input_info& info) {
        // An input that is already muted is left out, so the end of the period does not unmute
        // what the user had muted.
        if (is_ours(info) || info.mute) return;
        {
            std::lock_guard lock(owner->mutex_);
            if (!owner->active_ || !owner->period_ || info.sink != owner->period_->sink) return;
        }
        auto* pending = new Pending{owner, info.index, input_id(info)};
        pa_operation* op =
            pa_context_set_sink_input_mute(context, info.index, 1, on_muted, pending);
        // Dropping the reference does not cancel the request; on_muted still runs.
        if (op)
            pa_operation_unref(op);
        else
            delete pending;
    }

    // Lists an input only after the server confirmed the mute, so a refused request is never
    // undone later.
    static void on_muted(pa_context* context, int success, void* user) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(user));
        SystemAudioMute& owner = *pending->owner;
        std::lock_guard lock(owner.mutex_);
        if (success && !owner.active_) {
            // The period ended while this was on its way: the input is not listed, so undo it here.
            if (pa_operation* op =
                    pa_context_set_sink_input_mute(context, pending->index, 0, nullptr, nullptr))
                pa_operation_unref(op);
            return;
        }
        // The same input may be reported twice (listing and creation).
        if (!success || std::any_of(owner.muted_.begin(), owner.muted_.end(),
                                    [&](const auto& e) { return e.id == pending->id; }))
            return;
        // Recorded as not muted before, because consider passes over muted inputs; apply_entries
        // turns this into an unmute.
        owner.muted_.push_back({false, pending->id});
        // Written after each new entry, so a run that dies mid-period leaves the mutes confirmed
        // so far on disk.
        owner.write_state_locked();
    }

    static void on_input(pa_context* context, const pa_sink_input_info* info, int eol,
                         void* owner) {
        if (eol == 0 && info) consider(static_cast<SystemAudioMute*>(owner), context, *info);
    }

    // A creation event brings only the index, so the input's details are asked for and reach
    // consider through on_input, as the listing does.
    static void on_event(pa_context* context, pa_subscription_event_type_t type,
                         std::uint32_t index, void* owner) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        if (pa_operation* op = pa_context_get_sink_input_info(context, index, on_input, owner))
            pa_operation_unref(op);
    }
};

SystemAudioMute::SystemAudioMute(std::filesystem::path state_file)
    : state_file_(std::move(state_file)) {}

SystemAudioMute::~SystemAudioMute() { end_period(); }

void SystemAudioMute::mute() {
    // The old period has to end first: it removes the state file, and its inputs would otherwise
    // look muted by someone else and stay out of the new period.
    end_period();
    restore_from_file();
    auto period = std::make_unique<Period>();
    period->connection = PulseConnection::open("Corvane voice muting");
    // Nothing is stored in the members yet, so this and the later early returns leave no period
    // active.
    if (!period->connection) return;
    PulseConnection& connection = *period->connection;
    PulseConnection::Lock lock(connection);
    // The default sink's index.
    struct SinkLookup {
        std::string name;
        std::uint32_t index = PA_INVALID_INDEX;
    } lookup;
    connection.finish(pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* user) {
            auto* lookup = static_cast<SinkLookup*>(user);
            if (info && info->default_sink_name) lookup->name = info->default_sink_name;
        },
        &lookup));
    if (lookup.name.empty()) return;
    connection.finish(pa_context_get_sink_info_by_name(
        connection.context(), lookup.name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* lookup = static_cast<SinkLookup*>(user);
            if (eol == 0 && info) lookup->index = info->index;
        },
        &lookup));
    if (lookup.index == PA_INVALID_INDEX) return;
    period->sink = lookup.index;
    {
        // Set before the subscription and the listing, because consider ignores every input while
        // no period is active.
        std::lock_guard state(mutex_);
        active_ = true;
        period_ = std::move(period);
    }
    // Subscribed before the listing, so an input created between the two is not missed; one seen
    // by both is caught by the duplicate check in on_muted.
    pa_context_set_subscribe_callback(connection.context(), MuteCallbacks::on_event, this);
    connection.finish(pa_context_subscribe(connection.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT,
                                           nullptr, nullptr));
    connection.finish(
        pa_context_get_sink_input_info_list(connection.context(), MuteCallbacks::on_input, this));
    // The mutes were asked while the listing came in, and the server answers in order: once this
    // round trip is back, every one of them has been answered.
    connection.finish(pa_context_get_server_info(connection.context(), nullptr, nullptr));
}

void SystemAudioMute::restore() {
    end_period();
    restore_from_file();
}

void SystemAudioMute::end_period() {
    std::unique_ptr<Period> period;
    std::vector<Entry> muted;
    {
        // Released before the connection is locked below: mute takes the two locks in the opposite
        // order, and holding both here could deadlock.
        std::lock_guard lock(mutex_);
        if (!active_) return;
        // Cleared before the unmuting, so a mute confirmed from now on is undone by on_muted
        // rather than added to a list nobody reads.
        active_ = false;
        period = std::move(period_);
        muted.swap(muted_);
    }
    {
        PulseConnection::Lock lock(*period->connection);
        // Stops new inputs from being reported while the muted ones are restored.
        pa_context_set_subscribe_callback(period->connection->context(), nullptr, nullptr);
        apply_entries(*period->connection, muted);
    }
    std::error_code ignored;
    std::filesystem::remove(state_file_, ignored);
    // Destroying the connection waits for the loop thread, so no callback of the period runs on.
    period.reset();
}

void SystemAudioMute::restore_from_file() {
    const auto text = platform::read_whole_file(state_file_, kLargestMuteState);
    if (!text) return;
    const std::vector<Entry> entries = parse_state(*text);
    if (!entries.empty()) {
        if (const auto connection = PulseConnection::open("Corvane voice muting")) {
            PulseConnection::Lock lock(*connection);
            apply_entries(*connection, entries);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(state_file_, ignored);
}

// The caller holds mutex_, since muted_ is read here. The whole list is written each time.
void SystemAudioMute::write_state_locked() {
    // A state file that cannot be written leaves the muting in memory intact.
    (void)app::save_file_atomically(state_file_, format_state(muted_));
}

std::vector<SystemAudioMute::Entry> SystemAudioMute::parse_state(const std::string& text) {
    std::vector<Entry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto tab = line.find('\t');
        // Also keeps front() below valid, since a line with a tab is not empty. "0\t12:900" gives
        // was_muted false and id "12:900".
        if (tab == std::string_view::npos || tab + 1 == line.size()) continue;
        entries.push_back({line.front() == '1', std::string(line.substr(tab + 1))});
    }
    return entries;
}

std::string SystemAudioMute::format_state(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& entry : entries) {
        // parse_state would skip a line without an id, so none is written.
        if (entry.id.empty()) continue;
        text += entry.was_muted ? '1' : '0';
        text += '\t';
        text += entry.id;
        text += '\n';
    }
    return text;
}

}  // namespace voice
