#pragma once

// Page zoom as the keyboard steps it (Ctrl+plus, Ctrl+minus, Ctrl+0): the
// steps people know from browsers, so that two presses undo one another.

namespace quillmark {

inline constexpr double kDefaultZoom = 1.0;
inline constexpr double kSmallestZoom = 0.5;
inline constexpr double kLargestZoom = 3.0;

enum class ZoomStep { In, Out, Reset };

// The level after one step from `current`, which need not be a step of its
// own (a level kept by an older version, say).
double step_zoom(double current, ZoomStep step);

// A kept level made safe to apply: within the range, or the default.
double sane_zoom(double level);

}  // namespace quillmark
