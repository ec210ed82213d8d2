// What the window says, and where it reloads to, when its page stops
// answering: an installed app looping for ever is the usual cause, so the
// reload lands on the workspace rather than on the app again.
#pragma once

#include <string>

#include "shell/web_process_watch.h"

shell::RecoveryPlan stopped_window_plan(const std::string& uri);
