#pragma once

#include <QString>

class HttpRequest;

// Where a complete request goes: the responder that answers it and the torrent it names.
struct HttpRoute
{
    enum Target {
        BadRequest = 0,  // answered with the fixed 400
        MovieFile = 1,   // bytes of a movie file
        TorrentFile = 2, // the .torrent file
        HealthCheck = 3, // "/healthz": whether the server takes players
    };

    Target target = BadRequest;
    // The 40 word characters of the path that name the torrent; empty for a bad request.
    QString torrent;
};

// Routes a request by its path alone: the first run of 40 word characters names the
// torrent, and a path ending in "/TORRENT" asks for its metadata. Header fields take no
// part, so a client cannot steer the route by sending fields of any name. The path
// "/healthz" is the health check.
HttpRoute routeRequest(const HttpRequest &request);
