/*
 * Runs the sync cycle and tells the window about it through notifications. Local changes become
 * rows of m_queue keyed by note uuid; syncWithQuorvaneContinue turns rows into
 * QVRQuorvaneOperation requests on a queue that runs one at a time, quorvaneRequestURL builds each
 * body on that queue's thread, and each reply comes back on the main thread as
 * operationEncounteredName calls followed by operationSucceeded or operationFailed. When the queue
 * drains, operationQueueComplete ends the cycle through setStepWait, which writes the held update
 * time and offset and reaches Complete after a short delay. Old archived notes are pruned on a
 * separate background queue that is drained before the store goes.
 */
#include "sync/QVRSyncManager.h"

#include "platform/core/Clock.h"
#include "platform/core/Error.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/SystemChanges.h"
#include "platform/core/UserDefaults.h"
#include "platform/data/MainQueue.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/ManagedObjectContext.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/ops/OperationQueue.h"
#include "platform/predicate/Predicate.h"
#include "store/Note.h"
#include "store/QVRDataStore.h"
#include "store/QVRDateFormatter.h"
#include "store/QVRDefaultsKeys.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRSyncObject.h"
#include "store/QVRUtilities.h"
#include "store/Queue.h"
#include "sync/QVRSyncQueue.h"
#include "sync/QVRSyncService.h"
#include "sync/QVRURLSession.h"

#include <QDBusConnection>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Posted through the default notification center with the manager as sender; a status text, when
// there is one, travels under QVRSyncStatusKey.
const QString QVRSyncChangeNotification = QStringLiteral("QVRSyncChangeNotification");
const QString QVRSyncCompleteNotification = QStringLiteral("QVRSyncCompleteNotification");
const QString QVRSyncFailureNotification = QStringLiteral("QVRSyncFailureNotification");
const QString QVRSyncSettingsErrorNotification = QStringLiteral("QVRSyncSettingsErrorNotification");
const QString QVRSyncSuccessNotification = QStringLiteral("QVRSyncSuccessNotification");
const QString QVRTimeChangeNotification = QStringLiteral("QVRTimeChangeNotification");
const QString QVRLocaleChangeNotification = QStringLiteral("QVRLocaleChangeNotification");
const QString QVRSyncStatusKey = QStringLiteral("QVRSyncStatusKey");

