// The application's figures, each beside its floor or its goal, as minimum
// and median over several runs, each run a process of its own so that its
// resident memory is its own:
//   bench_app                      every size (10,000 and 100,000 live notes)
//   bench_app 10000 [--runs 5]     one size
//   bench_app saves [--runs 5]     the SaveNote figures alone
// Per size: exec to the painted list beside a bare Qt list reading the same
// titles from SQLite, resident at paint and 2 s later (also while the search
// index is built again at start, as after a change of its format), search
// per key (typed at once after the bar opens 2 s after start; and at 8
// keys/s with the bar opened at the first paint, beside a bare read of the
// titles shown) and
// resident after typing against before, the central save of an edited note;
// once: SaveNote of a new note with 1,000 and 20,000 notes beside the
// store's own save, and insert 10,000 through the store beside raw SQLite
// (bench_store's own pair). The children start as the program does: the
// sync manager starts and prunes the history meanwhile.
// Internally: --fill DIR N [ARCHIVED [VOCABULARY]] (texts of VOCABULARY
// made-up words rather than a few dozen), --save-note DIR SETTLE_MS [COUNT],
// --store-save DIR [COUNT], --search DIR N SETTLE_MS [COMPARE [PACE_MS]] (DIR
// is the profile, a relative one taken from the current folder; the search
// bar opens SETTLE_MS after start, and the query is typed at once, or a key
// every PACE_MS). A child reports its figures in lines "figure NAME VALUE".
// Each profile holds N live notes of about 2 KB and N archived ones, written
// once through the store library and put back before every run (the history
// pruning after start deletes a part of the archived ones).
#include "app/QuillaryAppDelegate.h"
#include "app/commands/QVRScriptCommands.h"
#include "app/list/NoteList.h"
#include "app/list/NoteListModel.h"
#include "app/search/QVRSearchField.h"
#include "app/search/SearchController.h"
#include "app/session/NoteSession.h"
#include "app/window/FirstPaintReport.h"
#include "app/window/NoteWindow.h"
#include "bench/support/BenchProfile.h"
#include "bench/support/StoreSizes.h"
#include "platform/core/Memory.h"
#include "platform/core/UserDefaults.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/predicate/Predicate.h"
#include "services/QVRServices.h"
#include "store/Note.h"
#include "store/QVRDataStore.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRObjectController.h"
#include "sync/QVRSyncManager.h"
#include "sync/QVRiCloudSyncInstaller.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

const QString kTyped = QStringLiteral("meeting agenda");

struct Timings
{
    std::vector<double> ms;
    double median() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double least() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
};

// How long after start the search bar opens: a moment after the window
// shows, as people open it (the program readies the search meanwhile). A
// second run opens it at once at start.
constexpr int SearchOpensAfterMs = 2000;

// A figure of one run, for the parent to gather.
void report(const char* name, double value)
{
    std::printf("figure %s %.3f\n", name, value);
}

void printTimings(const char* what, const Timings& t, qsizetype rows)
{
    QStringList each;
    for (double v : t.ms)
        each << QString::number(v, 'f', 1);
    std::printf("  %-34s median %7.2f ms  worst %7.2f ms  first %7.2f ms  (last rows %lld)\n    [%s]\n", what,
                t.median(), t.worst(), t.ms.empty() ? 0.0 : t.ms.front(), qlonglong(rows),
                qPrintable(each.join(QLatin1Char(' '))));
}

// Makes `dir` the profile of this process and checks that the store lies
// inside it; false (with the reason printed) otherwise.
bool useProfile(const QString& dir)
{
    const QString root = bench::useProfile(dir);
    if (root.isEmpty()) {
        std::printf("no profile folder to work in: \"%s\"\n", qPrintable(dir));
        return false;
    }
    if (!QVRDataStore::storeURL().startsWith(root + QLatin1Char('/'))) {
        std::printf("refusing to run: the store %s is outside the profile %s\n",
                    qPrintable(QVRDataStore::storeURL()), qPrintable(root));
        return false;
    }
    return true;
}

