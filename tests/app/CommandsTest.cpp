// The roads into and out of the application: URLs of the quillary scheme,
// files opened in every common encoding, note files, the script commands,
// export, copy, sharing by e-mail, printing and the menu items for them.
#include "AppTestSupport.h"

#include "app/alerts/Alert.h"
#include "app/commands/AppMenus.h"
#include "app/commands/CommandRegistry.h"
#include "app/commands/ExportCommands.h"
#include "app/commands/OpenCommands.h"
#include "app/commands/QVRCommandLine.h"
#include "app/commands/QVRFileTypes.h"
#include "app/commands/QVRScriptCommands.h"
#include "app/commands/QVRURLParts.h"
#include "app/list/NoteList.h"
#include "app/search/QVRSearchField.h"
#include "app/search/SearchController.h"
#include "app/session/NoteSession.h"
#include "app/session/SyncBridge.h"
#include "platform/data/StoreWriteFaults.h"
#include "platform/plist/PropertyList.h"
#include "platform/shell/ApplicationShell.h"
#include "store/QVRUtilities.h"
#include "tests/support/TemporaryProfile.h"
#include "tests/support/Wait.h"

#include <QAction>
#include <QClipboard>
#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTimer>

#include <optional>

#include <chrono>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using apptest::AppTest;

namespace {

// Two fixed upper-case UUIDs that differ only in their last character; several tests below pass
// lower-case or suffixed spellings of them to check that each still names the stored note.
const QString A = QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000A");
const QString B = QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000B");

// Writes the bytes and returns the path, so a call can sit inside another call's arguments.
// `mtime` is in seconds since the epoch and is turned into milliseconds: 1600000000.5 becomes
// 1600000000500 ms. Zero, the default, leaves the stamp the write gave the file.
QString writeFile(const QString& path, const QByteArray& bytes, double mtime = 0)
{
    QFile file(path);
    // Only EXPECT, not ASSERT, because a void-returning assertion cannot be used here; the path is
    // returned even when the open fails.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
    file.flush(); // a later flush would stamp the file anew
    // The time is set only after the flush above; otherwise the buffered data would reach the file
    // later and give it a newer stamp.
    if (mtime > 0)
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(qint64(mtime * 1000)),
                         QFileDevice::FileModificationTime);
    return path;
}

// A file of `size` bytes that uses no disk; nothing of it may be read.
QString sparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    // `&&` short-circuits, so resize is not tried when the open fails. Growing an empty file by
    // resize leaves a hole rather than written blocks.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size)) << qPrintable(path);
    return path;
}

// Note files are binary property lists of a map; tests build their roots by hand to put wrong
// kinds of values into them.
QByteArray noteFile(const QVariantMap& root)
{
    return platform::writePropertyList(root, platform::PropertyListFormat::Binary);
}

// Seconds since the epoch with millisecond precision, to compare with the note dates that are
// given to `writeFile` and to export.
double mtimeOf(const QString& path)
{
    return double(QFileInfo(path).lastModified().toMSecsSinceEpoch()) / 1000.0;
}

// Fixture that runs a delegate whose launch counts as finished, over a temporary `dir`; the
// helpers read the note list and open files through the delegate's open commands.
class CommandsTest : public AppTest
{
protected:
    // The program connects the bus object once launch has finished; this
    // shell has no bus and only stands where the program's would.
    platform::ApplicationShell shell{nullptr, QStringLiteral("com.quorvane.QuillaryTest")};

    void SetUp() override
    {
        // Connecting the shell after the base setup marks launch as finished, so URL and open
        // commands act at once rather than being held (see UrlAddBeforeLaunchFinishedWaitsForIt).
        AppTest::SetUp();
        app->openCommands().connectShell(shell, {});
    }

    // Restarts the delegate with an autosave that runs as soon as the event
    // loop does.
    void startWithQuickAutosave()
    {
        // The running delegate is dropped before a second one is started with the same
        // environment, changed only in its autosave interval.
        app.reset();
        QuillaryAppDelegate::Environment quick = environment();
        quick.autosaveIntervalMs = 0;
        start(quick);
        // The new delegate starts unconnected, so it is connected again to count its launch as
        // finished.
        app->openCommands().connectShell(shell, {});
    }

    // Names a file inside the fixture's temporary directory.
    QString path(const QString& name) const { return dir.filePath(name); }

    // Scans every row of the list model. When several notes share the text it returns the last one
    // found, and nullptr when none has it; it does not count the matches.
    Note* onlyNoteWithText(const QString& text)
    {
        Note* found = nullptr;
        for (int i = 0; i < app->noteList().listModel()->rowCount(); ++i) {
            if (app->noteList().listModel()->noteAt(i)->text() == text)
                found = app->noteList().listModel()->noteAt(i);
        }
        return found;
    }

    // Starts the open and then pumps the event loop for up to five seconds until `done` holds,
    // returning whether it did; note files are read in the background, so the open call alone does
    // not show the result.
    bool openAndWait(const QString& file, const std::function<bool()>& done)
    {
        app->openCommands().openFiles({file});
        return testsupport::waitFor(done, 5000);
    }
};

} // namespace

// --- URLs ----------------------------------------------------------------------

TEST(URLParts, HostAndQueryAreTakenAsWritten)
{
    // Expected parts of one URL; `valid` false means parse returns no value and the other fields
    // are not looked at.
    struct Row
    {
        const char* url;
        bool valid;
        const char* scheme;
        const char* host;
        const char* query;
    };
    // The host keeps its case ("ADD"). Path, fragment, user info and port are dropped, and only
    // the text between '?' and '#' is the query. Without "//" the host is empty. A bad percent
    // escape, a raw space or a raw line break makes the whole URL invalid.
    const Row cases[] = {
        {"quillary://add?text=Hello%20World", true, "quillary", "add", "text=Hello%20World"},
        {"quillary://ADD?text=x", true, "quillary", "ADD", "text=x"},
        {"quillary://search", true, "quillary", "search", ""},
        {"quillary://add/path?a=1#frag?x", true, "quillary", "add", "a=1"},
        {"quillary://user@add:99?q", true, "quillary", "add", "q"},
        {"quillary:add?text=x", true, "quillary", "", "text=x"},
        {"quillary://add?text=%zz", false, "", "", ""},
        {"quillary://add?text=a b", false, "", "", ""},
        {"quillary://add?text=line\nbreak", false, "", "", ""},
        {"no scheme at all", false, "", "", ""},
    };
    for (const Row& row : cases) {
        const auto parts = QVRURLParts::parse(QString::fromUtf8(row.url));
        // ASSERT rather than EXPECT: once validity differs, comparing the parts would only add
        // noise.
        ASSERT_EQ(parts.has_value(), row.valid) << row.url;
        if (!parts)
            continue;
        EXPECT_EQ(parts->scheme, row.scheme) << row.url;
        EXPECT_EQ(parts->host, row.host) << row.url;
        EXPECT_EQ(parts->query, row.query) << row.url;
    }
}

TEST_F(CommandsTest, UrlAddIsAutosavedWithoutFurtherTyping)
{
    // An autosave interval of 0 means the store is written as soon as the event loop runs, so the
    // wait below fails only if the URL's text was never handed to the autosave.
    startWithQuickAutosave();
    EXPECT_TRUE(app->openCommands().processURL(QStringLiteral("quillary://add?text=Hello%20World")));
    EXPECT_EQ(app->window()->textView()->toPlainText(), "Hello World");
    // Passes only when a stored note holds exactly the decoded text, "%20" having become a space.
    ASSERT_TRUE(testsupport::waitFor([&] { return onlyNoteWithText("Hello World") != nullptr; }, 5000))
        << "the added text was never stored";
}

