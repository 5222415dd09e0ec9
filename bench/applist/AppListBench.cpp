// The app-list exchange as the system makes it: the settings bundle's client
// procedure (fresh look-up, fresh reply port, one combined send and receive, the
// reply located, decoded and released) against the engine's service on a home
// screen's run loop in another task, through the device kernel in a third
// process; against the floor of two processes exchanging the same bytes once
// each way over a Unix socket pair. A 1 MiB reply goes through the engine's
// reply sender and the client's reader against that floor plus one copy. And what
// one request costs the home screen's main thread while 24 icons play at 120 Hz.
#include <FLAnimatedImage/FLAnimatedImage.h>
#include <Foundation/Foundation.h>
#include <launchd/Kernel.h>
#include <mach/mach.h>
#include <morvane/LMMessage.h>
#include <morvane/Shared.h>
#include <morvane/engine/Service.h>
#include <morvane/prefs/AppListClient.h>
#include <morvane/prefs/AppListReply.h>
#include <mvtest/FakeApplications.h>
#include <mvtest/TestKernel.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/GifWriter.h>
#include <plat/mach/Simulator.h>
#include <plat/ui/DisplayClock.h>
#include <rocketbootstrap/rocketbootstrap.h>
#include <servers/bootstrap.h>

#include <SocketPairFloor.h>
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace {

constexpr int kApps = 200;
constexpr uint32_t kLargeReply = 1u << 20;
const char* kBytesService = "bench.applist.bytes";

// ---- the home screen's application controller, as the engine reads it ------------------------

void installApps(int count) {
    for (int i = 0; i < count; ++i)
        mvtest::addFakeApplication("com.example.application" + std::to_string(i), "Application " + std::to_string(i));
}

std::vector<uint8_t>& largePayload() {
    static std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v(kLargeReply);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 31);
        return v;
    }();
    return p;
}

// Replies through the engine's sender with as many bytes as the request's first
// payload word asks (the transport alone, the list's bytes made once).
void replyBytes(CFMachPortRef, void* msg, CFIndex, void*) {
    auto* m = static_cast<morvane::LMMessage*>(msg);
    uint32_t size = 0;
    std::memcpy(&size, static_cast<uint8_t*>(msg) + 32, 4);
    morvane::engine::sendReply(m->head.msgh_remote_port, largePayload().data(), std::min(size, kLargeReply));
}

// The home screen's side, a task of its own: the engine's service on the main run loop.
int serve() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the benchmark's kernel goes with the benchmark
    const char* fd = getenv(plat::mach::sim::kInheritedFdVariable);
    if (!fd || !plat::mach::sim::attachInherited(atoi(fd))) return 2;
    installApps(kApps);
    morvane::engine::registerAppListService();
    CFMachPortContext context{0, nullptr, nullptr, nullptr, nullptr};
    CFMachPortRef large = CFMachPortCreate(nullptr, &replyBytes, &context, nullptr);
    CFRunLoopAddSource(CFRunLoopGetMain(), CFMachPortCreateRunLoopSource(nullptr, large, 0), kCFRunLoopCommonModes);
    if (bootstrap_register(bootstrap_port, kBytesService, CFMachPortGetPort(large)) != KERN_SUCCESS) return 3;
    CFRunLoopRun();
    return 0;
}

struct Device {
    mvtest::TestKernel kernel;
    pid_t service = 0;
    Device() {
        if (!kernel.start("mvbench-applist-", "bench").empty()) std::abort();
        auto pid = plat::mach::sim::spawn(
            {{mvtest::selfExecutable(), "--serve"}, {}, plat::mach::sim::Privilege::privileged, "SpringBoard"});
        if (!pid) std::abort();
        service = *pid;
        mach_port_deallocate(mach_task_self(), mvtest::waitForService(kBytesService));
    }
};

Device& device() {
    static Device d;
    return d;
}

using benchfloor::touch;

size_t listSize() {
    static size_t n = [] {
        auto dict = NSMutableDictionary::dictionary();
        for (int i = 0; i < kApps; ++i)
            dict->setObject(NSString::string("Application " + std::to_string(i)).get(),
                            NSString::string("com.example.application" + std::to_string(i)).get());
        return NSPropertyListSerialization::dataWithPropertyList(dict.get(), NSPropertyListBinaryFormat_v1_0, 0)
            ->length();
    }();
    return n;
}

