// Loads and unloads the plug-in's shared object the way a VST3 host does, many times in one
// process: dlopen, ModuleEntry, the factory, component and controller created, connected and
// initialised, blocks processed, everything terminated and released, ModuleExit, dlclose.
//
// Written against the VST3 SDK's interfaces only (no framework, nothing of the plug-in's
// code linked in), so the module under test is exactly the one a host loads.
//
//   quilo_lifecycle --module <.so> [--rounds N] [--max-round-ms MS]
//                   [--silent-service HOST] [--in-flight] [--fresh-cache]
//
// --silent-service HOST  a loopback server that accepts and never answers stands in for HOST
//                        (needs the getaddrinfo shim preloaded, which sends HOST there)
// --in-flight            each round starts a track download and a preview load from a server
//                        that trickles its answer, and releases the plug-in mid-transfer
// --fresh-cache          each round begins with an empty track cache (a first run's seeding)
// --exit-with-instance   calls exit() in the first round while the plug-in is still alive,
//                        its threads busy (what a scanner that quits early does)
//
// Prints one line per condition with the time per round (min, median, max) and fails when a
// round takes longer than --max-round-ms or the module misbehaves.
#include "plugin/LifecycleProbe.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
using Clock = std::chrono::steady_clock;

// std::exit runs static destructors and exit handlers but does not unwind the stack, so after a
// failure the servers in main are not joined and the module is neither shut down nor closed. That
// makes it usable from any depth, as no caller has to pass an error back.
[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "lifecycle: FAIL: %s\n", why.c_str());
    std::exit(1);
}

// --- loopback servers -------------------------------------------------------------------

/** A loopback HTTP server on one thread. Silent: accepts, reads, never writes. Trickle:
    answers 200 with a long body, 1 KiB every 20 ms, until the client goes away. */
class LoopbackServer
{
public:
    enum class Mode
    {
        silent,
        trickle
    };

    // The socket is already listening when the constructor returns, so a client may connect at
    // once: the kernel queues it until run() accepts.
    explicit LoopbackServer(Mode m) : mode(m)
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing the address leaves port 0, which asks the kernel for a free port. getsockname
        // then writes the chosen one back into the same structure, and getPort() reports it.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (listenFd < 0 || ::bind(listenFd, (sockaddr*)&addr, sizeof(addr)) != 0 ||
            ::listen(listenFd, 64) != 0 || ::getsockname(listenFd, (sockaddr*)&addr, &len) != 0)
            fail("cannot listen on loopback");
        port = ntohs(addr.sin_port);
        thread = std::thread([this] { run(); });
    }

    // The join has to come before the closes, because run() uses conns and listenFd without a
    // lock. It returns soon after the flag is set, since its poll waits 20 ms at most.
    ~LoopbackServer()
    {
        stopping = true;
        thread.join();
        for (auto& c : conns)
            ::close(c.fd);
        ::close(listenFd);
    }

    int getPort() const { return port; }
    /** Connections accepted so far (any thread). */
    int getAccepted() const { return accepted.load(); }

private:
    // State of one accepted client, touched by the server thread alone until the destructor has
    // joined it. lastSend starts at the clock's epoch, so the headers count as due on the first
    // pass.
    struct Conn
    {
        int fd;
        bool headersSent = false;
        Clock::time_point lastSend{};
    };

    // One loop serves every client: wait for activity or 20 ms, accept at most one connection,
    // then visit each client to drain what it sent and, in trickle mode, send the next piece. The
    // time-out also paces the trickle and bounds how long a stop takes.
    void run()
    {
        std::vector<char> junk(65536);
        // The announced length is 100 MiB. At 1 KiB per 20 ms that is 102400 pieces, over half an
        // hour, so a transfer is still running whenever a round lets go of the plug-in.
        const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: audio/ogg\r\n"
                                    "Content-Length: 104857600\r\n\r\n";
        const std::string chunk(1024, 'x');
        while (!stopping)
        {
            // Rebuilt on each pass because conns changes. The listening socket stays at index 0,
            // which the accept test below relies on.
            std::vector<pollfd> fds{ { listenFd, POLLIN, 0 } };
            for (auto& c : conns)
                fds.push_back({ c.fd, POLLIN, 0 });
            ::poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN)
            {
                // Further clients waiting in the queue make the next poll return at once, so
                // taking one per pass loses none.
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0)
                {
                    conns.push_back({ fd });
                    ++accepted;
                }
            }
            const auto now = Clock::now();
            // The index moves on only when the client is kept, because erasing one shifts the next
            // into the same slot.
            for (size_t i = 0; i < conns.size();)
            {
                auto& c = conns[i];
                bool closed = false;
                // Zero means the client closed its side. With nothing to read the call returns -1,
                // which leaves the connection open.
                const auto got = ::recv(c.fd, junk.data(), junk.size(), MSG_DONTWAIT);
                if (got == 0)
                    closed = true;
                if (!closed && mode == Mode::trickle &&
                    now - c.lastSend > std::chrono::milliseconds(20))
                {
                    const std::string& data = c.headersSent ? chunk : headers;
                    // MSG_NOSIGNAL turns a write to a client that has gone into an error return;
                    // without it SIGPIPE would end the whole harness. A full send buffer (EAGAIN)
                    // is no reason to close.
                    if (::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                        errno != EAGAIN)
                        closed = true;
                    c.headersSent = true;
                    c.lastSend = now;
                }
                if (closed)
                {
                    ::close(c.fd);
                    conns.erase(conns.begin() + (long)i);
                }
                else
                    ++i;
            }
        }
    }

    Mode mode;
    int listenFd = -1;
    int port = 0;
    std::vector<Conn> conns;
    // Counted on the server thread and read by runRound on the main thread while it waits for the
    // transfers, hence atomic.
    std::atomic<int> accepted{ 0 };
    std::atomic<bool> stopping{ false };
    std::thread thread;
};

