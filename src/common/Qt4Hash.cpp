/*
 * Folds UTF-16 units or single bytes into one shift-and-xor hash, with the same loop for both.
 */
#include "common/Qt4Hash.h"

namespace {
template <typename Unit> unsigned int hashUnits(const Unit *p, qsizetype n)
{
    unsigned int h = 0;
    for (qsizetype i = 0; i < n; ++i) {
        h = (h << 4) + p[i];
        // The top four bits are folded into bits 5 to 8 before the mask drops them, so h enters
        // each round with 28 bits.
        h ^= (h & 0xf0000000u) >> 23;
        h &= 0x0fffffffu;
    }
    return h;
}
} // namespace

unsigned int qt4Hash(const QString &key)
{
    return hashUnits(reinterpret_cast<const char16_t *>(key.utf16()), key.size());
}

unsigned int qt4Hash(const QByteArray &key)
{
    return qt4Hash(key.constData(), int(key.size()));
}

unsigned int qt4Hash(const char *data, int size)
{
    return hashUnits(reinterpret_cast<const unsigned char *>(data), size);
}
