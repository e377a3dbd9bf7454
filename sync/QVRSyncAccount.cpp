/*
 * Keeps the web account's credentials and builds the login fields of each request to the sync
 * service. The form under trial, the cached login code and the flag asking for that code to be
 * read again sit behind m_mutex, because loginQuery reads them on the queue's thread while the
 * main thread sets them. Keyring work goes through QVRPasswordManager: perform queues it on the
 * keyring's thread, and performAndWait runs there and blocks, so a read in loginQuery comes after
 * any write queued before it. The code is kept under the email plus kCodeSuffix, the password
 * under the bare email, both for the service's host.
 */
#include "sync/QVRSyncAccount.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/secret/SecretBackend.h"
#include "store/QVRLocalizedString.h"
#include "store/QVRUtilities.h"
#include "sync/QVRPasswordManager.h"
#include "sync/QVRSyncService.h"

#include <algorithm>

namespace {

// Appended to the email to name the keyring entry of the login code, so that the code and the
// password of one address are separate entries for the same host.
const QString kCodeSuffix = QStringLiteral(" [quillary]");

// Numbers on the wire: six decimals and a point, whatever the user's locale.
QString number(double value)
{
    // QString::number does not follow the user's locale, so 1.5 is "1.500000" everywhere and the
    // service reads one format.
    return QString::number(value, 'f', 6);
}

QString escape(const QString& s)
{
    return QVRUtilities::fullEscape(s);
}

} // namespace

// Each field name is localized, then the format is picked by count: one name fills "%@ is
// required.", two fill "%@ and %@ are required.", three or more fill the three-slot format and any
// names past the third are dropped. For ["Email", "Password"] the result is "Email and Password
// are required." An empty list gives a null string, which callers read as "nothing missing".
QString QVRSyncAccount::validationMessageForFields(const QStringList& fields)
{
    QStringList names;
    for (const QString& field : fields)
        names << QVRLocalizedString(field);
    if (names.isEmpty())
        return QString();
    if (names.size() == 1)
        return QVRLocalizedString(QStringLiteral("%@ is required.")).replace(QStringLiteral("%@"), names[0]);
    QString format = QVRLocalizedString(names.size() == 2 ? QStringLiteral("%@ and %@ are required.")
                                                          : QStringLiteral("%@, %@, and %@ are required."));
    // Slots are filled one at a time from the left, so a translation with fewer "%@" than names
    // stops the loop early instead of failing.
    for (int i = 0; i < std::min<qsizetype>(names.size(), 3); ++i) {
        const qsizetype at = format.indexOf(QStringLiteral("%@"));
        if (at < 0)
            break;
        format.replace(at, 2, names[i]);
    }
    return format;
}

// Missing fields are reported before a mismatch. On a registration form an empty confirmation is
// reported as "Password", the same name as an empty password, so the message names it once.
// Whitespace counts as empty for the presence checks, but the match compares the texts untrimmed.
QString QVRSyncAccount::problemWithForm(const QVariantMap& form)
{
    const bool isNew = form.value(QStringLiteral("new")).toBool();
    QStringList missing;
    if (!QVRUtilities::hasTrimmedValue(form.value(QStringLiteral("email")).toString()))
        missing << QStringLiteral("Email");
    if (!QVRUtilities::hasTrimmedValue(form.value(QStringLiteral("password")).toString()) ||
        (isNew && !QVRUtilities::hasTrimmedValue(form.value(QStringLiteral("confirm")).toString())))
        missing << QStringLiteral("Password");
    if (!missing.isEmpty())
        return validationMessageForFields(missing);
    if (isNew &&
        form.value(QStringLiteral("password")).toString() != form.value(QStringLiteral("confirm")).toString())
        return QVRLocalizedString(QStringLiteral("Both password fields must match."));
    return QString();
}

bool QVRSyncAccount::inProgress() const
{
    std::lock_guard lock(m_mutex);
    return m_form.has_value();
}

std::optional<QVariantMap> QVRSyncAccount::form() const
{
    std::lock_guard lock(m_mutex);
    return m_form;
}

void QVRSyncAccount::setForm(const QVariantMap& form)
{
    std::lock_guard lock(m_mutex);
    m_form = form;
}

void QVRSyncAccount::clearForm()
{
    std::lock_guard lock(m_mutex);
    m_form.reset();
}

// Without a form the next login must use the stored code, so the flag makes loginQuery read it
// again from the keyring rather than trust the cached copy.
std::optional<QVariantMap> QVRSyncAccount::formForSync()
{
    std::lock_guard lock(m_mutex);
    if (!m_form)
        m_refreshCode = true;
    return m_form;
}

