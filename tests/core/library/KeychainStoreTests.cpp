/*
 * Checks that secrets are stored, read, replaced and removed exactly, and that failures are
 * reported without leaving anything behind. The fixture tests use an in-memory backend whose raw
 * bytes and outages can be set directly. The secret-service tests use the real backend and run
 * twice: the parent finds no role in its environment and starts this program again for the same
 * test, and the child finds the role and runs the actual checks in a temporary home. The parent
 * then judges the child by its exit status and output.
 */
#include "library/InMemoryKeychainBackend.h"
#include "library/KeychainStore.h"
#include "platform/QtKeychainBackend.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;

namespace {

// Shared by the tests, which stay apart through a fresh in-memory backend or a temporary home.
const QString account = QStringLiteral("llm-api-key");

class KeychainStoreTest : public ::testing::Test
{
protected:
    // Declared before the store, whose initializer uses it. The test keeps its own reference, so
    // it can look behind the store or change what the backend answers.
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    KeychainStore store { KeychainStore::applicationService, backend };
};

TEST_F(KeychainStoreTest, SaveReadUpdateDelete)
{
    EXPECT_EQ(store.service(), "com.quilldara.linux");
    EXPECT_EQ(store.read(account), std::nullopt);

    EXPECT_TRUE(store.save("first", account));
    EXPECT_EQ(store.read(account), "first");
    // A second save replaces the value instead of adding an item.
    const QString second = QString::fromUtf8("s\u00E9cond \U0001F511");
    EXPECT_TRUE(store.save(second, account));
    EXPECT_EQ(store.read(account), second);
    EXPECT_EQ(backend->itemCount(), 1);
    // Looks past the store at the raw item: the text is held as its plain UTF-8 bytes.
    EXPECT_EQ(backend->stored(store.service(), account), second.toUtf8());

    EXPECT_TRUE(store.remove(account));
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_EQ(backend->itemCount(), 0);
    // Nothing to delete counts as deleted.
    EXPECT_TRUE(store.remove(account));
    EXPECT_TRUE(store.remove("never-saved"));
}

TEST_F(KeychainStoreTest, EveryTextIsKeptExactly)
{
    // An empty secret must come back as an empty text, not as "nothing stored". Blanks and the
    // line end must not be trimmed, and the NUL must not end the text early.
    const QList<QString> secrets { QString(), QStringLiteral(" padded\n"),
        QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"), QString::fromUtf8("\u65E5\u672C\u8A9E") };
    for (const QString &secret : secrets) {
        EXPECT_TRUE(store.save(secret, account));
        const std::optional<QString> read = store.read(account);
        // Fails here rather than dereferencing an empty result on the next line.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, secret);
    }
}

TEST_F(KeychainStoreTest, TextsWithoutAnExactUtf8FormAreNotStored)
{
    EXPECT_TRUE(store.save("kept", account));
    // A lone high surrogate, a lone low one between letters and a high one at the end have no
    // UTF-8 form. Converting them would put a replacement character in their place and the secret
    // would read back changed, so the save is refused and the earlier value stays.
    for (const QString &broken : { QString(QChar(0xD800)), QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b"),
             QStringLiteral("end") + QChar(0xDBFF) }) {
        EXPECT_FALSE(store.save(broken, account));
        EXPECT_EQ(store.read(account), "kept");
    }
    // A proper pair is a character like any other.
    EXPECT_TRUE(store.save(QString::fromUtf16(u"\U0001F600"), account));
}

TEST_F(KeychainStoreTest, StoredBytesThatAreNotUtf8GiveNothing)
{
    for (const QByteArray &bytes : { QByteArray("\xFF\xFE"), QByteArray("ok\xC3"), QByteArray("\xED\xA0\x80") }) {
        // Written straight to the backend, because save would not produce such bytes. FF and FE
        // don't occur in UTF-8, C3 lacks its second byte, and ED A0 80 encodes a surrogate.
        // Reading gives no value instead of a text with replaced characters.
        backend->putRaw(store.service(), account, bytes);
        EXPECT_EQ(store.read(account), std::nullopt) << bytes.toHex().toStdString();
    }
}

TEST_F(KeychainStoreTest, EachServiceSeesOnlyItsOwnItems)
{
    // Both stores share one backend and one account name, so the service name is all that
    // separates their items.
    const KeychainStore other("com.example.other", backend);
    EXPECT_TRUE(store.save("ours", account));
    EXPECT_EQ(other.read(account), std::nullopt);
    EXPECT_TRUE(other.save("theirs", account));
    EXPECT_TRUE(other.remove(account));
    EXPECT_EQ(store.read(account), "ours");
}

TEST_F(KeychainStoreTest, AKeychainThatCannotAnswerStoresNothing)
{
    EXPECT_TRUE(store.save("kept", account));
    for (const KeychainStatus status : { KeychainStatus::unavailable, KeychainStatus::failed }) {
        // During an outage an existing item reads as absent, while save and remove return false,
        // so the caller learns that nothing was done.
        backend->setOutage(status);
        EXPECT_FALSE(store.save("new", account));
        EXPECT_EQ(store.read(account), std::nullopt);
        EXPECT_FALSE(store.remove(account));
    }
    // This status is an answer and not an outage: the item isn't there, so removing it counts as
    // done.
    backend->setOutage(KeychainStatus::itemNotFound);
    EXPECT_TRUE(store.remove(account));

    backend->setOutage(std::nullopt);
    // The original value survived the refused saves and removals, including the remove that
    // reported success on the simulated answer.
    EXPECT_EQ(store.read(account), "kept");
}

// The real keychain. These tests run a copy of this executable in a made-up home with no display: under a
// session bus of its own with an unlocked gnome-keyring, or with no bus at all. The user's keychain is never
// reached.
const char *const roleVariable = "QUILLDARA_KEYCHAIN_TEST_ROLE";
// The role tells the child which of the two real-keychain tests it is to carry out; any other
// value makes the test start a child.
const char *const secretServiceRole = "secret-service";
const char *const noServiceRole = "no-service";

QString currentTestName()
{
    // Valid only while a test is running, as it is null otherwise. The result has the Suite.Name
    // form that the test filter expects.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
}

// Runs this test again in a child process; its failures come back as the output.
void runInChild(const QString &role, bool ownSessionBus)
{
    // Deleted with everything in it when this function returns, so the child has to be finished by
    // then.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString runtimeDir = root.filePath("run");
    ASSERT_TRUE(QDir().mkpath(runtimeDir));
    // A runtime directory is expected to be open to its owner alone, and programs that use it may
    // refuse one with wider permissions.
    ASSERT_TRUE(QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These would lead the child to the user's own display, session bus or keyring, or influence
    // which keychain is chosen for the desktop.
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
             "SSH_AUTH_SOCK", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
             "GNOME_DESKTOP_SESSION_ID" })
        environment.remove(QString::fromLatin1(name));
    // The data, config and cache paths are set along with the home, because inherited values would
    // otherwise win over it. Nothing is created here, so files found there later were made by the
    // child.
    environment.insert("HOME", root.filePath("home"));
    environment.insert("XDG_DATA_HOME", root.filePath("home/data"));
    environment.insert("XDG_CONFIG_HOME", root.filePath("home/config"));
    environment.insert("XDG_CACHE_HOME", root.filePath("home/cache"));
    environment.insert("XDG_RUNTIME_DIR", runtimeDir);
    // This ends the recursion: the child sees its role and goes on to the checks instead of
    // starting another child.
    environment.insert(QString::fromLatin1(roleVariable), role);
    // The address names a socket that nobody listens on, so connecting fails. With the variable
    // merely absent, a D-Bus library could still look for a bus or start one.
    if (!ownSessionBus)
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.filePath("run/no-bus"));

