#pragma once

#include <QString>

class QFontMetrics;

// Fits a path into width pixels of the given font: leading directories give way to "..."
// one at a time, then the root and the dots go ("/a/b/f.bin" -> "/.../b/f.bin" ->
// "/.../f.bin" -> ".../f.bin" -> "f.bin"). The first form that fits is returned, else the
// last one (the bare name; empty for a directory, which ends in a separator).
QString shortenPath(const QString &path, const QFontMetrics &metrics, int width);