std::optional<QString> QVRSyncAccount::registrationQuery() const
{
    const std::optional<QVariantMap> current = form();
    if (!current)
        return std::nullopt;
    // A missing key gives an empty value, so every field is present in the body, possibly empty.
    const auto field = [&](const char* key) {
        return escape(current->value(QString::fromLatin1(key)).toString());
    };
    return QStringLiteral("cmd=register&email=%1&newpassword=%2&confirmpass=%3&name=%4&terms=%5")
        .arg(field("email"), field("password"), field("confirm"), field("name"), field("terms"));
}

// The email goes into the settings even when null. The password is written only when the keyring
// holds a different one, and that comparison runs on the keyring's thread after any earlier queued
// writes. Clearing the form last ends inProgress().
void QVRSyncAccount::saveForm()
{
    const std::optional<QVariantMap> current = form();
    if (!current)
        return;
    const QString email = current->value(QStringLiteral("email")).toString();
    const QString password = current->value(QStringLiteral("password")).toString();
    m_settings.setEmail(email);
    if (!email.isNull() && !password.isNull()) {
        const QString host = QVRSyncService::host();
        QVRPasswordManager::perform([email, password, host] {
            if (QVRPasswordManager::passwordForAccount(email, host, std::nullopt, std::nullopt) != password)
                QVRPasswordManager::setPassword(password, email, host);
        });
    }
    clearForm();
}

void QVRSyncAccount::saveCode(const std::optional<QString>& code)
{
    QString email;
    {
        std::lock_guard lock(m_mutex);
        // Cached at once, so a request built on the queue's thread uses the new code before the
        // keyring write below has run.
        m_code = code;
        email = m_form ? m_form->value(QStringLiteral("email")).toString() : QString();
    }
    // The form's address is preferred, because during a sign-in the settings may still hold the
    // previous account.
    if (email.isNull())
        email = m_settings.email();
    if (email.isNull()) {
        std::lock_guard lock(m_mutex);
        m_refreshCode = false;
        return;
    }
    const QString account = email + kCodeSuffix;
    const QString host = QVRSyncService::host();
    // With no code, the keyring entry is deleted and the refresh flag cleared: the empty cache is
    // then the truth, and loginQuery falls through to the password. With a code the flag is left
    // as it is; a later read through performAndWait comes after this write.
    if (!code) {
        QVRPasswordManager::perform(
            [account, host] { QVRPasswordManager::deletePasswordForAccount(account, host); });
        std::lock_guard lock(m_mutex);
        m_refreshCode = false;
        return;
    }
    QVRPasswordManager::perform(
        [value = *code, account, host] { QVRPasswordManager::setPassword(value, account, host, true); });
}

// Drops the old account's code entry, the cached code, the client and the sync point. With the
// update time back at 0, the next request is sent with the long timeout chosen in request(). The
// old password stays in the keyring.
void QVRSyncAccount::clearAccountState(const QString& oldEmail)
{
    if (!oldEmail.isNull()) {
        const QString host = QVRSyncService::host();
        QVRPasswordManager::perform(
            [oldEmail, host] { QVRPasswordManager::deletePasswordForAccount(oldEmail + kCodeSuffix, host); });
    }
    {
        std::lock_guard lock(m_mutex);
        m_code.reset();
        m_refreshCode = false;
    }
    m_settings.setClient(QString());
    m_settings.setUpdated(0);
}

void QVRSyncAccount::logOut(bool deletePassword)
{
    // Read before saveCode below, which still needs the settings' email to find the code's keyring
    // entry; the email itself is cleared only afterwards.
    const QString email = m_settings.email();
    if (deletePassword && !email.isNull()) {
        const QString host = QVRSyncService::host();
        QVRPasswordManager::perform(
            [email, host] { QVRPasswordManager::deletePasswordForAccount(email, host); });
    }
    saveCode(std::nullopt);
    m_settings.setEnabled(false);
    m_settings.setEmail(QString());
    m_settings.setClient(QString());
    m_settings.setUpdated(0);
}

// The keyring lookup runs on the keyring's thread; the handler is moved into that job and then
// posted to the main thread with the answer.
void QVRSyncAccount::findAccount(std::function<void(const std::optional<QString>&)> handler)
{
    const QString host = QVRSyncService::host();
    QVRPasswordManager::perform([handler = std::move(handler), host] {
        const std::optional<QString> account = QVRPasswordManager::accountOnServer(host);
        platform::runOnMainThread([handler, account] { handler(account); });
    });
}

// --- requests (on the queue's thread) --------------------------------------------------