    const QStringList testArguments { "--gtest_filter=" + currentTestName() };
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // dbus-run-session starts a private bus, runs the command after "--" on it and ends the bus
    // with it. It passes on the command's exit code, so the checks below fit both branches.
    if (ownSessionBus) {
        const QString dbusRunSession = QStandardPaths::findExecutable("dbus-run-session");
        ASSERT_FALSE(dbusRunSession.isEmpty()) << "dbus-run-session is missing (Debian package dbus)";
        child.start(dbusRunSession, QStringList { "--", QCoreApplication::applicationFilePath() } + testArguments);
    } else {
        child.start(QCoreApplication::applicationFilePath(), testArguments);
    }
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    const bool finished = child.waitForFinished(120000);
    // Read before the result is asserted, so that a child that hangs still shows how far it came.
    const std::string output = child.readAll().toStdString();
    ASSERT_TRUE(finished) << "the child did not finish:\n" << output;
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    // A filter that matches no test also exits with 0, so the output must say that one test really
    // passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Starts gnome-keyring on the child's own session bus, its login keyring unlocked with a password of its own.
void startUnlockedKeyring()
{
    const QString daemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
    ASSERT_FALSE(daemon.isEmpty()) << "gnome-keyring-daemon is missing (Debian package gnome-keyring)";
    QProcess keyring;
    keyring.setStandardOutputFile(QProcess::nullDevice());
    // With --unlock the daemon takes the password from its standard input and creates the login
    // keyring if there is none yet.
    keyring.start(daemon, { "--unlock", "--components=secrets" });
    ASSERT_TRUE(keyring.waitForStarted(10000));
    keyring.write("quilldara-test-password");
    // The daemon reads up to the end of its input, so without this it would keep waiting for more.
    keyring.closeWriteChannel();
    // The started process returns once the daemon runs in the background, so its end is success
    // and not a stopped keyring.
    ASSERT_TRUE(keyring.waitForFinished(30000));
    ASSERT_EQ(keyring.exitCode(), 0) << keyring.readAllStandardError().toStdString();

    // It has started once its name is on the bus; asking before that would start another one through the bus.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr);
    // Polls for up to ten seconds. The loop ends on either condition, so the assertion after it
    // decides which one it was.
    QDeadlineTimer deadline(10000);
    while (!bus->isServiceRegistered("org.freedesktop.secrets") && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(bus->isServiceRegistered("org.freedesktop.secrets"));
}

QStringList filesUnder(const QString &directory)
{
    QStringList files;
    // Hidden files are included, as a secret could be written to one. A directory that doesn't
    // exist gives an empty list.
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

TEST(KeychainStoreOnSecretService, SaveReadUpdateDeleteRoundTrip)
{
    // The parent's part ends here; failures inside runInChild are reported against this same test.
    if (qEnvironmentVariable(roleVariable) != QLatin1String(secretServiceRole)) {
        runInChild(QString::fromLatin1(secretServiceRole), true);
        return;
    }
    // A failed assertion in the helper returns from the helper alone; this wrapper stops the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(startUnlockedKeyring());

    const KeychainStore store(KeychainStore::applicationService, std::make_shared<QtKeychainBackend>());
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_TRUE(store.remove(account));

    EXPECT_TRUE(store.save("first-key", account));
    EXPECT_EQ(store.read(account), "first-key");
    // Repeats the hard cases of the in-memory tests, non-ASCII text and an inner NUL, through the
    // real service, where the value crosses D-Bus.
    const QString second
        = QString::fromUtf8("zweiter Schl\u00FCssel \U0001F511 nul:") + QChar(0) + QStringLiteral("end");
    EXPECT_TRUE(store.save(second, account));
    // A store on a backend of its own sees the same item, updated.
    const KeychainStore again(KeychainStore::applicationService, std::make_shared<QtKeychainBackend>());
    EXPECT_EQ(again.read(account), second);
    EXPECT_EQ(KeychainStore("com.example.other", std::make_shared<QtKeychainBackend>()).read(account), std::nullopt);

    EXPECT_TRUE(store.remove(account));
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_TRUE(store.remove(account));

    // The item went to the keyring of this test's own home.
    bool privateKeyring = false;
    // The child's data directory lies in the temporary home, so a keyring file there shows which
    // keyring was written to.
    for (const QString &file : filesUnder(qEnvironmentVariable("XDG_DATA_HOME") + "/keyrings"))
        privateKeyring = privateKeyring || file.endsWith(".keyring");
    EXPECT_TRUE(privateKeyring);
}

TEST(KeychainStoreOnSecretService, WithoutASecretServiceNothingIsStored)
{
    if (qEnvironmentVariable(roleVariable) != QLatin1String(noServiceRole)) {
        runInChild(QString::fromLatin1(noServiceRole), false);
        return;
    }
    const KeychainStore store(KeychainStore::applicationService, std::make_shared<QtKeychainBackend>());
    // The save has to fail openly: the real backend must not fall back to storing the secret
    // somewhere else.
    EXPECT_FALSE(store.save("secret", account));
    EXPECT_EQ(store.read(account), std::nullopt);
    // Unlike removing an absent item, this is a failure, because without a service nobody can tell
    // whether the item exists.
    EXPECT_FALSE(store.remove(account));
    // No plain-text copy anywhere in the home.
    EXPECT_EQ(filesUnder(qEnvironmentVariable("HOME")), QStringList());
}

} // namespace
