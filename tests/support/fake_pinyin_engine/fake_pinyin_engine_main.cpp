// corvane-fake-pinyin-engine: stands in for corvane-pinyin-engine in tests, so that a test
// chooses the engine's text unit by unit. It opens any files, and reads every syllable of a
// pinyin text as one UTF-16 unit in hexadecimal: "0061'dc00" makes the sentence a followed by a
// lone low surrogate, one syllable per unit. With CORVANE_FAKE_PINYIN_OPEN_GATE naming a file,
// it answers an open only once that file exists, as a helper slow to start does. With
// CORVANE_FAKE_PINYIN_EXIT naming a file, it adds a line to that file and ends with status 1
// before reading anything, as a helper that cannot work does. A search for a text that begins
// with "ffff" ends it with SIGSEGV and no core file, as the stock engine does on some inputs,
// unless the system dictionary's text begins with "mended"; an open of one whose text begins with
// "damaged" does too, as the engine does on such a file. An open of one whose text begins with
// "unreadable" fails.

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/text.h"
#include "engine/decoders/pinyin_engine_protocol.h"
#include "platform/child_channel.h"

namespace {

namespace protocol = decoders::pinyin_engine_protocol;

[[noreturn]] void crash() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    // Past a sanitizer's own handler, which would end it with a status instead.
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    std::abort();
}

bool begins_with(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::string start(text.size(), '\0');
    return in.read(start.data(), static_cast<std::streamsize>(start.size())) && start == text;
}

protocol::SearchResult sentence_of(const std::string& pinyin) {
    protocol::SearchResult result;
    result.decoded_length = static_cast<std::uint32_t>(pinyin.size());
    std::u16string sentence;
    std::size_t start = 0;
    for (const std::string& syllable : app::split_on_char(pinyin, '\'')) {
        result.syllable_starts.push_back(static_cast<std::uint16_t>(start));
        sentence.push_back(static_cast<char16_t>(std::strtoul(syllable.c_str(), nullptr, 16)));
        start += syllable.size() + 1;
    }
    result.syllable_starts.push_back(static_cast<std::uint16_t>(pinyin.size()));
    result.candidates.push_back(std::move(sentence));
    return result;
}

}  // namespace

int main() {
    if (const char* starts = std::getenv("CORVANE_FAKE_PINYIN_EXIT")) {
        std::ofstream(starts, std::ios::app) << "started\n";
        return 1;
    }
    const platform::UniqueFd channel = platform::parent_channel();
    std::string message;
    bool mended = false;
    while (protocol::read_request(channel, message)) {
        protocol::Reader in(message);
        protocol::Writer out;
        try {
            switch (static_cast<protocol::Op>(in.u8())) {
                case protocol::Op::open: {
                    if (const char* gate = std::getenv("CORVANE_FAKE_PINYIN_OPEN_GATE"))
                        while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    const std::string system_path = in.text();
                    if (begins_with(system_path, "damaged")) crash();
                    if (begins_with(system_path, "unreadable")) {
                        platform::channel_send(channel, out.u8(0).framed());
                        return 1;
                    }
                    mended = begins_with(system_path, "mended");
                    out.u8(1);
                    break;
                }
                case protocol::Op::close: out.u8(1); break;
                case protocol::Op::search:
                    in.u8();  // fresh or not: nothing carries over here
                    if (const std::string pinyin = in.text(); pinyin.starts_with("ffff") && !mended) {
                        crash();
                    } else {
                        protocol::write_search_result(out, sentence_of(pinyin));
                    }
                    break;
                default: return 2;
            }
        } catch (const std::exception&) {
            return 2;
        }
        if (!platform::channel_send(channel, out.framed())) break;
    }
    return 0;
}
