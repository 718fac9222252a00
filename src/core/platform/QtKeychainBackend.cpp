#include "platform/QtKeychainBackend.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace quilldara {

namespace {

// qtkeychain passes every job of the process through one queue object that belongs to the thread of the first
// job and learns of each job's end through that thread's event loop. So every job runs on one thread made for
// them, which lives until the application object goes; callers on any thread block without running an event
// loop of their own.
struct JobThread
{
    QThread *thread = nullptr;
    QObject *context = nullptr; // lives in `thread`; jobs are made from here

    static JobThread &instance()
    {
        static JobThread running = [] {
            JobThread made;
            made.thread = new QThread;
            made.thread->setObjectName(QStringLiteral("com.quilldara.keychain"));
            made.context = new QObject;
            made.context->moveToThread(made.thread);
            made.thread->start();
            qAddPostRoutine(stop);
            return made;
        }();
        return running;
    }

    static void stop()
    {
        // Objects left in the stopped thread are never touched again; a later call runs into its time-out.
        JobThread &running = instance();
        running.thread->quit();
        running.thread->wait();
    }
};

struct Outcome
{
    QSemaphore done;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

KeychainStatus statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return KeychainStatus::success;
    case QKeychain::EntryNotFound:
        return KeychainStatus::itemNotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return KeychainStatus::unavailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::OtherError:
        return KeychainStatus::failed;
    }
    return KeychainStatus::failed;
}

// Makes the job on the job thread, starts it and waits for its end.
KeychainReadResult runJob(std::function<QKeychain::Job *()> makeJob, std::chrono::milliseconds timeout)
{
    auto outcome = std::make_shared<Outcome>();
    QMetaObject::invokeMethod(
        JobThread::instance().context,
        [outcome, makeJob = std::move(makeJob)] {
            QKeychain::Job *job = makeJob();
            job->setInsecureFallback(false);
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job *finished) {
                outcome->error = finished->error();
                if (const auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                    outcome->data = reading->binaryData();
                outcome->done.release();
            });
            job->start();
        },
        Qt::QueuedConnection);
    const auto waitMs = std::clamp<qint64>(timeout.count(), 0, std::numeric_limits<int>::max());
    if (!outcome->done.tryAcquire(1, static_cast<int>(waitMs)))
        return { KeychainStatus::failed, {} };
    const KeychainStatus status = statusOf(outcome->error);
    return { status, status == KeychainStatus::success ? outcome->data : QByteArray() };
}

} // namespace

QtKeychainBackend::QtKeychainBackend(std::chrono::milliseconds replyTimeout)
    : m_replyTimeout(replyTimeout)
{
}

KeychainStatus QtKeychainBackend::write(const QString &service, const QString &account, const QByteArray &secret)
{
    return runJob(
        [service, account, secret] {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            // Binary data (stored base64-encoded) keeps every byte, a NUL included.
            job->setBinaryData(secret);
            return job;
        },
        m_replyTimeout)
        .status;
}

KeychainReadResult QtKeychainBackend::read(const QString &service, const QString &account)
{
    return runJob(
        [service, account] {
            auto *job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        m_replyTimeout);
}

KeychainStatus QtKeychainBackend::remove(const QString &service, const QString &account)
{
    return runJob(
        [service, account] {
            auto *job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            return job;
        },
        m_replyTimeout)
        .status;
}

} // namespace quilldara
