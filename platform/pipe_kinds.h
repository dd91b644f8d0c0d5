#pragma once
// The kinds of the records that cross between the server and the text-services client: the
// request types the client sends, the reply kinds that answer them and the push kinds the
// server sends on its own. Every module names them from here.

#include <cstdint>

namespace platform {

enum RequestType : std::int32_t {
    kRequestKeyEvent = 0,
    kRequestHideCandidate = 1,
    kRequestShowCandidate = 2,
    kRequestCaretMoved = 3,
    kRequestStateIndicator = 7,  // flags: kStateCapsLockReported, kStateCapsLockOn
    kRequestPunctuationIndicator = 8,
    kRequestWidthIndicator = 9,
    kRequestHello = 10,
    kRequestActivation = 11,
    kRequestDeactivation = 12,
    kRequestInputState = 13,
    kRequestSuspended = 14,
    kRequestInputStateReactivate = 15,
    kRequestHideCaretIndicator = 16,
    kRequestToggleIpa = 17,
};

// Kinds 0 and 10 hand the client text to commit; a sent one ends the composition.
enum ReplyKind : std::int32_t {
    kReplyCommitText = 0,
    kReplySelectionNone = 1,     // the reply text unchanged
    kReplySelectionPartial = 2,  // part of the input chosen; the rest stays
    kReplyInlinePreedit = 3,     // the preedit in "pinyin" preedit mode
    kReplyPageUnchanged = 4,     // pronunciation page; IPA hotkey while composing; a key whose setting is off
    kReplyHighlightPrevious = 5,
    kReplyHighlightNext = 6,
    kReplyPagePrevious = 7,
    kReplyPageNext = 8,
    kReplyProbe = 9,
    kReplyCommitTextAndKey = 10,
    kReplyPageState = 11,
    kReplyHelloAccepted = 12,
    kReplyHelloRefused = 13,
    kReplyCompositionEdited = 14,  // raw input, selected prefix, preedit and caret, TAB-separated
    kReplyLanguageSwitched = 15,   // the target digit, TAB, the composition it had
};

enum PushKind : std::int32_t {
    kPushLanguageEnglish = 0,  // the input language state, empty text
    kPushLanguageChinese = 1,
    kPushCommitText = 6,
    kPushPagingState = 7,
    kPushActivationKey = 8,
    kPushProbe = 9,
    kPushVoiceText = 10,
    kPushSmartPunctuation = 11,
    kPushPairedPunctuation = 12,
    kPushSemicolonKey = 13,
    kPushRepeatToChinese = 14,
    kPushInterimVoice = 15,
    kPushVoiceStatus = 16,
    kPushFinalVoice = 17,
    kPushJapaneseActive = 18,
    kPushCapsLock = 19,
    kPushClientLogWanted = 20,
    kPushPunctuationLock = 21,
    kPushSpaceConverts = 22,
    kPushDirectDigit = 24,
    kPushDirectLetter = 25,
    kPushStatisticsEnabled = 26,
    kPushCommitWithCount = 27,  // consumed input units in decimal, TAB, the text to commit
    kPushMidSentenceBacktick = 28,
    kPushMidSentenceSemicolon = 29,
    kPushDirectHelpcode = 30,
    kPushMidSentenceUppercase = 31,
    kPushVMode = 32,
    kPushTrilingualCycle = 33,
    kPushAiEnabled = 34,
    kPushEmptyCandidates = 35,
    kPushModeState = 36,
    kPushHelpcodeTriggers = 37,
    kPushEnumerationComma = 38,
    kPushHorizontalArrows = 39,
};

}  // namespace platform
