#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

// The 20-byte SHA-1 info-hash of a torrent (the v1 hash), the key of every torrent map. A
// plain value: copying, comparing and hashing it touch only its 20 bytes and never allocate,
// since it is looked up on every HTTP request.
class big_number
{
public:
    using Bytes = std::array<std::uint8_t, 20>;

    // The all-zero hash, which names no torrent.
    constexpr big_number() noexcept : bytes{} {}
    constexpr explicit big_number(const Bytes &value) noexcept : bytes(value) {}

    static constexpr std::size_t size() noexcept { return 20; }

    bool isZero() const noexcept
    {
        for (const std::uint8_t byte : bytes)
            if (byte != 0)
                return false;
        return true;
    }

    std::uint8_t &operator[](std::size_t i) noexcept
    {
        Q_ASSERT(i < size());
        return bytes[i];
    }
    const std::uint8_t &operator[](std::size_t i) const noexcept
    {
        Q_ASSERT(i < size());
        return bytes[i];
    }

    char *data() noexcept { return reinterpret_cast<char *>(bytes.data()); }
    const char *data() const noexcept { return reinterpret_cast<const char *>(bytes.data()); }
    std::uint8_t *begin() noexcept { return bytes.data(); }
    std::uint8_t *end() noexcept { return bytes.data() + bytes.size(); }
    const std::uint8_t *begin() const noexcept { return bytes.data(); }
    const std::uint8_t *end() const noexcept { return bytes.data() + bytes.size(); }

    friend bool operator==(const big_number &a, const big_number &b) noexcept
    {
        return std::memcmp(a.bytes.data(), b.bytes.data(), size()) == 0;
    }
    friend bool operator!=(const big_number &a, const big_number &b) noexcept { return !(a == b); }
    // Byte by byte, first byte most significant: sorted maps list torrents in the order of
    // their hexadecimal form.
    friend bool operator<(const big_number &a, const big_number &b) noexcept
    {
        return std::memcmp(a.bytes.data(), b.bytes.data(), size()) < 0;
    }

private:
    Bytes bytes;
};
Q_DECLARE_METATYPE(big_number)

// The bytes of a SHA-1 are already uniform: their first machine word is as good a hash as any.
inline std::size_t firstWordOf(const big_number &hash) noexcept
{
    static_assert(sizeof(std::size_t) <= big_number::size());
    std::size_t word;
    std::memcpy(&word, hash.data(), sizeof(word));
    return word;
}

inline size_t qHash(const big_number &hash, size_t seed = 0) noexcept
{
    return qHash(firstWordOf(hash), seed);
}

namespace std {
template <> struct hash<big_number>
{
    size_t operator()(const big_number &hash) const noexcept { return firstWordOf(hash); }
};
} // namespace std

// 40 upper-case hexadecimal digits, two per byte, high nibble first: the form shown to
// users and written into links.
QString hashToHex(const big_number &hash);

// 40 lower-case digits: the form used for the engine's per-torrent file names.
QString hashToLowerHex(const big_number &hash);

// Reads the first 40 characters of text as 20 hexadecimal pairs (either case). A text
// shorter than 40 characters or a pair that does not convert gives the all-zero hash;
// characters after the 40th are ignored.
big_number hexToHash(const QString &text);

// A hash is valid when the wrapping 32-bit sum of its five little-endian 32-bit words is
// not zero.
bool isValidHash(const big_number &hash);
