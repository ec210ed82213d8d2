/*
 * Runs the builder on a second thread while the caller blocks in the join, so one Job on the
 * caller's stack can carry the builder in and the finished Context out without a lock.
 */
#include "shell/config_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "shell/fatal.h"

namespace shell {

namespace {

struct Job {
    const std::function<Context()>* build;
    std::optional<Context> context;
};

void* run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    // An exception leaving a thread's start function would call std::terminate, so both handlers
    // end in fatal instead.
    try {
        job->context = (*job->build)();
    } catch (const std::exception& error) {
        fatal(std::string("creating the generated application context panicked: ") + error.what());
    } catch (...) {
        fatal("creating the generated application context panicked");
    }
    return nullptr;
}

}  // namespace

Context build_context_on_thread(const std::function<Context()>& build, std::size_t stack_bytes) {
    Job job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int configured = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    int started = configured == 0 ? pthread_create(&thread, &attr, run_job, &job) : configured;
    pthread_attr_destroy(&attr);
    if (started != 0) fatal("unable to create thread with 8MiB stack");
    if (int joined = pthread_join(thread, nullptr); joined != 0)
        fatal(std::string("failed to join the configuration thread: ") + std::strerror(joined));
    // The join has succeeded and run_job's catch branches never return, so context is set by now.
    return std::move(*job.context);
}

}  // namespace shell
