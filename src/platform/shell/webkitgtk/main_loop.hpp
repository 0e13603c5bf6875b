#pragma once

#include <functional>

namespace quillmark {

// Whether this thread is running the main loop, the only one that may touch
// GTK and WebKit.
bool on_main_thread();

// Runs `task` on the main loop's thread: at once when called there, else
// queued to the loop. A task the loop never runs (it ended) is destroyed
// with it, on whichever thread lets go of the loop's sources.
void run_on_main(std::move_only_function<void()> task);

}  // namespace quillmark
