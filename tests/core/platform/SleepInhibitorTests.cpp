#include "platform/ScreenSaverSleepInhibitor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QUuid>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace quilldara;

namespace {

const QString reason = QStringLiteral("Quilldara active video playback");

// Runs the event loop until `done` holds; the deadline only guards against a hang.
bool processEventsUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asking once more, instead of reporting the deadline, counts a condition that came true in
    // the last round.
    return done();
}

// The screen saver's inhibit service as desktops offer it, recording what it is asked.
class StandInScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    struct Inhibition
    {
        QString application;
        QString reason;
        uint cookie;
    };

    QList<Inhibition> inhibits;
    QList<uint> uninhibits;

public slots:
    // ExportAllSlots publishes this under the interface named in the class info, so the method
    // name, the order of the two strings and the unsigned result are what a D-Bus caller depends
    // on.
    uint Inhibit(const QString &application, const QString &why)
    {
        // Far from 0, so a made-up cookie does not pass for the real one.
        const uint cookie = 4100 + uint(inhibits.size());
        // The cookie was taken before this append, so the first inhibit gets 4100 and the second
        // 4101.
        inhibits << Inhibition { application, why, cookie };
        return cookie;
    }
    // Cookies are recorded unchecked, so one handed back twice or never given out shows up in the
    // list.
    void UnInhibit(uint cookie) { uninhibits << cookie; }
};

// A session bus of each test's own, so nothing reaches the desktop's bus and no late call of one test reaches
// the stand-in service of the next.
class PrivateSessionBus : public testing::Test
{
protected:
    void SetUp() override
    {
        // With --nofork the daemon stays the child process that TearDown can kill. The address it
        // prints is the only way to reach this bus.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        const QDeadlineTimer deadline(10000);
        // One read may bring only part of the line, so this waits until a whole line is there. If
        // the daemon cannot start, ends or runs out of time, the wait returns false and the
        // address stays empty, which the assertion below reports.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(int(deadline.remainingTime()))) { }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty()) << "dbus-daemon did not start (is the Debian package dbus installed?)";
        // Qt keeps connections by name for the whole process. Fresh names stop a test from picking
        // up the connection of an earlier one.
        m_clientName = QUuid::createUuid().toString();
        m_serviceName = QUuid::createUuid().toString();
        ASSERT_TRUE(client().isConnected());
        ASSERT_TRUE(serviceConnection().isConnected());
    }
    void TearDown() override
    {
        // This drops the connection Qt keeps under the name. Copies held elsewhere would keep it
        // open, so the inhibitors of a test live in the test body and are gone by now.
        QDBusConnection::disconnectFromBus(m_clientName);
        QDBusConnection::disconnectFromBus(m_serviceName);
        m_daemon.kill();
        // QProcess must not be destroyed while its process still runs, so the end is awaited here.
        m_daemon.waitForFinished();
    }

    // The first call under a name opens the connection, and later calls with that name return the
    // same one. The service side works alike under its own name.
    QDBusConnection client() const { return QDBusConnection::connectToBus(m_address, m_clientName); }
    QDBusConnection serviceConnection() const { return QDBusConnection::connectToBus(m_address, m_serviceName); }

