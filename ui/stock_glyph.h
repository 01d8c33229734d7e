// The pictures of the bitmap buttons: the toolkit's own stock glyphs of each kind (yes, cancel, help), the
// same on every desktop. The style would ask the desktop's icon theme first, which parses the theme's whole
// index (some 650 folders) at every start for three small pictures; these are the toolkit's pictures that
// the style falls back to, put together as the style puts them.
#pragma once

#include <QIcon>
#include <QStyle>

namespace ui {

// The stock glyph of `kind`; the style's own icon for any other kind, or where the toolkit has no picture.
QIcon stockGlyph(const QStyle& style, QStyle::StandardPixmap kind);

}  // namespace ui
