#include "services/voice/voice_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/text.h"
#include "config/voice_providers.h"
#include "platform/utf16.h"
#include "services/voice/transcript_polish.h"

namespace voice {

double rms_of(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

float level_of_block(const float* samples, std::size_t count) {
    const double rms = rms_of(samples, count);
    const double scaled = std::clamp((rms - 0.004) * 14.0, 0.0, 1.0);
    return static_cast<float>(std::pow(scaled, 0.55));
}

VoiceController::VoiceController(VoiceServices services) : services_(std::move(services)) {}

VoiceController::~VoiceController() { shutdown(); }

void VoiceController::start() {
    if (!worker_.joinable()) worker_ = std::thread([this] { worker_loop(); });
}

void VoiceController::shutdown() {
    if (worker_.joinable()) {
        if (recording_.load()) post_command(VoiceCommand::stop);
        post_command(VoiceCommand::quit);
        worker_.join();
    }
    restore_system_audio();
    wait_for_tasks();
    locked_.store(false);
    {
        std::lock_guard lock(notice_mutex_);
        notices_ended_ = true;
    }
    notice_wake_.notify_all();
    if (notice_timer_.joinable()) notice_timer_.join();
}

void VoiceController::log(const std::string& line) {
    if (services_.log) services_.log(line);
}

void VoiceController::post_command(VoiceCommand command) {
    {
        std::lock_guard lock(queue_mutex_);
        const auto last = [this] {
            return queue_.empty() ? std::nullopt : std::optional<VoiceCommand>(queue_.back());
        };
        switch (command) {
        case VoiceCommand::start:
            if (last() == VoiceCommand::start) return;
            queue_.push_back(command);
            break;
        case VoiceCommand::stop:
        case VoiceCommand::cancel: {
            if (starting_.load()) abort_requested_.store(true);
            if (last() == VoiceCommand::start) {
                queue_.pop_back();
                if (!recording_.load() && !starting_.load()) {
                    abort_requested_.store(false);
                    return;
                }
            }
            // What is queued now, the start taken away: a stop queued before it already ends the recording.
            const bool last_ends = last() == VoiceCommand::stop || last() == VoiceCommand::cancel;
            if (recording_.load() || starting_.load()) {
                if (last_ends) return;
            } else if (command == VoiceCommand::stop || last_ends) {
                return;
            }
            queue_.push_back(command);
            break;
        }
        default:
            queue_.push_back(command);
            break;
        }
    }
    queue_wake_.notify_all();
}

bool VoiceController::idle() {
    std::lock_guard lock(queue_mutex_);
    return queue_.empty() && !busy_;
}

void VoiceController::worker_loop() {
    for (;;) {
        VoiceCommand command;
        {
            std::unique_lock lock(queue_mutex_);
            busy_ = false;
            queue_wake_.notify_all();
            queue_wake_.wait(lock, [this] { return !queue_.empty(); });
            command = queue_.front();
            queue_.pop_front();
            busy_ = true;
        }
        switch (command) {
        case VoiceCommand::start: begin_recording(); break;
        case VoiceCommand::stop: finish_recording(); break;
        case VoiceCommand::toggle:
            if (recording_.load()) finish_recording();
            else begin_recording();
            break;
        case VoiceCommand::lock:
            // Space comes during the hold, maybe before its start has run: a start that failed
            // leaves nothing to lock.
            if (!recording_.load()) break;
            locked_.store(true);
            services_.overlay->set_buttons_visible(true);
            break;
        case VoiceCommand::cancel: cancel_command(); break;
        case VoiceCommand::follow_switch:
            // A recording under way keeps its source; one switched off was stopped before this.
            if (services_.follow_switch && !recording_.load()) services_.follow_switch(services_.settings().voice_input);
            break;
        case VoiceCommand::quit: {
            std::lock_guard lock(queue_mutex_);
            busy_ = false;
            queue_wake_.notify_all();
            return;
        }
        }
    }
}

void VoiceController::hide_overlay_blank() {
    services_.overlay->set_mode(kOverlayBars);
    services_.overlay->set_buttons_visible(false);
    services_.overlay->hide();
    services_.overlay->set_text({});
}

void VoiceController::set_recording(bool recording) {
    recording_.store(recording);
    if (services_.recording_changed) services_.recording_changed();
}

void VoiceController::abandon_text() {
    std::lock_guard lock(text_mutex_);
    generation_.fetch_add(1);
    clear_inline_preedit();
}

void VoiceController::restore_system_audio() {
    if (muted_.exchange(false) && services_.restore_system_audio) services_.restore_system_audio();
}

void VoiceController::cancel_in_background(std::shared_ptr<StreamingRecognition> session) {
    if (!session) return;
    add_task(std::async(std::launch::async, [session = std::move(session)]() mutable {
        session->cancel();
        session.reset();
    }));
}

void VoiceController::cancel_abandoned_sessions() {
    std::vector<std::shared_ptr<StreamingRecognition>> abandoned;
    {
        std::lock_guard lock(finishing_mutex_);
        for (auto& [generation, session] : finishing_)
            if (!current(generation) && session) abandoned.push_back(std::exchange(session, nullptr));
    }
    for (auto& session : abandoned) cancel_in_background(std::move(session));
}

void VoiceController::cancel_command() {
    if (recording_.load()) {
        set_recording(false);
        discard_recording(services_.settings());
        return;
    }
    abandon_text();
    hide_overlay_blank();
    // A service that stays silent would otherwise hold the connection until its read time-out.
    cancel_abandoned_sessions();
}

bool VoiceController::begin_recording() {
    if (recording_.load()) return true;
    if (!input_active_.load()) return false;
    if (abort_requested_.exchange(false)) return false;
    const config::VoiceInputConfig settings = services_.settings();
    if (!settings.voice_input) return false;
    const bool streaming = is_doubao_provider(settings.asr_provider);
    const std::string token = active_asr_token(settings);
    if (token.empty()) {
        services_.show_message(u"请先在设置的“语音输入”分区填写当前 ASR 提供商的 API Token。", MessageIcon::information);
        return false;
    }
    starting_.store(true);
    {
        std::lock_guard lock(audio_mutex_);
        samples_.clear();
    }
    frame_count_.store(0);
    heard_sound_.store(false);
    told_sound_.store(false);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(text_mutex_);
        generation = generation_.fetch_add(1) + 1;
        dismissed_generation_.store(0);
        last_preview_.clear();
        inline_preedit_active_.store(streaming && settings.stream_inline_preedit && settings.commit_mode == "tsf");
    }
    OverlayControl& overlay = *services_.overlay;
    overlay.set_text_visible(!inline_preedit_active_.load());
    overlay.set_mode(kOverlayBars);
    overlay.set_buttons_visible(true);
    overlay.set_text({});

    if (streaming) {
        session_.reset();
        session_ = services_.open_stream(settings, token, [this, generation](const std::string& text) {
            on_stream_text(generation, text);
        });
        if (!session_ || !session_->start()) {
            {
                std::lock_guard lock(text_mutex_);
                generation_.fetch_add(1);
                inline_preedit_active_.store(false);
                last_preview_.clear();
            }
            session_.reset();
            services_.show_message(u"无法启动豆包流式语音识别。请检查 config.toml。", MessageIcon::error);
            end_start();
            return false;
        }
    }
    if (abort_requested_.exchange(false)) {
        abort_start();
        return false;
    }
    // A frame callback that threw leaves a recording that can only be discarded: it ends at once,
    // through the stop's failure path, rather than showing a recording that keeps nothing until
    // the keys are let go. A stream the sound server ended only stops the frames: what was heard
    // is still the user's speech, recognised when the user ends the recording.
    if (!services_.capture->start([this](const float* samples, std::size_t count) { on_audio_frames(samples, count); },
                                  [this] { post_command(VoiceCommand::stop); },
                                  [this] { on_capture_ended(); })) {
        abort_start();
        services_.show_message(u"无法启动麦克风。", MessageIcon::error);
        return false;
    }
    if (abort_requested_.exchange(false)) {
        services_.capture->stop();
        abort_start();
        return false;
    }
    set_recording(true);
    end_start();
    overlay.set_level(0);
    overlay.set_active(true);
    overlay.show();
    if (settings.start_sound && services_.play_start_cue) services_.play_start_cue();
    if (settings.mute_system_audio && services_.mute_system_audio) {
        services_.mute_system_audio();
        muted_.store(true);
    }
    return true;
}

// A cancel cuts the streaming session off wherever it is (resolving, connecting, TLS, the
// upgrade) rather than letting it run into its time-outs: the worker waits here, and a stop
// against a service that does not answer would otherwise leave every later hold unanswered for
// up to 10 s of connecting and 10 s each of TLS and the upgrade.
void VoiceController::abort_start() {
    end_start();
    {
        std::lock_guard lock(text_mutex_);
        generation_.fetch_add(1);
        inline_preedit_active_.store(false);
        last_preview_.clear();
    }
    if (session_) {
        session_->cancel();
        session_.reset();
    }
}

// A stop or cancel that came during the start was queued as well, and ends the recording if one
// began: the abort it asked for is this start's alone. Kept past it, it dropped the next start
// without a word. Under the queue's lock, where post_command reads starting_ and sets the abort.
void VoiceController::end_start() {
    std::lock_guard lock(queue_mutex_);
    starting_.store(false);
    abort_requested_.store(false);
}

void VoiceController::add_task(std::future<void> task) {
    tasks_.remove_if([](std::future<void>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    tasks_.push_back(std::move(task));
}

void VoiceController::wait_for_tasks() {
    // Only the worker adds tasks, and it has ended or is idle when this runs.
    for (std::future<void>& task : tasks_) {
        if (task.valid()) task.wait();
    }
    tasks_.clear();
}

void VoiceController::finish_recording() {
    if (!recording_.load()) return;
    const config::VoiceInputConfig settings = services_.settings();
    set_recording(false);
    locked_.store(false);
    OverlayControl& overlay = *services_.overlay;
    overlay.set_active(false);
    overlay.set_level(0);
    overlay.hide();
    services_.capture->stop();
    // The frame callback threw: what was kept is not what was said.
    if (services_.capture->failed()) {
        discard_recording(settings);
        services_.show_message(u"录音中断，请重试。", MessageIcon::error);
        return;
    }
    restore_system_audio();
    if (settings.end_sound && services_.play_end_cue) services_.play_end_cue();

    std::shared_ptr<StreamingRecognition> session = std::move(session_);
    const bool uploading = !session;
    const bool inline_preview = inline_preedit_active_.load();
    const std::uint64_t generation = generation_.load();
    if (inline_preview) {
        overlay.set_mode(kOverlayRecognising);
        overlay.set_buttons_visible(true);
    } else {
        overlay.set_mode(uploading ? kOverlayRecognising : kOverlayBars);
        overlay.set_text_visible(true);
        overlay.set_text(uploading ? std::u16string() : std::u16string(u"正在识别…"));
        overlay.set_buttons_visible(uploading);
    }
    overlay.show();

    const std::uint64_t frames = frame_count_.load();
    std::vector<float> samples;
    {
        std::lock_guard lock(audio_mutex_);
        samples = std::move(samples_);
        samples_.clear();
    }
    if (frames >= kMinimumFrames) {
        Job job{.samples = std::move(samples),
                .session = std::move(session),
                .settings = settings,
                .uploading = uploading,
                .inline_preview = inline_preview,
                .generation = generation};
        {
            std::lock_guard lock(undelivered_mutex_);
            undelivered_[generation] = frames;
        }
        add_task(std::async(std::launch::async, [this, job = std::move(job)]() mutable { run_pipeline(std::move(job)); }));
        return;
    }
    log(fmt::format("voice: recording shorter than 0.25s ({} frames), treating as no speech", frames));
    abandon_text();
    overlay.hide();
    overlay.set_buttons_visible(false);
    overlay.set_text({});
    cancel_in_background(std::move(session));
}

void VoiceController::discard_recording(const config::VoiceInputConfig& settings) {
    abandon_text();
    locked_.store(false);
    OverlayControl& overlay = *services_.overlay;
    overlay.set_active(false);
    overlay.set_level(0);
    hide_overlay_blank();
    services_.capture->stop();
    restore_system_audio();
    if (settings.end_sound && services_.play_end_cue) services_.play_end_cue();
    std::shared_ptr<StreamingRecognition> session = std::move(session_);
    {
        std::lock_guard lock(audio_mutex_);
        samples_.clear();
    }
    cancel_in_background(std::move(session));
}

void VoiceController::set_input_active(bool active) {
    const bool was = input_active_.exchange(active);
    if (was && !active) {
        locked_.store(false);
        if (recording_.load()) post_command(VoiceCommand::cancel);
    }
}

void VoiceController::on_overlay_action(int action) {
    if (action == 0) {
        if (!recording_.load()) generation_.fetch_add(1);
        post_command(VoiceCommand::cancel);
        return;
    }
    if (recording_.load()) {
        post_command(VoiceCommand::stop);
        return;
    }
    dismissed_generation_.store(generation_.load());
    services_.overlay->set_buttons_visible(false);
    services_.overlay->hide();
}

void VoiceController::on_capture_ended() {
    if (!recording_.load()) return;
    // No frame will lower the bars again.
    services_.overlay->set_level(0);
    // The service hears the end now: it may close a connection that sends nothing long before
    // the user ends the recording.
    if (session_) session_->end_audio();
    log(fmt::format("voice: the microphone's stream ended after {} frames; the recording keeps them", frame_count_.load()));
}

void VoiceController::on_audio_frames(const float* samples, std::size_t count) {
    if (samples == nullptr || !recording_.load()) return;
    const float level = level_of_block(samples, count);
    services_.overlay->set_level(level);
    const std::uint64_t frames = frame_count_.fetch_add(count) + count;
    // Tells a silent microphone from one that hears: whoever reads the log knows which it was.
    if (level > 0) heard_sound_.store(true);
    if (frames >= kMinimumFrames && heard_sound_.load() && !told_sound_.exchange(true))
        log("voice: the recording hears sound and is long enough to recognise");
    if (session_) {
        session_->push_audio(samples, count);
        return;
    }
    std::lock_guard lock(audio_mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
}

bool VoiceController::send_to_client(std::int32_t kind, std::u16string_view text) {
    const std::optional<ClientTarget> target = services_.current_client();
    if (!target || target->client == 0) return false;
    if (kind == kEndPreviewKind) return services_.send(*target, kind, {}, false);
    return services_.send(*target, kind, text, true);
}

void VoiceController::clear_inline_preedit() {
    if (inline_preedit_active_.load() || !last_preview_.empty()) {
        send_to_client(kEndPreviewKind, {});
        last_preview_.clear();
        inline_preedit_active_.store(false);
    }
}

void VoiceController::on_stream_text(std::uint64_t generation, const std::string& text) {
    if (!current(generation)) return;
    const std::u16string w = platform::utf8_to_utf16(app::without_unsafe_controls(text, app::Lines::kept));
    if (!inline_preedit_active_.load()) services_.overlay->set_text(w);
    std::lock_guard lock(text_mutex_);
    if (current(generation) && inline_preedit_active_.load() && recording_.load() && !w.empty() &&
        w != last_preview_) {
        if (send_to_client(kInlinePreviewKind, w)) last_preview_ = w;
    }
}

std::size_t VoiceController::send_commit_chunks(std::u16string_view text) {
    if (text.empty()) return 0;
    const std::optional<ClientTarget> target = services_.current_client();
    if (!target || target->client == 0) return 0;
    std::size_t sent = 0;
    while (sent < text.size()) {
        const std::size_t length = std::min(kCommitChunkUnits, text.size() - sent);
        if (!services_.send(*target, kCommitChunkKind, text.substr(sent, length), false)) return sent;
        sent += length;
    }
    return sent;
}

bool VoiceController::paste_for_now(std::u16string_view text) {
    const std::size_t characters = platform::code_point_count(text);
    return services_.paste(text, true, [this, characters] {
        tell_left_on_clipboard("the program did not read the paste", characters);
    });
}

platform::TypedText VoiceController::type_as_own(std::u16string_view text) {
    // A typed Space during a hold would otherwise be taken for the user's lock: marked until the
    // hooks have decided on the last key, not only until it was sent.
    typing_.store(true);
    if (services_.typing_changed) services_.typing_changed();
    const platform::TypedText typed = services_.type(text);
    if (services_.typed_keys_decided) services_.typed_keys_decided();
    typing_.store(false);
    if (services_.typing_changed) services_.typing_changed();
    return typed;
}

void VoiceController::type_text(std::u16string_view text, bool paste_failed) {
    if (text.empty()) return;
    // Typed, a tab would move the focus and a line break send the form; a paste puts them in the
    // field as text.
    const bool breaks = text.find_first_of(u"\t\r\n") != std::u16string_view::npos;
    const bool may_paste = !paste_failed && services_.paste;
    if (breaks && may_paste && paste_for_now(text)) {
        report_delivery("ctrl_v", text);
        return;
    }
    if (!services_.type) return;
    const platform::TypedText typed = type_as_own(text);
    if (typed == platform::TypedText::whole) {
        report_delivery("sendinput", text);
        return;
    }
    // Refused before any key was pressed: a text the keyboard cannot type whole is pasted.
    if (typed == platform::TypedText::refused && !breaks && may_paste && paste_for_now(text)) {
        report_delivery("ctrl_v", text);
        return;
    }
    // The length alone: the log must never hold what the user said.
    const std::size_t characters = platform::code_point_count(text);
    if (typed == platform::TypedText::partly) {
        log(fmt::format("voice: dictation cut short: typing it failed part-way; {} characters", characters));
        return;
    }
    // Neither typed nor pasted: the user pastes it.
    if (services_.keep && services_.keep(text)) {
        report_delivery("clipboard", text);
        log(fmt::format("voice: typing and pasting the dictation failed; it was left on the clipboard; {} characters",
                        characters));
        show_notice(true);
        return;
    }
    log(fmt::format("voice: dictation dropped: typing it failed; {} characters", characters));
}

std::vector<std::uint64_t> VoiceController::undelivered_frames() {
    std::vector<std::uint64_t> frames;
    if (recording_.load()) frames.push_back(frame_count_.load());
    std::lock_guard lock(undelivered_mutex_);
    for (const auto& [generation, recorded] : undelivered_) frames.push_back(recorded);
    return frames;
}

void VoiceController::report_delivery(std::string_view way, std::u16string_view text) {
    if (!text.empty() && services_.delivered) services_.delivered(way, text);
}

void VoiceController::deliver_text(const std::string& text, const config::VoiceInputConfig& settings,
                                   bool through_client) {
    std::lock_guard lock(text_mutex_);
    const std::u16string w = platform::utf8_to_utf16(text);
    if (w.empty()) return;
    const std::u16string_view all(w);
    if (through_client) {
        if (send_to_client(kCommitPreviewKind, w)) {
            last_preview_.clear();
            report_delivery("tsf", all);
            return;
        }
        send_to_client(kEndPreviewKind, {});
        last_preview_.clear();
        if (!kept_from_keyboard_holder(w)) type_text(w);
        return;
    }
    const bool typing_mode = settings.commit_mode == "ctrl_v" || settings.commit_mode == "sendinput";
    if (typing_mode && services_.has_desktop && !services_.has_desktop()) {
        log(fmt::format("voice: no desktop for commit_mode={}, delivering through the client", settings.commit_mode));
        const std::size_t sent = send_commit_chunks(w);
        report_delivery("tsf", all.substr(0, sent));
        if (sent < w.size()) log("voice: no client took the text either");
        return;
    }
    if (typing_mode && kept_from_keyboard_holder(w)) return;
    if (settings.commit_mode == "ctrl_v") {
        const std::size_t characters = platform::code_point_count(w);
        const auto unread = [this, characters] {
            tell_left_on_clipboard("the program did not read the paste", characters);
        };
        if (services_.paste && services_.paste(w, false, unread)) {
            report_delivery("ctrl_v", all);
        } else {
            type_text(w, true);
        }
        return;
    }
    if (settings.commit_mode == "sendinput") {
        type_text(w);
        return;
    }
    // Units already committed through the client are not typed a second time.
    const std::size_t sent = send_commit_chunks(w);
    report_delivery("tsf", all.substr(0, sent));
    if (sent < w.size() && !kept_from_keyboard_holder(all.substr(sent))) type_text(all.substr(sent));
}

bool VoiceController::kept_from_keyboard_holder(std::u16string_view text) {
    if (!services_.keyboard_held_elsewhere || !services_.keyboard_held_elsewhere()) return false;
    if (services_.keep && services_.keep(text)) {
        report_delivery("clipboard", text);
        log("voice: another program holds the keyboard; the dictation was left on the clipboard");
    } else {
        // The client is not the program holding the keyboard: it may take what the clipboard could not.
        const std::size_t sent = send_commit_chunks(text);
        report_delivery("tsf", text.substr(0, sent));
        if (sent < text.size())
            log(fmt::format("voice: another program holds the keyboard; dictation dropped: neither the clipboard "
                            "nor the client could take it; {} characters",
                            platform::code_point_count(text.substr(sent))));
        else
            log("voice: another program holds the keyboard; the clipboard could not take the dictation, the "
                "client did");
    }
    return true;
}

void VoiceController::tell_left_on_clipboard(std::string_view why, std::size_t characters) {
    log(fmt::format("voice: {}; the dictation was left on the clipboard; {} characters", why, characters));
    std::lock_guard lock(text_mutex_);
    show_notice(false);
}

void VoiceController::show_notice(bool delivering) {
    {
        std::lock_guard lock(notice_mutex_);
        if (notices_ended_) return;
    }
    // Not over a recording, nor over the face of a dictation's work other than the delivery
    // under way, which ends with this.
    if (recording_.load() || starting_.load()) return;
    if (!delivering) {
        std::lock_guard lock(undelivered_mutex_);
        if (undelivered_.contains(generation_.load())) return;
    }
    // What showed before hides nothing of it.
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    OverlayControl& overlay = *services_.overlay;
    overlay.set_active(false);
    overlay.set_level(0);
    overlay.set_mode(kOverlayBars);
    overlay.set_buttons_visible(false);
    overlay.set_text_visible(true);
    overlay.set_text(kLeftOnClipboardNotice);
    overlay.show();
    std::lock_guard lock(notice_mutex_);
    if (notices_ended_) return;
    notice_generation_ = generation;
    notice_until_ = std::chrono::steady_clock::now() + kNoticeShown;
    if (!notice_timer_.joinable()) notice_timer_ = std::thread([this] { notice_timer_loop(); });
    notice_wake_.notify_all();
}

void VoiceController::notice_timer_loop() {
    std::unique_lock lock(notice_mutex_);
    for (;;) {
        notice_wake_.wait(lock, [this] { return notices_ended_ || notice_until_.has_value(); });
        if (notices_ended_) return;
        const auto until = *notice_until_;
        // A later notice moves the time.
        if (notice_wake_.wait_until(lock, until, [&] { return notices_ended_ || notice_until_ != until; })) continue;
        notice_until_.reset();
        const std::uint64_t generation = notice_generation_;
        lock.unlock();
        {
            // A recording started meanwhile has moved the generation on before it shows its face.
            std::lock_guard text_lock(text_mutex_);
            if (current(generation)) hide_overlay_blank();
        }
        lock.lock();
    }
}

void VoiceController::run_pipeline(Job job) {
    OverlayControl& overlay = *services_.overlay;
    const std::uint64_t g = job.generation;
    std::string text;
    std::string error;
    if (job.session) {
        std::list<std::pair<std::uint64_t, std::shared_ptr<StreamingRecognition>>>::iterator entry;
        {
            std::lock_guard lock(finishing_mutex_);
            entry = finishing_.emplace(finishing_.end(), g, job.session);
        }
        text = job.session->finish();
        error = job.session->error();
        std::lock_guard lock(finishing_mutex_);
        finishing_.erase(entry);
    } else {
        TranscriptionResult result = services_.transcribe(job.samples, job.settings);
        text = std::move(result.text);
        error = std::move(result.error);
    }
    // The endpoints' text goes to the overlay and a commit: none of the controls a page may not
    // hold, and a text that shows nothing is none, rather than a commit of invisible characters.
    text = app::without_unsafe_controls(text, app::Lines::kept);
    if (app::is_blank_text(text)) text.clear();
    const bool streaming_face = !job.uploading && !job.inline_preview;
    if (streaming_face && current(g)) {
        if (!error.empty()) overlay.set_text(platform::utf8_to_utf16(error));
        else if (!text.empty()) overlay.set_text(platform::utf8_to_utf16(text));
    }
    const bool polish = error.empty() && !text.empty() && polishing_configured(job.settings);
    if (polish && current(g)) {
        overlay.set_mode(kOverlayProcessing);
        overlay.set_buttons_visible(true);
        if (dismissed_generation_.load() != g) overlay.show();
    } else if (!polish && job.uploading && current(g)) {
        overlay.set_mode(kOverlayBars);
        overlay.set_buttons_visible(false);
        overlay.hide();
    }
    std::string result;
    if (!error.empty()) {
        log(fmt::format("voice: asr failed, provider={}, error={}", job.settings.asr_provider, error));
    } else {
        result = app::without_unsafe_controls(services_.polish(text, job.settings), app::Lines::kept);
        // A polished text that shows nothing is no dictation of its own: the transcript stands.
        if (app::is_blank_text(result)) result = text;
    }
    if (streaming_face && !polish && current(g) && !result.empty())
        overlay.set_text(platform::utf8_to_utf16(result));
    if (!result.empty() && current(g)) deliver_text(result, job.settings, job.inline_preview);
    {
        std::lock_guard lock(undelivered_mutex_);
        undelivered_.erase(g);
    }
    if (polish && current(g)) {
        hide_overlay_blank();
    } else if (job.inline_preview && current(g)) {
        overlay.set_mode(kOverlayBars);
        overlay.set_buttons_visible(false);
        overlay.hide();
    }
    if (result.empty() && job.inline_preview && current(g)) {
        std::lock_guard lock(text_mutex_);
        clear_inline_preedit();
    }
    services_.sleep(std::chrono::milliseconds(error.empty() ? 160 : 1200));
    if (current(g) && !recording_.load()) hide_overlay_blank();
}

}  // namespace voice
