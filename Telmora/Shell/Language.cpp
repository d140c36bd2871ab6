#include "Telmora/Shell/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace Language {

namespace {

// Qt 6.4's qt_sv.qm still files some texts under the names their classes had before: the
// standard buttons under QDialogButtonBox (now QPlatformTheme), the edit menu of text fields
// under QTextControl (now QLineEdit and QWidgetTextControl). This looks them up there, and
// gives the few file-dialog texts it has no Swedish for. Installed after it, so asked first.
class RenamedContexts final : public QTranslator {
public:
    RenamedContexts(const QTranslator& translation, QObject* parent) : QTranslator(parent), m_translation(translation) {}

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        static const std::pair<const char*, const char*> renamed[] = {
            {"QPlatformTheme", "QDialogButtonBox"},
            {"QLineEdit", "QTextControl"},
            {"QWidgetTextControl", "QTextControl"},
        };
        for (const auto& [now, before] : renamed)
            if (qstrcmp(context, now) == 0)
                return m_translation.translate(before, sourceText, disambiguation, n);
        // The few texts of the file dialog that the translation lacks altogether.
        static const std::pair<const char*, const char*> fileDialog[] = {
            {"Look in:", "Leta i:"},
            {"&New Folder", "&Ny mapp"},
            {"Show ", "Visa "},
        };
        if (qstrcmp(context, "QFileDialog") == 0)
            for (const auto& [english, swedish] : fileDialog)
                if (qstrcmp(sourceText, english) == 0)
                    return QString::fromUtf8(swedish);
        return {};
    }

private:
    const QTranslator& m_translation;
};

} // namespace

bool install(QCoreApplication& application) {
    const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
    QLocale::setDefault(swedish);
    // Parented to the application: they must live as long as the texts they translate.
    auto* translation = new QTranslator(&application);
    if (!translation->load(swedish, QStringLiteral("qt"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translation;
        return false;
    }
    QCoreApplication::installTranslator(translation);
    QCoreApplication::installTranslator(new RenamedContexts(*translation, &application));
    return true;
}

} // namespace Language
