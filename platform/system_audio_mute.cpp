#include "platform/system_audio_mute.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "platform/file_replace.h"
#include "platform/regular_file.h"
#include "platform/sound_server.h"

namespace platform {

namespace {

// A state file longer than this is not ours.
constexpr std::size_t kLargestMuteState = 1 << 20;
// Where the server's restore module records the identity it gave a stream.
constexpr const char* kRestoreIdProperty = "module-stream-restore.id";

const char* property(const pa_proplist* properties, const char* key) {
    return properties ? pa_proplist_gets(properties, key) : nullptr;
}

std::string input_id(const pa_sink_input_info& info) {
    const char* pid = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    return std::to_string(info.index) + ":" + (pid ? pid : "");
}

bool is_ours(const pa_sink_input_info& info) {
    const char* pid = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    return pid && std::string(pid) == std::to_string(getpid());
}

// The key under which the restore module keeps a stream's state: the one it recorded, else the one
// it gives (media role, else application id, application name, media name).
std::string restore_identity(const pa_proplist* properties) {
    if (const char* recorded = property(properties, kRestoreIdProperty)) return recorded;
    static constexpr std::pair<const char*, const char*> kKeys[] = {
        {PA_PROP_MEDIA_ROLE, "sink-input-by-media-role:"},
        {PA_PROP_APPLICATION_ID, "sink-input-by-application-id:"},
        {PA_PROP_APPLICATION_NAME, "sink-input-by-application-name:"},
        {PA_PROP_MEDIA_NAME, "sink-input-by-media-name:"},
    };
    for (const auto& [key, prefix] : kKeys)
        if (const char* value = property(properties, key)) return std::string(prefix) + value;
    return {};
}

// The index of an id "<index>:<pid>".
std::optional<std::uint32_t> index_of(const std::string& id) {
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), index);
    if (error != std::errc() || end == id.data() || end == id.data() + id.size() || *end != ':')
        return std::nullopt;
    return index;
}

struct LiveInput {
    std::uint32_t index;
    std::string id;
    std::string identity;
    bool muted;
    bool ours;
};

// Every sink input; nullopt when the server did not answer. Loop locked.
std::optional<std::vector<LiveInput>> list_inputs(PulseConnection& connection) {
    struct Listing {
        std::vector<LiveInput> inputs;
        bool complete = false;
    } listing;
    const bool answered = connection.finish(pa_context_get_sink_input_info_list(
        connection.context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
            auto* listing = static_cast<Listing*>(user);
            if (eol > 0) listing->complete = true;
            if (eol != 0 || !info) return;
            listing->inputs.push_back({info->index, input_id(*info), restore_identity(info->proplist),
                                       info->mute != 0, is_ours(*info)});
        },
        &listing));
    if (!answered || !listing.complete) return std::nullopt;
    return std::move(listing.inputs);
}

struct ServerFacts {
    std::string default_sink;
    std::uint32_t cookie = 0;
};

// Loop locked.
std::optional<ServerFacts> server_facts(PulseConnection& connection) {
    struct Lookup {
        std::optional<ServerFacts> facts;
    } lookup;
    connection.finish(pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* user) {
            if (!info) return;
            static_cast<Lookup*>(user)->facts =
                ServerFacts{info->default_sink_name ? info->default_sink_name : "", info->cookie};
        },
        &lookup));
    return lookup.facts;
}

void note_success(pa_context*, int success, void* outcome) { *static_cast<bool*>(outcome) = success != 0; }

// Loop locked; true when the server did it.
bool set_input_mute(PulseConnection& connection, std::uint32_t index, bool muted) {
    bool done = false;
    return connection.finish(
               pa_context_set_sink_input_mute(connection.context(), index, muted ? 1 : 0, note_success, &done)) &&
           done;
}

// What the restore module remembers of each identity, copied out of its callback.
struct Remembered {
    std::string name;
    pa_channel_map channel_map;
    pa_cvolume volume;
    std::optional<std::string> device;
    bool mute;
};

struct Memory {
    enum class Answer { remembered, no_module, silent } answer = Answer::silent;
    std::vector<Remembered> entries;
};

