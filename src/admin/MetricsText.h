#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QtGlobal>

#include <map>

// What a Prometheus scrape of the admin listener reads, gathered from the services.
struct MetricsSample
{
    // ServerStatus::snapshot(): directories and their counts, seeding, peers, BitTorrent
    // totals, HTTP connections and uptime.
    QJsonObject status;
    // Responses of the players' HTTP server by status code, and the body bytes it sent.
    std::map<int, quint64> httpResponses;
    quint64 httpSentBytes = 0;
    // Bytes of the movies hashed since the start.
    quint64 hashedBytes = 0;
};

// The sample in the Prometheus text exposition format (version 0.0.4).
QByteArray metricsText(const MetricsSample &sample);
