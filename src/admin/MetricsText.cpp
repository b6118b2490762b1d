/*
 * Turns one sample of the server's figures into the Prometheus text format. Most values are read
 * from the status JSON, the running totals of hashing and of HTTP answers from the sample's own
 * fields. Each is entered in a registry that lives for this call only, and the whole registry is
 * written out at the end. A field missing from the JSON comes out as 0 and raises no error, so the
 * keys here have to match those of the status.
 */
#include "admin/MetricsText.h"

#include <QJsonArray>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <sstream>
#include <string>

namespace {

// Registers a family with a single series that has no labels.
void gauge(prometheus::Registry &registry, const std::string &name, const std::string &help,
           double value)
{
    prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add({}).Set(value);
}

// A new counter starts at 0, so one increment by the total states the total. This holds only in a
// fresh registry: in one that was kept, totals of 500 and then 700 would show as 1200.
void counter(prometheus::Registry &registry, const std::string &name, const std::string &help,
             double value)
{
    prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({}).Increment(value);
}

// Gives 0 when the key is missing or its value is no number; a number written as a string counts
// as 0 too.
double number(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toDouble();
}

} // namespace

QByteArray metricsText(const MetricsSample &sample)
{
    // The totals are kept by the services; a fresh registry per scrape states them as they
    // are, so nothing here has to follow them between scrapes.
    prometheus::Registry registry;
    const QJsonObject &status = sample.status;
    // An empty array when the key is missing; the sums below are then 0 and their series are still
    // written.
    const QJsonArray directories = status.value(QLatin1String("directories")).toArray();

    gauge(registry, "vexo_published_directories", "Directories being published.",
          directories.size());
    // Summed over all directories: two with 10 and 5 published files give 15.
    double published = 0;
    double pending = 0;
    double failed = 0;
    for (const QJsonValue &entry : directories) {
        const QJsonObject directory = entry.toObject();
        published += number(directory, "published");
        pending += number(directory, "toPublish");
        failed += number(directory, "failed");
    }
    // One family with a series for each state, told apart by the label. The reference belongs to
    // the registry and is good as long as that lives.
    auto &files = prometheus::BuildGauge()
                      .Name("vexo_published_files")
                      .Help("Movie files of the published directories, by state.")
                      .Register(registry);
    files.Add({{"state", "published"}}).Set(published);
    files.Add({{"state", "to_publish"}}).Set(pending);
    files.Add({{"state", "failed"}}).Set(failed);
    // How the directories follow their disks.
    double watching = 0;
    double unavailable = 0;
    double off = 0;
    double changesWaiting = 0;
    for (const QJsonValue &entry : directories) {
        const QJsonObject directory = entry.toObject();
        const QString watch = directory.value(QLatin1String("watch")).toString();
        // A directory adds to one state at most. With "watching", "watching" and "off" the result
        // is 2, 0 and 1; another text, or none, adds to no state, so the three can come to less
        // than the number of directories.
        watching += watch == QLatin1String("watching") ? 1 : 0;
        unavailable += watch == QLatin1String("unavailable") ? 1 : 0;
        off += watch == QLatin1String("off") ? 1 : 0;
        // Counted whatever the watch state is.
        changesWaiting += number(directory, "changesWaiting");
    }
    auto &watched = prometheus::BuildGauge()
                        .Name("vexo_published_directories_by_watch")
                        .Help("Published directories by how they follow their disks.")
                        .Register(registry);
    watched.Add({{"state", "watching"}}).Set(watching);
    watched.Add({{"state", "unavailable"}}).Set(unavailable);
    watched.Add({{"state", "off"}}).Set(off);
    gauge(registry, "vexo_watch_changes_waiting",
          "Changes seen on the disk and not dealt with yet.", changesWaiting);
    // Taken from the top level of the status, not from the sum in pending, which comes from the
    // directories.
    gauge(registry, "vexo_files_to_publish",
          "Files waiting for their torrent, the one being hashed included.",
          number(status, "toPublish"));
    // A double holds whole numbers exactly up to 2^53, far more bytes than a disk holds.
    counter(registry, "vexo_hashed_bytes_total", "Bytes of movies hashed into torrents.",
            double(sample.hashedBytes));

    // An empty object when the key is missing, which makes the four figures below 0.
    const QJsonObject bittorrent = status.value(QLatin1String("bittorrent")).toObject();
    gauge(registry, "vexo_torrents_seeding", "Torrents being seeded.",
          number(bittorrent, "seeding"));
    gauge(registry, "vexo_peers", "BitTorrent peers connected.", number(bittorrent, "peers"));
    counter(registry, "vexo_bittorrent_uploaded_bytes_total",
            "Payload bytes uploaded to BitTorrent peers.", number(bittorrent, "uploadedBytes"));
    counter(registry, "vexo_bittorrent_downloaded_bytes_total",
            "Payload bytes downloaded from BitTorrent peers.",
            number(bittorrent, "downloadedBytes"));

    auto &responses = prometheus::BuildCounter()
                          .Name("vexo_http_responses_total")
                          .Help("Responses of the players' HTTP server, by status code.")
                          .Register(registry);
    // One series for each status code: 40 answers with 200 and 2 with 404 give code="200" at 40
    // and code="404" at 2. A code not in the sample gets no series.
    for (const auto &[code, count] : sample.httpResponses)
        responses.Add({{"code", std::to_string(code)}}).Increment(double(count));
    counter(registry, "vexo_http_sent_bytes_total", "Body bytes the players' HTTP server sent.",
            double(sample.httpSentBytes));
    const QJsonObject http = status.value(QLatin1String("http")).toObject();
    gauge(registry, "vexo_http_connections", "Open connections of the players' HTTP server.",
          number(http, "connections"));
    gauge(registry, "vexo_uptime_seconds", "Seconds since the server started.",
          number(status, "uptimeSeconds"));

    // Collect takes the values as they are now, so everything has to be registered above this
    // line.
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, registry.Collect());
    const std::string text = out.str();
    // Copies the text with its length, so the result does not depend on the local string.
    return QByteArray(text.data(), qsizetype(text.size()));
}
