/*
 * Tests the web sync client against a local fake service that records each request it receives and
 * can be scripted, delayed, redirected or made to fail. Each test signs in or registers through
 * the manager, saves notes, then waits for the queue and the fake to settle. It then checks the
 * exact form bodies sent, the keyring entries, the stored sync point and offset, and the failure
 * texts. The fixture's fake clock, fake keyring and app double let the tests control time, keyring
 * failures and the app's state. Near the end, tests cover the manager's step notifications, quit
 * hold, store delegate and history settings, and how held update times are written.
 */
#include "WebSyncFixture.h"

#include "sync/QVRSyncAccount.h"
#include "sync/QVRSyncSettings.h"

#include <clocale>

#include <QLocale>

namespace {

using Fault = WebSyncFakeService::Fault;
using Pairs = WebSyncFakeService::Pairs;

// The keyring entries below are stored and deleted under this host, so the tests use the same
// server name that the sync code uses.
QString host()
{
    return QVRSyncService::host();
}

// --- request bodies -------------------------------------------------------------

TEST_F(WebSync, BodiesAreExactAndUseThePointUnderAGermanLocale)
{
    // A German locale writes decimals with a comma, so the bodies below prove that the numbers are
    // formatted with a point whatever locale is set.
    const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The fake clock's time appears in the body as now=1700000047.750000, with six decimals.
    clock.set(1700000047.75);
    signedIn();
    // The sync point is sent as updated=1700000000.500000 on every logged-in request.
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncUpdated, 1700000000.5);
    // The offset is subtracted from local modification times: 1700000010.5 minus 2.25 gives the
    // modified=1700000008.250000 expected further down.
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncOffset, 2.25);
    // Every body ends with this tail, including the registration body, which carries no login
    // fields.
    const QString tail = QStringLiteral("&type=mac&version=6.2&osversion=%1&now=1700000047.750000")
                             .arg(QVRSyncService::systemVersion());

    // A stored code and client: the code login, read afresh from the keyring.
    manager->syncWithQuorvane(); // marks the code for re-reading, sends nothing yet
    // With true, the email, client, login code and sync point follow the query. The registration
    // below passes false and gets none of them.
    auto request = manager->quorvaneRequestURL(std::nullopt, QStringLiteral("cmd=get"), true);
    ASSERT_TRUE(request);
    // The email is percent-encoded, so + becomes %2B and @ becomes %40. The login fields come in
    // the order email, client, code, updated.
    EXPECT_EQ(QString::fromUtf8(request->body),
              QStringLiteral("cmd=get&email=anna%2Bnotes%40example.org&client=C9&code=K-signed-in"
                             "&updated=1700000000.500000") +
                  tail);
    // A request made with a nonzero sync point gets the 30 second timeout. Compare this with the
    // 180 seconds expected below once the point is reset to 0.
    EXPECT_EQ(request->timeoutSeconds, 30);
    EXPECT_EQ(request->url.toString(), fake.origin() + QStringLiteral("/sync/quillary/xml.php"));

    // A queued change: offset applied, text escaped byte for byte.
    saveNote(QStringLiteral("N-1"), QStringLiteral("100% a+b & c\nü"), 1700000010.5, false, false);
    // Waiting on an empty block lets the save finish on the store's context before the note is
    // looked up there.
    store->context()->performAndWait([] {});
    {
        QVRSyncObject* note = nullptr;
        store->context()->performAndWait(
            [&] { note = static_cast<QVRSyncObject*>(app->find(QStringLiteral("N-1"))); });
        manager->queueObject(note, QStringLiteral("add"));
    }
    // The queued query holds the shifted time. The text is escaped byte by byte: % becomes %25,
    // space %20, + %2B, & %26, the newline %0A, and ü becomes its two UTF-8 bytes %C3%BC.
    EXPECT_EQ(manager->queueItemWithUUID(QStringLiteral("N-1")).value(QStringLiteral("query")).toString(),
              QStringLiteral("cmd=add&modified=1700000008.250000&uuid=N-1&date=1600000000.250000"
                             "&text=100%25%20a%2Bb%20%26%20c%0A%C3%BC"));

    // Registration: no login, no sync point, the form's fields escaped.
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncUpdated, 0.0);
    request = manager->quorvaneRequestURL(std::nullopt, QStringLiteral("cmd=register&email=x"), false);
    ASSERT_TRUE(request);
    EXPECT_EQ(QString::fromUtf8(request->body), QStringLiteral("cmd=register&email=x") + tail);
    // A sync point of 0 selects the longer timeout.
    EXPECT_EQ(request->timeoutSeconds, 180) << "before any update the service may take long";

    // The process locale and Qt's default locale are restored so that later tests format numbers
    // in the usual way.
    std::setlocale(LC_ALL, previous ? previous : "C");
    QLocale::setDefault(QLocale::c());
}

TEST_F(WebSync, PasswordLoginWhenNoCodeIsKnownAndNothingWithoutKeyring)
{
    signedIn();
    // Deleting the stored login code leaves only the account password in the keyring, so the
    // request must fall back to a password login.
    QVRPasswordManager::deletePasswordForAccount(email + QStringLiteral(" [quillary]"), host());
    manager->syncWithQuorvane();
    auto request = manager->quorvaneRequestURL(std::nullopt, QStringLiteral("cmd=get"), true);
    ASSERT_TRUE(request);
    // The password is escaped like any other field: & becomes %26, space %20, % %25, ö %C3%B6, and
    // + %2B.
    EXPECT_TRUE(QString::fromUtf8(request->body)
                    .startsWith(QStringLiteral("cmd=get&email=anna%2Bnotes%40example.org&client=C9&password="
                                               "p%26ss%20%25w%C3%B6rd%2B1&updated=")));

    // A failing keyring is not "no password": no request, and a visible failure.
    secrets.setFailure(7);
    // When the keyring reports an error, no request is built, even though a password is stored.
    EXPECT_FALSE(manager->quorvaneRequestURL(std::nullopt, QStringLiteral("cmd=get"), true));
    ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty(); }));
    // The failure is shown with the keyring text, not as a missing password.
    EXPECT_EQ(failureTexts.last(), QVRSyncAccount::keyringNeededText());
    // The failure is cleared so that later tests get a working keyring.
    secrets.setFailure(0);
}

// Only https, or plain http to a literal loopback address, is accepted. Host names are refused
// even when they name the loopback.
TEST_F(WebSync, PlainHttpGoesOnlyToLiteralLoopbackAddressesAndARefusalSaysWhy)
{
    struct Case
    {
        const char* url;
        bool safe;
    };
    // The whole 127.x.x.x range and [::1] count as loopback. localhost is refused in any case, and
    // also with a trailing dot. Private addresses, other schemes and an empty host are refused
    // too.
    for (const Case& c :
         {Case{"https://sync.example.org", true}, Case{"http://127.0.0.1:8080/x", true},
          Case{"http://127.8.9.10", true}, Case{"http://[::1]:8080", true},
          Case{"http://localhost:8080", false}, Case{"http://LOCALHOST", false},
          Case{"http://localhost.", false}, Case{"http://10.0.0.1", false},
          Case{"http://sync.example.org", false}, Case{"ftp://127.0.0.1", false}, Case{"http://", false}}) {
        EXPECT_EQ(QVRSyncService::isSafeURL(QUrl(QString::fromLatin1(c.url))), c.safe) << c.url;
    }

    signedIn();
    // This is the fake's own address with its host spelled as localhost, so the URL is reachable
    // but refused by the rule above.
    const QString refused = fake.origin().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    // The service address is read from this environment variable, so every later request targets
    // the refused origin.
    qputenv("QUILLARY_SERVICE_URL", refused.toUtf8());
    manager->syncWithQuorvane();
    // A refused address makes the request builder return nothing.
    EXPECT_FALSE(manager->quorvaneRequestURL(std::nullopt, QStringLiteral("cmd=get"), true));
    ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty(); }));
    // The refusal happens before any connection, so the fake records no request.
    EXPECT_TRUE(fake.requests.empty());
    // A refused address must not be reported as a keyring problem.
    EXPECT_TRUE(logged.filter(QStringLiteral("Sync needs the keyring")).isEmpty())
        << logged.join('\n').toStdString();
    // Said by each request refused (the sync's own may or may not have run yet).
    EXPECT_GE(logged.filter(QStringLiteral("the service address %1 is refused").arg(refused)).size(), 1)
        << logged.join('\n').toStdString();
}