namespace {

// Names of the two delayed-call timers in m_performs; scheduling under a name again restarts that
// one timer rather than adding another.
const QString kOperationQueueComplete = QStringLiteral("operationQueueComplete");
const QString kStepComplete = QStringLiteral("setStepComplete");

// Numbers on the wire: six decimals and a point, whatever the user's locale.
QString number(double value)
{
    return QString::number(value, 'f', 6);
}

QString escape(const QString& s)
{
    return QVRUtilities::fullEscape(s);
}

// The leading number of a text, 0 when there is none ("12.5abc" is 12.5).
double numberPrefix(const QString& text)
{
    // Characters that can belong to a number are taken first, then ever shorter prefixes are tried
    // until one parses. "12.5.3" scans whole, fails, then "12.5." fails and "12.5" gives 12.5;
    // "-.x" tries "-." and "-", both fail, and gives 0.
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    while (end < trimmed.size() && (trimmed[end].isDigit() || QStringLiteral("+-.eE").contains(trimmed[end])))
        ++end;
    for (; end > 0; --end) {
        bool ok = false;
        const double value = trimmed.left(end).toDouble(&ok);
        if (ok)
            return value;
    }
    return 0;
}

std::optional<double> numberWithin(const QString& text, double low, double high)
{
    // Text with no leading number reads as 0, so it passes whenever 0 lies inside the range.
    const double value = numberPrefix(text);
    if (!std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

// The "deleted" flag of a note: any whole number above zero, however long,
// means deleted; empty means live. Anything else is unreadable, and must not
// pass for "live".
std::optional<bool> deletedFlag(const QString& text)
{
    // Examples: "" is false (live), "000" is false, "+007" is true, "+" alone, "-1" and "1.0" are
    // unreadable. Only digits after an optional plus count, so length never overflows anything.
    const QString trimmed = text.trimmed();
    qsizetype at = trimmed.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (trimmed.isEmpty())
        return false;
    if (at == trimmed.size())
        return std::nullopt;
    bool nonZero = false;
    for (; at < trimmed.size(); ++at) {
        const QChar c = trimmed[at];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        nonZero = nonZero || c != QLatin1Char('0');
    }
    return nonZero;
}

} // namespace

// --- construction -------------------------------------------------------------

namespace {
// An installed manager wins over the lazily made one; the release store and acquire load let
// another thread see it fully built.
std::atomic<QVRSyncManager*> g_installedManager{nullptr};
}

void QVRSyncManager::setSharedManager(QVRSyncManager* manager)
{
    g_installedManager.store(manager, std::memory_order_release);
}

QVRSyncManager* QVRSyncManager::sharedManager()
{
    if (QVRSyncManager* installed = g_installedManager.load(std::memory_order_acquire))
        return installed;
    // Made once, thread-safely, on first use with no installed manager, and attached to the shared
    // store; it is not freed.
    static QVRSyncManager* manager = [] {
        auto* shared = new QVRSyncManager(QVRDataStore::sharedStore());
        shared->attachToStore();
        return shared;
    }();
    return manager;
}

QVRSyncManager::QVRSyncManager(QVRDataStore* store, QObject* parent)
    : QObject(parent), m_store(store), m_queue(store)
{
    // Defaults are registered first so the history setting read next has a value even on a first
    // run.
    QVRDataStore::sharedDefaults().registerDefaults(
        QVRDefaultsKeys::registration(QVRDefaultsKeys::FirstRun, QVRDefaultsKeys::HistoryDays));
    const quint64 days = static_cast<quint64>(m_settings.historyDays());
    // Both 0 and 365242 keep 365 days of history and turn pruning off; any other value keeps at
    // least 90 days with pruning on, so 30 becomes 90 and 400 stays 400.
    if (days == 0 || days == 365242) {
        m_historyDays = 365;
        m_deleteOldObjects = false;
    } else {
        m_historyDays = std::max<quint64>(days, 90);
        m_deleteOldObjects = true;
    }
}

QVRSyncManager::~QVRSyncManager()
{
    // The prune must end first, while the main queue can still serve it; then the held settings
    // are written.
    finishBackgroundWork();
    QVRSyncSettings::writeHeld();
    *m_alive = false;
    m_observers.clear();
    if (m_operationQueue) {
        // The count observer goes before the cancellations, so draining the queue here schedules
        // no completion on an object being destroyed.
        m_operationQueue->setOperationCountObserver(nullptr);
        m_operationQueue->cancelAllOperations();
    }
    resetQuorvaneSession();
    m_operationQueue.reset();
}

void QVRSyncManager::attachToStore()
{
    // Only when the store has a delegate is it removed, with a log line; nothing changes
    // otherwise.
    if (!m_store || !m_store->delegate())
        return;
    platform::log(QStringLiteral("The sync manager takes over the note store; its delegate is removed"));
    m_store->setDelegate(nullptr);
}

void QVRSyncManager::setICloud(std::unique_ptr<QVRSyncManageriCloud> cloud)
{
    m_iCloud = std::move(cloud);
}

QString QVRSyncManager::syncHelpURL()
{
    // Built on the service's host with a fixed help path.
    QUrl url = QVRSyncService::origin();
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("http") : url.scheme());
    url.setPath(QStringLiteral("/support/quillary-mac/sync-options.html"));
    return url.toString();
}

// --- persisted state ------------------------------------------------------------

bool QVRSyncManager::firstRun() const
{
    return m_settings.firstRun();
}

void QVRSyncManager::setFirstRun(bool firstRun)
{
    m_settings.setFirstRun(firstRun);
}

bool QVRSyncManager::quorvaneEnabled() const
{
    return m_settings.enabled();
}

void QVRSyncManager::setQuorvaneEnabled(bool enabled)
{
    // Turning sync on ends the first run and tells the cloud half which kind was chosen; turning
    // it off changes only the setting.
    m_settings.setEnabled(enabled);
    if (enabled) {
        setFirstRun(false);
        if (m_iCloud)
            m_iCloud->syncTypeChosen(QStringLiteral("Quorvane"));
    }
}

QString QVRSyncManager::quorvaneEmail() const
{
    return m_settings.email();
}

void QVRSyncManager::setQuorvaneEmail(const QString& email)
{
    m_settings.setEmail(email);
}

QString QVRSyncManager::quorvaneClient() const
{
    return m_settings.client();
}

void QVRSyncManager::setQuorvaneClient(const QString& client)
{
    m_settings.setClient(client);
}

double QVRSyncManager::quorvaneUpdated() const
{
    return m_settings.updated();
}

void QVRSyncManager::setQuorvaneUpdated(double updated)
{
    m_settings.setUpdated(updated);
}

double QVRSyncManager::quorvaneOffset() const
{
    return m_settings.offset();
}

void QVRSyncManager::setQuorvaneOffset(double offset)
{
    m_settings.setOffset(offset);
}

void QVRSyncManager::setICloudEnabled(bool enabled)
{
    m_iCloudEnabled = enabled;
    if (enabled) {
        setFirstRun(false);
        if (m_iCloud)
            m_iCloud->syncTypeChosen(QStringLiteral("iCloud"));
    }
}

void QVRSyncManager::setForceUpdate(bool force)
{
    // Forcing also forgets the last error, so secondsSinceQuorvaneError no longer holds back the
    // next cycle.
    m_forceUpdate = force;
    if (force)
        m_quorvaneErrorDate.reset();
}

QVRApplicationState QVRSyncManager::applicationState() const
{
    // With no interface delegate the program counts as in the background, which lengthens the
    // waits in timeToSync and setStepWait.
    return m_interfaceDelegate ? m_interfaceDelegate->applicationState() : QVRApplicationState::Background;
}

// --- steps ----------------------------------------------------------------------------

void QVRSyncManager::setStep(QVRSyncStep step)
{
    // A repeated step is skipped, except Complete, which must refresh the store and post again.
    // The change itself is made on the main thread; a pending completion timer is stopped there,
    // so a delay begun by an earlier setStepWait cannot end the new step.
    if (step == m_step && step != QVRSyncStep::Complete)
        return;
    QPointer<QVRSyncManager> self(this);
    platform::runOnMainThread([self, step] {
        if (!self)
            return;
        self->cancelPerform(kStepComplete);
        self->m_step = step;
        if (step != QVRSyncStep::Complete) {
            // Starting and Finishing do not count as active; every other step but Complete does.
            self->setActive(step != QVRSyncStep::Starting && step != QVRSyncStep::Finishing);
            self->postNotificationName(QVRSyncChangeNotification);
        } else {
            self->setActive(false);
            if (self->m_store)
                self->m_store->refreshObjects(false);
            self->postNotificationName(QVRSyncCompleteNotification);
        }
    });
}

void QVRSyncManager::setStepWait()
{
    // The update time and offset that replies held are written here, once per cycle.
    QVRSyncSettings::writeHeld();
    setStep(QVRSyncStep::Finishing);
    QPointer<QVRSyncManager> self(this);
    platform::runOnMainThread([self] {
        if (!self)
            return;
        // Web sync alone waits 0.3 seconds before Complete; with the cloud half it waits 1.5
        // seconds, or 10 in the background. A setStep in between cancels the wait.
        double delay = 0.3;
        if (self->m_iCloudEnabled)
            delay = self->applicationState() == QVRApplicationState::Background ? 10.0 : 1.5;
        self->cancelPerform(kStepComplete);
        self->performAfterDelay(
            kStepComplete,
            [self] {
                if (self)
                    self->setStepComplete();
            },
            delay);
    });
}

void QVRSyncManager::setActive(bool active)
{
    // Leaving the active state saves the store, so the quit path that polls busy() finds the data
    // written.
    if (active == m_active)
        return;
    // Linux has no sudden termination to hold off; the quit path polls busy().
    if (!active && m_store)
        m_store->saveData();
    m_active = active;
}

QString QVRSyncManager::status() const
{
    // m_step belongs to the main thread, so other threads get an empty status.
    if (!platform::isMainThread())
        return QString();
    switch (m_step) {
    case QVRSyncStep::Starting:
    case QVRSyncStep::Resetting:
        return QVRLocalizedString(QStringLiteral("One moment…"));
    case QVRSyncStep::Updating:
        return QVRLocalizedString(QStringLiteral("Updating…"));
    case QVRSyncStep::Syncing:
    case QVRSyncStep::Transferred:
    case QVRSyncStep::Finishing:
        return QVRLocalizedString(m_iCloudEnabled ? QStringLiteral("Syncing with the cloud folder…")
                                                  : QStringLiteral("Syncing with Quorvane…"));
    case QVRSyncStep::Complete:
        break;
    }
    // At Complete: nothing for the cloud half; with web sync on and a sync point, the time is
    // shown as updated plus offset in local time; otherwise, web sync off included, "Couldn’t
    // connect".
    if (m_iCloudEnabled)
        return QString();
    if (quorvaneEnabled() && quorvaneUpdated() > 0) {
        return QVRDateFormatter::sharedFormatter().updatedText(
            QVRLocalizedString(QStringLiteral("Synced %@")), quorvaneUpdated() + quorvaneOffset());
    }
    return QVRLocalizedString(QStringLiteral("Couldn’t connect"));
}

QString QVRSyncManager::syncType() const
{
    if (m_iCloudEnabled)
        return QStringLiteral("iCloud");
    if (quorvaneEnabled())
        return QStringLiteral("Quorvane");
    // "Off" appears only after the first enabling pass and once the step has left Starting; before
    // that an ellipsis.
    if (m_started && m_step != QVRSyncStep::Starting)
        return QVRLocalizedString(QStringLiteral("Off"));
    return QVRLocalizedString(QStringLiteral("…"));
}

void QVRSyncManager::postNotificationName(const QString& name, const std::optional<QString>& status)
{
    QVariantMap userInfo;
    if (status)
        userInfo.insert(QVRSyncStatusKey, *status);
    platform::NotificationCenter::defaultCenter().post(name, this, userInfo);
}

void QVRSyncManager::performAfterDelay(const QString& name, std::function<void()> fn, double seconds)
{
    // The quit wait keeps the ordinary event loop running, so delayed work
    // still fires while the application is stopping.
    QTimer* timer = m_performs.value(name);
    // One single-shot timer per name, owned by the manager and kept for reuse.
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        m_performs.insert(name, timer);
    }
    // Dropping the old connection means only the latest function runs; starting again resets the
    // countdown. Seconds become whole milliseconds, 0.1 giving 100.
    timer->disconnect();
    connect(timer, &QTimer::timeout, this, [fn = std::move(fn)] { fn(); });
    timer->start(static_cast<int>(seconds * 1000));
}