// Loop locked.
Memory read_memory(PulseConnection& connection) {
    struct Reading {
        Memory memory;
        bool complete = false;
    } reading;
    const bool answered = connection.finish(pa_ext_stream_restore_read(
        connection.context(),
        [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* user) {
            auto* reading = static_cast<Reading*>(user);
            if (eol > 0) reading->complete = true;
            if (eol != 0 || !info || !info->name) return;
            reading->memory.entries.push_back(
                {info->name, info->channel_map, info->volume,
                 info->device ? std::optional<std::string>(info->device) : std::nullopt, info->mute != 0});
        },
        &reading));
    if (answered && reading.complete) {
        reading.memory.answer = Memory::Answer::remembered;
    } else if (answered && connection.ready()) {
        // The server answered with a refusal: nothing there remembers mutes.
        reading.memory.answer = Memory::Answer::no_module;
        reading.memory.entries.clear();
    }
    return std::move(reading.memory);
}

// Clears the remembered mute of each of `identities`, so that their programs' next streams start
// unmuted; true when the server's memory is settled. Loop locked.
bool forget_mutes(PulseConnection& connection, const std::set<std::string>& identities) {
    const Memory memory = read_memory(connection);
    if (memory.answer == Memory::Answer::no_module) return true;
    if (memory.answer == Memory::Answer::silent) return false;
    std::vector<pa_ext_stream_restore_info> changed;
    for (const Remembered& entry : memory.entries) {
        if (!entry.mute || !identities.contains(entry.name)) continue;
        changed.push_back({entry.name.c_str(), entry.channel_map, entry.volume,
                           entry.device ? entry.device->c_str() : nullptr, 0});
    }
    if (changed.empty()) return true;
    bool done = false;
    return connection.finish(pa_ext_stream_restore_write(connection.context(), PA_UPDATE_REPLACE, changed.data(),
                                                         static_cast<unsigned>(changed.size()), 0, note_success,
                                                         &done)) &&
           done;
}

// Clears the server's memory of the entries' mutes, gives each live input listed in `entries` its
// mute back, and unmutes the streams that the server muted on the entries' behalf (muted streams
// of an entry's program that came after it). True when all of it is settled. Loop locked.
bool restore_entries(PulseConnection& connection, const std::vector<SystemAudioMute::Entry>& entries) {
    const std::optional<ServerFacts> facts = server_facts(connection);
    if (!facts) return false;
    // The memory goes before the streams are listed: a stream that starts after the listing then
    // starts unmuted, where one starting between a listing and the forgetting would start muted,
    // be missed, and stay muted once the state file is gone.
    std::set<std::string> identities;
    for (const SystemAudioMute::Entry& entry : entries)
        if (!entry.was_muted && !entry.identity.empty()) identities.insert(entry.identity);
    bool settled = identities.empty() || forget_mutes(connection, identities);
    const std::optional<std::vector<LiveInput>> inputs = list_inputs(connection);
    if (!inputs) return false;
    for (const LiveInput& input : *inputs) {
        if (input.ours) continue;
        const auto listed = std::find_if(entries.begin(), entries.end(),
                                         [&](const SystemAudioMute::Entry& e) { return e.id == input.id; });
        if (listed != entries.end()) {
            if (input.muted != listed->was_muted)
                settled = set_input_mute(connection, input.index, listed->was_muted) && settled;
            continue;
        }
        if (!input.muted || input.identity.empty()) continue;
        const bool muted_for_us = std::any_of(entries.begin(), entries.end(), [&](const SystemAudioMute::Entry& e) {
            if (e.was_muted || e.identity != input.identity) return false;
            const std::optional<std::uint32_t> index = index_of(e.id);
            // Indexes only grow within one server instance; after a restart every stream is newer.
            return e.server != facts->cookie || (index && input.index > *index);
        });
        if (muted_for_us) settled = set_input_mute(connection, input.index, false) && settled;
    }
    return settled;
}

std::string escape_identity(const std::string& identity) {
    std::string out;
    for (const char c : identity) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string unescape_identity(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: out += text[i]; break;
        }
    }
    return out;
}

}  // namespace

struct SystemAudioMute::Period {
    std::unique_ptr<PulseConnection> connection;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::uint32_t server = 0;
    // The server remembers mutes per program, and these programs it had muted before the period.
    bool remembers = false;
    std::set<std::string> muted_before;

