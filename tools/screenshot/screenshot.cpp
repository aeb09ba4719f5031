// screenshot OUT.png: grabs the whole screen of the display this program runs on and saves it
// as PNG. Exit 0 saved, 1 nothing to grab or the file could not be written, 3 bad usage.
//
// Windows of other processes can only be grabbed from a real display server (xvfb-run in
// tests): the offscreen platform has no shared screen, and its grabs come back empty.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 2 || args[1].startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr, "usage: screenshot OUT.png\n");
    return 3;
  }
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    std::fprintf(stderr,
                 "screenshot: the %s platform has no screen to grab; run under a real "
                 "X server (xvfb-run)\n",
                 qPrintable(platform));
    return 1;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap picture = screen ? screen->grabWindow(0) : QPixmap();
  if (picture.isNull()) {
    std::fprintf(stderr, "screenshot: the grab of the screen came back empty\n");
    return 1;
  }
  if (!picture.save(args[1], "PNG")) {
    std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(args[1]));
    return 1;
  }
  return 0;
}
