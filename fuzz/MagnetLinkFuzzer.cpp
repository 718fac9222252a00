// libFuzzer target: the magnet link reader on arbitrary text, as given and behind a "magnet:?" prefix.
//
// Checks the shape of every parsed link: a lower-case 40-hex or 32-base-32 info-hash, the trimmed input
// as its raw form, non-empty trackers and display name, http(s) web seeds only.
#include "streams/MagnetLink.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quilldara;

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void check(const QString &text)
{
    const std::optional<MagnetLink> link = MagnetLink::parse(text);
    if (!link)
        return;
    if (link->rawURI != text::trimmed(text))
        fail("raw URI is not the trimmed input");
    const qsizetype length = link->infoHash.size();
    if (length != 40 && length != 32)
        fail("info-hash of another length");
    for (const QChar c : link->infoHash) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
        const bool base32 = (u >= u'a' && u <= u'z') || (u >= u'2' && u <= u'7');
        if (length == 40 ? !hex : !base32)
            fail("info-hash with a character outside its notation");
    }
    if (link->displayName && link->displayName->isEmpty())
        fail("empty display name");
    for (const QString &tracker : link->trackers) {
        if (tracker.isEmpty())
            fail("empty tracker");
    }
    for (const QUrl &seed : link->webSeeds) {
        if (!url::isHttp(seed) || !seed.isValid())
            fail("web seed that is not an http(s) URL");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    check(text);
    check(QStringLiteral("magnet:?") + text);
    return 0;
}