// The first note of an empty list may come by URL: once stored it is the
// selected row, the editor still holds it, and typing goes on in it.
TEST_F(CommandsTest, UrlAddToAnEmptyListStaysTheNoteThatTakesTheTyping)
{
    startWithQuickAutosave();
    ASSERT_TRUE(rows().isEmpty());
    EXPECT_TRUE(app->openCommands().processURL(QStringLiteral("quillary://add?text=From%20a%20link")));
    // Waiting until the session has nothing left to save shows that the autosave has stored the
    // URL's note.
    ASSERT_TRUE(testsupport::waitFor([&] { return !app->noteSession()->noteNeedsSaving(); }, 5000));
    Note* note = onlyNoteWithText("From a link");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(app->noteSession()->selectedNote(), note);
    EXPECT_EQ(app->window()->textView()->toPlainText(), "From a link");
    // Moving the cursor to the end makes the typed words follow the URL's text rather than go
    // before it.
    app->window()->textView()->moveCursor(QTextCursor::End);
    typeInEditor(" and more");
    // After an explicit save a count of one shows that the typing went into the URL's note and did
    // not start a second note.
    app->noteSession()->saveCurrentNote();
    EXPECT_EQ(app->noteSession()->noteCount(), 1u);
    EXPECT_EQ(note->text(), "From a link and more");
}

TEST_F(CommandsTest, UrlAddBeforeLaunchFinishedWaitsForIt)
{
    // Started again without connecting the shell, so launch has not finished and the URL has to be
    // held.
    app.reset();
    start(environment());
    EXPECT_TRUE(app->openCommands().processURL(QStringLiteral("quillary://add?text=Early%20bird")));
    // The decoded text waits in `textToInsert` while the editor stays empty.
    EXPECT_EQ(app->openCommands().textToInsert(), "Early bird");
    EXPECT_TRUE(app->window()->textView()->toPlainText().isEmpty());
    // Connecting the shell finishes launch: the held text reaches the editor and the hold goes
    // back to a null string, not merely an empty one.
    app->openCommands().connectShell(shell, {});
    EXPECT_EQ(app->window()->textView()->toPlainText(), "Early bird");
    EXPECT_TRUE(app->openCommands().textToInsert().isNull());
}

TEST_F(CommandsTest, UrlsThatChangeNothing)
{
    app->noteSession()->saveItem(item(A, "kept"), NoteSession::Sync::Yes);
    // "text=" is 5 characters, so the query is 5 + 2996 = 3001 characters, one over the limit that
    // UrlQueryOfExactlyTheLimitIsHandled accepts.
    const QString query3001 = QStringLiteral("text=") + QString(2996, QLatin1Char('x'));
    struct Row
    {
        QString url;
        bool result;
    };
    // Rows marked true are taken as handled and open the window, yet they change no note: hosts in
    // another case, an unknown host, and a value whose percent escapes are not UTF-8 and so are
    // left out. Rows marked false are refused outright: an over-long query, a bad escape, any
    // other scheme and an empty string.
    const Row cases[] = {
        {QStringLiteral("quillary://ADD?text=upper"), true}, // hosts compare exactly
        {QStringLiteral("quillary://Add?text=mixed"), true},
        {QStringLiteral("quillary://unknown?text=x"), true},
        {QStringLiteral("quillary://add?") + query3001, false},
        {QStringLiteral("quillary://add?text=%zz"), false},
        {QStringLiteral("quillary://add?text=%E2%82"), true}, // not UTF-8: the text is left out
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("https://add?text=web"), false},
        {QString(), false},
    };
    for (const Row& row : cases) {
        // Hiding the window before each row lets its visibility afterwards tell whether this URL,
        // and no earlier one, opened it.
        app->window()->hide();
        EXPECT_EQ(app->openCommands().processURL(row.url), row.result) << qPrintable(row.url.left(60));
        EXPECT_EQ(app->window()->isVisible(), row.result) << "only a handled URL opens the window";
        // The editor shows either nothing or the stored "kept" note, depending on the selection,
        // but never any text taken from these URLs.
        EXPECT_TRUE(app->window()->textView()->toPlainText().isEmpty() ||
                    app->window()->textView()->toPlainText() == "kept")
            << qPrintable(row.url.left(60));
    }
    // The list still holds only the one stored note, so no row made or changed a note.
    EXPECT_EQ(rows(), QStringList({"kept"}));
}

TEST_F(CommandsTest, UrlQueryValueKeepsEveryCharacterAfterItsFirstEquals)
{
    struct Row
    {
        const char* url;
        const char* text; // null: the URL is ignored
    };
    // The value runs from the first '=' after "text" to the next '&'. Later '=' signs, a '+' and
    // an encoded "%3D" all stay in it. A "text=" inside another key's value is not taken; a later
    // text pair is. An empty value empties the editor, and an invalid escape leaves the URL
    // unhandled.
    const Row cases[] = {
        {"quillary://add?text=a=b", "a=b"},
        {"quillary://add?text=1+1=2", "1+1=2"},
        {"quillary://add?text===", "=="},
        {"quillary://add?text=a%3Db=c", "a=b=c"},
        {"quillary://add?text=see%20https://example.com/?q=1", "see https://example.com/?q=1"},
        {"quillary://add?text=a=b&other=c=d", "a=b"},
        {"quillary://add?other=text=x&text=y", "y"},
        {"quillary://add?text=", ""},
        {"quillary://add?text=%ZZ", nullptr},
    };
    for (const Row& row : cases) {
        // Resetting the editor to "before" on each row lets an unhandled URL be told apart by the
        // editor keeping that text.
        app->window()->textView()->setPlainText(QStringLiteral("before"));
        const bool handled = app->openCommands().processURL(QString::fromLatin1(row.url));
        EXPECT_EQ(handled, row.text != nullptr) << row.url;
        EXPECT_EQ(app->window()->textView()->toPlainText(),
                  QString::fromLatin1(row.text ? row.text : "before"))
            << row.url;
    }
    // The search host reads its value by the same rule and puts it into the search field.
    EXPECT_TRUE(app->openCommands().processURL(QStringLiteral("quillary://search?text=k=v")));
    EXPECT_EQ(app->searchController().searchField()->text(), "k=v");
}

TEST_F(CommandsTest, UrlQueryOfExactlyTheLimitIsHandled)
{
    // 2995 characters plus "text=" make a query of 3000, exactly at the limit; the assert checks
    // that sum.
    const QString text(2995, QLatin1Char('y'));
    const QString url = QStringLiteral("quillary://add?text=") + text;
    ASSERT_EQ(url.mid(url.indexOf('?') + 1).size(), 3000);
    EXPECT_TRUE(app->openCommands().processURL(url));
    EXPECT_EQ(app->window()->textView()->toPlainText(), text);
}

TEST_F(CommandsTest, UrlAddWithoutQueryMakesAnEmptyNoteAndSearchWithoutTextOpensTheField)
{
    app->noteSession()->saveItem(item(A, "existing"), NoteSession::Sync::Yes);
    // An add without a query clears the selection and empties the editor; the existing note is
    // left as it was and no note is made yet.
    EXPECT_TRUE(app->openCommands().processURL(QStringLiteral("quillary://add")));
    EXPECT_EQ(app->noteSession()->selectedNote(), nullptr);
    EXPECT_TRUE(app->window()->textView()->toPlainText().isEmpty());

    // A search without a query only shows the empty field; the second call fills the field with
    // the query's value.
    EXPECT_TRUE(app->openCommands().processURL(QStringLiteral("quillary://search")));
    EXPECT_TRUE(app->searchController().searchShowing());
    EXPECT_TRUE(app->searchController().searchField()->text().isEmpty());
    EXPECT_TRUE(app->openCommands().processURL(QStringLiteral("quillary://search?text=exist")));
    EXPECT_EQ(app->searchController().searchField()->text(), "exist");
}

// Any web page can raise the cloud reset prompt through a quillary: link, so
// the key a user presses without reading must never wipe the cloud folder.
namespace {

// Title and message passed to the prompt and then checked on the alert it shows.
const QString ResetTitle = QStringLiteral("Reset iCloud Sync");
const QString ResetMessage = QStringLiteral("This will delete the app\u2019s sync data.");

// The message box showing now, if any.
QMessageBox* shownBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// While one lives, a real box that should not have shown is closed as soon
// as the event loop runs (inside its own exec), so that a failing test ends.
class StrayBoxGuard
{
public:
    // The zero-interval single shot fires on the first pass of any event loop, including a box's
    // own exec, so a stray box is failed and rejected and the blocking call returns. It fires only
    // once, and when it finds no box it does nothing.
    StrayBoxGuard()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (QMessageBox* box = shownBox()) {
                ADD_FAILURE() << "a real message box showed: " << qPrintable(box->text());
                box->done(QDialog::Rejected);
            }
        });
        m_timer.start(0);
    }