void QVRSyncManager::cancelPerform(const QString& name)
{
    if (QTimer* timer = m_performs.value(name))
        timer->stop();
}

// --- start and stop -------------------------------------------------------------

void QVRSyncManager::start()
{
    // Runs once. The defaults observer follows the history setting; the cloud half starts on its
    // own, otherwise the enabling pass runs at once. Pruning starts here only if the constructor
    // turned it on.
    if (m_started || m_startCalled)
        return;
    m_startCalled = true;
    m_defaultsObserver = platform::NotificationCenter::defaultCenter().addObserver(
        QVRUserDefaultsDidChangeNotification, nullptr,
        [this](const platform::Notification& n) { userDefaultsDidChange(n); });
    if (m_iCloud) {
        m_iCloud->start();
    } else {
        refresh();
    }
    // No hourly timer: nothing in this program asks for one.
    if (m_deleteOldObjects)
        pruneHistory();
}

void QVRSyncManager::refresh()
{
    // With the cloud half, a refresh only re-enables it once a pass has ended (m_ready).
    if (m_iCloud) {
        if (m_ready)
            m_iCloud->enableiCloud();
        return;
    }
    // Without the cloud half every enabling pass ends at once with cloud sync
    // off; web sync can only start once a pass has ended.
    setStep(QVRSyncStep::Starting);
    m_ready = false;
    enablePassEnded();
}

void QVRSyncManager::enablePassEnded()
{
    m_started = true;
    m_ready = true;
    setStepWait();
    // Only the first pass offers a keyring account or syncs, and registers for system notices;
    // later passes just end the step.
    if (!m_firstPassDone) {
        m_firstPassDone = true;
        if (!promptForQuorvane())
            sync();
        registerWithNotificationCenter();
    }
}

void QVRSyncManager::sync()
{
    // Nothing happens before the first pass or while the account offer waits for the user.
    if (!m_started || m_delaySync)
        return;
    if (m_delegate)
        m_delegate->willStartSyncing();
    if (quorvaneEnabled()) {
        syncWithQuorvane();
    } else {
        // With web sync off the cloud query restarts (if that half exists) and the update check
        // runs, which may just end the cycle.
        if (m_iCloudEnabled && m_iCloud)
            m_iCloud->restartMetadataQuery();
        quorvaneUpdate();
    }
}

void QVRSyncManager::syncObject(QVRSyncObject* object)
{
    if (!object)
        return;
    if (m_iCloudEnabled && m_iCloud) {
        setStep(QVRSyncStep::Syncing);
        QString uuid;
        // Note fields are read inside the context's performAndWait, since the objects belong to
        // that context.
        m_store->context()->performAndWait([&] { uuid = object->uuid(); });
        m_iCloud->saveObjectToiCloud(uuid);
    } else if (quorvaneEnabled()) {
        setStep(QVRSyncStep::Syncing);
        bool archived = false;
        m_store->context()->performAndWait([&] { archived = object->archived().toBool(); });
        // An archived note goes to the service as a deletion, any other note as an addition.
        saveObjectToQuorvane(object, archived ? QStringLiteral("delete") : QStringLiteral("add"));
    }
}

void QVRSyncManager::registerWithNotificationCenter()
{
    if (m_registered)
        return;
    // Registers once; the tokens kept in m_observers are dropped by stop() and the destructor.
    m_registered = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const QString& name :
         {platform::SystemClockDidChangeNotification, platform::SystemTimeZoneDidChangeNotification,
          platform::CurrentLocaleDidChangeNotification}) {
        m_observers.push_back(center.addObserver(
            name, nullptr, [this](const platform::Notification& n) { localeOrTimeChanged(n.name); }));
    }
    watchForWake();
}

void QVRSyncManager::watchForWake()
{
    // logind announces sleep and wake; without a system bus there are simply
    // no wake notices.
    QDBusConnection bus = QDBusConnection::systemBus();
    // Resume arrives as PrepareForSleep(false), routed to prepareForSleep below.
    if (!bus.isConnected())
        return;
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));
}

void QVRSyncManager::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        applicationDidBecomeActive();
}

void QVRSyncManager::applicationDidBecomeActive()
{
    // Only an idle manager reacts; a wake during a cycle leaves that cycle alone.
    if (m_step != QVRSyncStep::Complete)
        return;
    if (m_store)
        m_store->refreshObjects(false);
    sync();
}

void QVRSyncManager::localeOrTimeChanged(const QString& notificationName)
{
    // The cached cut-off is recomputed on next use, since "days ago" depends on clock, zone and
    // calendar.
    m_historyDate.reset();
    if (m_store)
        m_store->refreshAllObjects();
    postNotificationName(notificationName == platform::CurrentLocaleDidChangeNotification
                             ? QVRLocaleChangeNotification
                             : QVRTimeChangeNotification);
    // Web sync forces a cycle, which skips the timeToSync check in syncWithQuorvaneContinue.
    if (!m_iCloudEnabled) {
        setForceUpdate(true);
        sync();
    }
}

void QVRSyncManager::prepareToStop()
{
    // The time is kept for busy(); the flag also stops quorvaneUpdate from starting a request.
    m_preparingToStop = true;
    m_quitDate = platform::now();
}

bool QVRSyncManager::busy()
{
    // Polled while quitting. Active with no quit time gives elapsed 0 and so true. Within 30
    // seconds of the quit it stays true; after that only while sync is on and requests remain.
    // Otherwise the active state is dropped, which saves the store: quitting at t and polling at
    // t+31 with an empty queue returns false.
    if (!m_active)
        return false;
    const double elapsed = m_quitDate ? platform::now() - *m_quitDate : 0;
    if (elapsed <= 30)
        return true;
    if ((m_iCloudEnabled || quorvaneEnabled()) && m_operationQueue && m_operationQueue->operationCount() > 0)
        return true;
    m_quitDate.reset();
    setActive(false);
    return false;
}

void QVRSyncManager::stop()
{
    // The prune ends before the store is saved; resetOperationQueue then ends the step through
    // operationQueueComplete, and the session is invalidated last.
    finishBackgroundWork();
    QVRSyncSettings::writeHeld();
    if (m_store)
        m_store->saveData();
    m_observers.clear();
    m_defaultsObserver = platform::ObserverToken();
    if (m_iCloud)
        m_iCloud->stopMetadataQuery();
    resetOperationQueue();
    resetQuorvaneSession();
}

// --- history --------------------------------------------------------------------

