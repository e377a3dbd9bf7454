/*
 * Times the note store with Google Benchmark on five workloads: 10,000 notes inserted through the
 * store beside the same rows inserted by raw SQLite, one edited note saved from a child store, a
 * file opened and its list arranged, an in-memory refilter at two sizes, and the search index
 * check at start on 100,000 rows. Note texts are built once from a small word table and shared by
 * every benchmark. Each benchmark works in its own QTemporaryDir. Where a store is made or closed
 * inside the timed loop, PauseTiming and ResumeTiming keep that out of the figure. main makes a
 * scratch profile and a QCoreApplication before the benchmarks run.
 */
#include "bench/support/BenchProfile.h"
#include "bench/support/StoreSizes.h"
#include "platform/core/UserDefaults.h"
#include "platform/data/ArrayController.h"
#include "platform/data/ManagedObjectContext.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/data/SearchIndex.h"
#include "platform/predicate/Predicate.h"
#include "store/Note.h"
#include "store/QVRDataStore.h"
#include "store/QVRObjectController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

// Three words carry accents, so a filter that folds case and diacritics, as the refilter
// benchmark's BACKER and creme do, has to fold them to match.
const QStringList Words{QStringLiteral("apple"),  QStringLiteral("Bäcker"), QStringLiteral("crème"),
                        QStringLiteral("delta"),  QStringLiteral("Echo"),   QStringLiteral("fjord"),
                        QStringLiteral("garçon"), QStringLiteral("harbour")};

// About 2 KB of words; each note differs so filters match a part of them.
QString makeNoteText(int i)
{
    QString text;
    text.reserve(2100);
    // k runs through k*7+3, wrapping at 2^32, and only k % 8 picks the word. Mod 8 that step swaps
    // 0 and 3, 1 and 2, 4 and 7, and 5 and 6, so each note alternates two words. Note 1 reads
    // "Bäcker crème Bäcker …", and a note holds both Bäcker and crème exactly when i % 8 is 1 or
    // 2.
    quint32 k = quint32(i);
    // Stops once 2,000 characters are reached, so a text ends one word and a space past that.
    while (text.size() < 2000) {
        text += Words[qsizetype(k % quint32(Words.size()))] + QLatin1Char(' ');
        k = k * 7 + 3;
    }
    return text;
}

// Made once, so that the timings hold the store's work and not the texts'.
const QString& noteText(int i)
{
    // Built on the first call and kept. There are 1,000 texts, so note 1,000 gets the text of note
    // 0.
    static const std::vector<QString> texts = [] {
        std::vector<QString> made;
        for (int k = 0; k < 1000; ++k)
            made.push_back(makeNoteText(k));
        return made;
    }();
    return texts[size_t(i) % texts.size()];
}

// Inserts count notes in the root's context, numbered from UUID-0 with dates 1,700,000,000 + i,
// then saves the root once.
void fillStore(QVRDataStore* root, int count)
{
    auto* context = root->context();
    context->performAndWait([&] {
        for (int i = 0; i < count; ++i) {
            auto* note = static_cast<Note*>(context->insert(QVRNoteEntityName));
            note->setUuid(QStringLiteral("UUID-%1").arg(i));
            note->setText(noteText(i));
            note->setDate(1700000000.0 + i);
            note->setModified(1700000000.0 + i);
            note->setArchived(false);
        }
    });
    root->saveData();
}

// Times the inserts and the single save. Making the empty store and closing it afterwards are
// paused out.
void BM_InsertNotesOneSave(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto root = QVRDataStore::makeRootStore(dir.filePath(QStringLiteral("Quillary.sqlite")));
        state.ResumeTiming();
        fillStore(root.get(), 10000);
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InsertNotesOneSave)->Unit(benchmark::kMillisecond)->Iterations(5);

