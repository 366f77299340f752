// Rendering the SVG pictures and keeping source texts on the widgets.
#include "wizard/ui/art.h"

#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVariant>

#include "i18n/translator.h"
#include "wizard/ui/flat_button.h"

// The pictures are compiled into a static library, whose resources must be
// registered by hand (outside any namespace).
static void RegisterArtwork() { Q_INIT_RESOURCE(korvane); }

namespace korvane::ui {
namespace {
constexpr const char* kSourceProperty = "korvaneSourceText";
}

QPixmap Picture(const QString& name, int width, int height) {
  static const bool registered = (RegisterArtwork(), true);
  (void)registered;
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QStringLiteral(":/art/%1.svg").arg(name));
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

QString TrText(const std::string& source) { return QString::fromStdString(Tr(source)); }

namespace {

void ShowText(QWidget* widget, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  } else if (auto* button = qobject_cast<FlatButton*>(widget)) {
    button->setText(text);
  }
}

}  // namespace

void SetSourceText(QWidget* widget, const char* source) {
  widget->setProperty(kSourceProperty, QString::fromUtf8(source));
  ShowText(widget, TrText(source));
}

void RetranslateAll(QWidget* root) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    const QVariant source = widget->property(kSourceProperty);
    if (source.isValid()) ShowText(widget, TrText(source.toString().toStdString()));
  }
}

}  // namespace korvane::ui
