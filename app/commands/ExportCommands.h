#pragma once

#include "platform/core/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CommandRegistry;
class Note;
class NoteSession;
class QAction;
class QMenu;
class QPrinter;
class QTextDocument;
class QVRObjectController;
class QWidget;

// The roads out of the application other than sync: export to files, sharing
// by e-mail, copying a note and printing it. Each acts on the session's
// selected note, saved first. Main thread only.
class ExportCommands : public QObject
{
    Q_OBJECT

public:
    struct ExportChoice
    {
        QString folder;
        QString extension; // "quillary" or "txt"
    };
    // What the commands ask the user; tests put answers in their place.
    struct Panels
    {
        // Given the format to preselect; nothing when cancelled.
        std::function<std::optional<ExportChoice>(const QString& extension)> chooseExportFolder;
        // Lets the user set up the printer; false when cancelled.
        std::function<bool(QPrinter& printer)> preparePrinter;
    };

    // `notes` gives the list's notes (Export All takes them unfiltered);
    // `window` parents the dialogs. The session outlives this object.
    ExportCommands(NoteSession& session, std::function<QVRObjectController*()> notes, QWidget* window,
                   QObject* parent = nullptr);
    ~ExportCommands() override;

    Panels& panels() { return m_panels; }

    void exportSelectedNote();
    void exportAllNotes();
    // The written file's path; empty with `error` set on failure.
    QString exportNote(Note* note, const QString& extension, const QString& folder, platform::Error* error);
    QString exportFileExtension() const { return m_exportFileExtension; }
    void changeFileFormat(int index);

    // Appends one item per way of sharing a note to `menu` and returns them;
    // each triggers its command of `commands`, which shares the selected note.
    static QList<QAction*> sharingMenuItems(CommandRegistry& commands, QMenu* menu);
    // The ways of sharing that share() takes: the note as the message, or as
    // a text file attached to it.
    static const QString EmailService;
    static const QString AttachmentService;
    void share(const QString& service);
    static QString sharedItemsURL();
    // Attachments stay until the next run: this removes what earlier runs
    // left, once the process is the running instance.
    static void removeSharedItemsOfEarlierRuns();

    void copy();
    void showPageSetup();
    void print();
    QPrinter& printInfo();

private:
    static bool noteHasText(Note* note);
    std::optional<ExportChoice> runExportPanel();
    QString writeSharedAttachment(Note* note);

    NoteSession& m_session;
    std::function<QVRObjectController*()> m_notes;
    QPointer<QWidget> m_window;
    Panels m_panels;
    QString m_exportFileExtension;
    std::unique_ptr<QPrinter> m_printInfo;
    std::unique_ptr<QTextDocument> m_printView;
    // The shared-items folder, emptied by the run's first share (a new run
    // removes what earlier ones left); each share then takes a folder of its
    // own in it, since a mail program may read an attachment long after the
    // next share.
    QString m_sharedItemsFolder;
};
