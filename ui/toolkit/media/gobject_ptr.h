#pragma once
// GObject references owned by std::unique_ptr, for the toolkit's .cpp files only.

#include <glib-object.h>

#include <memory>

namespace orvelui {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace orvelui
