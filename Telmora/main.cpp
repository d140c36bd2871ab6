#include <QApplication>

#include "Telmora/Shell/MainWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telmora"));
    QApplication::setOrganizationName(QStringLiteral("Telmora"));
    MainWindow window;
    window.show();
    return app.exec();
}