QVRSyncAccount::LoginPart QVRSyncAccount::loginQuery()
{
    // Credentials are tried in order: the form being tried, then the stored code with a client,
    // then the stored password. The shared fields are copied under the lock once, so the rest
    // works on one consistent snapshot.
    LoginPart part;
    std::optional<QVariantMap> form;
    std::optional<QString> code;
    bool refresh = false;
    {
        std::lock_guard lock(m_mutex);
        form = m_form;
        code = m_code;
        refresh = m_refreshCode;
    }
    const QString host = QVRSyncService::host();
    // No host means no request at all; only a log line is set, so the manager shows its generic
    // connection text.
    if (host.isEmpty()) {
        part.failure = QStringLiteral("Sync can't reach the service: %1").arg(QVRSyncService::originError());
        return part;
    }
    if (form) {
        const QString password = form->value(QStringLiteral("password")).toString();
        // A form without a password yields neither a query nor a failure text, so request()
        // returns nothing and logs nothing.
        if (password.isNull())
            return part;
        part.query = QStringLiteral("&email=%1&password=%2")
                         .arg(escape(form->value(QStringLiteral("email")).toString()), escape(password));
        return part;
    }
    const QString email = m_settings.email();
    const QString client = m_settings.client();
    // Through the keyring thread, so that a code or password stored a moment
    // ago on the main thread's behalf is what is read.
    if (refresh && !email.isNull()) {
        QVRPasswordManager::performAndWait([&] {
            code =
                QVRPasswordManager::passwordForAccount(email + kCodeSuffix, host, std::nullopt, std::nullopt);
        });
        // Written back so later requests use the cache until formForSync or saveCode asks for
        // another read.
        std::lock_guard lock(m_mutex);
        m_code = code;
        m_refreshCode = false;
    }
    // A code needs a client to go with it; usedCode lets operationFailed retry a refusal with the
    // password instead.
    if (code && !code->isEmpty() && !client.isEmpty()) {
        part.query =
            QStringLiteral("&email=%1&client=%2&code=%3").arg(escape(email), escape(client), escape(*code));
        part.usedCode = true;
        return part;
    }
    std::optional<QString> password;
    QString reason;
    QVRPasswordManager::performAndWait([&] {
        password = QVRPasswordManager::passwordForAccount(email, host, QStringLiteral(""), std::nullopt);
        // The reason is asked of the secret backend only when no password came back; if the
        // backend names none, a fixed text is used.
        if (!password && !platform::SecretBackend::current().isAvailable(&reason) && reason.isEmpty())
            reason = QStringLiteral("no keyring is running");
    });
    // Both a log line and the user's text are set, so request() can hand the latter to the manager
    // for its failure notice.
    if (!password) {
        if (reason.isEmpty())
            reason = QStringLiteral("the keyring did not give out the password of %1").arg(email);
        part.failure = QStringLiteral("Sync needs the keyring: %1").arg(reason);
        part.problem = keyringNeededText();
        return part;
    }
    part.query = QStringLiteral("&email=%1&client=%2&password=%3")
                     .arg(escape(email), escape(client), escape(*password));
    return part;
}

QString QVRSyncAccount::keyringNeededText()
{
    return QVRLocalizedString(
        QStringLiteral("Web sync keeps your password in the keyring, which is locked or not "
                       "running. Unlock or start your keyring and try again."));
}

// The login fields come first, so nothing is built when there are no credentials, and `problem` is
// written only in that case. A login body reads query, login fields, "&updated=" and the tail;
// without login the update time is left out. For query "cmd=get" with a code login the body starts
// "cmd=get&email=…&client=…&code=…&updated=0.000000&type=…".
std::optional<QVRURLRequest> QVRSyncAccount::request(const std::optional<QUrl>& url, const QString& query,
                                                     bool login, const std::function<QString()>& extra,
                                                     QString* problem)
{
    QString loginPart;
    bool usedCode = false;
    if (login) {
        const LoginPart part = loginQuery();
        if (!part.query) {
            if (!part.failure.isEmpty())
                platform::log(part.failure);
            if (problem)
                *problem = part.problem;
            return std::nullopt;
        }
        loginPart = *part.query;
        usedCode = part.usedCode;
    }
    // The extra text is asked for here, on the queue's thread, each time a request is built.
    const QString extraQuery = extra ? extra() : QString();
    const QString tail = QStringLiteral("&type=%1&version=%2&osversion=%3&now=%4%5")
                             .arg(QStringLiteral("mac"), QStringLiteral("6.2"),
                                  QVRSyncService::systemVersion(), number(platform::now()), extraQuery);
    const double updated = m_settings.updated();
    QString body;
    if (login)
        body = query + loginPart + QStringLiteral("&updated=") + number(updated) + tail;
    else
        body = query + tail;
    QVRURLRequest request;
    request.url = url ? *url : QVRSyncService::syncURL();
    request.body = body.toUtf8();
    // An update time of at most 1 second, as after clearAccountState, gets 180 seconds; any later
    // sync point gets 30.
    request.timeoutSeconds = updated <= 1.0 ? 180 : 30;
    request.loginUsedCode = login && usedCode;
    return request;
}
