#pragma once
// The two orders in which dictionary words are handed on: lexemes by score (fuzzy matches
// discounted tenfold per differing syllable) and rows by weight. Best first.

#include "engine/dictionaries/dictionary_types.h"

namespace quanpin {

double lexeme_score(const LatticeLexeme& lexeme);
bool lexeme_score_order(const LatticeLexeme& a, const LatticeLexeme& b);
bool row_weight_order(const DictionaryRow& a, const DictionaryRow& b);
bool row_weight_order(const WeightedText& a, const WeightedText& b);

}  // namespace quanpin