    // The identity an entry keeps: only where the server's memory of a mute is ours to clear.
    std::string kept_identity(const std::string& identity) const {
        return remembers && !muted_before.contains(identity) ? identity : std::string();
    }
};

// Runs on the loop thread.
struct MuteCallbacks {
    struct Pending {
        SystemAudioMute* owner;
        std::uint32_t index;
        SystemAudioMute::Entry entry;
    };

    static void consider(SystemAudioMute* owner, pa_context* context, const pa_sink_input_info& info) {
        if (is_ours(info)) return;
        SystemAudioMute::Entry entry{false, input_id(info), 0, restore_identity(info.proplist)};
        {
            std::lock_guard lock(owner->mutex_);
            if (!owner->active_ || !owner->period_ || info.sink != owner->period_->sink) return;
            entry.server = owner->period_->server;
            entry.identity = owner->period_->kept_identity(entry.identity);
            if (info.mute) {
                // A new stream of a program we muted, which the server started muted on our behalf.
                const auto& muted = owner->muted_;
                if (!entry.identity.empty() &&
                    std::any_of(muted.begin(), muted.end(), [&](const auto& e) { return e.identity == entry.identity; }) &&
                    std::none_of(muted.begin(), muted.end(), [&](const auto& e) { return e.id == entry.id; })) {
                    owner->muted_.push_back(std::move(entry));
                    owner->write_state_locked();
                }
                return;
            }
        }
        auto* pending = new Pending{owner, info.index, std::move(entry)};
        pa_operation* op = pa_context_set_sink_input_mute(context, info.index, 1, on_muted, pending);
        if (op)
            pa_operation_unref(op);
        else
            delete pending;
    }

    static void on_muted(pa_context* context, int success, void* user) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(user));
        SystemAudioMute& owner = *pending->owner;
        std::lock_guard lock(owner.mutex_);
        if (success && !owner.active_) {
            // The period ended while this was on its way: the input is not listed, so undo it here.
            if (pa_operation* op = pa_context_set_sink_input_mute(context, pending->index, 0, nullptr, nullptr))
                pa_operation_unref(op);
            return;
        }
        // The same input may be reported twice (listing and creation).
        if (!success || std::any_of(owner.muted_.begin(), owner.muted_.end(),
                                    [&](const auto& e) { return e.id == pending->entry.id; }))
            return;
        owner.muted_.push_back(std::move(pending->entry));
        owner.write_state_locked();
    }

    static void on_input(pa_context* context, const pa_sink_input_info* info, int eol, void* owner) {
        if (eol == 0 && info) consider(static_cast<SystemAudioMute*>(owner), context, *info);
    }

    static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* owner) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        if (pa_operation* op = pa_context_get_sink_input_info(context, index, on_input, owner))
            pa_operation_unref(op);
    }
};

SystemAudioMute::SystemAudioMute(std::filesystem::path state_file, std::shared_ptr<const SoundServerWaits> waits)
    : state_file_(std::move(state_file)), waits_(std::move(waits)) {}

SystemAudioMute::~SystemAudioMute() {
    settler_.request_stop();
    if (settler_.joinable()) settler_.join();
    std::lock_guard operation(operation_mutex_);
    end_period();
}

void SystemAudioMute::mute() {
    std::lock_guard operation(operation_mutex_);
    end_period();
    std::vector<Entry> unsettled = restore_from_file();
    const bool waiting = !unsettled.empty();
    if (!start_period(std::move(unsettled)) && waiting) settle_later();
}

