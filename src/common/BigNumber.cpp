/*
 * Converts hashes to and from hexadecimal text and tests them by a word sum. Both writers share
 * one nibble loop and differ only in the digit table; the reader reports bad input as the all-zero
 * hash, so a caller has to test the result.
 */
#include "common/BigNumber.h"

#include <cstdint>

namespace {

QString toHex(const big_number &hash, const char *digits)
{
    QString out;
    out.reserve(2 * int(big_number::size()));
    for (const std::uint8_t byte : hash) {
        out.append(QLatin1Char(digits[byte >> 4]));
        out.append(QLatin1Char(digits[byte & 0x0f]));
    }
    return out;
}

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString hashToHex(const big_number &hash)
{
    return toHex(hash, "0123456789ABCDEF");
}

QString hashToLowerHex(const big_number &hash)
{
    return toHex(hash, "0123456789abcdef");
}

big_number hexToHash(const QString &text)
{
    big_number hash;
    // Guards the text.at() calls below, whose highest index is 2 * 19 + 1 = 39.
    if (text.size() < 40)
        return big_number();
    for (std::size_t i = 0; i < big_number::size(); ++i) {
        const int hi = hexDigit(text.at(qsizetype(2 * i)));
        const int lo = hexDigit(text.at(qsizetype(2 * i + 1)));
        if (hi < 0 || lo < 0)
            return big_number();
        hash[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return hash;
}

bool isValidHash(const big_number &hash)
{
    std::uint32_t sum = 0;
    for (std::size_t word = 0; word < 5; ++word) {
        std::uint32_t value = 0;
        // Byte 3 is taken first and ends up highest, so the bytes 01 00 00 00 give 1 on any
        // machine.
        for (std::size_t b = 4; b-- > 0;)
            value = (value << 8) | hash[word * 4 + b];
        sum += value;
    }
    return sum != 0;
}
