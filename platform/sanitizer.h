#pragma once

// CORVANE_ADDRESS_SANITIZER is defined when this build runs under AddressSanitizer; GCC and
// Clang announce it differently.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ADDRESS_SANITIZER 1
#endif
#endif