// Every keyring call made during first run, sign-in and log-out must come from a thread other than
// the main one. The fake keyring counts each call it gets on the main thread.
TEST_F(WebSync, KeyringIsNeverCalledOnTheMainThread)
{
    // First run: the keyring's account is offered and signed in with.
    fake.accounts[email] = {password, QString()};
    // With an account password already in the keyring and no sync account set, first run offers
    // that address.
    QVRPasswordManager::setPassword(password, email, host());
    // Calls to the fake keyring are counted only while watching is on.
    secrets.watching = true;
    startAndSettle();
    ASSERT_TRUE(waitFor([&] { return !app->prompts.isEmpty() && fake.count(QStringLiteral("get")) == 1; }));
    ASSERT_TRUE(waitForQuiet());

    // A sign-in form stores the password and the issued code; a log-out
    // deletes them again.
    manager->validateQuorvaneSettings(
        {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    ASSERT_TRUE(waitFor([&] { return successCount == 1; }));
    ASSERT_TRUE(waitForQuiet());
    manager->disableQuorvaneAndDeletePassword(true);
    ASSERT_TRUE(
        waitFor([&] { return fake.count(QStringLiteral("logout")) == 1 && !manager->quorvaneEnabled(); }));
    ASSERT_TRUE(waitForQuiet());
    // Keyring work still pending could run after watching stops and go uncounted, so the test
    // waits for it first.
    QVRPasswordManager::waitForPendingWork();
    secrets.watching = false;
    EXPECT_EQ(secrets.mainThreadCalls.load(), 0);
    // The log-out must remove both the password and the login code.
    EXPECT_EQ(secrets.itemCount(), 0u);
}

// --- sign-in, registration, log-out, switching accounts ------------------------------

TEST_F(WebSync, SignInSendsEveryNoteThenLogsInWithTheIssuedCode)
{
    fake.accounts[email] = {password, QString()};
    // Compressed replies must be read the same way as plain ones.
    fake.gzipReplies = true;
    for (int i = 0; i < 3; ++i)
        saveNote(QStringLiteral("N-%1").arg(i), QStringLiteral("text %1").arg(i), 1700000000 + i, false,
                 false);
    startAndSettle();
    // Notes saved before any account exists stay local until sign-in.
    EXPECT_TRUE(fake.requests.empty()) << "nothing is sent before a sign-in";

    platform::Error error;
    // A false return with an empty error domain means that no form error was found and the sign-in
    // continues in the background. Form errors fill the domain, as the next test shows.
    EXPECT_FALSE(manager->validateQuorvaneSettings(
        {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}, &error));
    EXPECT_TRUE(error.domain.isEmpty());
    ASSERT_TRUE(waitFor([&] { return successCount == 1 && fake.notes.size() == 3; }));
    ASSERT_TRUE(waitForQuiet());

    EXPECT_TRUE(manager->quorvaneEnabled());
    EXPECT_EQ(manager->quorvaneEmail(), email);
    // The client id is the one the fake issues to the first login.
    EXPECT_EQ(manager->quorvaneClient(), QStringLiteral("C1"));
    EXPECT_GT(manager->quorvaneUpdated(), 1.0);
    EXPECT_TRUE(manager->queueItems().empty());
    EXPECT_EQ(secret(email), password);
    // The issued code is stored under the email plus the [quillary] suffix, next to the password,
    // which is stored under the bare email.
    EXPECT_EQ(secret(email + QStringLiteral(" [quillary]")), fake.codes[QStringLiteral("C1")]);
    ASSERT_GE(fake.requests.size(), 3u);
    // The first request logs in with the password and has no client yet.
    EXPECT_TRUE(WebSyncFakeService::has(fake.requests[0], QStringLiteral("password")));
    EXPECT_FALSE(WebSyncFakeService::has(fake.requests[0], QStringLiteral("client")));
    const Pairs& later = fake.requests[1];
    // On later requests, the fields at positions 5 to 8 are the login fields in a fixed order.
    EXPECT_EQ(WebSyncFakeService::keys(later).mid(5, 4),
              (QStringList{QStringLiteral("email"), QStringLiteral("client"), QStringLiteral("code"),
                           QStringLiteral("updated")}));
    EXPECT_EQ(fake.notes[QStringLiteral("N-2")].text, QStringLiteral("text 2"));
}

// Each incomplete or mismatched form fails at once with error code 200 in the sync domain. The
// same message also reaches the failure texts, and no request goes out.
TEST_F(WebSync, FormErrorsAreReportedWithTheirMessage)
{
    struct Case
    {
        QVariantMap form;
        QString message;
    };
    const std::vector<Case> cases = {
        {{{QStringLiteral("password"), QStringLiteral("x")}}, QStringLiteral("Email is required.")},
        {{{QStringLiteral("email"), email}}, QStringLiteral("Password is required.")},
        {{{QStringLiteral("new"), true}}, QStringLiteral("Email and Password are required.")},
        {{{QStringLiteral("new"), true},
          {QStringLiteral("email"), email},
          {QStringLiteral("password"), QStringLiteral("a")},
          {QStringLiteral("confirm"), QStringLiteral("b")}},
         QStringLiteral("Both password fields must match.")},
    };
    for (const Case& c : cases) {
        platform::Error error;
        EXPECT_FALSE(manager->validateQuorvaneSettings(c.form, &error));
        EXPECT_EQ(error.domain, QStringLiteral("com.quorvane.sync"));
        EXPECT_EQ(error.code, 200);
        EXPECT_EQ(error.localizedDescription, c.message);
        // The check runs on every case, so each message must be the last failure text shown.
        EXPECT_EQ(failureTexts.last(), c.message);
    }
    EXPECT_TRUE(fake.requests.empty());
}

TEST_F(WebSync, RegistrationCreatesTheAccountAndTurnsSyncOn)
{
    startAndSettle();
    manager->validateQuorvaneSettings({{QStringLiteral("new"), true},
                                       {QStringLiteral("email"), email},
                                       {QStringLiteral("password"), password},
                                       {QStringLiteral("confirm"), password},
                                       {QStringLiteral("terms"), QStringLiteral("true")}});
    ASSERT_TRUE(waitFor([&] { return successCount == 1; }));
    ASSERT_TRUE(fake.accounts.count(email));
    EXPECT_EQ(fake.accounts[email].password, password);
    // A registration sends its fields in this order, mapping the form's password and confirm to
    // newpassword and confirmpass.
    EXPECT_EQ(WebSyncFakeService::keys(fake.requests[0]).mid(0, 6),
              (QStringList{"cmd", "email", "newpassword", "confirmpass", "name", "terms"}));
    EXPECT_TRUE(manager->quorvaneEnabled());
    EXPECT_EQ(manager->quorvaneEmail(), email);
}

TEST_F(WebSync, LogOutSendsLogoutThenClearsTheAccountAfterItsReply)
{
    signedIn();
    startAndSettle();
    ASSERT_TRUE(waitForQuiet());
    // A nonzero sync point here proves that the log-out resets it to 0 below.
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncUpdated, 1700000000.0);
    manager->disableQuorvaneAndDeletePassword(true);
    ASSERT_TRUE(
        waitFor([&] { return fake.count(QStringLiteral("logout")) == 1 && !manager->quorvaneEnabled(); }));
    // The keyring entries are deleted after the logout reply, so the test waits for them
    // separately.
    ASSERT_TRUE(waitFor([&] { return secrets.itemCount() == 0; }));
    EXPECT_TRUE(manager->quorvaneEmail().isNull());
    EXPECT_TRUE(manager->quorvaneClient().isNull());
    // Every piece of account state reads as null or 0 once the log-out finishes.
    EXPECT_EQ(manager->quorvaneUpdated(), 0.0);
    // The log-out request itself logged in as the account it leaves.
    const Pairs& logout = fake.requests.back();
    EXPECT_EQ(WebSyncFakeService::value(logout, QStringLiteral("email")), email);
}

TEST_F(WebSync, AnotherAccountStartsFromNothingAndSameAccountKeepsPendingDeletions)
{
    signedIn();
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncUpdated, 1800000000.0);
    // With one hundred dropped connections, every request in this part fails, and the deletion
    // stays queued.
    fake.fault = Fault::Drop;
    fake.faultCount = 100;
    startAndSettle();
    // The note is saved as deleted, which queues a delete command.
    saveNote(QStringLiteral("GONE"), QStringLiteral("x"), 1700000000, true);
    ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty(); }));
    ASSERT_TRUE(waitForQuiet());
    ASSERT_EQ(manager->queueItemWithUUID(QStringLiteral("GONE")).value(QStringLiteral("cmd")),
              QStringLiteral("delete"));
    fake.faultCount = 0;

    // The same account signs in again: the deletion still goes out.
    manager->validateQuorvaneSettings(
        {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    ASSERT_TRUE(waitFor([&] { return successCount == 1; }));
    ASSERT_TRUE(waitForQuiet());
    // Signing in again as the same email keeps the queued deletion and sends it.
    EXPECT_TRUE(fake.notes[QStringLiteral("GONE")].deleted);

    // Another account: no sync point, no client, no code of the first.
    const QString other = QStringLiteral("bob@example.org");
    fake.accounts[other] = {QStringLiteral("bobpw"), QString()};
    // Requests before this index belong to the first account.
    const size_t before = fake.requests.size();
    manager->validateQuorvaneSettings(
        {{QStringLiteral("email"), other}, {QStringLiteral("password"), QStringLiteral("bobpw")}});
    ASSERT_TRUE(waitFor([&] { return successCount == 2; }));
    const Pairs& first = fake.requests[before];
    // For a new email, the sync point restarts at 0, written with six decimals.
    EXPECT_EQ(WebSyncFakeService::value(first, QStringLiteral("updated")), QStringLiteral("0.000000"));
    EXPECT_FALSE(WebSyncFakeService::has(first, QStringLiteral("client")));
    // The secret helper returns the given fallback when no entry exists, so none means that the
    // first account's code was removed.
    EXPECT_EQ(secret(email + QStringLiteral(" [quillary]"), QStringLiteral("none")), QStringLiteral("none"));
    ASSERT_TRUE(waitForQuiet());
}

// A code login refused with retry gets exactly one further try with the password. A password login
// refused with retry gets no further try and turns sync off.
TEST_F(WebSync, RefusedCodeIsRetriedOnceWithThePasswordButARefusedPasswordIsNot)
{
    signedIn();
    // The fake refuses every login code, so the first cycle's code login fails.
    fake.revokeCodes = true;
    startAndSettle(); // its first cycle logs in with the code
    ASSERT_TRUE(waitFor([&] { return fake.requests.size() >= 2; }));
    ASSERT_TRUE(waitForQuiet());
    // Exactly two requests are sent: the code login, then its single retry with the password.
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_TRUE(WebSyncFakeService::has(fake.requests[0], QStringLiteral("code")));
    EXPECT_TRUE(WebSyncFakeService::has(fake.requests[1], QStringLiteral("password")));
    EXPECT_TRUE(manager->quorvaneEnabled());

    // The service answering retry to a password must not start a storm.
    fake.script = [](const Pairs&) { return QByteArray("<r><success value=\"false\" retry=\"true\"/></r>"); };
    QVRPasswordManager::waitForPendingWork();
    // The code is removed so that the next cycle logs in with the password, which must not be
    // retried.
    QVRPasswordManager::deletePasswordForAccount(email + QStringLiteral(" [quillary]"), host());
    // Forcing the update makes the cycle send a request even though nothing is queued.
    manager->setForceUpdate(true);
    manager->sync();
    ASSERT_TRUE(waitFor([&] { return settingsErrorCount == 1; }));
    ASSERT_TRUE(waitForQuiet());
    // One more request and no retry brings the total to 3.
    EXPECT_EQ(fake.requests.size(), 3u);
    EXPECT_FALSE(manager->quorvaneEnabled());
}

// A refused registration carrying the retry flag must not fall back to the stored code of the
// account signed in before.
TEST_F(WebSync, RefusedRegistrationIsNeverRetriedUnderThePreviousAccount)
{
    signedIn();
    saveNote(QStringLiteral("MINE"), QStringLiteral("x"), 1700000000, false, false);
    startAndSettle(); // its cycle logs in with the code
    ASSERT_FALSE(fake.requests.empty());
    ASSERT_TRUE(WebSyncFakeService::has(fake.requests.back(), QStringLiteral("code")));
    const size_t before = fake.requests.size();

    // The retry flag belongs to a code login; a registration logs in with nothing.
    fake.script = [](const Pairs& pairs) {
        // Only the register command gets the refusal. Every other command gets an empty reply.
        return WebSyncFakeService::value(pairs, QStringLiteral("cmd")) == QLatin1String("register")
                   ? QByteArray("<r><success value=\"false\" retry=\"true\"/></r>")
                   : QByteArray();
    };
    const QString other = QStringLiteral("new@example.org");
    manager->validateQuorvaneSettings({{QStringLiteral("new"), true},
                                       {QStringLiteral("email"), other},
                                       {QStringLiteral("password"), QStringLiteral("pw")},
                                       {QStringLiteral("confirm"), QStringLiteral("pw")},
                                       {QStringLiteral("terms"), QStringLiteral("true")}});
    // Waiting for either outcome keeps the test from hanging if a second request does go out.
    ASSERT_TRUE(waitFor([&] { return settingsErrorCount == 1 || fake.requests.size() > before + 1; }));
    ASSERT_TRUE(waitForQuiet());
    // Exactly one request after the registration: the register itself.
    ASSERT_EQ(fake.requests.size(), before + 1);
    EXPECT_EQ(WebSyncFakeService::value(fake.requests.back(), QStringLiteral("cmd")),
              QStringLiteral("register"));
    // After the failed registration, sync stays off and the local note was never uploaded under
    // either account.
    EXPECT_FALSE(manager->quorvaneEnabled()) << "web sync must not come back on as the old account";
    EXPECT_EQ(fake.notes.count(QStringLiteral("MINE")), 0u);
}

// Changes queued under the old account are kept through a registration. They are sent by the next
// sync rather than with the registration.
TEST_F(WebSync, QueuedAddsWaitForTheNextSyncAfterARegistration)
{
    signedIn();
    // A cycle that held rows back, then failed.
    fake.fault = Fault::Drop;
    // One hundred drops make the first cycle fail with both adds still queued.
    fake.faultCount = 100;
    for (const char* uuid : {"HELD-1", "HELD-2"}) {
        saveNote(QString::fromLatin1(uuid), QStringLiteral("x"), 1700000000, false, false);
        QVRSyncObject* note = nullptr;
        store->context()->performAndWait(
            [&] { note = static_cast<QVRSyncObject*>(app->find(QString::fromLatin1(uuid))); });
        manager->queueObject(note, QStringLiteral("add"));
    }
    startAndSettle();
    ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty(); }));
    ASSERT_TRUE(waitForQuiet());
    fake.faultCount = 0;

    const size_t before = fake.requests.size();
    manager->validateQuorvaneSettings({{QStringLiteral("new"), true},
                                       {QStringLiteral("email"), QStringLiteral("new@example.org")},
                                       {QStringLiteral("password"), QStringLiteral("pw")},
                                       {QStringLiteral("confirm"), QStringLiteral("pw")},
                                       {QStringLiteral("terms"), QStringLiteral("true")}});
    ASSERT_TRUE(waitFor([&] { return successCount == 1; }));
    ASSERT_TRUE(waitForQuiet());
    // The registration cycle sends only the register command.
    EXPECT_EQ(fake.requests.size(), before + 1) << "only the registration goes out";
    // Both held adds are still queued after the successful registration.
    EXPECT_EQ(manager->queueItems().size(), 2u);

    // The next plain sync uploads both notes and empties the queue.
    manager->sync();
    ASSERT_TRUE(waitFor([&] { return fake.notes.size() == 2; }));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_TRUE(manager->queueItems().empty());
}

