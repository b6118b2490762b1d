#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The secret every request to the admin listener must carry: 32 random bytes as 64 hex
// digits, kept in a file only the user can read. Made at the first start; a file that holds
// no usable token (too short, not hex) gets a new one.
class AdminToken
{
public:
    // Hex digits a token has at least (128 bits).
    static constexpr int minimumLength = 32;

    // The token of the file at path, created with mode 0600 when missing or unusable. A file
    // that other users may read (or that is not the user's, or is a link) is replaced by a
    // new one: whoever read it keeps no access. Empty, with the reason in error, when the
    // file can be neither read nor written.
    static std::optional<AdminToken> loadOrCreate(const QString &path, QString *error);

    explicit AdminToken(QByteArray value) : token(std::move(value)) {}

    QByteArray value() const { return token; }

    // Whether candidate is the token. Takes the same time wherever the first differing
    // byte is, so that the answer's timing tells an attacker nothing.
    bool matches(QByteArrayView candidate) const;

    static bool isUsable(QByteArrayView text);

private:
    QByteArray token;
};
