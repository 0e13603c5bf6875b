#pragma once

// Owning pointers for what GLib, GObject, JavaScriptCore and WebKit hand out:
// the adapter releases nothing by hand. Header-only and free of WebKit's
// headers, so the web-process extensions use it too.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace quillmark {

// One reference (or allocation) of a C object, released by `Release` when it
// goes: constructed from a pointer it adopts what a "transfer full" call
// returned. Move-only.
template <typename T, auto Release>
class GOwned {
 public:
  GOwned() = default;
  explicit GOwned(T* adopted) : ptr_(adopted) {}
  GOwned(GOwned&& other) noexcept : ptr_(other.release()) {}
  GOwned& operator=(GOwned&& other) noexcept {
    reset(other.release());
    return *this;
  }
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  ~GOwned() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Hands the reference on (to a call that takes it over).
  [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }
  void reset(T* adopted = nullptr) {
    if (T* old = std::exchange(ptr_, adopted)) Release(old);
  }
  // For an out-parameter (a GError**, a gchar**): what was held goes first.
  T** out() {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

namespace glib_detail {
inline void free_memory(gchar* text) {
  g_free(text);
}
inline void unref_object(gpointer object) {
  g_object_unref(object);
}
template <typename T>
T* ref_object(T* object) {
  return static_cast<T*>(g_object_ref(object));
}
}  // namespace glib_detail

using GCharPtr = GOwned<gchar, glib_detail::free_memory>;
using GErrorPtr = GOwned<GError, g_error_free>;
using GBytesPtr = GOwned<GBytes, g_bytes_unref>;
using GVariantPtr = GOwned<GVariant, g_variant_unref>;
using GVariantIterPtr = GOwned<GVariantIter, g_variant_iter_free>;
using GMainLoopPtr = GOwned<GMainLoop, g_main_loop_unref>;

// A counted reference. Copies add a reference; adopt() takes over one a call
// returned, ref() adds one to a pointer only borrowed (a signal's argument).
template <typename T, auto Ref, auto Unref>
class GShared {
 public:
  GShared() = default;
  static GShared adopt(T* owned) { return GShared(owned); }
  static GShared ref(T* borrowed) { return GShared(borrowed != nullptr ? Ref(borrowed) : nullptr); }

  GShared(const GShared& other) : ptr_(other.ptr_ != nullptr ? Ref(other.ptr_) : nullptr) {}
  GShared& operator=(const GShared& other) {
    if (this != &other) *this = GShared(other);
    return *this;
  }
  GShared(GShared&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GShared& operator=(GShared&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~GShared() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }
  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) Unref(old);
  }

 private:
  explicit GShared(T* owned) : ptr_(owned) {}
  T* ptr_ = nullptr;
};

// A GObject of any class (JSCValue, GInputStream, WebKitWebView, ...).
template <typename T>
using GRef = GShared<T, glib_detail::ref_object<T>, glib_detail::unref_object>;

template <typename T>
GRef<T> adopt_ref(T* owned) {
  return GRef<T>::adopt(owned);
}
template <typename T>
GRef<T> add_ref(T* borrowed) {
  return GRef<T>::ref(borrowed);
}

// C++ objects carried through a C callback's user data: given away as the
// callback is registered, taken back (and so freed) where it ends, or by
// destroy_notify<T> when GLib drops it.
template <typename T>
gpointer give_to_c(std::unique_ptr<T> owned) {
  return owned.release();
}
template <typename T>
std::unique_ptr<T> take_from_c(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}
template <typename T>
void destroy_notify(gpointer data) {
  take_from_c<T>(data);
}
// As a GClosureNotify (g_signal_connect_data).
template <typename T>
void destroy_closure_data(gpointer data, GClosure*) {
  take_from_c<T>(data);
}

}  // namespace quillmark
