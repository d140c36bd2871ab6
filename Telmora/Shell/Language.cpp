#include "Telmora/Shell/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <tuple>

namespace Language {

namespace {

// Qt 6.4's qt_sv.qm still files some texts under the names their classes had before: the
// standard buttons under QDialogButtonBox (now QPlatformTheme), the edit menu of text fields
// under QTextControl (now QLineEdit and QWidgetTextControl), the kinds of files under
// QFileDialog (now QAbstractFileIconProvider). This looks them up there, and gives the
// file-dialog texts it has no Swedish for. Installed after it, so asked first.
class RenamedContexts final : public QTranslator {
public:
    RenamedContexts(const QTranslator& translation, QObject* parent) : QTranslator(parent), m_translation(translation) {}

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        // The texts of the file dialog that the translation lacks altogether, by context.
        static const std::tuple<const char*, const char*, const char*> missing[] = {
            {"QFileDialog", "Look in:", "Leta i:"},
            {"QFileDialog", "&New Folder", "&Ny mapp"},
            {"QFileDialog", "Show ", "Visa "},
            {"QFileDialog", "Files", "Filer"},
            {"QFileDialog", "Sidebar", "Sidopanel"},
            {"QFileDialog", "List of places and bookmarks", "Platser och bokmärken"},
            {"QFileDialog", "Go back", "Gå tillbaka"},
            {"QFileDialog", "Go forward", "Gå framåt"},
            {"QFileDialog", "Go to the parent directory", "Gå till föräldrakatalogen"},
            {"QFileDialog", "Create a New Folder", "Skapa en ny mapp"},
            {"QFileDialog", "Change to list view mode", "Visa som lista"},
            {"QFileDialog", "Change to detail view mode", "Visa med detaljer"},
            {"QFileSystemModel", "Computer", "Dator"},
            {"QAbstractFileIconProvider", "Folder", "Mapp"},
            {"QAbstractFileIconProvider", "%1 File", "%1-fil"},
        };
        for (const auto& [where, english, swedish] : missing)
            if (qstrcmp(context, where) == 0 && qstrcmp(sourceText, english) == 0)
                return QString::fromUtf8(swedish);
        static const std::pair<const char*, const char*> renamed[] = {
            {"QPlatformTheme", "QDialogButtonBox"},
            {"QLineEdit", "QTextControl"},
            {"QWidgetTextControl", "QTextControl"},
            {"QAbstractFileIconProvider", "QFileDialog"},
        };
        for (const auto& [now, before] : renamed)
            if (qstrcmp(context, now) == 0)
                return m_translation.translate(before, sourceText, disambiguation, n);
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
