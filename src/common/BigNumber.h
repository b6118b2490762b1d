#pragma once

#include <QMetaType>
#include <QString>
#include <libtorrent/sha1_hash.hpp>

// The 20-byte SHA-1 info-hash of a torrent (the v1 hash), the key of every torrent map.
using big_number = lt::sha1_hash;
Q_DECLARE_METATYPE(big_number)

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
