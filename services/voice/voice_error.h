#pragma once
// The exception type of the voice code. Its short English message is for the log only; the
// user sees the Chinese texts the callers choose.

#include <stdexcept>

namespace voice {

class VoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace voice
