#pragma once
// Owning pointers for what xcb hands out with malloc: replies and events.

#include <cstdlib>
#include <memory>

namespace platform::desktop {

struct FreeXcb {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeXcb>;

}  // namespace platform::desktop