private:
    // Owned by the guard, so the timer cannot fire after the guard has gone.
    QTimer m_timer;
};

} // namespace

TEST_F(CommandsTest, CloudResetPromptDefaultsToCancel)
{
    // The responder takes the alert in place of a real dialog and records it; given no choice it
    // answers with the default button, which is how `accepted` becomes false below.
    AlertResponder alerts;
    StrayBoxGuard guard;
    std::optional<bool> accepted;
    app->syncBridge().shouldPromptWithTitle(ResetTitle, ResetMessage, QStringLiteral("Reset"),
                                            QStringLiteral("Cancel"),
                                            [&](bool answer) { accepted = answer; });
    ASSERT_EQ(alerts.shown.size(), 1);
    const Alert& prompt = alerts.shown.first();
    EXPECT_EQ(prompt.windowTitle(), ResetTitle);
    // The title is repeated as the alert's main text, and the message becomes its informative
    // text.
    EXPECT_EQ(prompt.text(), ResetTitle);
    EXPECT_EQ(prompt.informativeText(), ResetMessage);
    ASSERT_EQ(prompt.buttons().size(), 2);
    EXPECT_EQ(prompt.buttons().at(0).title, "Reset") << "the order stays";
    EXPECT_EQ(prompt.buttons().at(1).title, "Cancel");
    // Both Return, through the default button, and Escape, through the escape button, lead to
    // Cancel, while Reset keeps its first place in the order.
    EXPECT_EQ(prompt.defaultButton(), prompt.buttonTitled(QStringLiteral("Cancel")));
    EXPECT_EQ(prompt.escapeButton(), prompt.buttonTitled(QStringLiteral("Cancel")));
    // The callback has run before shouldPromptWithTitle returns, so `accepted` can be read
    // straight away.
    EXPECT_EQ(accepted, std::optional<bool>(false)) << "the default answer keeps the cloud folder";

    // A second responder that picks the button titled "Reset" answers the same prompt, and the
    // answer reaches the callback as true.
    AlertResponder reset(AlertResponder::choosing(QStringLiteral("Reset")));
    app->syncBridge().shouldPromptWithTitle(ResetTitle, ResetMessage, QStringLiteral("Reset"),
                                            QStringLiteral("Cancel"),
                                            [&](bool answer) { accepted = answer; });
    EXPECT_EQ(accepted, std::optional<bool>(true)) << "choosing Reset still resets";
}

TEST_F(CommandsTest, ReturnOnTheRealCloudResetPromptCancels)
{
    // No responder is installed here, so the real QMessageBox runs; each key is pressed on it in a
    // separate round.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        // Posted before the prompt is raised, the timer runs inside the box's own event loop. It
        // waits until the box is active so that the key reaches the focused button.
        QTimer::singleShot(0, qApp, [key] {
            QMessageBox* box = shownBox();
            if (!box) {
                ADD_FAILURE() << "no message box shows";
                return;
            }
            EXPECT_TRUE(QTest::qWaitForWindowActive(box));
            QTest::keyClick(QApplication::focusWidget(), key);
            // A box still visible after the key is rejected so that exec returns and the failure
            // is reported instead of hanging.
            if (box->isVisible()) {
                ADD_FAILURE() << "the key did not answer the box";
                box->done(QDialog::Rejected);
            }
        });
        std::optional<bool> accepted;
        app->syncBridge().shouldPromptWithTitle(ResetTitle, ResetMessage, QStringLiteral("Reset"),
                                                QStringLiteral("Cancel"),
                                                [&](bool answer) { accepted = answer; });
        // Return, Enter and Escape must each answer false, and no box may stay open afterwards.
        EXPECT_EQ(accepted, std::optional<bool>(false)) << "key " << key;
        EXPECT_EQ(shownBox(), nullptr);
    }
}

// --- Opening files ---------------------------------------------------------------

TEST(FileTypes, TextIsDecodedFromEveryCommonEncoding)
{
    // The accented letter and the euro sign are spelled by different bytes in each encoding below,
    // so a wrong guess of the encoding cannot yield the same string.
    const QString expected = QStringLiteral("Caf\u00e9 \u20ac 1");
    struct Row
    {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    // QStringEncoder writes no byte-order mark unless it is asked to, so each mark in the table is
    // put in front of its output by hand.
    auto encoded = [&](QStringEncoder::Encoding encoding) {
        return QByteArray(QStringEncoder(encoding)(expected));
    };
    // Every Unicode form with a mark, UTF-8 with or without one, and Windows-1252 must decode to
    // the same string. Bytes holding NULs, a lone surrogate, or an odd byte left over in UTF-16
    // give no text at all.
    const Row cases[] = {
        {"UTF-8", expected.toUtf8(), true},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + expected.toUtf8(), true},
        {"UTF-16 LE with BOM", QByteArray("\xFF\xFE", 2) + encoded(QStringEncoder::Utf16LE), true},
        {"UTF-16 BE with BOM", QByteArray("\xFE\xFF", 2) + encoded(QStringEncoder::Utf16BE), true},
        {"UTF-32 LE with BOM", QByteArray("\xFF\xFE\x00\x00", 4) + encoded(QStringEncoder::Utf32LE), true},
        {"UTF-32 BE with BOM", QByteArray("\x00\x00\xFE\xFF", 4) + encoded(QStringEncoder::Utf32BE), true},
        {"Windows-1252", QByteArray("Caf\xe9 \x80 1"), true},
        {"binary with NUL bytes",
         QByteArray("\x7f"
                    "ELF\x02\x01\x00\x00",
                    8),
         false},
        {"UTF-16 with a lone surrogate",
         QByteArray("\xFF\xFE\x00\xD8"
                    "A\x00",
                    6),
         false},
        {"UTF-16 with half a unit at the end",
         QByteArray("\xFF\xFE"
                    "A\x00B",
                    5),
         false},
    };
    for (const Row& row : cases) {
        const std::optional<QString> text = QVRFileTypes::decodeText(row.bytes);
        EXPECT_EQ(text.has_value(), row.readable) << row.name;
        // Text is compared only when a value was expected and given; a mismatch in readability has
        // already been reported above.
        if (text && row.readable) {
            EXPECT_EQ(*text, expected) << row.name;
        }
    }
    // Empty input decodes to an empty string rather than to no value, so an empty file still
    // counts as text.
    EXPECT_EQ(QVRFileTypes::decodeText(QByteArray()), QString());
}

TEST_F(CommandsTest, FileTypesAreToldByName)
{
    // A folder and a pipe carry the .txt name, showing that the kind of file counts and not only
    // its extension.
    QDir(dir.path()).mkdir(QStringLiteral("folder.txt"));
    // A pipe would block the first read for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.txt")).constData(), 0600), 0);
    // QFile::link(target, linkName) makes "dangling.txt" point at a file that is never created.
    QFile::link(path("absent.txt"), path("dangling.txt"));
    writeFile(path("real.txt"), "x");
    QFile::link(path("real.txt"), path("link.txt"));
    using T = QVRFileTypes::FileType;
    // Extensions compare without regard to case. Only .txt and .quillary are known; any other
    // extension, or none, is Other. A link is judged by the file it reaches, and a link to nothing
    // or a missing path is Unreadable.
    const std::pair<const char*, T> cases[] = {
        {"a.txt", T::PlainText},
        {"b.TXT", T::PlainText},
        {"d.md", T::Other},
        {"e.csv", T::Other},
        {"noextension", T::Other},
        {"f.quillary", T::NoteDocument},
        {"g.QUILLARY", T::NoteDocument},
        {"folder.txt", T::Other},
        {"pipe.txt", T::Other},
        {"link.txt", T::PlainText},
        {"dangling.txt", T::Unreadable},
        {"missing.txt", T::Unreadable},
    };
    for (const auto& [name, type] : cases) {
        const QString file = path(QString::fromUtf8(name));
        // A regular file is written for each name not made above. isSymLink is needed because
        // exists() follows the link and is false for the dangling one, which must not be
        // overwritten; missing.txt is kept absent.
        if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink() &&
            QString::fromUtf8(name) != "missing.txt")
            writeFile(file, "content");
        EXPECT_EQ(QVRFileTypes::typeOfFile(file), type) << name;
    }
}

