// Saves a picture of the X screen as PNG, for the tests that drive the program as a person
// would:  x_screenshot FILE.png [X Y WIDTH HEIGHT]   (the display from $DISPLAY). With a
// rectangle, only that part of the screen.
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: x_screenshot FILE.png [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  int area[4] = {0, 0, -1, -1};
  for (int i = 0; argc == 6 && i < 4; ++i) area[i] = std::atoi(argv[2 + i]);
  const QPixmap picture = screen->grabWindow(0, area[0], area[1], area[2], area[3]);
  return picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
