// The floor of an exchange between two processes: a forked echo process on a
// socket pair, the same bytes once each way (a request, then as many reply bytes
// as the request names).
#pragma once

#include <benchmark/benchmark.h>

#include <plat/mach/SpinBudget.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace benchfloor {

// CPU time a process has used, in ns (this process's own when pid is 0); 0 when unknown.
inline uint64_t cpuNs(pid_t pid = 0) {
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    if (pid > 0 && clock_getcpuclockid(pid, &clock) != 0) return 0;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The times a process's threads went to sleep (voluntary context switches), in all.
inline uint64_t sleeps(pid_t pid = 0) {
    const std::string tasks = "/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/task";
    uint64_t sum = 0;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        FILE* f = std::fopen((t.path() / "status").c_str(), "r");
        if (!f) continue;
        char line[256];
        unsigned long long n;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1) sum += n;
        std::fclose(f);
    }
    return sum;
}

// What every process of an exchange spends on it, per exchange, as the benchmark's
// counters: CPU time ("cpu_us") and the times a thread went to sleep and had to be
// woken ("sleeps"), the cost that dominates a small exchange. start() before the
// loop, stop() after.
class ExchangeCpu {
public:
    explicit ExchangeCpu(std::vector<pid_t> others) : pids_(std::move(others)) { pids_.push_back(0); }
    void start() {
        begunSleeps_ = totalSleeps();
        begun_ = total();
    }
    void stop(benchmark::State& state) {
        const uint64_t cpu = total(), slept = totalSleeps();
        if (!state.iterations()) return;
        const auto n = static_cast<double>(state.iterations());
        state.counters["cpu_us"] = static_cast<double>(cpu - begun_) / 1e3 / n;
        state.counters["sleeps"] = static_cast<double>(slept - begunSleeps_) / n;
    }

private:
    uint64_t total() const {
        uint64_t sum = 0;
        for (pid_t p : pids_) sum += cpuNs(p);
        return sum;
    }
    uint64_t totalSleeps() const {
        uint64_t sum = 0;
        for (pid_t p : pids_) sum += sleeps(p);
        return sum;
    }
    std::vector<pid_t> pids_;
    uint64_t begun_ = 0, begunSleeps_ = 0;
};

// Reads what a client must be able to use: one byte of every page.
inline uint64_t touch(const uint8_t* p, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i += 4096) sum += p[i];
    return sum;
}

inline bool readAll(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        ssize_t r = read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// How an end of the pair waits for the other's bytes: it sleeps in read(), or it
// first looks for them, yielding, as long as the Mach waiters look before they
// sleep (SpinBudget::kMaxNs): the floor for comparing wall time with waiters that
// look, at the CPU that looking costs.
enum class Waiting { sleeps, looksFirst };

inline uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

inline bool readAll(int fd, void* p, size_t n, Waiting waiting) {
    if (waiting == Waiting::looksFirst && n) {
        const uint64_t until = monotonicNs() + plat::mach::wire::SpinBudget::kMaxNs;
        for (;;) {
            ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
            if (r > 0) {
                p = static_cast<uint8_t*>(p) + r;
                n -= static_cast<size_t>(r);
                break;
            }
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            if (monotonicNs() >= until) break;
            sched_yield();
        }
    }
    return readAll(fd, p, n);
}

inline bool writeAll(int fd, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n) {
        ssize_t r = write(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Requests are REQUEST bytes with the reply's size as a 32-bit field at SIZE_AT; the
// echo answers from the bytes PAYLOAD gives it once, in the child.
template <size_t Request, size_t SizeAt>
class SocketPairEcho {
public:
    template <typename Payload>
    explicit SocketPairEcho(Payload payload, Waiting waiting = Waiting::sleeps) : waiting_(waiting) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(sv[0]);
            const uint8_t* data = payload();
            uint8_t req[Request];
            while (readAll(sv[1], req, sizeof req, waiting)) {
                uint32_t size;
                std::memcpy(&size, req + SizeAt, 4);
                if (!writeAll(sv[1], data, size)) break;
            }
            _exit(0);
        }
        close(sv[1]);
        fd_ = sv[0];
    }
    ~SocketPairEcho() {
        if (fd_ >= 0) close(fd_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    SocketPairEcho(const SocketPairEcho&) = delete;
    SocketPairEcho& operator=(const SocketPairEcho&) = delete;

    // SIZE bytes each exchange, used where they land or after one more copy; the CPU
    // both processes spend, as the counter cpu_us.
    void measure(benchmark::State& state, uint32_t size, bool plusCopy) {
        std::vector<uint8_t> in(size), copy(plusCopy ? size : 0);
        uint8_t req[Request] = {};
        std::memcpy(req + SizeAt, &size, 4);
        ExchangeCpu cpu({pid_});
        cpu.start();
        for (auto _ : state) {
            writeAll(fd_, req, sizeof req);
            readAll(fd_, in.data(), size, waiting_);
            if (plusCopy) {
                std::memcpy(copy.data(), in.data(), size);
                benchmark::DoNotOptimize(touch(copy.data(), size));
            } else {
                benchmark::DoNotOptimize(touch(in.data(), size));
            }
        }
        cpu.stop(state);
    }

private:
    Waiting waiting_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

}  // namespace benchfloor