// --- the host side ----------------------------------------------------------------------

class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char* text = "quilo lifecycle harness";
        // The terminating zero is copied too, and it ends the loop: the text has 23 characters, so
        // the last write is at index 23 of 128.
        for (int i = 0; i < 128; ++i)
            if ((name[i] = (Vst::TChar)text[i]) == 0)
                break;
        return kResultOk;
    }
    // The host makes no objects, so a plug-in asking it for a message or an attribute list gets
    // null and a refusal.
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Vst::IHostApplication::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // References are not counted: the one instance is a static in runRound that outlives every
    // round, so nothing may delete it through release().
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Asks for interface T and returns null when the object is null or lacks it. A successful
// queryInterface hands over a reference, so each non-null result needs its own release(); runRound
// does this during teardown.
template <typename T> T* query(FUnknown* from)
{
    void* obj = nullptr;
    if (from == nullptr || from->queryInterface(T::iid, &obj) != kResultOk)
        return nullptr;
    return static_cast<T*>(obj);
}

struct Options
{
    std::string module;
    int rounds = 10;
    int maxRoundMs = 20000;
    std::string silentServiceHost;
    bool inFlight = false;
    bool freshCache = false;
    bool exitWithInstance = false;
    // No option sets this. 50 blocks of 512 frames are about 0.53 s of audio at 48 kHz, processed
    // as fast as the plug-in allows.
    int blocks = 50;
};

// Takes a plain C string so that passing checks build no std::string: processBlocks calls this for
// every output sample, 51200 times a round with 50 blocks.
void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

// Runs count blocks on the calling thread with the transport playing from position 0. The
// processor must already be set up, active and processing.
void processBlocks(Vst::IAudioProcessor& processor, int count)
{
    constexpr int kFrames = 512;
    // Static arrays start zeroed and the input is never written to, so the plug-in is fed silence.
    // Input and output are separate buffers, so processing is not in place.
    static float in[2][kFrames], out[2][kFrames];
    float* inPtrs[2] = { in[0], in[1] };
    float* outPtrs[2] = { out[0], out[1] };
    Vst::AudioBusBuffers inBus, outBus;
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inPtrs;
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outPtrs;

    Vst::ProcessContext context{};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid |
                    Vst::ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = 48000.0;
    context.tempo = 120.0;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = kFrames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.processContext = &context;
    for (int i = 0; i < count; ++i)
    {
        context.projectTimeSamples = (int64)i * kFrames;
        // Position in quarter notes: 120 BPM is 2 per second, so the second block, at sample 512,
        // lies at 512 / 48000 * 2 = 0.0213.
        context.projectTimeMusic = context.projectTimeSamples / 48000.0 * 2.0;
        check(processor.process(data) == kResultOk, "process() failed");
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < kFrames; ++s)
                check(std::isfinite(out[c][s]), "non-finite output");
    }
}