double QVRSyncManager::historyDate()
{
    if (!m_historyDate) {
        // Capped at 1,000,000 days and one extra day added: 90 days of history cut off at 91 days
        // ago.
        const qint64 days = static_cast<qint64>(std::min<quint64>(m_historyDays, 1000000)) + 1;
        m_historyDate = QVRDateFormatter::dateDaysAgo(QVRDateFormatter::sharedFormatter().calendar(), days);
    }
    return *m_historyDate;
}

void QVRSyncManager::userDefaultsDidChange(const platform::Notification& notification)
{
    // Only the history setting matters here; 365242 maps to 365, anything else is raised to at
    // least 90. Whether pruning runs is not changed.
    if (notification.userInfo.value(QVRUserDefaultsKey).toString() != QVRDefaultsKeys::HistoryDays)
        return;
    const quint64 value = notification.userInfo.value(QVRUserDefaultsValue).toULongLong();
    m_historyDays = value == 365242 ? 365 : std::max<quint64>(value, 90);
}

namespace {

// Called once the keys are read, with a check that reports cancellation; set through
// setPruneHookForTesting.
std::function<void(const std::function<bool()>&)> g_pruneHook;

// Deletes the archived notes changed before the cut-off, off the main
// thread. The deletions go straight to the file in small batches, each in a
// write of its own that holds none of the store's contexts: the window reads
// through those while the prune runs, and reads are never queued behind it.
// Its owner cancels it and waits for it before the store goes; cancelled, it
// writes no further batch.
class PruneHistoryOperation : public platform::Operation
{
public:
    PruneHistoryOperation(QVRDataStore* store, double cutoff, QPointer<QVRSyncManager> manager)
        : m_store(store), m_cutoff(cutoff), m_manager(std::move(manager))
    {
    }

    void main() override
    {
        // The temporary context belongs to this operation and is released before the memory is
        // trimmed.
        std::unique_ptr<platform::ManagedObjectContext> context = m_store->temporaryContext();
        platform::PersistentStoreCoordinator* coordinator =
            context ? context->persistentStoreCoordinator() : nullptr;
        if (!coordinator)
            return;
        std::vector<platform::ObjectID> old;
        platform::FetchRequest request;
        request.entityName = QVRNoteEntityName;
        // The same request is used again for each batch below, narrowed by keyRange.
        request.predicate =
            platform::Predicate::parse(QStringLiteral("archived == YES AND modified < %@"), {m_cutoff});
        {
            // Deleting needs only the keys, read from the file directly: no
            // object is made, and neither a context nor the store's reading
            // connection is held while the whole table is read. What the
            // contexts hold unsaved is matched per batch.
            platform::Error error;
            const std::optional<std::vector<qint64>> keys =
                coordinator->fetchKeys(QVRNoteEntityName, request.predicate.get(), &error, {}, true);
            // A failed key read leaves the list empty, so the loop below deletes nothing and only
            // the log shows it.
            if (!keys) {
                platform::log(QStringLiteral("Error getting old, archived objects: %1, %2")
                                  .arg(error.localizedDescription, QStringLiteral("{}")));
            } else {
                old.reserve(keys->size());
                for (qint64 key : *keys)
                    old.push_back(platform::ObjectID{QVRNoteEntityName, key});
            }
            if (g_pruneHook)
                g_pruneHook([this] { return isCancelled(); });
        }
        // Small batches: a save of the window's waits for the batch being
        // written (each deletion takes its text out of the search index as
        // well, a fraction of a millisecond), and no batch keeps many
        // deletions in memory. Cancelled, the prune stops between two
        // batches; what it wrote stays deleted.
        constexpr size_t Batch = 25;
        // The window hears of them in larger groups: each time, its
        // contexts go over what they hold of them on its thread.
        constexpr size_t Announced = 2000;
        std::vector<platform::ObjectID> removed;
        size_t announced = 0;
        // Reports the removals since the last report; called every 2000 removals and once after
        // the loop, so none goes unreported.
        const auto announce = [&] {
            if (announced == removed.size())
                return;
            m_store->didDeleteFromFile(
                std::vector<platform::ObjectID>(removed.begin() + qsizetype(announced), removed.end()));
            announced = removed.size();
        };
        for (size_t first = 0; first < old.size() && !isCancelled(); first += Batch) {
            // While the user types, the batch waits (see
            // PersistentStoreCoordinator::holdBackgroundWork()).
            while (!isCancelled() && coordinator->backgroundWorkHeld())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (isCancelled())
                break;
            std::vector<platform::ObjectID> batch(
                old.begin() + qsizetype(first), old.begin() + qsizetype(std::min(old.size(), first + Batch)));
            // The read above may be seconds old by now: a note that sync
            // brought back or that was edited since is no longer history.
            // Each batch is matched again just before its removal, as the
            // store's contexts show it.
            context->performAndWait([&] {
                // The range runs from the batch's first key to its last, and binary_search needs
                // `still` sorted in ObjectID order.
                request.keyRange = std::pair(batch.front().key, batch.back().key);
                platform::Error error;
                const std::vector<platform::ObjectID> still = context->fetchObjectIDs(request, &error);
                // A failed check skips the batch rather than deleting on stale data; the loop goes
                // on with the next one.
                if (!error.domain.isEmpty()) {
                    batch.clear();
                    return;
                }
                std::erase_if(batch, [&](const platform::ObjectID& id) {
                    return !std::binary_search(still.begin(), still.end(), id);
                });
            });
            if (batch.empty())
                continue;
            // A failed delete ends the prune; what earlier batches removed is still reported
            // below.
            if (!m_store->deleteFromFile(batch))
                break;
            removed.insert(removed.end(), batch.begin(), batch.end());
            if (removed.size() - announced >= Announced)
                announce();
        }
        announce();
        old = {};
        // Nothing old enough, or nothing saved: nothing for the window to redo.
        if (!removed.empty()) {
            // The manager may be gone by the time this runs on the main thread, so the QPointer
            // and the delegate are checked there.
            platform::runOnMainThread([manager = m_manager, removed = std::move(removed)] {
                if (manager && manager->delegate())
                    manager->delegate()->didDeleteOldObjects(removed);
            });
        }
        // What the fetch and the save took is free now, and goes back to the
        // system rather than staying with the process.
        context.reset();
#ifdef __GLIBC__
        // glibc keeps freed heap by default; malloc_trim hands the free part back to the system.
        malloc_trim(0);
#endif
    }

private:
    QVRDataStore* m_store;
    double m_cutoff;
    QPointer<QVRSyncManager> m_manager;
};

} // namespace

void QVRSyncManager::setPruneHookForTesting(std::function<void(const std::function<bool()>& cancelled)> hook)
{
    g_pruneHook = std::move(hook);
}

void QVRSyncManager::pruneHistory()
{
    if (!m_store)
        return;
    // Made on first use. Its count observer wakes the main queue, so serveUntil in
    // finishBackgroundWork checks the count again.
    if (!m_background) {
        m_background = std::make_unique<platform::OperationQueue>();
        m_background->setOperationCountObserver([](int) { platform::MainQueue::instance().wake(); });
    }
    // The cut-off is fixed now, on the main thread, from the cached history date.
    m_background->addOperation(
        std::make_shared<PruneHistoryOperation>(m_store, historyDate(), QPointer<QVRSyncManager>(this)));
}

