#include "streams/LocalHLSServer.h"

#include "support/Errors.h"
#include "support/Text.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QStringDecoder>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace quilldara {

namespace {

// The request head, CR LF CR LF included, may be at most this long.
constexpr qsizetype maxRequestHeadBytes = 16 * 1024;
// A body is read from its file this much at a time, and only while the socket has less than this queued.
constexpr qint64 bodyChunkBytes = 256 * 1024;

const QString socketDomain = QStringLiteral("QAbstractSocket");

struct ByteRange
{
    qint64 start = 0;
    qint64 end = 0; // inclusive
};

// What goes back for one request: the head, and the file part that follows it.
struct Answer
{
    QByteArray head;
    std::unique_ptr<QFile> body; // positioned at the first byte to send; absent when nothing follows the head
    qint64 bodyLength = 0;
};

QByteArray responseHead(QByteArrayView status, QByteArrayView contentType, qint64 contentLength,
                        const std::optional<ByteRange> &range = std::nullopt, qint64 total = 0)
{
    QByteArray head;
    head += "HTTP/1.1 ";
    head += status;
    head += "\r\nContent-Type: ";
    head += contentType;
    head += "\r\nContent-Length: " + QByteArray::number(contentLength);
    head += "\r\nAccept-Ranges: bytes\r\n";
    if (range) {
        head += "Content-Range: bytes " + QByteArray::number(range->start) + '-' + QByteArray::number(range->end)
            + '/' + QByteArray::number(total) + "\r\n";
    }
    head += "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    return head;
}

Answer badRequest()
{
    return {responseHead("400 Bad Request", "text/plain", 0), nullptr, 0};
}

Answer notFound()
{
    return {responseHead("404 Not Found", "text/plain", 0), nullptr, 0};
}

// A whole decimal integer with an optional sign that fits 64 bits; nothing otherwise.
std::optional<qint64> parseInteger(const QString &text)
{
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
        negative = text.at(at) == u'-';
        ++at;
    }
    if (at == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// A Host header, when present, must name this server; a foreign name means a page in a browser is trying
// to reach the loopback port (DNS rebinding).
bool hostAllowed(const QStringList &lines, quint16 port)
{
    const QString allowedAddress = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString allowedName = QStringLiteral("localhost:%1").arg(port);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        if (text::trimmedSpacesAndTabs(line.left(colon)).compare(QLatin1StringView("host"), Qt::CaseInsensitive) != 0)
            continue;
        const QString value = text::trimmedSpacesAndTabs(line.mid(colon + 1));
        if (value.compare(allowedAddress, Qt::CaseInsensitive) != 0
            && value.compare(allowedName, Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

// The first "range: bytes=" line; nothing when the file goes out whole. Unusable ranges never give an error.
std::optional<ByteRange> requestedRange(const QStringList &lines, qint64 total)
{
    static constexpr QLatin1StringView prefix("range: bytes=");
    const auto line = std::find_if(lines.cbegin(), lines.cend(),
                                   [](const QString &candidate) { return candidate.toLower().startsWith(prefix); });
    if (line == lines.cend())
        return std::nullopt;
    const QStringList pieces = text::trimmedSpacesAndTabs(line->mid(prefix.size())).split(u'-');
    if (pieces.size() != 2 || total <= 0)
        return std::nullopt;

    // "-N": the last N bytes; "-0" asks for nothing and gets the whole file.
    if (pieces.at(0).isEmpty()) {
        if (const std::optional<qint64> suffix = parseInteger(pieces.at(1))) {
            if (*suffix <= 0)
                return std::nullopt;
            return ByteRange{std::max<qint64>(0, total - *suffix), total - 1};
        }
    }

    const qint64 start = parseInteger(pieces.at(0)).value_or(0);
    const qint64 end = std::min(parseInteger(pieces.at(1)).value_or(total - 1), total - 1);
    if (start < 0 || end < start || start >= total)
        return std::nullopt;
    return ByteRange{start, end};
}

QByteArrayView contentTypeFor(const QString &fileName)
{
    const QString extension = text::pathExtension(fileName).toLower();
    if (extension == u"m3u8")
        return "application/vnd.apple.mpegurl";
    if (extension == u"m4s")
        return "video/iso.segment";
    if (extension == u"mp4")
        return "video/mp4";
    if (extension == u"ts")
        return "video/mp2t";
    if (extension == u"vtt")
        return "text/vtt; charset=utf-8";
    return "application/octet-stream";
}

bool isServableName(const QString &fileName)
{
    if (fileName.isEmpty() || fileName == u"/" || fileName.contains(QLatin1StringView("..")))
        return false;
    // A control character (NUL above all) would cut or bend the name on its way to the file system.
    return std::none_of(fileName.cbegin(), fileName.cend(), [](QChar c) { return c.unicode() < 0x20 || c == u'\x7f'; });
}

// The regular file `fileName` names directly inside the root, after following every link; empty when the
// name leads anywhere else or to nothing.
QString servedFilePath(const QString &rootDirectory, const QString &fileName)
{
    const QString root = QFileInfo(rootDirectory).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    const QString path = QFileInfo(root + u'/' + fileName).canonicalFilePath();
    if (path.isEmpty())
        return QString();
    const QFileInfo target(path);
    if (target.path() != root || !target.isFile())
        return QString();
    return path;
}

Answer answerRequest(const QString &requestText, const QString &rootDirectory, quint16 port)
{
    const QStringList lines = requestText.split(QLatin1StringView("\r\n"), Qt::SkipEmptyParts);
    const QStringList requestLine = lines.value(0).split(u' ', Qt::SkipEmptyParts);
    if (requestLine.size() < 2 || !hostAllowed(lines, port))
        return badRequest();

    const bool isHead = requestLine.at(0).toUpper() == u"HEAD";
    const QString path = requestLine.at(1).split(u'?', Qt::SkipEmptyParts).value(0, QStringLiteral("/"));
    const QString fileName = text::lastPathComponent(path);
    if (!isServableName(fileName))
        return notFound();
    const QString filePath = servedFilePath(rootDirectory, fileName);
    if (filePath.isEmpty())
        return notFound();
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        return notFound();

    const qint64 total = file->size();
    const QByteArrayView contentType = contentTypeFor(fileName);
    const std::optional<ByteRange> range = requestedRange(lines, total);
    Answer answer;
    if (range) {
        answer.bodyLength = range->end - range->start + 1;
        answer.head = responseHead("206 Partial Content", contentType, answer.bodyLength, range, total);
    } else {
        answer.bodyLength = total;
        answer.head = responseHead("200 OK", contentType, total);
    }
    if (isHead || answer.bodyLength == 0) {
        answer.bodyLength = 0;
        return answer;
    }
    if (range && !file->seek(range->start))
        return notFound();
    answer.body = std::move(file);
    return answer;
}

// One accepted connection: reads one request head, answers it and closes. Lives on the server thread as a
// child of its socket.
class Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, const QString &rootDirectory, quint16 port, std::chrono::milliseconds timeout)
        : QObject(socket)
        , m_socket(socket)
        , m_rootDirectory(rootDirectory)
        , m_port(port)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::sendBody);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, [socket] {
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
        });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (!m_answered)
                m_socket->abort();
        });
        m_timer.start(timeout);
        if (socket->bytesAvailable() > 0)
            onReadyRead();
    }

