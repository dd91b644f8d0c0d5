#include "platform/unique_fd.h"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);  // close never retries on EINTR on Linux: the fd is gone either way
    fd_ = fd;
}

}  // namespace platform
