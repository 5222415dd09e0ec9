// One request and its out-of-line reply between two tasks of a device kernel
// (client -> kernel -> service -> kernel -> client), against the floor of two
// processes exchanging the same bytes once each way over a Unix socket pair.
// Large replies are also set against that floor plus one copy of the payload.
// Every size is measured, so the growth with size shows.
#include <SocketPairFloor.h>
#include <benchmark/benchmark.h>
#include <launchd/Kernel.h>
#include <mach/mach.h>
#include <mvtest/TestKernel.h>
#include <plat/mach/Simulator.h>
#include <servers/bootstrap.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace {

constexpr size_t kMaxPayload = 4u << 20;
constexpr uint32_t kRequestSize = 52;  // the app-list request's size

struct Request {
    mach_msg_header_t header;
    uint32_t size;
    uint8_t pad[kRequestSize - sizeof(mach_msg_header_t) - 4];
};

struct Reply {
    mach_msg_header_t header;
    mach_msg_body_t body;
    mach_msg_ool_descriptor_t ool;
};

uint8_t* payload() {
    static uint8_t* p = [] {
        auto* b = new uint8_t[kMaxPayload];
        for (size_t i = 0; i < kMaxPayload; ++i) b[i] = static_cast<uint8_t>(i * 31);
        return b;
    }();
    return p;
}

// The service, in a task of its own.
int serve(const char* name) {
    const char* fd = getenv(plat::mach::sim::kInheritedFdVariable);
    if (!fd || !plat::mach::sim::attachInherited(atoi(fd))) return 2;
    mach_port_t port;
    mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port);
    mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND);
    if (bootstrap_register(bootstrap_port, name, port) != KERN_SUCCESS) return 3;
    uint8_t* data = payload();
    union {
        Request req;
        uint8_t raw[512];
    } buf;
    for (;;) {
        if (mach_msg(&buf.req.header, MACH_RCV_MSG, 0, sizeof buf, port, 0, 0) != MACH_MSG_SUCCESS) return 0;
        Reply r{};
        r.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0) | MACH_MSGH_BITS_COMPLEX;
        r.header.msgh_remote_port = buf.req.header.msgh_remote_port;
        r.body.msgh_descriptor_count = 1;
        r.ool.address = data;
        r.ool.size = std::min<uint32_t>(buf.req.size, kMaxPayload);
        r.ool.copy = MACH_MSG_VIRTUAL_COPY;
        r.ool.type = MACH_MSG_OOL_DESCRIPTOR;
        // A reply the kernel refused leaves the reply right here: give it back, so the
        // client wakes with its notification, and say why.
        mach_msg_return_t sent = mach_msg(&r.header, MACH_SEND_MSG, sizeof r, 0, 0, 0, 0);
        if (sent != MACH_MSG_SUCCESS) {
            std::fprintf(stderr, "bench service: reply of %u bytes refused: 0x%x\n", r.ool.size, sent);
            mach_port_deallocate(mach_task_self(), buf.req.header.msgh_remote_port);
        }
    }
}

struct Device {
    mvtest::TestKernel kernel;
    mach_port_t service = MACH_PORT_NULL;
    pid_t servicePid = 0;

    Device() {
        if (!kernel.start("mvbench-", "bench").empty()) std::abort();
        auto pid = plat::mach::sim::spawn(
            {{mvtest::selfExecutable(), "--serve", "bench.service"}, {}, plat::mach::sim::Privilege::privileged, ""});
        if (!pid) std::abort();
        servicePid = *pid;
        service = mvtest::waitForService("bench.service");
    }
};

Device& device() {
    static Device d;
    return d;
}

using benchfloor::touch;