// The whole client procedure, as the icon list page calls it.
void BM_AppListRequest200(benchmark::State& state) {
    device();
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        NSDictionaryRef list = morvane::prefs::requestAppList();
        if (!list || list->count() != kApps) {
            state.SkipWithError("no app list");
            objc_autoreleasePoolPop(pool);
            break;
        }
        objc_autoreleasePoolPop(pool);
    }
    state.counters["reply_bytes"] = static_cast<double>(listSize());
}

// The client's steps for a reply of `size` bytes from the engine's reply sender:
// look-up, reply port, exchange, the reader's copy of the region, its release.
void exchangeBytes(benchmark::State& state, uint32_t size) {
    Device& d = device();
    alignas(8) uint8_t buffer[morvane::kLMReceiveBufferSize];
    benchfloor::ExchangeCpu cpu({d.kernel.pid(), d.service});
    cpu.start();
    for (auto _ : state) {
        mach_port_t service = MACH_PORT_NULL, reply = MACH_PORT_NULL;
        bootstrap_look_up(bootstrap_port, kBytesService, &service);
        mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply);
        std::memset(buffer, 0, 52);
        auto* m = reinterpret_cast<morvane::LMMessage*>(buffer);
        m->head.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        m->head.msgh_size = 52;
        m->head.msgh_remote_port = service;
        m->head.msgh_local_port = reply;
        m->data.inlineForm.length = 8;
        std::memcpy(buffer + 32, &size, 4);
        if (mach_msg(&m->head, MACH_SEND_MSG | MACH_RCV_MSG, 52, sizeof buffer, reply, 0, 0) != MACH_MSG_SUCCESS ||
            m->data.outOfLine.size != size) {
            state.SkipWithError("exchange failed");
            break;
        }
        mach_port_mod_refs(mach_task_self(), reply, MACH_PORT_RIGHT_RECEIVE, -1);
        mach_port_deallocate(mach_task_self(), service);
        void* pool = objc_autoreleasePoolPush();
        // What the reader does with a region: one copy into data, then the release.
        auto data = NSData::dataWithBytes(m->data.outOfLine.address, m->data.outOfLine.size);
        benchmark::DoNotOptimize(touch(data->bytes(), data->length()));
        vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(m->data.outOfLine.address), size);
        objc_autoreleasePoolPop(pool);
    }
    cpu.stop(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_AppListExchange200(benchmark::State& state) { exchangeBytes(state, static_cast<uint32_t>(listSize())); }
void BM_AppListLargeReply(benchmark::State& state) { exchangeBytes(state, kLargeReply); }
void BM_FloorSocketPairPlusCopy200(benchmark::State& state);

// ---- the floor ---------------------------------------------------------------------------------

// The same bytes once each way: the 52-byte request, then the reply's bytes.
void floorExchange(benchmark::State& state, uint32_t size, bool plusCopy) {
    static benchfloor::SocketPairEcho<52, 28> echo([] { return largePayload().data(); });
    echo.measure(state, size, plusCopy);
}

void BM_FloorSocketPair200(benchmark::State& state) { floorExchange(state, static_cast<uint32_t>(listSize()), false); }
// The same, both ends looking before they sleep as the Mach waiters do.
void BM_FloorSocketPairLooking200(benchmark::State& state) {
    static benchfloor::SocketPairEcho<52, 28> echo([] { return largePayload().data(); },
                                                   benchfloor::Waiting::looksFirst);
    echo.measure(state, static_cast<uint32_t>(listSize()), false);
}
void BM_FloorSocketPairPlusCopy1MiB(benchmark::State& state) { floorExchange(state, kLargeReply, true); }
void BM_FloorSocketPairPlusCopy200(benchmark::State& state) {
    floorExchange(state, static_cast<uint32_t>(listSize()), true);
}

// ---- the home screen's main thread -------------------------------------------------------------

std::vector<uint8_t> iconGif() {
    std::vector<plat::gif::RGBAFrame> frames;
    for (int i = 0; i < 12; ++i) {
        plat::gif::RGBAFrame f;
        f.width = f.height = 60;
        f.rgba.assign(60 * 60 * 4, 255);
        for (size_t p = 0; p < f.rgba.size(); p += 4) f.rgba[p] = static_cast<uint8_t>(i * 20);
        f.delayCentiseconds = 4;
        frames.push_back(std::move(f));
    }
    return plat::gif::encodeGif(frames).value();
}

struct Icons {
    objc::strong<UIWindow> window = objc::make<UIWindow>();
    std::vector<FLAnimatedImageViewRef> views;
    FLAnimatedImageRef image = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(iconGif()));
    Icons() {
        for (int i = 0; i < 24; ++i) {
            auto v = objc::make<FLAnimatedImageView>();
            v->setFrame(CGRectMake((i % 4) * 90, (i / 4) * 90, 60, 60));
            window->addSubview(v);
            v->setAnimatedImage(image);
            views.push_back(v);
        }
    }
};