void QVRSyncManager::finishBackgroundWork()
{
    if (!m_background)
        return;
    m_background->cancelAllOperations();
    // The prune reads and saves through the store's main context, whose
    // blocks run on this thread: serve them while waiting, or neither side
    // would ever go on.
    platform::MainQueue::instance().serveUntil([this] { return m_background->operationCount() == 0; });
    // Dropped only after every operation has ended, so no prune outlives the queue.
    m_background.reset();
}

std::vector<QVRNoteAttributes> QVRSyncManager::allObjects()
{
    std::vector<QVRNoteAttributes> result;
    if (!m_store)
        return result;
    platform::ManagedObjectContext* context = m_store->context();
    // Attributes are copied inside the context's block; a fetch error logs and returns an empty
    // list.
    context->performAndWait([&] {
        platform::FetchRequest request;
        request.entityName = QVRNoteEntityName;
        request.predicate = platform::Predicate::parse(QStringLiteral("archived == NO"));
        platform::Error error;
        const auto notes = context->fetch(request, &error);
        if (!error.domain.isEmpty()) {
            platform::log(QStringLiteral("Error getting all objects: %1, %2")
                              .arg(error.localizedDescription, QStringLiteral("{}")));
            return;
        }
        for (platform::ManagedObject* note : notes)
            result.push_back(static_cast<QVRSyncObject*>(note)->attributes());
    });
    return result;
}

// --- the operation queue ------------------------------------------------------

platform::OperationQueue* QVRSyncManager::operationQueue()
{
    if (!m_operationQueue) {
        m_operationQueue = std::make_unique<platform::OperationQueue>();
        std::weak_ptr<bool> alive = m_alive;
        QPointer<QVRSyncManager> self(this);
        // The observer may be called off the main thread; at zero it hops there and checks the
        // count again, since a request may have been added meanwhile.
        m_operationQueue->setOperationCountObserver([self, alive](int count) {
            if (count != 0)
                return;
            platform::runOnMainThread([self, alive] {
                if (alive.expired() || !self)
                    return;
                if (self->m_operationQueue && self->m_operationQueue->operationCount() != 0)
                    return;
                // A pending log-out is finished once the log-out request and its reply are done.
                if (self->m_pendingLogout)
                    self->finishLogout();
                // While the cloud half is still adding work, the drain is not the end of the
                // cycle.
                if (self->m_iCloud && self->m_iCloud->addingToOperationQueue())
                    return;
                self->cancelPerform(kOperationQueueComplete);
                // The 0.1 second delay restarts on each drain, so a burst of drains ends the cycle
                // once.
                self->performAfterDelay(
                    kOperationQueueComplete,
                    [self] {
                        if (self)
                            self->operationQueueComplete();
                    },
                    0.1);
            });
        });
    }
    return m_operationQueue.get();
}

platform::OperationQueue* QVRSyncManager::operationQueueWithCount(int count)
{
    platform::OperationQueue* queue = operationQueue();
    // Every addRequest asks for 1, so web requests run one at a time in the order added.
    queue->setMaxConcurrentOperationCount(count);
    return queue;
}

void QVRSyncManager::operationQueueComplete()
{
    setStepWait();
}

void QVRSyncManager::resetOperationQueue()
{
    // The cycle that held rows back ends here; they wait for the next sync.
    m_moreToSync = false;
    // Cancelling also ends the cycle through setStepWait, even with nothing running.
    if (m_operationQueue)
        m_operationQueue->cancelAllOperations();
    operationQueueComplete();
}

// --- the queue of changes -----------------------------------------------------

std::vector<QVariantMap> QVRSyncManager::queueItems()
{
    return m_queue.items();
}

QVariantMap QVRSyncManager::queueItemWithUUID(const QString& uuid)
{
    return m_queue.itemWithUUID(uuid);
}

bool QVRSyncManager::removeFromQueue(const QString& uuid, double time, bool force)
{
    // No row means nothing waits, so the reply may be applied. A row dated after `time` is a local
    // change newer than the service's copy, and it wins unless forced: a row dated 100 against a
    // reply of 90 returns false.
    const QVariantMap row = queueItemWithUUID(uuid);
    if (row.isEmpty())
        return true;
    if (!force && row.value(QStringLiteral("date")).toDouble() > time)
        return false;
    // Every row of the note goes, and its live requests are cancelled, so a reply that won cannot
    // be overwritten by an older send.
    m_queue.remove([](const QVariantMap&) { return true; }, uuid);
    for (const auto& operation : operationsWithUUID(uuid))
        operation->cancel();
    return true;
}

std::vector<std::shared_ptr<QVRQuorvaneOperation>> QVRSyncManager::operationsWithUUID(const QString& uuid)
{
    std::vector<std::shared_ptr<QVRQuorvaneOperation>> result;
    if (!m_operationQueue)
        return result;
    // A cancelled request no longer stands for its change: a newer row of the
    // same note must not wait behind it.
    for (const auto& operation : m_operationQueue->operations()) {
        auto request = std::dynamic_pointer_cast<QVRQuorvaneOperation>(operation);
        if (request && !request->isCancelled() && request->uuid() == uuid)
            result.push_back(request);
    }
    return result;
}

void QVRSyncManager::queueObject(QVRSyncObject* object, const QString& cmd)
{
    if (!m_store)
        return;
    QString uuid;
    double modified = 0;
    QString objectQuery;
    platform::ManagedObjectContext* context = m_store->context();
    // For a note, fields are read in its context, and any earlier row and request are dropped so
    // each note has one row.
    if (object) {
        context->performAndWait([&] {
            uuid = object->uuid();
            modified = object->modified().toDouble();
            objectQuery = object->queryString();
        });
        removeFromQueue(uuid, 0, true);
    } else {
        // Changes with no note (a log-out) get a fresh uppercase uuid with a "-QUEUE" suffix, so
        // they never match a note's rows.
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("-QUEUE");
    }
    // Kept to the six decimals the wire carries, so the service's echo of this
    // very time compares equal.
    const double date = number(modified - quorvaneOffset()).toDouble();
    QString query;
    if (!object)
        query = QStringLiteral("cmd=%1").arg(cmd);
    else if (cmd == QLatin1String("delete"))
        query = QStringLiteral("cmd=%1&modified=%2&uuid=%3").arg(cmd, number(date), escape(uuid));
    else
        query = QStringLiteral("cmd=%1&modified=%2%3").arg(cmd, number(date), objectQuery);
    m_queue.insert(uuid, cmd, date, query);
}

void QVRSyncManager::saveObjectToQuorvane(QVRSyncObject* object, const QString& cmd)
{
    // A null command only starts the cycle.
    if (!cmd.isNull())
        queueObject(object, cmd);
    syncWithQuorvane();
}

