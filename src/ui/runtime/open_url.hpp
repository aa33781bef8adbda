#pragma once

#include <string>

namespace ui {

// Opens a URL with the operating system's opener (`open` on macOS, `xdg-open` elsewhere): started
// directly, never through a shell, found on the search path, with the URL as its one argument and the
// process's environment and standard streams. Blocks until it exits; true only for a normal exit with
// status 0. Run it on a worker.
bool open_url(const std::string& url);

} // namespace ui
