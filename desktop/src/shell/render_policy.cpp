/*
 * Looks for a directory entry whose name starts with "renderD"; a directory that cannot be opened
 * counts as having none.
 */
#include "shell/render_policy.h"

#include <dirent.h>

#include <cstring>

namespace shell {

bool has_gpu_render_node(const std::string& dri_dir) {
    DIR* dir = opendir(dri_dir.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace shell
