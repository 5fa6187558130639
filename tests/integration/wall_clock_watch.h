// Watches the machine's wall clock against its monotonic clock while a run lasts. ptp4l with
// software stamps keeps the wall clock's time, and the chassis' clocks run over the monotonic clock:
// a step of the wall clock is a jump of a ptp4l grandmaster. Some virtual machines' hosts step their
// guests' wall clocks, now and then or for minutes at a time (0.5 ms every 100 ms, a grandmaster
// 5,000 ppm fast, ten times what a clock may be steered); a run across such a step proves nothing
// about the chassis. (The simulated peers keep their time on the monotonic clock and need no watch.)
#ifndef PTP_TESTS_WALL_CLOCK_WATCH_H
#define PTP_TESTS_WALL_CLOCK_WATCH_H

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

class wall_clock_watch {
public:
    // tolerated_ms: the steps (each over 0.1 ms) a run may take in all and still be judged.
    explicit wall_clock_watch(double tolerated_ms) : tolerated_ms_(tolerated_ms), thread_([this] { run(); }) {}
    ~wall_clock_watch() { stop(); }
    wall_clock_watch(const wall_clock_watch &) = delete;
    wall_clock_watch &operator=(const wall_clock_watch &) = delete;

    void stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // Stops the watch. Empty when the wall clock kept with the monotonic clock (its steps, each
    // over 0.1 ms, came to no more than the tolerated in all), else why the run cannot be judged.
    std::string unsteady()
    {
        stop();
        if (stepped_ms_ <= tolerated_ms_)
            return "";
        char text[256];
        std::snprintf(text, sizeof text,
                      "the machine's wall clock was stepped against its monotonic clock while the run lasted (%u "
                      "steps, %.1f ms in all, the largest %.2f ms): the grandmaster's time jumped with it, and the "
                      "chassis' lock cannot be judged",
                      steps_, stepped_ms_, largest_ms_);
        return text;
    }

private:
    static int64_t ns(clockid_t id)
    {
        timespec ts{};
        clock_gettime(id, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    void run()
    {
        bool have = false;
        int64_t last = 0;
        while (!done_) {
            // Read between two monotonic reads; a pair read too far apart (preempted) is not used.
            const int64_t before = ns(CLOCK_MONOTONIC);
            const int64_t wall = ns(CLOCK_REALTIME);
            const int64_t after = ns(CLOCK_MONOTONIC);
            if (after - before < 20000) {
                const int64_t ahead = wall - (before + after) / 2;
                const double step_ms = static_cast<double>(ahead - last) / 1e6;
                if (have && std::fabs(step_ms) > 0.1) {
                    steps_++;
                    stepped_ms_ += std::fabs(step_ms);
                    largest_ms_ = std::fmax(largest_ms_, std::fabs(step_ms));
                }
                last = ahead;
                have = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const double tolerated_ms_;
    // Written by the watching thread only, read after it ended.
    uint32_t steps_ = 0;
    double stepped_ms_ = 0;
    double largest_ms_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

#endif
