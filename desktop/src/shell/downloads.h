// Downloads the page starts (a file it hands over, a link with a download
// name): saved into the user's Downloads folder under a name nothing holds
// yet, and reported to the page as the event "download://finished" with
// {ok: true, path, name} or {ok: false, name, error}, so no download ends
// without a word.
#pragma once

#include <webkit2/webkit2.h>

namespace shell {

class EventEmitter;

inline constexpr const char* kDownloadFinishedEvent = "download://finished";

void handle_downloads(WebKitWebContext* context, EventEmitter& events);

}  // namespace shell
