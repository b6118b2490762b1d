#include "common/JsonText.h"

namespace {

void appendEscape(QByteArray &out, unsigned codePoint)
{
    out += "\\u";
    out += QByteArray::number(codePoint, 16).rightJustified(4, '0');
}

} // namespace

QByteArray jsonText(const QJsonDocument &document, QJsonDocument::JsonFormat format)
{
    const QByteArray text = document.toJson(format);
    // Outside strings JSON is plain ASCII, so these bytes can only be characters of a
    // string, where an escape means the same character.
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text.at(i));
        const auto next = [&](qsizetype ahead) {
            return i + ahead < text.size() ? static_cast<unsigned char>(text.at(i + ahead)) : 0;
        };
        if (byte == 0x7f) {
            appendEscape(out, 0x7f);
        } else if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
            appendEscape(out, next(1));
            ++i;
        } else if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            appendEscape(out, 0x2000u + next(2) - 0x80u);
            i += 2;
        } else {
            out += char(byte);
        }
    }
    return out;
}
