#include "Telmora/Shell/MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Telmora"));
    resize(1180, 760);
}
