#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace launcher {

// An SVG resource drawn at a logical size for a screen's pixel ratio, so it stays crisp at
// 1x, 2x or any fractional scale. Drawn pictures are cached.
QPixmap SvgPicture(const QString& resource, QSize logicalSize, qreal devicePixelRatio);

}  // namespace launcher
