#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::bench {

// What the polls since the last take() saw.
struct PollTally {
    std::uint64_t polls = 0;
    std::uint64_t page_polls = 0;  // of which were the status page rather than the health report
    std::uint64_t failures = 0;
    std::int64_t max_ns = 0;
    std::int64_t total_ns = 0;
    std::map<std::string, std::uint64_t> failure_reasons;
};

// Asks the sender's HTTP service for GET /health at a steady rate, and for GET / every
// page_every-th time, each on a fresh connection, on a thread of its own so that a slow
// answer never holds up the receivers.
class HealthPoller {
public:
    HealthPoller(std::uint16_t port, double polls_per_s, std::uint32_t page_every);
    HealthPoller(const HealthPoller&) = delete;
    HealthPoller& operator=(const HealthPoller&) = delete;

    PollTally take();

private:
    void run(const std::stop_token& stop);
    void record(bool page, std::int64_t elapsed_ns, const std::string& failure);

    std::uint16_t port_;
    std::int64_t period_ns_;
    std::uint32_t page_every_;
    std::mutex mutex_;
    PollTally tally_;
    std::jthread thread_;  // last: stops and joins before the members it uses go away
};

}  // namespace velmora::bench
