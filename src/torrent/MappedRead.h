#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// Runs `read(context)` on the calling thread, which reads the mapped bytes
// [begin, begin + length), and returns false instead of letting the process die when those
// bytes cannot be read any more: a file that shrinks while it is mapped raises a bus error
// at the next touch of the pages it lost. `read` is left halfway then, so it must hold
// nothing that needs destroying. Bus errors outside the range are handled as before.
bool readMapped(const void *begin, std::size_t length, void (*read)(void *context), void *context);

template <typename Read> bool readMapped(const void *begin, std::size_t length, Read &&read)
{
    using Callable = std::remove_reference_t<Read>;
    return readMapped(
        begin, length, [](void *context) { (*static_cast<Callable *>(context))(); },
        const_cast<void *>(static_cast<const void *>(&read)));
}