// About 2,000 characters of words, some accented or capitalised; "meeting"
// and "agenda" appear in a part of the notes only.
QString noteText(QRandomGenerator& rng)
{
    static const QStringList common{
        "the",    "plan",   "budget", "Café",  "résumé", "notes",  "call",    "Straße",   "naïve",
        "review", "draft",  "school", "école", "garçon", "Team",   "project", "deadline", "Monday",
        "lunch",  "coffee", "façade", "über",  "piñata", "report", "ideas",   "list",     "shop",
        "travel", "Zürich", "and",    "with",  "for",    "client", "invoice", "numbers",  "meet"};
    QString text;
    text.reserve(2100);
    const bool meeting = rng.bounded(4) == 0;
    const bool agenda = rng.bounded(3) == 0;
    while (text.size() < 2000) {
        const quint32 pick = rng.bounded(1000);
        if (meeting && pick < 8)
            text += QStringLiteral("Meeting");
        else if (agenda && pick < 16)
            text += QStringLiteral("agénda");
        else
            text += common[qsizetype(rng.bounded(common.size()))];
        text += rng.bounded(12) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return text;
}

// The search index's size beside the texts it indexes.
void printIndexSize(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const double index = bench::searchIndexMB(db);
    const double text = bench::indexedTextMB(db);
    std::printf("  search index %.1f MB beside %.1f MB of text (%.2f x)\n", index, text, index / text);
    sqlite3_close(db);
}

// About 2,000 characters of words drawn from `vocabulary` made-up words, the
// one of rank r as often as 1/r (as words of a language are), some
// capitalised or followed by punctuation: a corpus whose index is not that
// of a few dozen words.
QString zipfText(QRandomGenerator& rng, int vocabulary)
{
    static std::vector<QString> words;
    static std::vector<double> cumulative;
    if (int(words.size()) != vocabulary) {
        QRandomGenerator made(7);
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzéèàüöñç");
        words.clear();
        cumulative.clear();
        double total = 0;
        for (int rank = 1; rank <= vocabulary; ++rank) {
            QString word;
            const int length = 2 + int(made.bounded(10));
            for (int i = 0; i < length; ++i)
                word += letters[qsizetype(made.bounded(letters.size()))];
            words.push_back(word);
            total += 1.0 / rank;
            cumulative.push_back(total);
        }
    }
    QString text;
    while (text.size() < 2000) {
        const double pick = rng.generateDouble() * cumulative.back();
        QString word =
            words[size_t(std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin())];
        if (rng.bounded(20) == 0)
            word[0] = word[0].toUpper();
        if (rng.bounded(12) == 0)
            word += QLatin1Char(",.;:!?"[rng.bounded(6)]);
        text += word + (rng.bounded(12) == 0 ? QLatin1Char('\n') : QLatin1Char(' '));
    }
    return text;
}

// `count` live notes and `archived` archived ones; with a `vocabulary`,
// their texts are zipfText()'s.
int fill(const QString& dir, int count, int archivedCount, int vocabulary = 0)
{
    if (!useProfile(dir))
        return 2;
    auto root = QVRDataStore::makeRootStore(QVRDataStore::storeURL());
    if (!root || !root->context())
        return 1;
    QRandomGenerator rng(42);
    const double now = double(QDateTime::currentSecsSinceEpoch());
    bool saved = true;
    auto* context = root->context();
    const int total = count + archivedCount;
    for (int batch = 0; batch < total && saved; batch += 5000) {
        context->performAndWait([&] {
            for (int i = batch; i < std::min(batch + 5000, total); ++i) {
                const bool archived = i >= count;
                // Live notes changed over the last weeks; deleted ones over
                // the last year, so the history cut-off keeps a part of them.
                const double when =
                    archived ? now - double(rng.bounded(365 * 86400)) : now - double(i) * 60.0 - 3600.0;
                auto* note = static_cast<Note*>(context->insert(QVRNoteEntityName));
                note->setUuid(QStringLiteral("BENCH-%1").arg(i, 8, 10, QLatin1Char('0')));
                note->setText(vocabulary > 0 ? zipfText(rng, vocabulary) : noteText(rng));
                note->setDate(when);
                note->setModified(when);
                note->setArchived(archived);
                note->setRemoved(false);
            }
            saved = context->save();
            for (platform::ManagedObject* object : context->registeredObjects())
                context->refresh(object);
        });
    }
    // Saves this large leave most notes to the search index's background
    // build; a store filled by use has them all indexed.
    QElapsedTimer indexing;
    indexing.start();
    if (saved && !context->persistentStoreCoordinator()->waitForSearchIndex(30 * 60 * 1000))
        std::printf("  !! the search index was not complete\n");
    std::printf("  search index completed %.1f s after the last save\n", double(indexing.elapsed()) / 1000);
    if (saved)
        printIndexSize(QVRDataStore::storeURL());
    return saved ? 0 : 1;
}

// SQLite's own LIKE over the same rows: folds ASCII case only, keeps diacritics.
Timings sqliteLike(const QString& path, double cutoff, qsizetype* rows)
{
    Timings timings;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (qsizetype n = 1; n <= kTyped.size(); ++n) {
        QElapsedTimer timer;
        timer.start();
        const QStringList words = kTyped.left(n).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString sql =
            QStringLiteral("SELECT pk FROM Note WHERE removed = 0 AND (archived = 0 OR modified > ?)");
        for (qsizetype i = 0; i < words.size(); ++i)
            sql += QStringLiteral(" AND text LIKE ? ESCAPE '\\'");
        sql += QStringLiteral(" ORDER BY date DESC");
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr);
        sqlite3_bind_double(statement, 1, cutoff);
        for (qsizetype i = 0; i < words.size(); ++i) {
            QString word = words[i];
            word.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                .replace(QLatin1Char('%'), QLatin1String("\\%"))
                .replace(QLatin1Char('_'), QLatin1String("\\_"));
            const QByteArray pattern = ("%" + word + "%").toUtf8();
            sqlite3_bind_text(statement, int(i) + 2, pattern.constData(), int(pattern.size()),
                              SQLITE_TRANSIENT);
        }
        std::vector<qint64> found;
        while (sqlite3_step(statement) == SQLITE_ROW)
            found.push_back(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
        timings.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        *rows = qsizetype(found.size());
    }
    sqlite3_close(db);
    return timings;
}

// Types the query one character at a time: filter, list and paint per key.
// With `paceMs`, a key falls due every `paceMs` and the window goes on with
// its events in between; a key is timed from when it fell due, so that a
// main thread busy (or waiting) at that moment counts, as it does for a
// person typing. The bar was opened by a key of the same typing (Ctrl+F),
// so the first falls due one pace after it. Without a pace every key is
// typed at once, the first too.
Timings typeQuery(QuillaryAppDelegate* app, int paceMs = 0)
{
    Timings timings;
    QElapsedTimer clock;
    clock.start();
    for (qsizetype n = 1; n <= kTyped.size(); ++n) {
        const qint64 due = qint64(n) * paceMs * 1000000;
        while (clock.nsecsElapsed() < due)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 from = paceMs > 0 ? due : clock.nsecsElapsed();
        app->searchController().searchField()->setText(kTyped.left(n));
        app->searchController().updateSearch();
        app->window()->repaint();
        QApplication::processEvents();
        timings.ms.push_back(double(clock.nsecsElapsed() - from) / 1e6);
    }
    return timings;
}

// The peer of a key: the titles the list shows, read from the file by a
// bare SQLite connection (first lines of the texts of the first `rows`
// rows, by key).
double bareTitles(const QString& path, const std::vector<qint64>& keys)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT substr(text, 1, instr(text || char(10), char(10)) - 1) FROM Note WHERE pk = ?",
                       -1, &statement, nullptr);
    qsizetype read = 0;
    for (qint64 key : keys) {
        sqlite3_bind_int64(statement, 1, key);
        if (sqlite3_step(statement) == SQLITE_ROW)
            read +=
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))).size();
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_close(db);
    if (read == 0)
        std::printf("  !! the bare read found no titles\n");
    return ms;
}

