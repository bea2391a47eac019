#pragma once
// A minimal animated GIF writer: frames share one 256-colour palette and loop for ever. The image
// data uses the format's compression only nominally (every pixel its own code, the table cleared
// before it grows), which keeps the writer short; the busy animation is small enough for that.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>

// Writes `frames` (all the same size) with `palette` (at most 256 colours); each pixel takes the
// nearest palette colour. `delayCentiseconds` is the time each frame stays.
QByteArray encodeAnimatedGif(const QList<QImage>& frames, const QList<QColor>& palette, int delayCentiseconds);
