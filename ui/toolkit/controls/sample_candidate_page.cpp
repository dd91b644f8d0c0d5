/*
 * Builds candidate rows from plain strings; the sample page passes each entry of a fixed table
 * through CandidateRow.
 */
#include "ui/toolkit/controls/sample_candidate_page.h"

#include "ui/toolkit/media/fonts.h"

namespace orvelui {

CandidateListItem CandidateRow(std::u16string label, std::u16string text, std::u16string ipa) {
    CandidateListItem item;
    item.Label = std::move(label);
    item.Text = std::move(text);
    item.Annotation = std::move(ipa);
    // Tests the item's field, because ipa has already been moved from.
    item.AnnotationOnOwnLine = !item.Annotation.empty();
    item.AnnotationFontFamily = Fonts::kIpaFamily;
    return item;
}

std::vector<CandidateListItem> SampleCandidatePage() {
    const char16_t* rows[][2] = {
        {u"你好", u"ni˨˩˦ xau˨˩˦"},        {u"拟好", u"ni˨˩˦ xau˨˩˦"},   {u"你", u"ni˨˩˦"},
        {u"泥", u"ni˧˥"},                   {u"你号", u"ni˨˩˦ xau˥˩"},    {u"尼", u"ni˧˥"},
        {u"你好吗", u"ni˨˩˦ xau˨˩˦ ma"},   {u"逆", u"ni˥˩"},             {u"呢", u"nɤ"},
    };
    std::vector<CandidateListItem> page;
    char16_t label = u'1';
    // Labels count up by character code from '1', so nine rows end at '9' and a tenth would get
    // ':'.
    for (const auto& row : rows) page.push_back(CandidateRow(std::u16string(1, label++), row[0], row[1]));
    return page;
}

}  // namespace orvelui