// The same query typed again, through the predicate layer and through
// SQLite's LIKE: what the search is measured against.
void compareSearch(QuillaryAppDelegate* app)
{
    // Typing it again: every text is read already.
    app->searchController().searchField()->setText(QString());
    app->searchController().updateSearch();
    const Timings again = typeQuery(app);
    printTimings("search, typed a second time", again, app->noteList().listModel()->rowCount());
    // The predicate layer's in-memory filter over the same objects, as a list
    // controller of its own arranges it (no view).
    const double cutoff = double(QDateTime::currentSecsSinceEpoch()) - 90 * 86400.0;
    {
        QVRObjectController controller(app->dataStore()->context(), QVRNoteEntityName,
                                       {{QStringLiteral("date"), false}});
        Timings predicate;
        for (qsizetype n = 1; n <= kTyped.size(); ++n) {
            QElapsedTimer timer;
            timer.start();
            const auto query = SearchController::searchQuery(kTyped.left(n), 90, cutoff);
            controller.setFilterPredicate(platform::Predicate::parse(query.format, query.arguments));
            predicate.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        printTimings("predicate layer filter (no view)", predicate,
                     qsizetype(controller.countFiltered(true)));
    }
    qsizetype likeRows = 0;
    const Timings like = sqliteLike(QVRDataStore::storeURL(), cutoff, &likeRows);
    printTimings("SQLite LIKE scan (no view)", like, likeRows);
}

// The program as it starts, in this process with `dir` as its profile: the
// store, the sync manager
// over it (whose start prunes the history) and the hot-key centre, with the
// program's own settings (a burst of changes, the selection following each
// key, held back to cost one write); the window shown.
class StartedProgram
{
public:
    explicit StartedProgram(const QString& dir)
        : m_profiled(useProfile(dir)), m_application((platform::returnLargeBlocksWhenFreed(), m_argc), m_argv)
    {
        if (!m_profiled)
            return;
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        QVRDefaultsKeys::set(defaults, QVRDefaultsKeys::HistoryDays, qint64(90));
        m_services = std::make_unique<QVRServices>();
        if (!m_services->store() || !m_services->store()->context())
            return;
        QVRiCloudSyncInstaller::install(m_services->syncManager());
        QuillaryAppDelegate::Environment environment;
        environment.rootStore = m_services->store();
        environment.defaults = &defaults;
        environment.syncManager = m_services->syncManager();
        environment.hotKeyCenter = &m_services->hotKeyCenter();
        m_app = std::make_unique<QuillaryAppDelegate>(environment);
        m_app->window()->resize(1000, 700);
        m_app->applicationWillFinishLaunching();
        QApplication::processEvents();
    }
    ~StartedProgram()
    {
        m_app.reset();
        m_services.reset();
    }
    // Null when the profile could not be used or the store did not open.
    QuillaryAppDelegate* app() const { return m_app.get(); }
    // The window in use this long.
    static void settle(int ms)
    {
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

private:
    bool m_profiled;
    int m_argc = 1;
    char m_name[10] = "bench_app";
    char* m_argv[2] = {m_name, nullptr};
    QApplication m_application;
    std::unique_ptr<QVRServices> m_services;
    std::unique_ptr<QuillaryAppDelegate> m_app;
};

// A note of about 2 KB saved as the bus's SaveNote does, `count` times, each
// a new note; after `settleMs` of start. Reports save.busMs (median).
int saveNotes(const QString& dir, int settleMs, int count)
{
    StartedProgram program(dir);
    QuillaryAppDelegate* app = program.app();
    if (!app)
        return 1;
    StartedProgram::settle(settleMs);
    QRandomGenerator rng(7);
    Timings saves;
    for (int k = 0; k < count; ++k) {
        const QString text = noteText(rng);
        QElapsedTimer timer;
        timer.start();
        const bool saved = QVRSaveNoteScriptCommand({{QStringLiteral("text"), text}}, app->noteSession())
                               .performDefaultImplementation();
        QApplication::processEvents();
        saves.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!saved)
            std::printf("  !! SaveNote failed\n");
    }
    printTimings("SaveNote of a new note", saves, app->noteList().listModel()->rowCount());
    report("save.busMs", saves.median());
    return 0;
}

// The store's own save of a new note (no window), `count` times.
int storeSaves(const QString& dir, int count)
{
    if (!useProfile(dir))
        return 2;
    auto root = QVRDataStore::makeRootStore(QVRDataStore::storeURL());
    if (!root || !root->context())
        return 1;
    QRandomGenerator rng(7);
    Timings saves;
    auto* context = root->context();
    for (int k = 0; k < count; ++k) {
        const QString text = noteText(rng);
        const double now = double(QDateTime::currentSecsSinceEpoch());
        QElapsedTimer timer;
        timer.start();
        context->performAndWait([&] {
            auto* note = static_cast<Note*>(context->insert(QVRNoteEntityName));
            note->setUuid(QStringLiteral("SAVE-%1").arg(k));
            note->setText(text);
            note->setDate(now);
            note->setModified(now);
            context->save();
        });
        saves.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    report("save.storeMs", saves.median());
    return 0;
}

int search(const QString& dir, int count, int settleMs, bool compare, int paceMs)
{
    StartedProgram program(dir);
    QuillaryAppDelegate* app = program.app();
    if (!app)
        return 1;
    std::printf("%d live + %d archived notes\n", count, count);
    std::printf("  resident after opening the window:  %.1f MB\n", residentMB());
    // The window is in use this long before the search bar opens.
    StartedProgram::settle(settleMs);

    // (a) Typing into the search field at once after the bar opened:
    // filter, list reload, first-row selection and the repaint that
    // follows, per keystroke. Opened at start, the search list is not made
    // yet, and the first key makes it.
    QElapsedTimer opening;
    opening.start();
    app->searchController().toggleSearch();
    QApplication::processEvents();
    const double openMs = double(opening.nsecsElapsed()) / 1e6;
    std::printf("  search bar opened %d ms after start, in %.2f ms\n", settleMs, openMs);
    report("search.openMs", openMs);
    // The rows are counted once the typing is done, not before it starts.
    const double before = residentMB();
    const Timings typed = typeQuery(app, paceMs);
    const double after = residentMB();
    printTimings(paceMs > 0 ? "search, per keystroke (8 keys/s)" : "search, per keystroke", typed,
                 app->noteList().listModel()->rowCount());
    {
        std::vector<qint64> shown;
        for (int row = 0; row < std::min(app->noteList().listModel()->rowCount(), 30); ++row)
            shown.push_back(app->noteList().listModel()->noteAt(row)->objectID().key);
        const double peer = bareTitles(QVRDataStore::storeURL(), shown);
        std::printf("  bare SQLite read of the %zu titles shown: %.2f ms\n", shown.size(), peer);
        report("search.titlesPeerMs", peer);
    }
    std::printf("  resident after typing:              %.1f MB\n", after);
    report("search.firstMs", typed.ms.front());
    report("search.slowestMs", typed.worst());
    report("search.medianMs", typed.median());
    report("search.beforeMB", before);
    report("search.afterMB", after);
    report("search.residentRatio", after / before);
    // (b) The field emptied: the full list is back and painted.
    {
        QElapsedTimer timer;
        timer.start();
        app->searchController().searchField()->setText(QString());
        app->searchController().updateSearch();
        app->window()->repaint();
        QApplication::processEvents();
        report("search.clearMs", double(timer.nsecsElapsed()) / 1e6);
        std::printf("  search field emptied, list back:    %.2f ms\n", double(timer.nsecsElapsed()) / 1e6);
    }
    if (compare)
        compareSearch(app);

    // (c) One central save of an edited note: the row moves to the top.
    app->searchController().searchField()->setText(QString());
    app->searchController().updateSearch();
    QApplication::processEvents();
    Timings saves;
    for (int k = 0; k < 31; ++k) {
        Note* note = app->noteList().listModel()->noteAt(100 + k);
        QVariantMap item = note->attributes();
        item.insert(QStringLiteral("text"), note->text() + QStringLiteral(" edited"));
        item.remove(QStringLiteral("date"));
        item.remove(QStringLiteral("modified"));
        QElapsedTimer timer;
        timer.start();
        app->noteSession()->saveItem(item, NoteSession::Sync::Yes);
        saves.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (app->noteList().listModel()->noteAt(0) != note)
            std::printf("  !! the saved note is not at the top\n");
    }
    printTimings("central save, row to the top", saves, app->noteList().listModel()->rowCount());
    report("save.medianMs", saves.median());
    std::fflush(stdout);
    return 0;
}

// --- The parent: runs, gathers and reports ----------------------------------

// Every run's value of each figure, by name.
using Figures = std::map<QString, Timings>;

constexpr int LaterMs = 2000;
// Keys typed at 8 a second, the bar opened at the first paint.
constexpr int KeyPaceMs = 125;
// SaveNote is sent once the window has been up this long.
constexpr int SaveNoteSettleMs = 2000;

// The store of a profile, where the application puts it, and the copy of it
// as it was written.
QString storeOf(const QString& profile)
{
    return profile + QStringLiteral("/.local/share/Quillary/Quillary.sqlite");
}

QString pristineOf(const QString& profile)
{
    return profile + QStringLiteral("/pristine.sqlite");
}

// Puts the store back as it was written (a run's pruning and saves undone).
bool restoreStore(const QString& profile)
{
    const QString store = storeOf(profile);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(store + suffix);
    return QFile::copy(pristineOf(profile), store);
}

// Puts the store back, and makes it a file whose search index is built
// again at start, as after a change of the index's format: one that lost its
// version and its kind (see PersistentStoreCoordinator::open()).
bool restoreStoreToRebuildIndex(const QString& profile)
{
    if (!restoreStore(profile))
        return false;
    sqlite3* db = nullptr;
    const bool done = sqlite3_open_v2(storeOf(profile).toUtf8().constData(), &db, SQLITE_OPEN_READWRITE,
                                      nullptr) == SQLITE_OK &&
                      sqlite3_exec(db, "PRAGMA user_version=0; PRAGMA application_id=0", nullptr, nullptr,
                                   nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

QProcessEnvironment profileEnvironment(const QString& profile)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [variable, folder] : bench::profileVariables(profile))
        environment.insert(QString::fromLatin1(variable), folder);
    // A lone instance: no session bus to forward to, no cloud folder.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    environment.remove(QStringLiteral("QUILLARY_CLOUD_DIR"));
    return environment;
}

// The number after `label` in `out`, or -1.
double numberAfter(const QByteArray& out, const QByteArray& label)
{
    const int at = out.indexOf(label);
    return at < 0 ? -1 : out.mid(at + label.size()).split(' ').first().toDouble();
}

// One start of PROGRAM in the profile, timed by the parent from the start of
// the process to its first-paint line; `name`.ms, .paintMB and .laterMB.
bool startOnce(const QString& profile, const QString& program, const QStringList& arguments,
               const QString& name, Figures* figures)
{
    QProcess process;
    QProcessEnvironment environment = profileEnvironment(profile);
    environment.insert(QStringLiteral("QUILLARY_REPORT_FIRST_PAINT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QUILLARY_REPORT_RESIDENT_LATER_MS"), QString::number(LaterMs));
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QByteArray out;
    double ms = -1;
    while (!out.contains("resident later") && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(30000);
        out += process.readAllStandardOutput();
        if (ms < 0 && out.contains("first paint"))
            ms = double(timer.nsecsElapsed()) / 1e6;
    }
    process.waitForFinished(30000);
    const double paint = numberAfter(out, "first paint, resident ");
    const double later = numberAfter(out, "resident later ");
    if (ms < 0 || paint < 0 || later < 0) {
        std::printf("  %s: no first-paint report (%s)\n", qPrintable(name),
                    process.readAllStandardError().left(300).constData());
        return false;
    }
    (*figures)[name + QStringLiteral(".ms")].ms.push_back(ms);
    (*figures)[name + QStringLiteral(".paintMB")].ms.push_back(paint);
    (*figures)[name + QStringLiteral(".laterMB")].ms.push_back(later);
    return true;
}

// Runs this program with `arguments`; its "figure" lines go to `figures`,
// each name after `prefix`, the rest to stdout when `echo` is set.
int runChild(const QStringList& arguments, Figures* figures, bool echo, const QString& prefix = {})
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    for (const QByteArray& line : child.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words[0] == "figure")
            (*figures)[prefix + QString::fromLatin1(words[1])].ms.push_back(words[2].toDouble());
        else if (echo && !line.isEmpty())
            std::printf("    %s\n", line.constData());
    }
    return child.exitCode();
}