// When first run finds an account password in the keyring, the user is offered that address, and
// accepting it enables sync with a get.
TEST_F(WebSync, FirstRunOffersTheAccountFoundInTheKeyring)
{
    fake.accounts[email] = {password, QString()};
    QVRPasswordManager::setPassword(password, email, host());
    startAndSettle();
    ASSERT_TRUE(waitFor([&] { return !app->prompts.isEmpty() && fake.count(QStringLiteral("get")) == 1; }));
    // The prompt text is the title and the question joined by a vertical bar.
    EXPECT_EQ(app->prompts[0],
              QStringLiteral("Quorvane Sync|Would you like to log in with the address %1?").arg(email));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_TRUE(manager->quorvaneEnabled());
    // The first-run state ends once the offer has been handled.
    EXPECT_FALSE(manager->firstRun());
}

// --- merging ---------------------------------------------------------------------

TEST_F(WebSync, MergeKeepsNewerLocalChangesAndLetsTheServiceWinTies)
{
    // A queued local change survives a service update only when its modified time is strictly
    // greater than the service's. When the times are equal, the service wins.
    signedIn();
    struct Case
    {
        const char* uuid;
        double localModified; // queued, offset 0
        QString updated;      // the service's version
        QString deleted;
        bool localKept;
    };
    // With offset 0, for example, 200.5 beats 200.25 and stays queued, while 300.5 against 300.5
    // is a tie that the service wins.
    const std::vector<Case> cases = {
        {"LOCAL-NEWER", 200.5, QStringLiteral("200.25"), QStringLiteral("0"), true},
        {"TIE", 300.5, QStringLiteral("300.5"), QStringLiteral("0"), false},
        {"SERVICE-NEWER", 400, QStringLiteral("401"), QStringLiteral("0"), false},
        {"DELETED-ON-SERVICE", 500, QStringLiteral("501"), QStringLiteral("1"), false},
        {"DELETED-BUT-LOCAL-NEWER", 602, QStringLiteral("601"), QStringLiteral("1"), true},
    };
    // Each note is queued first, so its queue entry records whether the local version won.
    for (const Case& c : cases) {
        saveNote(QString::fromLatin1(c.uuid), QStringLiteral("local"), c.localModified, false, false);
        QVRSyncObject* note = nullptr;
        store->context()->performAndWait(
            [&] { note = static_cast<QVRSyncObject*>(app->find(QString::fromLatin1(c.uuid))); });
        manager->queueObject(note, QStringLiteral("add"));
    }
    for (const Case& c : cases) {
        // A note element is fed to the handler directly, as if it came from a parsed reply, so no
        // network is involved.
        manager->operationEncounteredName(
            nullptr, QStringLiteral("note"), std::nullopt,
            QVRXMLAttributes{{QStringLiteral("uuid"), QString::fromLatin1(c.uuid)},
                             {QStringLiteral("updated"), c.updated},
                             {QStringLiteral("deleted"), c.deleted},
                             {QStringLiteral("modified"), c.updated},
                             {QStringLiteral("archived"), QStringLiteral("0")},
                             {QStringLiteral("text"), QStringLiteral("service")}});
        const QVariantMap note = local(QString::fromLatin1(c.uuid));
        // When the service wins, the queue entry is dropped. When the local version wins, it is
        // kept so that it is still sent.
        const bool queued = !manager->queueItemWithUUID(QString::fromLatin1(c.uuid)).isEmpty();
        EXPECT_EQ(queued, c.localKept) << c.uuid;
        if (c.localKept) {
            EXPECT_EQ(note.value(QStringLiteral("text")).toString(), QStringLiteral("local")) << c.uuid;
            EXPECT_FALSE(note.value(QStringLiteral("archived")).toBool()) << c.uuid;
        } else if (c.deleted == QLatin1String("1")) {
            EXPECT_TRUE(note.value(QStringLiteral("archived")).toBool()) << c.uuid;
        } else {
            EXPECT_EQ(note.value(QStringLiteral("text")).toString(), QStringLiteral("service")) << c.uuid;
        }
    }
}

