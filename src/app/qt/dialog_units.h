#pragma once
// The window's sizes are given in dialog units of a small Windows dialog font
// and its column widths in pixels of that font. Both are turned into pixels of
// the font actually in use, so that the window grows with the system font and
// stays readable in every language.

#include <QFontMetrics>
#include <QSize>

class CDialogUnits {
public:
    explicit CDialogUnits(const QFontMetrics& metrics)
        : m_dX(metrics.averageCharWidth() / 4.0), m_dY(metrics.height() / 8.0) {}

    int X(int nUnits) const { return static_cast<int>(nUnits * m_dX + 0.5); }
    int Y(int nUnits) const { return static_cast<int>(nUnits * m_dY + 0.5); }
    QSize Size(int nWidth, int nHeight) const { return {X(nWidth), Y(nHeight)}; }
    // A width in pixels of the original font (6 pixels per average character).
    int Pixels(int nPixels) const { return static_cast<int>(nPixels * m_dX * 4.0 / 6.0 + 0.5); }

private:
    double m_dX;
    double m_dY;
};