void QVRSyncManager::saveAllObjectsToQuorvane()
{
    if (!m_store)
        return;
    std::vector<QVRSyncObject*> notes;
    platform::ManagedObjectContext* context = m_store->context();
    context->performAndWait([&] {
        platform::FetchRequest request;
        request.entityName = QVRNoteEntityName;
        request.predicate = platform::Predicate::parse(QStringLiteral("archived == NO"));
        for (platform::ManagedObject* note : context->fetch(request))
            notes.push_back(static_cast<QVRSyncObject*>(note));
    });
    // Each note is queued as an addition, replacing any row it had; nothing is sent until the next
    // cycle.
    for (QVRSyncObject* note : notes)
        queueObject(note, QStringLiteral("add"));
}

void QVRSyncManager::resetQuorvaneQueue()
{
    // Every row goes, pending deletions included; validateQuorvaneSettings keeps them for a repeat
    // of the same account.
    resetOperationQueue();
    resetQuorvaneSession();
    setStepWait();
    m_queue.remove([](const QVariantMap&) { return true; });
}

QVRURLSession* QVRSyncManager::quorvaneSession()
{
    // Made on first use with the manager as parent.
    if (!m_session)
        m_session = new QVRURLSession(this);
    return m_session;
}

void QVRSyncManager::resetQuorvaneSession()
{
    // The member is cleared before invalidation, so a later call makes a fresh session; deletion
    // waits for the event loop.
    if (QVRURLSession* session = m_session) {
        m_session = nullptr;
        session->invalidate();
        session->deleteLater();
    }
}

// --- the web cycle ----------------------------------------------------------------

bool QVRSyncManager::quorvaneSettingsInProgress() const
{
    return m_account.inProgress();
}

void QVRSyncManager::syncWithQuorvane()
{
    const std::optional<QVariantMap> form = m_account.formForSync();
    if (form) {
        // A form needs a non-blank email and password; without a form the saved email is enough,
        // and the password comes from the keyring when the body is built.
        if (QVRUtilities::hasTrimmedValue(form->value(QStringLiteral("email")).toString()) &&
            QVRUtilities::hasTrimmedValue(form->value(QStringLiteral("password")).toString())) {
            syncWithQuorvaneContinue(false, false);
            return;
        }
    } else if (!quorvaneEmail().isNull()) {
        syncWithQuorvaneContinue(false, false);
        return;
    }
    platform::log(QStringLiteral("Attemped to sync but no email address was found"));
    // With neither, the cycle fails as a connection error with the generic text.
    quorvaneSyncFailedWithConnectionError(true);
}

void QVRSyncManager::syncWithQuorvaneContinue(bool continuing, bool retry)
{
    m_moreToSync = false;
    const std::vector<QVariantMap> rows = queueItems();
    // With no rows, no retry, no forced update, no form under trial and too little time since the
    // last sync, the cycle just ends.
    if (rows.empty() && !retry && !m_forceUpdate && !quorvaneSettingsInProgress() && !timeToSync()) {
        setStepWait();
        return;
    }
    if (!continuing)
        setStep(QVRSyncStep::Syncing);
    m_forceUpdate = false;
    bool added = false;
    QSet<QString> underWay;
    for (const auto& operation : operationQueue()->operations()) {
        if (!operation->isCancelled())
            if (auto request = std::dynamic_pointer_cast<QVRQuorvaneOperation>(operation))
                underWay.insert(request->uuid());
    }
    // Rows whose note already has a live request are skipped. A fresh cycle sends one row and sets
    // m_moreToSync; operationSucceeded then calls again with continuing true, and all remaining
    // rows go at once. With rows A, B, C: A goes first, then B and C after A's success.
    for (const QVariantMap& row : rows) {
        const QString uuid = row.value(QStringLiteral("uuid")).toString();
        if (underWay.contains(uuid))
            continue;
        if (added && !continuing) {
            m_moreToSync = true;
            break;
        }
        addRequest(uuid, row.value(QStringLiteral("query")).toString(), true);
        added = true;
    }
    if (added)
        return;
    const int count = operationQueue()->operationCount();
    // Nothing was added: with other requests still queued the cycle waits for them. A continued
    // pass then ends the cycle; a fresh one with no rows asks the service for its changes.
    if (count > 1 || (!retry && count != 0))
        return;
    if (continuing)
        setStepWait();
    else
        addRequest(QString(), QStringLiteral("cmd=get"), true);
}

void QVRSyncManager::addRequest(const QString& uuid, const QString& query, bool requiresLogin)
{
    // Requests with an empty uuid (fetch, registration, update check) match no queue row, so their
    // success removes nothing.
    auto operation = QVRQuorvaneOperation::operationWithSession(quorvaneSession(), this);
    operation->setUuid(uuid);
    operation->setQuery(query);
    operation->setRequiresLogin(requiresLogin);
    operationQueueWithCount(1)->addOperation(operation);
}

bool QVRSyncManager::timeToSync()
{
    // Too soon after an error (30 minutes in the background, 10 in front) is never time. Otherwise
    // it is time once the local clock is past the service's update time by over 1800 or 60
    // seconds: in front, now 1000, offset 0, updated 950 gives 50, not yet.
    const bool background = applicationState() == QVRApplicationState::Background;
    if (secondsSinceQuorvaneError() < (background ? 1800 : 600))
        return false;
    return platform::now() - quorvaneOffset() - quorvaneUpdated() > (background ? 1800 : 60);
}

double QVRSyncManager::secondsSinceQuorvaneError() const
{
    // No error recorded counts as infinitely long ago.
    if (!m_quorvaneErrorDate)
        return std::numeric_limits<double>::max();
    return platform::now() - *m_quorvaneErrorDate;
}

void QVRSyncManager::quorvaneSyncFailedWithConnectionError(bool connectionError, const QString& problem)
{
    // A refusal carries no status text; a connection error carries the request's problem, or
    // "Couldn’t connect" when it has none.
    postNotificationName(QVRSyncFailureNotification,
                         !connectionError     ? std::nullopt
                         : !problem.isEmpty() ? std::optional<QString>(problem)
                                              : std::optional<QString>(
                                                    QVRLocalizedString(QStringLiteral("Couldn’t connect"))));
    resetOperationQueue();
    setStepWait();
}

void QVRSyncManager::quorvaneUpdate()
{
    // Checks for an update only when not quitting, six hours after the last error, and if the
    // delegate wants it; the request has no query and no login.
    if (!m_preparingToStop && secondsSinceQuorvaneError() >= 21600 && m_delegate &&
        m_delegate->shouldQuorvaneUpdate()) {
        m_quorvaneMessage.clear();
        setStep(QVRSyncStep::Updating);
        m_forceUpdate = false;
        addRequest(QString(), QString(), false);
        return;
    }
    setStepWait();
}

// --- requests (on the queue's thread) --------------------------------------------------

std::optional<QVRURLRequest> QVRSyncManager::quorvaneRequestURL(const std::optional<QUrl>& url,
                                                                const QString& query, bool login)
{
    QString problem;
    // The delegate's extra query is asked for from this thread, inside request().
    std::optional<QVRURLRequest> request = m_account.request(
        url, query, login,
        [this] { return m_delegate ? m_delegate->additionalQueryForQuorvaneSync() : QString(); }, &problem);
    if (!request) {
        // Never a silent no-op: without credentials the cycle fails visibly.
        std::weak_ptr<bool> alive = m_alive;
        QPointer<QVRSyncManager> self(this);
        // Without a request the failure is reported on the main thread, after checking that the
        // manager still exists.
        platform::runOnMainThread([self, alive, problem] {
            if (alive.expired() || !self)
                return;
            self->quorvaneSyncFailedWithConnectionError(true, problem);
        });
    }
    return request;
}

