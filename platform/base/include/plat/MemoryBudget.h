// Bytes of decoded pixels a process lets its images hold at once, counted by the
// cores that allocate them (stills, GIF posters and composed frames alike).
// Thread-safe; a charge is released by whoever took it.
#pragma once

#include <plat/ImagePolicy.h>
#include <plat/Result.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

namespace plat {

class MemoryBudget {
public:
    static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

    explicit MemoryBudget(size_t capacity = kUnbounded) : capacity_(capacity) {}

    size_t capacity() const { return capacity_.load(std::memory_order_relaxed); }
    // Lowering it below what is held takes nothing back; later charges fail until
    // enough is released.
    void setCapacity(size_t bytes) { capacity_.store(bytes, std::memory_order_relaxed); }
    size_t used() const { return used_.load(std::memory_order_relaxed); }
    size_t peak() const { return peak_.load(std::memory_order_relaxed); }
    void resetPeak() { peak_.store(used(), std::memory_order_relaxed); }
    bool bounded() const { return capacity() != kUnbounded; }

    // The most one image may take (plat/ImagePolicy.h).
    size_t largestImage() const { return bounded() ? image_policy::largestImageOf(capacity()) : kUnbounded; }

    // Takes `bytes` when that leaves at least `keepFree` of the capacity unused.
    [[nodiscard]] bool tryCharge(size_t bytes, size_t keepFree = 0) {
        const size_t cap = capacity();
        size_t cur = used_.load(std::memory_order_relaxed);
        for (;;) {
            if (bytes > cap || keepFree > cap - bytes || cur > cap - bytes - keepFree) return false;
            if (used_.compare_exchange_weak(cur, cur + bytes, std::memory_order_relaxed)) break;
        }
        size_t p = peak_.load(std::memory_order_relaxed);
        while (cur + bytes > p && !peak_.compare_exchange_weak(p, cur + bytes, std::memory_order_relaxed)) {}
        return true;
    }
    void release(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    std::atomic<size_t> capacity_;
    std::atomic<size_t> used_{0}, peak_{0};
};

// Why an image was refused for its memory, as the image's loader found it: its
// header declares a canvas beyond the decoder's limit, it would take more than the
// budget gives one image, or more than the budget has left.
struct BudgetRefusal {
    enum class Reason { Header, OneImage, NoRoom };
    Reason reason = Reason::NoRoom;
    size_t bytes = 0;      // what the image would take (Header: its canvas)
    size_t available = 0;  // the limit it broke: the decoder's, one image's, or what was left
};

// A charge held for as long as this object lives (move-only).
class BudgetCharge {
public:
    BudgetCharge() = default;
    BudgetCharge(MemoryBudget* budget, size_t bytes) : budget_(budget), bytes_(budget ? bytes : 0) {}
    BudgetCharge(BudgetCharge&& o) noexcept
        : budget_(std::exchange(o.budget_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
    BudgetCharge& operator=(BudgetCharge&& o) noexcept {
        if (this != &o) {
            reset();
            budget_ = std::exchange(o.budget_, nullptr);
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    ~BudgetCharge() { reset(); }
    void reset() {
        if (budget_ && bytes_) budget_->release(bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }
    size_t bytes() const { return bytes_; }

    // A charge of `bytes` on `budget` (nothing to charge without one), or the
    // budget's refusal.
    static Result<BudgetCharge> take(MemoryBudget* budget, size_t bytes, size_t keepFree) {
        if (!budget) return BudgetCharge();
        if (!budget->tryCharge(bytes, keepFree))
            return Error{"the memory budget has no room for " + std::to_string(bytes) + " bytes"};
        return BudgetCharge(budget, bytes);
    }

private:
    MemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace plat
