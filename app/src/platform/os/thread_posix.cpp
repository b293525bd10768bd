/*
 * Starts one pthread with a set stack size, names it, runs the task on it, and joins it before
 * returning.
 */
#include "platform/os/thread.h"

#include <pthread.h>

#include "platform/os/error.h"

namespace halvoren::platform::os {

namespace {

struct Job {
    std::string name;
    std::function<void()> task;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    // The name is cut to 15 bytes, the Linux limit without its terminator; a failure to set it is
    // ignored.
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
    job->task();
    return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread(const std::string& name, std::size_t stack_bytes,
                                               std::function<void()> task) {
    Job job{name, std::move(task)};
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) {
        return std::unexpected(error_text(err));
    }
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) {
        // &job points into this frame, which stays alive because the join below waits for the task
        // to finish.
        err = pthread_create(&thread, &attr, run_job, &job);
    }
    pthread_attr_destroy(&attr);
    if (err != 0) {
        return std::unexpected(error_text(err));
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace halvoren::platform::os