// A uuid made only of dots, one that contains a slash, or an empty one is dropped before anything
// is saved.
TEST_F(WebSync, UuidThatCouldNameAFileOutsideTheFolderIsDropped)
{
    signedIn();
    for (const QString& uuid :
         {QStringLiteral("../../x"), QStringLiteral(".."), QStringLiteral("a/b"), QString()}) {
        manager->operationEncounteredName(nullptr, QStringLiteral("note"), std::nullopt,
                                          QVRXMLAttributes{{QStringLiteral("uuid"), uuid},
                                                           {QStringLiteral("updated"), QStringLiteral("5")},
                                                           {QStringLiteral("text"), QStringLiteral("evil")}});
    }
    // The app's save counter shows that none of these ids reached storage.
    EXPECT_EQ(app->saved, 0);
    manager->operationEncounteredName(
        nullptr, QStringLiteral("note"), std::nullopt,
        QVRXMLAttributes{{QStringLiteral("uuid"), QStringLiteral("a1b2c3d4-lower")},
                         {QStringLiteral("updated"), QStringLiteral("5")},
                         {QStringLiteral("text"), QStringLiteral("fine")}});
    // A plain id with lower-case letters and a hyphen is accepted and saved.
    EXPECT_EQ(app->saved, 1) << "lower-case ids from other clients stay welcome";
}

// Reply values for updated and offset outside a plausible range are ignored, so the stored values
// stay as they were. In-range values replace them.
TEST_F(WebSync, NumbersOutsideASaneRangeAreRefused)
{
    signedIn();
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncUpdated, 1700000000.0);
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncOffset, 2.5);
    struct Case
    {
        const char* name;
        QString value;
        double updated; // what the settings hold afterwards
        double offset;
    };
    // Each row gives the value fed in and what both settings must hold afterwards. Rejected rows
    // leave the previous row's values.
    const std::vector<Case> cases = {
        {"updated", QStringLiteral("1e300"), 1700000000, 2.5},
        {"updated", QStringLiteral("1e999"), 1700000000, 2.5},
        {"updated", QStringLiteral("200000000000"), 1700000000, 2.5},
        {"updated", QStringLiteral("-1700000000"), 1700000000, 2.5},
        {"updated", QStringLiteral("1700000100.5"), 1700000100.5, 2.5},
        {"offset", QStringLiteral("-1e300"), 1700000100.5, 2.5},
        {"offset", QStringLiteral("1e300"), 1700000100.5, 2.5},
        {"offset", QStringLiteral("-20000000000"), 1700000100.5, 2.5},
        {"offset", QStringLiteral("-3600.25"), 1700000100.5, -3600.25},
    };
    // A name with a value and no attributes is the form in which plain reply elements like updated
    // and offset arrive.
    for (const Case& c : cases) {
        manager->operationEncounteredName(nullptr, QString::fromLatin1(c.name), c.value, std::nullopt);
        EXPECT_EQ(manager->quorvaneUpdated(), c.updated) << c.name << " " << c.value.toStdString();
        EXPECT_EQ(manager->quorvaneOffset(), c.offset) << c.name << " " << c.value.toStdString();
    }
    manager->syncWithQuorvane();
    const auto request = manager->quorvaneRequestURL(std::nullopt, QStringLiteral("cmd=get"), true);
    ASSERT_TRUE(request);
    // The accepted update time is what the next request sends.
    EXPECT_TRUE(QString::fromUtf8(request->body).contains(QStringLiteral("&updated=1700000100.500000&")));

    // Values stored before replies were checked read as nothing.
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncUpdated, 1e300);
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncOffset, -1e300);
    // The getters apply the same range check to stored values, so out-of-range values read as 0.
    EXPECT_EQ(manager->quorvaneUpdated(), 0.0);
    EXPECT_EQ(manager->quorvaneOffset(), 0.0);
}

