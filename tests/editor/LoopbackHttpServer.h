/*
 * Binds a listener and starts its thread in the constructor, so requests can be answered once the
 * object exists. The thread accepts a connection, reads the request head, counts its path, looks
 * the path up in the route table and writes the stored response, or a 404. The test thread sets
 * routes and reads counts under the same mutex.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the editor's tests: fixed routes, one connection
// at a time, "Connection: close". Runs on its own thread; routes may be set from the test
// thread while it runs.
#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

namespace alc::test
{
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Response
    {
        int status = 200;
        juce::MemoryBlock body;
        juce::String contentType = "application/octet-stream";
    };

    LoopbackHttpServer() : juce::Thread("LoopbackHttpServer")
    {
        // Port 0 lets the system pick a free port, which getPort() reads back, so parallel test
        // runs do not collide.
        socket.createListener(0, "127.0.0.1");
        startThread();
    }
    ~LoopbackHttpServer() override
    {
        // The flag goes up before the socket closes: closing ends the wait for a connection, and
        // run() must then find the flag set to leave its loop.
        signalThreadShouldExit();
        socket.close();
        stopThread(2000);
    }

    int getPort() const { return socket.getBoundPort(); }
    juce::String url(const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String(getPort()) + path;
    }

    void route(const juce::String& path, Response response)
    {
        std::lock_guard<std::mutex> lock(mutex);
        routes[path] = std::move(response);
    }
    void route(const juce::String& path, int status, const juce::MemoryBlock& body)
    {
        route(path, Response{ status, body, "application/octet-stream" });
    }

    int requestsFor(const juce::String& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return counts[path];
    }

private:
    void run() override
    {
        while (!threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client(socket.waitForNextConnection());
            if (client == nullptr)
                continue;
            serve(*client);
        }
    }

    void serve(juce::StreamingSocket& client)
    {
        juce::MemoryOutputStream request;
        char buffer[4096];
        while (!request.toString().contains("\r\n\r\n"))
        {
            if (client.waitUntilReady(true, 2000) != 1)
                return;
            // With false the read returns what has arrived instead of waiting for all 4096 bytes.
            const int got = client.read(buffer, sizeof(buffer), false);
            if (got <= 0)
                return;
            request.write(buffer, (size_t)got);
        }
        // From "GET /a?x=1 HTTP/1.1" this takes "/a?x=1": the query stays in the key, so a route
        // for "/a" does not match it.
        const auto firstLine = request.toString().upToFirstOccurrenceOf("\r\n", false, false);
        const auto path = firstLine.fromFirstOccurrenceOf(" ", false, false)
                              .upToFirstOccurrenceOf(" ", false, false);

        Response response{ 404, {}, "text/plain" };
        {
            // The response is copied under the lock, so replacing the route meanwhile cannot
            // change the bytes being sent. Paths without a route are counted too.
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[path];
            if (auto it = routes.find(path); it != routes.end())
                response = it->second;
        }

        juce::String head = "HTTP/1.1 " + juce::String(response.status) +
                            " X\r\nContent-Type: " + response.contentType +
                            "\r\nContent-Length: " + juce::String((int)response.body.getSize()) +
                            "\r\nConnection: close\r\n\r\n";
        client.write(head.toRawUTF8(), (int)head.getNumBytesAsUTF8());
        if (response.body.getSize() > 0)
            client.write(response.body.getData(), (int)response.body.getSize());
    }

    juce::StreamingSocket socket;
    std::mutex mutex;
    std::map<juce::String, Response> routes;
    std::map<juce::String, int> counts;
};
} // namespace alc::test
