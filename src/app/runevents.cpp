/*
 * Forwards each call to the wrapped port and tells the run's events what was shown or answered. A
 * message is reported before it is shown, while an answer is reported after the person gives it,
 * since only then is it known.
 */
#include "runevents.h"

#include "util/usertexts.h"

namespace tessaro {

void TObservedUserInterface::ShowMessage(TMsgKind kind, const QString &text)
{
    FEvents.MessageShown(kind, text);
    FInner.ShowMessage(kind, text);
}

bool TObservedUserInterface::AskYesNo(const QString &caption, const QString &text)
{
    const bool yes = FInner.AskYesNo(caption, text);
    FEvents.PromptAnswered(text, yes);
    return yes;
}

bool TObservedUserInterface::ConfirmRisk(const QString &caption, const QString &text)
{
    const bool yes = FInner.ConfirmRisk(caption, text);
    FEvents.PromptAnswered(text, yes);
    return yes;
}

bool TObservedUserInterface::ShowUpdatePrompt(const QString &title, const QString &info)
{
    const bool accepted = FInner.ShowUpdatePrompt(title, info);
    // Title and info are joined by a line break into one question text.
    FEvents.PromptAnswered(title + QLatin1Char('\n') + info, accepted);
    return accepted;
}

void TObservedUserInterface::ShowUnsupportedModel()
{
    FEvents.MessageShown(TMsgKind::Plain, texts::UnsupportedModel);
    FInner.ShowUnsupportedModel();
}

} // namespace tessaro
