// Apart from the build: the numeral tables and the date formats both name a financial_digits.
#include "engine/schemes/number_modes.h"
#include "session/global/candidate_build.h"

namespace candidate_build {

std::vector<schemes::WordItem> number_list(const std::string& text) {
    return tarnwick::local_modes::number_candidates(text, 10);
}

}  // namespace candidate_build
