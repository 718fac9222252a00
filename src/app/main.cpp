/*
 * Starts the desktop program: builds the application object, loads the main QML file from the
 * resources, then runs the event loop until the program quits.
 */
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>

int main(int argc, char *argv[])
{
    // The video surface renders through OpenGL; the scene graph must use it too.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quilldara"));
    QGuiApplication::setOrganizationName(QStringLiteral("Quilldara"));
    QGuiApplication::setApplicationVersion(QStringLiteral(QUILLDARA_VERSION));

    QQmlApplicationEngine engine;
    // Queued because exit() has no effect before exec() runs; a failure reported during load() is
    // also met by the root-object check.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Quilldara/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
