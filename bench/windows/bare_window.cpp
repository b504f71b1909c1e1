// The yardstick of the Windows start-up benchmark: a bare Qt Widgets window of the desktop
// program's size with one line of text and one button, built with the same Qt and laid out the
// same way, so that what the desktop program adds to its start shows beside it.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Bare Qt Widgets window"));
  window.resize(900, 580);
  auto* central = new QWidget(&window);
  auto* row = new QHBoxLayout(central);
  row->addWidget(new QLabel(QStringLiteral("A bare window for comparison."), central), 1);
  row->addWidget(new QPushButton(QStringLiteral("Button"), central));
  window.setCentralWidget(central);
  window.show();
  return app.exec();
}
