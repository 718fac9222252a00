#include "platform/QtNetworkPathMonitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>

#include <functional>
#include <gtest/gtest.h>

using namespace quilldara;
using Reachability = QNetworkInformation::Reachability;

namespace {

// Runs the event loop until `done` holds; the deadline only guards against a hang.
bool processEventsUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

QNetworkInformation *noBackend()
{
    return nullptr;
}

} // namespace

TEST(NetworkPathMonitor, MapsReachabilityAndMeteredToQuality)
{
    struct Case
    {
        Reachability reachability;
        bool metered;
        NetworkQuality expected;
    };
    const Case cases[] = {
        { Reachability::Online, false, NetworkQuality::online },
        { Reachability::Online, true, NetworkQuality::constrained },
        // Only the local network or one site: the path is still usable (a server on the LAN plays).
        { Reachability::Site, false, NetworkQuality::online },
        { Reachability::Local, false, NetworkQuality::online },
        { Reachability::Local, true, NetworkQuality::constrained },
        { Reachability::Disconnected, false, NetworkQuality::offline },
        { Reachability::Disconnected, true, NetworkQuality::offline },
        // A backend that cannot tell holds nothing back.
        { Reachability::Unknown, false, NetworkQuality::online },
        { Reachability::Unknown, true, NetworkQuality::constrained },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "reachability " << int(c.reachability) << ", metered " << c.metered);
        EXPECT_EQ(network_path::qualityFor(c.reachability, c.metered), c.expected);
    }
}

TEST(NetworkPathMonitor, WithoutBackendReportsOnlineOnceAfterStart)
{
    QtNetworkPathMonitor monitor(noBackend);
    EXPECT_EQ(monitor.current(), NetworkQuality::online);

    QList<NetworkQuality> reports;
    monitor.start([&](NetworkQuality quality) { reports << quality; });
    // Never from inside start: the caller may still be setting itself up.
    EXPECT_TRUE(reports.isEmpty());

    ASSERT_TRUE(processEventsUntil([&] { return !reports.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, QList<NetworkQuality>({ NetworkQuality::online }));
    EXPECT_EQ(monitor.current(), NetworkQuality::online);
}

TEST(NetworkPathMonitor, StopAndRestartCutTheOldHandler)
{
    QtNetworkPathMonitor stopped(noBackend);
    QtNetworkPathMonitor restarted(noBackend);
    int stoppedReports = 0;
    int firstHandlerReports = 0;
    int secondHandlerReports = 0;

    stopped.start([&](NetworkQuality) { ++stoppedReports; });
    stopped.stop();
    restarted.start([&](NetworkQuality) { ++firstHandlerReports; });
    restarted.start([&](NetworkQuality) { ++secondHandlerReports; });

    // The first report of the last start comes after any report the earlier starts had queued.
    ASSERT_TRUE(processEventsUntil([&] { return secondHandlerReports > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(stoppedReports, 0);
    EXPECT_EQ(firstHandlerReports, 0);
    EXPECT_EQ(secondHandlerReports, 1);
}

TEST(NetworkPathMonitor, SystemBackendReportsWhatItSees)
{
    // Whatever backend this machine offers (or none): the report is the mapping of its state.
    QtNetworkPathMonitor monitor;
    QList<NetworkQuality> reports;
    monitor.start([&](NetworkQuality quality) { reports << quality; });
    ASSERT_TRUE(processEventsUntil([&] { return !reports.isEmpty(); }));

    const QNetworkInformation *backend = QNetworkInformation::instance();
    const NetworkQuality expected = backend ? network_path::qualityFor(backend->reachability(), backend->isMetered())
                                            : NetworkQuality(NetworkQuality::online);
    EXPECT_EQ(reports.first(), expected);
    EXPECT_EQ(monitor.current(), expected);
    monitor.stop();
}
