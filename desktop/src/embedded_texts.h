// Scripts the build compiles into the program as data.
#pragma once

#include <string_view>

// The agent tools installed into ~/.quorvane.
std::string_view embedded_qv_mjs();
std::string_view embedded_qv_mcp_mjs();

// The app runtime and its module facades, served under every qvapp host.
std::string_view embedded_runtime_js();
std::string_view embedded_yjs_js();
std::string_view embedded_awareness_js();