// Each figure's quotient, run by run.
void addRatio(Figures* figures, const QString& name, const QString& numerator, const QString& denominator)
{
    const std::vector<double>& top = (*figures)[numerator].ms;
    const std::vector<double>& bottom = (*figures)[denominator].ms;
    for (size_t i = 0; i < std::min(top.size(), bottom.size()); ++i)
        (*figures)[name].ms.push_back(bottom[i] > 0 ? top[i] / bottom[i] : 0);
}

struct Row
{
    const char* label;
    const char* name;
    const char* unit;
    const char* goal;
};

void printRows(const Figures& figures, std::initializer_list<Row> rows)
{
    std::printf("  %-46s %9s %9s  %-4s %s\n", "", "min", "median", "", "runs, goal");
    for (const Row& row : rows) {
        const auto found = figures.find(QString::fromLatin1(row.name));
        if (found == figures.end() || found->second.ms.empty()) {
            std::printf("  %-46s not measured\n", row.label);
            continue;
        }
        const Timings& t = found->second;
        std::printf("  %-46s %9.2f %9.2f  %-4s %zu%s%s\n", row.label, t.least(), t.median(), row.unit,
                    t.ms.size(), *row.goal ? ", goal " : "", row.goal);
    }
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
               : QStringLiteral("unknown");
}

