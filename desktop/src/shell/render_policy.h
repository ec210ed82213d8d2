// How the window's web view paints: composited on the GPU where there is
// one, painted by the CPU where GL would be a software renderer.
#pragma once

#include <string>

namespace shell {

// True when `dri_dir` holds a GPU render node ("renderD128" and so on).
// Without one, Mesa's GL is a software renderer (llvmpipe): compositing then
// redraws the whole window on every repaint on the CPU's threads, which cost
// a blinking caret a sixth of a core and a collaborator's typing most of one.
// Painting without compositing repaints only what changed.
bool has_gpu_render_node(const std::string& dri_dir = "/dev/dri");

}  // namespace shell