bool SystemAudioMute::start_period(std::vector<Entry> unsettled) {
    auto period = std::make_unique<Period>();
    period->connection = PulseConnection::open("Corvane voice muting", waits_);
    if (!period->connection) return false;
    PulseConnection& connection = *period->connection;
    PulseConnection::Lock lock(connection);
    const std::optional<ServerFacts> facts = server_facts(connection);
    if (!facts || facts->default_sink.empty()) return false;
    connection.finish(pa_context_get_sink_info_by_name(
        connection.context(), facts->default_sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* sink) {
            if (eol == 0 && info) *static_cast<std::uint32_t*>(sink) = info->index;
        },
        &period->sink));
    if (period->sink == PA_INVALID_INDEX) return false;
    period->server = facts->cookie;
    const Memory memory = read_memory(connection);
    period->remembers = memory.answer == Memory::Answer::remembered;
    for (const Remembered& entry : memory.entries)
        if (entry.mute) period->muted_before.insert(entry.name);
    {
        std::lock_guard state(mutex_);
        active_ = true;
        period_ = std::move(period);
        // What an earlier run left unsettled is settled with this period.
        muted_ = std::move(unsettled);
        if (!muted_.empty()) write_state_locked();
    }
    pa_context_set_subscribe_callback(connection.context(), MuteCallbacks::on_event, this);
    connection.finish(pa_context_subscribe(connection.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    connection.finish(pa_context_get_sink_input_info_list(connection.context(), MuteCallbacks::on_input, this));
    // The mutes were asked while the listing came in, and the server answers in order: once this
    // round trip is back, every one of them has been answered.
    connection.finish(pa_context_get_server_info(connection.context(), nullptr, nullptr));
    return true;
}

void SystemAudioMute::restore() {
    std::lock_guard operation(operation_mutex_);
    end_period();
    if (!restore_from_file().empty()) settle_later();
}

void SystemAudioMute::settle_later() {
    if (settling_) return;
    // A settler that ended has let go of the lock that is held here: joining it waits for nothing.
    if (settler_.joinable()) settler_.join();
    settling_ = true;
    settler_ = std::jthread([this](std::stop_token stop) {
        std::unique_lock operation(operation_mutex_);
        for (;;) {
            // Lets go of the lock while it waits; only a stop ends the wait early.
            (void)settle_pause_.wait_for(operation, stop, kSettleRetry, [] { return false; });
            if (stop.stop_requested()) break;
            {
                // A period carries what is left and its end settles it.
                std::lock_guard state(mutex_);
                if (active_) break;
            }
            if (restore_from_file().empty()) break;
        }
        settling_ = false;
    });
}

void SystemAudioMute::end_period() {
    std::unique_ptr<Period> period;
    std::vector<Entry> muted;
    {
        std::lock_guard lock(mutex_);
        if (!active_) return;
        active_ = false;
        period = std::move(period_);
        muted.swap(muted_);
    }
    bool settled;
    {
        PulseConnection::Lock lock(*period->connection);
        pa_context_set_subscribe_callback(period->connection->context(), nullptr, nullptr);
        settled = restore_entries(*period->connection, muted);
    }
    std::error_code ignored;
    if (settled || muted.empty())
        std::filesystem::remove(state_file_, ignored);
    else
        (void)platform::save_file_atomically(state_file_, format_state(muted));
    // Destroying the connection waits for the loop thread, so no callback of the period runs on.
    period.reset();
}

std::vector<SystemAudioMute::Entry> SystemAudioMute::restore_from_file() {
    const auto text = platform::read_whole_file(state_file_, kLargestMuteState);
    if (!text) return {};
    std::vector<Entry> entries = parse_state(*text);
    bool settled = entries.empty();
    if (!settled) {
        if (const auto connection = PulseConnection::open("Corvane voice muting", waits_)) {
            PulseConnection::Lock lock(*connection);
            settled = restore_entries(*connection, entries);
        }
    }
    if (!settled) return entries;
    std::error_code ignored;
    std::filesystem::remove(state_file_, ignored);
    return {};
}

void SystemAudioMute::write_state_locked() {
    // A state file that cannot be written leaves the muting in memory intact.
    (void)platform::save_file_atomically(state_file_, format_state(muted_));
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
        std::vector<std::string_view> fields;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        if (fields.size() < 2 || fields[1].empty()) continue;
        Entry entry{line.front() == '1', std::string(fields[1])};
        if (fields.size() >= 4 && !fields[3].empty()) {
            const auto [at, error] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), entry.server);
            if (error == std::errc() && at == fields[2].data() + fields[2].size())
                entry.identity = unescape_identity(fields[3]);
            else
                entry.server = 0;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string SystemAudioMute::format_state(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& entry : entries) {
        if (entry.id.empty()) continue;
        text += entry.was_muted ? '1' : '0';
        text += '\t';
        text += entry.id;
        if (!entry.identity.empty()) {
            text += '\t';
            text += std::to_string(entry.server);
            text += '\t';
            text += escape_identity(entry.identity);
        }
        text += '\n';
    }
    return text;
}

}  // namespace platform
