#pragma once

#include <QMainWindow>

// The desktop viewer's main window.
class MainWindow : public QMainWindow
{
  Q_OBJECT

public:
  explicit MainWindow(QWidget* parent = nullptr);
};
