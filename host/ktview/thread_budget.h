// The threads ktview may keep busy at once, shared by the inputs converted side by side and the
// pieces of one PNG compressed side by side, so that together they never exceed the cores.
#pragma once

#include <mutex>

namespace ktview {

class ThreadBudget {
public:
    explicit ThreadBudget(unsigned limit) : limit_(limit) {}
    ThreadBudget(const ThreadBudget &) = delete;
    ThreadBudget &operator=(const ThreadBudget &) = delete;

    // A thread that converts inputs starts and ends; while it runs it takes one of the limit.
    void enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++converting_;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        --converting_;
    }

    // Takes up to `wanted` helper threads and returns how many it took (0 when none is free).
    unsigned take(unsigned wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        const unsigned busy = converting_ + helping_;
        const unsigned free = busy < limit_ ? limit_ - busy : 0;
        const unsigned taken = wanted < free ? wanted : free;
        helping_ += taken;
        return taken;
    }
    void give(unsigned threads) {
        std::lock_guard<std::mutex> lock(mutex_);
        helping_ -= threads;
    }

private:
    std::mutex mutex_;
    const unsigned limit_;
    unsigned converting_ = 0;
    unsigned helping_ = 0;
};

// Threads taken from a budget, given back when it ends.
class BorrowedThreads {
public:
    BorrowedThreads() = default;
    BorrowedThreads(ThreadBudget *budget, unsigned wanted)
        : budget_(budget), count_(budget != nullptr ? budget->take(wanted) : 0) {}
    ~BorrowedThreads() { release(); }
    BorrowedThreads(const BorrowedThreads &) = delete;
    BorrowedThreads &operator=(const BorrowedThreads &) = delete;
    BorrowedThreads &operator=(BorrowedThreads &&other) noexcept {
        if (this != &other) {
            release();
            budget_ = other.budget_;
            count_ = other.count_;
            other.count_ = 0;
        }
        return *this;
    }

    unsigned count() const { return count_; }
    void release() {
        if (budget_ != nullptr && count_ > 0) budget_->give(count_);
        count_ = 0;
    }

private:
    ThreadBudget *budget_ = nullptr;
    unsigned count_ = 0;
};

}  // namespace ktview
