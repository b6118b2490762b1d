#pragma once

#include "http/CorsPolicy.h"
#include "http/ServiceHealth.h"

#include <memory>

class AbstractHttpFile;
class HttpRequest;
struct HttpRoute;

// What the server's owner decides about every answer besides the torrents: whether the
// server takes players (the health check, the refusal of new requests while it shuts down)
// and which web pages may read its answers. Shared by every connection of a running server.
struct HttpServingRules
{
    std::shared_ptr<ServiceHealth> health = std::make_shared<ServiceHealth>();
    CorsPolicy cors;

    // The responder these rules choose for a request before any torrent is looked up: the
    // answer to a preflight or to the health check, or a 503 once a shutdown has begun.
    // Null for every other request.
    std::unique_ptr<AbstractHttpFile> answerFor(const HttpRoute &route,
                                                const HttpRequest &request) const;
};