// Start-up, search and save over one size, `runs` times each.
int measureSize(int count, int runs, const QString& quillary, const QString& bare)
{
    QTemporaryDir profile;
    QElapsedTimer timer;
    timer.start();
    Figures figures;
    if (runChild({QStringLiteral("--fill"), profile.path(), QString::number(count)}, &figures, true) != 0 ||
        !QFile::copy(storeOf(profile.path()), pristineOf(profile.path()))) {
        std::printf("filling the store failed\n");
        return 1;
    }
    std::printf("== %d + %d notes (store written in %.1f s; load %s)\n", count, count,
                double(timer.elapsed()) / 1000, qPrintable(load()));
    std::fflush(stdout);
    const QString store = storeOf(profile.path());
    for (int run = 0; run < runs; ++run) {
        // Interleaved, so that a change of load touches both sides alike.
        bool started = startOnce(profile.path(), bare, {store}, QStringLiteral("bare"), &figures);
        started = restoreStore(profile.path()) &&
                  startOnce(profile.path(), quillary, {}, QStringLiteral("quillary"), &figures) && started;
        // While the search index is built again.
        started = restoreStoreToRebuildIndex(profile.path()) &&
                  startOnce(profile.path(), quillary, {}, QStringLiteral("rebuild"), &figures) && started;
        if (!started || !restoreStore(profile.path()))
            return 1;
        // The first run also prints its keystrokes and what search is compared with.
        const bool first = run == 0;
        runChild({QStringLiteral("--search"), profile.path(), QString::number(count),
                  QString::number(SearchOpensAfterMs), QString::number(first ? 1 : 0)},
                 &figures, first);
        if (!restoreStore(profile.path()))
            return 1;
        // The same with the bar opened at once at start.
        runChild({QStringLiteral("--search"), profile.path(), QString::number(count), QStringLiteral("0"),
                  QStringLiteral("0"), QString::number(KeyPaceMs)},
                 &figures, first, QStringLiteral("atStart."));
        if (!restoreStore(profile.path()))
            return 1;
        // And typed at once after the bar opened, quicker than anyone
        // types: the first key then makes the whole search list.
        runChild({QStringLiteral("--search"), profile.path(), QString::number(count), QStringLiteral("0"),
                  QStringLiteral("0"), QStringLiteral("0")},
                 &figures, false, QStringLiteral("atOnce."));
        if (!restoreStore(profile.path()))
            return 1;
    }
    addRatio(&figures, QStringLiteral("ratio.ms"), QStringLiteral("quillary.ms"), QStringLiteral("bare.ms"));
    std::printf("-- %d + %d notes, %d runs (load %s)\n", count, count, runs, qPrintable(load()));
    printRows(figures,
              {
                  {"exec to painted list, quillary", "quillary.ms", "ms", "10k < 150 ms"},
                  {"exec to painted list, bare Qt list (floor)", "bare.ms", "ms", ""},
                  {"  quillary / floor, run by run", "ratio.ms", "x", "<= 1.5"},
                  {"resident at paint, quillary", "quillary.paintMB", "MB", "10k <= 50, 100k <= 100"},
                  {"resident 2 s after paint, quillary", "quillary.laterMB", "MB", ""},
                  {"resident at paint, index built again at start", "rebuild.paintMB", "MB",
                   "10k <= 50, 100k <= 100"},
                  {"  2 s after paint", "rebuild.laterMB", "MB", ""},
                  {"resident at paint, bare Qt list (floor)", "bare.paintMB", "MB", ""},
                  {"search bar opened (2 s after start)", "search.openMs", "ms", ""},
                  {"search, first key (typed at once)", "search.firstMs", "ms", "10k <= 16, 100k <= 50"},
                  {"search, slowest key", "search.slowestMs", "ms", "10k <= 16, 100k <= 50"},
                  {"search, median key", "search.medianMs", "ms", ""},
                  {"search bar opened at start", "atStart.search.openMs", "ms", ""},
                  {"  then first key (a pace after Ctrl+F)", "atStart.search.firstMs", "ms",
                   "10k <= 16, 100k <= 50"},
                  {"  then slowest key", "atStart.search.slowestMs", "ms", "10k <= 16, 100k <= 50"},
                  {"  then median key", "atStart.search.medianMs", "ms", ""},
                  {"  peer: bare SQLite read of the titles shown", "atStart.search.titlesPeerMs", "ms", ""},
                  {"  first key typed at once instead", "atOnce.search.firstMs", "ms", ""},
                  {"resident before typing", "search.beforeMB", "MB", ""},
                  {"resident after typing", "search.afterMB", "MB", ""},
                  {"  after / before", "search.residentRatio", "x", "<= 1.2"},
                  {"search field emptied, full list painted", "search.clearMs", "ms", ""},
                  {"central save of an edited note (median of 31)", "save.medianMs", "ms", "<= 5"},
              });
    std::fflush(stdout);
    return 0;
}

