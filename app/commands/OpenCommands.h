#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class NoteListModel;
class NoteSession;
class NoteWindow;
class QMimeData;
class QVRScriptingHandler;
class QVRSyncManager;
class RefusedFiles;

namespace platform {
class ApplicationShell;
}

// The roads into the application from other programs: files (the Open
// command, files handed over by the desktop or a second start, drops on the
// window), URLs of the quillary scheme, the running instance's bus interfaces
// and the script commands. Notes are saved through the session; what the rest
// of the window should do goes out as signals. Main thread only.
class OpenCommands : public QObject
{
    Q_OBJECT

public:
    // What the commands ask the user; tests put answers in their place.
    struct Panels
    {
        std::function<QStringList()> chooseFilesToOpen;
    };

    // The session and the list outlive this object; `window` takes drops and
    // is brought forward by every request.
    OpenCommands(NoteSession& session, const NoteListModel& list, NoteWindow* window,
                 QVRSyncManager* syncManager, QObject* parent = nullptr);
    // Takes the scripting handler back from the shell.
    ~OpenCommands() override;

    Panels& panels() { return m_panels; }
    // The application is ending: requests from outside are refused from now.
    void stopAccepting() { m_accepting = false; }

    // Serves the running instance's bus interfaces and handles the URLs and
    // files of this process's own command line once launch has finished.
    void connectShell(platform::ApplicationShell& shell, const QStringList& operands);
    void promptForOpenFiles();
    bool openURLs(const QList<QUrl>& urls);
    bool openFiles(const QStringList& paths);
    bool supportsPasteboard(const QMimeData* pasteboard);
    bool addFromPasteboard(const QMimeData* pasteboard);
    bool processURL(const QString& url);
    // Text of an add URL that came before launch finished (null for none).
    QString textToInsert() const { return m_textToInsert; }

signals:
    // A new note in the editor holding `text`, not saved yet.
    void newNoteWithText(const QString& text);
    // The note just selected in the session is to be shown; editNoteRequested
    // also puts the focus in the editor.
    void showNoteRequested();
    void editNoteRequested();
    void searchRequested(const QString& text);

private:
    bool accepting() const { return m_window && m_accepting; }
    void installDropTarget();
    void openNoteDocument(const QString& path, bool show, const std::shared_ptr<RefusedFiles>& refused);
    void openTextFile(const QString& path, bool show, RefusedFiles& refused);
    void saveOpenedDocument(QVariantMap item, bool show);
    void saveAndShow(const QVariantMap& item, bool show);
    void insertTextAsNewNote(const QString& text);

    NoteSession& m_session;
    const NoteListModel& m_list;
    QPointer<NoteWindow> m_window;
    QVRSyncManager* m_syncManager;
    Panels m_panels;
    std::unique_ptr<QVRScriptingHandler> m_scriptingHandler;
    QPointer<platform::ApplicationShell> m_shell;
    QString m_textToInsert;
    bool m_launchFinished = false;
    bool m_accepting = true;
};