// The deleted flag is read as a non-negative integer. Any value above zero archives the note,
// however long. A non-numeric or negative flag, or an out-of-range time, leaves the local note
// untouched.
TEST_F(WebSync, DeletedFlagIsReadWithoutOverflowAndHostileNotesAreRefused)
{
    signedIn();
    struct Case
    {
        const char* uuid;
        QString deleted;
        QString updated;
        const char* outcome; // "archived", "saved" or "untouched"
    };
    // Surrounding spaces and leading zeros are tolerated. A 21-digit zero still counts as not
    // deleted.
    const std::vector<Case> cases = {
        {"HUGE-DELETED", QStringLiteral("99999999999999999999"), QStringLiteral("10"), "archived"},
        {"PLAIN-DELETED", QStringLiteral("1"), QStringLiteral("10"), "archived"},
        {"PADDED-DELETED", QStringLiteral(" 0002 "), QStringLiteral("10"), "archived"},
        {"LIVE", QStringLiteral("0"), QStringLiteral("10"), "saved"},
        {"LIVE-LONG-ZERO", QStringLiteral("000000000000000000000"), QStringLiteral("10"), "saved"},
        {"GARBLED-DELETED", QStringLiteral("yes"), QStringLiteral("10"), "untouched"},
        {"NEGATIVE-DELETED", QStringLiteral("-1"), QStringLiteral("10"), "untouched"},
        {"HUGE-TIME", QStringLiteral("0"), QStringLiteral("1e300"), "untouched"},
        {"HUGE-TIME-NO-DIGITS", QStringLiteral("0"), QStringLiteral("-1e999"), "untouched"},
    };
    for (const Case& c : cases) {
        const QString uuid = QString::fromLatin1(c.uuid);
        // Each note starts with local text and time 1, so any accepted service version with
        // updated 10 wins the merge.
        saveNote(uuid, QStringLiteral("local"), 1, false, false);
        manager->operationEncounteredName(
            nullptr, QStringLiteral("note"), std::nullopt,
            QVRXMLAttributes{{QStringLiteral("uuid"), uuid},
                             {QStringLiteral("updated"), c.updated},
                             {QStringLiteral("deleted"), c.deleted},
                             {QStringLiteral("modified"), QStringLiteral("5")},
                             {QStringLiteral("archived"), QStringLiteral("0")},
                             {QStringLiteral("text"), QStringLiteral("service")}});
        const QVariantMap note = local(uuid);
        // The outcome is read in a fixed order: archived first, then replaced text, then
        // unchanged.
        const QString outcome = note.value(QStringLiteral("archived")).toBool() ? QStringLiteral("archived")
                                : note.value(QStringLiteral("text")).toString() == QLatin1String("service")
                                    ? QStringLiteral("saved")
                                    : QStringLiteral("untouched");
        EXPECT_EQ(outcome.toStdString(), c.outcome) << c.uuid;
    }
}

// Service notes arrive with their text unescaped, and a service deletion archives the local copy.
// A message element sets the shown message, blank text clears it, and unknown element names are
// passed to the app.
TEST_F(WebSync, ServiceChangesArriveAndMessagesFollowTheRule)
{
    signedIn();
    // The fields follow the fake's note layout: text, then three times, then the deleted and
    // archived flags.
    fake.notes[QStringLiteral("REMOTE")] = {
        QStringLiteral("from the web <&>"), 1600000000, 1700000100, 1700000100, false, false};
    fake.notes[QStringLiteral("REMOTE-GONE")] = {QString(), 0, 1700000200, 1700000200, true, false};
    saveNote(QStringLiteral("REMOTE-GONE"), QStringLiteral("old"), 1600000000, false, false);
    startAndSettle();
    manager->setForceUpdate(true);
    manager->sync();
    ASSERT_TRUE(waitFor([&] { return fake.count(QStringLiteral("get")) >= 1; }));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_EQ(local(QStringLiteral("REMOTE")).value(QStringLiteral("text")).toString(),
              QStringLiteral("from the web <&>"));
    EXPECT_TRUE(local(QStringLiteral("REMOTE-GONE")).value(QStringLiteral("archived")).toBool());
    // A normal sync reply does not leave a user-facing message.
    EXPECT_TRUE(manager->quorvaneMessage().isEmpty()) << "\"Note synced…\" is no message";

    manager->operationEncounteredName(nullptr, QStringLiteral("message"),
                                      QStringLiteral("Your plan ends soon."), std::nullopt);
    EXPECT_EQ(manager->quorvaneMessage(), QStringLiteral("Your plan ends soon."));
    // Text that is only whitespace counts as no message.
    manager->operationEncounteredName(nullptr, QStringLiteral("message"), QStringLiteral("  "), std::nullopt);
    EXPECT_TRUE(manager->quorvaneMessage().isEmpty());
    // An element name that the manager doesn't handle is recorded by the app double.
    manager->operationEncounteredName(nullptr, QStringLiteral("widget"), QStringLiteral("1"), std::nullopt);
    EXPECT_EQ(app->unknown, QStringList{QStringLiteral("widget")});
}

// --- failures, durability, back-off --------------------------------------------------

struct FaultCase
{
    const char* name;
    Fault fault;
    // Each failure text is compared by prefix, because some texts end with details from the
    // system.
    const char* says; // how the failure text begins
};

// Runs the same test once for each fault below.
class WebSyncFaults : public WebSync, public ::testing::WithParamInterface<FaultCase>
{
};

// Any failed reply leaves every piece of sync state as it was: the queued change, the sync point,
// the message and the login code. It records an error date and keeps sync enabled.
TEST_P(WebSyncFaults, FailedReplyAppliesNothingAndKeepsTheQueue)
{
    signedIn();
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncUpdated, 1700000000.0);
    startAndSettle();
    const double updated = manager->quorvaneUpdated();
    // A fault count of 1 makes only the next request fail. The retry afterwards reaches the
    // working fake.
    fake.fault = GetParam().fault;
    fake.faultCount = 1;
    // For the Slow case, this 3000 ms delay is expected to produce the did-not-answer-in-time
    // text.
    fake.slowMilliseconds = 3000;
    failureTexts.clear();
    saveNote(QStringLiteral("KEEP"), QStringLiteral("unsent"), 1700000500);
    ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty(); }));
    ASSERT_TRUE(waitForQuiet());
    fake.faultCount = 0;
    ASSERT_EQ(failureTexts.size(), 1);
    EXPECT_TRUE(failureTexts[0].startsWith(QString::fromUtf8(GetParam().says)))
        << failureTexts[0].toStdString();
    EXPECT_FALSE(manager->queueItemWithUUID(QStringLiteral("KEEP")).isEmpty())
        << "the change must be sent again";
    EXPECT_EQ(manager->quorvaneUpdated(), updated) << "the sync point must not move";
    EXPECT_TRUE(manager->quorvaneMessage().isEmpty());
    // The fixture's stored code must still be in the keyring after the failed reply.
    EXPECT_EQ(secret(email + QStringLiteral(" [quillary]")), QStringLiteral("K-signed-in"))
        << "a stray <code> must not delete the login code";
    EXPECT_TRUE(manager->quorvaneErrorDate().has_value());
    EXPECT_TRUE(manager->quorvaneEnabled());

    // The next cycle sends it.
    manager->sync();
    // Once faults stop, the next cycle sends the kept change.
    ASSERT_TRUE(waitFor([&] { return manager->queueItemWithUUID(QStringLiteral("KEEP")).isEmpty(); }));
    EXPECT_EQ(fake.notes[QStringLiteral("KEEP")].text, QStringLiteral("unsent"));
}

