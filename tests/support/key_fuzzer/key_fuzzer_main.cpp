// libFuzzer's entry: each input is played through a fresh key path, on the prepared data folder
// (CORVANE_PREPARED_DATA, else the one the build made) or, with CORVANE_KEY_FUZZ_FIXTURES=1 or
// without one, on the small fixtures. The first byte of an input picks the scheme it starts in;
// the rest are actions as the key path plays them. scripts/fuzz-keys builds and runs it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tests/support/key_fuzzer/key_path_fuzzer.h"

namespace {

namespace key_fuzz = testsupport::key_fuzz;

key_fuzz::FuzzData& data_folder() {
    static std::unique_ptr<key_fuzz::FuzzData> data = [] {
        const char* fixtures = std::getenv("CORVANE_KEY_FUZZ_FIXTURES");
        if (fixtures == nullptr || std::string(fixtures) != "1") {
            const char* env = std::getenv("CORVANE_PREPARED_DATA");
            if (auto copy =
                    key_fuzz::FuzzData::copy_of(env != nullptr ? env : CORVANE_PREPARED_DATA))
                return std::make_unique<key_fuzz::FuzzData>(std::move(*copy));
            std::fprintf(stderr, "key fuzzer: no prepared data folder; typing on the fixtures\n");
        }
        return std::make_unique<key_fuzz::FuzzData>(key_fuzz::FuzzData::fixtures());
    }();
    return *data;
}

// The first byte: q, s, w, j or e, else any byte modulo five in that order.
key_fuzz::Start start_of(std::uint8_t byte) {
    constexpr key_fuzz::Start starts[] = {key_fuzz::Start::quanpin, key_fuzz::Start::shuangpin,
                                          key_fuzz::Start::wubi, key_fuzz::Start::japanese,
                                          key_fuzz::Start::english};
    constexpr char letters[] = "qswje";
    for (std::size_t i = 0; i < std::size(starts); ++i)
        if (byte == letters[i]) return starts[i];
    return starts[byte % std::size(starts)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const key_fuzz::Start start = start_of(bytes[0]);
    key_fuzz::describe_run_on_death(std::string("an input starting in ") +
                                    key_fuzz::start_name(start));
    key_fuzz::KeyPath path(data_folder().path(), start, CORVANE_PINYIN_ENGINE);
    path.play(std::span(bytes + 1, size - 1));
    // An exception that left a task costs the user the composition: a finding like a crash.
    if (!path.escaped_exceptions().empty()) {
        std::fprintf(stderr, "key fuzzer: %s\n", path.escaped_exceptions().front().c_str());
        std::abort();
    }
    return 0;
}
