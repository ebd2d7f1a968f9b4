#pragma once

// The tests' loopback HTTP server (tests/support/HttpTestServer) with the JUCE-typed routes the
// editor's tests use.
#include "support/HttpTestServer.h"

#include <juce_core/juce_core.h>

namespace alc::test
{
class LoopbackHttpServer : public HttpTestServer
{
public:
    using HttpTestServer::route;

    void route(const juce::String& path, int status, const juce::MemoryBlock& body)
    {
        HttpReply reply;
        reply.status = status;
        if (body.getSize() > 0)
            reply.body.assign(static_cast<const char*>(body.getData()), body.getSize());
        route(path.toStdString(), reply);
    }

    juce::String url(const juce::String& path) const
    {
        return juce::String(HttpTestServer::url(path.toStdString()));
    }
};
} // namespace alc::test