    void offerService()
    {
        // The object goes up before the name, so a client that sees the name can already reach the
        // object.
        QDBusConnection connection = serviceConnection();
        ASSERT_TRUE(connection.registerObject(
            ScreenSaverSleepInhibitor::objectPath, &service, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(ScreenSaverSleepInhibitor::serviceName));
    }

    StandInScreenSaver service;

private:
    QProcess m_daemon;
    QString m_address;
    QString m_clientName;
    QString m_serviceName;
};

using ScreenSaverSleepInhibitorTest = PrivateSessionBus;

TEST_F(ScreenSaverSleepInhibitorTest, HoldsOneInhibitAndHandsItsCookieBackOnce)
{
    offerService();
    ScreenSaverSleepInhibitor inhibitor(client());

    inhibitor.inhibit(reason);
    // The second request comes while the first is unanswered and must not send another call, which
    // the count of one below shows.
    inhibitor.inhibit(reason);
    EXPECT_TRUE(inhibitor.isInhibited());
    ASSERT_TRUE(processEventsUntil([&] { return inhibitor.isHeldBySystem(); }));
    ASSERT_EQ(service.inhibits.size(), 1);
    EXPECT_EQ(service.inhibits[0].application, u"Quilldara");
    EXPECT_EQ(service.inhibits[0].reason, reason);

    inhibitor.release();
    inhibitor.release();
    EXPECT_FALSE(inhibitor.isInhibited());
    EXPECT_FALSE(inhibitor.isHeldBySystem());

    // Calls of one connection arrive in order, so a second UnInhibit would be in before the next Inhibit.
    inhibitor.inhibit(reason);
    ASSERT_TRUE(processEventsUntil([&] { return service.inhibits.size() == 2; }));
    // Two releases give one entry, 4100. A repeated UnInhibit would make it 4100 twice.
    EXPECT_EQ(service.uninhibits, QList<uint>({ service.inhibits[0].cookie }));
}

TEST_F(ScreenSaverSleepInhibitorTest, CookieArrivingAfterReleaseIsHandedBack)
{
    offerService();
    ScreenSaverSleepInhibitor inhibitor(client());

    // No event is processed in between, so the answer to Inhibit is still on its way.
    inhibitor.inhibit(reason);
    inhibitor.release();
    // No cookie is known yet, so the release cannot hand one back and has to leave that to the
    // answer.
    EXPECT_TRUE(inhibitor.isAwaitingReply());

    ASSERT_TRUE(processEventsUntil([&] { return !service.uninhibits.isEmpty(); }));
    ASSERT_EQ(service.inhibits.size(), 1);
    EXPECT_EQ(service.uninhibits, QList<uint>({ service.inhibits[0].cookie }));
    EXPECT_FALSE(inhibitor.isInhibited());
    EXPECT_FALSE(inhibitor.isHeldBySystem());
}

TEST_F(ScreenSaverSleepInhibitorTest, InhibitAgainWhileTheFirstIsOnItsWayKeepsIt)
{
    offerService();
    ScreenSaverSleepInhibitor inhibitor(client());

    inhibitor.inhibit(reason);
    inhibitor.release();
    inhibitor.inhibit(reason);
    // The renewed request takes over the answer still due, so one Inhibit serves both and its
    // cookie is kept, not returned.
    ASSERT_TRUE(processEventsUntil([&] { return inhibitor.isHeldBySystem(); }));
    EXPECT_EQ(service.inhibits.size(), 1);
    EXPECT_TRUE(service.uninhibits.isEmpty());

    inhibitor.release();
    ASSERT_TRUE(processEventsUntil([&] { return !service.uninhibits.isEmpty(); }));
    EXPECT_EQ(service.uninhibits, QList<uint>({ service.inhibits[0].cookie }));
}

TEST_F(ScreenSaverSleepInhibitorTest, InhibitEndsWithItsOwner)
{
    offerService();
    {
        // The block ends the inhibitor while it is held. Its destruction has to hand the cookie
        // back without a call to release.
        ScreenSaverSleepInhibitor held(client());
        held.inhibit(reason);
        ASSERT_TRUE(processEventsUntil([&] { return held.isHeldBySystem(); }));
    }
    ASSERT_TRUE(processEventsUntil([&] { return service.uninhibits.size() == 1; }));

    // Gone before the answer came: the cookie is still handed back.
    std::optional<ScreenSaverSleepInhibitor> shortLived(std::in_place, client());
    shortLived->inhibit(reason);
    shortLived.reset();
    ASSERT_TRUE(processEventsUntil([&] { return service.uninhibits.size() == 2; }));
    ASSERT_EQ(service.inhibits.size(), 2);
    EXPECT_EQ(service.uninhibits, QList<uint>({ service.inhibits[0].cookie, service.inhibits[1].cookie }));
}

TEST_F(ScreenSaverSleepInhibitorTest, WithoutTheServiceNothingHappensAndLaterInhibitsStillGo)
{
    ScreenSaverSleepInhibitor inhibitor(client());
    inhibitor.inhibit(reason);
    EXPECT_TRUE(inhibitor.isInhibited());
    // The wait for an answer has to end even with nobody to answer. The request stands afterwards,
    // but nothing is held: isInhibited tells what was asked for, isHeldBySystem what was granted.
    ASSERT_TRUE(processEventsUntil([&] { return !inhibitor.isAwaitingReply(); }));
    EXPECT_FALSE(inhibitor.isHeldBySystem());
    EXPECT_TRUE(inhibitor.isInhibited());

    // The service appears (a desktop session started late): the next hold reaches it.
    offerService();
    // Releasing first ends the standing request, so the inhibit below counts as a new one.
    inhibitor.release();
    inhibitor.inhibit(reason);
    ASSERT_TRUE(processEventsUntil([&] { return inhibitor.isHeldBySystem(); }));
    EXPECT_EQ(service.inhibits.size(), 1);
    // The failed request brought no cookie, so there is none to hand back.
    EXPECT_TRUE(service.uninhibits.isEmpty());
}

TEST(ScreenSaverSleepInhibitor, WithoutABusNothingHappens)
{
    const QString name = QUuid::createUuid().toString();
    const QDBusConnection noBus
        = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quilldara-test-bus"), name);
    ASSERT_FALSE(noBus.isConnected());
    {
        ScreenSaverSleepInhibitor inhibitor(noBus);
        inhibitor.inhibit(reason);
        EXPECT_TRUE(inhibitor.isInhibited());
        // Without a connection no call goes out, so there must be no answer to wait for.
        EXPECT_FALSE(inhibitor.isAwaitingReply());
        inhibitor.release();
        EXPECT_FALSE(inhibitor.isInhibited());
        // Inhibited once more, so that the destructor runs with a request standing and no bus to
        // send to.
        inhibitor.inhibit(reason);
    }
    QCoreApplication::processEvents();
    QDBusConnection::disconnectFromBus(name);
}

} // namespace

#include "SleepInhibitorTests.moc"