private:
    void onReadyRead()
    {
        if (m_answered) {
            // One request per connection: whatever follows is read only to be dropped.
            if (m_socket->isOpen())
                m_socket->readAll();
            return;
        }
        const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - 3);
        m_head += m_socket->read(maxRequestHeadBytes - m_head.size());
        const qsizetype end = m_head.indexOf("\r\n\r\n", searchFrom);
        if (end >= 0) {
            m_head.truncate(end + 4);
            respond();
        } else if (m_head.size() >= maxRequestHeadBytes) {
            m_answered = true;
            send(badRequest());
        }
        if (m_answered && m_socket->isOpen())
            m_socket->readAll();
    }

    void respond()
    {
        m_answered = true;
        m_timer.stop();
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder(m_head);
        if (decoder.hasError()) {
            m_socket->abort();
            return;
        }
        send(answerRequest(text, m_rootDirectory, m_port));
    }

    void send(Answer answer)
    {
        m_timer.stop();
        m_body = std::move(answer.body);
        m_remaining = m_body ? answer.bodyLength : 0;
        m_socket->write(answer.head);
        sendBody();
    }

    // Keeps at most about one chunk queued on the socket, so a big file never sits in memory whole.
    void sendBody()
    {
        if (!m_answered)
            return;
        while (m_remaining > 0 && m_socket->bytesToWrite() < bodyChunkBytes) {
            const QByteArray data = m_body->read(std::min(bodyChunkBytes, m_remaining));
            if (data.isEmpty()) {
                // The file shrank after its length went out: the promised body cannot be sent.
                m_body.reset();
                m_remaining = 0;
                m_socket->abort();
                return;
            }
            m_remaining -= data.size();
            m_socket->write(data);
        }
        if (m_remaining == 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
            m_body.reset();
            m_socket->disconnectFromHost(); // after the queued bytes have gone out
        }
    }

    QTcpSocket *m_socket;
    QString m_rootDirectory;
    quint16 m_port;
    QTimer m_timer;
    QByteArray m_head;
    bool m_answered = false;
    std::unique_ptr<QFile> m_body;
    qint64 m_remaining = 0;
};