TEST_F(CommandsTest, OneTextFileBecomesASelectedNoteWithItsNameAndDate)
{
    // The mtime carries half a second, and the body mixes CRLF, lone CR and LF line ends.
    const QString file = writeFile(path("Groceries.txt"), "milk\r\neggs\rbread\n", 1600000000.5);
    EXPECT_TRUE(app->openCommands().openFiles({file}));
    // Each line end becomes '\n', and the file name without its extension becomes the first line,
    // followed by an empty line.
    Note* note = onlyNoteWithText("Groceries\n\nmilk\neggs\nbread\n");
    ASSERT_NE(note, nullptr) << qPrintable(rows().join('|'));
    // The note's date is taken from the file's modification time, the half second included, to
    // within a millisecond.
    EXPECT_NEAR(note->date().toDouble(), 1600000000.5, 0.001);
    EXPECT_EQ(app->noteSession()->selectedNote(), note);
    // validUUID returns its input unchanged, so the new note's uuid is already in the form that
    // validUUID gives.
    EXPECT_EQ(QVRUtilities::validUUID(note->uuid()), note->uuid());
}

TEST_F(CommandsTest, FilesThatMakeNoNoteOrAnUnsurprisingOne)
{
    AlertResponder alerts;
    const QString binary = writeFile(path("binary.txt"), QByteArray("\x00\x01\x02\x03", 4));
    // 200 MiB is beyond what the open accepts, and the sparse file uses no disk space.
    const QString large = sparseFile(path("large.txt"), 200LL * 1024 * 1024);
    const QString largeNote = sparseFile(path("large.quillary"), 200LL * 1024 * 1024);
    const QString markdown = writeFile(path("readme.md"), "# not taken");

    // A request made of refused text files still returns true; each refusal is logged with "Error
    // opening file: ".
    EXPECT_TRUE(app->openCommands().openFiles({binary, large}));
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("Error opening file: ")));
    // A list made of a .md file and a missing path returns false, and the log line has no colon
    // after "file".
    EXPECT_FALSE(app->openCommands().openFiles({markdown, path("missing.txt")}));
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("Error opening file ")))
        << qPrintable(log.lines().join('\n'));
    // An over-sized note file makes no row, although the call returns true.
    EXPECT_TRUE(app->openCommands().openFiles({largeNote}));
    EXPECT_TRUE(rows().isEmpty());

    // An empty file and one whose name holds a line break still read well.
    const QString empty = writeFile(path("Empty.txt"), "");
    const QString broken = writeFile(path("two\nlines.txt"), "body");
    // An empty file still gives a title and an empty line, and the line break in a file name turns
    // into a space in the title.
    EXPECT_TRUE(app->openCommands().openFiles({empty, broken}));
    EXPECT_NE(onlyNoteWithText("Empty\n\n"), nullptr);
    EXPECT_NE(onlyNoteWithText("two lines\n\nbody"), nullptr);
}

TEST_F(CommandsTest, NoteFileEntriesOfTheWrongKindCreateNothing)
{
    AlertResponder alerts;
    // In turn: text that is a number, a uuid that is a number, a uuid that is not in UUID form, a
    // uuid made of dots, and a date given as a word.
    const QVariantMap cases[] = {
        {{"uuid", A}, {"text", 5}},
        {{"uuid", 7}, {"text", "number uuid"}},
        {{"uuid", "not a uuid"}, {"text", "bad uuid"}},
        {{"uuid", "..hidden"}, {"text", "dots"}},
        {{"uuid", A}, {"text", "bad date"}, {"date", "yesterday"}},
    };
    int n = 0;
    for (const QVariantMap& root : cases) {
        const QString file = writeFile(path(QStringLiteral("bad%1.quillary").arg(n++)), noteFile(root));
        // Clearing the log before each file lets the wait see only the line caused by this file.
        log.clear();
        app->openCommands().openFiles({file});
        // Note files are read in the background, so the message is waited for, not checked at
        // once.
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return log.contains(QStringLiteral("The file is not the right format.")); }, 5000))
            << qPrintable(root.value("text").toString());
    }
    // A good file after them shows that the bad ones had their turn.
    app->openCommands().openFiles(
        {writeFile(path("good.quillary"), noteFile({{"uuid", B}, {"text", "good"}}))});
    ASSERT_TRUE(testsupport::waitFor([&] { return app->noteSession()->noteWithId(B) != nullptr; }, 5000));
    // Only the good file's note is listed, so none of the bad entries made a note in the meantime.
    EXPECT_EQ(rows(), QStringList({"good"}));
}

TEST_F(CommandsTest, RefusedFilesAreToldByNameAndWhyInOneAlert)
{
    AlertResponder alerts;
    const QString binary = writeFile(path("binary.txt"), QByteArray("\x00\x01\x02\x03", 4));
    // One byte over the maximum is enough for a refusal on size.
    const QString large = sparseFile(path("large.txt"), QVRFileTypes::MaximumFileSize + 1);
    const QString markdown = writeFile(path("readme.md"), "# not taken");
    const QString good = writeFile(path("Good.txt"), "kept");

    // Files read at once: told before openFiles() returns.
    EXPECT_TRUE(app->openCommands().openFiles({binary, large, markdown, path("missing.txt"), good}));
    ASSERT_EQ(alerts.shown.size(), 1) << "one alert for the whole request";
    const Alert& told = alerts.shown.first();
    // The count covers only the refused files, so the good file is not included in it.
    EXPECT_EQ(told.text(), QStringLiteral("4 files couldn\u2019t be opened."));
    struct Row
    {
        const char* name;
        const char* why;
    };
    const Row rows[] = {
        {"binary.txt", "not text"},
        {"large.txt", "too large"},
        {"readme.md", "note files and plain text files"},
        {"missing.txt", "no such file"},
    };
    // One line per refused file, in the order the files were passed, each with the file's name and
    // the reason for it.
    const QStringList lines = told.informativeText().split('\n');
    ASSERT_EQ(lines.size(), 4) << qPrintable(told.informativeText());
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines.at(i).contains(QString::fromUtf8(rows[i].name))) << qPrintable(lines.at(i));
        EXPECT_TRUE(lines.at(i).contains(QString::fromUtf8(rows[i].why))) << qPrintable(lines.at(i));
    }
    EXPECT_NE(onlyNoteWithText("Good\n\nkept"), nullptr) << "the good file is still opened";

    // Note files are read in the background: one alert once the last is in,
    // after the good one among them was saved.
    const QString badNote =
        writeFile(path("bad.quillary"), noteFile({{"uuid", "not a uuid"}, {"text", "x"}}));
    const QString brokenNote = writeFile(path("broken.quillary"), "not a property list");
    const QString goodNote = writeFile(path("good.quillary"), noteFile({{"uuid", B}, {"text", "good"}}));
    app->openCommands().openFiles({badNote, brokenNote, goodNote});
    // With note files the alert comes only once the last of them has been read, and the good note
    // is already stored by then.
    ASSERT_TRUE(testsupport::waitFor([&] { return alerts.shown.size() == 2; }, 5000));
    EXPECT_NE(app->noteSession()->noteWithId(B), nullptr);
    EXPECT_EQ(alerts.shown.last().text(), QStringLiteral("2 files couldn\u2019t be opened."));
    EXPECT_TRUE(alerts.shown.last().informativeText().contains("bad.quillary"));
    EXPECT_TRUE(alerts.shown.last().informativeText().contains("broken.quillary"));

    // One file: its name in the text, the reason below.
    app->openCommands().openFiles({markdown});
    // A single refused file is named in the main text, and the reason goes into the informative
    // text below it.
    ASSERT_EQ(alerts.shown.size(), 3);
    EXPECT_EQ(alerts.shown.last().text(),
              QStringLiteral("The file \u201creadme.md\u201d couldn\u2019t be opened."));
    EXPECT_TRUE(alerts.shown.last().informativeText().contains("note files and plain text files"));
    // Nothing refused, nothing told.
    app->openCommands().openFiles({good});
    // A request with nothing refused raises no alert, so the count stays at three.
    EXPECT_EQ(alerts.shown.size(), 3);
}