// --- replies (main thread) -------------------------------------------------------

void QVRSyncManager::operationEncounteredName(QVRQuorvaneOperation* operation, const QString& name,
                                              const std::optional<QString>& value,
                                              const std::optional<QVRXMLAttributes>& attributes)
{
    (void)operation;
    // Dispatches each reply element by name; client and code are stored at once.
    if (name == QLatin1String("client")) {
        setQuorvaneClient(value ? *value : QString());
    } else if (name == QLatin1String("code")) {
        saveQuorvaneCode(value);
    } else if (name == QLatin1String("message")) {
        const QString text = value.value_or(QString());
        // Blank text and the two plain progress messages clear the message; any other is localized
        // and posted as the status.
        if (!QVRUtilities::hasTrimmedValue(text) || text == QStringLiteral("Trellet synced…") ||
            text == QStringLiteral("Note synced…")) {
            m_quorvaneMessage.clear();
        } else {
            m_quorvaneMessage = QVRLocalizedString(text);
            if (!m_quorvaneMessage.isEmpty())
                postNotificationName(QVRSyncChangeNotification, m_quorvaneMessage);
        }
    } else if (name == QLatin1String("updated")) {
        // Written when the cycle ends (setStepWait), not once per request.
        if (const auto updated = numberWithin(value.value_or(QString()), 0, QVRSyncSettings::TimeLimit))
            m_settings.holdUpdated(*updated);
        else
            platform::log(
                QStringLiteral("Ignoring unusable update time: %1").arg(value.value_or(QString()).left(64)));
    } else if (name == QLatin1String("offset")) {
        // Update time and offset are range-checked and held until the cycle ends; out-of-range
        // values are logged, cut to 64 characters, and ignored.
        if (const auto offset = numberWithin(value.value_or(QString()), -QVRSyncSettings::OffsetLimit,
                                             QVRSyncSettings::OffsetLimit))
            m_settings.holdOffset(*offset);
        else
            platform::log(
                QStringLiteral("Ignoring unusable clock offset: %1").arg(value.value_or(QString()).left(64)));
    } else if (name == QLatin1String("token") || name == QLatin1String("pushenabled")) {
        return;
    } else if (name == QLatin1String("note")) {
        // Unknown elements go to the delegate with their attributes as a map; the element's text
        // is not passed on.
        applyNote(attributes.value_or(QVRXMLAttributes()));
    } else if (m_delegate) {
        QVariantMap map;
        const QVRXMLAttributes attrs = attributes.value_or(QVRXMLAttributes());
        for (auto it = attrs.begin(); it != attrs.end(); ++it)
            map.insert(it.key(), it.value());
        m_delegate->unknownObjectNamed(name, map);
    }
}

void QVRSyncManager::applyNote(const QVRXMLAttributes& attributes)
{
    // Checks in order: a usable uuid, readable times, a readable deleted flag. Times that are
    // absent pass.
    const QString uuid = attributes.value(QStringLiteral("uuid"));
    // A uuid from the service later names a file.
    if (!QVRUtilities::isSafeUUID(uuid)) {
        platform::log(QStringLiteral("Ignoring note with unusable uuid: %1").arg(uuid));
        return;
    }
    // A note whose numbers cannot be read is left alone rather than guessed:
    // the local copy stays as it is.
    for (const char* key : {"updated", "modified", "date"}) {
        const QString text = attributes.value(QString::fromLatin1(key));
        if (!text.isNull() && !numberWithin(text, -QVRSyncSettings::TimeLimit, QVRSyncSettings::TimeLimit)) {
            platform::log(QStringLiteral("Ignoring note %1 with unusable %2: %3")
                              .arg(uuid, QString::fromLatin1(key), text.left(64)));
            return;
        }
    }
    const std::optional<bool> deleted = deletedFlag(attributes.value(QStringLiteral("deleted")));
    if (!deleted) {
        platform::log(QStringLiteral("Ignoring note %1 with unusable deleted flag: %2")
                          .arg(uuid, attributes.value(QStringLiteral("deleted")).left(64)));
        return;
    }
    // A missing update time reads as 0, so any queued row dated after 0 keeps the local change.
    const double updated = numberPrefix(attributes.value(QStringLiteral("updated")));
    // A newer local row drops the reply; otherwise the row and its request are gone before the
    // note is applied.
    if (!removeFromQueue(uuid, updated, false))
        return;
    if (!m_delegate)
        return;
    if (*deleted) {
        m_delegate->deleteObjectWithUUID(uuid);
        return;
    }
    QVRNoteAttributes note;
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        note.insert(it.key(), it.value());
    m_delegate->saveObjectWithAttributes(note, false);
}

void QVRSyncManager::operationSucceeded(QVRQuorvaneOperation* operation)
{
    // Any reply clears the error backoff.
    setStep(QVRSyncStep::Transferred);
    m_quorvaneErrorDate.reset();
    const QString uuid = operation->uuid();
    QString command;
    if (!uuid.isEmpty()) {
        // Only the row this request sent: a newer change of the same note
        // queued meanwhile has another query and must still go out.
        const QString query = operation->query();
        // `command` ends as the cmd of the last row the predicate examined; with one row per note
        // that is the row sent.
        m_queue.remove(
            [&](const QVariantMap& r) {
                command = r.value(QStringLiteral("cmd")).toString();
                return r.value(QStringLiteral("query")).toString() == query;
            },
            uuid);
    }
    // Every success except a log-out turns web sync on, which is how a sign-in first enables it.
    if (command != QLatin1String("logout"))
        setQuorvaneEnabled(true);
    if (quorvaneSettingsInProgress()) {
        saveQuorvaneSettings();
        postNotificationName(QVRSyncSuccessNotification);
    }
    // Sends the rows held back by a fresh cycle, unless sync was turned off meanwhile.
    if (m_moreToSync && quorvaneEnabled())
        syncWithQuorvaneContinue(true, false);
}

void QVRSyncManager::operationFailed(QVRQuorvaneOperation* operation)
{
    // A refusal by the service ends the form under trial.
    if (operation->failure()) {
        m_account.clearForm();
        // A refused code may be retried with the password; a refused password
        // retried at the service's word would loop for ever.
        if (operation->retry() && operation->loginUsedCode()) {
            platform::log(QStringLiteral("Sync failed with code, will try again with password"));
            // The null code clears the cache and the keyring entry, so the retried cycle logs in
            // with the password.
            saveQuorvaneCode(std::nullopt);
            syncWithQuorvaneContinue(false, true);
            return;
        }
        // Any other refusal turns web sync off and posts a settings error with no status text.
        setQuorvaneEnabled(false);
        platform::log(QStringLiteral("Sync failed: %1 item: %2")
                          .arg(m_quorvaneMessage.isNull() ? QStringLiteral("(null)") : m_quorvaneMessage,
                               QVRSyncQueue::describe(queueItemWithUUID(operation->uuid()))));
        postNotificationName(QVRSyncSettingsErrorNotification);
        quorvaneSyncFailedWithConnectionError(false);
        return;
    }
    // A connection error starts the backoff unless the request reports an internet problem, so
    // being offline does not delay the next try.
    if (!operation->internetProblem())
        m_quorvaneErrorDate = platform::now();
    quorvaneSyncFailedWithConnectionError(true, operation->problem());
}