// Every failure text names the fake's host 127.0.0.1. The test names come from the name field.
INSTANTIATE_TEST_SUITE_P(
    Faults, WebSyncFaults,
    ::testing::Values(
        FaultCase{"ServerError500WithPage", Fault::ServerError500,
                  "The server 127.0.0.1 answered with an error (HTTP 500)."},
        FaultCase{"TruncatedXml", Fault::Truncated, "The server 127.0.0.1 answered with something"},
        FaultCase{"MalformedXml", Fault::Malformed, "The server 127.0.0.1 answered with something"},
        FaultCase{"PortalPageWithoutSuccess", Fault::NoSuccess,
                  "The server 127.0.0.1 answered with something"},
        FaultCase{"DroppedConnection", Fault::Drop, "Couldn’t connect: "},
        FaultCase{"EmptyBody", Fault::EmptyBody, "The server 127.0.0.1 answered with something"},
        FaultCase{"SlowPastTheTimeOut", Fault::Slow, "Couldn’t connect: 127.0.0.1 did not answer in time."}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A dropped connection makes the request fail once. It is not sent again, so the service never
// sees an add or a logout twice.
TEST_F(WebSync, RequestWhoseConnectionClosesBeforeTheReplyIsSentOnceAndFails)
{
    signedIn();
    QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::SyncUpdated, 1700000000.0);
    startAndSettle();
    struct Case
    {
        const char* name;
        std::function<void()> act;
        QString cmd;
    };
    // One case is a change, which goes out with a sync. The other is a log-out made without
    // deleting the password.
    const std::vector<Case> cases = {
        {"add", [&] { saveNote(QStringLiteral("ONCE"), QStringLiteral("x"), 1700000500); },
         QStringLiteral("add")},
        {"logout", [&] { manager->disableQuorvaneAndDeletePassword(false); }, QStringLiteral("logout")},
    };
    for (const Case& c : cases) {
        fake.fault = Fault::Drop;
        fake.faultCount = 1;
        failureTexts.clear();
        const size_t before = fake.requests.size();
        c.act();
        // The wait also ends if a second request appears, so a resend fails the next check instead
        // of timing out.
        ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty() || fake.requests.size() > before + 1; }))
            << c.name;
        ASSERT_TRUE(waitForQuiet());
        // The request count grows by exactly one.
        EXPECT_EQ(fake.requests.size(), before + 1) << c.name << ": the service saw the request twice";
        EXPECT_EQ(fake.count(c.cmd), 1) << c.name;
        ASSERT_EQ(failureTexts.size(), 1) << c.name;
        EXPECT_TRUE(failureTexts[0].startsWith(QStringLiteral("Couldn’t connect: "))) << c.name;
    }
}

// --- redirects -------------------------------------------------------------------

// Qt followed a 307 or 308 by sending the one-shot body again, which it
// cannot, so a service that moved its address failed every sync with "the
// connection closed before the reply".
TEST_F(WebSync, SameOriginRedirectsAreFollowedSendingTheBodyOncePerHop)
{
    // Each hop must post the same form body again to the new path.
    signedIn();
    startAndSettle();
    const QString path = QStringLiteral("/sync/quillary/xml.php");
    for (int status : {307, 308}) {
        // Both codes are run in turn, and failures report which one.
        SCOPED_TRACE(status);
        // One relative hop, then one absolute.
        fake.redirects = {{path, {status, "?hop=1"}},
                          {path + QStringLiteral("?hop=1"),
                           {status, (fake.origin() + path + QStringLiteral("?hop=2")).toUtf8()}}};
        // A fresh uuid for each status keeps the two passes apart.
        const QString uuid = QStringLiteral("MOVED-%1").arg(status);
        const size_t before = fake.rawBodies.size();
        saveNote(uuid, QStringLiteral("moved along"), 1700000000);
        ASSERT_TRUE(
            waitFor([&] { return fake.notes.count(uuid) && manager->queueItemWithUUID(uuid).isEmpty(); }));
        ASSERT_TRUE(waitForQuiet());
        EXPECT_TRUE(failureTexts.isEmpty()) << failureTexts.join(QLatin1Char('|')).toStdString();
        // Three bodies are expected: the original post and one for each of the two redirect hops,
        // all byte for byte the same.
        ASSERT_EQ(fake.rawBodies.size(), before + 3);
        EXPECT_EQ(fake.rawBodies[before + 1], fake.rawBodies[before]);
        EXPECT_EQ(fake.rawBodies[before + 2], fake.rawBodies[before]);
        // The last three paths posted give the hop order: original, relative, then absolute.
        const std::vector<QString> hops(fake.postPaths.end() - 3, fake.postPaths.end());
        EXPECT_EQ(hops, (std::vector<QString>{path, path + QStringLiteral("?hop=1"),
                                              path + QStringLiteral("?hop=2")}));
    }
}

// The form carries the password: it never follows a redirect to another
// origin, a redirect loop ends, and a 303 is looked up without the form.
TEST_F(WebSync, RedirectsElsewhereInALoopOrToAPageNeverResendTheForm)
{
    // A second fake gives a distinct origin for the cross-origin case.
    WebSyncFakeService elsewhere;
    signedIn();
    startAndSettle();
    const QString path = QStringLiteral("/sync/quillary/xml.php");
    struct Case
    {
        const char* name;
        int status;
        QByteArray location;
        size_t posts; // the form's sends, at most
    };
    // For the loop case, up to 10 posts are allowed, so the redirect chain must stop within that
    // bound. The other cases must post only once.
    const std::vector<Case> cases = {
        {"another origin", 307, (elsewhere.origin() + path).toUtf8(), 1},
        {"loop", 308, path.toUtf8(), 10},
        {"see other", 303, "/moved.html", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each redirect entry sends the form's path to the case's location with the case's status.
        fake.redirects = {{path, {c.status, c.location}}};
        failureTexts.clear();
        const QString uuid = QStringLiteral("STAYS-%1").arg(QLatin1String(c.name));
        const size_t before = fake.rawBodies.size();
        saveNote(uuid, QStringLiteral("x"), 1700000000);
        ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty(); }));
        ASSERT_TRUE(waitForQuiet());
        // In every case the first post is sent, and the redirect decides what follows.
        EXPECT_GE(fake.rawBodies.size(), before + 1);
        EXPECT_LE(fake.rawBodies.size(), before + c.posts);
        // The change stays queued, because the cycle failed.
        EXPECT_FALSE(manager->queueItemWithUUID(uuid).isEmpty());
    }
    // The other origin never received the form or a page request.
    EXPECT_TRUE(elsewhere.requests.empty());
    EXPECT_TRUE(elsewhere.pageRequests.empty());
    // Only the 303 case produced a page request, and only for its location.
    EXPECT_EQ(fake.pageRequests, std::vector<QString>{QStringLiteral("/moved.html")});
}

