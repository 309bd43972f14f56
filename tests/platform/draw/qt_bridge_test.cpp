// The hand-over from a window's back buffer to a Qt widget: drawing into the buffer outside
// the paint event asks the widget to repaint the touched rectangle (and only it), and once
// events have run the window shows the drawing. Runs on an X server of its own (Xvfb,
// started here on a free display) when Xvfb is installed, otherwise on the offscreen
// platform.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/draw/draw.h"
#include "platform/draw/qt_bridge.h"
#include "platform/mainloop.h"

namespace {

// Under ThreadSanitizer the X connection's reader thread (uninstrumented Qt code) would be
// reported; that build stays on the offscreen platform.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUseX = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUseX = false;
#else
constexpr bool kUseX = true;
#endif
#else
constexpr bool kUseX = true;
#endif

std::string FindXvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/local/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string exe = dir + "/Xvfb";
      if (access(exe.c_str(), X_OK) == 0) return exe;
    }
    start = end + 1;
  }
  return {};
}

// Starts Xvfb on a display it picks itself (it writes the number to a pipe once it takes
// connections) and answers ":N", or "" when it is missing or does not come up in time.
// The server gets SIGTERM when this process ends.
std::string StartXvfb() {
  std::string exe = FindXvfb();
  if (exe.empty()) return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  std::string fdArg = std::to_string(fds[1]);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    fcntl(fds[1], F_SETFD, 0);  // the server writes the display number here
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(exe.c_str(), "Xvfb", "-displayfd", fdArg.c_str(), "-screen", "0", "320x240x24", "-dpi", "96",
          "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {};
  }
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);  // ours, and it did not come up
    return {};
  }
  return ":" + number;
}

// Runs events until done() or the time is up.
bool RunEventsUntil(const std::function<bool()>& done, int maxMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > maxMs) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A window that shows a back buffer, as the platform's windows do, and notes what it was
// asked to repaint.
class BufferWidget : public QWidget {
 public:
  explicit BufferWidget(qv::WindowBuffer* buffer) : m_buffer(buffer) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the buffer covers every pixel
  }
  QRegion painted;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* e) override {
    painted += e->region();
    ++paints;
    QPainter p(this);
    qv::PaintBuffer(p, *m_buffer, e->rect());
  }

 private:
  qv::WindowBuffer* m_buffer;
};

class QtBridge : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      std::string display = kUseX ? StartXvfb() : std::string();
      if (!display.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
        setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
      } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
      }
    }
    qv::EnsureApplication();
  }
  void SetUp() override {
    if (!qv::HasWidgets()) GTEST_SKIP() << "no widget application";
    RecordProperty("platform", QGuiApplication::platformName().toStdString());
  }
};

// What the window system shows of a widget's window (the widget's own rendering when the
// platform cannot grab windows).
QImage Shown(QWidget& w) {
  QPixmap shot;
  if (QScreen* s = w.screen()) shot = s->grabWindow(w.winId());
  if (shot.isNull() || shot.size() != w.size()) shot = w.grab();
  return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(QtBridge, DrawingOutsidePaintRepaintsTouchedRectangle) {
  qv::WindowBuffer buffer(120, 80);
  {
    qv::Graphics g(&buffer);
    ASSERT_EQ(g.Clear(qv::Color(255, 255, 255, 255)), qv::Ok);
  }
  buffer.TakeDirty();
  BufferWidget w(&buffer);
  w.resize(120, 80);
  qv::ConnectToWidget(buffer, &w);
  w.show();
  ASSERT_TRUE(RunEventsUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed() && w.paints > 0; }))
      << "window never shown on " << QGuiApplication::platformName().toStdString();
  RunEventsUntil([] { return false; }, 100);  // let the first exposure settle
  w.painted = QRegion();
  w.paints = 0;

  // A mouse handler draws now, outside the paint event.
  qv::Graphics g(&buffer);
  qv::SolidBrush red(qv::Color(255, 255, 0, 0));
  ASSERT_EQ(g.FillRectangle(&red, 40, 20, 30, 20), qv::Ok);
  EXPECT_EQ(w.paints, 0) << "the repaint waits for the event loop";

  ASSERT_TRUE(RunEventsUntil([&] { return w.paints > 0; })) << "no repaint requested";
  RunEventsUntil([] { return false; }, 50);
  // The touched rectangle was repainted, and little more than it.
  EXPECT_TRUE(w.painted.contains(QRect(40, 20, 30, 20)));
  EXPECT_TRUE(QRect(36, 16, 38, 28).contains(w.painted.boundingRect()))
      << "repainted " << w.painted.boundingRect().x() << "," << w.painted.boundingRect().y() << " "
      << w.painted.boundingRect().width() << "x" << w.painted.boundingRect().height();

  QImage shown = Shown(w);
  ASSERT_EQ(shown.size(), QSize(120, 80));
  const QRgb kRed = qRgb(255, 0, 0), kWhite = qRgb(255, 255, 255);
  struct Probe {
    int x, y;
    QRgb want;
  } probes[] = {{40, 20, kRed}, {69, 39, kRed}, {55, 30, kRed}, {39, 30, kWhite},
                {70, 30, kWhite}, {55, 19, kWhite}, {55, 40, kWhite}, {5, 5, kWhite}};
  for (const Probe& p : probes)
    EXPECT_EQ(shown.pixel(p.x, p.y) & 0xFFFFFF, p.want & 0xFFFFFF) << "at " << p.x << "," << p.y;

  // A second drawing elsewhere adds to what the window shows.
  w.paints = 0;
  qv::Pen blue(qv::Color(255, 0, 0, 255), 1);
  ASSERT_EQ(g.DrawLine(&blue, 10.0f, 60.5f, 100.0f, 60.5f), qv::Ok);
  ASSERT_TRUE(RunEventsUntil([&] { return w.paints > 0; }));
  RunEventsUntil([] { return false; }, 50);
  shown = Shown(w);
  EXPECT_EQ(shown.pixel(50, 60) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(shown.pixel(55, 30) & 0xFFFFFF, kRed & 0xFFFFFF);
}

