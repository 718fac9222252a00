#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The top-level window titled "Quilldara" as xwininfo lists it, or an empty match.
QRegularExpressionMatch findMainWindow()
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!xwininfo.waitForFinished(5000))
        return {};
    // Qt also makes a 1x1 leader window with the same title; the real one carries the class.
    static const QRegularExpression line(QStringLiteral("\"Quilldara\": \\(\"quilldara\" [^)]*\\)\\s+(\\d+)x(\\d+)"));
    return line.match(QString::fromLocal8Bit(xwininfo.readAllStandardOutput()));
}

} // namespace

// Starts the real application under the test display, as a user would.
TEST(MainWindow, OpensTitledWindowAtDefaultSizeWithoutQmlWarnings)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs a display (run under xvfb-run)";

    QTemporaryDir home;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(QUILLDARA_BINARY_DIR "/src/app/quilldara"), {});
    ASSERT_TRUE(app.waitForStarted(10000)) << app.errorString().toStdString();

    QRegularExpressionMatch window;
    QElapsedTimer waited;
    waited.start();
    while (!window.hasMatch() && waited.elapsed() < 20000 && app.state() == QProcess::Running) {
        QThread::msleep(100);
        window = findMainWindow();
    }
    // Give QML a moment to report anything that goes wrong after the first frame.
    app.waitForFinished(1500);
    const bool stillRunning = app.state() == QProcess::Running;
    app.terminate();
    if (!app.waitForFinished(5000))
        app.kill();
    app.waitForFinished(5000);
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());

    EXPECT_TRUE(stillRunning) << "the application exited: " << errors.toStdString();
    ASSERT_TRUE(window.hasMatch()) << "no window titled Quilldara appeared; stderr: " << errors.toStdString();
    EXPECT_EQ(window.captured(1), QStringLiteral("1220"));
    EXPECT_EQ(window.captured(2), QStringLiteral("780"));
    static const QRegularExpression qmlProblem(QStringLiteral("qrc:|\\.qml|QQml|QML"));
    EXPECT_FALSE(errors.contains(qmlProblem)) << errors.toStdString();
}
