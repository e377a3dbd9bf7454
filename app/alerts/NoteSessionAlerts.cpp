/*
 * Turns the note session's prompts into alerts. prompts() fills NoteSession::Prompts with four
 * lambdas, and each one asks the `window` getter for its window only when the prompt fires. A save
 * failure, recovered notes and lost notes are shown with Alert::open and do not block. The quit
 * question runs modally and blocks until it is answered. describe() condenses the store's error
 * into one line that the save and quit messages embed.
 */
#include "app/alerts/NoteSessionAlerts.h"

#include "app/alerts/Alert.h"

#include "store/QVRLocalizedString.h"

#include <QDir>
#include <QMessageBox>

namespace NoteSessionAlerts {
namespace {

// The store's reason in one line: what failed, and why when it says.
QString describe(const platform::Error& reason)
{
    // The reason is read from the userInfo key "reason" and is empty when that key is absent. For
    // example, description "Disk full" with reason "no space" gives "Disk full: no space", an
    // empty description gives "no space", and both empty give an empty line.
    const QString why = reason.userInfo.value(QStringLiteral("reason")).toString();
    QString text = reason.localizedDescription;
    if (!why.isEmpty())
        text = text.isEmpty() ? why : QStringLiteral("%1: %2").arg(text, why);
    return text;
}

// Shown without waiting: the program goes on (and tries the save again).
void showLater(const platform::Error& error, QWidget* window)
{
    Alert::fromError(error).open(window);
}

void showSaveFailure(const platform::Error& reason, QWidget* window)
{
    // A fresh error replaces the store's one, so fromError shows this fixed description and the
    // store's line sits inside the suggestion.
    platform::Error error;
    error.localizedDescription = QVRLocalizedString(QStringLiteral("Your note could not be saved."));
    error.recoverySuggestion =
        QVRLocalizedString(QStringLiteral("%1.\n\nQuillary keeps the note open and tries to save it again."))
            .arg(describe(reason));
    showLater(error, window);
}

bool askQuitWithoutSaving(const platform::Error& reason, QWidget* window)
{
    Alert question(QMessageBox::Warning, QVRLocalizedString(QStringLiteral("Quit without saving?")),
                   QVRLocalizedString(
                       QStringLiteral("Your changes to the note cannot be saved (%1). If you quit now, they "
                                      "are lost."))
                       .arg(describe(reason)));
    const int quit =
        question.addButton(QVRLocalizedString(QStringLiteral("Quit")), QMessageBox::DestructiveRole);
    const int cancel =
        question.addButton(QVRLocalizedString(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    // Both Return and Escape press Cancel, so a stray key keeps the note. run() answers NoButton
    // while the program is ending, and since that is not `quit`, the answer is false.
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    return question.run(window) == quit;
}

void showRecovered(const QStringList& paths, QWidget* window)
{
    QStringList shown;
    // Paths are shown with the platform's own separators. Alert::listed shows five of them and
    // counts the rest.
    for (const QString& path : paths)
        shown << QDir::toNativeSeparators(path);
    platform::Error error;
    error.localizedDescription =
        QVRLocalizedString(QStringLiteral("Quillary kept unsaved notes when it last closed."));
    error.recoverySuggestion =
        QVRLocalizedString(QStringLiteral("They could not be saved, so their text is in:\n%1"))
            .arg(Alert::listed(shown));
    showLater(error, window);
}

void showNotKept(int count, QWidget* window)
{
    platform::Error error;
    // A count of 1 takes the singular sentence. Any other count, 0 included, fills the plural one:
    // 3 gives "could not keep 3 unsaved notes".
    error.localizedDescription =
        count == 1 ? QVRLocalizedString(
                         QStringLiteral("Quillary could not keep an unsaved note when it last closed."))
                   : QVRLocalizedString(
                         QStringLiteral("Quillary could not keep %1 unsaved notes when it last closed."))
                         .arg(count);
    error.recoverySuggestion = QVRLocalizedString(QStringLiteral(
        "No folder it tried could hold their text, so the changes that were not saved are lost."));
    showLater(error, window);
}

} // namespace

NoteSession::Prompts prompts(std::function<QWidget*()> window)
{
    NoteSession::Prompts prompts;
    // window() is called each time a prompt fires, not when the prompts are built, so the alert
    // belongs to whatever window exists then, possibly none.
    prompts.saveFailed = [window](const platform::Error& reason) { showSaveFailure(reason, window()); };
    prompts.quitWithoutSaving = [window](const platform::Error& reason) {
        return askQuitWithoutSaving(reason, window());
    };
    prompts.recovered = [window](const QStringList& paths) { showRecovered(paths, window()); };
    prompts.notKept = [window](int count) { showNotKept(count, window()); };
    return prompts;
}

} // namespace NoteSessionAlerts
