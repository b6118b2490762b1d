#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The remote configuration: the tracker list that goes into every torrent made from now on
// and the update package (a magnet link with its version). It travels as a small XML
// document: a root element "content" holding "trackerlist" (the URLs joined with ",", an
// empty entry separating tracker tiers) and "appupdate" (attribute "version", text the
// magnet link).
struct AppConfig
{
    QStringList trackers;
    QString version;
    QString updateUri;

    // Reads a document. Reading is lenient: the root's name is not examined, unknown
    // elements are ignored, a later element of the same name wins, and missing parts read
    // as empty. An empty or malformed document gives an empty record (and a warning).
    static AppConfig fromXml(const QByteArray &data);

    // The document as it is cached: UTF-8 with an XML declaration, indented by one space.
    QByteArray toXml() const;

    bool operator==(const AppConfig &other) const
    {
        return trackers == other.trackers && version == other.version &&
               updateUri == other.updateUri;
    }
    bool operator!=(const AppConfig &other) const { return !(*this == other); }
};
