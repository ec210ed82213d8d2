// One square launcher icon as the page sends it: edge in pixels and the PNG
// bytes in base64. Shared by the argument decoder and the launcher commands.
#pragma once

#include <cstdint>
#include <string>

struct IconPng {
    std::uint32_t size = 0;
    std::string data;
};
