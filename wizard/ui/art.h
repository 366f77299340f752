// The wizard's pictures, drawn from the SVG files compiled into the
// program, and the texts shown through the translation call with their
// English source kept so that the window can be translated again.
#pragma once

#include <QPixmap>
#include <QString>

class QWidget;

namespace korvane::ui {

// The picture `name` (a file of wizard/art without ".svg") at `width` by
// `height` pixels.
QPixmap Picture(const QString& name, int width, int height);

// Sets the text of `widget` (a label or a flat button) to the translation
// of `source` and remembers the source for RetranslateAll.
void SetSourceText(QWidget* widget, const char* source);
// Translates again every text below `root` that was set from a source.
void RetranslateAll(QWidget* root);
// The translation of `source` as a QString.
QString TrText(const std::string& source);

}  // namespace korvane::ui
