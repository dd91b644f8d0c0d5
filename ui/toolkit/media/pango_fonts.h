#pragma once
// Pango's side of the font configuration, for the toolkit's .cpp files only.

#include <pango/pango.h>

namespace orvelui::Fonts {

// The one font map over the process's font configuration.
PangoFontMap* SharedFontMap();
// A context of that map at 96 DPI with unhinted metrics: one pixel is one DIP.
PangoContext* SharedContext();

}  // namespace orvelui::Fonts

#include <cairo.h>

#include "ui/toolkit/media/geometry.h"

namespace orvelui {
class TextLayout;
// Draws the layout with its top-left box corner at `origin` (DIPs in the context's user space),
// after its paragraph and no-wrap alignment.
void ShowTextLayout(cairo_t* cr, const TextLayout& layout, PointF origin, ColorF color);
}  // namespace orvelui