TEST_F(QtBridge, BufferOutlivesItsWidget) {
  qv::WindowBuffer buffer(40, 40);
  auto w = std::make_unique<BufferWidget>(&buffer);
  qv::ConnectToWidget(buffer, w.get());
  w.reset();
  qv::Graphics g(&buffer);
  qv::SolidBrush red(qv::Color(255, 255, 0, 0));
  EXPECT_EQ(g.FillRectangle(&red, 5, 5, 10, 10), qv::Ok);
  RunEventsUntil([] { return false; }, 20);
  qv::Color c;
  buffer.GetBitmap()->GetPixel(10, 10, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
}

// A buffer for a screen of scale 2: sizes, drawing, copies and repaint rectangles are in the
// window's units, its picture has twice the pixels each way, and the paint lays them one to
// one on the screen's pixels.
TEST_F(QtBridge, BufferAtAScreenScaleDrawsFinerPixelsAndShowsThemOneToOne) {
  qv::WindowBuffer buffer;
  EXPECT_TRUE(buffer.SetPixelRatio(2.0f));
  EXPECT_FALSE(buffer.SetPixelRatio(2.0f));
  buffer.Resize(60, 40);
  ASSERT_NE(buffer.GetBitmap(), nullptr);
  EXPECT_EQ(buffer.Width(), 60);
  EXPECT_EQ(buffer.Height(), 40);
  const QImage& pixels = qv::QImageOf(*buffer.GetBitmap());
  EXPECT_EQ(pixels.size(), QSize(120, 80));
  buffer.TakeDirty();
  {
    qv::Graphics g(&buffer);
    EXPECT_EQ(g.SurfaceWidth(), 60);
    EXPECT_EQ(g.PixelRatio(), 2.0f);
    g.Clear(qv::Color(0xFFFFFFFFu));
    // An edge at half a unit falls between two of the picture's pixels.
    qv::SolidBrush red(qv::Color(0xFFFF0000u));
    g.FillRectangle(&red, 10.5f, 10.0f, 5.0f, 5.0f);
  }
  EXPECT_EQ(pixels.pixel(20, 24), 0xFFFFFFFFu);
  EXPECT_EQ(pixels.pixel(21, 24), 0xFFFF0000u);
  EXPECT_EQ(pixels.pixel(30, 29), 0xFFFF0000u);
  EXPECT_EQ(pixels.pixel(31, 30), 0xFFFFFFFFu);
  const qv::Rect dirty = buffer.TakeDirty();
  EXPECT_EQ(dirty.Width, 60);  // the clear: the whole buffer, in units
  EXPECT_EQ(dirty.Height, 40);

  // A picture made at the same ratio is copied pixel for pixel, by DrawImage and by CopyFrom.
  qv::Bitmap picture(60, 40, qv::PixelFormat32bppPARGB, 2.0f);
  EXPECT_EQ(picture.GetWidth(), 60u);
  {
    qv::Graphics pg(&picture);
    pg.Clear(qv::Color(0xFF0000FFu));
    qv::SolidBrush green(qv::Color(0xFF00FF00u));
    pg.FillRectangle(&green, 40.5f, 20.0f, 0.5f, 0.5f);  // one pixel of the picture
  }
  const QImage& from = qv::QImageOf(picture);
  EXPECT_FALSE(buffer.Holds(picture, qv::Rect(36, 18, 8, 6)));
  {
    qv::Graphics g(&buffer);
    g.SetCompositingMode(qv::CompositingModeSourceCopy);
    g.DrawImage(&picture, qv::Rect(36, 18, 8, 6), 36, 18, 8, 6, qv::UnitPixel);
  }
  EXPECT_TRUE(buffer.Holds(picture, qv::Rect(36, 18, 8, 6)));
  EXPECT_EQ(pixels.pixel(81, 40), 0xFF00FF00u);
  EXPECT_EQ(pixels.pixel(80, 40), 0xFF0000FFu);
  EXPECT_EQ(pixels.pixel(81, 41), 0xFF0000FFu);
  EXPECT_TRUE(buffer.CopyFrom(picture, qv::Rect(0, 0, 10, 10)));
  EXPECT_TRUE(buffer.Holds(picture, qv::Rect(0, 0, 10, 10)));
  EXPECT_EQ(pixels.pixel(19, 19), from.pixel(19, 19));
  EXPECT_EQ(pixels.pixel(20, 20), 0xFFFFFFFFu);  // outside the copied rectangle

  // The paint: a screen of scale 2 shows every pixel of the rectangle as it stands.
  QImage screen(120, 80, QImage::Format_ARGB32_Premultiplied);
  screen.setDevicePixelRatio(2.0);
  screen.fill(Qt::black);
  {
    QPainter p(&screen);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    qv::PaintBuffer(p, buffer, QRect(5, 5, 40, 30));
  }
  for (int y = 10; y < 70; ++y)
    for (int x = 10; x < 90; ++x) ASSERT_EQ(screen.pixel(x, y), pixels.pixel(x, y)) << x << "," << y;
  EXPECT_EQ(screen.pixel(9, 9), 0xFF000000u);

  // Back at scale 1 the picture is made anew at one pixel a unit, of the same size.
  EXPECT_TRUE(buffer.SetPixelRatio(1.0f));
  EXPECT_EQ(buffer.Width(), 60);
  EXPECT_EQ(qv::QImageOf(*buffer.GetBitmap()).size(), QSize(60, 40));
}

}  // namespace
