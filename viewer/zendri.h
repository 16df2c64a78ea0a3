#pragma once

#include <QMainWindow>

// The desktop viewer's main window.
class zendri : public QMainWindow
{
  Q_OBJECT

public:
  explicit zendri(QWidget* parent = nullptr);
};
