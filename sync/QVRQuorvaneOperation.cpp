/*
 * Runs one sync exchange with the service as a queued operation. main() asks the delegate for the
 * request on the queue's thread, then hands it to the URL session on the main thread. completed()
 * checks the reply, then passes each parsed element to parserEncounteredName(), which keeps the
 * "success" outcome itself and forwards the rest to the delegate. A reply without a "success"
 * element, or one that is empty or unparsable, becomes a problem message from describe() and an
 * operationFailed() call. The query and the problem sit behind a mutex because other threads read
 * them.
 */
#include "sync/QVRQuorvaneOperation.h"

#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "store/QVRLocalizedString.h"
#include "sync/QVRSyncService.h"

namespace {

// A failed exchange told apart the way the user can act on it: a mistyped
// or unknown host, a service that is down, a service that is up but broken.
QString describe(const QVRURLResponse& response)
{
    const QString host = QVRSyncService::host();
    // The HTTP status is checked before the timeout and the network error, so an error reply such
    // as 503 is reported as the server's error even when the error field is also set.
    if (response.httpStatus >= 400)
        return QVRLocalizedString(QStringLiteral("The server %1 answered with an error (HTTP %2)."))
            .arg(host)
            .arg(response.httpStatus);
    if (response.timedOut)
        return QVRLocalizedString(QStringLiteral("Couldn’t connect: %1 did not answer in time.")).arg(host);
    switch (response.error) {
    // No network error but an unusable reply (empty, unparsable or without a success element)
    // means the host answered with something other than the service.
    case QNetworkReply::NoError:
        return QVRLocalizedString(
                   QStringLiteral("The server %1 answered with something that is not a sync reply."))
            .arg(host);
    case QNetworkReply::HostNotFoundError:
        return QVRLocalizedString(QStringLiteral("Couldn’t connect: the server %1 could not be found."))
            .arg(host);
    case QNetworkReply::ConnectionRefusedError:
        return QVRLocalizedString(QStringLiteral("Couldn’t connect: %1 refused the connection.")).arg(host);
    default:
        return QVRLocalizedString(QStringLiteral("Couldn’t connect: %1")).arg(response.errorText);
    }
}

} // namespace

std::shared_ptr<QVRQuorvaneOperation>
QVRQuorvaneOperation::operationWithSession(QVRURLSession* session, QVRQuorvaneOperationDelegate* delegate)
{
    auto operation = std::make_shared<QVRQuorvaneOperation>();
    // The raw session pointer is only read on the main thread, where main() checks it for null
    // before use.
    operation->m_session = session;
    operation->m_delegate = delegate;
    return operation;
}

void QVRQuorvaneOperation::setQuery(const QString& query)
{
    std::lock_guard lock(m_mutex);
    m_query = query;
}

QString QVRQuorvaneOperation::query() const
{
    std::lock_guard lock(m_mutex);
    return m_query;
}

void QVRQuorvaneOperation::main()
{
    // A cancelled operation, or one without a delegate, finishes without building a request.
    if (isCancelled() || !m_delegate) {
        finish();
        return;
    }
    // Built here, on the queue's thread: it may wait for the keyring.
    std::optional<QVRURLRequest> request =
        m_delegate->quorvaneRequestURL(std::nullopt, query(), m_requiresLogin);
    if (!request) {
        finish();
        return;
    }
    // Copied out before the request is moved into the main-thread closure below.
    m_loginUsedCode = request->loginUsedCode;
    // The session belongs to the main thread, which may delete it at any
    // time; it is looked at only there. The operation stays alive until its
    // completion has run.
    auto self = std::static_pointer_cast<QVRQuorvaneOperation>(shared_from_this());
    platform::runOnMainThread([self, request = std::move(*request)] {
        QVRURLSession* session = self->m_session;
        if (!session || self->isCancelled()) {
            self->finish();
            return;
        }
        self->m_task =
            session->dataTask(request, [self](const QVRURLResponse& response) { self->completed(response); });
    });
}

