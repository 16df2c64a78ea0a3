#include "viewer/MainWindow.h"

#include <QCoreApplication>

MainWindow::MainWindow(QWidget* parent)
  : QMainWindow(parent)
{
  setWindowTitle(QCoreApplication::organizationName() + " " + QCoreApplication::applicationName() + " " +
                 QCoreApplication::applicationVersion());
  resize(1280, 800);
}
