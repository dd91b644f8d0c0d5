#pragma once
// The percentiles the latency tools print, and their table rows.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Summary {
    double p50 = 0, p95 = 0, p99 = 0, max = 0;
};

// Nearest-rank percentiles of the times; zeros for none.
inline Summary summarize(std::vector<double> ms) {
    Summary s;
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        const std::size_t i = static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5);
        return ms[std::min(i, ms.size() - 1)];
    };
    s.p50 = at(0.50);
    s.p95 = at(0.95);
    s.p99 = at(0.99);
    s.max = ms.back();
    return s;
}

inline void print_row(const std::string& what, std::size_t count, const Summary& s) {
    std::printf("  %-34s %6zu  %7.3f  %7.3f  %7.3f  %7.3f\n", what.c_str(), count, s.p50, s.p95, s.p99, s.max);
}

}  // namespace bench
