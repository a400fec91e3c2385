// The settings of the lock detector (platform/sync/mutex.h) for the service.
#pragma once

#include <chrono>

#include "server/pkg/logger/logger.h"

namespace zt::server::debug {

// Turns both detections on, reports waits longer than timeout, and writes every report through a
// writer that turns each of its lines into one info entry of log (by default the process logger as
// it is now: at process start, the standard-error logger). After a report the process continues
// and the waiting thread keeps waiting. Called once at process start, before any task exists.
void configureDsync(std::chrono::nanoseconds timeout, pkg::logger::Logger log);
void configureDsync(std::chrono::nanoseconds timeout);

// The process-start initialisation of the package: configureDsync with 300 seconds.
void Init();

}  // namespace zt::server::debug