// Adds the figure "ratio" (`numerator` / `denominator`, run by run) and
// prints `rows` under `heading`; 1 when there is no ratio.
int printWithRatio(Figures* figures, const char* numerator, const char* denominator, const QString& heading,
                   std::initializer_list<Row> rows)
{
    addRatio(figures, QStringLiteral("ratio"), QString::fromLatin1(numerator),
             QString::fromLatin1(denominator));
    std::printf("-- %s (load %s)\n", qPrintable(heading), qPrintable(load()));
    printRows(*figures, rows);
    std::fflush(stdout);
    return (*figures)[QStringLiteral("ratio")].ms.empty() ? 1 : 0;
}

// SaveNote of a new note with 1,000 and with 20,000 notes in the store
// (live ones), beside the store's own save at 1,000: a save costs the same
// at any size.
int measureSaves(int runs)
{
    Figures figures;
    std::map<int, std::unique_ptr<QTemporaryDir>> profiles;
    for (int count : {1000, 20000}) {
        auto profile = std::make_unique<QTemporaryDir>();
        if (runChild({QStringLiteral("--fill"), profile->path(), QString::number(count), QStringLiteral("0")},
                     &figures, false) != 0 ||
            !QFile::copy(storeOf(profile->path()), pristineOf(profile->path()))) {
            std::printf("filling the store failed\n");
            return 1;
        }
        profiles[count] = std::move(profile);
    }
    for (int run = 0; run < runs; ++run) {
        // Interleaved, so that a change of load touches every side alike.
        for (const auto& [count, profile] : profiles) {
            if (!restoreStore(profile->path()))
                return 1;
            runChild({QStringLiteral("--save-note"), profile->path(), QString::number(SaveNoteSettleMs)},
                     &figures, false, QString::number(count) + QLatin1Char('.'));
        }
        if (!restoreStore(profiles[1000]->path()))
            return 1;
        runChild({QStringLiteral("--store-save"), profiles[1000]->path()}, &figures, false);
    }
    return printWithRatio(&figures, "20000.save.busMs", "1000.save.busMs",
                          QStringLiteral("SaveNote of a new note of 2 KB, median of 41, %1 runs").arg(runs),
                          {
                              {"SaveNote with 1,000 notes", "1000.save.busMs", "ms", ""},
                              {"SaveNote with 20,000 notes", "20000.save.busMs", "ms", ""},
                              {"  20,000 / 1,000, run by run", "ratio", "x", "<= 1.25"},
                              {"the store's own save with 1,000 (peer)", "save.storeMs", "ms", ""},
                          });
}

