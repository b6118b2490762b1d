// Feeds arbitrary bytes to the remote configuration reader (a fetched document is untrusted)
// and checks that whatever it reads survives being cached and read back.
#include "FuzzSupport.h"

#include "update/AppConfig.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Characters that an XML 1.0 document can carry as text without normalisation.
bool representable(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')) ||
            c.unicode() == 0xfffe || c.unicode() == 0xffff)
            return false;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const AppConfig config =
        AppConfig::fromXml(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QString joined = config.trackers.join(QLatin1Char(','));
    if (!representable(joined) || !representable(config.version) ||
        !representable(config.updateUri))
        return 0;
    // A text of white space alone is not kept by the reader, as XML formatting.
    for (const QString &text : {joined, config.version, config.updateUri}) {
        if (!text.isEmpty() && text.trimmed().isEmpty())
            return 0;
    }
    // An empty tracker list is written as an empty element, which reads as one empty entry.
    AppConfig expected = config;
    if (expected.trackers.isEmpty())
        expected.trackers = QStringList{QString()};
    if (AppConfig::fromXml(config.toXml()) != expected)
        std::abort();
    return 0;
}
