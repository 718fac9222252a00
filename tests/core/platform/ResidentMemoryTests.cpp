/*
 * Checks that resident memory is the second number of a one-line, space-separated file times the
 * system page size, and that input which does not yield such a number gives no value. One test
 * reads the running process, the other feeds small files with known content.
 */
#include "platform/ResidentMemory.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace quilldara;

TEST(ResidentMemory, ReadsThisProcess)
{
    const auto bytes = ResidentMemory::currentBytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, 0u);
}

TEST(ResidentMemory, ResidentPagesTimesPageSize)
{
    const QTemporaryDir dir;
    struct Case
    {
        const char *content; // nullptr: no file
        std::optional<quint64> pages;
    };
    // The twenty-digit count lies above the largest unsigned 64-bit value, about 1.8e19, so it
    // must give no value instead of a wrapped one. Zero is a valid count and differs from no
    // value.
    const Case cases[] = {
        { "2794 1536 1024 313 0 330 0\n", 1536 },
        { "  10   0 0 0 0 0 0", 0 },
        { "2794\n", std::nullopt },
        { "2794 -5 1 1 0 1 0\n", std::nullopt },
        { "2794 many 1 1 0 1 0\n", std::nullopt },
        { "1 99999999999999999999 1 1 0 1 0\n", std::nullopt },
        { "", std::nullopt },
        { nullptr, std::nullopt },
    };
    int index = 0;
    for (const Case &c : cases) {
        // Numbered names give each case its own path, so the null case finds no file left by an
        // earlier one.
        const QString path = dir.filePath(QString::number(index++));
        if (c.content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        // With pages of 4096 bytes, 1536 pages make 6291456 bytes. Asking the system for the page
        // size keeps the test right where pages are larger.
        const auto expected
            = c.pages ? std::optional<quint64>(*c.pages * quint64(sysconf(_SC_PAGESIZE))) : std::nullopt;
        EXPECT_EQ(ResidentMemory::currentBytes(path), expected) << (c.content ? c.content : "(no file)");
    }
}
