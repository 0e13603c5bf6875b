/*
 * Tables of inputs and expected results for two small functions of the WebKitGTK window: the one
 * that turns a load error into the reason shown to the user, and the one that turns a key press
 * into a zoom step. Neither needs a window or a network, as errors are built by hand and key
 * values and modifier masks are passed in directly.
 */
#include "platform/shell/webkitgtk/load_failure.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "platform/shell/webkitgtk/window_keys.hpp"

namespace quillmark {
namespace {

// What each failure of WebKit's network stack tells the user.
TEST(LoadFailure, EachErrorIsToldAsItsCause) {
  // The flag says whether there is a network, and it outranks the error when false. With a
  // network, only certificate problems get their own reason among the TLS errors: a broken
  // handshake or early end counts as unreachable. An unreachable network is still told as no
  // network.
  const struct {
    GQuark domain;
    int code;
    bool network;
    OfflineReason reason;
  } cases[] = {
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true, OfflineReason::Unreachable},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true, OfflineReason::Unreachable},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true, OfflineReason::Unreachable},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true, OfflineReason::Unreachable},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true, OfflineReason::Unreachable},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, true, OfflineReason::Unreachable},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true, OfflineReason::NoNetwork},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true, OfflineReason::Certificate},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, true, OfflineReason::Certificate},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, true, OfflineReason::Unreachable},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, true, OfflineReason::Unreachable},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true, OfflineReason::Unreachable},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true, OfflineReason::Unreachable},
      // Without a network, that is the cause, whatever the error.
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false, OfflineReason::NoNetwork},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, false, OfflineReason::NoNetwork},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false, OfflineReason::NoNetwork},
  };
  for (const auto& c : cases) {
    // The error is allocated for each case and freed below. A failed EXPECT does not leave the
    // loop, so the free is still reached.
    GError* error = g_error_new_literal(c.domain, c.code, "failed");
    EXPECT_EQ(classify_load_error(error, c.network), c.reason)
        << g_quark_to_string(c.domain) << " " << c.code << " network " << c.network;
    g_error_free(error);
  }
  // A failure that brings no error object must not crash and falls back to unreachable.
  EXPECT_EQ(classify_load_error(nullptr, true), OfflineReason::Unreachable);
}

// The zoom keys: Ctrl with the key, Shift allowed (plus is shifted on many
// layouts), any other modifier makes it another shortcut.
TEST(WindowKeys, ZoomKeysAreCtrlWithPlusMinusOrZero) {
  const auto ctrl = GDK_CONTROL_MASK;
  // Joining two enum values with | gives an integer in C++, hence the casts.
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const auto ctrl_alt = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK);
  const auto ctrl_numlock = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD2_MASK);
  // The keypad's 0 key reports KP_Insert while Num Lock is off, so both values reset the zoom.
  // Likewise, equal and underscore share a key with plus and minus on common layouts. An empty
  // step means the key press is left alone.
  const struct {
    guint keyval;
    GdkModifierType state;
    std::optional<ZoomStep> step;
  } cases[] = {
      {GDK_KEY_plus, ctrl_shift, ZoomStep::In},
      {GDK_KEY_plus, ctrl, ZoomStep::In},
      {GDK_KEY_equal, ctrl, ZoomStep::In},
      {GDK_KEY_KP_Add, ctrl, ZoomStep::In},
      {GDK_KEY_KP_Add, ctrl_numlock, ZoomStep::In},  // Num Lock is no modifier
      {GDK_KEY_minus, ctrl, ZoomStep::Out},
      {GDK_KEY_underscore, ctrl_shift, ZoomStep::Out},
      {GDK_KEY_KP_Subtract, ctrl, ZoomStep::Out},
      {GDK_KEY_0, ctrl, ZoomStep::Reset},
      {GDK_KEY_KP_0, ctrl, ZoomStep::Reset},
      {GDK_KEY_KP_Insert, ctrl, ZoomStep::Reset},
      {GDK_KEY_plus, GDK_SHIFT_MASK, std::nullopt},
      {GDK_KEY_0, static_cast<GdkModifierType>(0), std::nullopt},
      {GDK_KEY_plus, ctrl_alt, std::nullopt},
      {GDK_KEY_1, ctrl, std::nullopt},
      {GDK_KEY_c, ctrl, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webkit_window::zoom_step_of(c.keyval, c.state), c.step)
        << gdk_keyval_name(c.keyval) << " state " << c.state;
  }
}

}  // namespace
}  // namespace quillmark
