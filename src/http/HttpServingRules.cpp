#include "http/HttpServingRules.h"

#include "http/HttpFixedAnswer.h"
#include "http/HttpRoute.h"

std::unique_ptr<AbstractHttpFile> HttpServingRules::answerFor(const HttpRoute &route,
                                                              const HttpRequest &request) const
{
    if (cors.isPreflight(request))
        return std::make_unique<HttpFixedAnswer>(CorsPolicy::preflightAnswer());
    const ServiceHealth::State state = health->state();
    if (route.target == HttpRoute::HealthCheck)
        return std::make_unique<HttpFixedAnswer>(
            HttpFixedAnswer::healthCheck(state == ServiceHealth::State::Ready));
    // A balancer hands what arrives from now on to another server; the answers under way
    // get their time to finish.
    if (state == ServiceHealth::State::Draining && route.target != HttpRoute::BadRequest)
        return std::make_unique<HttpFixedAnswer>(HttpFixedAnswer::healthCheck(false));
    return nullptr;
}
