// Reads arbitrary bytes as the header fields of a request to the admin listener (method,
// Host, Origin, Authorization, and whether it asks for one of the dashboard's own files,
// separated by line feeds) and checks that no request that names another host, or lacks the
// token and asks for anything but those files, is ever let in.
#include "FuzzSupport.h"

#include "admin/AdminAccess.h"
#include "admin/AdminToken.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QByteArray token(64, '7');

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\n');
    const auto field = [&fields](int i) { return i < fields.size() ? fields.at(i) : QByteArray(); };
    const AdminAccess::Request request{field(0), field(1), field(2), field(3), !field(4).isEmpty()};
    static const AdminAccess access(AdminToken(token), QStringLiteral("127.0.0.1"), 3201,
                                    {QStringLiteral("box.lan")});
    if (access.check(request) != AdminAccess::Allowed)
        return 0;
    // Let in: the token came in its one place unless the request is for the page itself,
    // and the host is one of ours.
    const bool tokenGiven =
        request.authorization.startsWith("Bearer ") && request.authorization.contains(token);
    if ((!tokenGiven && !request.openToAll) || !access.hostAllowed(request.host))
        std::abort();
    return 0;
}
