#include <QCoreApplication>

#include <gtest/gtest.h>

// Core tests need an event loop (network, processes, timers) but no display.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuilldaraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("QuilldaraTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