// Writes the same 10,000 rows straight through SQLite, in one transaction with one prepared
// statement, as the floor the store's insert is measured against. The schema is made untimed.
void BM_RawSqliteInsertSameRows(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        sqlite3_open(dir.filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db);
        sqlite3_exec(
            db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE Note (pk INTEGER PRIMARY KEY, version INTEGER, uuid TEXT, text TEXT, date REAL,"
            " modified REAL, archived INTEGER, removed INTEGER); CREATE INDEX Note_uuid ON Note (uuid);",
            nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        // Parameters 1 to 5 are pk, uuid, text, date and modified. Every row gets version 1 and
        // archived and removed 0, and pk starts at 1 for note 0.
        sqlite3_prepare_v2(db, "INSERT INTO Note VALUES (?, 1, ?, ?, ?, ?, 0, 0)", -1, &statement, nullptr);
        for (int i = 0; i < 10000; ++i) {
            const QByteArray uuid = QStringLiteral("UUID-%1").arg(i).toUtf8();
            const QByteArray text = noteText(i).toUtf8();
            sqlite3_reset(statement);
            sqlite3_bind_int64(statement, 1, i + 1);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since uuid and text go out of scope at
            // the end of each pass.
            sqlite3_bind_text(statement, 2, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(statement, 4, 1700000000.0 + i);
            sqlite3_bind_double(statement, 5, 1700000000.0 + i);
            sqlite3_step(statement);
        }
        sqlite3_finalize(statement);
        // The timed span ends at the commit, and closing the handle is paused out.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RawSqliteInsertSameRows)->Unit(benchmark::kMillisecond)->Iterations(5);

// Fills 10,000 notes once, then opens a child store over the root with a list on the date key.
// Each iteration edits the list's first row, timing only the change and the child's save.
void BM_SaveOneEditedNoteChildToFile(benchmark::State& state)
{
    QTemporaryDir dir;
    auto root = QVRDataStore::makeRootStore(dir.filePath(QStringLiteral("Quillary.sqlite")));
    fillStore(root.get(), 10000);
    auto child = QVRDataStore::storeWithParent(root.get(), platform::ConcurrencyType::MainQueue);
    QVRObjectController list(child->context(), QVRNoteEntityName, {{QStringLiteral("date"), false}});
    list.rearrangeObjects();
    auto* note = static_cast<Note*>(list.objectAtIndex(0, false));
    int edit = 0;
    for (auto _ : state) {
        // ++edit gives each save a text unlike the one before, so every save has a change to
        // write.
        note->setText(noteText(++edit));
        note->setModified(1800000000.0 + edit);
        if (!child->saveData())
            state.SkipWithError("save failed");
    }
}
// Lets the library choose the iteration count and runs the whole measurement five times, reporting
// only the aggregates of the five.
BENCHMARK(BM_SaveOneEditedNoteChildToFile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_OpenStoreAndArrangeList(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillary.sqlite"));
    // The root made here is a temporary, destroyed at the end of the statement, so the file is
    // closed before the loop opens it again.
    fillStore(QVRDataStore::makeRootStore(path).get(), 10000);
    for (auto _ : state) {
        auto root = QVRDataStore::makeRootStore(path);
        auto child = QVRDataStore::storeWithParent(root.get(), platform::ConcurrencyType::MainQueue);
        QVRObjectController list(child->context(), QVRNoteEntityName, {{QStringLiteral("date"), false}});
        benchmark::DoNotOptimize(list.countFiltered(false)); // arranged when made
        state.PauseTiming();
        // The child was made from root.get(), so it is released first.
        child.reset();
        root.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenStoreAndArrangeList)->Unit(benchmark::kMillisecond)->Iterations(5);

// state.range(0) is 10,000 or 100,000 notes. The store and list are made untimed, and each
// iteration reruns the filter on the search controller and counts the result.
void BM_RefilterInMemory(benchmark::State& state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    auto root = QVRDataStore::makeRootStore(dir.filePath(QStringLiteral("Quillary.sqlite")));
    fillStore(root.get(), count);
    auto child = QVRDataStore::storeWithParent(root.get(), platform::ConcurrencyType::MainQueue);
    QVRObjectController list(child->context(), QVRNoteEntityName, {{QStringLiteral("date"), false}});
    list.rearrangeObjects();
    // contains[cd] ignores case and diacritics, so BACKER matches Bäcker and creme matches crème.
    // By makeNoteText's word pattern, a quarter of the notes hold both words.
    list.setFilterPredicate(platform::Predicate::parse(
        QStringLiteral("removed == NO AND ((text contains[cd] %@) AND (text contains[cd] %@))"),
        {QStringLiteral("BACKER"), QStringLiteral("creme")}));
    for (auto _ : state) {
        list.searchController()->rearrangeObjects();
        benchmark::DoNotOptimize(list.countFiltered(true));
    }
}
BENCHMARK(BM_RefilterInMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The look at the search index at start, at 100k notes, beside its peer,
// a bare count of the notes; and the index's size beside the size of the
// text it indexes.
void BM_SearchIndexCheckAtStart(benchmark::State& state)
{
    // Fills 100,000 rows by SQL, not through the store, and waits for the store to index them. It
    // then times SearchIndex::check on its own connection, beside a bare count(*).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillary.sqlite"));
    // Making the store and dropping it at once leaves a file with the schema and the search index
    // for the raw insert to fill.
    QVRDataStore::makeRootStore(path).reset(); // the schema and the index
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The recursive query counts i from 1 to 100,000. Each text carries i and i * 7919 % 1000, so
    // i = 2 gives "Note 2 apple Bäcker crème delta 838 echo fjord garçon harbour", and every
    // fourth row is archived.
    sqlite3_exec(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO Note (pk, version, uuid, text, date, modified, archived, removed) "
        "SELECT i, 1, 'UUID-' || i, 'Note ' || i || ' apple Bäcker crème delta ' || (i * 7919 % 1000) || "
        "' echo fjord garçon harbour', 1700000000 + i, 1700000000 + i, i % 4 = 0, 0 FROM n",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    {
        // Reopening the store finds rows it has not indexed. The wait allows up to 30 × 60 × 1000
        // ms, thirty minutes, and the scope closes the store before the raw connection is opened
        // again.
        auto root = QVRDataStore::makeRootStore(path);
        if (!root->context()->persistentStoreCoordinator()->waitForSearchIndex(30 * 60 * 1000))
            state.SkipWithError("not indexed");
    }
    sqlite3_open(path.toUtf8().constData(), &db);
    // The index's tokenizer is registered on this connection before check reads the index through
    // it.
    platform::SearchIndex::registerTokenizer(db);
    const platform::SearchIndex::Names names{QVRNoteEntityName,
                                             QStringLiteral("text"),
                                             {QStringLiteral("date"), QStringLiteral("modified"),
                                              QStringLiteral("archived"), QStringLiteral("removed")}};
    for (auto _ : state) {
        if (platform::SearchIndex::check(db, names) != platform::SearchIndex::Health::Sound)
            state.SkipWithError("not sound");
    }
    // Timed by hand after the benchmark loop: twenty counts, averaged to a per-count figure in
    // milliseconds.
    QElapsedTimer timer;
    timer.start();
    constexpr int Counts = 20;
    for (int i = 0; i < Counts; ++i)
        benchmark::DoNotOptimize(bench::sqliteNumber(db, "SELECT count(*) FROM Note"));
    state.counters["peer_count_ms"] = double(timer.nsecsElapsed()) / 1e6 / Counts;
    state.counters["index_MB"] = bench::searchIndexMB(db);
    state.counters["copy_MB"] = bench::copiedColumnsMB(db);
    state.counters["text_MB"] = bench::indexedTextMB(db);
    sqlite3_close(db);
}
BENCHMARK(BM_SearchIndexCheckAtStart)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // Stamps and caches go to a scratch profile, never the user's.
    bench::ScratchProfile profile;
    QCoreApplication app(argc, argv);
    // Initialize reads the library's own flags from the command line before the benchmarks run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