TEST_F(CommandsTest, OpeningAnOlderCopyNeverOverwritesNewerText)
{
    app->noteSession()->saveItem(item(A, "written today"), NoteSession::Sync::Yes);
    // The stored note's modification time, in seconds, is what the file times below are set
    // against.
    const double stored = app->noteSession()->noteWithId(A)->modified().toDouble();
    const QString older = writeFile(path("older.quillary"), noteFile({{"uuid", A}, {"text", "last month"}}),
                                    stored - 30 * 86400);
    // Clearing the selection first means that the wait below can tell when the opened file has
    // been handled.
    app->noteSession()->selectNote(nullptr);
    app->openCommands().openFiles({older});
    // The older copy still selects the note, but it leaves the text written today in place.
    ASSERT_TRUE(testsupport::waitFor([&] { return app->noteSession()->selectedNote() != nullptr; }, 5000));
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), "written today");
    EXPECT_EQ(selectedUuid(), A);

    // A file dated one day after the stored change replaces the text.
    const QString newer =
        writeFile(path("newer.quillary"),
                  noteFile({{"uuid", A}, {"text", "from tomorrow"}, {"archived", true}}), stored + 86400);
    app->openCommands().openFiles({newer});
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return app->noteSession()->noteWithId(A)->text() == "from tomorrow"; }, 5000));
    // The file's archived flag is ignored: an opened note comes out live.
    EXPECT_FALSE(app->noteSession()->noteWithId(A)->archived().toBool()) << "an opened note is always live";
}

TEST_F(CommandsTest, NoteFileWithLowerCaseUuidUpdatesTheStoredNote)
{
    app->noteSession()->saveItem(item(A, "before"), NoteSession::Sync::Yes);
    const double stored = app->noteSession()->noteWithId(A)->modified().toDouble();
    // The lower-case uuid must resolve to the stored upper-case note; it must not make a second
    // one.
    const QString lower = writeFile(path("lower.quillary"),
                                    noteFile({{"uuid", A.toLower()}, {"text", "after"}}), stored + 86400);
    app->openCommands().openFiles({lower});
    ASSERT_TRUE(
        testsupport::waitFor([&] { return app->noteSession()->noteWithId(A)->text() == "after"; }, 5000))
        << qPrintable(log.lines().join('\n'));
    // Only one row remains, holding the newer text.
    EXPECT_EQ(rows(), QStringList({"after"}));
}

TEST_F(CommandsTest, DropsOfTextAndOfFiles)
{
    QMimeData text;
    // Dropped text becomes a note as it is, with no title line added, unlike a dropped file.
    text.setText(QStringLiteral("Dropped words"));
    EXPECT_TRUE(app->openCommands().supportsPasteboard(&text));
    EXPECT_TRUE(app->openCommands().addFromPasteboard(&text));
    ASSERT_NE(app->noteSession()->selectedNote(), nullptr);
    EXPECT_EQ(app->noteSession()->selectedNote()->text(), "Dropped words");

    const QString plain = writeFile(path("Dropped.txt"), "from a file");
    QMimeData files;
    // The drop is judged by its first file alone; an unreadable first file refuses the whole drop,
    // even though the second file could be opened.
    files.setUrls({QUrl::fromLocalFile(path("missing.txt")), QUrl::fromLocalFile(plain)});
    EXPECT_FALSE(app->openCommands().supportsPasteboard(&files))
        << "a first file that cannot be read refuses the drop";
    EXPECT_FALSE(app->openCommands().addFromPasteboard(&files));
    // A first file that is readable but of a skipped type lets the drop through, and the plain
    // text file after it becomes a note.
    files.setUrls({QUrl::fromLocalFile(writeFile(path("skip.md"), "x")), QUrl::fromLocalFile(plain)});
    EXPECT_TRUE(app->openCommands().addFromPasteboard(&files));
    EXPECT_NE(onlyNoteWithText("Dropped\n\nfrom a file"), nullptr);
    // Two notes in all: the dropped text and the dropped file.
    EXPECT_EQ(app->noteSession()->noteCount(), 2u);
}

// --- Script commands ---------------------------------------------------------------

TEST_F(CommandsTest, MalformedSaveCommandNeverDeletesAndReportsFailure)
{
    app->noteSession()->saveItem(item(A, "original"), NoteSession::Sync::Yes);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
    struct Row
    {
        const char* name;
        // The key "" holds the command's direct parameter, the uuid.
        QVariantMap arguments;
        bool saved;
        QString uuid; // empty: a new note
        double date;
    };
    // A "-2" copy suffix and lower case both resolve to A. The date may be given as a number of
    // seconds or as a QDateTime, and without one the manual clock's start time is used. A uuid
    // that is a number, or none at all, makes a new note. Text that is missing, not a string, or
    // under another key fails the save.
    const Row cases[] = {
        {"copy suffix", {{"", A + "-2"}, {"text", "suffix"}, {"date", 1000.0}}, true, A, 1000.0},
        {"date as a date", {{"", A}, {"text", "dated"}, {"date", when}}, true, A, 1500000000.0},
        {"no date is now", {{"", A}, {"text", "now"}}, true, A, testsupport::ManualClock::DefaultStart},
        {"lower case uuid",
         {{"", A.toLower()}, {"text", "lower"}},
         true,
         A,
         testsupport::ManualClock::DefaultStart},
        {"uuid that is a number", {{"", 42}, {"text", "number"}}, true, QString(), 0},
        {"no uuid", {{"text", "fresh"}}, true, QString(), 0},
        {"no text", {{"", A}}, false, A, 0},
        {"text that is a number", {{"", A}, {"text", 3}}, false, A, 0},
        {"text under a misspelt key", {{"", A}, {"txet", "typo"}}, false, A, 0},
    };
    for (const Row& row : cases) {
        const quint64 before = app->noteSession()->noteCount();
        QVRSaveNoteScriptCommand command(row.arguments, app->noteSession());
        EXPECT_EQ(command.performDefaultImplementation(), row.saved) << row.name;
        // Rows that name A check its text and date; a save without a usable uuid must add exactly
        // one note; a failed save must leave the count and A's live state as they were.
        if (!row.uuid.isEmpty() && row.saved) {
            EXPECT_EQ(app->noteSession()->noteWithId(row.uuid)->text(),
                      row.arguments.value("text").toString())
                << row.name;
            EXPECT_NEAR(app->noteSession()->noteWithId(row.uuid)->date().toDouble(), row.date, 0.001)
                << row.name;
        } else if (row.saved) {
            EXPECT_EQ(app->noteSession()->noteCount(), before + 1) << row.name;
        } else {
            EXPECT_EQ(app->noteSession()->noteCount(), before) << row.name;
            EXPECT_FALSE(app->noteSession()->noteWithId(A)->archived().toBool())
                << row.name << ": a bad save deleted the note";
        }
    }
}

TEST_F(CommandsTest, DeleteScriptCommandNeedsAValidUuid)
{
    app->noteSession()->saveItem(item(A, "to delete"), NoteSession::Sync::Yes);
    // Empty arguments, a uuid that is a number, one that is not in UUID form, and one in braces
    // are all refused.
    const QVariantMap bad[] = {{}, {{"", 7}}, {{"", "nonsense"}}, {{"", "{" + A + "}"}}};
    for (const QVariantMap& arguments : bad) {
        QVRDeleteNoteScriptCommand command(arguments, app->noteSession());
        command.performDefaultImplementation();
        // Each refusal sets this error number together with the message below.
        EXPECT_EQ(command.scriptErrorNumber(), -1703);
        EXPECT_EQ(command.scriptErrorString(), "A valid UUID is required.");
    }
    EXPECT_FALSE(app->noteSession()->noteWithId(A)->archived().toBool());

    // A well-formed uuid with no stored note is not an error; the command reports 0.
    QVRDeleteNoteScriptCommand absent({{"", B}}, app->noteSession());
    absent.performDefaultImplementation();
    EXPECT_EQ(absent.scriptErrorNumber(), 0);

    QVRScriptingHandler handler(app->noteSession());
    // The handler strips the "-3" suffix and archives A, while a path-like string returns false.
    EXPECT_TRUE(handler.deleteNote(A + "-3"));
    EXPECT_TRUE(app->noteSession()->noteWithId(A)->archived().toBool());
    EXPECT_FALSE(handler.deleteNote(QStringLiteral("../x")));
}