struct ListenOutcome
{
    quint16 port = 0; // 0: listening failed
    int errorCode = 0;
    QString errorText;
};

} // namespace

struct LocalHLSServer::Impl
{
    // Shared with the server thread and with a start() still waiting.
    struct Shared
    {
        QString rootDirectory;
        std::chrono::milliseconds requestTimeout;
        std::atomic<quint16> port{0};
        QMutex mutex;
        QTcpServer *listener = nullptr; // while listening; owned by the thread
        bool started = false;
        bool stopped = false; // after a start: a listener that comes up later closes at once
    };

    // The listener and every connection are created, served and destroyed on this thread.
    class ServerThread : public QThread
    {
    public:
        ServerThread(std::shared_ptr<Shared> shared, QPromise<ListenOutcome> outcome)
            : m_shared(std::move(shared))
            , m_outcome(std::move(outcome))
        {
            setObjectName(QStringLiteral("com.quilldara.localhls"));
        }

    protected:
        void run() override
        {
            m_outcome.start();
            QTcpServer server;
            server.setListenBacklogSize(128);
            if (!server.listen(QHostAddress::LocalHost, 0)) {
                m_outcome.addResult(ListenOutcome{0, int(server.serverError()), server.errorString()});
                m_outcome.finish();
                return;
            }
            const quint16 port = server.serverPort();
            QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, port, this] {
                while (QTcpSocket *socket = server.nextPendingConnection())
                    new Connection(socket, m_shared->rootDirectory, port, m_shared->requestTimeout);
            });
            {
                QMutexLocker lock(&m_shared->mutex);
                if (m_shared->stopped)
                    server.close();
                else
                    m_shared->listener = &server;
            }
            m_shared->port = port;
            m_outcome.addResult(ListenOutcome{port, 0, QString()});
            m_outcome.finish();

            exec();

            QMutexLocker lock(&m_shared->mutex);
            m_shared->listener = nullptr;
        }

    private:
        std::shared_ptr<Shared> m_shared;
        QPromise<ListenOutcome> m_outcome;
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::unique_ptr<ServerThread> thread;
};

LocalHLSServer::LocalHLSServer(QString rootDirectory, std::chrono::milliseconds requestTimeout)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->shared->rootDirectory = std::move(rootDirectory);
    m_impl->shared->requestTimeout = requestTimeout;
}

LocalHLSServer::~LocalHLSServer()
{
    stop();
    if (m_impl->thread) {
        // Open connections end with the thread; nothing on it waits for anything.
        m_impl->thread->quit();
        m_impl->thread->wait();
    }
}

QCoro::Task<QUrl> LocalHLSServer::start()
{
    if (m_impl->thread)
        throw PlatformError(socketDomain, QAbstractSocket::OperationError,
                            QStringLiteral("The loopback server was already started."));
    {
        QMutexLocker lock(&m_impl->shared->mutex);
        m_impl->shared->started = true;
    }
    QPromise<ListenOutcome> promise;
    const QFuture<ListenOutcome> outcomeReady = promise.future();
    m_impl->thread = std::make_unique<Impl::ServerThread>(m_impl->shared, std::move(promise));
    m_impl->thread->start();

    // The server may be gone when the wait ends: nothing below touches it.
    const ListenOutcome outcome = co_await outcomeReady;
    if (outcome.port == 0)
        throw PlatformError(socketDomain, outcome.errorCode, outcome.errorText);
    co_return QUrl(QStringLiteral("http://127.0.0.1:%1/stream.m3u8").arg(outcome.port));
}

void LocalHLSServer::stop()
{
    QTcpServer *listener = nullptr;
    {
        QMutexLocker lock(&m_impl->shared->mutex);
        if (!m_impl->shared->started)
            return; // nothing to stop, and a later start still listens
        m_impl->shared->stopped = true;
        listener = std::exchange(m_impl->shared->listener, nullptr);
    }
    if (!listener)
        return;
    if (QThread::currentThread() == listener->thread())
        listener->close();
    else
        QMetaObject::invokeMethod(listener, [listener] { listener->close(); }, Qt::BlockingQueuedConnection);
}

quint16 LocalHLSServer::port() const
{
    return m_impl->shared->port.load();
}

} // namespace quilldara