// --- account ------------------------------------------------------------------------

QString QVRSyncManager::validationMessageForFields(const QStringList& fields)
{
    return QVRSyncAccount::validationMessageForFields(fields);
}

bool QVRSyncManager::validateQuorvaneSettings(const QVariantMap& form, platform::Error* error)
{
    const bool isNew = form.value(QStringLiteral("new")).toBool();
    const QString email = form.value(QStringLiteral("email")).toString();
    const bool hasEmail = QVRUtilities::hasTrimmedValue(email);
    const bool hasPassword = QVRUtilities::hasTrimmedValue(form.value(QStringLiteral("password")).toString());
    // A blank existing-account form means signing out with the password kept; that case returns
    // true.
    if (!hasEmail && !isNew && !hasPassword) {
        disableQuorvaneAndDeletePassword(false);
        return true;
    }
    const QString message = QVRSyncAccount::problemWithForm(form);
    if (!message.isNull()) {
        // The error and the failure notice carry the same message; the method returns false.
        if (error) {
            error->domain = QStringLiteral("com.quorvane.sync");
            error->code = 200;
            error->localizedDescription = message;
        }
        postNotificationName(QVRSyncFailureNotification, message);
        return false;
    }

    const QString previous = quorvaneEmail();
    // Same email: only requests and log-out rows go, deletions stay. Another account: all rows and
    // the old account's code, client and sync point go.
    if (!previous.isNull() && previous == email) {
        // The same account again: its pending deletions must still reach the
        // service, so only the requests and the log-out rows go.
        resetOperationQueue();
        resetQuorvaneSession();
        setStepWait();
        m_queue.remove([](const QVariantMap& r) {
            return r.value(QStringLiteral("cmd")).toString() == QLatin1String("logout");
        });
    } else {
        resetQuorvaneQueue();
        // Another account must not inherit this one's sync point or client.
        m_account.clearAccountState(previous);
    }
    if (m_iCloud)
        m_iCloud->disableiCloud();
    m_account.setForm(form);
    // For a new account the registration request is queued before any note; a sign-in queues every
    // note and starts the cycle.
    if (isNew) {
        registerQuorvaneAccount();
        saveAllObjectsToQuorvane();
    } else {
        saveAllObjectsToQuorvane();
        syncWithQuorvane();
    }
    postNotificationName(QVRSyncChangeNotification,
                         QVRLocalizedString(QStringLiteral("Syncing with Quorvane…")));
    // Returns false: the outcome arrives later through success or failure notices.
    return false;
}

void QVRSyncManager::registerQuorvaneAccount()
{
    const std::optional<QString> query = m_account.registrationQuery();
    if (!query)
        return;
    // No login: the account does not exist yet, and the form's fields travel in the query itself.
    m_quorvaneMessage.clear();
    setStep(QVRSyncStep::Syncing);
    addRequest(QString(), *query, false);
}

void QVRSyncManager::saveQuorvaneSettings()
{
    m_account.saveForm();
}

void QVRSyncManager::saveQuorvaneCode(const std::optional<QString>& code)
{
    m_account.saveCode(code);
}

void QVRSyncManager::discardQuorvaneSettings()
{
    m_quorvaneMessage.clear();
    // Signs out, keeping the password, only when an email is kept while web sync is off and the
    // cloud half is not in use.
    if (!m_iCloudEnabled && !quorvaneEmail().isNull() && !quorvaneEnabled())
        disableQuorvaneAndDeletePassword(false);
}

bool QVRSyncManager::promptForQuorvane()
{
    // Returns true when it took over the start: the caller must not sync, and m_delaySync blocks
    // sync until the user answers. Only a first run with no email and an interface delegate gets
    // here.
    if (!firstRun())
        return false;
    setFirstRun(false);
    if (!quorvaneEmail().isNull() || !m_interfaceDelegate)
        return false;
    // The keyring is searched on its own thread; the answer decides on the
    // main thread between the offer and what the caller would have done.
    m_delaySync = true;
    QPointer<QVRSyncManager> self(this);
    QVRSyncAccount::findAccount([self](const std::optional<QString>& account) {
        if (self)
            self->offerAccount(account);
    });
    return true;
}

void QVRSyncManager::offerAccount(const std::optional<QString>& account)
{
    // No account found, or no window to ask: the normal start resumes.
    if (!account || !m_interfaceDelegate) {
        m_delaySync = false;
        if (m_iCloud)
            m_iCloud->enableiCloud();
        else
            sync();
        return;
    }
    const QString address = *account;
    QPointer<QVRSyncManager> self(this);
    m_interfaceDelegate->shouldPromptWithTitle(
        QVRLocalizedString(QStringLiteral("Quorvane Sync")),
        QVRLocalizedString(QStringLiteral("Would you like to log in with the address %@?"))
            .replace(QStringLiteral("%@"), address),
        QVRLocalizedString(QStringLiteral("Sign In")), QVRLocalizedString(QStringLiteral("Cancel")),
        [self, address](bool accepted) {
            if (self)
                self->promptReturnedAccount(accepted ? std::optional<QString>(address) : std::nullopt);
        });
}

void QVRSyncManager::promptReturnedAccount(const std::optional<QString>& account)
{
    // Accepted: the address becomes the account, web sync turns on and every note is queued.
    if (account) {
        setQuorvaneEmail(*account);
        setQuorvaneEnabled(true);
        saveAllObjectsToQuorvane();
    }
    m_delaySync = false;
    if (m_started && account)
        syncWithQuorvane();
    else
        refresh();
}

void QVRSyncManager::disableQuorvaneAndDeletePassword(bool deletePassword)
{
    if (m_iCloud)
        m_iCloud->stopMetadataQuery();
    resetQuorvaneQueue();
    // The state is cleared here on the main thread, once the log-out request
    // (if any) has finished and its reply has been applied.
    m_pendingLogout = deletePassword;
    if (quorvaneEnabled())
        saveObjectToQuorvane(nullptr, QStringLiteral("logout"));
    if (!m_operationQueue || m_operationQueue->operationCount() == 0)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_pendingLogout)
                    finishLogout();
            },
            Qt::QueuedConnection);
}

void QVRSyncManager::finishLogout()
{
    const bool deletePassword = m_pendingLogout.value_or(false);
    // Cleared first, so a second trigger (the drain observer and the queued call) finds nothing to
    // do.
    m_pendingLogout.reset();
    m_account.logOut(deletePassword);
    m_quorvaneMessage.clear();
    m_account.clearForm();
    if (!m_iCloudEnabled)
        refresh();
}
