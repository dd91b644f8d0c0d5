/*
 * Scores lexemes and compares words best first; the comparisons are strict, so a stable sort
 * leaves equal items in their input order.
 */
#include "engine/dictionaries/lattice_order.h"

#include <cmath>

namespace quanpin {

// At cost 0 the score is the weight itself.
double lexeme_score(const LatticeLexeme& lexeme) {
    return static_cast<double>(lexeme.weight) * std::pow(10.0, -lexeme.cost);
}

bool lexeme_score_order(const LatticeLexeme& a, const LatticeLexeme& b) { return lexeme_score(a) > lexeme_score(b); }

bool row_weight_order(const DictionaryRow& a, const DictionaryRow& b) { return a.weight > b.weight; }

bool row_weight_order(const WeightedText& a, const WeightedText& b) { return a.weight > b.weight; }

}  // namespace quanpin
