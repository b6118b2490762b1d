/*
 * Converts the configuration between its XML form and a record. Reading walks the root's direct
 * child elements and picks out two by tag name, and writing builds the same two under a new root.
 * Both directions share the name constants, so a renamed element would no longer be found in
 * documents cached earlier.
 */
#include "update/AppConfig.h"

#include <QDebug>
#include <QDomDocument>

namespace {

const QString kTrackerList = QStringLiteral("trackerlist");
const QString kAppUpdate = QStringLiteral("appupdate");
const QString kVersion = QStringLiteral("version");

// The data of an element's first child when that child is text; empty otherwise.
QString firstChildText(const QDomElement &element)
{
    // A missing or non-text child converts to a null node, whose data is empty, so no check is
    // needed.
    return element.firstChild().toText().data();
}

} // namespace

AppConfig AppConfig::fromXml(const QByteArray &data)
{
    AppConfig config;
    if (data.isEmpty()) {
        qWarning() << Q_FUNC_INFO << "xml is empty!";
        return config;
    }
    QDomDocument document(QStringLiteral("mydocument"));
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(data, &error, &line, &column)) {
        qWarning() << Q_FUNC_INFO << "Invalid xml file!" << error << "at" << line << column;
        return config;
    }
    for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        if (element.tagName() == kTrackerList) {
            // Empty parts are kept because they separate tiers: "a,,b" gives "a", "" and "b", and
            // join in toXml restores the same text.
            config.trackers = firstChildText(element).split(QLatin1Char(','), Qt::KeepEmptyParts);
        } else if (element.tagName() == kAppUpdate) {
            // Both fields are overwritten together, so a later element without the attribute
            // clears an earlier version.
            config.version = element.attribute(kVersion);
            config.updateUri = firstChildText(element);
        }
    }
    return config;
}

QByteArray AppConfig::toXml() const
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(QStringLiteral("content"));
    document.appendChild(root);

    QDomElement trackerList = document.createElement(kTrackerList);
    trackerList.appendChild(document.createTextNode(trackers.join(QLatin1Char(','))));
    root.appendChild(trackerList);

    QDomElement appUpdate = document.createElement(kAppUpdate);
    appUpdate.setAttribute(kVersion, version);
    // Serializing escapes the ampersands of a magnet link, so the link goes in as plain text.
    appUpdate.appendChild(document.createTextNode(updateUri));
    root.appendChild(appUpdate);

    return document.toByteArray(1);
}