TEST_F(CommandsTest, LowerCaseUuidFromAScriptNamesTheStoredNote)
{
    // uuidgen prints lower case; the note was stored upper-case.
    app->noteSession()->saveItem(item(A, "original"), NoteSession::Sync::Yes);
    // Each spelling must resolve to the stored A: exact, lower case, lower case with a copy
    // suffix, and mixed case.
    const char* spellings[][2] = {
        {"as stored", "AAAAAAAA-0000-0000-0000-00000000000A"},
        {"lower case", "aaaaaaaa-0000-0000-0000-00000000000a"},
        {"lower case with a copy suffix", "aaaaaaaa-0000-0000-0000-00000000000a-2"},
        {"mixed case", "aaaaaaaa-0000-0000-0000-00000000000A"},
    };
    QVRScriptingHandler handler(app->noteSession());
    for (const auto& [name, spelling] : spellings) {
        const QString text = QStringLiteral("saved as ") + QString::fromLatin1(name);
        EXPECT_TRUE(handler.saveNote({{"", QString::fromLatin1(spelling)}, {"text", text}})) << name;
        // Checked on each round: the count stays at one, and the stored uuid keeps its upper-case
        // spelling.
        EXPECT_EQ(app->noteSession()->noteCount(), 1u) << name << ": a second note was made";
        Note* stored = app->noteSession()->noteWithId(A);
        ASSERT_NE(stored, nullptr) << name;
        EXPECT_EQ(stored->text(), text) << name;
        EXPECT_EQ(stored->uuid(), A) << name << ": stored under another spelling";
    }
    EXPECT_TRUE(handler.deleteNote(A.toLower()));
    EXPECT_TRUE(app->noteSession()->noteWithId(A)->archived().toBool());

    // A new note named by a script in lower case is stored upper-case.
    EXPECT_TRUE(handler.saveNote({{"", B.toLower()}, {"text", "new"}}));
    ASSERT_NE(app->noteSession()->noteWithId(B), nullptr);
    EXPECT_EQ(app->noteSession()->noteWithId(B)->text(), "new");
}

// Fault 1: "quillary --save-note" exited 0 when nothing was stored; a save
// or delete that cannot be written now exits 1 with the reason.
TEST_F(CommandsTest, CommandLineExitsOneWhenTheStoreCannotBeWritten)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs a session bus (scripts/test starts one)";
    // The process id makes the bus name unique to this run, so separate test processes do not
    // collide.
    const QString service = QStringLiteral("com.quorvane.QuillaryTest.commands%1").arg(::getpid());
    platform::ApplicationShell bus(nullptr, service);
    // The test claims the name as the primary instance, which is the instance the command line
    // calls.
    ASSERT_EQ(bus.claimSingleInstance({}), platform::ApplicationShell::InstanceRole::Primary);
    app->openCommands().connectShell(bus, {});
    // Write failures are answered with no prompt, so a failing store cannot block the test on a
    // dialog.
    app->noteSession()->prompts().saveFailed = [](const platform::Error&) {};
    // The command blocks on its call, as its own process would; this thread
    // goes on running the instance that answers.
    auto run = [&](const QStringList& arguments) {
        // The command blocks on its bus call, so it runs on another thread. `value_or(-1)` turns
        // an absent status into -1, which matches none of the expected codes.
        std::future<int> status = std::async(std::launch::async, [=] {
            return QVRCommandLine::runScriptingCommand(QStringList{"quillary"} + arguments, service)
                .value_or(-1);
        });
        // Polling the future with a zero timeout inside waitFor keeps this thread's event loop
        // running to answer the call.
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        return status.get();
    };
    ASSERT_EQ(run({"--save-note", A, "stored"}), 0);
    // With the store failing its writes, both a save and a delete exit with 1.
    platform::StoreWriteFaults::setDiskFull(true);
    EXPECT_EQ(run({"--save-note", B, "not stored"}), 1);
    EXPECT_EQ(run({"--delete-note", A}), 1);
    platform::StoreWriteFaults::setDiskFull(false);
    // Once writes work again, the same delete exits with 0 and archives A.
    EXPECT_EQ(run({"--delete-note", A}), 0);
    EXPECT_TRUE(app->noteSession()->noteWithId(A)->archived().toBool());
}

// --- Export ------------------------------------------------------------------------

TEST_F(CommandsTest, ExportedFileNames)
{
    const QString forty = QString(40, QLatin1Char('a'));
    const QString fortyOne = QString(41, QLatin1Char('b'));
    // An emoji across the cut is kept whole or left out, never split.
    const QString emoji = QString(38, QLatin1Char('c')) + QStringLiteral("\U0001F600tail");
    struct Row
    {
        QString title;
        QString expected;
    };
    // '/' and ':' become '-'. A name that already exists in the folder gets -1, then -2. Forty
    // characters fit, while forty-one are cut to 39 plus an ellipsis. The emoji that would be
    // split is left out, leaving 38 letters before the ellipsis.
    const Row cases[] = {
        {QStringLiteral("a/b:c"), QStringLiteral("a-b-c.txt")},
        {QStringLiteral("a/b:c"), QStringLiteral("a-b-c-1.txt")},
        {QStringLiteral("a/b:c"), QStringLiteral("a-b-c-2.txt")},
        {forty, forty + QStringLiteral(".txt")},
        {fortyOne, QString(39, QLatin1Char('b')) + QStringLiteral("\u2026.txt")},
        {emoji, QString(38, QLatin1Char('c')) + QStringLiteral("\u2026.txt")},
    };
    const QString folder = path("out");
    QDir().mkpath(folder);
    int n = 0;
    for (const Row& row : cases) {
        // The row number, padded to twelve digits, gives each row its own uuid, so each row makes
        // a new note.
        const QString uuid = QStringLiteral("BBBBBBBB-0000-0000-0000-%1").arg(n++, 12, 10, QLatin1Char('0'));
        Note* note = app->noteSession()->saveItem(
            {{"uuid", uuid}, {"text", row.title + "\nbody"}, {"date", 1234567890.0}}, NoteSession::Sync::Yes);
        platform::Error error;
        // The file name comes from the title, the first line of the text.
        const QString file = app->exportCommands().exportNote(note, "txt", folder, &error);
        EXPECT_EQ(QFileInfo(file).fileName(), row.expected);
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // The file holds the full text as UTF-8, title line included.
        EXPECT_EQ(written.readAll(), (row.title + "\nbody").toUtf8());
        // The file's modification time is the note's date.
        EXPECT_NEAR(mtimeOf(file), 1234567890.0, 0.01);
    }
}

TEST_F(CommandsTest, NoteFileExportOpensBackAsTheSameNote)
{
    Note* note = app->noteSession()->saveItem(
        {{"uuid", A}, {"text", "R\u00f6und trip \U0001F600"}, {"date", 1400000000.0}},
        NoteSession::Sync::Yes);
    platform::Error error;
    // An empty result means that the export failed, and its reason is left in `error`.
    const QString file = app->exportCommands().exportNote(note, "quillary", dir.path(), &error);
    ASSERT_FALSE(file.isEmpty()) << qPrintable(error.localizedDescription);
    // Deleting only archives the note; reopening the exported file below must bring it back as
    // live.
    app->noteSession()->deleteItemWithUUID(A);
    ASSERT_TRUE(app->noteSession()->noteWithId(A)->archived().toBool());
    app->openCommands().openFiles({file});
    ASSERT_TRUE(
        testsupport::waitFor([&] { return !app->noteSession()->noteWithId(A)->archived().toBool(); }, 5000));
    // Non-ASCII letters, the emoji and the date all survive the round trip.
    EXPECT_EQ(app->noteSession()->noteWithId(A)->text(), "R\u00f6und trip \U0001F600");
    EXPECT_NEAR(app->noteSession()->noteWithId(A)->date().toDouble(), 1400000000.0, 0.001);
}

