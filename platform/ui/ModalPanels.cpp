#include "platform/ui/ModalPanels.h"

#include <QDialog>
#include <QList>
#include <QPointer>

namespace platform {
namespace {

bool g_ending = false;
// Innermost last: a panel may open another (a file panel's question).
QList<QPointer<QDialog>> g_running;

} // namespace

std::optional<int> ModalPanels::run(QDialog& dialog)
{
    if (g_ending)
        return std::nullopt;
    g_running.append(&dialog);
    const int result = dialog.exec();
    g_running.removeAll(&dialog);
    if (g_ending)
        return std::nullopt;
    return result;
}

void ModalPanels::endAll()
{
    g_ending = true;
    // Innermost first, so that each loop returns into one already told to end.
    for (qsizetype i = g_running.size() - 1; i >= 0; --i) {
        if (QDialog* dialog = g_running.at(i))
            dialog->reject();
    }
}

bool ModalPanels::ending()
{
    return g_ending;
}

} // namespace platform