/** One round: everything a host does from loading the module to unloading it. */
void runRound(const Options& options, const LoopbackServer* trickle, int round)
{
    // The server lives across rounds and its count keeps growing, so each round measures from
    // where it started: one that begins at 2 waits for 4.
    const int acceptedBefore = trickle != nullptr ? trickle->getAccepted() : 0;
    // RTLD_NOW resolves all function symbols here, so a missing one fails with a dlopen message
    // instead of at some later call. RTLD_LOCAL keeps the module's symbols from serving libraries
    // loaded afterwards.
    void* handle = ::dlopen(options.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        fail(std::string("dlopen: ") + ::dlerror());
    auto* moduleEntry = (bool (*)(void*))::dlsym(handle, "ModuleEntry");
    auto* moduleExit = (bool (*)())::dlsym(handle, "ModuleExit");
    auto* getFactory = (IPluginFactory * (*)())::dlsym(handle, "GetPluginFactory");
    check(moduleEntry && moduleExit && getFactory, "module entry points missing");
    check(moduleEntry(handle), "ModuleEntry failed");

    IPluginFactory* factory = getFactory();
    check(factory != nullptr, "no factory");
    TUID componentCid{};
    bool found = false;
    // The search runs through all classes without stopping at a match, so with several audio
    // effects the last one listed is used.
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo(i, &info) == kResultOk &&
            std::strcmp(info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy(componentCid, info.cid, sizeof(TUID));
            found = true;
        }
    }
    check(found, "no audio effect class");

    // Static because the plug-in receives a bare pointer whose reference count does nothing; the
    // object has to exist for as long as any round may use it.
    static HostApplication host;
    Vst::IComponent* component = nullptr;
    check(factory->createInstance(componentCid, Vst::IComponent::iid, (void**)&component) ==
                  kResultOk &&
              component != nullptr,
          "component not created");
    check(component->initialize(&host) == kResultOk, "component initialize failed");

    // A component that also implements the controller answers here with a second reference to
    // itself. Only when it does not is a controller created from its own class id, and if that
    // yields nothing the round goes on without one.
    Vst::IEditController* controller = query<Vst::IEditController>(component);
    bool separateController = false;
    if (controller == nullptr)
    {
        TUID controllerCid;
        if (component->getControllerClassId(controllerCid) == kResultOk &&
            factory->createInstance(controllerCid, Vst::IEditController::iid,
                                    (void**)&controller) == kResultOk &&
            controller != nullptr)
        {
            // Remembers who owns the controller's lifecycle: a separate one needs its own
            // initialize and terminate, while a combined one is covered by the component's calls.
            separateController = true;
            check(controller->initialize(&host) == kResultOk, "controller initialize failed");
        }
    }
    Vst::IConnectionPoint* componentPoint = query<Vst::IConnectionPoint>(component);
    // Stays null for a combined plug-in, which skips both the connect here and the disconnect
    // during teardown.
    Vst::IConnectionPoint* controllerPoint =
        separateController ? query<Vst::IConnectionPoint>(controller) : nullptr;
    if (componentPoint && controllerPoint)
    {
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
    }

    auto* processor = query<Vst::IAudioProcessor>(component);
    check(processor != nullptr, "no audio processor");
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    processor->setBusArrangements(&stereo, 1, &stereo, 1);
    component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
    // The maximum block size and sample rate must agree with kFrames and the context in
    // processBlocks. Setup happens before setActive(true), as VST3 allows it only while the
    // component is inactive.
    Vst::ProcessSetup setup{ Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    check(processor->setupProcessing(setup) == kResultOk, "setupProcessing failed");
    check(component->setActive(true) == kResultOk, "setActive failed");
    processor->setProcessing(true);

    if (options.inFlight)
    {
        alc::ILifecycleProbe* probe = nullptr;
        component->queryInterface(alc::kLifecycleProbeIid, (void**)&probe);
        check(probe != nullptr, "the module has no lifecycle probe");
        const std::string base = "http://127.0.0.1:" + std::to_string(trickle->getPort());
        // A different id per round, such as lifecycle-3 for round 3, so no round asks for a track
        // that an earlier one already named.
        const std::string id = "lifecycle-" + std::to_string(round);
        const auto started = probe->startTrackDownload((base + "/track.alc").c_str(), id.c_str());
        // Tested by hand rather than through check() so that the result code and the id appear in
        // the message.
        if (started != kResultOk)
            fail("download not started: " + std::to_string(started) + " round " + id);
        check(probe->startPreview((base + "/render-120.ogg").c_str()) == kResultOk,
              "preview not started");
        // Gives back the reference from queryInterface; one kept here would hold the component
        // alive past its final release.
        probe->release();
    }

    processBlocks(*processor, options.blocks);
    // Static destructors and exit handlers now run while the plug-in is alive, and the status is 0
    // unless they go wrong. With --in-flight the transfers have been started but not waited for,
    // and no summary line is printed.
    if (options.exitWithInstance)
        std::exit(0);     // a host (or a scanner) that quits without releasing the plug-in
    if (options.inFlight) // both transfers reach the server before the plug-in goes
    {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        // Two more connections are expected, one for the track and one for the preview. The loop
        // also ends at the deadline, so the check after it decides. The wait counts towards the
        // round's time.
        while (trickle->getAccepted() < acceptedBefore + 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        check(trickle->getAccepted() >= acceptedBefore + 2,
              "the transfers never reached the server");
    }

    // Teardown mirrors the setup in reverse: stop processing, deactivate, disconnect, drop the
    // extra interface references, terminate, and release the component last.
    processor->setProcessing(false);
    component->setActive(false);
    if (componentPoint && controllerPoint)
    {
        componentPoint->disconnect(controllerPoint);
        controllerPoint->disconnect(componentPoint);
    }
    if (componentPoint)
        componentPoint->release();
    if (controllerPoint)
        controllerPoint->release();
    processor->release();
    if (controller)
    {
        if (separateController)
            controller->terminate();
        controller->release();
    }
    component->terminate();
    component->release();
    // The factory is code and data of the module, so its reference goes before ModuleExit, and
    // ModuleExit runs before dlclose.
    factory->release();

    check(moduleExit(), "ModuleExit failed");
    check(::dlclose(handle) == 0, "dlclose failed");
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Captures the loop index by reference, so taking a value also moves the loop past it: for
        // "--rounds 5" the next argument examined is the one after the 5.
        auto next = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "--module")
            o.module = next();
        else if (a == "--rounds")
            o.rounds = std::atoi(next().c_str());
        else if (a == "--max-round-ms")
            o.maxRoundMs = std::atoi(next().c_str());
        else if (a == "--silent-service")
            o.silentServiceHost = next();
        else if (a == "--in-flight")
            o.inFlight = true;
        else if (a == "--fresh-cache")
            o.freshCache = true;
        else if (a == "--exit-with-instance")
            o.exitWithInstance = true;
        else
            fail("unknown option " + a);
    }
    if (o.module.empty())
        fail("--module is required");
    return o;
}
} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);

    // Declared outside the loop so that both servers serve every round and are joined only when
    // main returns.
    std::unique_ptr<LoopbackServer> silent, trickle;
    if (!options.silentServiceHost.empty())
    {
        // The preloaded library exports this symbol, so finding it proves the shim is active.
        // Without it, lookups of the host would reach the real service.
        if (::dlsym(RTLD_DEFAULT, "quilo_getaddrinfo_shim") == nullptr)
            fail("--silent-service needs the getaddrinfo shim in LD_PRELOAD");
        silent = std::make_unique<LoopbackServer>(LoopbackServer::Mode::silent);
        // Set before any thread of the plug-in exists: the shim reads them on every lookup.
        ::setenv("QUILO_SHIM_HOST", options.silentServiceHost.c_str(), 1);
        ::setenv("QUILO_SHIM_PORT", std::to_string(silent->getPort()).c_str(), 1);
    }
    if (options.inFlight)
        trickle = std::make_unique<LoopbackServer>(LoopbackServer::Mode::trickle);

    const char* home = std::getenv("HOME");
    const std::filesystem::path cache =
        std::filesystem::path(home ? home : "/nonexistent") / ".config/QuiloPlugin/track-cache";

    std::vector<double> roundMs;
    for (int round = 0; round < options.rounds; ++round)
    {
        // Cleared before the clock starts, so the deletion is not part of the round's time. Errors
        // are ignored because the cache may simply not exist yet.
        if (options.freshCache)
        {
            std::error_code ignored;
            std::filesystem::remove_all(cache, ignored);
        }
        const auto t0 = Clock::now();
        runRound(options, trickle.get(), round);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        roundMs.push_back(ms);
        // Judged after the round has finished, so this catches slow rounds but does not interrupt
        // one that hangs.
        if (ms > options.maxRoundMs)
            fail("round " + std::to_string(round) + " took " + std::to_string((int)ms) + " ms");
    }

    // The module must still be mapped: it is linked to stay loaded (see cmake/).
    void* still = ::dlopen(options.module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle only for a module that is already mapped, and takes a reference
    // that the dlclose below gives back. The answer is printed as the resident field.
    const bool resident = still != nullptr;
    if (still)
        ::dlclose(still);

    auto sorted = roundMs;
    std::sort(sorted.begin(), sorted.end());
    // For an even number of rounds the median is the upper of the two middle values: with 10
    // rounds, index 5, the sixth smallest.
    std::printf("lifecycle: rounds=%d min_ms=%.1f median_ms=%.1f max_ms=%.1f resident=%d\n",
                options.rounds, sorted.front(), sorted[sorted.size() / 2], sorted.back(),
                resident ? 1 : 0);
    // Pushes the summary out before main returns and exit handlers run, so trouble during shutdown
    // cannot swallow it.
    std::fflush(stdout);
    return 0;
}
