#pragma once

#include "common/BigNumber.h"

#include <libtorrent/sha1_hash.hpp>

#include <cstring>

// The program keys torrents by its own hash type; the library has its own. Both are the same
// 20 bytes in the same order, so a hash crosses the boundary by copying them.
inline lt::sha1_hash toEngineHash(const big_number &hash) noexcept
{
    return lt::sha1_hash(hash.data());
}

inline big_number fromEngineHash(const lt::sha1_hash &hash) noexcept
{
    big_number out;
    std::memcpy(out.data(), hash.data(), big_number::size());
    return out;
}