// The session is deleted on the main thread while the request is being built on the queue's
// thread. The operation must then finish without sending and without calling back.
TEST_F(WebSync, SessionDeletedWhileARequestIsBuiltIsNeverTouched)
{
    // Builds its request on the queue's thread while the main thread deletes
    // the session underneath.
    struct Delegate : QVRQuorvaneOperationDelegate
    {
        // Runs inside the request builder. The test uses it to delete the session at that moment.
        std::function<void()> duringBuild;
        QUrl url;
        // Counts success and failure callbacks, so 0 means that neither ran.
        int outcomes = 0;
        std::optional<QVRURLRequest> quorvaneRequestURL(const std::optional<QUrl>&, const QString&,
                                                        bool) override
        {
            // The request builder waits on the main thread until the session is gone and only then
            // returns its request.
            duringBuild();
            QVRURLRequest request;
            request.url = url;
            request.body = "cmd=get";
            return request;
        }
        void operationEncounteredName(QVRQuorvaneOperation*, const QString&, const std::optional<QString>&,
                                      const std::optional<QVRXMLAttributes>&) override
        {
        }
        void operationSucceeded(QVRQuorvaneOperation*) override { ++outcomes; }
        void operationFailed(QVRQuorvaneOperation*) override { ++outcomes; }
    };
    auto* session = new QVRURLSession;
    Delegate delegate;
    delegate.url = QVRSyncService::syncURL();
    delegate.duringBuild = [&] { platform::runOnMainThreadAndWait([&] { delete session; }); };
    // The operation is given the raw session pointer, which the builder then deletes.
    auto operation = QVRQuorvaneOperation::operationWithSession(session, &delegate);
    platform::OperationQueue queue;
    queue.addOperation(operation);
    // The wait is on the operation itself, because no callback is expected to signal its end.
    ASSERT_TRUE(waitFor([&] { return operation->isFinished(); }));
    // No request reaches the fake once the session is gone.
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_EQ(delegate.outcomes, 0);
}

// The scripted reply body reports success, and the change is expected to leave the queue with no
// failure shown.
TEST_F(WebSync, ServerErrorStatusWithASuccessBodyIsASuccess)
{
    signedIn();
    // Every request gets this body, whatever its command.
    fake.script = [](const Pairs&) { return QByteArray("<r><success value=\"true\"/></r>"); };
    startAndSettle();
    saveNote(QStringLiteral("S"), QStringLiteral("x"), 1700000000);
    ASSERT_TRUE(waitFor([&] { return manager->queueItemWithUUID(QStringLiteral("S")).isEmpty(); }));
    EXPECT_TRUE(failureTexts.isEmpty());
}

// A change queued while requests fail is written to disk at once, so it survives dropping the
// manager, app and store without a save.
TEST_F(WebSync, QueuedChangeSurvivesARestart)
{
    signedIn();
    fake.fault = Fault::Drop;
    fake.faultCount = 100;
    startAndSettle();
    saveNote(QStringLiteral("DURABLE"), QStringLiteral("kept across restarts"), 1700000000);
    ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty(); }));
    // The queued query is kept so that it can be compared after reopening.
    const QString query =
        manager->queueItemWithUUID(QStringLiteral("DURABLE")).value(QStringLiteral("query")).toString();
    // Gone without a save of the store: only what reached the file counts.
    manager.reset();
    // The objects are dropped in turn: the manager first, then the app and the store.
    app.reset();
    store.reset();
    // Reopening builds a new store, app and manager from what is on disk.
    open();
    // The reloaded queue entry carries the identical query text.
    EXPECT_EQ(manager->queueItemWithUUID(QStringLiteral("DURABLE")).value(QStringLiteral("query")).toString(),
              query);
    fake.faultCount = 0;
    startAndSettle();
    ASSERT_TRUE(waitFor([&] { return fake.notes.count(QStringLiteral("DURABLE")); }));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_TRUE(manager->queueItems().empty());
}

// A change saved while its earlier version is in flight must stay queued until it is sent, even
// when the earlier reply reports success.
TEST_F(WebSync, NewerSaveDuringARequestIsNotDroppedBySuccess)
{
    signedIn();
    startAndSettle();
    // The first save's reply arrives only after the second save.
    fake.fault = Fault::Slow;
    // Only the first request is delayed, by 400 ms, which leaves room for the second save while it
    // is in flight.
    fake.faultCount = 1;
    fake.slowMilliseconds = 400;
    saveNote(QStringLiteral("TWICE"), QStringLiteral("first"), 1700000000);
    // The first save's request has reached the fake before the second save.
    ASSERT_TRUE(waitFor([&] { return fake.requests.size() == 1; }));
    // The second save has a later time, so it is the newer change.
    saveNote(QStringLiteral("TWICE"), QStringLiteral("second"), 1700000001);
    ASSERT_TRUE(
        waitFor([&] { return fake.notes[QStringLiteral("TWICE")].text == QStringLiteral("second"); }));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_TRUE(manager->queueItems().empty());
}

// After a failure, requests with nothing queued are held back for a while. Changes are not held
// back.
TEST_F(WebSync, ErrorsBackOffOnlyRequestsWithoutChanges)
{
    signedIn();
    // The fake clock starts at the real time, so the later steps can move it by exact amounts.
    const double start = platform::now();
    clock.set(start);
    fake.fault = Fault::Drop;
    fake.faultCount = 100;
    startAndSettle();
    ASSERT_TRUE(waitFor([&] { return !failureTexts.isEmpty(); }));
    ASSERT_TRUE(waitForQuiet());
    fake.faultCount = 0;
    // Requests counted after the failure, used to tell whether each step sent anything.
    const size_t sent = fake.requests.size();

    // Each step moves the clock to this many seconds after the failure and sets the app state. It
    // then says whether a sync should go out.
    struct Step
    {
        double after;
        QVRApplicationState state;
        bool sends;
    };
    // At 599 s active and 1000 s in the background, nothing is sent. At 1801 s in the background,
    // a request goes out.
    for (const Step& step :
         {Step{599, QVRApplicationState::Active, false}, Step{1000, QVRApplicationState::Background, false},
          Step{1801, QVRApplicationState::Background, true}}) {
        clock.set(start + step.after);
        app->state = step.state;
        manager->sync();
        ASSERT_TRUE(waitForQuiet());
        // Steps that send are checked against the count taken before the first step.
        EXPECT_EQ(fake.requests.size() > sent, step.sends) << step.after;
    }
    // After a success the error is forgotten; an unforced cycle within 60 s
    // of the last update sends nothing, but a change goes at once.
    app->state = QVRApplicationState::Active;
    // The count before the unforced sync below.
    const size_t now = fake.requests.size();
    // The clock returns to real time for the final part.
    clock.followSystemClock();
    manager->sync();
    ASSERT_TRUE(waitForQuiet());
    // An unforced cycle this soon after an update sends nothing.
    EXPECT_EQ(fake.requests.size(), now);
    // A change still goes out at once.
    saveNote(QStringLiteral("AT-ONCE"), QStringLiteral("x"), 1700000000);
    ASSERT_TRUE(waitFor([&] { return fake.notes.count(QStringLiteral("AT-ONCE")); }));
}

// --- manager core --------------------------------------------------------------------

TEST_F(WebSync, StepsPostOnChangeAndAnEmptiedQueueCompletes)
{
    // Setting the same step twice posts one change notification, while setting Complete twice
    // posts two complete notifications. An operation added to the manager's queue moves the step
    // to Finishing and then Complete after delays.
    int changes = 0;
    int completes = 0;
    // Both observers listen only for notifications from this manager.
    auto a = platform::NotificationCenter::defaultCenter().addObserver(
        QVRSyncChangeNotification, manager.get(), [&](const platform::Notification&) { ++changes; });
    auto b = platform::NotificationCenter::defaultCenter().addObserver(
        QVRSyncCompleteNotification, manager.get(), [&](const platform::Notification&) { ++completes; });
    // Repeating a step other than Complete posts nothing the second time.
    manager->setStep(QVRSyncStep::Transferred);
    manager->setStep(QVRSyncStep::Transferred);
    EXPECT_EQ(changes, 1);
    // A Transferred step counts as active.
    EXPECT_TRUE(manager->active());
    manager->setStep(QVRSyncStep::Complete);
    manager->setStep(QVRSyncStep::Complete);
    // Complete notifies every time it is set, even when it is already the current step.
    EXPECT_EQ(completes, 2) << "6 at 6 completes again";
    EXPECT_FALSE(manager->active());

    QElapsedTimer timer;
    timer.start();
    // A one-operation queue whose work finishes at once starts the step sequence.
    manager->operationQueueWithCount(1)->addOperationWithBlock([] {});
    ASSERT_TRUE(waitFor([&] { return manager->step() == QVRSyncStep::Finishing; }));
    const qint64 five = timer.elapsed();
    ASSERT_TRUE(waitFor([&] { return manager->step() == QVRSyncStep::Complete; }));
    const qint64 six = timer.elapsed();
    // Finishing comes at least 90 ms after the queue was filled.
    EXPECT_GE(five, 90);
    // Complete comes at least 250 ms after Finishing.
    EXPECT_GE(six - five, 250);
}