// One exchange: the request with a make-send-once reply right, the reply received
// in the same call, its region used and given back.
void BM_MachExchange(benchmark::State& state) {
    Device& d = device();
    const auto size = static_cast<uint32_t>(state.range(0));
    mach_port_t replyPort;
    mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &replyPort);
    union {
        Request req;
        Reply rep;
        uint8_t raw[4208];
    } buf{};
    benchfloor::ExchangeCpu cpu({d.kernel.pid(), d.servicePid});
    cpu.start();
    for (auto _ : state) {
        buf.req.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        buf.req.header.msgh_remote_port = d.service;
        buf.req.header.msgh_local_port = replyPort;
        buf.req.header.msgh_id = 0x1111;
        buf.req.size = size;
        if (mach_msg(&buf.req.header, MACH_SEND_MSG | MACH_RCV_MSG, kRequestSize, sizeof buf, replyPort, 0, 0) !=
                MACH_MSG_SUCCESS ||
            buf.rep.header.msgh_id == MACH_NOTIFY_SEND_ONCE) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(touch(static_cast<uint8_t*>(buf.rep.ool.address), buf.rep.ool.size));
        vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(buf.rep.ool.address), buf.rep.ool.size);
    }
    cpu.stop(state);
    mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_RECEIVE, -1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The client procedure as the settings bundle runs it: a new reply port each time.
void BM_MachExchangeFreshReplyPort(benchmark::State& state) {
    Device& d = device();
    const auto size = static_cast<uint32_t>(state.range(0));
    union {
        Request req;
        Reply rep;
        uint8_t raw[4208];
    } buf{};
    for (auto _ : state) {
        mach_port_t replyPort;
        mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &replyPort);
        buf.req.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        buf.req.header.msgh_remote_port = d.service;
        buf.req.header.msgh_local_port = replyPort;
        buf.req.size = size;
        mach_msg(&buf.req.header, MACH_SEND_MSG | MACH_RCV_MSG, kRequestSize, sizeof buf, replyPort, 0, 0);
        mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_RECEIVE, -1);
        benchmark::DoNotOptimize(touch(static_cast<uint8_t*>(buf.rep.ool.address), buf.rep.ool.size));
        vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(buf.rep.ool.address), buf.rep.ool.size);
    }
}

// One call to the kernel and its answer: the cost of a hop there and back.
void BM_KernelCall(benchmark::State& state) {
    device();
    mach_port_type_t type;
    for (auto _ : state) benchmark::DoNotOptimize(mach_port_type(mach_task_self(), bootstrap_port, &type));
}

// ---- the floor -----------------------------------------------------------------------------

benchfloor::SocketPairEcho<kRequestSize, 24>& echo() {
    static benchfloor::SocketPairEcho<kRequestSize, 24> e([] { return payload(); });
    return e;
}

void floorExchange(benchmark::State& state, bool plusCopy) {
    const auto size = static_cast<uint32_t>(state.range(0));
    echo().measure(state, size, plusCopy);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_FloorSocketPair(benchmark::State& state) { floorExchange(state, false); }

// The same, both ends looking before they sleep as the Mach waiters do.
void BM_FloorSocketPairLooking(benchmark::State& state) {
    static benchfloor::SocketPairEcho<kRequestSize, 24> e([] { return payload(); }, benchfloor::Waiting::looksFirst);
    const auto size = static_cast<uint32_t>(state.range(0));
    e.measure(state, size, false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
void BM_FloorSocketPairPlusCopy(benchmark::State& state) { floorExchange(state, true); }

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t s : {4096, 8192, 65536, 262144, 1048576, 4194304}) b->Arg(s);
    b->UseRealTime();
}

BENCHMARK(BM_MachExchange)->Apply(sizes);
BENCHMARK(BM_FloorSocketPair)->Apply(sizes);
BENCHMARK(BM_FloorSocketPairLooking)->Arg(8192)->UseRealTime();
BENCHMARK(BM_FloorSocketPairPlusCopy)->Apply(sizes);
BENCHMARK(BM_MachExchangeFreshReplyPort)->Arg(8192)->UseRealTime();
BENCHMARK(BM_KernelCall)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
