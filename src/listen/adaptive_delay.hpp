#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// The delay a listener keeps: how much audio waits just after a chunk comes in. On a calm link
// chunks come 20 ms apart, and the listener needs a chunk and what its output holds besides
// (`base_ms`), and one output block (`block_ms`), to last until the next one: the lowest delay.
// Where the network holds chunks back, the ones behind them come in a burst, and the burst
// shows how late the held ones were: a chunk is late by how far it came behind the schedule
// that a later chunk showed, in the last 5 s (at most the last 1024 messages). The delay adds
// the most of that, and a quarter more for what the window has not shown yet, in whole output
// blocks. A pause of the sender (it sends nothing while its PC is silent) is no lateness: the
// chunks after it come no earlier than their new schedule, so the delay does not move. The
// schedule counts audio by its length, not by messages. The delay rises at once and comes down
// by 10 ms a second once the late chunks have left the window; it stays between the floor and
// 500 ms, and with `fixed` it is the floor.
//
// The browser player keeps the same rule (assets/web/listen.html), and one table of arrival
// patterns (tests/fixtures/arrival_patterns.txt) checks both, which is why the times are
// milliseconds as plain numbers, computed the same way in both. Each message costs the same
// whatever the window holds, and nothing grows with the length of a run.
class AdaptiveDelay {
public:
    struct Settings {
        std::int64_t floor_ms;
        std::int64_t base_ms;
        std::int64_t block_ms;
        bool fixed;
    };

    // What a message showed: its place, how far behind the stream's schedule it came, and how
    // late it showed an earlier message to have been (`late_by_ms`, of message `late_seq`,
    // which came at `late_at_ms`).
    struct Arrival {
        std::uint64_t seq;
        double offset_ms;
        double late_by_ms;
        std::uint64_t late_seq;
        double late_at_ms;
    };

    explicit AdaptiveDelay(Settings settings);

    void configure(Settings settings, double now_ms);
    // A new stream: nothing of an earlier one's arrivals counts. Messages keep their numbers.
    void reset(double now_ms);
    // A message of `frames` frames came at `now_ms`; a message without audio is no arrival.
    std::optional<Arrival> arrived(double now_ms, std::size_t frames);

    std::int64_t target_ms() const noexcept { return target_ms_; }
    std::int64_t block_ms() const noexcept { return settings_.block_ms; }

private:
    struct Entry {
        double at_ms;
        std::uint64_t seq;
        double value;
    };

    // Of the entries still in the window, those no later entry outdoes, the greatest first: the
    // window's greatest value at a constant cost per entry. Its room is taken once: the window
    // never holds more than its count of messages.
    class WindowMaximum {
    public:
        explicit WindowMaximum(std::size_t room) : entries_(room) {}
        void clear() noexcept { first_ = count_ = 0; }
        void push(const Entry& entry) noexcept;
        void expire(double before_ms, std::uint64_t first_seq) noexcept;
        const Entry* front() const noexcept { return count_ > 0 ? &entries_[first_] : nullptr; }

    private:
        Entry& at(std::size_t index) noexcept { return entries_[(first_ + index) % entries_.size()]; }
        std::vector<Entry> entries_;
        std::size_t first_ = 0;
        std::size_t count_ = 0;
    };

    std::int64_t lowest() const noexcept;
    std::int64_t wanted() const noexcept;
    void settle(double now_ms);

    Settings settings_;
    WindowMaximum behind_;    // how far behind the stream's schedule each message came
    WindowMaximum lateness_;  // how late each message showed an earlier one to be
    std::uint64_t messages_ = 0;
    double stream_ms_ = 0;
    double last_settled_ms_ = 0;
    std::int64_t target_ms_ = 0;
};

}  // namespace velmora
