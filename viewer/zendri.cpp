/*
 * Titles the window from application-wide metadata read once, so that must be set before
 * construction.
 */
#include "viewer/zendri.h"

#include <QCoreApplication>

zendri::zendri(QWidget* parent)
  : QMainWindow(parent)
{
  setWindowTitle(QCoreApplication::organizationName() + " " + QCoreApplication::applicationName() + " " +
                 QCoreApplication::applicationVersion());
  resize(1280, 800);
}