// While syncing, a stop is held off for 30 seconds from the moment it was asked for. At 30 s the
// manager is still busy, and at 31 s it is not.
TEST_F(WebSync, BusyHoldsTheQuitForThirtySecondsWhileActive)
{
    clock.set(1700000000);
    manager->setStep(QVRSyncStep::Syncing);
    // The stop request is made at the fake clock's start time, 1700000000.
    manager->prepareToStop();
    EXPECT_TRUE(manager->busy());
    clock.set(1700000030);
    EXPECT_TRUE(manager->busy());
    // One second past the limit, busy ends and the manager no longer counts as active.
    clock.set(1700000031);
    EXPECT_FALSE(manager->busy());
    EXPECT_FALSE(manager->active());
    // The step is reset so that the fixture's manager starts the next test in a finished state.
    manager->setStep(QVRSyncStep::Complete);
}

// Constructing a manager leaves an existing store delegate in place. Only attachToStore clears it,
// and a log line is written.
TEST_F(WebSync, StoreDelegateIsRemovedOnlyByAnExplicitTakeOver)
{
    QVRDataStoreDelegate storeDelegate;
    store->setDelegate(&storeDelegate);
    {
        // A second manager on the same store, scoped so that it is destroyed before the log check.
        QVRSyncManager other(store.get());
        EXPECT_EQ(store->delegate(), &storeDelegate) << "making a manager must not clear it silently";
        // Attaching is the explicit take-over that clears the delegate.
        other.attachToStore();
        EXPECT_EQ(store->delegate(), nullptr);
    }
    // The take-over is logged exactly once.
    EXPECT_EQ(logged.filter(QStringLiteral("takes over the note store")).size(), 1);
}

// The history setting maps to the days kept and whether old notes are pruned, as the cases below
// show. A change notification updates a running manager. The status is read off the main thread.
TEST_F(WebSync, HistoryDaysFollowTheSetting)
{
    struct Case
    {
        qint64 setting;
        quint64 days;
        bool prune;
    };
    // 0 gives 365 days with no pruning, and so does 365242. 30 gives 90 days with pruning, and 120
    // gives 120 days with pruning.
    for (const Case& c :
         {Case{0, 365, false}, Case{365242, 365, false}, Case{30, 90, true}, Case{120, 120, true}}) {
        // A new manager is made for each case and reads the setting when it is constructed.
        QVRDataStore::sharedDefaults().set(QVRDefaultsKeys::HistoryDays, c.setting);
        QVRSyncManager other(store.get());
        EXPECT_EQ(other.historyDays(), c.days) << c.setting;
        EXPECT_EQ(other.deleteOldObjects(), c.prune) << c.setting;
    }
    QVRDataStore::sharedDefaults().remove(QVRDefaultsKeys::HistoryDays);
    // With the setting removed, a change notification carrying a value of 0 leaves the running
    // manager at 90 days with pruning.
    manager->userDefaultsDidChange({QStringLiteral("x"),
                                    nullptr,
                                    {{QStringLiteral("QVRUserDefaultsKey"), QVRDefaultsKeys::HistoryDays.key},
                                     {QStringLiteral("QVRUserDefaultsValue"), 0}}});
    EXPECT_EQ(manager->historyDays(), 90u);
    EXPECT_TRUE(manager->deleteOldObjects());

    QString offMain = QStringLiteral("unset");
    // The status is read on a separate thread and joined before the check.
    std::thread([&] { offMain = manager->status(); }).join();
    // Read off the main thread, the status is a null string.
    EXPECT_TRUE(offMain.isNull());
}

} // namespace

// Replies carry a new update time each; it is written to the settings once,
// when the cycle ends, and that write holds the last reply's time.
TEST_F(WebSync, UpdateTimeOfTheLastReplyIsStoredWhenTheCycleEnds)
{
    // With four notes saved in one cycle, the stored update time must equal the manager's current
    // one once the cycle ends.
    signedIn();
    startAndSettle();
    for (int i = 0; i < 4; ++i)
        saveNote(QStringLiteral("U-%1").arg(i), QStringLiteral("text %1").arg(i), 1700000000 + i);
    ASSERT_TRUE(waitFor([&] { return fake.notes.size() == 4; }));
    ASSERT_TRUE(waitForQuiet());
    // The value is read straight from the settings store, which bypasses any held value.
    const double stored = QVRDataStore::sharedDefaults().doubleValue(QVRDefaultsKeys::SyncUpdated);
    EXPECT_GT(stored, 1.0);
    // The stored value and the manager's value must be the same, so the held time reached the
    // store.
    EXPECT_EQ(stored, manager->quorvaneUpdated());
}

// A plain set (an account reset to 0) made while a reply's time is held must
// not be overwritten by that older time when the cycle ends.
TEST_F(WebSync, HeldUpdateTimeNeverOverwritesALaterReset)
{
    // Held values show through the getters at once but reach the settings store only through
    // writeHeld. A plain set or a direct write made after a hold wins over the held value.
    QVRSyncSettings settings;
    auto& defaults = QVRDataStore::sharedDefaults();
    defaults.set(QVRDefaultsKeys::SyncUpdated, 100.0);
    defaults.set(QVRDefaultsKeys::SyncOffset, 1.0);
    // The hold changes what the getters return, but not the settings store.
    settings.holdUpdated(200.0);
    settings.holdOffset(2.0);
    // Seen at once through the settings, written only by writeHeld.
    EXPECT_EQ(settings.updated(), 200.0);
    // The offset behaves the same way as the update time.
    EXPECT_EQ(settings.offset(), 2.0);
    EXPECT_EQ(defaults.doubleValue(QVRDefaultsKeys::SyncUpdated), 100.0);
    // writeHeld writes both held values to the store.
    QVRSyncSettings::writeHeld();
    EXPECT_EQ(defaults.doubleValue(QVRDefaultsKeys::SyncUpdated), 200.0);
    EXPECT_EQ(defaults.doubleValue(QVRDefaultsKeys::SyncOffset), 2.0);

    // A hold followed by a plain set: the set value 0 must stand.
    settings.holdUpdated(300.0);
    // The plain set discards the earlier hold of 300.
    settings.setUpdated(0);
    EXPECT_EQ(settings.updated(), 0.0);
    // This write must not bring back the held 300.
    QVRSyncSettings::writeHeld();
    EXPECT_EQ(defaults.doubleValue(QVRDefaultsKeys::SyncUpdated), 0.0);
    EXPECT_EQ(settings.updated(), 0.0);

    // Written into the settings directly (as another process does) while a
    // value is held: the written one stands.
    settings.holdOffset(3.0);
    // A direct write to the settings store after a hold replaces the held value in the getter.
    defaults.set(QVRDefaultsKeys::SyncOffset, 7.0);
    EXPECT_EQ(settings.offset(), 7.0);
    // A new hold, then another direct write: the direct value 8 must survive writeHeld.
    settings.holdOffset(4.0);
    defaults.set(QVRDefaultsKeys::SyncOffset, 8.0);
    QVRSyncSettings::writeHeld();
    // The directly written 8, not the held 4, is what remains.
    EXPECT_EQ(defaults.doubleValue(QVRDefaultsKeys::SyncOffset), 8.0);
}
