// ReadoutGlyphs: a read-out's text laid out from glyphs kept per character. A read-out takes a new text on
// every tick, and laying it out through the edit's own text layout shapes it twice (once for the glyphs,
// once for its height) on each paint. The figures use a dozen characters, so each character and each pair
// of neighbours (the font kerns pairs such as "11") is shaped once, through the same text layout, and a
// text's glyph run is put together from those: the same glyphs, the same advances and the same font
// engine, so it paints the pixels the edit would.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/glyph_tiles.h"

namespace ui {

class ReadoutGlyphs {
  public:
    explicit ReadoutGlyphs(const QFont& font);

    // The glyphs of a font, shared by every read-out that shows it while one of them lives.
    static std::shared_ptr<ReadoutGlyphs> forFont(const QFont& font);

    // One line of text as the edit's layout would give it: glyphs placed from x = 0 on the baseline
    // y = ascent(), its advance width and the vertical extent of its glyphs' boxes.
    struct Line {
        QGlyphRun run;
        qreal width = 0;
        qreal top = 0;     // the highest glyph box edge, relative to the baseline (negative is up)
        qreal bottom = 0;  // the lowest, rounded as the layout rounds it
    };

    // Lays out text; false when a character is not one that can be placed alone exactly (outside
    // printable ASCII, missing from the font's own face, or shaped into more or fewer than one glyph).
    bool layout(const QString& text, Line& line);

    const QFont& font() const { return font_; }
    qreal ascent() const { return ascent_; }
    // The glyphs' coverage, kept for every read-out that shares this font.
    GlyphTiles& tiles() { return tiles_; }

  private:
    struct Glyph {
        enum State : std::uint8_t { Unknown, Usable, Unusable };
        State state = Unknown;
        quint32 index = 0;
        qreal advance = 0;
        qreal top = 0;
        qreal bottom = 0;
    };
    const Glyph& glyph(char16_t c);
    // How far the layout sets b after a; NaN when the pair does not shape into those two glyphs.
    qreal pairAdvance(char16_t a, char16_t b);

    static constexpr char16_t First = 0x20;
    static constexpr char16_t Last = 0x7e;

    QFont font_;
    QRawFont raw_;  // the face every kept glyph comes from
    qreal ascent_ = 0;
    std::array<Glyph, Last - First + 1> glyphs_{};
    // How far the layout sets each character after each other one: Unmet until a pair is first shaped.
    static constexpr qreal Unmet = -1e9;
    GlyphTiles tiles_;
    std::vector<qreal> pairs_ = std::vector<qreal>((Last - First + 1) * (Last - First + 1), Unmet);
};

}  // namespace ui