TEST_F(CommandsTest, ExportAllWritesEveryLiveNoteAndCancelStopsAtTheFirstFailure)
{
    app->noteSession()->saveItem(item(A, "first"), NoteSession::Sync::Yes);
    app->noteSession()->saveItem(item(B, "second"), NoteSession::Sync::Yes);
    app->noteSession()->saveItem(item(QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000C"), "gone"),
                                 NoteSession::Sync::Yes);
    // C is deleted, so it is archived and should not be exported.
    app->noteSession()->deleteItemWithUUID(QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000C"));
    QString folder = path("all");
    QDir().mkpath(folder);
    QString answer = QStringLiteral("OK");
    // Every failure alert must offer Cancel; it is answered with the title held in `answer`, which
    // the test changes between runs.
    AlertResponder alerts([&](const Alert& alert) {
        EXPECT_NE(alert.buttonTitled("Cancel"), Alert::NoButton);
        return alert.buttonTitled(answer);
    });
    int panels = 0;
    // Asked once per run. The first run offers "quillary"; the "txt" chosen in the first run is
    // offered again in the later ones.
    app->exportCommands().panels().chooseExportFolder = [&](const QString& extension) {
        EXPECT_EQ(extension, ++panels == 1 ? "quillary" : "txt") << "the choice lasts for the run";
        return ExportCommands::ExportChoice{folder, QStringLiteral("txt")};
    };
    app->exportCommands().exportAllNotes();
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    // Only the live notes are written, each named after its title.
    EXPECT_EQ(names, QStringList({"first.txt", "second.txt"}));
    EXPECT_EQ(app->exportCommands().exportFileExtension(), "txt");
    EXPECT_TRUE(alerts.shown.isEmpty());

    // A folder that does not exist makes each note's write fail.
    folder = path("no/such/folder");
    answer = QStringLiteral("Cancel");
    app->exportCommands().exportAllNotes();
    // Answering Cancel on the first failure ends the run, so only one alert is shown.
    EXPECT_EQ(alerts.shown.size(), 1) << "Cancel stops before the next note";
    answer = QStringLiteral("OK");
    alerts.shown.clear();
    app->exportCommands().exportAllNotes();
    // Answering OK goes on, so both live notes fail, one alert each.
    EXPECT_EQ(alerts.shown.size(), 2) << "OK goes on with the next note";
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("File could not be exported: ")));
}

// --- Copy, print and share ----------------------------------------------------------

TEST_F(CommandsTest, CopyWithoutANoteKeepsTheClipboard)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
    // With no note selected, copy leaves the clipboard untouched.
    app->noteSession()->selectNote(nullptr);
    app->exportCommands().copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "the user's own");

    app->noteSession()->saveItem(item(A, "whole\nnote"), NoteSession::Sync::Yes);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    app->exportCommands().copy();
    // With a note selected, its whole text is copied, line break included.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "whole\nnote");
}

TEST_F(CommandsTest, PrintedNoteReadsBackFromThePdf)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    app->noteSession()->saveItem(item(A, "Printed heading\nsecond line of the note"), NoteSession::Sync::Yes);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    const QString pdf = path("note.pdf");
    int dialogs = 0;
    // The hook takes the place of the print dialog; setting PDF output with a file name sends the
    // print to that file, and returning true lets the printing go ahead.
    app->exportCommands().panels().preparePrinter = [&](QPrinter& printer) {
        ++dialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    };
    app->exportCommands().print();
    ASSERT_EQ(dialogs, 1);
    QProcess reader;
    // "-" makes pdftotext write the text to standard output.
    reader.start(pdftotext, {pdf, QStringLiteral("-")});
    ASSERT_TRUE(reader.waitForFinished(30000));
    const QString text = QString::fromUtf8(reader.readAllStandardOutput());
    EXPECT_TRUE(text.contains("Printed heading")) << qPrintable(text);
    EXPECT_TRUE(text.contains("second line of the note")) << qPrintable(text);

    // Nothing to print: no dialog.
    app->noteSession()->selectNote(nullptr);
    // With no note selected, print returns without calling the hook, so the count stays at one.
    app->exportCommands().print();
    EXPECT_EQ(dialogs, 1);
}

// Qt's page-setup dialog, shown without exec(), kept the user's choice to
// itself: a note printed after choosing Landscape came out portrait.
TEST_F(CommandsTest, OrientationChosenInPageSetupIsUsedByTheNextPrint)
{
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (pdfinfo.isEmpty())
        GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    app->noteSession()->saveItem(item(A, "Wide page\nof text"), NoteSession::Sync::Yes);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    struct Row
    {
        const char* choice; // the dialog's radio button
        bool wide;
    };
    // The object names of the dialog's radio buttons, each with whether a landscape page, one
    // wider than tall, is expected.
    const Row rows[] = {{"landscape", true}, {"portrait", false}};
    for (const Row& row : rows) {
        bool answered = false;
        // Posted before showPageSetup, the timer finds the dialog among the window's children once
        // the event loop runs, picks the orientation and accepts. ASSERT here leaves only this
        // lambda, and the wait below then fails.
        QTimer::singleShot(0, app.get(), [&] {
            auto* dialog = app->window()->findChild<QPageSetupDialog*>();
            ASSERT_NE(dialog, nullptr);
            auto* choice = dialog->findChild<QRadioButton*>(QString::fromLatin1(row.choice));
            ASSERT_NE(choice, nullptr) << row.choice;
            choice->click();
            dialog->accept();
            answered = true;
        });
        app->exportCommands().showPageSetup();
        // The wait covers the case of showPageSetup returning before the dialog is answered.
        ASSERT_TRUE(testsupport::waitFor([&] { return answered; }, 10000)) << row.choice;
        const QString pdf = path(QStringLiteral("%1.pdf").arg(QString::fromLatin1(row.choice)));
        app->exportCommands().panels().preparePrinter = [&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        };
        app->exportCommands().print();
        QProcess reader;
        reader.start(pdfinfo, {pdf});
        ASSERT_TRUE(reader.waitForFinished(30000));
        // "Page size:       842 x 595 pts (A4)"
        const QString info = QString::fromUtf8(reader.readAllStandardOutput());
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
        ASSERT_TRUE(size.hasMatch()) << qPrintable(info);
        // A page wider than it is tall was printed landscape.
        EXPECT_EQ(size.captured(1).toDouble() > size.captured(2).toDouble(), row.wide)
            << row.choice << ": " << qPrintable(info);
    }
}

TEST_F(CommandsTest, SharingRunsXdgEmailWithTheNote)
{
    // The fake records the arguments of each call, one per line, and ends each call with a "--"
    // line.
    apptest::FakeXdgEmail mail(path("mail"));
    app->noteSession()->saveItem(item(A, "Subject line\nBody text"), NoteSession::Sync::Yes);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    QMenu owner;
    const QList<QAction*> items = ExportCommands::sharingMenuItems(*app->appMenus().commands(), &owner);
    // Two sharing items: the first sends the note in the body, the second as an attachment.
    ASSERT_EQ(items.size(), 2);
    items[0]->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return mail.calls().endsWith("--\n"); }, 10000));
    // The subject is the note's first line, and the body is the whole text.
    EXPECT_EQ(mail.calls(), "--subject\nSubject line\n--body\nSubject line\nBody text\n--\n");

    mail.forget();
    items[1]->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return mail.calls().endsWith("--\n"); }, 10000));
    const QStringList lines = mail.calls().split('\n');
    ASSERT_EQ(lines.value(0), "--attach");
    // The second line of the recorded call is the path of the attached file, which holds the
    // note's text as UTF-8.
    QFile attachment(lines.value(1));
    ASSERT_TRUE(attachment.open(QIODevice::ReadOnly)) << qPrintable(lines.value(1));
    EXPECT_EQ(attachment.readAll(), "Subject line\nBody text");

    // With this variable set, the fake exits with status 3 and "broken", and the failure is logged
    // with both.
    qputenv("FAIL_SHARE", "1");
    items[0]->trigger();
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return log.hasLineStartingWith("Sharing failed: exit status 3, broken"); }, 10000));
}