// A send-once right to `port`, as a received request names its reply port.
mach_port_t sendOnceTo(mach_port_t port) {
    mach_port_t relay;
    mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &relay);
    mach_msg_header_t h{};
    h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MAKE_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
    h.msgh_size = sizeof h;
    h.msgh_remote_port = relay;
    h.msgh_local_port = port;
    mach_msg(&h, MACH_SEND_MSG, sizeof h, 0, 0, 0, 0);
    alignas(8) uint8_t in[256];
    auto* r = reinterpret_cast<mach_msg_header_t*>(in);
    mach_msg(r, MACH_RCV_MSG, 0, sizeof in, relay, 0, 0);
    mach_port_mod_refs(mach_task_self(), relay, MACH_PORT_RIGHT_RECEIVE, -1);
    return r->msgh_remote_port;
}

// One display refresh at 120 Hz with 24 animated icons: the frame's own work.
void BM_Frame24Icons120Hz(benchmark::State& state) {
    auto& clock = plat::ui::DisplayClock::main();
    clock.setRefreshRate(120);
    void* pool = objc_autoreleasePoolPush();
    Icons icons;
    for (auto _ : state) clock.tick();
    objc_autoreleasePoolPop(pool);
}

// What one request costs the thread that serves it (the home screen's main
// thread): the handler as the run loop calls it, 200 apps listed, encoded and
// sent, with 24 icons playing between requests; against a frame at 120 Hz.
void BM_ServeRequest200With24Icons(benchmark::State& state) {
    device();
    static bool installed = (installApps(kApps), true);
    (void)installed;
    auto& clock = plat::ui::DisplayClock::main();
    clock.setRefreshRate(120);
    void* pool = objc_autoreleasePoolPush();
    Icons icons;
    mach_port_t reply;
    mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply);
    alignas(8) uint8_t request[64] = {};
    alignas(8) uint8_t in[8192];
    double served = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clock.tick();
        auto* m = reinterpret_cast<morvane::LMMessage*>(request);
        m->head.msgh_size = 52;
        m->head.msgh_remote_port = sendOnceTo(reply);
        m->data.inlineForm.length = 8;
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        machPortCallback(nullptr, request, 52, nullptr);
        served += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        auto* r = reinterpret_cast<mach_msg_header_t*>(in);
        mach_msg(r, MACH_RCV_MSG, 0, sizeof in, reply, 0, 0);
        mach_msg_destroy(r);
        state.ResumeTiming();
    }
    mach_port_mod_refs(mach_task_self(), reply, MACH_PORT_RIGHT_RECEIVE, -1);
    objc_autoreleasePoolPop(pool);
    double perRequest = state.iterations() ? served / static_cast<double>(state.iterations()) : 0;
    state.counters["frame_fraction_120Hz"] = perRequest * 120.0;
    state.counters["request_us"] = perRequest * 1e6;
}

}  // namespace

BENCHMARK(BM_AppListRequest200)->UseRealTime()->Iterations(3000);
BENCHMARK(BM_AppListExchange200)->UseRealTime();
BENCHMARK(BM_FloorSocketPairPlusCopy200)->UseRealTime();
BENCHMARK(BM_FloorSocketPair200)->UseRealTime();
BENCHMARK(BM_FloorSocketPairLooking200)->UseRealTime();
BENCHMARK(BM_AppListLargeReply)->UseRealTime();
BENCHMARK(BM_FloorSocketPairPlusCopy1MiB)->UseRealTime();
BENCHMARK(BM_Frame24Icons120Hz)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeRequest200With24Icons)->Unit(benchmark::kMicrosecond)->Iterations(500);

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return serve();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
