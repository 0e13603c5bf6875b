#pragma once

// What a page may ask of a capture beyond the defaults. Each choice is off
// unless the page asks for it, and a capture without any behaves exactly as
// it always has.

namespace quillmark {

struct CaptureOptions {
  // Each source moves to the audio system's new default device when the
  // default changes, reopens on the current default when its device goes
  // away, and reconnects when the audio system comes back. Off: a capture
  // keeps the devices that were the defaults when it started.
  bool follow_default_devices = false;

  friend bool operator==(const CaptureOptions&, const CaptureOptions&) = default;
};

}  // namespace quillmark
