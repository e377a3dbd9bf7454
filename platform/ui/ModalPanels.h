#pragma once

#include <optional>

class QDialog;

namespace platform {

// Every panel and alert that waits for its answer runs through here, so that
// the end of the program can reach it. When the program has to end while one
// is up (a signal, the end of the session), endAll() closes it, and its
// caller gets no answer: the caller then returns at once and touches nothing
// more, since what it was working on (the store, the window) may be gone by
// the time the panel's loop returns. Main thread only.
class ModalPanels
{
public:
    // The dialog's result from exec(), or nothing when the program began to
    // end while it was up, or had already (it is not shown then).
    static std::optional<int> run(QDialog& dialog);

    // The program is ending: the panels being run close, and none is shown
    // from now on.
    static void endAll();
    static bool ending();
};

} // namespace platform
