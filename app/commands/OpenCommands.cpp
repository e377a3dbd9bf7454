/*
 * Brings notes in from outside the application: files chosen in the Open panel, handed over by the
 * shell or dropped on the window, text that is dropped, and quillary URLs. Every file path goes
 * through openFiles. It sorts each file by type, turns plain text into a note at once and reads
 * note documents in the background. All refusals collect in one shared RefusedFiles batch that
 * alerts once, after the last file. Saving goes through the session with saveAndShow or, for
 * opened documents, saveOpenedDocument, which keeps the newer copy. Requests are dropped once
 * stopAccepting was called or the window is gone.
 */
#include "app/commands/OpenCommands.h"
#include "app/alerts/Alert.h"
#include "app/commands/ExportCommands.h"
#include "app/commands/QVRFileTypes.h"
#include "app/commands/QVRScriptCommands.h"
#include "app/commands/QVRURLParts.h"
#include "app/list/NoteListModel.h"
#include "app/session/NoteSession.h"
#include "app/window/NoteWindow.h"

#include "platform/core/Log.h"
#include "platform/core/Variant.h"
#include "platform/shell/ApplicationShell.h"
#include "platform/ui/ModalPanels.h"
#include "store/Note.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRUtilities.h"
#include "sync/QVRNoteDocument.h"
#include "sync/QVRSyncDocument.h"
#include "sync/QVRSyncManager.h"
#include "sync/QVRiCloudSyncInstaller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QUuid>

