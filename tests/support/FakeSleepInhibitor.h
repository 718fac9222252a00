#pragma once

#include "platform/DisplaySleepInhibitor.h"

#include <QString>
#include <QStringList>

namespace quilldara::test {

// Records every call ("inhibit:<reason>", "release") and keeps the idempotent hold a real inhibitor keeps.
class FakeSleepInhibitor : public DisplaySleepInhibitor
{
public:
    void inhibit(const QString &reason) override
    {
        calls << QStringLiteral("inhibit:") + reason;
        if (m_held)
            return;
        m_held = true;
        ++holds;
    }
    void release() override
    {
        calls << QStringLiteral("release");
        if (!m_held)
            return;
        m_held = false;
        ++releases;
    }
    bool isInhibited() const override { return m_held; }

    QStringList calls;
    // Changes of the hold: not held → held, and held → not held.
    int holds = 0;
    int releases = 0;

private:
    bool m_held = false;
};

} // namespace quilldara::test
