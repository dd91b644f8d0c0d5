#pragma once
// A fixed page of nine candidates, each with its IPA on a line of its own in the IPA font: the
// page the toolkit's benchmark draws and the probe shows without a dictionary.

#include <vector>

#include "ui/toolkit/controls/candidate_list.h"

namespace orvelui {

std::vector<CandidateListItem> SampleCandidatePage();

// A row as the candidate window shows it: label, text and the IPA line (none when empty).
CandidateListItem CandidateRow(std::u16string label, std::u16string text, std::u16string ipa);

}  // namespace orvelui
