#include "support/HttpClient.h"

#include "support/Errors.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <coroutine>
#include <limits>
#include <memory>

namespace quilldara {

namespace {

const QString replyDomain = QStringLiteral("QNetworkReply");
constexpr qint64 smallErrorBody = 64 * 1024;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Why we aborted a reply ourselves; a Qt abort we did not ask for is the transfer time-out.
enum class AbortReason { none, status, sizeLimit, cancelled };

struct Transfer
{
    AbortReason abortReason = AbortReason::none;
    int abortedStatus = 0;
    QByteArray body;
};

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Waits for finished() and resumes from the event loop, never inside the reply's own signal
// emission: the resumed caller may go on to delete the reply or start other work.
class FinishedAwaiter
{
public:
    FinishedAwaiter(QNetworkReply *reply, QObject *resumeContext)
        : m_reply(reply)
        , m_resumeContext(resumeContext)
    {
    }
    bool await_ready() const { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(
            m_reply, &QNetworkReply::finished, m_resumeContext, [handle] { handle.resume(); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const { }

private:
    QNetworkReply *m_reply;
    QObject *m_resumeContext;
};

QNetworkRequest makeNetworkRequest(const HttpRequest &request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        request.carriesBearerKey ? QNetworkRequest::SameOriginRedirectPolicy
                                 : QNetworkRequest::NoLessSafeRedirectPolicy);
    networkRequest.setMaximumRedirectsAllowed(10);
    // Zero would switch Qt's time-out off; every request keeps one.
    const auto timeoutMs = std::clamp<qint64>(request.timeout.count(), 1, std::numeric_limits<int>::max());
    networkRequest.setTransferTimeout(static_cast<int>(timeoutMs));
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    if (request.userAgent)
        networkRequest.setRawHeader("User-Agent", request.userAgent->toUtf8());
    return networkRequest;
}

QNetworkReply *start(QNetworkAccessManager *network, const QNetworkRequest &networkRequest, const HttpRequest &request)
{
    const QByteArray method = request.method.toUpper();
    if (method == "GET" && request.body.isEmpty())
        return network->get(networkRequest);
    if (method == "HEAD")
        return network->head(networkRequest);
    if (method == "POST")
        return network->post(networkRequest, request.body);
    if (method == "PUT")
        return network->put(networkRequest, request.body);
    if (method == "DELETE" && request.body.isEmpty())
        return network->deleteResource(networkRequest);
    return network->sendCustomRequest(networkRequest, method, request.body);
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpClient::HttpClient(QNetworkAccessManager *network)
    : m_network(network)
{
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, std::stop_token stop)
{
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw errors::notHttpAddress();
    if (stop.stop_requested())
        throw Cancelled();

    QNetworkAccessManager *const network = m_network;
    const bool isHead = request.method.toUpper() == "HEAD";
    const qint64 maxBodyBytes = request.maxBodyBytes;
    std::unique_ptr<QNetworkReply, DeleteLater> reply(start(network, makeNetworkRequest(request), request));
    QNetworkReply *const r = reply.get();
    auto transfer = std::make_shared<Transfer>();

    // The outcome is decided at once and later bytes are ignored; the abort itself goes through the
    // event loop, so an answer that has already arrived in full finishes without a second error.
    const auto abortWith = [r, transfer](AbortReason reason) {
        if (transfer->abortReason != AbortReason::none || r->isFinished())
            return;
        transfer->abortReason = reason;
        QMetaObject::invokeMethod(
            r,
            [r] {
                if (!r->isFinished())
                    r->abort();
            },
            Qt::QueuedConnection);
    };

    // Headers: a failing status or an announced body past the cap ends the transfer before the body.
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, transfer, abortWith, isHead, maxBodyBytes] {
        const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid())
            return;
        const int status = statusAttribute.toInt();
        // A redirect Qt is about to follow is not the answer.
        if (isRedirectStatus(status) && r->hasRawHeader("Location"))
            return;
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (!isSuccess(status)) {
            transfer->abortedStatus = status;
            // A short error page is left to finish (its bytes are ignored): aborting an answer that has
            // already arrived only makes Qt warn about a second error.
            if (length.isValid() && length.toLongLong() <= smallErrorBody) {
                transfer->abortReason = AbortReason::status;
                return;
            }
            abortWith(AbortReason::status);
            return;
        }
        // A HEAD answer announces the size of a body it does not send.
        if (!isHead && length.isValid() && length.toLongLong() > maxBodyBytes)
            abortWith(AbortReason::sizeLimit);
    });
    QObject::connect(r, &QNetworkReply::readyRead, r, [r, transfer, abortWith, maxBodyBytes] {
        if (transfer->abortReason != AbortReason::none)
            return;
        transfer->body += r->readAll();
        if (transfer->body.size() > maxBodyBytes)
            abortWith(AbortReason::sizeLimit);
    });

    {
        // A stop may be requested from any thread or from inside another coroutine: abort from the loop.
        std::stop_callback onStop(stop, [r, abortWith] {
            QMetaObject::invokeMethod(
                r, [abortWith] { abortWith(AbortReason::cancelled); }, Qt::QueuedConnection);
        });
        co_await FinishedAwaiter(r, network);
    }

    if (stop.stop_requested() || transfer->abortReason == AbortReason::cancelled)
        throw Cancelled();
    if (transfer->abortReason == AbortReason::status)
        throw HttpStatusError(transfer->abortedStatus);
    if (transfer->abortReason == AbortReason::sizeLimit)
        throw errors::sizeLimitExceeded();

    // The status comes first: a 404 also sets an error(), but it is an HTTP answer.
    const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = r->error();
    const bool redirectRefused
        = error == QNetworkReply::TooManyRedirectsError || error == QNetworkReply::InsecureRedirectError;
    if (statusAttribute.isValid() && !isSuccess(statusAttribute.toInt()) && !redirectRefused)
        throw HttpStatusError(statusAttribute.toInt());
    if (error == QNetworkReply::OperationCanceledError)
        throw PlatformError(replyDomain, QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    if (error != QNetworkReply::NoError)
        throw PlatformError(replyDomain, error, r->errorString());
    if (!statusAttribute.isValid())
        throw PlatformError(
            replyDomain, QNetworkReply::ProtocolFailure, QStringLiteral("The answer was not an HTTP response."));

    transfer->body += r->readAll();
    if (transfer->body.size() > maxBodyBytes)
        throw errors::sizeLimitExceeded();

    HttpResponse response;
    response.statusCode = statusAttribute.toInt();
    response.url = r->url();
    response.headers = r->rawHeaderPairs();
    response.body = std::move(transfer->body);
    co_return response;
}

} // namespace quilldara