void QVRQuorvaneOperation::cancel()
{
    QVROperation::cancel();
    // A weak pointer, so this main-thread step does not keep the operation alive; if it is already
    // gone, there is nothing to cancel.
    std::weak_ptr<platform::Operation> weak = weak_from_this();
    platform::runOnMainThread([weak] {
        auto self = std::static_pointer_cast<QVRQuorvaneOperation>(weak.lock());
        if (!self)
            return;
        // m_task is 0 until dataTask() has returned. A cancel that runs earlier relies on the
        // isCancelled() check in main()'s closure instead.
        const quint64 task = self->m_task.load();
        if (task != 0 && self->m_session)
            self->m_session->cancelTask(task);
    });
}

QString QVRQuorvaneOperation::problem() const
{
    std::lock_guard lock(m_mutex);
    return m_problem;
}

void QVRQuorvaneOperation::unreadable(const QVRURLResponse& response)
{
    {
        std::lock_guard lock(m_mutex);
        m_problem = describe(response);
    }
    // Reached only from completed(), which main() arranges only when a delegate is set.
    m_delegate->operationFailed(this);
    finish();
}

void QVRQuorvaneOperation::completed(const QVRURLResponse& response)
{
    if (isCancelled()) {
        finish();
        return;
    }
    // An empty body is unreadable whether or not the transfer failed. Only a real network error is
    // logged, and it may be flagged as an internet problem.
    if (response.data.isEmpty()) {
        if (response.error != QNetworkReply::NoError) {
            platform::log(
                QStringLiteral("Error syncing: %1, %2")
                    .arg(response.errorText, QStringLiteral("{code = %1}").arg(int(response.error))));
            if (response.internetProblem())
                m_internetProblem = true;
        }
        unreadable(response);
        return;
    }

    QVRXMLParser parser;
    parser.setDelegate(this);
    if (!parser.read(response.data)) {
        platform::log(QStringLiteral("Unable to parse XML"));
        platform::log(QStringLiteral("Error parsing XML: %1, %2").arg(parser.error(), QStringLiteral("{}")));
        unreadable(response);
        return;
    }
    const auto& reports = parser.reports();
    // Every report is checked before any is delivered, so a page that is not the service's reaches
    // the delegate not at all.
    const bool answered = std::any_of(reports.begin(), reports.end(), [](const QVRXMLParser::Report& report) {
        return report.name == QLatin1String("success");
    });
    if (!answered) {
        // Not the service talking (a portal's or proxy's page): none of its
        // elements may touch the login code or the sync point.
        platform::log(QStringLiteral("Error parsing XML: %1, %2")
                          .arg(QStringLiteral("reply without a success element"), QStringLiteral("{}")));
        unreadable(response);
        return;
    }
    // Once delivery has begun it runs to the end, even when a callback
    // cancels this very operation.
    for (const QVRXMLParser::Report& report : reports)
        parserEncounteredName(&parser, report.name, report.value, report.attributes);
    // m_failure comes from a false "success" element. operationFailed() is called once, after
    // every element has been delivered.
    if (m_failure)
        m_delegate->operationFailed(this);
    finish();
}

void QVRQuorvaneOperation::parserEncounteredName(QVRXMLParser*, const QString& name,
                                                 const std::optional<QString>& value,
                                                 const std::optional<QVRXMLAttributes>& attributes)
{
    if (name == QLatin1String("success")) {
        const QString text = value.value_or(QString());
        // Text that is neither true nor false sets neither flag, so this element reports no
        // outcome.
        if (QVRXMLExtentions::isTrue(text)) {
            m_success = true;
            m_delegate->operationSucceeded(this);
        } else if (QVRXMLExtentions::isFalse(text)) {
            m_failure = true;
            if (attributes && QVRXMLExtentions::isTrue(attributes->value(QStringLiteral("retry"))))
                m_retry = true;
        }
        return;
    }
    // Each element other than "success" goes to the delegate unchanged.
    m_delegate->operationEncounteredName(this, name, value, attributes);
}