// Inserting 10,000 notes through the store and through raw SQLite: the pair
// bench_store measures, run here `runs` times.
int measureInsert(const QString& storeBench, int runs)
{
    QProcess child;
    child.start(storeBench,
                {QStringLiteral("--benchmark_filter=BM_InsertNotesOneSave|BM_RawSqliteInsertSameRows"),
                 QStringLiteral("--benchmark_repetitions=%1").arg(runs),
                 QStringLiteral("--benchmark_format=json")});
    child.waitForFinished(-1);
    Figures figures;
    const QJsonArray runsDone = QJsonDocument::fromJson(child.readAllStandardOutput())
                                    .object()
                                    .value(QStringLiteral("benchmarks"))
                                    .toArray();
    for (const QJsonValue& value : runsDone) {
        const QJsonObject run = value.toObject();
        if (run.value(QStringLiteral("run_type")).toString() == QLatin1String("iteration"))
            figures[run.value(QStringLiteral("run_name")).toString().section(QLatin1Char('/'), 0, 0)]
                .ms.push_back(run.value(QStringLiteral("real_time")).toDouble());
    }
    return printWithRatio(&figures, "BM_InsertNotesOneSave", "BM_RawSqliteInsertSameRows",
                          QStringLiteral("insert 10,000 notes of 2 KB in one save, %1 runs of 5").arg(runs),
                          {
                              {"through the store", "BM_InsertNotesOneSave", "ms", ""},
                              {"raw SQLite, same rows (floor)", "BM_RawSqliteInsertSameRows", "ms", ""},
                              {"  store / raw SQLite, run by run", "ratio", "x", "<= 3"},
                          });
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.value(0) == QLatin1String("--fill"))
        return fill(args.value(1), args.value(2).toInt(), args.value(3, args.value(2)).toInt(),
                    args.value(4).toInt());
    if (args.value(0) == QLatin1String("--save-note"))
        return saveNotes(args.value(1), args.value(2).toInt(), args.value(3, "41").toInt());
    if (args.value(0) == QLatin1String("--store-save"))
        return storeSaves(args.value(1), args.value(2, "41").toInt());
    if (args.value(0) == QLatin1String("--search"))
        return search(args.value(1), args.value(2).toInt(), args.value(3).toInt(), args.value(4, "1") != "0",
                      args.value(5, "0").toInt());

    // The parent's own settings and caches go to a scratch profile too.
    bench::ScratchProfile scratch;
    QCoreApplication application(argc, argv);
    std::vector<int> sizes{10000, 100000};
    if (!args.isEmpty() && args.first().toInt() > 0)
        sizes = {args.first().toInt()};
    const qsizetype runsAt = args.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt >= 0 ? std::max(1, args.value(runsAt + 1).toInt()) : 5;
#ifdef NDEBUG
    const char* build = "Release";
#else
    const char* build = "Debug (figures not comparable)";
#endif
    std::printf("bench_app: %s build, QT_QPA_PLATFORM=%s, load %s\n", build,
                qgetenv("QT_QPA_PLATFORM").constData(), qPrintable(load()));
    const QString here = QCoreApplication::applicationDirPath();
    const QString quillary =
        QDir(here + QStringLiteral("/../../app")).absoluteFilePath(QStringLiteral("quillary"));
    const QString bare = here + QStringLiteral("/bench_app_bare_window");
    int failed = 0;
    if (args.value(0) == QLatin1String("saves"))
        return measureSaves(runs);
    for (int count : sizes)
        failed |= measureSize(count, runs, quillary, bare);
    failed |= measureSaves(runs);
    failed |= measureInsert(
        QDir(here + QStringLiteral("/../store")).absoluteFilePath(QStringLiteral("bench_store")), runs);
    if (QStandardPaths::findExecutable(QStringLiteral("gnote")).isEmpty())
        std::printf("gnote is not installed: not run\n");
    std::printf("load at the end: %s\n", qPrintable(load()));
    return failed;
}
