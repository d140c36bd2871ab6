#include <QApplication>
#include <QMainWindow>

#include "Telmora/Shell/Symbols.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telmora"));
    QApplication::setOrganizationName(QStringLiteral("Telmora"));
    Symbols::installTheme();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Telmora"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
