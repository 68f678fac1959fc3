#pragma once
// Qt's own catalogue (standard buttons, the file dialog) in the user's language.
#include <QLocale>
#include <QTranslator>
#include <memory>

class QCoreApplication;

namespace launcher {

// Installs Qt's catalogue for locale from Qt's translations folder into app; the translator
// stays installed while the returned handle lives. None when there is no catalogue for that
// language (English needs none): Qt's own English texts stay.
std::unique_ptr<QTranslator> LoadQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());

}  // namespace launcher
