#pragma once
// Owning handles for GLib objects, so no error path has to remember a release.
#include <glib-object.h>

#include "common/handle.hpp"

namespace quorvane::shell::gtk {

// One reference to a GObject (taking over the reference it is given); copies share the object.
template <typename T>
using GRef = Shared<T, g_object_ref, g_object_unref>;

// Text GLib allocated for us, and the boxed types we own one reference to.
using GText = Unique<char*, g_free>;
using GBytesRef = Unique<GBytes*, g_bytes_unref>;
using GErrorRef = Unique<GError*, g_error_free>;

}  // namespace quorvane::shell::gtk
