#include "launcher/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QtDebug>

namespace launcher {

std::unique_ptr<QTranslator> LoadQtTranslations(QCoreApplication& app, const QLocale& locale) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    // "qt" is the catalogue that pulls in qtbase_<lang> and its siblings; the locale's UI
    // languages are tried in turn (de_AT, then de).
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder) || translator->isEmpty()) {
        if (locale.language() != QLocale::English && locale.language() != QLocale::C)
            qInfo("kxpanel: no Qt translations for %s in %s", qPrintable(locale.name()), qPrintable(folder));
        return nullptr;
    }
    if (!app.installTranslator(translator.get())) return nullptr;
    return translator;
}

}  // namespace launcher