// One argument of 128 KiB or more cannot be passed to a program at all, and
// xdg-email percent-encodes the body into one address: such a note went
// nowhere, with a line in the log only.
TEST_F(CommandsTest, LongNoteIsEmailedAsAnAttachmentRatherThanFailingSilently)
{
    apptest::FakeXdgEmail mail(path("mail"));
    struct Row
    {
        const char* name;
        QString text;
        bool inBody;
    };
    const QString title = QStringLiteral("Long note");
    // The 90 KiB row stays in the body and the 128 KiB row goes out as an attachment. The accented
    // row has fewer characters than the 90 KiB row yet is attached, so the limit is measured on
    // the encoded body and not on the character count.
    const Row rows[] = {
        {"short", title + QStringLiteral("\nshort body"), true},
        {"just under the bound", title + QLatin1Char('\n') + QString(90 * 1024, QLatin1Char('a')), true},
        {"128 KiB", title + QLatin1Char('\n') + QString(128 * 1024, QLatin1Char('a')), false},
        {"accents that encode to nine bytes", title + QLatin1Char('\n') + QString(20000, QChar(0xE9)), false},
    };
    for (const Row& row : rows) {
        app->noteSession()->saveItem(item(A, row.text), NoteSession::Sync::Yes);
        app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
        mail.forget();
        app->exportCommands().share(QStringLiteral("email"));
        ASSERT_TRUE(testsupport::waitFor([&] { return mail.calls().endsWith("--\n"); }, 10000))
            << row.name << ": xdg-email was never run";
        // chopped(4) drops the final "\n--\n". A body with line breaks spans several lines, so the
        // text is joined again from index 3.
        const QStringList arguments = mail.calls().chopped(4).split('\n');
        ASSERT_GE(arguments.size(), 4) << row.name;
        EXPECT_EQ(arguments.mid(0, 2), QStringList({"--subject", title})) << row.name;
        if (row.inBody) {
            EXPECT_EQ(arguments.value(2), "--body") << row.name;
            EXPECT_EQ(arguments.mid(3).join('\n'), row.text) << row.name;
            continue;
        }
        // An attached note passes only the subject and the attachment, four arguments in all.
        ASSERT_EQ(arguments.size(), 4) << row.name;
        EXPECT_EQ(arguments.value(2), "--attach") << row.name;
        QFile attachment(arguments.value(3));
        ASSERT_TRUE(attachment.open(QIODevice::ReadOnly)) << row.name;
        EXPECT_EQ(QString::fromUtf8(attachment.readAll()), row.text) << row.name;
    }
    // No row failed: every note reached the mail program, in the body or as an attachment.
    EXPECT_FALSE(log.hasLineStartingWith("Sharing failed"));
}

// The attachment was written into the data folder and never removed: a copy
// of every shared note stayed beside the store.
TEST_F(CommandsTest, EmailAttachmentIsACacheOfItsOwnClearedByTheNextRun)
{
    // The profile provides the cache and data folders that are checked below.
    testsupport::TemporaryProfile profile;
    apptest::FakeXdgEmail mail(path("mail"));
    app->noteSession()->saveItem(item(A, "Attached\nnote"), NoteSession::Sync::Yes);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    app->exportCommands().share(QStringLiteral("email-attachment"));
    ASSERT_TRUE(testsupport::waitFor([&] { return mail.calls().endsWith("--\n"); }, 10000));
    const QString attached = mail.calls().split('\n').value(1);
    // The attachment has to lie in the program's own cache folder, and nothing of it may appear in
    // the data folder.
    const QString folder = QDir(profile.cacheHome()).filePath(QStringLiteral("Quillary/SharedItems"));
    EXPECT_TRUE(attached.startsWith(folder + QLatin1Char('/'))) << qPrintable(attached);
    EXPECT_TRUE(QFile::exists(attached));
    EXPECT_FALSE(QDir(profile.dataHome()).exists(QStringLiteral("Quillary/Library/Caches/SharedItems")));

    // The mail program may still read it while this run lasts; the next run
    // removes it, and what earlier versions left in the data folder.
    const QString legacy =
        QDir(profile.dataHome()).filePath(QStringLiteral("Quillary/Library/Caches/SharedItems"));
    // A file left in the old folder inside the data folder must be removed by the next run as
    // well.
    QDir().mkpath(legacy + QStringLiteral("/share-old"));
    writeFile(legacy + QStringLiteral("/share-old/Old note.txt"), "old note");
    app.reset();
    start(environment());
    // Starting alone does not clean up, since the mail program may still be reading the file; the
    // removal waits for the shell connection.
    EXPECT_TRUE(QFile::exists(attached)) << "removed before this process became the running instance";
    app->openCommands().connectShell(shell, {});
    // Once connected, the attachment, its folder and the old folder in the data folder are all
    // gone.
    EXPECT_FALSE(QFile::exists(attached));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(legacy));
}

// --- Menu items ---------------------------------------------------------------------

TEST_F(CommandsTest, MenuItemsAreCheckedWhenTheMenuOpensAndWhenTheirShortcutFires)
{
    // The File menu is the one that holds the open action.
    QAction* open = app->window()->findChild<QAction*>("openAction");
    QMenu* file = nullptr;
    for (QAction* action : app->window()->menuBar()->actions()) {
        if (action->menu() && action->menu()->actions().contains(open))
            file = action->menu();
    }
    ASSERT_NE(file, nullptr);
    auto* exportAction = app->window()->findChild<QAction*>("exportMenuItem");
    auto* exportAll = app->window()->findChild<QAction*>("exportAllAction");
    auto* printAction = app->window()->findChild<QAction*>("printMenuItem");
    ASSERT_TRUE(exportAction && exportAll && printAction);
    const QList<QAction*> order = file->actions();
    // The order is open, then export, then print.
    EXPECT_LT(order.indexOf(open), order.indexOf(exportAction));
    EXPECT_LT(order.indexOf(exportAction), order.indexOf(printAction));

    // As the menu opens, the items are checked against the state: with no note selected all three
    // are disabled.
    emit file->aboutToShow();
    EXPECT_FALSE(exportAction->isEnabled());
    EXPECT_FALSE(exportAll->isEnabled());
    EXPECT_FALSE(printAction->isEnabled());
    // Closed again, the items take their shortcuts back: the commands check
    // for themselves.
    emit file->aboutToHide();
    // When the menu closes they are all enabled again, so their shortcuts work and each command
    // makes its own check when fired.
    EXPECT_TRUE(exportAction->isEnabled() && exportAll->isEnabled() && printAction->isEnabled());

    int panels = 0;
    // An empty choice stands for a cancelled panel, and the print hook returns false; both count
    // their calls, so any call shows that the user was asked.
    app->exportCommands().panels().chooseExportFolder = [&](const QString&) {
        ++panels;
        return std::optional<ExportCommands::ExportChoice>();
    };
    app->exportCommands().panels().preparePrinter = [&](QPrinter&) { return ++panels, false; };
    // trigger() fires the action as its shortcut would, without the menu being opened.
    exportAction->trigger(); // as its shortcut would, with the menu never opened
    printAction->trigger();
    exportAll->trigger();
    EXPECT_EQ(panels, 0) << "a command without a note asked the user anyway";

    app->noteSession()->saveItem(item(A, "now there is one"), NoteSession::Sync::Yes);
    app->noteSession()->selectNote(app->noteSession()->noteWithId(A));
    // With a note selected, opening the menu enables all three items.
    emit file->aboutToShow();
    EXPECT_TRUE(exportAction->isEnabled());
    EXPECT_TRUE(exportAll->isEnabled());
    EXPECT_TRUE(printAction->isEnabled());
}