namespace {

// URLs whose query is longer than this many characters are refused in processURL before their
// parameters are parsed.
constexpr qsizetype MaximumQueryLength = 3000;
// Compared case-insensitively in processURL, so an uppercase scheme is taken too.
const QString Scheme = QStringLiteral("quillary");
const QString NotRightFormat = QStringLiteral("The file is not the right format.");
const QString TooLarge = QStringLiteral("The file is too large to open as a note.");
const QString NotANoteFile = QStringLiteral("Quillary opens note files and plain text files.");

// Uppercase and without braces, the form given to notes made here from text files and dropped
// text.
QString newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString describe(const platform::Error& error)
{
    return QStringLiteral("%1, %2").arg(QVRDescribeError(error), QVRDescribeUserInfo(error.userInfo));
}

// Only file URLs count; other URLs in the same drag are left out, and a null pasteboard gives an
// empty list.
QStringList localFiles(const QMimeData* pasteboard)
{
    QStringList paths;
    if (pasteboard && pasteboard->hasUrls()) {
        for (const QUrl& url : pasteboard->urls()) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
    }
    return paths;
}

// An empty list means the user cancelled, and promptForOpenFiles then does nothing at all.
QStringList defaultChooseFilesToOpen(QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("Open"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDirectory(QDir::homePath());
    dialog.setNameFilter(QStringLiteral("Notes and text (*.quillary *.txt *.text)"));
    return platform::ModalPanels::run(dialog) == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

// Takes drops on the window outside the editor (which takes text itself).
class DropTarget : public QObject
{
public:
    // Parented to the window, so the filter goes away with it; the commands are held through a
    // QPointer, so a drag after they are destroyed is ignored.
    DropTarget(OpenCommands* commands, QWidget* window) : QObject(window), m_commands(commands)
    {
        window->setAcceptDrops(true);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (m_commands && m_commands->supportsPasteboard(drag->mimeData()))
                drag->acceptProposedAction();
            else
                drag->ignore();
            // Returning true keeps the window itself from handling the drag, whether it was
            // accepted or not.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (m_commands && m_commands->addFromPasteboard(drop->mimeData()))
                drop->acceptProposedAction();
            // A drop is consumed even when nothing was added, so it never reaches the window's own
            // handling.
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    QPointer<OpenCommands> m_commands;
};

} // namespace

// The files of one request to open that were refused, told in one alert once
// each file has had its turn: a user who drops twenty files hears about the
// three that failed once, by name and with the reason. Note files are read in
// the background, so the last turn can come after openFiles() returned; each
// of them holds a turn until its answer is in. Main thread only.
class RefusedFiles
{
public:
    explicit RefusedFiles(QWidget* window) : m_window(window) {}

    // Only the file name is kept, so the alert does not show the folder.
    void refuse(const QString& path, const QString& why)
    {
        m_refused.append({QFileInfo(path).fileName(), why});
    }
    void takeTurn() { ++m_turns; }
    // Example: dropping three files, two of them note documents, raises the count from 1 to 3;
    // openFiles' own endTurn brings it to 2 and each background answer lowers it, so the alert
    // comes with the last answer, and only if something was refused.
    void endTurn()
    {
        if (--m_turns == 0 && !m_refused.isEmpty())
            tell();
    }

private:
    void tell()
    {
        if (!m_window)
            return; // the application is going; there is no one to tell
        QString text;
        QStringList reasons;
        // One refusal names the file in the message; several give a count and list each file with
        // its reason.
        if (m_refused.size() == 1) {
            text = QVRLocalizedString(QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened."))
                       .arg(m_refused.first().name);
            reasons << m_refused.first().why;
        } else {
            text =
                QVRLocalizedString(QStringLiteral("%1 files couldn\u2019t be opened.")).arg(m_refused.size());
            for (const Refusal& refusal : std::as_const(m_refused))
                reasons << QStringLiteral("\u201c%1\u201d: %2").arg(refusal.name, refusal.why);
        }
        m_refused.clear();
        Alert alert(QMessageBox::Warning, text, Alert::listed(reasons));
        alert.setName(QStringLiteral("refusedFilesAlert"));
        alert.open(m_window);
    }

    struct Refusal
    {
        QString name;
        QString why;
    };
    QPointer<QWidget> m_window;
    QList<Refusal> m_refused;
    int m_turns = 1; // openFiles' own, ended when every file was looked at
};

OpenCommands::OpenCommands(NoteSession& session, const NoteListModel& list, NoteWindow* window,
                           QVRSyncManager* syncManager, QObject* parent)
    : QObject(parent), m_session(session), m_list(list), m_window(window), m_syncManager(syncManager)
{
    installDropTarget();
}

// The handler is owned by this object and is destroyed with it, so the shell is given null instead
// of a dangling pointer.
OpenCommands::~OpenCommands()
{
    if (m_shell)
        m_shell->setScriptingHandler(nullptr);
}

void OpenCommands::installDropTarget()
{
    if (m_window)
        new DropTarget(this, m_window);
}

void OpenCommands::promptForOpenFiles()
{
    // Once the application is ending or the window is gone, not even the panel is shown.
    if (!accepting())
        return;
    const QStringList paths =
        m_panels.chooseFilesToOpen ? m_panels.chooseFilesToOpen() : defaultChooseFilesToOpen(m_window);
    if (paths.isEmpty())
        return;
    m_window->openWithAnimation();
    // The note being edited is saved first, since opening a file can select another note and
    // replace the editor's text.
    m_session.saveCurrentNote();
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    openURLs(urls);
}

bool OpenCommands::openURLs(const QList<QUrl>& urls)
{
    // URLs that are not local files are dropped silently; the result is openFiles' answer for the
    // rest.
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return openFiles(paths);
}

bool OpenCommands::openFiles(const QStringList& paths)
{
    // Only a single file is selected and shown; from a batch of several, notes are saved but the
    // selection stays.
    const bool show = paths.size() == 1;
    // True when at least one file was of a type this code opens, even if reading or saving it
    // fails later.
    bool accepted = false;
    // Shared, because note documents finish after this function returns and each completion keeps
    // the batch alive until its answer is in.
    const auto refused = std::make_shared<RefusedFiles>(m_window);
    for (const QString& path : paths) {
        platform::Error error;
        switch (QVRFileTypes::typeOfFile(path, &error)) {
        case QVRFileTypes::FileType::Unreadable:
            platform::log(QStringLiteral("Error opening file %1, %2")
                              .arg(QVRDescribeError(error), QVRDescribeUserInfo(error.userInfo)));
            refused->refuse(path, error.localizedDescription);
            break;
        case QVRFileTypes::FileType::NoteDocument:
            accepted = true;
            openNoteDocument(path, show, refused);
            break;
        case QVRFileTypes::FileType::PlainText:
            accepted = true;
            openTextFile(path, show, *refused);
            break;
        case QVRFileTypes::FileType::Other:
            refused->refuse(path, NotANoteFile);
            break;
        }
    }
    // Ends openFiles' own turn; with no note document still pending, any refusal is told right
    // here.
    refused->endTurn();
    return accepted;
}

void OpenCommands::openTextFile(const QString& path, bool show, RefusedFiles& refused)
{
    platform::Error error;
    const std::optional<QString> content = QVRFileTypes::readText(path, &error);
    if (!content) {
        platform::log(QStringLiteral("Error opening file: %1").arg(describe(error)));
        refused.refuse(path, error.localizedDescription);
        return;
    }
    const QFileInfo info(path);
    // The name heads the note; a line break in it would make it two lines.
    static const QRegularExpression breaks(QStringLiteral("[\\x{0000}-\\x{001F}\\x{2028}\\x{2029}]+"));
    // Example: "Trip\tplan.txt" gives the title "Trip plan"; each run of control characters or
    // line and paragraph separators becomes one space.
    const QString title = info.completeBaseName().replace(breaks, QStringLiteral(" "));
    // The note's text is the title, a blank line, then the file's text with normalized line
    // endings, under a fresh uuid.
    QVariantMap item{{QStringLiteral("uuid"), newUUID()},
                     {QStringLiteral("text"),
                      QStringLiteral("%1\n\n%2").arg(title, QVRUtilities::normalizeLineEndings(*content))}};
    // The modification time becomes the note's date in seconds since the epoch, milliseconds kept
    // as a fraction; without a valid time no date is set.
    const QDateTime modified = info.lastModified();
    if (modified.isValid())
        item.insert(QStringLiteral("date"), double(modified.toMSecsSinceEpoch()) / 1000.0);
    saveAndShow(item, show);
}

void OpenCommands::openNoteDocument(const QString& path, bool show,
                                    const std::shared_ptr<RefusedFiles>& refused)
{
    const QFileInfo info(path);
    // Checked before anything is read; a file over the limit is refused with the too-large reason.
    if (info.size() > QVRFileTypes::MaximumFileSize) {
        platform::log(QStringLiteral("Error opening document: ") + NotRightFormat);
        refused->refuse(path, TooLarge);
        return;
    }
    auto document = std::make_shared<QVRNoteDocument>(path);
    QPointer<OpenCommands> self(this);
    // Taken before the read starts, so openFiles' endTurn cannot bring the count to zero while
    // this answer is still to come.
    refused->takeTurn();
    // The completion runs on the document's queue; the note is saved, and a
    // refusal told, on the main thread. The document lives until its
    // completion has run.
    document->openWithCompletionHandler([self, document, show, refused, path](bool success) {
        QVariantMap item;
        bool storedUuid = false;
        QString failure;
        if (success) {
            // Everything needed later is copied out here, on the document's queue; the main-thread
            // part works only on these copies.
            item = document->attributes();
            storedUuid = document->hasStoredUuid();
        } else {
            const std::optional<platform::Error> error = document->error();
            // A failure without a description of its own is reported as the wrong format; failure
            // stays a null string only on success.
            failure = error && !error->localizedDescription.isEmpty() ? error->localizedDescription
                                                                      : NotRightFormat;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, item, storedUuid, show, refused, path, failure]() mutable {
                // Whatever happens below, this file's turn ends with it.
                struct EndTurn
                {
                    RefusedFiles& batch;
                    ~EndTurn() { batch.endTurn(); }
                } endTurn{*refused};
                // A refusal is recorded even when the commands are gone, since the batch lives on
                // through the shared pointer and still tells the user.
                if (!failure.isNull()) {
                    refused->refuse(path, failure);
                    return;
                }
                // With the commands destroyed there is nothing left to save through.
                if (!self)
                    return;
                // An identifier names the note's cloud file and goes to the
                // service: only one of the application's own forms is taken.
                const QString uuid = item.value(QStringLiteral("uuid")).toString();
                if (storedUuid && QVRUtilities::validUUID(uuid).isNull()) {
                    platform::log(QStringLiteral("Error opening document: ") + NotRightFormat);
                    refused->refuse(path, NotRightFormat);
                    return;
                }
                // Only a non-empty uuid is normalized; an empty one is passed on as the document
                // gave it.
                if (!uuid.isEmpty())
                    item.insert(QStringLiteral("uuid"), QVRUtilities::normalizedUUID(uuid));
                self->saveOpenedDocument(item, show);
            },
            Qt::QueuedConnection);
    });
}

// Takes the item by value because it adds the archived flag before saving. Example: a stored note
// modified at 1000 and a file saying 900 keep the stored note, which is only unarchived and shown;
// a file saying 1100, or a uuid not stored yet, is saved through saveAndShow.
void OpenCommands::saveOpenedDocument(QVariantMap item, bool show)
{
    item.insert(QStringLiteral("archived"), false);
    Note* existing = m_session.noteWithId(item.value(QStringLiteral("uuid")).toString());
    if (existing) {
        // Newer wins, as with notes that come from the cloud folder: an older
        // copy (last month's export) never replaces what is stored now.
        const QVariant fileModified = item.value(QStringLiteral("modified"));
        const double stored = platform::variantDoubleValue(existing->modified());
        if (!fileModified.isValid() || platform::variantDoubleValue(fileModified) <= stored) {
            if (platform::variantBoolValue(existing->archived()))
                m_session.archive(false, existing, NoteSession::Sync::Yes);
            // Selected only when the list currently has a row for the note; otherwise the
            // selection is left alone.
            if (show && m_list.rowOfNote(existing) >= 0) {
                m_session.selectNote(existing);
                emit showNoteRequested();
            }
            return;
        }
    }
    saveAndShow(item, show);
}

// The first unreadable file refuses the whole drag and the first note or text file accepts it;
// other types are skipped. Example: an image followed by a text file is accepted, an unreadable
// file followed by a text file is not. With no local files, any text is accepted.
bool OpenCommands::supportsPasteboard(const QMimeData* pasteboard)
{
    if (!pasteboard)
        return false;
    const QStringList paths = localFiles(pasteboard);
    if (!paths.isEmpty()) {
        for (const QString& path : paths) {
            switch (QVRFileTypes::typeOfFile(path)) {
            case QVRFileTypes::FileType::Unreadable:
                return false;
            case QVRFileTypes::FileType::NoteDocument:
            case QVRFileTypes::FileType::PlainText:
                return true;
            case QVRFileTypes::FileType::Other:
                break;
            }
        }
        return false;
    }
    return pasteboard->hasText();
}

bool OpenCommands::addFromPasteboard(const QMimeData* pasteboard)
{
    // Also refused when the window is gone, since the window is brought forward below.
    if (!supportsPasteboard(pasteboard) || !m_window)
        return false;
    m_window->openWithAnimation();
    m_session.saveCurrentNote();
    const QStringList paths = localFiles(pasteboard);
    if (!paths.isEmpty())
        return openFiles(paths);
    // Dropped text becomes a new note at once, saved and synced, and the editor takes focus on it.
    Note* note = m_session.saveItem(
        {{QStringLiteral("uuid"), newUUID()}, {QStringLiteral("text"), pasteboard->text()}},
        NoteSession::Sync::Yes);
    if (!note)
        return false;
    m_session.selectNote(note);
    emit editNoteRequested();
    return true;
}

// A null note from the session means nothing was saved, so nothing is selected.
void OpenCommands::saveAndShow(const QVariantMap& item, bool show)
{
    Note* note = m_session.saveItem(item, NoteSession::Sync::Yes);
    if (note && show) {
        m_session.selectNote(note);
        emit showNoteRequested();
    }
}

// Connects the shell's handlers, then marks launch finished, inserts any text an add URL left
// pending, and only after that handles this process's own command-line URLs and files.
void OpenCommands::connectShell(platform::ApplicationShell& shell, const QStringList& operands)
{
    m_shell = &shell;
    m_scriptingHandler = std::make_unique<QVRScriptingHandler>(&m_session);
    shell.setScriptingHandler(m_scriptingHandler.get());
    connect(&shell, &platform::ApplicationShell::openURL, this,
            [this](const QString& url) { processURL(url); });
    connect(&shell, &platform::ApplicationShell::openFiles, this, [this](const QStringList& paths) {
        // Files handed over by the shell are refused, as the Open command is, once the application
        // is ending.
        if (!accepting())
            return;
        m_window->openWithAnimation();
        m_session.saveCurrentNote();
        openFiles(paths);
    });

    // From here an add URL inserts its text at once, provided the window is visible and not
    // minimized.
    m_launchFinished = true;
    ExportCommands::removeSharedItemsOfEarlierRuns();
    // A null string means no add URL came before launch; an empty but non-null one still makes an
    // empty new note.
    if (!m_textToInsert.isNull()) {
        const QString text = m_textToInsert;
        m_textToInsert = QString();
        insertTextAsNewNote(text);
    }
    // This process's own command line, once the window stands.
    const platform::ApplicationShell::Arguments arguments =
        platform::ApplicationShell::classifyArguments(operands, QDir::currentPath());
    for (const QString& url : arguments.urls)
        processURL(url);
    if (!arguments.files.isEmpty())
        openFiles(arguments.files);
}

// Returns false when the URL is refused, too long or arrives after stopAccepting; any other host,
// known or not, returns true.
bool OpenCommands::processURL(const QString& url)
{
    const std::optional<QVRURLParts> parts = QVRURLParts::parse(url);
    // Only the application's own scheme: the bus takes any text, and a
    // javascript: or file: URL means nothing here.
    if (!parts || parts->scheme.compare(Scheme, Qt::CaseInsensitive) != 0) {
        platform::log(QStringLiteral("Refused URL: %1").arg(url.left(200)));
        return false;
    }
    // Checked on the raw query before it is split into parameters, so an oversized URL costs no
    // parsing.
    if (parts->query.size() > MaximumQueryLength)
        return false;
    if (!accepting())
        return false;
    m_window->openWithAnimation();

    const QMap<QString, QString> query = QVRUtilities::dictionaryFromQuery(parts->query);
    if (parts->host == QLatin1String("add")) {
        // The default is empty but not null, because a null m_textToInsert means nothing is
        // pending; an add URL without text still opens an empty note.
        const QString text = query.value(QStringLiteral("text"), QString(QLatin1String("")));
        // Before launch, or while the window is hidden or minimized, the text waits; a second such
        // URL replaces the first one's text.
        if (m_launchFinished && m_window->isVisible() && !m_window->isMinimized())
            insertTextAsNewNote(text);
        else
            m_textToInsert = text;
    } else if (parts->host == QLatin1String("search")) {
        emit searchRequested(query.value(QStringLiteral("text")));
    } else if (parts->host == QLatin1String("icloudreset")) {
        // Needs both a sync manager and a cloud component of the installer's type; otherwise the
        // reset request does nothing.
        if (auto* installer =
                m_syncManager ? dynamic_cast<QVRiCloudSyncInstaller*>(m_syncManager->iCloud()) : nullptr)
            installer->cloud()->promptForiCloudReset();
    }
    return true;
}

void OpenCommands::insertTextAsNewNote(const QString& text)
{
    // The editor makes the note; the session is then told it is unsaved so the text gets stored.
    emit newNoteWithText(text);
    m_session.setNoteNeedsSaving(true);
    // Inserting does not count as typing, so the autosave that typing starts
    // is started here; otherwise the text would live only in the editor.
    m_session.startAutosave();
}
